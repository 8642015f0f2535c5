#pragma once

// A list of the front end's library tracks as QML reads it: a list model
// whose rows are all replaced each time its owner publishes a new list (a
// search result, a crate's tracks), so a view makes items only for the rows
// it shows and nothing is converted per read of the list. The
// cell texts of the library table are roles, computed for the rows asked:
// the title with its fallbacks, "—" for a missing artist, tempo or key, the
// tempo with one decimal, and the drag payload (the id as decimal text,
// "-1" without one). The library table shows a list through
// TrackTableRows (the list and blank rows below it) and TrackRowCells (one
// row's cells), below.
//
// Main thread only.

#include <qqml.h>
#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <algorithm>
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

  // A role's value for a track (see Role), and the roles' names.
  static QVariant roleValue(const facade::Track& track, int role);
  static QHash<int, QByteArray> roles();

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

// The track table's rows: a track list followed by blank rows up to
// `minimumRows`, so a list shorter than the table, down to an empty one,
// leaves the table's row items in place. Without them a search that finds
// nothing sends every shown row to the view's pool, and the next one brings
// them back one by one, each rebuilt from its index up: together about
// twice what rebinding the same rows costs. A row turning blank is
// announced with the blank role alone, so its other cells keep their old
// values (the row is hidden; nothing rebinds); a blank row taking a track
// is announced with every role. Only as many blank rows as the list once
// had tracks: a table that never showed rows makes none.
//
// Main thread only.
class TrackTableRows : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(torvex::models::TrackListModel* source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(int minimumRows READ minimumRows WRITE setMinimumRows NOTIFY minimumRowsChanged)

 public:
  static constexpr int BlankRole = TrackListModel::DragTextRole + 1;  // bool: a row past the list's end

  using QAbstractListModel::QAbstractListModel;

  TrackListModel* source() const { return source_; }
  void setSource(TrackListModel* source);
  int minimumRows() const { return minimumRows_; }
  void setMinimumRows(int rows);

  // The drag payload of a row (DragTextRole); "" for a blank row or one
  // outside.
  Q_INVOKABLE QString dragText(int row) const;
  // The track of a row; null for a blank row or one outside.
  const facade::Track* trackAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void sourceChanged();
  void minimumRowsChanged();

 private:
  int sourceCount() const { return source_ ? source_->count() : 0; }
  // The rows shown for a list of `count` tracks.
  int shownRows(int count) const { return std::max(count, std::min(minimumRows_, mostTracks_)); }
  void sourceRowsAboutToBeInserted(int first, int last);
  void sourceRowsInserted(int first);
  void sourceRowsAboutToBeRemoved(int first, int last);
  void sourceRowsRemoved(int first);

  QPointer<TrackListModel> source_;
  std::vector<QMetaObject::Connection> connections_;
  int minimumRows_ = 0;
  int mostTracks_ = 0;  // the longest list the source has held
  // Between a source's announcement of inserted or removed rows and its
  // end: its count before, and whether the shown rows change in number.
  int countBefore_ = 0;
  bool resizing_ = false;
};

// One table row's cells, read from the rows by the row's index: the
// row's only tie to its track. Taken as required properties, each cell was
// written through the delegate model for every shown row on every search
// (a property looked up by name, its value converted twice; about 3 µs a
// cell); here a changed row reads its track once, and only the cells whose
// text differs notify. A row turning blank keeps its other cells. A pooled
// row (inactive) follows nothing until the view uses it again.
//
// Main thread only.
class TrackRowCells : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(torvex::models::TrackTableRows* rows READ rows WRITE setRows NOTIFY rowsChanged)
  Q_PROPERTY(int rowIndex READ row WRITE setRow NOTIFY rowChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(bool blank READ blank NOTIFY blankChanged)
  Q_PROPERTY(double identity READ identity NOTIFY identityChanged)  // the id, -1 without one
  Q_PROPERTY(QString titleText READ titleText NOTIFY titleTextChanged)
  Q_PROPERTY(QString artistText READ artistText NOTIFY artistTextChanged)
  Q_PROPERTY(QString bpmText READ bpmText NOTIFY bpmTextChanged)
  Q_PROPERTY(QString keyText READ keyText NOTIFY keyTextChanged)
  Q_PROPERTY(QString stemsModel READ stemsModel NOTIFY stemsModelChanged)  // "" without stems
  Q_PROPERTY(bool hasStems READ hasStems NOTIFY hasStemsChanged)
  Q_PROPERTY(QVariant colorLabel READ colorLabel NOTIFY colorLabelChanged)  // number, or undefined

 public:
  using QObject::QObject;

  TrackTableRows* rows() const { return rows_; }
  void setRows(TrackTableRows* rows);
  int row() const { return row_; }
  void setRow(int row);
  bool active() const { return active_; }
  void setActive(bool active);

  bool blank() const { return blank_; }
  double identity() const { return identity_; }
  const QString& titleText() const { return titleText_; }
  const QString& artistText() const { return artistText_; }
  const QString& bpmText() const { return bpmText_; }
  const QString& keyText() const { return keyText_; }
  const QString& stemsModel() const { return stemsModel_; }
  bool hasStems() const { return hasStems_; }
  const QVariant& colorLabel() const { return colorLabel_; }

 Q_SIGNALS:
  void rowsChanged();
  void rowChanged();
  void activeChanged();
  void blankChanged();
  void identityChanged();
  void titleTextChanged();
  void artistTextChanged();
  void bpmTextChanged();
  void keyTextChanged();
  void stemsModelChanged();
  void hasStemsChanged();
  void colorLabelChanged();

 private:
  // Reads the row again: every cell, or only whether it is blank.
  enum class Read { all, blankOnly };
  void read(Read what = Read::all);
  void rowsChangedBetween(int first, int last, const QList<int>& roles);

  QPointer<TrackTableRows> rows_;
  std::vector<QMetaObject::Connection> connections_;
  int row_ = -1;
  bool active_ = true;
  bool blank_ = true;
  double identity_ = -1;
  QString titleText_;
  QString artistText_;
  QString bpmText_;
  QString keyText_;
  QString stemsModel_;
  bool hasStems_ = false;
  QVariant colorLabel_;
};

}  // namespace torvex::models
