// The web-view shell's single-file player, output-device and engine
// diagnostic commands.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <tuple>
#include <utility>

#include "audio/audio.h"
#include "audio_commands/audio_commands.h"
#include "foundation/numbers.h"
#include "foundation/poison_mutex.h"

namespace torvex::audio_commands {
namespace {

namespace fs = std::filesystem;
using audio_engine::EngineDeck;
using nlohmann::ordered_json;

// The process-wide player: empty until init_audio_player succeeds, never
// emptied. Never destroyed, like the engine it plays on.
struct PlayerSlot {
  // Guards the test for a player as well as the calls on it, so initialising and using the player
  // cannot overlap.
  foundation::PoisonMutex mutex;
  std::optional<audio::AudioPlayer> player;
};

PlayerSlot& player_slot() {
  // The language runs this initialiser once, even when several threads make the first call
  // together. Holding a pointer means no destructor runs at process exit, when another thread
  // might still be inside a command.
  static auto* slot = new PlayerSlot();  // NOLINT: intentionally leaked
  return *slot;
}

// Runs `body` on the player under the slot's lock, held until it answers.
CommandAnswer with_player(const std::function<CommandAnswer(audio::AudioPlayer&)>& body) {
  auto& slot = player_slot();
  auto guard = slot.mutex.lock();
  // Tested after the lock is obtained, so a command that was waiting while another failed inside
  // the lock is rejected too. A plain string returned here is a rejection; a successful answer is
  // a JSON value.
  if (slot.mutex.poisoned()) return std::string(webshell::kPoisonedLockText);
  if (!slot.player) return std::string("Audio player not initialized");
  return body(*slot.player);
}

ordered_json optional_number(const std::optional<double>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Takes no lock itself: call it from inside with_player, as the callers here do.
ordered_json playback_info(const audio::AudioPlayer& player) {
  ordered_json info = ordered_json::object();
  info["state"] = std::string(audio::to_string(player.get_state()));
  info["position"] = player.get_position();
  info["duration"] = optional_number(player.get_duration());
  info["volume"] = webshell::json_f32(player.get_volume());
  const auto file = player.get_current_file();
  info["current_file"] = file ? ordered_json(*file) : ordered_json(nullptr);
  return info;
}

// A player action followed by the PlaybackInfo answer.
CommandAnswer act_then_report(const std::function<foundation::Result<void, std::string>(audio::AudioPlayer&)>& act) {
  // The action and the report share one hold of the lock, so no other player command can slip in
  // between and change what is reported. A failed action returns its error and no report is built.
  return with_player([&](audio::AudioPlayer& player) -> CommandAnswer {
    if (auto done = act(player); !done) return done.error();
    return playback_info(player);
  });
}

// The rate a deck plays at: its sync rate while sync is on, else its rate.
float effective_rate(const audio_engine::DeckParamFrame& deck) { return deck.sync_enabled ? deck.sync_rate : deck.rate; }

ordered_json stats_json(const audio_engine::RealtimeEngineStats& s) {
  const auto device = [](const std::optional<std::string>& name) {
    return name ? ordered_json(*name) : ordered_json(nullptr);
  };
  ordered_json j = ordered_json::object();
  j["sample_rate"] = s.sample_rate;
  j["device_sample_rate"] = s.device_sample_rate;
  j["buffer_frames"] = s.buffer_frames;
  j["callback_count"] = s.callback_count;
  j["underruns"] = s.underruns;
  j["command_overruns"] = s.command_overruns;
  j["master_limiter_ceiling_dbfs"] = webshell::json_f32(s.master_limiter_ceiling_dbfs);
  j["master_limiter_gain_reduction_db"] = webshell::json_f32(s.master_limiter_gain_reduction_db);
  j["main_device"] = device(s.main_device);
  j["cue_device"] = device(s.cue_device);
  j["deck_a_position_frames"] = s.deck_a_position_frames;
  j["deck_b_position_frames"] = s.deck_b_position_frames;
  j["deck_c_position_frames"] = s.deck_c_position_frames;
  j["deck_d_position_frames"] = s.deck_d_position_frames;
  return j;
}

// The counters are unsigned, so a plain subtraction would wrap to a huge number if the end were
// below the start: (10, 25) gives 15, (25, 10) gives 0.
std::uint64_t delta(std::uint64_t start, std::uint64_t end) { return end > start ? end - start : 0; }

// Counts frames, not floats: the stereo buffer holds two floats per frame, 384000 in all.
constexpr std::size_t kProbeFrames = 192000;

// The same tempo and first beat shape the clicks and fill the analysis fields, so the grid the
// engine is told matches the audio. The label takes the place of a path, and no file is read here.
audio_engine::DeckAudio probe_deck_audio(const char* label, double bpm, double first_beat, double tone_hz) {
  audio_engine::DeckAudio audio;
  audio.bpm = bpm;
  audio.path = label;
  audio.samples = audio_engine::make_sample_buffer(synthetic_probe_audio(bpm, first_beat, tone_hz));
  audio.first_beat_offset_seconds = first_beat;
  audio.sample_rate = foundation::kSampleRate;
  return audio;
}

}  // namespace

// ---- the single-file player ----------------------------------------------------

CommandAnswer init_audio_player() {
  auto& slot = player_slot();
  auto guard = slot.mutex.lock();
  if (slot.mutex.poisoned()) return std::string(webshell::kPoisonedLockText);
  // Wrapped in JSON, so a repeated call is a success and not a rejection, and the existing player
  // with its state is left alone.
  if (slot.player) return ordered_json("Audio player already initialized");
  auto player = audio::AudioPlayer::create();
  if (!player) return player.error();
  // Reached only after create succeeded; a failed attempt leaves the slot empty, and a later call
  // can try again.
  slot.player.emplace(std::move(*player));
  return ordered_json("Audio player initialized successfully with Phase 3 integration");
}

CommandAnswer play_audio(std::string_view path) {
  // Capturing the path view by reference is sound because the action runs before this function
  // returns.
  return act_then_report([&](audio::AudioPlayer& player) { return player.play(fs::path(std::string(path))); });
}

CommandAnswer pause_audio() {
  return act_then_report([](audio::AudioPlayer& player) { return player.pause(); });
}

CommandAnswer resume_audio() {
  // The return type is spelled out because the body returns both a string and a Result, which a
  // lambda cannot deduce as one type.
  return act_then_report([](audio::AudioPlayer& player) -> foundation::Result<void, std::string> {
    const auto file = player.get_current_file();
    if (!file) return std::string("No track loaded to resume");
    return player.play(fs::path(*file));
  });
}

CommandAnswer stop_audio() {
  return act_then_report([](audio::AudioPlayer& player) { return player.stop(); });
}

CommandAnswer seek_audio(double position_seconds) {
  return act_then_report([&](audio::AudioPlayer& player) { return player.seek(position_seconds); });
}

CommandAnswer set_volume(float volume) {
  return act_then_report([&](audio::AudioPlayer& player) { return player.set_volume(volume); });
}

CommandAnswer get_playback_state() {
  return with_player([](audio::AudioPlayer& player) -> CommandAnswer { return playback_info(player); });
}

CommandAnswer get_position() {
  return with_player([](audio::AudioPlayer& player) -> CommandAnswer { return ordered_json(player.get_position()); });
}

CommandAnswer get_duration() {
  return with_player([](audio::AudioPlayer& player) -> CommandAnswer { return optional_number(player.get_duration()); });
}

CommandAnswer is_finished() {
  return with_player([](audio::AudioPlayer& player) -> CommandAnswer { return ordered_json(player.is_finished()); });
}

// ---- output devices -------------------------------------------------------------

CommandAnswer list_audio_output_devices() {
  auto devices = audio_engine::list_output_devices();
  if (!devices) return devices.error().to_string();
  return webshell::to_ordered_json(*devices);
}

CommandAnswer set_master_output_device(const webshell::ShellHandle& shell, std::string_view name) {
  if (auto stored = webshell::set_setting(shell, "master_output_device", name); !stored) return stored.error();
  // No started engine is not an error here, unlike in the diagnostics below: the stored setting is
  // then the whole effect.
  if (auto engine = audio_engine::started_engine()) {
    if (auto moved = engine->set_master_output_device_name(std::string(name)); !moved) {
      return moved.error().to_string();
    }
  }
  return ordered_json(nullptr);
}

CommandAnswer set_cue_output_device(const webshell::ShellHandle& shell, std::optional<std::string_view> name) {
  // Only an absent name deletes the setting; an empty string is still a name and goes to
  // set_setting.
  auto stored = name ? webshell::set_setting(shell, "cue_output_device", *name)
                     : webshell::delete_setting(shell, "cue_output_device");
  if (!stored) return stored.error();
  if (auto engine = audio_engine::started_engine()) {
    std::optional<std::string> device;
    if (name) device = std::string(*name);
    if (auto moved = engine->set_cue_output_device_name(std::move(device)); !moved) return moved.error().to_string();
  }
  return ordered_json(nullptr);
}

// ---- engine diagnostics ---------------------------------------------------------

CommandAnswer get_realtime_audio_stats() {
  auto engine = audio_engine::running_engine();
  if (!engine) return std::string(kNoEngineMessage);
  return stats_json(engine->stats());
}

std::vector<float> synthetic_probe_audio(double bpm, double first_beat_seconds, double tone_hz) {
  std::vector<float> samples(kProbeFrames * 2, 0.0f);
  const double seconds = static_cast<double>(kProbeFrames) / foundation::kSampleRate;
  const double period = 60.0 / bpm;
  // Counted beat by beat rather than summed: no drift, and a tempo that is
  // not positive gives the first click only.
  for (std::uint64_t beat = 0;; ++beat) {
    const double t = first_beat_seconds + period * static_cast<double>(beat);
    if (!(t < seconds) || (beat > 0 && !(period > 0.0))) break;
    // With 120 BPM and a first beat at 0.25 s the period is 0.5 s, so clicks start at frames
    // 12000, 36000 and so on up to 180000, eight in all; the next, at 4.25 s, is past the end. A
    // beat time below zero is placed at frame 0.
    const auto n = foundation::saturating_round<std::size_t>(std::max(t, 0.0) * foundation::kSampleRate);
    // The second bound cuts short a click that starts within the last 32 frames, which would
    // otherwise write past the buffer.
    for (std::size_t k = 0; k < 32 && n + k < kProbeFrames; ++k) {
      const float click = 1.0f - static_cast<float>(k) / 32.0f;
      samples[2 * (n + k)] = click;
      samples[2 * (n + k) + 1] = click;
    }
  }
  const float hz = static_cast<float>(tone_hz);
  for (std::size_t j = 0; j < kProbeFrames; ++j) {
    // Added in a second pass, because the clicks are assigned and would overwrite a tone already
    // in place. Each phase is computed from the frame index, so no rounding error builds up from
    // frame to frame.
    const float tone = 0.15f * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(j) / 48000.0f);
    samples[2 * j] += tone;
    samples[2 * j + 1] += tone;
  }
  return samples;
}

std::pair<double, double> latency_percentiles(const std::vector<double>& sorted) {
  // Must come first: size() - 1 on an empty vector would wrap around and index far outside it.
  if (sorted.empty()) return {0.0, 0.0};
  const double last = static_cast<double>(sorted.size() - 1);
  // The input must already be ascending. With five samples the indices are 2 and 3.8, rounded to
  // 4; with four they are 1.5, rounded to 2, and 2.85, rounded to 3.
  return {sorted[foundation::saturating_round<std::size_t>(last * 0.5)],
          sorted[foundation::saturating_round<std::size_t>(last * 0.95)]};
}

foundation::Result<RealtimeStressReport, std::string> run_stress_probe(std::uint64_t duration_seconds) {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t run_seconds = std::clamp<std::uint64_t>(duration_seconds, 1, 1800);
  auto engine = audio_engine::running_engine();
  if (!engine) return std::string(kNoEngineMessage);

  engine->load_deck_audio_direct(EngineDeck::A, probe_deck_audio("probe-a", 120.0, 0.25, 440.0), true);
  engine->load_deck_audio_direct(EngineDeck::B, probe_deck_audio("probe-b", 126.0, 0.75, 523.25), true);
  audio_engine::AtomicParams params = engine->params();
  params.set_master_volume(0.0f);
  params.set_crossfader_position(1.0f);
  params.set_deck_volume(EngineDeck::A, 1.0f);
  params.set_deck_volume(EngineDeck::B, 1.0f);
  params.set_keylock(EngineDeck::B, true);
  // The keylock flag was written straight into the parameters, so the matching audio is requested
  // separately. The rate comes from a fresh load, taken before sync is toggled below.
  engine->request_keylocked_audio_refresh(EngineDeck::B, effective_rate(params.load().decks[EngineDeck::B]));
  engine->toggle_sync(EngineDeck::B);

  // The baseline is read after the setup, so callbacks, underruns and overruns counted before this
  // point stay out of the report.
  const audio_engine::RealtimeEngineStats start = engine->stats();
  const Clock::time_point started = Clock::now();
  const auto run_for = std::chrono::seconds(run_seconds);
  std::vector<double> latencies;
  std::uint64_t i = 0;
  // Bounded by time and not by passes; the counter is declared outside the loop because the report
  // needs it.
  for (; Clock::now() - started < run_for; ++i) {
    // A ramp from 0 to 1 over 400 passes that then drops back: pass 0 gives 0, pass 399 gives 1,
    // pass 400 gives 0 again. The values below derive from it: crossfader -1 to 1, volume 0.4 to
    // 1, trim -6 to 6.
    const float v = static_cast<float>(i % 400) / 399.0f;
    params.set_crossfader_position(std::clamp(2.0f * v - 1.0f, -1.0f, 1.0f));
    // Even passes drive deck A and odd ones deck B. The odd divisors 17, 3 and 503 below therefore
    // reach both decks in turn.
    const EngineDeck deck = i % 2 == 0 ? EngineDeck::A : EngineDeck::B;
    params.set_deck_volume(deck, std::min(0.4f + 0.6f * v, 1.0f));
    params.set_deck_trim(deck, std::clamp(12.0f * v - 6.0f, -12.0f, 12.0f));
    params.set_deck_cue(deck, i % 17 == 0);
    params.set_keylock(deck, i % 3 == 0);
    if (i % 257 == 0) engine->toggle_sync(EngineDeck::B);
    if (i % 503 == 0) {
      // Overrides the keylock value written a few lines up: pass 503 falls on deck B and turns it
      // off, pass 1006 falls on deck A and turns it on. The refresh then follows the new flag.
      params.set_keylock(deck, deck == EngineDeck::A);
      engine->request_keylocked_audio_refresh(deck, effective_rate(params.load().decks[deck]));
    }
    const float r = params.load().decks[deck].tempo_range.range();
    // The ramp spans 0.92 to 1.08. The write below goes to the parameters and not through the
    // engine's set_deck_rate, so the deck's current range is applied here.
    const float rate = std::clamp(0.92f + 0.16f * v, 1.0f - r, 1.0f + r);
    if (i % 1000 == 0) {
      // Read before the rate is written, so a callback that runs right after the write still shows
      // as a change. Multiples of 1000 are even, so the timed deck is deck A.
      const std::uint64_t before = engine->stats().callback_count;
      const Clock::time_point written = Clock::now();
      params.set_deck_rate(deck, rate);
      // Gives up after about 250 ms, so a stalled callback cannot hang the probe; that wait is
      // still recorded as a sample. The polling sleep limits how finely a latency can be resolved.
      while (engine->stats().callback_count == before && Clock::now() - written <= std::chrono::milliseconds(250)) {
        std::this_thread::sleep_for(std::chrono::microseconds(250));
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
    } else {
      params.set_deck_rate(deck, rate);
    }
    // Holds the loop to at most about 1000 passes a second, and so to roughly one latency sample a
    // second at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const audio_engine::RealtimeEngineStats end = engine->stats();

  // Both the percentiles and the maximum, read from the last element, depend on this order.
  std::sort(latencies.begin(), latencies.end());
  RealtimeStressReport report;
  // The measured time, not the requested one: the last pass may run over the limit.
  report.duration_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  report.callback_count_delta = delta(start.callback_count, end.callback_count);
  report.underrun_delta = delta(start.underruns, end.underruns);
  report.command_overrun_delta = delta(start.command_overruns, end.command_overruns);
  report.device_sample_rate = start.device_sample_rate;
  // One buffer's length in time: 480 frames at 48000 Hz give 10 ms. A reported rate of 0 is raised
  // to 1 to avoid dividing by zero.
  report.expected_buffer_ms = static_cast<double>(start.buffer_frames) /
                              static_cast<double>(std::max<std::uint32_t>(start.device_sample_rate, 1)) * 1000.0;
  // Counts passes of the loop; each pass writes several parameters.
  report.param_updates = i;
  std::tie(report.control_to_audio_latency_ms_p50, report.control_to_audio_latency_ms_p95) =
      latency_percentiles(latencies);
  report.control_to_audio_latency_ms_max = latencies.empty() ? 0.0 : latencies.back();
  // Moved last, because the percentiles and the maximum above still read the vector.
  report.control_to_audio_latency_ms = std::move(latencies);
  return report;
}

CommandAnswer run_realtime_stress_probe(std::uint64_t duration_seconds) {
  auto report = run_stress_probe(duration_seconds);
  if (!report) return report.error();
  return webshell::to_ordered_json(*report);
}

}  // namespace torvex::audio_commands
