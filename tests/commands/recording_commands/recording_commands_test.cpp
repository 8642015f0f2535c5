// The recording commands: the recorder's life through them, and the safe
// form of the output path: only a new ".wav" inside the recordings folder.

#include "recording_commands/recording_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "database/database.h"
#include "support/run_program.h"
#include "support/test_shell.h"

namespace torvex::recording_commands {
namespace {

namespace fs = std::filesystem;

// Every file below `dir`.
std::set<fs::path> files_below(const fs::path& dir) {
  std::set<fs::path> out;
  // A folder that does not exist counts as empty, since the iterator's constructor would throw on
  // it.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // The iterator does not descend into linked folders, and is_directory() follows links. A link
    // to a folder is therefore neither listed nor entered, while a dangling link to a file is
    // listed under its own name.
    if (!e.is_directory()) out.insert(e.path());
  }
  return out;
}

// Each test gets a fresh shell with its own data folder and a new recorder, so neither files nor
// the last sample rate carry over.
class RecordingCommands : public ::testing::Test {
 protected:
  // Where recordings go as long as the "recording.directory" setting has not been made.
  fs::path recordings() const { return shell_.data_dir() / "Recordings"; }

  test::TestShell shell_;
  std::shared_ptr<RecordingState> state_ = init_recorder();
};

TEST_F(RecordingCommands, StartStopAndStatusFollowTheRecorder) {
  EXPECT_EQ(foundation::dump_json(*get_recording_state(*state_)),
            R"({"is_recording":false,"output_path":null,"sample_rate":44100,"samples_written":0,"duration_seconds":0.0})");
  ASSERT_TRUE(start_recording(*state_, shell_, "set.wav", std::nullopt));
  const fs::path file = recordings() / "set.wav";
  // The file is there as soon as the recording starts, not only after the stop.
  EXPECT_TRUE(fs::exists(file));
  auto status = get_recording_state(*state_);
  EXPECT_EQ((*status)["is_recording"], true);
  EXPECT_EQ((*status)["output_path"], file.string());
  EXPECT_EQ((*status)["sample_rate"], 44100);

  // A start during a recording is refused and must not disturb the running one: the path checked
  // next is still that of the first file.
  EXPECT_EQ(start_recording(*state_, shell_, "other.wav", 48000).error(),
            "Failed to start recording: Already recording. Call stop_recording() first.");
  EXPECT_EQ((*get_recording_state(*state_))["output_path"], file.string());

  auto stopped = stop_recording(*state_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, file.string());
  EXPECT_EQ(stop_recording(*state_).error(), "Failed to stop recording: Not recording. Nothing to stop.");
  EXPECT_EQ(cancel_recording(*state_).error(), "Failed to cancel recording: Not recording. Nothing to cancel.");
  // An outside program reads the rate back from the finished file, which shows that the header is
  // valid and carries the default of 44100.
  const auto soxi = test::run_program("/usr/bin/soxi", {"-r", file.string()});
  EXPECT_EQ(soxi.standard_output, "44100\n");

  ASSERT_TRUE(start_recording(*state_, shell_, "fast.wav", 48000));
  ASSERT_TRUE(stop_recording(*state_));
  // Stopping resets the path and the counters but keeps the last rate used, so the idle state now
  // shows 48000 and not the initial 44100.
  EXPECT_EQ(foundation::dump_json(*get_recording_state(*state_)),
            R"({"is_recording":false,"output_path":null,"sample_rate":48000,"samples_written":0,"duration_seconds":0.0})");
  EXPECT_TRUE(start_recording(*state_, shell_, "odd.wav", 12345)) << "an uncommon rate starts all the same";
  // Cancelling ends the recording like a stop, but also removes the file that the start had made.
  ASSERT_TRUE(cancel_recording(*state_));
  EXPECT_FALSE(fs::exists(recordings() / "odd.wav"));
  EXPECT_EQ((*get_recording_state(*state_))["sample_rate"], 12345);
  EXPECT_EQ((*get_recording_state(*state_))["is_recording"], false);
}

TEST_F(RecordingCommands, TheFolderIsTheSettingsOrRecordingsInTheDataFolder) {
  ASSERT_TRUE(start_recording(*state_, shell_, "a.wav", std::nullopt));
  ASSERT_TRUE(stop_recording(*state_));
  EXPECT_TRUE(fs::exists(recordings() / "a.wav"));
  const fs::path chosen = shell_.temp() / "my sets";
  // The spaces around the path must be trimmed, or the folder would not match the absolute path
  // used next. The test never creates this folder itself.
  ASSERT_TRUE(webshell::set_setting(shell_, "recording.directory", "  " + chosen.string() + " "));
  // An absolute path is accepted if it lies inside the chosen folder, and the extension is matched
  // without regard to case.
  ASSERT_TRUE(start_recording(*state_, shell_, (chosen / "b.WAV").string(), std::nullopt)) << "absolute, inside";
  ASSERT_TRUE(stop_recording(*state_));
  EXPECT_TRUE(fs::exists(chosen / "b.WAV"));
  // The subfolder has to be made first: a recording into a folder below the root that does not
  // exist is refused, as "nowhere/x.wav" shows in the next test.
  fs::create_directory(chosen / "night");
  ASSERT_TRUE(start_recording(*state_, shell_, "night/c.wav", std::nullopt)) << "relative, in a folder inside";
  ASSERT_TRUE(stop_recording(*state_));
  EXPECT_TRUE(fs::exists(chosen / "night" / "c.wav"));
}

TEST_F(RecordingCommands, PathsOutsideTheFolderOrOverAFileAreRefusedAndLeaveNoFile) {
  // A first recording brings the Recordings folder into being. The links and the canonical path
  // below need it to exist.
  ASSERT_TRUE(start_recording(*state_, shell_, "first.wav", std::nullopt));
  ASSERT_TRUE(stop_recording(*state_));
  const fs::path outside = shell_.temp() / "outside";
  fs::create_directory(outside);
  // A link that sits inside the folder but leads out of it. A check on the text of the path alone
  // would let "escape/x.wav" through, so the resolved place has to be compared.
  fs::create_directory_symlink(outside, recordings() / "escape");
  // The target does not exist, so opening the link in the ordinary way would create a file outside
  // the folder. The start must fail on the link itself, with the same "File exists" error as for a
  // real file.
  fs::create_symlink(outside / "target.wav", recordings() / "link.wav");
  test::write_file(recordings() / "taken.wav", "an earlier set");
  // Both folders are listed, so a file that slipped out through one of the links would be noticed
  // too.
  const auto listing = [&] {
    auto files = files_below(recordings());
    files.merge(files_below(outside));
    return files;
  };
  const auto before = listing();

  struct Case {
    std::string path;
    std::string reason;
  };
  // The refusals quote the folder with its links resolved, which can differ from the plain path if
  // the temporary folder is itself reached through a link.
  const std::string root = "\"" + fs::canonical(recordings()).string() + "\"";
  // ".." is refused wherever it stands in the path, without looking at where it would lead. ".wav"
  // fails because a leading dot starts a file name, not an extension.
  for (const Case& c : {
           Case{"../x.wav", "the path \"../x.wav\" must not contain \"..\""},
           Case{"night/../../x.wav", "the path \"night/../../x.wav\" must not contain \"..\""},
           Case{(outside / "x.wav").string(),
                "the path \"" + (outside / "x.wav").string() + "\" leads out of the recordings folder " + root},
           Case{"escape/x.wav", "the path \"escape/x.wav\" leads out of the recordings folder " + root},
           Case{"link.wav", "Failed to create WAV file at \"" + fs::canonical(recordings()).string() +
                                "/link.wav\": File exists (os error 17)"},
           Case{"taken.wav", "Failed to create WAV file at \"" + fs::canonical(recordings()).string() +
                                 "/taken.wav\": File exists (os error 17)"},
           Case{"set.mp3", "the path \"set.mp3\" must name a .wav file"},
           Case{".wav", "the path \".wav\" must name a .wav file"},
           Case{"", "the path \"\" must name a .wav file"},
           Case{"nowhere/x.wav", "the folder of \"" + (recordings() / "nowhere/x.wav").string() + "\" does not exist"},
       }) {
    EXPECT_EQ(start_recording(*state_, shell_, c.path, std::nullopt).error(), "Failed to start recording: " + c.reason)
        << c.path;
    // A refused start must leave the recorder idle, or the next case would fail with "Already
    // recording" in place of its own reason.
    EXPECT_EQ((*get_recording_state(*state_))["is_recording"], false) << c.path;
  }
  EXPECT_EQ(listing(), before) << "no file made, none replaced";
  // The listing compares names only, so the content is read back to show that the earlier file was
  // not overwritten.
  EXPECT_EQ(test::read_file(recordings() / "taken.wav"), "an earlier set");
}

TEST_F(RecordingCommands, ABrokenDataFolderIsTheStartsRefusal) {
  // This shell fails to resolve its data folder and gives the text passed here as the reason,
  // which must come through at the end of the start's error.
  test::TestShell unresolved("no data folder");
  EXPECT_EQ(start_recording(*state_, unresolved, "a.wav", std::nullopt).error(),
            "Failed to start recording: Failed to get app data directory: no data folder");
}

}  // namespace
}  // namespace torvex::recording_commands
