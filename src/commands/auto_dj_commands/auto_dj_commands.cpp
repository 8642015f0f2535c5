/*
 * Each command here opens the library, runs its queries inside a callback and turns the outcome
 * into JSON or an error text. The callback frame in with_library owns the database for the length
 * of one call, so a query result has to be converted before the callback returns. A session lives
 * only in the play rows: start_auto_dj_session makes an id and records the first play under it,
 * and later plays join that session when the caller passes the same id back. Suggestions read
 * those rows again and hand them to the scoring, so what was recorded before decides what is
 * offered next.
 */
#include "auto_dj_commands/auto_dj_commands.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include "database/database.h"

namespace torvex::auto_dj_commands {
namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kRecentPlaysForScoring = 20;

// Opens the library, runs `body` on it once and closes it on return. A failed open is answered as
// it stands and `body` never runs. The reference is to a local, so `body` must not keep it.
CommandAnswer with_library(const webshell::ShellHandle& shell,
                           const std::function<CommandAnswer(const database::Database&)>& body) {
  auto db = webshell::open_library(shell, kAutoDjOpener);
  if (!db) return db.error();
  return body(*db);
}

std::string new_session_id() {
  uuid_t id;
  uuid_generate_random(id);
  // A UUID's text form is 36 characters, and uuid_unparse_lower also writes a terminating null,
  // hence 37.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

// A failure becomes the prefix plus the cause. An empty list is a success and comes out as [].
CommandAnswer ids_or(const database::DbResult<std::vector<std::int64_t>>& ids, std::string_view prefix) {
  if (!ids) return std::string(prefix) + ids.error().to_string();
  return ordered_json(*ids);
}

}  // namespace

CommandAnswer get_auto_dj_suggestions(const webshell::ShellHandle& shell, std::int64_t current_track_id,
                                      std::optional<auto_dj::AutoDJConfig> config,
                                      std::optional<std::string_view> session_id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // With a session id the 20-play limit does not apply: a session of 75 plays hands all 75 to
    // the scoring.
    auto recent = session_id ? db.get_session_plays(*session_id) : db.get_recent_plays(kRecentPlaysForScoring);
    if (!recent) {
      // The parentheses matter, since + binds tighter than ?: and without them the session text
      // would go out without its cause.
      return (session_id ? "Failed to get session plays: " : "Failed to get recent plays: ") +
             recent.error().to_string();
    }
    auto suggestions = auto_dj::suggest_next_tracks(current_track_id, config.value_or(auto_dj::AutoDJConfig{}), db,
                                                    *recent);
    if (!suggestions) return suggestions.error().to_string();
    return webshell::to_ordered_json(*suggestions);
  });
}

CommandAnswer start_auto_dj_session(const webshell::ShellHandle& shell, std::int64_t initial_track_id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // Looked up before anything is written, so a track that cannot be read leaves no play and no
    // session behind.
    if (auto track = db.get_track(initial_track_id); !track) {
      return "Failed to get initial track: " + track.error().to_string();
    }
    const std::string session = new_session_id();
    if (auto played = db.record_play(initial_track_id, session); !played) {
      return "Failed to record initial play: " + played.error().to_string();
    }
    // A bare string is an error text in these answers, so the id is wrapped in JSON to count as a
    // success.
    return ordered_json(session);
  });
}

CommandAnswer record_track_play(const webshell::ShellHandle& shell, std::int64_t track_id,
                                std::optional<std::string_view> session_id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    if (auto played = db.record_play(track_id, session_id); !played) {
      return "Failed to record play: " + played.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer get_recent_plays(const webshell::ShellHandle& shell, std::uint64_t limit) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // A limit past the signed range asks for every play, as a negative one does.
    const auto bounded = static_cast<std::int64_t>(
        std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    return ids_or(db.get_recent_plays(bounded), "Failed to get recent plays: ");
  });
}

CommandAnswer get_auto_dj_session_history(const webshell::ShellHandle& shell, std::string_view session_id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    return ids_or(db.get_session_plays(session_id), "Failed to get session plays: ");
  });
}

CommandAnswer clear_play_history(const webshell::ShellHandle& shell, std::optional<std::string_view> session_id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // Only a missing id selects the whole history. An id that is present, even an empty one, goes
    // to the session delete.
    if (session_id) {
      if (auto cleared = db.clear_session_history(*session_id); !cleared) {
        return "Failed to clear session history: " + cleared.error().to_string();
      }
    } else if (auto cleared = db.clear_all_history(); !cleared) {
      return "Failed to clear all history: " + cleared.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer get_auto_dj_stats(const webshell::ShellHandle& shell) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    auto plays = db.get_total_plays();
    if (!plays) return "Failed to get total plays: " + plays.error().to_string();
    auto analyzed = db.get_analyzed_track_count();
    if (!analyzed) return "Failed to get analyzed tracks: " + analyzed.error().to_string();
    auto total = db.get_track_count();
    if (!total) return "Failed to get track count: " + total.error().to_string();
    ordered_json j = ordered_json::object();
    j["total_plays"] = *plays;
    j["analyzed_tracks"] = *analyzed;
    j["total_tracks"] = *total;
    // An empty library gives 0.0 instead of a division by zero. Converting before dividing keeps
    // the fraction: 50 analyzed of 200 tracks gives 25.0, where integer division would give 0.
    j["analysis_percentage"] =
        *total == 0 ? 0.0 : static_cast<double>(*analyzed) / static_cast<double>(*total) * 100.0;
    return j;
  });
}

}  // namespace torvex::auto_dj_commands
