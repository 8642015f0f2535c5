#pragma once

// Deck transport commands: play, pause, seek, re-tempo, keylock and sync of
// one deck of the running engine, and the lookup of a track's stored
// analysis that every deck load uses. The core's deck operations and the
// other front ends share these, so their validation and texts are the same.
//
// Beside them, the web-view shell's older commands: the single-file player
// on deck A (one process-wide player, made by init_audio_player and kept
// for the life of the process), the output-device choice, and two engine
// diagnostics, the statistics and the stress probe. Each answers one JSON
// value or a rejection text. The player's lock is held for each whole
// player command, the start of a file load included.
//
// Threads: any. Parameter writes are single atomic stores into the engine's
// parameter block; render commands are sent without waiting. The engine
// handle is held for the call only. set_keylock, and set_deck_rate on a
// keylocked deck, time-stretch the deck's track on the caller's thread:
// callers that must stay responsive make them off their interface thread.
// The check-then-write of set_sync_deck and the toggle of sync_deck may
// interleave with another caller on the same deck; the last write wins.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "foundation/result.h"
#include "shell_handle/shell_handle.h"

namespace torvex::audio_commands {

// Success, or the text the caller hands on.
using CommandResult = foundation::Result<void, std::string>;

inline constexpr std::string_view kInvalidDeckMessage = "deck must be 'a', 'b', 'c', or 'd'";
inline constexpr std::string_view kNoEngineMessage = "Realtime engine not initialized";
inline constexpr std::string_view kInvalidTempoRangeMessage = "tempo range must be 8, 16, or 50";

// What is known in advance about a track being loaded: its stored BPM and
// the time of its first beat in seconds from the start of the file.
using DeckAnalysisHint = audio_engine::AnalysisHint;

CommandResult play_deck(std::string_view deck);
CommandResult pause_deck(std::string_view deck);
// Negative and not-a-number positions seek to the start.
CommandResult seek_deck(std::string_view deck, double position_seconds);
// Clamped into 1 +- the deck's tempo range. On a keylocked deck without
// sync this waits for the deck's track to be time-stretched to the new rate.
CommandResult set_deck_rate(std::string_view deck, float rate);
// Stores the flag and refreshes the deck's audio for the ratio it plays at
// (stretched with keylock on, the plain source with it off); waits for the
// stretch.
CommandResult set_keylock(std::string_view deck, bool enabled);
// Writes only when the flag changes.
CommandResult set_sync_deck(std::string_view deck, bool enabled);
// Toggles the deck's sync flag.
CommandResult sync_deck(std::string_view deck);
// "8", "8%", "eight", "16", "16%", "sixteen", "50", "50%", "fifty" (ASCII
// case ignored, nothing trimmed); pulls the deck's rate into the new range.
CommandResult set_tempo_range(std::string_view deck, std::string_view range);

// Loads `path` onto the deck for a front end that has no library of its
// own open: the hint comes from the shared library next to the host
// framework's data folder `host_data_dir` (see app_paths). Neither checks
// that the file exists nor adds it to the library; fails with the engine's
// outermost load error ("main command channel unavailable", "failed to spawn
// decode thread").
CommandResult load_deck_audio(std::string_view deck, std::string_view path, bool autoplay,
                              const std::filesystem::path& host_data_dir);

// What the library knows of `path`: the row's own BPM, else its stored beat
// grid's, and the grid's first beat. None when the lookup fails or the path
// is not in the library; a grid that cannot be read counts as none. Never
// fails.
std::optional<DeckAnalysisHint> resolve_deck_analysis(const database::Database& db, std::string_view path);

// ---- the single-file player -------------------------------------------------
// Every command but init_audio_player rejects with "Audio player not
// initialized" before it, and with webshell::kPoisonedLockText when an
// earlier command failed inside the player's lock. The PlaybackInfo answer:
// {"state", "position" (deck A's position in seconds), "duration" (seconds
// or null), "volume", "current_file" (text or null)}.

using webshell::CommandAnswer;

// "Audio player initialized successfully with Phase 3 integration", or
// "Audio player already initialized" (the first player stays). Fails with
// the engine's start error (TORVEX_HEADLESS included); nothing is kept then.
CommandAnswer init_audio_player();
// Plays the file on deck A from its start: "Audio file does not exist: "
// + path, or the load's error. PlaybackInfo.
CommandAnswer play_audio(std::string_view path);
CommandAnswer pause_audio();
// Plays the current file again from its start; "No track loaded to resume"
// without one.
CommandAnswer resume_audio();
CommandAnswer stop_audio();
// "Seek position cannot be negative"; the answer may still show the old
// position (the engine seeks at its next buffer).
CommandAnswer seek_audio(double position_seconds);
// "Volume must be between 0.0 and 1.0, got " + the value.
CommandAnswer set_volume(float volume);
CommandAnswer get_playback_state();
// Deck A's position in seconds.
CommandAnswer get_position();
// Seconds, or null.
CommandAnswer get_duration();
// True exactly while the player's state is stopped.
CommandAnswer is_finished();

// ---- output devices -----------------------------------------------------------

// [{"name", "is_default"}] of the system's output devices; the scan's error.
CommandAnswer list_audio_output_devices();
// Stores "master_output_device" first (its failure changes nothing else),
// then moves a running engine's main output there (its failure is the
// answer; the setting stays). Without a running engine only the setting.
CommandAnswer set_master_output_device(const webshell::ShellHandle& shell, std::string_view name);
// The same for "cue_output_device"; none deletes the setting and closes a
// running engine's cue output.
CommandAnswer set_cue_output_device(const webshell::ShellHandle& shell, std::optional<std::string_view> name);

// ---- engine diagnostics -----------------------------------------------------

// The engine's statistics; "Realtime engine not initialized" without one.
CommandAnswer get_realtime_audio_stats();

// What run_realtime_stress_probe measured.
struct RealtimeStressReport {
  double duration_seconds = 0.0;
  std::uint64_t callback_count_delta = 0;
  std::uint64_t underrun_delta = 0;
  std::uint64_t command_overrun_delta = 0;
  std::uint32_t device_sample_rate = 0;
  double expected_buffer_ms = 0.0;
  std::uint64_t param_updates = 0;
  std::vector<double> control_to_audio_latency_ms;  // ascending
  double control_to_audio_latency_ms_p50 = 0.0;
  double control_to_audio_latency_ms_p95 = 0.0;
  double control_to_audio_latency_ms_max = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("duration_seconds", s.duration_seconds);
    v("callback_count_delta", s.callback_count_delta);
    v("underrun_delta", s.underrun_delta);
    v("command_overrun_delta", s.command_overrun_delta);
    v("device_sample_rate", s.device_sample_rate);
    v("expected_buffer_ms", s.expected_buffer_ms);
    v("param_updates", s.param_updates);
    v("control_to_audio_latency_ms", s.control_to_audio_latency_ms);
    v("control_to_audio_latency_ms_p50", s.control_to_audio_latency_ms_p50);
    v("control_to_audio_latency_ms_p95", s.control_to_audio_latency_ms_p95);
    v("control_to_audio_latency_ms_max", s.control_to_audio_latency_ms_max);
  }
};

// Loads probe audio on decks A and B (playing, the master volume at 0.0),
// moves mixer and deck values about every millisecond for 1..1800 seconds
// (0 counts as 1) and times every 1000th rate change until the audio
// callback next runs. Runs on the caller's thread for the whole time; the
// probe audio keeps playing and the master volume stays 0.0 afterwards.
// "Realtime engine not initialized" without an engine.
foundation::Result<RealtimeStressReport, std::string> run_stress_probe(std::uint64_t duration_seconds);
// The same as the command's answer.
CommandAnswer run_realtime_stress_probe(std::uint64_t duration_seconds);

// The sorted samples' median and 95th percentile: the samples at indices
// (n - 1) x 0.5 and (n - 1) x 0.95, rounded half away from zero; 0 for none.
std::pair<double, double> latency_percentiles(const std::vector<double>& sorted);

// 4.0 s (192000 frames) of interleaved stereo probe audio at 48000 Hz:
// clicks on the beats from `first_beat_seconds` at `bpm` (32 frames falling
// from 1.0) over a 0.15 sine at `tone_hz`.
std::vector<float> synthetic_probe_audio(double bpm, double first_beat_seconds, double tone_hz);

}  // namespace torvex::audio_commands
