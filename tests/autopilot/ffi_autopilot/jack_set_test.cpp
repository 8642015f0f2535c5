// A short set through the core's exports on the run's JACK server, in real
// time: three generated tracks, a set recording running, announcements
// spoken by espeak-ng. Two transitions, each chaptered at its mix point,
// each line marked, and the recorded master never silent for a second. And
// a set without keylock whose fades land on the beat in the recording.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "autopilot/autopilot_support.h"
#include "autopilot/jack_set.h"
#include "core_api/ffi/boundary_calls.h"
#include "database/database.h"
#include "ffi_common/core_state.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace torvex::ffi_autopilot {
namespace {

using namespace ffi::boundary::test_calls;
using nlohmann::json;

// The longest run of 10 ms windows below -40 dBFS between the first and the
// last window above it, in seconds.
struct QuietRun {
  double seconds = 0.0;
  double at = 0.0;  // where it starts, seconds into the recording
};

QuietRun longest_quiet_run(const wav_io::WavData& wav) {
  const std::size_t window = 480;
  std::vector<bool> quiet;
  for (std::size_t start = 0; start + window <= wav.frames(); start += window) {
    double sum = 0.0;
    for (std::size_t f = start; f < start + window; ++f) {
      for (std::size_t c = 0; c < wav.channels; ++c) {
        const double v = wav.samples[f * wav.channels + c];
        sum += v * v;
      }
    }
    quiet.push_back(std::sqrt(sum / static_cast<double>(window * wav.channels)) < 0.01);
  }
  std::size_t first = 0;
  while (first < quiet.size() && quiet[first]) ++first;
  QuietRun longest;
  std::size_t run = 0;
  for (std::size_t i = first; i + 1 < quiet.size(); ++i) {
    run = quiet[i] ? run + 1 : 0;
    if (static_cast<double>(run) * 0.01 > longest.seconds) {
      longest.seconds = static_cast<double>(run) * 0.01;
      longest.at = static_cast<double>(i + 1 - run) * 0.01;
    }
  }
  return longest;
}

TEST(AutopilotOnJack, MixesRecordsChaptersAndAnnouncesThroughTheBoundary) {
  test::TempDir dir;
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_initialize(text_arg(dir.path().string()), &st);
  ASSERT_EQ(st.code, 0);
  {
    auto db = database::Database::open(dir.path() / "music_library.db");
    ASSERT_TRUE(db);
    std::filesystem::create_directories(dir.path() / "music");
    test::add_generated_track(*db, dir.path() / "music", test::track("Opening", 128.0, 30.0, 0.5, 880.0, "A Minor", 2.0, "Ana"));
    test::add_generated_track(*db, dir.path() / "music", test::track("Middle", 127.0, 30.0, 0.4, 660.0, "A Minor", 5.0, "Bo"));
    test::add_generated_track(*db, dir.path() / "music", test::track("Closing", 126.0, 30.0, 0.3, 550.0, "A Minor", 8.0, "Cy"));
  }
  torvex_dj_lib_fn_func_ffi_engine_start(&st);
  ASSERT_EQ(st.code, 0);
  const json recording =
      json::parse(test::ffi_text_call(torvex_dj_lib_fn_func_ffi_record_start, R"({"title":"Autopilot"})"));
  ASSERT_TRUE(recording.contains("session_id")) << recording.dump();

  st = fresh_status();
  torvex_dj_lib_fn_func_ffi_autopilot_start(
      text_arg(R"({"energyArc":"warmup","announce":true,"announceStyle":"every"})"), &st);
  ASSERT_EQ(st.code, 0) << take_error(st).to_string();
  ASSERT_TRUE(test::wait_until([] { return test::ffi_autopilot_status()["transitions_done"] == 2; },
                               std::chrono::seconds(90), test::kStatusPollInterval));
  const json status = test::ffi_autopilot_status();
  ASSERT_TRUE(
      test::wait_until([] { return test::log_events(test::ffi_autopilot_status(), "announce_done").size() == 2; },
                       std::chrono::seconds(30), test::kStatusPollInterval));

  st = fresh_status();
  torvex_dj_lib_fn_func_ffi_autopilot_stop(&st);
  ASSERT_TRUE(test::wait_until([] { return test::ffi_autopilot_status()["state"] == "off"; }, std::chrono::seconds(20),
                               test::kStatusPollInterval));
  const json stopped = json::parse(test::ffi_text_call(torvex_dj_lib_fn_func_ffi_record_stop, ""));
  ASSERT_TRUE(stopped.contains("output_path")) << stopped.dump();

  EXPECT_EQ(status["history_track_ids"].size(), 3u);
  EXPECT_EQ(status["current"]["title"], "Closing");
  std::vector<std::string> lines;
  for (const json& e : test::log_events(status, "announce")) lines.push_back(e["detail"]["text"]);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "That was Ana \u2014 Opening. Up next: Bo \u2014 Middle.");

  const json detail = json::parse(
      test::ffi_text_call(torvex_dj_lib_fn_func_ffi_record_session_detail, stopped["session_id"].get<std::string>()));
  std::size_t midpoints = 0;
  std::vector<std::string> markers;
  for (const json& c : detail["chapters"]) {
    if (c["source"] == "transition_midpoint") ++midpoints;
    if (c["source"] == "announce") markers.push_back(c["title"]);
  }
  EXPECT_EQ(midpoints, 2u) << detail.dump();
  EXPECT_EQ(markers, lines);

  auto wav = wav_io::read_wav(stopped["output_path"].get<std::string>());
  ASSERT_TRUE(wav);
  EXPECT_GT(wav->frames(), 48000u * 45);
  const QuietRun quiet = longest_quiet_run(*wav);
  EXPECT_LT(quiet.seconds, 1.0) << "from " << quiet.at << " s; " << status["log"].dump();
}

// Two transitions without keylock (each deck resampled to the synced
// tempo), recorded from the master: every fade's incoming onsets at beats 2
// to 7 within 3 ms of the outgoing track's, as the recording holds them.
TEST(AutopilotOnJack, FadesLandOnTheBeatInTheRecordedMaster) {
  test::TempDir dir;
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_initialize(text_arg(dir.path().string()), &st);
  ASSERT_EQ(st.code, 0);
  torvex_dj_lib_fn_func_ffi_engine_start(&st);
  ASSERT_EQ(st.code, 0);

  test::JackSet set;
  set.name = "Resampled";
  set.keylock = false;
  set.bpms = {122.0, 120.0, 124.0};
  const test::JackSetResult r = test::play_jack_set(dir.path(), set);
  ASSERT_TRUE(r.error.empty()) << r.error << "; " << r.log.dump();
  ASSERT_EQ(r.fades.size(), 2u);
  for (std::size_t i = 0; i < r.fades.size(); ++i) {
    EXPECT_FALSE(r.fades[i].stretched) << "fade " << i + 1;
    for (std::size_t b = 0; b < r.fades[i].offsets.size(); ++b) {
      const auto& offset = r.fades[i].offsets[b];
      const int beat = test::kJackFadeFirstBeat + static_cast<int>(b);
      ASSERT_TRUE(offset) << "fade " << i + 1 << ", beat " << beat << " not found";
      EXPECT_LE(std::fabs(*offset), 0.003) << "fade " << i + 1 << ", beat " << beat;
    }
  }
}

}  // namespace
}  // namespace torvex::ffi_autopilot
