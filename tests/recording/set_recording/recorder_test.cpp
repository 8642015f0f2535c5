/*
 * Runs whole recording sets against a real library database in a temporary folder and checks the
 * files, the library row and the returned JSON. The tests write audio into a capture tap; a writer
 * drains it into a .partial file, which a stop finishes, tags, renames and describes in sidecar
 * files. The running set is shared by the process, so even a set that failed must be stopped
 * before the next start. Failures are provoked with file size limits, a small tmpfs and folders
 * removed or blocked during the set.
 */
#include "set_recording/recorder.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>
#include <vector>

#include "process_runner/process_runner.h"
#include "set_recording/detail/wav_writer.h"
#include "set_recording/markers.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "wav_io/wav_io.h"

namespace torvex::set_recording {
namespace {

using namespace std::chrono_literals;

// A tmpfs of a given size mounted on a folder for the life of the object, to
// fill a disk on purpose. Mounting needs privileges: none where it is refused.
class SmallTmpfs {
 public:
  // Returns null when the mount is refused, so the caller can skip its test; the folder itself is
  // created either way.
  static std::unique_ptr<SmallTmpfs> mount(const std::filesystem::path& dir, std::size_t bytes) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return nullptr;
    return std::unique_ptr<SmallTmpfs>(new SmallTmpfs(dir));
  }
  // A lazy unmount detaches the folder at once even if a file on it is still open, where a plain
  // one would fail as busy and leave the mount behind.
  ~SmallTmpfs() { ::umount2(dir_.c_str(), MNT_DETACH); }

 private:
  // Private, so that an object exists only after a successful mount and the destructor never
  // unmounts something it did not mount.
  explicit SmallTmpfs(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// Holds what a set needs: a temporary folder, a library opened in it and a capture tap of its own,
// so no audio engine is required.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = database::Database::open(dir_ / "music_library.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_.emplace(std::move(opened).value());
    tap_ = std::make_shared<ring::CaptureTap>();
  }
  // Ends a set that a failed ASSERT left running, as it would make the next start be refused. The
  // result is ignored because most tests have already stopped and would get "not recording".
  void TearDown() override { (void)stop(); }

  RecResult<nlohmann::json> start(std::optional<std::string> format = std::nullopt,
                                  std::optional<OpeningDeck> opening = std::nullopt) {
    return start_in(dir_ / "Recordings", std::move(format), std::move(opening));
  }
  // The title is not Latin on purpose: it has to survive the database, the sidecars and the tags
  // of the AAC copy.
  RecResult<nlohmann::json> start_in(const std::filesystem::path& folder,
                                     std::optional<std::string> format = std::nullopt,
                                     std::optional<OpeningDeck> opening = std::nullopt) {
    RecordStartOptions o;
    o.format = std::move(format);
    o.title = "Ночь — 夜";
    o.output_dir = folder;
    return start_session(tap_, *db_, o, opening);
  }

  // A 440 Hz sine at half scale through the tap, in 128-frame buffers, as
  // the render core writes it.
  void feed_seconds(double seconds) {
    // The sine starts at phase zero on each call. A whole second holds 440 full periods, so calls
    // for whole seconds join without a jump.
    const auto total = static_cast<std::size_t>(seconds * 48000);
    std::vector<float> buf(256);
    for (std::size_t done = 0; done < total;) {
      const std::size_t n = std::min<std::size_t>(128, total - done);
      for (std::size_t i = 0; i < n; ++i) {
        const float v =
            0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(done + i) / 48000.0));
        buf[2 * i] = v;
        buf[2 * i + 1] = v;
      }
      // Never waits: when the ring is full the frames are dropped and counted.
      tap_->write(std::span<const float>(buf.data(), n * 2), 2, tap_->current_generation());
      done += n;
      // Pauses the feed once more than 400000 frames, about 8.3 s, are waiting, so that a long
      // feed does not outrun the writer and lose frames.
      if (tap_->frames_pending() > 400000) wait_drained();
    }
  }
  // Waits until the writer has taken everything out of the ring. It also ends when the tap is
  // disarmed, since a failed writer would never empty it, and after 20 s; the caller is not told
  // which. An empty ring does not mean that the audio is in the file yet.
  void wait_drained() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (tap_->frames_pending() > 0 && tap_->is_active() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }

  const database::Database& db() const { return *db_; }

  // Declared first and so destroyed last: the database and the tap are gone before their folder
  // goes.
  test::TempDir dir_;
  std::optional<database::Database> db_;
  std::shared_ptr<ring::CaptureTap> tap_;
};

// The title in the library is blank and the artist padded with spaces, so the chapter must fall
// back to the file name "song" and trim the artist to "Aya". The opening track has no library row
// and gets its file name and "Unknown Artist".
TEST_F(RecorderTest, FiveSecondsThroughTheTapBecomeA24BitWavWithSidecarsAndACompleteSession) {
  models::Track t;
  t.path = "/music/a.b/song.flac";
  t.title = "  ";
  t.artist = " Aya ";
  ASSERT_TRUE(db().insert_track(t));

  auto started = start(std::nullopt, OpeningDeck{"a", "/music/open.flac"});
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ((*started)["bit_depth"], 24);
  EXPECT_EQ((*started)["format"], "wav");
  const std::string id = (*started)["session_id"];
  const std::filesystem::path out = (*started)["output_path"].get<std::string>();
  EXPECT_EQ(out.extension(), ".wav");
  // While the set runs the audio is under the .partial name; the plain name appears only with the
  // rename at the stop.
  EXPECT_TRUE(std::filesystem::exists(out.string() + ".partial"));

  auto again = start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "already recording \u2014 call record_stop first");

  feed_seconds(2);
  // Stamped without waiting for the writer: the time comes from the 96000 frames already captured,
  // hence 2 s in the CUE sheet, however far the file has got.
  markers::deck_audible("b", "/music/a.b/song.flac");
  markers::announce_playing("Big up");
  feed_seconds(3);
  wait_drained();
  auto st = status();
  EXPECT_EQ(st["is_recording"], true);
  // 5 s at 48000 Hz are 240000 frames. The chapter count of the live status, 3, includes the
  // marker, while the stop below reports 2 chapters and 1 marker apart.
  EXPECT_EQ(st["frames"], 240000);
  EXPECT_EQ(st["elapsed_ms"], 5000);
  EXPECT_EQ(st["chapter_count"], 3);

  // A blank title at the stop counts as none, so the one given at the start is kept.
  auto stopped = stop_with_title("   ");
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  const auto& s = *stopped;
  EXPECT_EQ(s["frames"], 240000);
  EXPECT_EQ(s["duration_ms"], 5000);
  EXPECT_EQ(s["dropped_frames"], 0);
  EXPECT_EQ(s["chapters"], 2);
  EXPECT_EQ(s["markers"], 1);
  EXPECT_EQ(s["title"], "Ночь — 夜");
  EXPECT_TRUE(s["id3_error"].is_null());
  EXPECT_TRUE(s["sidecar_error"].is_null());
  EXPECT_TRUE(s["aac"].is_null());
  EXPECT_EQ(status(), nlohmann::json({{"is_recording", false}}));

  EXPECT_FALSE(std::filesystem::exists(out.string() + ".partial"));
  auto wav = wav_io::read_wav(out);
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->format, wav_io::SampleFormat::Pcm24);
  EXPECT_EQ(wav->frames(), 240000u);
  // Index 2 * 1000 is the left sample of frame 1000. One step of 24-bit audio is about 1.2e-7, so
  // the tolerance allows for rounding but not for a shifted frame.
  EXPECT_NEAR(static_cast<double>(wav->samples[2 * 1000]), 0.5 * std::sin(2.0 * M_PI * 440.0 * 1000 / 48000.0), 1e-6);

  const std::string cue = test::read_file(s["cue_path"].get<std::string>());
  EXPECT_NE(cue.find("    TITLE \"open\"\n    PERFORMER \"Unknown Artist\"\n    INDEX 01 00:00:00\n"),
            std::string::npos);
  EXPECT_NE(cue.find("    TITLE \"song\"\n    PERFORMER \"Aya\"\n    INDEX 01 00:02:00\n"), std::string::npos) << cue;
  EXPECT_NE(cue.find("REM MARKER 00:02:00 \"Big up\"\n"), std::string::npos);
  const std::string txt = test::read_file(s["txt_path"].get<std::string>());
  EXPECT_NE(txt.find("0:00 open\n0:02 song — Aya\n"), std::string::npos) << txt;
  EXPECT_EQ(std::filesystem::path(s["txt_path"].get<std::string>()).filename().string(),
            out.stem().string() + ".tracklist.txt");

  auto row = db().recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "complete");
  EXPECT_EQ((*row)->frames, 240000);
  // The row counts tracks only; the announcement is left out.
  EXPECT_EQ((*row)->chapter_count, 2);
}

TEST_F(RecorderTest, FramesThatFindTheRingFullAreDroppedAndCounted) {
  ASSERT_TRUE(start());
  // A single write larger than the whole ring by 1000 frames: what fits is kept and the rest is
  // counted as dropped. The frames reported at the stop are those that were stored, without the
  // dropped ones.
  std::vector<float> big(2 * (ring::kRingFrames + 1000), 0.1f);
  tap_->write(big, 2, tap_->current_generation());
  EXPECT_EQ(tap_->frames_dropped(), 1000u);
  auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_EQ((*stopped)["frames"], ring::kRingFrames);
  EXPECT_EQ((*stopped)["dropped_frames"], 1000);
}

// Each refusal happens before a set exists, so the calls can follow one another without a stop in
// between. The format is quoted as it was given, blanks included.
TEST_F(RecorderTest, StartAndStopErrors) {
  auto none = stop();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "not recording");
  auto bad = start(std::string(" mp3 "));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "format must be 'wav' or 'wav+aac' (got ' mp3 ')");
  RecordStartOptions no_dir;
  auto nodir = start_session(tap_, db(), no_dir, std::nullopt);
  ASSERT_FALSE(nodir);
  EXPECT_EQ(nodir.error().message, "no output directory resolved");
  // No realtime engine was started in this process, so recording from the engine has no tap to
  // attach to.
  auto noengine = start_engine_recording(db(), dir_.path(), {}, std::nullopt);
  ASSERT_FALSE(noengine);
  EXPECT_EQ(noengine.error().message, "realtime engine not initialized");
}

// Spellings are matched without regard to case or outer blanks, and an empty one means plain WAV.
// An unknown format gives no value rather than a default.
TEST(RecordFormat, ParsesTheAcceptedSpellings) {
  EXPECT_EQ(parse_record_format("  WAV "), RecordFormat::Wav);
  EXPECT_EQ(parse_record_format(""), RecordFormat::Wav);
  EXPECT_EQ(parse_record_format("M4A"), RecordFormat::WavAac);
  EXPECT_EQ(parse_record_format("wav_aac"), RecordFormat::WavAac);
  EXPECT_EQ(parse_record_format("aac"), RecordFormat::WavAac);
  EXPECT_FALSE(parse_record_format("flac"));
  // The dot in the folder name a.b must not be taken for the start of the extension.
  EXPECT_EQ(file_stem_of("/x/a.b/song.flac"), "song");
}

TEST(OpeningDeck, LouderPlayingBWinsEqualVolumesKeepA) {
  EngineRecordingView v;
  v.deck_a = {true, 0.5f, "/a.flac"};
  v.deck_b = {true, 0.8f, "/b.flac"};
  EXPECT_EQ(choose_opening_deck(v), (OpeningDeck{"b", "/b.flac"}));
  v.deck_a.volume = 0.8f;
  EXPECT_EQ(choose_opening_deck(v), (OpeningDeck{"a", "/a.flac"}));
  v.deck_a.playing = v.deck_b.playing = false;
  EXPECT_FALSE(choose_opening_deck(v));
}

TEST_F(RecorderTest, AFailedRenameMarksTheSessionFailedKeepsItsChaptersAndDeleteRemovesThePartial) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string id = (*started)["session_id"];
  const std::filesystem::path out = (*started)["output_path"].get<std::string>();
  markers::deck_audible("a", "/music/x.flac");
  feed_seconds(1);
  wait_drained();
  // A non-empty folder where the finished file should go makes the rename fail.
  std::filesystem::create_directories(out);
  test::write_file(out / "keep", "x");

  auto stopped = stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message.rfind("finalize rename: ", 0), 0u) << stopped.error().message;
  const std::filesystem::path partial = out.string() + ".partial";
  EXPECT_NE(stopped.error().message.find("; the recording is kept at " + partial.string()), std::string::npos)
      << stopped.error().message;

  auto row = db().recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "failed");
  // The row keeps the failure text in aac_error even though no AAC copy was asked for, so that
  // column must not be read as an AAC problem only.
  EXPECT_EQ((*row)->aac_error, stopped.error().message);
  // The rename did not happen, so the row is moved to the .partial name; the delete below finds
  // the file through it.
  EXPECT_EQ((*row)->output_path, partial.string());
  EXPECT_EQ((*row)->frames, 48000);
  EXPECT_EQ((*row)->chapter_count, 1);
  auto detail = session_detail(db(), id);
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["chapters"][0]["title"], "x");
  EXPECT_EQ(status()["is_recording"], false);

  ASSERT_TRUE(std::filesystem::exists(partial));
  // The file was finished before the rename was tried, so it reads back as a full WAV of one
  // second.
  auto kept = wav_io::read_wav(partial);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(kept->frames(), 48000u);
  auto deleted = delete_session(db(), id, true);
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_EQ((*deleted)["deleted_files"], nlohmann::json::array({partial.string()}));
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(RecorderTest, AWriterErrorMarksTheSessionFailedAndKeepsItsChapters) {
  auto started = start();
  ASSERT_TRUE(started);
  const std::string id = (*started)["session_id"];
  markers::deck_audible("a", "/music/x.flac");
  // Files of this process may not grow past 2 MB from here on: the WAV
  // (288000 bytes per second) fails after about 7 s, the library stays small.
  std::signal(SIGXFSZ, SIG_IGN);
  // Ignoring SIGXFSZ turns the overrun into a failed write with error 27; by default the signal
  // would end the test process. 2097152 bytes at 288000 bytes per second last about 7.3 s, so
  // feeding 8 s crosses the limit.
  rlimit limit{2 << 20, 2 << 20};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  feed_seconds(8);
  // The set ends with the failed write, not with the stop.
  EXPECT_TRUE(test::wait_until([] { return status().value("status", "") == "failed"; }, 5s)) << status();
  // Read before the stop, which clears the failed set from the status.
  const auto failed = status();
  auto stopped = stop();
  // The limit is lifted before the checks, so a failing ASSERT cannot leave later tests with it.
  limit = {RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_EQ(failed["is_recording"], false);
  EXPECT_EQ(failed["error"], "wav write: File too large (os error 27)");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "wav write: File too large (os error 27)");
  auto row = db().recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "failed");
  EXPECT_EQ((*row)->aac_error, "wav write: File too large (os error 27)");
  EXPECT_EQ((*row)->chapter_count, 1);
  EXPECT_TRUE(std::filesystem::exists((*started)["output_path"].get<std::string>() + ".partial"));
}

// A full disk ends the set with the failed write: the status says so at once
// with the writer's error, nothing more is counted, and the file keeps what
// reached the disk as a readable WAV.
TEST_F(RecorderTest, AFullDiskEndsTheSetAtOnceAndKeepsWhatWasWritten) {
  // 1 MiB holds about 3.6 s of 24-bit stereo at 48000 Hz.
  const auto disk = SmallTmpfs::mount(dir_ / "small", 1 << 20);
  // Skipped rather than failed, as mounting depends on the rights of the test process and not on
  // the recorder.
  if (!disk) GTEST_SKIP() << "mounting a tmpfs is refused here";
  auto started = start_in(dir_ / "small" / "Recordings");
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string id = (*started)["session_id"];
  const std::filesystem::path partial = (*started)["output_path"].get<std::string>() + ".partial";
  markers::deck_audible("a", "/music/x.flac");

  // 5 s need 1440000 bytes, more than the 1048576 of the disk. The writer fails on its own thread,
  // so the status is polled for the outcome.
  feed_seconds(5);
  ASSERT_TRUE(test::wait_until([] { return status().value("status", "") == "failed"; }, 2s)) << status();
  const auto st = status();
  EXPECT_EQ(st["is_recording"], false);
  EXPECT_EQ(st["error"], "wav write: No space left on device (os error 28)");
  EXPECT_EQ(st["session_id"], id);
  EXPECT_EQ(st["output_path"], partial.string());
  const std::uint64_t kept = st["frames"];
  // The exact number depends on how the last writes met the full disk, so only a range around the
  // 3.6 s that fit is checked. The later checks then require the status, the row and the file to
  // agree on that one number.
  EXPECT_GT(kept, 2u * 48000);
  EXPECT_LT(kept, 4u * 48000);
  EXPECT_EQ(st["elapsed_ms"], kept * 1000 / 48000);
  // Disarmed: more audio is neither captured nor counted.
  feed_seconds(0.5);
  // The count stays at what was kept, because the failure disarmed the tap and the extra half
  // second goes nowhere.
  EXPECT_EQ(status()["frames"], kept);
  EXPECT_EQ(tap_->is_active(), false);

  // The row says failed before any stop, naming the file.
  auto row = db().recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "failed");
  EXPECT_EQ((*row)->aac_error, "wav write: No space left on device (os error 28)");
  EXPECT_EQ((*row)->frames, static_cast<std::int64_t>(kept));
  EXPECT_EQ((*row)->output_path, partial.string());
  auto wav = wav_io::read_wav(partial);
  ASSERT_TRUE(wav) << wav.error().to_string();
  // The header must have been brought in line with the audio that was stored, although the disk
  // was full by then.
  EXPECT_EQ(wav->frames(), kept);
  EXPECT_NEAR(static_cast<double>(wav->samples[2 * 1000]), 0.5 * std::sin(2.0 * M_PI * 440.0 * 1000 / 48000.0), 1e-6);

  // The failed set still holds its place until a stop acknowledges it, so its error cannot be
  // overlooked by starting anew.
  auto again = start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "recording failed (wav write: No space left on device (os error 28)) \u2014 call record_stop first");

  // The stop returns the writer's error instead of a summary, then frees the recorder; the status
  // afterwards has no trace of the failure.
  auto stopped = stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "wav write: No space left on device (os error 28)");
  EXPECT_EQ(status(), nlohmann::json({{"is_recording", false}}));
  row = db().recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "failed");
  EXPECT_EQ((*row)->chapter_count, 1);
  EXPECT_EQ((*row)->output_path, partial.string());
  // The stop must not cut or rewrite the kept audio: the file has the same number of frames as
  // before it.
  wav = wav_io::read_wav(partial);
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->frames(), kept);
}

// The recordings folder removed while the set runs: the audio survives the
// failed stop, copied out of the file the set still holds, and the error and
// the row name where it is.
TEST_F(RecorderTest, AFolderRemovedDuringTheSetKeepsItsAudioAndTheErrorNamesTheFile) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string id = (*started)["session_id"];
  const std::filesystem::path out = (*started)["output_path"].get<std::string>();
  markers::deck_audible("a", "/music/x.flac");
  feed_seconds(1);
  wait_drained();
  // Removing the folder only takes away the names. The set still has its file open, so on Linux
  // the data lives on and the next second is written to it as well.
  std::filesystem::remove_all(dir_ / "Recordings");
  feed_seconds(1);
  wait_drained();

  auto stopped = stop();
  ASSERT_FALSE(stopped);
  const std::string& error = stopped.error().message;
  EXPECT_EQ(error.rfind("finalize rename: No such file or directory (os error 2)", 0), 0u) << error;
  // The copy has the final name, not the .partial one, and lies in the recordings folder, which
  // therefore has to be created again.
  EXPECT_NE(error.find("; the recording is kept at " + out.string()), std::string::npos) << error;
  auto wav = wav_io::read_wav(out);
  // 96000 frames are both seconds, the one before the removal and the one after it.
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->frames(), 96000u);
  EXPECT_NEAR(static_cast<double>(wav->samples[2 * 1000]), 0.5 * std::sin(2.0 * M_PI * 440.0 * 1000 / 48000.0), 1e-6);

  auto row = db().recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "failed");
  EXPECT_EQ((*row)->aac_error, error);
  EXPECT_EQ((*row)->output_path, out.string());
  EXPECT_EQ((*row)->frames, 96000);
  EXPECT_EQ((*row)->duration_ms, 2000);
  EXPECT_EQ((*row)->chapter_count, 1);
}

// The recordings folder removed while the set runs and a file put in its
// place, with no temporary folder either: nothing can keep the audio, and the
// error says that it is lost rather than naming a file that is not there.
TEST_F(RecorderTest, AFolderRemovedWithNowhereToCopyItsAudioSaysTheAudioIsLost) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string id = (*started)["session_id"];
  const std::filesystem::path out = (*started)["output_path"].get<std::string>();
  markers::deck_audible("a", "/music/x.flac");
  feed_seconds(1);
  wait_drained();
  std::filesystem::remove_all(dir_ / "Recordings");
  // A plain file where the folder was makes it impossible to create the folder again, which is the
  // error 20 in the message.
  test::write_file(dir_ / "Recordings", "not a folder");
  // Closes the second way out, the temporary folder, by pointing it at a path that does not exist.
  // It has to be set before the stop, which is when a place for the copy is looked for.
  const test::ScopedEnv tmpdir("TMPDIR", (dir_ / "no-such-folder").string());

  auto stopped = stop();
  ASSERT_FALSE(stopped);
  const std::string& error = stopped.error().message;
  // The message gives the first cause, then the loss, then the reason for each place that was
  // tried. The text of the last reason is left open, so only the beginning is compared.
  EXPECT_EQ(error.rfind("finalize rename: Not a directory (os error 20); the recording's audio is lost: " +
                            out.string() + ": Not a directory (os error 20); temporary folder: ",
                        0),
            0u)
      << error;
  EXPECT_EQ(error.find("kept at"), std::string::npos) << error;
  auto row = db().recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "failed");
  EXPECT_EQ((*row)->aac_error, error);
  EXPECT_EQ(status()["is_recording"], false);
}

// A writer that failed names the partial file in the row; the folder then
// removed, the stop copies the audio out and the row follows it, or, with
// nowhere to copy it, the stop's error and the row say that it is lost.
TEST_F(RecorderTest, AFailedWritersSetWhoseFolderThenVanishesNamesTheCopyOrSaysTheAudioIsLost) {
  // The same failed set is ended twice, first with a folder that can be created again and then
  // with both destinations blocked.
  for (const bool nowhere : {false, true}) {
    SCOPED_TRACE(nowhere ? "nowhere to copy" : "copied out");
    auto started = start();
    ASSERT_TRUE(started) << started.error().to_string();
    const std::string id = (*started)["session_id"];
    const std::filesystem::path out = (*started)["output_path"].get<std::string>();
    markers::deck_audible("a", "/music/x.flac");
    // Files of this process may not grow past 2 MB: the WAV fails after
    // about 7 s, as in the writer test above.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{2 << 20, 2 << 20};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    feed_seconds(8);
    // Kept in a variable so that the size limit is lifted before the ASSERT can leave the test and
    // before the stop copies the file.
    const bool failed = test::wait_until([] { return status().value("status", "") == "failed"; }, 5s);
    limit = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    ASSERT_TRUE(failed) << status();
    const std::uint64_t kept = status()["frames"];
    auto row = db().recording_session(id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->output_path, out.string() + ".partial");

    std::filesystem::remove_all(dir_ / "Recordings");
    // Optional, so the changed TMPDIR exists only in the round that needs it and ends with that
    // round.
    std::optional<test::ScopedEnv> tmpdir;
    if (nowhere) {
      test::write_file(dir_ / "Recordings", "not a folder");
      tmpdir.emplace("TMPDIR", (dir_ / "no-such-folder").string());
    }
    auto stopped = stop();
    ASSERT_FALSE(stopped);
    const std::string& error = stopped.error().message;
    row = db().recording_session(id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, "failed");
    EXPECT_EQ((*row)->aac_error, error);
    if (nowhere) {
      EXPECT_EQ(error.rfind("wav write: File too large (os error 27); the recording's audio is lost: " + out.string() +
                                ": Not a directory (os error 20); temporary folder: ",
                            0),
                0u)
          << error;
      std::filesystem::remove(dir_ / "Recordings");
    } else {
      // A successful copy does not change the error, which stays the writer's own; only the path
      // in the row tells where the audio went.
      EXPECT_EQ(error, "wav write: File too large (os error 27)");
      EXPECT_EQ((*row)->output_path, out.string()) << "the row names the copy";
      auto wav = wav_io::read_wav(out);
      ASSERT_TRUE(wav) << wav.error().to_string();
      EXPECT_EQ(wav->frames(), kept);
    }
  }
}

// The writer rewrites the header about once a second, so a growing file
// reads back nearly whole at any moment.
TEST_F(RecorderTest, TheGrowingFilesHeaderFollowsTheAudioWithinAboutASecond) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().to_string();
  const std::filesystem::path partial = (*started)["output_path"].get<std::string>() + ".partial";
  feed_seconds(2);
  wait_drained();
  // Polled, because the header may trail the audio while the set runs. The feed has ended at 96000
  // frames, so the header has to catch up without new audio or a stop to push it.
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto wav = wav_io::read_wav(partial);
        return wav && wav->frames() == 96000u;
      },
      3s));
  ASSERT_TRUE(stop());
}

// Start-up recovery never takes a set that is running for one left behind.
TEST_F(RecorderTest, RecoveryLeavesALiveSetAlone) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string id = (*started)["session_id"];
  const std::filesystem::path out = (*started)["output_path"].get<std::string>();
  feed_seconds(1);
  wait_drained();
  // On disk and in the library a live set looks just like an abandoned one: a row marked
  // "recording" and a .partial file. Recovery has to leave it out, or it would rename the file
  // under the writer.
  auto recovered = recover_interrupted_sessions(db());
  ASSERT_TRUE(recovered) << recovered.error().to_string();
  EXPECT_TRUE(recovered->empty());
  auto row = db().recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "recording");
  EXPECT_TRUE(std::filesystem::exists(out.string() + ".partial"));
  EXPECT_EQ(status()["is_recording"], true);
  auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  // The full second arrives, so the attempted recovery took nothing from the running set.
  EXPECT_EQ((*stopped)["frames"], 48000);
}

// A row left "recording" by an ended process, with its file as the process
// left it: stale sizes and a part frame at the end.
TEST_F(RecorderTest, RecoveryRepairsAndRenamesTheFileOfASetLeftBehindAndFailsItsRow) {
  const std::filesystem::path folder = dir_ / "Recordings";
  std::filesystem::create_directories(folder);
  const std::filesystem::path out = folder / "Torvex Set 2026-03-07 21-04-55.wav";
  {
    // A header for zero frames in front of real audio, as left by a process that ended before it
    // could update the sizes.
    auto header = detail::wav24_header(0);
    std::string bytes(header.begin(), header.end());
    // A frame is 6 bytes, so 1.5 s are 72000 frames or 432000 bytes. The 4 extra bytes are no
    // whole frame and must be cut off.
    bytes += std::string(6 * 48000 * 3 / 2 + 4, '\x01');  // 1.5 s and 4 bytes of a frame
    test::write_file(out.string() + ".partial", bytes);
  }
  // The rows name the final path, as a start does, so recovery has to look for the .partial file
  // beside it.
  ASSERT_TRUE(db().recording_insert_session("left-behind", "Old", out.string(), "wav", 48000, 24, 1000));
  ASSERT_TRUE(db().recording_insert_session("no-file", "Gone", (folder / "gone.wav").string(), "wav", 48000, 24, 2000));

  auto recovered = recover_interrupted_sessions(db());
  ASSERT_TRUE(recovered) << recovered.error().to_string();
  ASSERT_EQ(recovered->size(), 1u);
  EXPECT_EQ((*recovered)[0].session_id, "left-behind");
  EXPECT_EQ((*recovered)[0].path, out);
  EXPECT_EQ((*recovered)[0].frames, 72000u);

  EXPECT_FALSE(std::filesystem::exists(out.string() + ".partial"));
  auto wav = wav_io::read_wav(out);
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->frames(), 72000u);
  // The exact size shows that the part frame was really removed and not just left out of the
  // header.
  EXPECT_EQ(std::filesystem::file_size(out), detail::kHeaderBytes + 72000u * 6);
  auto row = db().recording_session("left-behind");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "failed");
  // The duration is worked out from the repaired file, 72000 frames at 48000 Hz, since no stop
  // ever reported one.
  EXPECT_EQ((*row)->duration_ms, 1500);
  EXPECT_EQ((*row)->frames, 72000);
  EXPECT_TRUE((*row)->stopped_at_ms);
  EXPECT_EQ((*row)->output_path, out.string());
  EXPECT_EQ(
      (*row)->aac_error,
      "recording interrupted: the process ended before the set was stopped; the recording is kept at " + out.string());
  // Without any file there is nothing to keep, and nothing tells it from a
  // live set whose folder was removed: left to its owner.
  auto untouched = db().recording_session("no-file");
  ASSERT_TRUE(untouched && *untouched);
  EXPECT_EQ((*untouched)->status, "recording");

  // Once recovered, a set is not recovered again.
  recovered = recover_interrupted_sessions(db());
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(recovered->empty());
}

TEST_F(RecorderTest, ASidecarThatCannotBeWrittenIsReportedAndTheSessionStillCompletes) {
  auto started = start();
  ASSERT_TRUE(started);
  std::filesystem::path cue = (*started)["output_path"].get<std::string>();
  cue.replace_extension("cue");
  std::filesystem::create_directories(cue);  // a folder where the CUE file should go
  feed_seconds(0.1);
  auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  // A sidecar can be made again from the library, so its failure is only reported: the tracklist
  // is still written and the set counts as complete.
  EXPECT_EQ((*stopped)["sidecar_error"].get<std::string>().rfind("cue write: ", 0), 0u) << (*stopped)["sidecar_error"];
  EXPECT_TRUE(std::filesystem::exists((*stopped)["txt_path"].get<std::string>()));
  auto row = db().recording_session((*stopped)["session_id"].get<std::string>());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "complete");
}

// File names carry the time only to the second. Three sets of 10 ms each will normally fall into
// the same one, so the name has to be made unique in some other way.
TEST_F(RecorderTest, SetsStartedInTheSameSecondNeverShareFiles) {
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; ++i) {
    auto started = start();
    ASSERT_TRUE(started) << started.error().to_string();
    outputs.push_back((*started)["output_path"]);
    feed_seconds(0.01);
    ASSERT_TRUE(stop());
  }
  std::sort(outputs.begin(), outputs.end());
  // std::unique only finds neighbours that are equal, hence the sort before it.
  EXPECT_EQ(std::unique(outputs.begin(), outputs.end()), outputs.end());
  for (const auto& o : outputs) EXPECT_TRUE(std::filesystem::exists(o)) << o;
}

TEST_F(RecorderTest, CatalogueListsInspectsAndDeletes) {
  ASSERT_TRUE(start());
  const std::string id = status()["session_id"];
  // Refused even though no files are to be deleted, because the running set still needs its row.
  auto busy = delete_session(db(), id, false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "session is currently recording \u2014 stop it first");
  markers::announce_playing("Hello");
  feed_seconds(0.5);
  auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error().to_string();

  auto list = sessions(db(), 10);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["count"], 1);
  const auto& r = (*list)["sessions"][0];
  EXPECT_EQ(r["session_id"], id);
  EXPECT_EQ(r["status"], "complete");
  // Pins the number of fields in a list entry, so that adding or losing one is noticed.
  EXPECT_EQ(r.size(), 15u);

  auto detail = session_detail(db(), id);
  ASSERT_TRUE(detail);
  // Fields without a value are present as null rather than left out. The announcement came before
  // any audio, so it starts at 0.
  EXPECT_EQ((*detail)["chapters"],
            nlohmann::json::parse(
                R"([{"artist":null,"deck":null,"kind":"marker","source":"announce","start_ms":0,"title":"Hello"}])"));
  auto txt = tracklist_txt(db(), id);
  ASSERT_TRUE(txt);
  // Only the beginning is compared, as the date after it changes from day to day.
  EXPECT_EQ(txt->rfind("Ночь — 夜 — tracklist\nRecorded ", 0), 0u);

  auto unknown = session_detail(db(), "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown recording session: nope");

  // Without files: everything stays; with files the CUE removed by hand is not listed.
  std::filesystem::remove((*stopped)["cue_path"].get<std::string>());
  auto deleted = delete_session(db(), id, true);
  ASSERT_TRUE(deleted);
  // Only files that were really deleted are listed, the WAV before the tracklist; the missing CUE
  // file is no error.
  EXPECT_EQ((*deleted)["deleted_files"], nlohmann::json::array({(*stopped)["output_path"], (*stopped)["txt_path"]}));
  EXPECT_FALSE(session_detail(db(), id));
}

TEST_F(RecorderTest, TheAacCopyIsMadeByFfmpegWithTitleAndArtist) {
  ASSERT_TRUE(start(std::string("wav+aac")));
  feed_seconds(2);
  auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  // The stop does not wait for the encoder: it returns once the WAV is done, and the result of the
  // copy reaches the row later.
  EXPECT_EQ((*stopped)["aac"], "encoding");
  const std::string id = (*stopped)["session_id"];

  std::optional<set_recording::RecordingSessionRow> row;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = db().recording_session(id);
    ASSERT_TRUE(r);
    // Either column ends the wait, so a failed encoding is reported with its own message below
    // instead of running into the 60 s limit.
    if (*r && ((*r)->aac_path || (*r)->aac_error)) {
      row = **r;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(row) << "no AAC outcome in time";
  ASSERT_TRUE(row->aac_path) << row->aac_error.value_or("");
  EXPECT_EQ(std::filesystem::path(*row->aac_path).extension(), ".m4a");

  process_runner::Command probe;
  probe.program = "/usr/bin/ffprobe";
  // The file: prefix makes ffprobe treat the argument as a path even if the name holds a colon,
  // which could otherwise be read as a protocol.
  probe.arguments = {"-v",  "error", "-show_entries",         "format=duration:format_tags=title,artist",
                     "-of", "json",  "file:" + *row->aac_path};
  probe.standard_output.capture = true;
  auto exit = process_runner::run(probe);
  ASSERT_TRUE(exit) << exit.error().to_string();
  ASSERT_TRUE(exit->success()) << exit->standard_error;
  const auto info = nlohmann::json::parse(exit->standard_output)["format"];
  // AAC is coded in fixed blocks with some padding, so the length may differ slightly from 2 s.
  EXPECT_NEAR(std::stod(info["duration"].get<std::string>()), 2.0, 0.1);
  EXPECT_EQ(info["tags"]["title"], "Ночь — 夜");
  EXPECT_EQ(info["tags"]["artist"], "Torvex DJ");
}

}  // namespace
}  // namespace torvex::set_recording
