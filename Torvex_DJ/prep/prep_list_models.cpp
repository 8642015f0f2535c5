/*
 * Answers QML's reads of the preparation lists by turning one record field at a time into a
 * QVariant. PrepListModel checks the row and the role and hands both to the typed list's value(),
 * which ends in the PrepRoles::value overload of the record. Role numbers come from the order of
 * the names given to numbered(), and fieldOf() turns them back into the case numbers of the
 * switches. A record's names list and its switch therefore have to change together.
 */
#include "prep/prep_list_models.h"

#include <QString>
#include <QVariantList>

#include <initializer_list>
#include <optional>
#include <string>

#include "shell/text_values.h"

namespace torvex::models {

namespace {

// An absent optional becomes qmlNull(), which sets it apart from the invalid QVariant returned for
// a role the record does not have.
QVariant opt(const std::optional<std::string>& v) { return v ? QVariant(qs(*v)) : qmlNull(); }
QVariant opt(const std::optional<std::int64_t>& v) { return v ? QVariant(static_cast<qint64>(*v)) : qmlNull(); }
QVariant opt(const std::optional<double>& v) { return v ? QVariant(*v) : qmlNull(); }
// Where std::int64_t is long, no QVariant constructor matches it exactly and the call would be
// ambiguous; the cast to qint64 picks the long long one.
QVariant id(std::int64_t v) { return QVariant(static_cast<qint64>(v)); }

// The first name gets Qt::UserRole + 1 and each later name the next number, so inserting a name in
// the middle shifts every role after it.
QHash<int, QByteArray> numbered(std::initializer_list<const char*> names) {
  QHash<int, QByteArray> roles;
  int role = Qt::UserRole + 1;
  for (const char* name : names) roles.insert(role++, QByteArray(name));
  return roles;
}

// Role numbers follow the order of the names given to numbered().
int fieldOf(int role) { return role - (Qt::UserRole + 1); }

}  // namespace

// ---- the list model -------------------------------------------------------

PrepListModel::PrepListModel(QHash<int, QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int PrepListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is one of its rows, and rows have no children.
  if (parent.isValid()) return 0;
  return static_cast<int>(size());
}

QVariant PrepListModel::data(const QModelIndex& index, int role) const {
  // The sign is tested before the cast, because a negative row turned into size_t would become a
  // huge number.
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= size()) return {};
  // Views also ask for Qt's built-in roles such as Qt::DisplayRole; those are not in roles_ and
  // get an invalid QVariant.
  if (!roles_.contains(role)) return {};
  return value(static_cast<std::size_t>(index.row()), role);
}

QHash<int, QByteArray> PrepListModel::roleNames() const { return roles_; }

QVariantMap PrepListModel::get(int row) const {
  QVariantMap map;
  if (row < 0 || static_cast<std::size_t>(row) >= size()) return map;
  for (auto it = roles_.cbegin(); it != roles_.cend(); ++it) {
    // Goes through the same value() as data(), so the map and the single roles cannot disagree
    // about a field.
    map.insert(QString::fromUtf8(it.value()), value(static_cast<std::size_t>(row), it.key()));
  }
  return map;
}

// ---- roles ----------------------------------------------------------------

QHash<int, QByteArray> PrepRoles::names(const PrepTrack*) {
  return numbered({"trackId", "path", "title", "artist", "album", "duration", "durationLabel", "bitrate", "bpm", "key",
                   "fingerprint", "musicbrainzId", "artworkPath", "stemsModel"});
}

// The case numbers are positions in the names list above. "bpm" is the ninth name, so its role is
// Qt::UserRole + 9 and fieldOf() gives 8.
QVariant PrepRoles::value(const PrepTrack& t, int role) {
  switch (fieldOf(role)) {
    case 0:
      return opt(t.trackId);
    case 1:
      return qs(t.path);
    case 2:
      return qs(t.title);
    case 3:
      return qs(t.artist);
    case 4:
      return qs(t.album);
    case 5:
      return t.duration;
    case 6:
      return qs(t.durationLabel());
    case 7:
      return opt(t.bitrate);
    case 8:
      return opt(t.bpm);
    case 9:
      return opt(t.key);
    case 10:
      return opt(t.fingerprint);
    case 11:
      return opt(t.musicbrainzId);
    case 12:
      return opt(t.artworkPath);
    case 13:
      return opt(t.stemsModel);
    default:
      return {};
  }
}

// The pointer parameter only selects the overload and is not read; PrepRecordList passes a null
// pointer of its record type.
QHash<int, QByteArray> PrepRoles::names(const PrepCrate*) {
  return numbered({"crateId", "name", "parentId", "depth", "color", "isSmart", "trackCount", "hasRules"});
}

QVariant PrepRoles::value(const PrepCrate& c, int role) {
  switch (fieldOf(role)) {
    case 0:
      return id(c.id);
    case 1:
      return qs(c.name);
    case 2:
      return opt(c.parentId);
    case 3:
      return static_cast<qint64>(c.depth);
    case 4:
      return opt(c.color);
    case 5:
      return c.isSmart;
    case 6:
      return static_cast<qint64>(c.trackCount);
    case 7:
      return c.hasRules;
    default:
      return {};
  }
}

QHash<int, QByteArray> PrepRoles::names(const PrepTag*) { return numbered({"tagId", "name", "color", "trackCount"}); }

QVariant PrepRoles::value(const PrepTag& t, int role) {
  switch (fieldOf(role)) {
    case 0:
      return id(t.id);
    case 1:
      return qs(t.name);
    case 2:
      return opt(t.color);
    case 3:
      return static_cast<qint64>(t.trackCount);
    default:
      return {};
  }
}

QHash<int, QByteArray> PrepRoles::names(const PrepPlaylist*) {
  return numbered({"playlistId", "name", "description", "isSmart", "trackCount"});
}

QVariant PrepRoles::value(const PrepPlaylist& p, int role) {
  switch (fieldOf(role)) {
    case 0:
      return id(p.id);
    case 1:
      return qs(p.name);
    case 2:
      return opt(p.description);
    case 3:
      return p.isSmart;
    case 4:
      return static_cast<qint64>(p.trackCount);
    default:
      return {};
  }
}

QHash<int, QByteArray> PrepRoles::names(const PrepDuplicateGroup*) {
  return numbered({"groupId", "status", "classification", "classificationLabel", "confidence", "similarity",
                   "representativeTrackId", "tracks", "trackCount"});
}

QVariant PrepRoles::value(const PrepDuplicateGroup& g, int role) {
  switch (fieldOf(role)) {
    case 0:
      return id(g.id);
    case 1:
      return qs(g.status);
    case 2:
      return qs(g.classification);
    case 3:
      return qs(g.classificationLabel());
    case 4:
      return qs(g.confidence);
    case 5:
      return g.similarity;
    case 6:
      return id(g.representativeTrackId);
    case 7: {
      // A group holds a handful of tracks; the review screen reads them once
      // per delegate.
      QVariantList tracks;
      // This role builds a full map for each track of the group on every read, which makes it far
      // dearer than the other roles.
      tracks.reserve(static_cast<qsizetype>(g.tracks.size()));
      for (const PrepTrack& t : g.tracks) tracks.push_back(trackMap(t));
      return tracks;
    }
    // Counted from the vector itself, so it matches the length of "tracks".
    case 8:
      return static_cast<qint64>(g.tracks.size());
    default:
      return {};
  }
}

QVariantMap trackMap(const PrepTrack& track) {
  QVariantMap map;
  // Uses the track list's own names and values, so a role added there appears in these maps as
  // well. Absent optional fields stay in the map as null.
  const QHash<int, QByteArray> roles = PrepRoles::names(static_cast<const PrepTrack*>(nullptr));
  for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
    map.insert(QString::fromUtf8(it.value()), PrepRoles::value(track, it.key()));
  }
  return map;
}

}  // namespace torvex::models
