// The waveform commands on a library in a private data folder.

#include "waveform_commands/waveform_commands.h"

#include <gtest/gtest.h>

#include "support/analysable_track.h"
#include "support/run_program.h"
#include "support/test_shell.h"

namespace torvex::waveform_commands {
namespace {

// The commands take the shell and find the library in its data folder themselves. db_ is the
// test's own connection to that library, used to add tracks.
class WaveformCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = create_database(shell_);
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
  }
  // Adds a track to the library and, unless told otherwise, makes its sound file: two seconds of a
  // 300 Hz tone, mono, at 22050 Hz. Without the file the track points at a path that does not
  // exist, which makes its analysis fail.
  std::int64_t track(const std::string& title, bool with_file = true) {
    const auto path = shell_.temp() / (title + ".wav");
    if (with_file) {
      const auto made = test::run_program("/usr/bin/sox", {"-n", "-r", "22050", "-c", "1", path.string(), "synth", "2", "sine",
                                                  "300", "gain", "-3"});
      // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
      // compile in a function that returns one.
      EXPECT_EQ(made.exit_code, 0) << made.standard_error;
    }
    return test::add_track(*db_, path, title, "Artist " + title);
  }

  test::TestShell shell_;
  std::optional<database::Database> db_;
};

TEST_F(WaveformCommands, OneTracksWaveformIsComputedStoredAndRead) {
  EXPECT_EQ(foundation::dump_json(*get_waveform_stats(shell_)), "[0,0]");
  // An unknown track and a known track without a waveform give different errors; the second is
  // checked once the track has been added.
  EXPECT_EQ(get_waveform_data(shell_, 5).error(), "Failed to get track: Query returned no rows");
  const auto id = track("a");
  EXPECT_EQ(get_waveform_data(shell_, id).error(), "No waveform data found for track " + std::to_string(id));
  auto generated = generate_waveform_cmd(shell_, id);
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_TRUE(generated->is_null());
  auto data = get_waveform_data(shell_, id);
  ASSERT_TRUE(data) << data.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : data->items()) keys.push_back(k);
  // The keys are compared in sequence, so their order in the answer is fixed as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"peaks", "sample_count", "created_at", "bass_peaks", "mid_peaks",
                                            "high_peaks"}));
  // 2 s at 22050 Hz make 44100 samples, so the count follows the file's own rate.
  EXPECT_EQ((*data)["sample_count"], 44100);
  EXPECT_FALSE((*data)["peaks"].empty());
  EXPECT_TRUE((*data)["bass_peaks"].is_array());
  EXPECT_EQ(foundation::dump_json(*get_waveform_stats(shell_)), "[1,1]");
}

TEST_F(WaveformCommands, AFileThatDoesNotDecodeIsNamedWithoutTheDecoderText) {
  const auto id = track("junk", false);
  // The file exists but holds plain text, so it is the decoding that fails and not the opening.
  // The error must name only the path.
  test::write_file(shell_.temp() / "junk.wav", "no audio in here");
  EXPECT_EQ(generate_waveform_cmd(shell_, id).error(),
            "Failed to generate waveform: Failed to generate waveform for: " + (shell_.temp() / "junk.wav").string());
  test::TestShell unresolved("gone");
  EXPECT_EQ(get_waveform_stats(unresolved).error(), "Failed to get app data directory: gone");
}

TEST_F(WaveformCommands, TheLibraryRunReportsEachTrackAndRetriesOnlyFailures) {
  track("a");
  track("b", false);
  track("c");
  ::testing::internal::CaptureStdout();
  auto answer = generate_library_waveforms(shell_);
  // The output is collected before the first assertion, because a failing ASSERT leaves the test
  // at once and would leave stdout captured.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(out.find("Generated waveform for: Artist a - a\n"), std::string::npos) << out;
  const auto events = shell_.payloads("waveform:progress");
  // One event for each of the three tracks and a final one.
  ASSERT_EQ(events.size(), 4u);
  // The event goes out before its track is processed, so both counts are still 0 while the first
  // track is announced.
  EXPECT_EQ(foundation::dump_json(events[0]),
            R"({"current":1,"total":3,"current_track":"Artist a - a","status":"Processing 1 of 3",)"
            R"("generated_count":0,"failed_count":0})");
  EXPECT_EQ(events[2]["failed_count"], 1) << "the missing file counted before the third track";
  // A track that fails does not stop the run or turn its answer into an error; it only shows in
  // the failed count.
  EXPECT_EQ(foundation::dump_json(events[3]),
            R"({"current":3,"total":3,"current_track":"Complete","status":"Completed: 2 generated, 1 failed",)"
            R"("generated_count":2,"failed_count":1})");

  // Only the track that failed is tried again.
  ASSERT_TRUE(generate_library_waveforms(shell_));
  const auto second = shell_.payloads("waveform:progress");
  // The shell keeps the events of both runs: four from the first, then one for the retried track
  // and a final one. Index 4 is thus the first event of the second run.
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second[4]["total"], 1);
  EXPECT_EQ(second[4]["current_track"], "Artist b - b");
}

TEST_F(WaveformCommands, NothingToDoSendsTheFinalEventOnly) {
  ASSERT_TRUE(generate_library_waveforms(shell_));
  const auto events = shell_.payloads("waveform:progress");
  // With no tracks there is nothing to announce, but a listener still gets the closing event and
  // can end its progress display.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(foundation::dump_json(events[0]),
            R"({"current":0,"total":0,"current_track":"Complete","status":"Completed: 0 generated, 0 failed",)"
            R"("generated_count":0,"failed_count":0})");
}

}  // namespace
}  // namespace torvex::waveform_commands
