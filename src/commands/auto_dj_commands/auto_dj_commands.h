#pragma once

// The web-view shell's auto-DJ commands: next-track suggestions by the
// compatibility scoring (auto_dj::suggest_next_tracks), sessions, and the
// play history they draw on.
//
// A session is only its id, a random version-4 UUID written on the play
// rows recorded for it. Each call opens the library of the shell's shared
// data folder for itself (the folder is not created) and closes it when it
// returns; nothing stays in memory between calls.
//
// Threads: any.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auto_dj/auto_dj.h"
#include "shell_handle/shell_handle.h"

namespace torvex::auto_dj_commands {

using webshell::CommandAnswer;

inline constexpr webshell::LibraryOpener kAutoDjOpener{"Failed to get app data dir: ", false, "",
                                                       "Failed to open database: "};

// The scored candidates, best first: [{"track", "score"}]. The recent plays
// that lower a candidate's score are the session's (all of them) with a
// session id, else the 20 latest of the whole history. The settings are
// `config`'s, or the defaults. "Failed to get recent plays: ", "Failed to
// get session plays: ", then the scoring's texts.
CommandAnswer get_auto_dj_suggestions(const webshell::ShellHandle& shell, std::int64_t current_track_id,
                                      std::optional<auto_dj::AutoDJConfig> config,
                                      std::optional<std::string_view> session_id);
// A new session whose first play is the track; its id. "Failed to get
// initial track: ", "Failed to record initial play: " + the cause.
CommandAnswer start_auto_dj_session(const webshell::ShellHandle& shell, std::int64_t initial_track_id);
// A play of the track (in the session when given); the track's play count
// and last play follow. "Failed to record play: " + the cause. Null.
CommandAnswer record_track_play(const webshell::ShellHandle& shell, std::int64_t track_id,
                                std::optional<std::string_view> session_id);
// Track ids of the latest plays, newest first, one per play.
CommandAnswer get_recent_plays(const webshell::ShellHandle& shell, std::uint64_t limit);
// Track ids of the session's plays, newest first.
CommandAnswer get_auto_dj_session_history(const webshell::ShellHandle& shell, std::string_view session_id);
// Deletes the session's plays, or every play without a session id; the
// tracks' play counts stay. Null.
CommandAnswer clear_play_history(const webshell::ShellHandle& shell, std::optional<std::string_view> session_id);
// {"total_plays", "analyzed_tracks", "total_tracks", "analysis_percentage"}.
CommandAnswer get_auto_dj_stats(const webshell::ShellHandle& shell);

}  // namespace torvex::auto_dj_commands
