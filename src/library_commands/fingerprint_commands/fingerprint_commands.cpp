#include "fingerprint_commands/fingerprint_commands.h"

#include <cstdio>
#include <functional>

#include "command_frame/command_frame.h"
#include "acoustid/acoustid.h"
#include "database/database.h"
#include "fingerprint/fingerprint.h"
#include "models/models.h"
#include "settings_commands/settings_commands.h"

namespace torvex::fingerprint_commands {
namespace {

using nlohmann::ordered_json;

struct FingerprintProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string current_track;
  std::string status;
  std::uint64_t fingerprinted_count = 0;
  std::uint64_t failed_count = 0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("current", s.current);
    v("total", s.total);
    v("current_track", s.current_track);
    v("status", s.status);
    v("fingerprinted_count", s.fingerprinted_count);
    v("failed_count", s.failed_count);
  }
};

CommandAnswer with_library(const webshell::ShellHandle& shell, const command_frame::LibraryBody& body) {
  return command_frame::with_library(shell, webshell::kCreatingOpener, body);
}

std::string label(const models::Track& t) { return t.artist + " - " + t.title; }

void line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// The key, then the lookup; the resolver's text alone, the lookup's with
// its prefix.
CommandAnswer identify(const webshell::ShellHandle& shell, std::string_view fingerprint, double duration,
                       foundation::Result<acoustid::AcoustIDResult>* match) {
  auto key = settings_commands::resolve_acoustid_api_key(shell);
  if (!key) return key.error().message();
  *match = acoustid::lookup_fingerprint(*key, fingerprint, duration);
  if (!*match) return "AcoustID lookup failed: " + match->error().to_string();
  return webshell::to_ordered_json(**match);
}

}  // namespace

CommandAnswer fingerprint_track(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [id](const database::Database& db) -> CommandAnswer {
    auto track = db.get_track(id);
    if (!track) return "Failed to get track: " + track.error().to_string();
    auto result = fingerprint::generate_fingerprint(track->path);
    if (!result) return "Failed to generate fingerprint: " + result.error().to_string();
    if (result->fingerprint.empty()) return std::string("No fingerprint generated");
    if (auto stored = db.update_fingerprint(id, result->fingerprint); !stored) {
      return "Failed to update fingerprint in database: " + stored.error().to_string();
    }
    return ordered_json(result->fingerprint);
  });
}

CommandAnswer fingerprint_library(const webshell::ShellHandle& shell) {
  return with_library(shell, [&shell](const database::Database& db) -> CommandAnswer {
    auto tracks = db.get_unfingerprinted_tracks();
    if (!tracks) return "Failed to get unfingerprinted tracks: " + tracks.error().to_string();
    FingerprintProgress progress;
    progress.total = tracks->size();
    for (const models::Track& track : *tracks) {
      if (!track.id) return std::string("Track has no ID");
      ++progress.current;
      progress.current_track = label(track);
      progress.status = "processing";
      (void)shell.emit(kProgressEvent, webshell::to_ordered_json(progress));
      auto result = fingerprint::generate_fingerprint(track.path);
      if (!result) {
        line("Failed to fingerprint " + label(track) + ": " + result.error().to_string());
        ++progress.failed_count;
        continue;
      }
      if (result->fingerprint.empty()) {
        line("No fingerprint generated for " + label(track));
        ++progress.failed_count;
        continue;
      }
      if (auto stored = db.update_fingerprint(*track.id, result->fingerprint); !stored) {
        line("Failed to save fingerprint for " + label(track) + ": " + stored.error().to_string());
        ++progress.failed_count;
        continue;
      }
      ++progress.fingerprinted_count;
    }
    progress.current = progress.total;
    progress.current_track = "Complete";
    progress.status = "complete";
    const ordered_json final_record = webshell::to_ordered_json(progress);
    (void)shell.emit(kProgressEvent, final_record);
    return final_record;
  });
}

CommandAnswer get_fingerprint_stats(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto done = db.get_fingerprinted_count();
    if (!done) return "Failed to get fingerprinted count: " + done.error().to_string();
    auto total = db.get_track_count();
    if (!total) return "Failed to get total count: " + total.error().to_string();
    return ordered_json::array({*done, *total});
  });
}

CommandAnswer lookup_acoustid(const webshell::ShellHandle& shell, std::string_view fingerprint, double duration) {
  foundation::Result<acoustid::AcoustIDResult> match = foundation::Error("not looked up");
  return identify(shell, fingerprint, duration, &match);
}

CommandAnswer fingerprint_and_identify(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    auto track = db.get_track(id);
    if (!track) return "Failed to get track: " + track.error().to_string();
    auto result = fingerprint::generate_fingerprint(track->path);
    if (!result) return "Failed to generate fingerprint: " + result.error().to_string();
    if (result->fingerprint.empty()) return std::string("No fingerprint generated");
    if (!(result->duration > 0.0)) return std::string("No duration returned");
    if (auto stored = db.update_fingerprint(id, result->fingerprint); !stored) {
      return "Failed to save fingerprint: " + stored.error().to_string();
    }
    foundation::Result<acoustid::AcoustIDResult> match = foundation::Error("not looked up");
    auto answer = identify(shell, result->fingerprint, result->duration, &match);
    if (!answer) return answer;
    if (!match->recording_ids.empty()) {
      if (auto stored = db.update_fingerprint_and_mbid(id, result->fingerprint, match->recording_ids.front()); !stored) {
        return "Failed to save MusicBrainz ID: " + stored.error().to_string();
      }
    }
    return answer;
  });
}

CommandAnswer validate_fingerprint_deps() {
  if (auto valid = fingerprint::validate_dependencies(); !valid) {
    return "Dependency validation failed: " + valid.error().to_string();
  }
  return ordered_json("All fingerprinting dependencies are installed and configured");
}

}  // namespace torvex::fingerprint_commands
