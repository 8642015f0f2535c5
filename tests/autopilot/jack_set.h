#pragma once

// A set played by the process autopilot through the core's exports on the
// run's JACK server, in real time, with the set recording running; its
// fades are then measured in the recorded master as a listener hears them.
// Every track is generated at the tempo its library row gives (the tempo
// the autopilot syncs by), its first 32 beats clicking at the intro pitch
// and the rest at the outro pitch, 24 s long: the fewest seconds in which
// the autopilot loads the next track, cues it, keylocks it and arms on the
// phrase boundary of beat 32, with room after it for the short track's
// fade of 8 beats. Every fade therefore begins on the outgoing track's
// first outro click (master_onsets.h, fade_starts).
//
// The caller has initialised the core on a data folder and started its
// engine; the sets of one process use titles of their own, as the library
// and the history keep the tracks of the sets before.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "autopilot/autopilot_support.h"
#include "autopilot/master_onsets.h"
#include "core_api/ffi/boundary_calls.h"
#include "database/database.h"
#include "support/wait.h"
#include "wav_io/wav_io.h"

namespace torvex::test {

// One call of the core's exports with a text argument and a text answer;
// the error's text where it failed.
inline std::string ffi_text_call(CoreBuffer (*op)(CoreBuffer, CoreCallStatus*), std::string_view arg) {
  using namespace ffi::boundary::test_calls;
  CoreCallStatus st = fresh_status();
  CoreBuffer out = op(text_arg(arg), &st);
  if (st.code != 0) return take_error(st).to_string();
  return take_text(out);
}

inline nlohmann::json ffi_autopilot_status() {
  using namespace ffi::boundary::test_calls;
  CoreCallStatus st = fresh_status();
  return nlohmann::json::parse(take_text(torvex_dj_lib_fn_func_ffi_autopilot_status(&st)));
}

struct JackSet {
  std::string name;          // the titles' prefix and the recording's title
  bool keylock = true;       // off: each deck plays its track resampled, at the synced rate
  std::vector<double> bpms;  // the tracks' tempos, in the order played
};

struct JackSetFade {
  bool stretched = false;                      // either deck played a keylock rendering as the incoming one started
  std::vector<std::optional<double>> offsets;  // beats kJackFadeFirstBeat..kJackFadeLastBeat, seconds
};

struct JackSetResult {
  std::string error;  // empty: the set played, was recorded and every fade was found in it
  std::vector<JackSetFade> fades;
  nlohmann::json log;  // the autopilot's, as the set ended
};

// Beats 2 to 7 of a fade: the incoming track's first beat sounds at volume
// 0, and the echo out begins at 90 % of the short track's 8 beats.
inline constexpr int kJackFadeFirstBeat = 2;
inline constexpr int kJackFadeLastBeat = 7;
inline constexpr double kJackTrackSeconds = 24.0;

inline JackSetResult play_jack_set(const std::filesystem::path& data_dir, const JackSet& set) {
  using namespace ffi::boundary::test_calls;
  using nlohmann::json;
  JackSetResult result;
  const std::size_t transitions = set.bpms.size() - 1;
  json queue = json::array();
  {
    auto db = database::Database::open(data_dir / "music_library.db");
    if (!db) return {"library: " + db.error().to_string(), {}, {}};
    std::filesystem::create_directories(data_dir / "music");
    for (std::size_t i = 0; i < set.bpms.size(); ++i) {
      TrackSpec spec = track(set.name + " " + std::to_string(i + 1), set.bpms[i], kJackTrackSeconds,
                             0.2 + 0.05 * static_cast<double>(i % 5), kOutroClickHz);
      spec.intro_pitch_hz = kIntroClickHz;
      spec.intro_beats = 32;
      queue.push_back(*add_generated_track(*db, data_dir / "music", spec).id);
    }
  }
  // Both decks stand, at their tracks' own tempo, keylocked as the set
  // asks; the opening deck keeps that tempo for the whole set.
  for (const char* deck : {"a", "b"}) {
    CoreCallStatus st = fresh_status();
    torvex_dj_lib_fn_func_ffi_deck_stop(text_arg(deck), &st);
    if (st.code != 0) take_error(st);
    st = fresh_status();
    torvex_dj_lib_fn_func_ffi_deck_rate(text_arg(deck), 1.0, &st);
    if (st.code != 0) take_error(st);
    st = fresh_status();
    torvex_dj_lib_fn_func_ffi_deck_keylock(text_arg(deck), set.keylock ? 1 : 0, &st);
    if (st.code != 0) return {"keylock: " + take_error(st).to_string(), {}, {}};
  }
  const json recording = json::parse(
      ffi_text_call(torvex_dj_lib_fn_func_ffi_record_start, json{{"title", set.name}}.dump()), nullptr, false);
  if (!recording.is_object() || !recording.contains("session_id")) return {"record_start: " + recording.dump(), {}, {}};

  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_autopilot_start(
      text_arg(json{{"energyArc", "cruise"}, {"announce", false}, {"queueTrackIds", queue}}.dump()), &st);
  if (st.code != 0) return {"autopilot_start: " + take_error(st).to_string(), {}, {}};

  // The autopilot keylocks every deck it prepares; a set without keylock
  // turns it off again before the deck starts (the prepared deck waits
  // there for seconds).
  std::set<std::pair<std::uint64_t, std::string>> seen;
  std::vector<bool> stretched;
  auto engine = audio_engine::running_engine();
  const bool played = wait_until(
      [&] {
        const json status = ffi_autopilot_status();
        for (const json& e : status["log"]) {
          const std::string event = e["event"];
          if (event != "prep_incoming" && event != "start_incoming") continue;
          if (!seen.emplace(e["t_ms"].get<std::uint64_t>(), event + e["detail"].dump()).second) continue;
          if (event == "prep_incoming" && !set.keylock) {
            CoreCallStatus s = fresh_status();
            torvex_dj_lib_fn_func_ffi_deck_keylock(text_arg(e["detail"]["deck"].get<std::string>()), 0, &s);
            if (s.code != 0) take_error(s);
          } else if (event == "start_incoming" && engine) {
            bool any = false;
            for (auto deck : {audio_engine::EngineDeck::A, audio_engine::EngineDeck::B}) {
              any = any || engine->deck_snapshot(deck).stretch_ratio.value_or(1.0f) != 1.0f;
            }
            stretched.push_back(any);
          }
        }
        return status["transitions_done"].get<std::size_t>() >= transitions || status["state"] == "off";
      },
      std::chrono::seconds(static_cast<int>(kJackTrackSeconds * static_cast<double>(set.bpms.size())) + 60),
      kStatusPollInterval);
  result.log = ffi_autopilot_status()["log"];

  st = fresh_status();
  torvex_dj_lib_fn_func_ffi_autopilot_stop(&st);
  if (st.code != 0) take_error(st);
  wait_until([] { return ffi_autopilot_status()["state"] == "off"; }, std::chrono::seconds(20), kStatusPollInterval);
  const json stopped = json::parse(ffi_text_call(torvex_dj_lib_fn_func_ffi_record_stop, ""), nullptr, false);
  for (const char* deck : {"a", "b"}) {
    CoreCallStatus s = fresh_status();
    torvex_dj_lib_fn_func_ffi_deck_stop(text_arg(deck), &s);
    if (s.code != 0) take_error(s);
  }
  if (!played || stretched.size() < transitions) {
    result.error = "the set did not reach " + std::to_string(transitions) + " transitions";
    return result;
  }
  if (!stopped.is_object() || !stopped.contains("output_path")) {
    result.error = "record_stop: " + stopped.dump();
    return result;
  }
  auto wav = wav_io::read_wav(stopped["output_path"].get<std::string>());
  if (!wav) {
    result.error = "recording: " + wav.error().to_string();
    return result;
  }
  std::vector<float> mono(wav->frames());
  for (std::size_t f = 0; f < mono.size(); ++f) mono[f] = wav->samples[f * wav->channels];
  // The opening track plays at its own tempo and the set keeps it.
  const double beat_frames = 60.0 * static_cast<double>(wav->sample_rate) / set.bpms.front();
  auto found = recorded_fade_offsets(mono, beat_frames, kJackFadeFirstBeat, kJackFadeLastBeat);
  if (found.size() < transitions) {
    result.error = "the recording holds " + std::to_string(found.size()) + " fades, not " + std::to_string(transitions);
    return result;
  }
  for (std::size_t i = 0; i < transitions; ++i) result.fades.push_back({stretched[i], std::move(found[i])});
  return result;
}

// Every offset found in the fades, and whether a beat of them was not found.
inline std::pair<std::vector<double>, bool> jack_set_offsets(const JackSetResult& r) {
  std::vector<double> all;
  bool missing = false;
  for (const JackSetFade& f : r.fades) {
    for (const auto& o : f.offsets) {
      if (o) {
        all.push_back(*o);
      } else {
        missing = true;
      }
    }
  }
  return {all, missing};
}

}  // namespace torvex::test
