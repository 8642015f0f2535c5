/*
 * Checks cue point requests, passes them to the database and words the outcome for the shell.
 * Every command runs inside with_library, which opens the library through create_database and
 * closes it when the callback is done. Input is checked before the write, so a refused request
 * leaves the stored cues as they were. Update and delete tell a missing cue apart from other
 * database errors by the error's kind, while automatic cues are left to auto_cue, which gets the
 * open database.
 */
#include "cue_commands/cue_commands.h"

#include <functional>
#include <utility>

#include "auto_cue/auto_cue.h"
#include "cue_points/cue_points.h"
#include "foundation/time.h"

namespace torvex::cue_commands {
namespace {

using nlohmann::ordered_json;

// The database is a local here, so `body` may use it only during the call. If the open fails, its
// text is the answer and `body` is not run.
CommandAnswer with_library(const webshell::ShellHandle& shell,
                           const std::function<CommandAnswer(const database::Database&)>& body) {
  auto db = create_database(shell);
  if (!db) return db.error();
  return body(*db);
}

// Shared by update and delete so that both give the same text for a missing cue, such as "Cue
// point with ID 7 not found".
std::string not_found(std::int64_t id) { return "Cue point with ID " + std::to_string(id) + " not found"; }

}  // namespace

foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell) {
  return webshell::open_library(shell, webshell::kCreatingOpener);
}

CommandAnswer add_cue_point(const webshell::ShellHandle& shell, std::int64_t track_id, double position,
                            models::CueType cue_type, std::optional<std::uint8_t> hot_cue_number,
                            std::optional<std::string> label, std::optional<std::string> color) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // The track is needed for its duration, the upper bound of the position. An id that cannot be
    // read is refused here, before a cue is built.
    auto track = db.get_track(track_id);
    if (!track) return "Failed to get track: " + track.error().to_string();
    // A view into `color`, which must stay untouched until the validation is done. That is why the
    // move into the cue comes later.
    std::optional<std::string_view> color_text;
    if (color) color_text = *color;
    if (auto valid = cue_points::validate_cue_point(cue_type, position, track->duration, hot_cue_number, color_text);
        !valid) {
      return valid.error().to_string();
    }
    models::CuePoint cue;
    cue.track_id = track_id;
    cue.position = position;
    // The type is stored as text, so the names given by models::to_string are part of the stored
    // data.
    cue.type = std::string(models::to_string(cue_type));
    cue.hot_cue_number = hot_cue_number;
    // The callback captures by reference, so these moves empty the command's own parameters. That
    // works because with_library runs the callback at most once.
    cue.label = std::move(label);
    cue.color = std::move(color);
    cue.created_at = foundation::now_rfc3339();
    auto id = db.add_cue_point(cue);
    if (!id) return "Failed to add cue point: " + id.error().to_string();
    return ordered_json(*id);
  });
}

CommandAnswer get_cue_points(const webshell::ShellHandle& shell, std::int64_t track_id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    auto cues = db.get_cue_points(track_id);
    if (!cues) return "Failed to get cue points: " + cues.error().to_string();
    return webshell::to_ordered_json(*cues);
  });
}

CommandAnswer update_cue_point(const webshell::ShellHandle& shell, std::int64_t id, std::optional<double> position,
                               std::optional<std::string> label, std::optional<std::string> color) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // Both checks come before the update, so a bad colour also keeps a valid new position from
    // being written.
    if (position && *position < 0.0) return std::string("Position must be greater than or equal to 0.0");
    if (color) {
      if (auto valid = cue_points::validate_color(*color); !valid) return valid.error().to_string();
    }
    // An absent field stays an empty optional and is left unchanged, while a present empty label
    // is passed on as a new value. The views point into the parameters, which outlive the call.
    std::optional<std::string_view> label_text;
    std::optional<std::string_view> color_text;
    if (label) label_text = *label;
    if (color) color_text = *color;
    if (auto updated = db.update_cue_point(id, position, label_text, color_text); !updated) {
      // The missing row is recognised by the error's kind, not by its text. Other failures keep
      // their cause.
      if (updated.error().kind() == database::DbErrorKind::NoRow) return not_found(id);
      return "Failed to update cue point: " + updated.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer delete_cue_point(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    if (auto deleted = db.delete_cue_point(id); !deleted) {
      // Deleting the same cue twice therefore answers "not found" the second time, unlike
      // delete_all_cues.
      if (deleted.error().kind() == database::DbErrorKind::NoRow) return not_found(id);
      return "Failed to delete cue point: " + deleted.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer delete_all_cues(const webshell::ShellHandle& shell, std::int64_t track_id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    if (auto deleted = db.delete_all_cues(track_id); !deleted) {
      return "Failed to delete all cue points: " + deleted.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer generate_auto_cues(const webshell::ShellHandle& shell, std::int64_t track_id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // The open database is handed over, so the analysis is read and the cues are stored through
    // this one connection.
    auto cues = auto_cue::generate_auto_cues(db, track_id);
    if (!cues) return cues.error().to_string();
    return webshell::to_ordered_json(*cues);
  });
}

}  // namespace torvex::cue_commands
