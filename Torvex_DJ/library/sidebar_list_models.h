#pragma once

// The crates and tags of the library panel's sidebar as QML reads them:
// list models reset as a whole on each publish. Main thread only.

#include <QAbstractListModel>
#include <QHash>
#include <QVariant>
#include <qqml.h>

#include <vector>

#include "shell/prep_records.h"

namespace torvex::models {

class CrateListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by its model")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // crateId, name, isSmart, trackCount, depth: numbers, text, bool;
  // colorLabel: a number or undefined.
  enum Role { CrateIdRole = Qt::UserRole + 1, NameRole, IsSmartRole, TrackCountRole, DepthRole, ColorLabelRole };

  using QAbstractListModel::QAbstractListModel;

  void reset(std::vector<PrepCrate> crates);
  const std::vector<PrepCrate>& crates() const { return crates_; }
  int count() const { return static_cast<int>(crates_.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<PrepCrate> crates_;
};

class TagListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by its model")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // tagId, name, trackCount; colorLabel: a number or undefined.
  enum Role { TagIdRole = Qt::UserRole + 1, NameRole, TrackCountRole, ColorLabelRole };

  using QAbstractListModel::QAbstractListModel;

  void reset(std::vector<PrepTag> tags);
  const std::vector<PrepTag>& tags() const { return tags_; }
  int count() const { return static_cast<int>(tags_.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<PrepTag> tags_;
};

}  // namespace torvex::models
