/*
 * Carries a track list to the table in three layers. TrackListModel owns the tracks and formats
 * their values, TrackTableRows adds blank rows after them, and TrackRowCells copies one row into
 * properties. A replaced list travels down as rows inserted or removed at the end plus rows
 * changed; TrackTableRows turns these into changes of its own shown rows, and the cells read their
 * row again by number. Notifications come in pairs around a change, so the "about to" handlers
 * must see the old state and the later ones the new state.
 */
#include "library/track_list_model.h"

#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "foundation/numbers.h"
#include "shell/text_values.h"

namespace torvex::models {

namespace {

const char* const kDash = "\u2014";


QString textOrDash(const std::optional<std::string>& text) { return text ? qs(*text) : QString::fromUtf8(kDash); }

// The last component of a path text, ignoring trailing slashes.
std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/music/a.mp3/" gives "a.mp3", and a text without a slash gives itself. A lone "/" gives an
  // empty text, for which titleText falls back to the dash.
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void TrackListModel::reset(std::vector<facade::Track> tracks) {
  // Every row is replaced, but announced as rows removed or added at the end
  // and the rest changed, not as a model reset: a view keeps the row items it
  // has and only rebinds them, where a reset would have it destroy and build
  // every visible row again (about half a millisecond each).
  const int before = count();
  const int after = static_cast<int>(tracks.size());
  // Holds the new tracks until the swap and the previous ones after it, so the size test at the
  // end measures the replaced list.
  auto old = std::make_shared<std::vector<facade::Track>>(std::move(tracks));
  // Sent while tracks_ still holds the old rows, so listeners can read them; replaced comes last,
  // once the new rows and count are in place.
  Q_EMIT aboutToBeReplaced();
  if (after < before) {
    // Going from 5 tracks to 3 removes rows 3 and 4. The swap must stand between the begin and end
    // calls, because views expect the row count to change exactly there.
    beginRemoveRows(QModelIndex(), after, before - 1);
    tracks_.swap(*old);
    endRemoveRows();
  } else if (after > before) {
    // Going from 3 tracks to 5 inserts rows 3 and 4.
    beginInsertRows(QModelIndex(), before, after - 1);
    tracks_.swap(*old);
    endInsertRows();
  } else {
    // With equal lengths no row comes or goes, so dataChanged alone announces the new tracks.
    tracks_.swap(*old);
  }
  // Only rows present in both lists are reported as changed. With none kept, index(kept - 1) would
  // be invalid, hence the test.
  const int kept = std::min(before, after);
  if (kept > 0) Q_EMIT dataChanged(index(0), index(kept - 1));
  if (after != before) Q_EMIT countChanged();
  Q_EMIT replaced();
  // Freeing a whole library's rows (a million small blocks for 100 000
  // tracks) takes tens of milliseconds: not on the GUI thread.
  if (old->size() > kFreeInBackgroundRows) {
    QThreadPool::globalInstance()->start([old]() mutable { old.reset(); });
  }
}

// Hands out a copy, which stays usable after the list is replaced, unlike the pointer from
// TrackTableRows::trackAt.
std::optional<facade::Track> TrackListModel::at(int row) const {
  if (row < 0 || row >= count()) return std::nullopt;
  return tracks_[static_cast<std::size_t>(row)];
}

bool TrackListModel::updateTrack(const facade::Track& track) {
  // Two empty ids compare equal, so without this test a track without an id would overwrite the
  // rows that have none either.
  if (!track.id) return false;
  bool changed = false;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    // The loop goes on after a match, so an id listed twice is updated in both rows. A row already
    // equal to the track is skipped and sends no signal.
    if (tracks_[i].id != track.id || tracks_[i] == track) continue;
    tracks_[i] = track;
    const QModelIndex at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at);
    changed = true;
  }
  return changed;
}

int TrackListModel::rowOfId(double value) const {
  // NaN, infinities and fractions such as 2.5 cannot be an id and find no row.
  if (!std::isfinite(value) || std::trunc(value) != value) return -1;
  // A plain cast of a double outside the 64-bit range would be undefined behaviour.
  const std::int64_t wanted = foundation::saturating_cast<std::int64_t>(value);
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    // Compares identity(), the value the cells and the drag text publish, and not the optional id.
    // The first matching row wins.
    if (identity(tracks_[i]) == wanted) return static_cast<int>(i);
  }
  return -1;
}

// Falls back from the title to the file name and then to the dash. A title that is present but
// empty is returned as it is.
std::string TrackListModel::titleText(const facade::Track& track) {
  if (track.title) return *track.title;
  if (track.path) {
    std::string name = lastComponent(*track.path);
    if (!name.empty()) return name;
  }
  return kDash;
}

std::string TrackListModel::bpmText(const std::optional<double>& bpm) {
  if (!bpm || !std::isfinite(*bpm)) return kDash;
  // Fixed with one decimal, as "%.1f" writes it, without the locale.
  char buf[400];
  // The buffer fits the largest double: 309 digits, a sign, the point and one decimal. A tempo of
  // 127.96 is written as "128.0".
  const auto result = std::to_chars(buf, buf + sizeof buf, *bpm, std::chars_format::fixed, 1);
  if (result.ec != std::errc()) return kDash;
  return std::string(buf, result.ptr);
}

int TrackListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TrackListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  return roleValue(tracks_[static_cast<std::size_t>(index.row())], role);
}

// Static, so it also formats tracks that are in no list: TrackTableRows passes an empty one for
// blank rows, and TrackRowCells passes the track it reads. A missing number becomes undefined,
// while missing text becomes a dash or an empty text, depending on the role.
QVariant TrackListModel::roleValue(const facade::Track& t, int role) {
  switch (role) {
    case TrackIdRole:
      return t.id ? QVariant(static_cast<double>(*t.id)) : QVariant();
    case PathRole:
      return t.path ? qs(*t.path) : QString();
    case Qt::DisplayRole:
    case TitleTextRole:
      return qs(titleText(t));
    case ArtistTextRole:
      return textOrDash(t.artist);
    case BpmTextRole:
      return qs(bpmText(t.bpm));
    case KeyTextRole:
      return textOrDash(t.key);
    case StemsModelRole:
      return t.stemsModel ? qs(*t.stemsModel) : QString();
    case HasStemsRole:
      return t.stemsModel.has_value();
    case ColorLabelRole:
      return t.colorLabel ? QVariant(static_cast<double>(*t.colorLabel)) : QVariant();
    case DragTextRole:
      // Plain decimal text, the form LibrarySidebarModel::dropTexts accepts when rows are dropped
      // on a crate.
      return qs(std::to_string(identity(t)));
    default:
      return {};
  }
}

QHash<int, QByteArray> TrackListModel::roleNames() const { return roles(); }

QHash<int, QByteArray> TrackListModel::roles() {
  return {{TrackIdRole, "trackId"},         {PathRole, "path"},         {TitleTextRole, "titleText"},
          {ArtistTextRole, "artistText"},   {BpmTextRole, "bpmText"},   {KeyTextRole, "keyText"},
          {StemsModelRole, "stemsModel"},   {HasStemsRole, "hasStems"}, {ColorLabelRole, "colorLabel"},
          {DragTextRole, "dragText"}};
}

// Changing the source is one model reset that covers the reconnecting. The old connections go
// first, so the former source can no longer move rows here, and mostTracks_ starts again from the
// new source's count. Null leaves the model without connections.
void TrackTableRows::setSource(TrackListModel* source) {
  if (source_ == source) return;
  beginResetModel();
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  source_ = source;
  mostTracks_ = sourceCount();
  if (source != nullptr) {
    // TrackListModel announces its changes as rows inserted or removed at
    // its end and rows changed (see reset); nothing else is mapped here.
    connections_ = {
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex&, int first, int last) { sourceRowsAboutToBeInserted(first, last); }),
        connect(source, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int) { sourceRowsInserted(first); }),
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) { sourceRowsAboutToBeRemoved(first, last); }),
        connect(source, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int) { sourceRowsRemoved(first); }),
        connect(source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                  // Blank rows come only after the tracks, so row numbers agree in both models.
                  // The indexes are still rebuilt, because those received belong to the source.
                  Q_EMIT dataChanged(index(from.row()), index(to.row()), roles);
                }),
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }),
        connect(source, &QAbstractItemModel::modelReset, this,
                [this] {
                  // The source has its new rows by now, and the mark is raised before views are
                  // told to read again.
                  mostTracks_ = std::max(mostTracks_, sourceCount());
                  endResetModel();
                }),
        connect(source, &QObject::destroyed, this,
                [this] {
                  beginResetModel();
                  connections_.clear();
                  mostTracks_ = 0;
                  endResetModel();
                }),
    };
  }
  endResetModel();
  Q_EMIT sourceChanged();
}

// Negative values count as 0. minimumRowsChanged is sent even when the number of shown rows stays
// the same.
void TrackTableRows::setMinimumRows(int rows) {
  rows = std::max(rows, 0);
  if (rows == minimumRows_) return;
  const int before = shownRows(sourceCount());
  const int old = minimumRows_;
  // The new minimum is set only to compute the resulting row count, then put back, because the
  // begin calls must run while rowCount still gives the old answer. If the shown rows go from 20
  // to 30, rows 20 to 29 are announced as inserted.
  minimumRows_ = rows;
  const int after = shownRows(sourceCount());
  minimumRows_ = old;
  if (after > before) beginInsertRows(QModelIndex(), before, after - 1);
  if (after < before) beginRemoveRows(QModelIndex(), after, before - 1);
  minimumRows_ = rows;
  if (after > before) endInsertRows();
  if (after < before) endRemoveRows();
  Q_EMIT minimumRowsChanged();
}

// Runs before the source grows, so sourceCount is still the old number. countBefore_ and resizing_
// carry the result to sourceRowsInserted, which must close exactly what was opened here.
void TrackTableRows::sourceRowsAboutToBeInserted(int first, int last) {
  countBefore_ = sourceCount();
  const int before = shownRows(countBefore_);
  const int after = shownRows(countBefore_ + (last - first + 1));
  // When blank rows can take the new tracks, the shown count does not grow and no rows are
  // inserted; they are only reported as changed afterwards.
  resizing_ = after > before;
  if (resizing_) beginInsertRows(QModelIndex(), before, after - 1);
}

void TrackTableRows::sourceRowsInserted(int first) {
  // Computed before mostTracks_ is raised below, to match the row count the insertion started
  // from.
  const int before = shownRows(countBefore_);
  if (resizing_) endInsertRows();
  const int count = sourceCount();
  mostTracks_ = std::max(mostTracks_, count);
  // The rows that were shown before and hold other tracks now: the
  // inserted ones, and those they pushed down (blank rows among them).
  const int changedEnd = std::min(count, before);
  // With 10 rows shown and 4 tracks, adding 3 at row 4 changes rows 4 to 6. Adding 12 makes 16
  // tracks, but only rows 4 to 9 change; views read the later ones as new rows.
  if (first < changedEnd) Q_EMIT dataChanged(index(first), index(changedEnd - 1));
}

// The counterpart for shrinking: rows that stay on as blank ones are not announced as removed, and
// sourceRowsRemoved marks them instead.
void TrackTableRows::sourceRowsAboutToBeRemoved(int first, int last) {
  countBefore_ = sourceCount();
  const int before = shownRows(countBefore_);
  const int after = shownRows(countBefore_ - (last - first + 1));
  resizing_ = after < before;
  if (resizing_) beginRemoveRows(QModelIndex(), after, before - 1);
}

void TrackTableRows::sourceRowsRemoved(int first) {
  if (resizing_) endRemoveRows();
  const int count = sourceCount();
  const int shown = shownRows(count);
  // Rows after the removed ones moved up; rows past the list's new end
  // that stay are blank now.
  if (first < count) Q_EMIT dataChanged(index(first), index(count - 1));
  // If 10 tracks shrink to 6 while 10 rows stay shown, rows 6 to 9 turn blank. Naming BlankRole
  // alone lets TrackRowCells skip rewriting their cells.
  const int blankFrom = std::max(first, count);
  const int blankEnd = std::min(countBefore_, shown);
  if (blankFrom < blankEnd) Q_EMIT dataChanged(index(blankFrom), index(blankEnd - 1), {BlankRole});
}

// Blank rows and rows out of range give an empty text, so they offer nothing to drop.
QString TrackTableRows::dragText(int row) const {
  if (row < 0 || row >= sourceCount()) return {};
  return source_->data(source_->index(row), TrackListModel::DragTextRole).toString();
}

// Points into the source's own vector, so it must not be kept past the next change of the list.
// Null is how TrackRowCells recognises a blank row.
const facade::Track* TrackTableRows::trackAt(int row) const {
  if (row < 0 || row >= sourceCount()) return nullptr;
  return &source_->tracks()[static_cast<std::size_t>(row)];
}

int TrackTableRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shownRows(sourceCount());
}

QVariant TrackTableRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const bool blank = index.row() >= sourceCount();
  if (role == BlankRole) return blank;
  // A blank row's cells are those of a track without any data: the row
  // is hidden, but its properties keep their types.
  static const facade::Track kNone;
  return blank ? TrackListModel::roleValue(kNone, role) : source_->data(source_->index(index.row()), role);
}

QHash<int, QByteArray> TrackTableRows::roleNames() const {
  QHash<int, QByteArray> names = TrackListModel::roles();
  names.insert(BlankRole, "blank");
  return names;
}

namespace {

// Sets `field` to `value` and notifies when they differ.
template <typename T, typename Signal>
void assign(TrackRowCells* cells, T& field, T value, Signal changed) {
  if (field == value) return;
  // Stored before the signal, so a handler reading the property gets the new value.
  field = std::move(value);
  Q_EMIT(cells->*changed)();
}

}  // namespace

// Moves the connections to the new rows and reads at once, so the cells do not wait for the next
// change. Null is allowed and makes the row blank.
void TrackRowCells::setRows(TrackTableRows* rows) {
  if (rows_ == rows) return;
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  rows_ = rows;
  if (rows != nullptr) {
    // row_ is a fixed position and does not follow a track. After an insertion or removal,
    // positions from `first` on may hold another track, while earlier ones are untouched.
    const auto shifted = [this](const QModelIndex&, int first, int) {
      if (row_ >= first) read();
    };
    connections_ = {
        connect(rows, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                  rowsChangedBetween(from.row(), to.row(), roles);
                }),
        connect(rows, &QAbstractItemModel::rowsInserted, this, shifted),
        connect(rows, &QAbstractItemModel::rowsRemoved, this, shifted),
        connect(rows, &QAbstractItemModel::modelReset, this, [this] { read(); }),
    };
  }
  read();
  Q_EMIT rowsChanged();
}

void TrackRowCells::setRow(int row) {
  if (row_ == row) return;
  row_ = row;
  read();
  Q_EMIT rowChanged();
}

// An inactive row ignores changes and keeps its last values. The flag is set before read, which
// tests it, so activating catches up on whatever was missed.
void TrackRowCells::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  read();
  Q_EMIT activeChanged();
}

void TrackRowCells::rowsChangedBetween(int first, int last, const QList<int>& roles) {
  if (row_ < first || row_ > last) return;
  // An empty role list means in Qt that any role may have changed, so only a list of exactly
  // BlankRole takes the short way.
  read(roles.size() == 1 && roles.front() == TrackTableRows::BlankRole ? Read::blankOnly : Read::all);
}

void TrackRowCells::read(Read what) {
  if (!active_) return;
  const facade::Track* track = rows_ ? rows_->trackAt(row_) : nullptr;
  // A blank row keeps the cells it had: it is hidden, and a track that
  // fills it next rewrites them.
  if (track != nullptr && what == Read::all) {
    const facade::Track& t = *track;
    assign(this, identity_, static_cast<double>(TrackListModel::identity(t)), &TrackRowCells::identityChanged);
    assign(this, titleText_, qs(TrackListModel::titleText(t)), &TrackRowCells::titleTextChanged);
    // Taken from roleValue so that the cells show the same dash for missing text as the model's
    // roles.
    assign(this, artistText_, TrackListModel::roleValue(t, TrackListModel::ArtistTextRole).toString(),
           &TrackRowCells::artistTextChanged);
    assign(this, bpmText_, qs(TrackListModel::bpmText(t.bpm)), &TrackRowCells::bpmTextChanged);
    assign(this, keyText_, TrackListModel::roleValue(t, TrackListModel::KeyTextRole).toString(),
           &TrackRowCells::keyTextChanged);
    assign(this, stemsModel_, TrackListModel::roleValue(t, TrackListModel::StemsModelRole).toString(),
           &TrackRowCells::stemsModelChanged);
    assign(this, hasStems_, t.stemsModel.has_value(), &TrackRowCells::hasStemsChanged);
    assign(this, colorLabel_, TrackListModel::roleValue(t, TrackListModel::ColorLabelRole),
           &TrackRowCells::colorLabelChanged);
  }
  // Assigned last, so a row that was blank has its new cells before it reports itself filled.
  assign(this, blank_, track == nullptr, &TrackRowCells::blankChanged);
}

}  // namespace torvex::models
