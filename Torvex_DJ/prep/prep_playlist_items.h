#pragma once

// The playlists screen's C++ side for QML: PrepTrackPicks, the tracks ticked
// in a track picker (kept across searches until an add or the picker's
// close), and PrepPlaylistTexts, the screen's few rules on typed text and
// its composed labels. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <vector>

namespace torvex::qml {

class PrepTrackPicks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int count READ count NOTIFY changed)
  // The picked ids in the order they were picked.
  Q_PROPERTY(QVariantList ids READ ids NOTIFY changed)

 public:
  explicit PrepTrackPicks(QObject* parent = nullptr);

  int count() const { return static_cast<int>(ids_.size()); }
  QVariantList ids() const;

  Q_INVOKABLE bool contains(const QVariant& trackId) const;
  // Picked ids are dropped, others added; an id that is no whole number
  // (a track without a library id) is ignored.
  Q_INVOKABLE void toggle(const QVariant& trackId);
  Q_INVOKABLE void clear();
  // Whether a list of tracks (one of the preparation model's track lists)
  // holds a track of this id; a track without a library id counts as -1.
  Q_INVOKABLE static bool listHolds(QObject* trackList, const QVariant& trackId);

 Q_SIGNALS:
  void changed();

 private:
  std::vector<std::int64_t> ids_;
};

class PrepPlaylistTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit PrepPlaylistTexts(QObject* parent = nullptr);

  // Nothing left once spaces and tabs are trimmed at both ends (the
  // model's trimming rule for names).
  Q_INVOKABLE static bool isBlank(const QString& text);
  // "Delete “<name>”?"
  Q_INVOKABLE static QString deleteTitle(const QString& name);
  // "Add <n>"
  Q_INVOKABLE static QString addTitle(int count);
  // The picker's results area without results.
  Q_INVOKABLE static QString noResultsText(const QString& query);
  // The track list without tracks.
  Q_INVOKABLE static QString emptyListText(bool smart);
};

}  // namespace torvex::qml
