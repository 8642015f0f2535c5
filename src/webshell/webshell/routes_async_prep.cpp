// The asynchronous commands that prepare and choose tracks: automatic cues,
// beat grids, waveforms, analysis and the auto-DJ. Each opens the library
// for itself; the library-wide ones send their progress events while they
// run, before they answer.

#include <cstdint>
#include <optional>
#include <string>

#include "analysis_commands/analysis_commands.h"
#include "auto_dj_commands/auto_dj_commands.h"
#include "beatgrid_commands/beatgrid_commands.h"
#include "cue_commands/cue_commands.h"
#include "waveform_commands/waveform_commands.h"
#include "webshell/routes_async.h"
#include "webshell/routes_async_args.h"

namespace torvex::webshell::routes {

using std::int64_t;
using std::optional;
using std::string;

// ---- Cue points

void route_generate_auto_cues(const ShellHandle& shell, Invocation& call) {
  // Names and template types pair by position: "trackId" is read as a signed 64-bit integer and
  // arrives as the lambda's track_id. To add an argument, extend the type list, the name list and
  // the lambda's parameters together and in the same order.
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return cue_commands::generate_auto_cues(shell, track_id); });
}

// ---- Beat grids

void route_generate_beatgrid_cmd(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return beatgrid_commands::generate_beatgrid_cmd(shell, track_id); });
}

void route_generate_library_beatgrids(const ShellHandle& shell, Invocation& call) {
  // The argument of answer is evaluated first, so the run over the library has returned before the
  // reply is handed over. There is nothing to read from the JSON, hence no with_args.
  call.answer(beatgrid_commands::generate_library_beatgrids(shell));
}

void route_get_beatgrid_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(beatgrid_commands::get_beatgrid_stats(shell));
}

void route_get_beatgrid_cmd(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return beatgrid_commands::get_beatgrid_cmd(shell, track_id); });
}

// ---- Waveforms

void route_generate_library_waveforms(const ShellHandle& shell, Invocation& call) {
  call.answer(waveform_commands::generate_library_waveforms(shell));
}

// ---- Analysis

void route_analyze_track(const ShellHandle& shell, Invocation& call) {
  // The lambda reaches the shell handle by reference, so it has to run while the caller's handle
  // is still alive.
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return analysis_commands::analyze_track(shell, track_id); });
}

void route_analyze_library(const ShellHandle& shell, Invocation& call) {
  // The optional keeps three cases apart: no value, false and true. What no value means is decided
  // in analyze_library, so a default filled in here would hide that the caller had not chosen.
  with_args<optional<bool>>(shell, call, {"forceReanalyze"}, [&](optional<bool> force_reanalyze) {
    return analysis_commands::analyze_library(shell, force_reanalyze);
  });
}

void route_get_tracks_by_bpm_range(const ShellHandle& shell, Invocation& call) {
  // Both bounds are doubles, so swapping them would still compile; the order of the names is what
  // ties each to its parameter. A call with minBpm 120 and maxBpm 128 becomes
  // get_tracks_by_bpm_range(shell, 120.0, 128.0). The bounds are not compared with each other in
  // this body.
  with_args<double, double>(shell, call, {"minBpm", "maxBpm"}, [&](double min_bpm, double max_bpm) {
    return analysis_commands::get_tracks_by_bpm_range(shell, min_bpm, max_bpm);
  });
}

void route_get_tracks_by_energy_range(const ShellHandle& shell, Invocation& call) {
  // Same shape as the BPM range, low bound first. The values go on as read, with no scaling to
  // another range.
  with_args<double, double>(shell, call, {"minEnergy", "maxEnergy"}, [&](double min_energy, double max_energy) {
    return analysis_commands::get_tracks_by_energy_range(shell, min_energy, max_energy);
  });
}

void route_get_tracks_by_key(const ShellHandle& shell, Invocation& call) {
  // The key travels as text and is handed on without trimming or change of spelling, so its
  // accepted forms are the command layer's concern.
  with_args<string>(shell, call, {"key"},
                    [&](const string& key) { return analysis_commands::get_tracks_by_key(shell, key); });
}

void route_get_harmonic_matches(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return analysis_commands::get_harmonic_matches(shell, track_id); });
}

void route_get_analysis_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(analysis_commands::get_analysis_stats(shell));
}

void route_detect_track_bpm(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return analysis_commands::detect_track_bpm(shell, track_id); });
}

void route_detect_track_key(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return analysis_commands::detect_track_key(shell, track_id); });
}

// ---- Auto-DJ

void route_get_auto_dj_suggestions(const ShellHandle& shell, Invocation& call) {
  // Three types, three names, three parameters, in one order. Only the current track is required
  // by its type; the configuration and the session may each be empty, independently of the other.
  with_args<int64_t, optional<auto_dj::AutoDJConfig>, optional<string>>(
      shell, call, {"currentTrackId", "config", "sessionId"},
      [&](int64_t current_track_id, optional<auto_dj::AutoDJConfig> config, const optional<string>& session_id) {
        // The configuration is taken by value so that it can be moved on; moving an empty optional
        // leaves the command with an empty one. The session text is only borrowed from the
        // lambda's parameter, so it is good for the length of this call.
        return auto_dj_commands::get_auto_dj_suggestions(shell, current_track_id, std::move(config),
                                                         view_of(session_id));
      });
}

void route_record_track_play(const ShellHandle& shell, Invocation& call) {
  // A play may be recorded without a session: the empty optional goes through view_of and is not
  // replaced by an empty text.
  with_args<int64_t, optional<string>>(
      shell, call, {"trackId", "sessionId"}, [&](int64_t track_id, const optional<string>& session_id) {
        return auto_dj_commands::record_track_play(shell, track_id, view_of(session_id));
      });
}

void route_start_auto_dj_session(const ShellHandle& shell, Invocation& call) {
  // The JSON name is "initialTrackId", unlike the plain "trackId" of the neighbouring commands.
  // These names are the contract with the page that calls, so renaming one here breaks its
  // callers.
  with_args<int64_t>(shell, call, {"initialTrackId"}, [&](int64_t initial_track_id) {
    return auto_dj_commands::start_auto_dj_session(shell, initial_track_id);
  });
}

void route_get_auto_dj_session_history(const ShellHandle& shell, Invocation& call) {
  // The session is a plain string here, while suggestions, recording and clearing take it as an
  // optional: a history is asked for one named session.
  with_args<string>(shell, call, {"sessionId"}, [&](const string& session_id) {
    return auto_dj_commands::get_auto_dj_session_history(shell, session_id);
  });
}

void route_clear_play_history(const ShellHandle& shell, Invocation& call) {
  // Whether a session was named is passed on as it is, and clear_play_history settles what an
  // empty one covers. Making this a plain string would remove the call without a session.
  with_args<optional<string>>(shell, call, {"sessionId"}, [&](const optional<string>& session_id) {
    return auto_dj_commands::clear_play_history(shell, view_of(session_id));
  });
}

void route_get_auto_dj_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(auto_dj_commands::get_auto_dj_stats(shell));
}

void route_get_recent_plays(const ShellHandle& shell, Invocation& call) {
  // The unsigned type has no negative values, so there is no "no limit" marker such as -1. A limit
  // of 50 goes on as 50, and no ceiling is applied here.
  with_args<std::uint64_t>(shell, call, {"limit"},
                           [&](std::uint64_t limit) { return auto_dj_commands::get_recent_plays(shell, limit); });
}

}  // namespace torvex::webshell::routes
