/*
 * Keeps the track ids ticked in a picker and composes the playlist screen's labels. Ids from QML
 * pass through PrepModel::idFromVariant before they are compared or stored, so a number and its
 * decimal text mean the same track. Ids enter the list through toggle alone, which looks for them
 * first and so keeps it free of duplicates.
 */
#include "prep/prep_playlist_items.h"

#include <algorithm>
#include <string>

#include "prep/prep_list_models.h"
#include "prep/prep_model.h"
#include "shell/prep_records.h"

namespace torvex::qml {

PrepTrackPicks::PrepTrackPicks(QObject* parent) : QObject(parent) {}

QVariantList PrepTrackPicks::ids() const {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(ids_.size()));
  // std::int64_t is long on some platforms, a type QVariant has no constructor for; qint64 selects
  // the matching one everywhere.
  for (const std::int64_t id : ids_) out.push_back(static_cast<qint64>(id));
  return out;
}

bool PrepTrackPicks::contains(const QVariant& trackId) const {
  const std::optional<std::int64_t> id = models::PrepModel::idFromVariant(trackId);
  return id && std::find(ids_.begin(), ids_.end(), *id) != ids_.end();
}

void PrepTrackPicks::toggle(const QVariant& trackId) {
  const std::optional<std::int64_t> id = models::PrepModel::idFromVariant(trackId);
  if (!id) return;
  const auto it = std::find(ids_.begin(), ids_.end(), *id);
  // Erasing keeps the order of the rest, and a track picked again goes to the end: from 5, 8,
  // toggling 5 twice gives 8, 5.
  if (it != ids_.end()) {
    ids_.erase(it);
  } else {
    ids_.push_back(*id);
  }
  Q_EMIT changed();
}

void PrepTrackPicks::clear() {
  if (ids_.empty()) return;
  ids_.clear();
  Q_EMIT changed();
}

bool PrepTrackPicks::listHolds(QObject* trackList, const QVariant& trackId) {
  const auto* list = dynamic_cast<const models::PrepRecordList<models::PrepTrack>*>(trackList);
  if (list == nullptr) return false;
  // Unlike contains, an unreadable id is not rejected here but looked up as -1.
  const std::int64_t id = models::PrepModel::idFromVariant(trackId).value_or(-1);
  const auto& items = list->items();
  return std::any_of(items.begin(), items.end(), [id](const models::PrepTrack& t) { return t.id() == id; });
}

PrepPlaylistTexts::PrepPlaylistTexts(QObject* parent) : QObject(parent) {}

bool PrepPlaylistTexts::isBlank(const QString& text) {
  // Empty text is blank too, while a line break counts as content.
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

QString PrepPlaylistTexts::deleteTitle(const QString& name) {
  return QStringLiteral("Delete \u201C") + name + QStringLiteral("\u201D?");
}

QString PrepPlaylistTexts::addTitle(int count) {
  return QStringLiteral("Add ") + QString::fromStdString(std::to_string(count));
}

QString PrepPlaylistTexts::noResultsText(const QString& query) {
  return query.isEmpty() ? QStringLiteral("Type a title, artist or album, then hit return.")
                         : QStringLiteral("No matches.");
}

QString PrepPlaylistTexts::emptyListText(bool smart) {
  return smart ? QStringLiteral("Membership is computed from this playlist's rules at play time.")
               : QStringLiteral("No tracks yet \u2014 use Add Tracks\u2026 to search the library.");
}

}  // namespace torvex::qml
