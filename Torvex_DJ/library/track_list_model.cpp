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
  auto old = std::make_shared<std::vector<facade::Track>>(std::move(tracks));
  Q_EMIT aboutToBeReplaced();
  if (after < before) {
    beginRemoveRows(QModelIndex(), after, before - 1);
    tracks_.swap(*old);
    endRemoveRows();
  } else if (after > before) {
    beginInsertRows(QModelIndex(), before, after - 1);
    tracks_.swap(*old);
    endInsertRows();
  } else {
    tracks_.swap(*old);
  }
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

std::optional<facade::Track> TrackListModel::at(int row) const {
  if (row < 0 || row >= count()) return std::nullopt;
  return tracks_[static_cast<std::size_t>(row)];
}

bool TrackListModel::updateTrack(const facade::Track& track) {
  if (!track.id) return false;
  bool changed = false;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (tracks_[i].id != track.id || tracks_[i] == track) continue;
    tracks_[i] = track;
    const QModelIndex at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at);
    changed = true;
  }
  return changed;
}

int TrackListModel::rowOfId(double value) const {
  if (!std::isfinite(value) || std::trunc(value) != value) return -1;
  const std::int64_t wanted = foundation::saturating_cast<std::int64_t>(value);
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (identity(tracks_[i]) == wanted) return static_cast<int>(i);
  }
  return -1;
}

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
  const auto result = std::to_chars(buf, buf + sizeof buf, *bpm, std::chars_format::fixed, 1);
  if (result.ec != std::errc()) return kDash;
  return std::string(buf, result.ptr);
}

int TrackListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TrackListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const facade::Track& t = tracks_[static_cast<std::size_t>(index.row())];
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
      return qs(std::to_string(identity(t)));
    default:
      return {};
  }
}

QHash<int, QByteArray> TrackListModel::roleNames() const {
  return {{TrackIdRole, "trackId"},         {PathRole, "path"},         {TitleTextRole, "titleText"},
          {ArtistTextRole, "artistText"},   {BpmTextRole, "bpmText"},   {KeyTextRole, "keyText"},
          {StemsModelRole, "stemsModel"},   {HasStemsRole, "hasStems"}, {ColorLabelRole, "colorLabel"},
          {DragTextRole, "dragText"}};
}

}  // namespace torvex::models
