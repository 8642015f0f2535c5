#pragma once

// The preparation model's lists as QML sees them: one list model per
// published list (crates, tags, playlists, track lists, duplicate groups).
// Each holds its records as the model's own C++ vector and answers a role
// per record field straight from it, so a read converts one field and
// nothing is copied into variant lists. Assigning a list resets the model;
// the crate list, reloaded after every crate edit, takes its new rows as row
// changes instead (assignChanges).
//
// Main thread only, like the preparation model that owns them.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>
#include <QVariantMap>
#include <qqml.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "shell/prep_records.h"

namespace torvex::models {

// What QML reaches: the rows, their count and a row as a map.
class PrepListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by its model")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return rowCount(); }
  // Every role of the row by its name; empty for a row that is not there.
  Q_INVOKABLE QVariantMap get(int row) const;

 Q_SIGNALS:
  void countChanged();

 protected:
  PrepListModel(QHash<int, QByteArray> roles, QObject* parent);
  virtual std::size_t size() const = 0;
  virtual QVariant value(std::size_t row, int role) const = 0;

 private:
  QHash<int, QByteArray> roles_;
};

// The roles of each record: one per field (optional fields read as null when
// absent), plus the derived labels. Ids are 64-bit integers.
struct PrepRoles {
  static QHash<int, QByteArray> names(const PrepTrack*);
  static QVariant value(const PrepTrack& record, int role);
  static QHash<int, QByteArray> names(const PrepCrate*);
  static QVariant value(const PrepCrate& record, int role);
  static QHash<int, QByteArray> names(const PrepTag*);
  static QVariant value(const PrepTag& record, int role);
  static QHash<int, QByteArray> names(const PrepPlaylist*);
  static QVariant value(const PrepPlaylist& record, int role);
  static QHash<int, QByteArray> names(const PrepDuplicateGroup*);
  static QVariant value(const PrepDuplicateGroup& record, int role);
};

// A track as one map of the track roles (the duplicate groups' "tracks").
QVariantMap trackMap(const PrepTrack& track);

template <class Record>
class PrepRecordList final : public PrepListModel {
 public:
  explicit PrepRecordList(QObject* parent)
      : PrepListModel(PrepRoles::names(static_cast<const Record*>(nullptr)), parent) {}

  const std::vector<Record>& items() const { return items_; }

  void assign(std::vector<Record> items) {
    const bool resized = items.size() != items_.size();
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    if (resized) Q_EMIT countChanged();
  }

  // The same end state as assign, announced as the rows that differ: the
  // rows both lists share at their start and at their end stay untouched,
  // the ones between are changed in place and the rest inserted or removed
  // there. Views keep the delegates of untouched rows, so a reload that
  // changes one crate costs one row, and one that changes nothing costs
  // nothing.
  void assignChanges(std::vector<Record> items) {
    const std::size_t oldSize = items_.size();
    const std::size_t newSize = items.size();
    std::size_t head = 0;
    while (head < oldSize && head < newSize && items_[head] == items[head]) ++head;
    std::size_t tail = 0;
    while (tail < oldSize - head && tail < newSize - head && items_[oldSize - 1 - tail] == items[newSize - 1 - tail]) {
      ++tail;
    }
    const std::size_t oldMiddle = oldSize - head - tail;
    const std::size_t newMiddle = newSize - head - tail;
    const std::size_t replaced = std::min(oldMiddle, newMiddle);
    if (replaced > 0) {
      std::move(items.begin() + offset(head), items.begin() + offset(head + replaced), items_.begin() + offset(head));
      Q_EMIT dataChanged(index(row(head)), index(row(head + replaced - 1)));
    }
    const std::size_t at = head + replaced;
    if (newMiddle > oldMiddle) {
      beginInsertRows(QModelIndex(), row(at), row(head + newMiddle - 1));
      items_.insert(items_.begin() + offset(at), std::make_move_iterator(items.begin() + offset(at)),
                    std::make_move_iterator(items.begin() + offset(head + newMiddle)));
      endInsertRows();
    } else if (oldMiddle > newMiddle) {
      beginRemoveRows(QModelIndex(), row(at), row(head + oldMiddle - 1));
      items_.erase(items_.begin() + offset(at), items_.begin() + offset(head + oldMiddle));
      endRemoveRows();
    }
    if (oldSize != newSize) Q_EMIT countChanged();
  }

 protected:
  std::size_t size() const override { return items_.size(); }
  QVariant value(std::size_t row, int role) const override { return PrepRoles::value(items_[row], role); }

 private:
  static int row(std::size_t k) { return static_cast<int>(k); }
  static std::ptrdiff_t offset(std::size_t k) { return static_cast<std::ptrdiff_t>(k); }

  std::vector<Record> items_;
};

}  // namespace torvex::models
