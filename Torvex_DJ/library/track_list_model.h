#pragma once

// A list of the front end's library tracks as QML reads it: a list model
// whose rows are all replaced each time its owner publishes a new list (a
// search result, a crate's tracks), so a view makes items only for the rows
// it shows and nothing is converted per read of the list. The
// cell texts of the library table are roles, computed for the rows asked:
// the title with its fallbacks, "—" for a missing artist, tempo or key, the
// tempo with one decimal, and the drag payload (the id as decimal text,
// "-1" without one).
//
// Main thread only.

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QVariant>
#include <qqml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"

namespace torvex::models {

class TrackListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by its model")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    TrackIdRole = Qt::UserRole + 1,  // number, or undefined without an id
    PathRole,                        // text, "" without a path
    TitleTextRole,                   // the title, the path's last component, or "—"
    ArtistTextRole,                  // the artist or "—"
    BpmTextRole,                     // "128.0" or "—"
    KeyTextRole,                     // the key or "—"
    StemsModelRole,                  // text, "" without stems
    HasStemsRole,                    // bool
    ColorLabelRole,                  // number, or undefined
    DragTextRole,                    // the id as decimal text, "-1" without one
  };

  // Lists longer than this are freed on a pool thread after a reset.
  static constexpr std::size_t kFreeInBackgroundRows = 2000;

  using QAbstractListModel::QAbstractListModel;

  // Replaces every row (also when the list is equal): rows removed or
  // inserted at the end, the others changed, then replaced().
  void reset(std::vector<facade::Track> tracks);
  const std::vector<facade::Track>& tracks() const { return tracks_; }
  int count() const { return static_cast<int>(tracks_.size()); }
  // The track of a row; absent outside the list.
  std::optional<facade::Track> at(int row) const;
  // Puts `track` in place of every row holding a track with its id (one
  // without an id changes nothing), each announced as changed; answers
  // whether any row was.
  bool updateTrack(const facade::Track& track);

  // The first row whose track has this identity (its id, -1 for a track
  // without one); -1 when none has.
  Q_INVOKABLE int rowOfId(double identity) const;

  // The identity of a track: its id, or -1 without one.
  static std::int64_t identity(const facade::Track& track) { return track.id.value_or(-1); }
  // The table's texts (see the top of this file).
  static std::string titleText(const facade::Track& track);
  static std::string bpmText(const std::optional<double>& bpm);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();
  // Before and after each reset: a view shows the new list from its first row.
  void aboutToBeReplaced();
  void replaced();

 private:
  std::vector<facade::Track> tracks_;
};

}  // namespace torvex::models
