/*
 * Tests the stem cache from the key of a track's folder to the lanes attached to a loaded deck.
 * Separators write four lanes into a folder, separate_track_to_cache adds a sidecar and puts the
 * result under the track's key, and attach_cached_stems later reads it back if a data folder is
 * set and the entry is still valid. Small shell scripts stand in for the separation program where
 * a test needs exact output or a certain failure; one test runs the built program end to end. The
 * data folder is state shared by the whole process, so tests that expect none depend on nothing
 * having set it before.
 */
#include "stems/stems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "database/database.h"
#include "decode/decode.h"
#include "support/audio_files.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/signals.h"
#include "support/temp_dir.h"

#ifndef TORVEX_STEMS_TOOL
#error "TORVEX_STEMS_TOOL must name the built separation program"
#endif

namespace torvex::stems {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

const char* const kTool = test::build_file(TORVEX_STEMS_TOOL);

// Flattens the frames to left, right, left, right, giving two values per frame, so that buffers
// can be compared and summed sample by sample.
std::vector<float> interleaved(const audio_engine::SampleBuffer& buffer) {
  std::vector<float> out;
  for (const auto& f : *buffer) {
    out.push_back(f.left);
    out.push_back(f.right);
  }
  return out;
}

database::Database open_db(const TempDir& dir) {
  auto db = database::Database::open(dir / "music_library.db");
  EXPECT_TRUE(db) << db.error().to_string();
  return std::move(*db);
}

// The file is already 48 kHz stereo in Float32, so decoding to the deck format needs neither
// resampling nor rounding and tests can compare samples exactly. Noise on the left and a sine on
// the right keep the channels distinct. The default length is 3 s.
fs::path write_track(const TempDir& dir, const std::string& name, std::size_t frames = 48000 * 3) {
  const auto left = test::noise(frames, 0.4f, 11);
  const auto right = test::sine(220.0, frames, 0.3f);
  const fs::path path = dir / name;
  test::write_wav(path, test::stereo(left, right), 2, 48000, test::WavFormat::Float32);
  return path;
}

// The mode 0755 lets the script be started directly as a program. CliSeparator passes "separate",
// the input, "--out" and the output folder, so "$4" in the scripts is the output folder.
fs::path write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  test::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// model_detail stays unset here, which is what puts the null into the expected sidecar text.
StemSidecar sample_sidecar() {
  StemSidecar s;
  s.engine = "null";
  s.model = "null:identity-quarter-v1";
  s.source_path = "/music/a.flac";
  s.source_size = 1234;
  s.source_mtime_ms = 1700000000123;
  s.sample_rate = 48000;
  s.length_samples = 96000;
  s.residual_db = -31.5;
  return s;
}

TEST(StemsTrackKey, IsTheSha256OfThePathText) {
  EXPECT_EQ(track_key("/music/a.flac").size(), 64u);
  // printf '%s' /music/a.flac | sha256sum
  EXPECT_EQ(track_key(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The path text is hashed as it stands, without tidying, so a doubled slash gives another key.
  EXPECT_NE(track_key("/music/a.flac"), track_key("/music//a.flac"));
  // The byte ff is not valid UTF-8 and is replaced by U+FFFD, encoded as EF BF BD, before hashing.
  // A path that already holds that character therefore has the same key.
  EXPECT_EQ(track_key("/music/\xff.flac"), track_key("/music/\xEF\xBF\xBD.flac"));
  EXPECT_EQ(track_stems_dir("/data/stems", "/music/a.flac"), fs::path("/data/stems") / track_key("/music/a.flac"));
  EXPECT_EQ(stems_root("/data"), fs::path("/data/stems"));
}

TEST(StemsDataDir, IsNoneUntilSetAndTheLastCallWins) {
  // Holds only while no earlier code in this process has called set_data_dir, because the value
  // stays set after a test ends.
  EXPECT_FALSE(data_dir());
  set_data_dir("/one");
  set_data_dir("/two");
  EXPECT_EQ(data_dir(), fs::path("/two"));
}

TEST(StemSidecarText, IsIndentedJsonInKeyOrderWithoutAFinalLineEnd) {
  StemSidecar s = sample_sidecar();
  // The whole text is compared, so key order, two-space indent and the missing final line end are
  // all part of the format.
  EXPECT_EQ(sidecar_to_text(s),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"engine\": \"null\",\n"
            "  \"model\": \"null:identity-quarter-v1\",\n"
            "  \"model_detail\": null,\n"
            "  \"source_path\": \"/music/a.flac\",\n"
            "  \"source_size\": 1234,\n"
            "  \"source_mtime_ms\": 1700000000123,\n"
            "  \"sample_rate\": 48000,\n"
            "  \"length_samples\": 96000,\n"
            "  \"residual_db\": -31.5\n"
            "}");
  // JSON has no infinity. A residual of minus infinity, which NullSeparator reports, is written as
  // null.
  s.residual_db = -std::numeric_limits<double>::infinity();
  EXPECT_NE(sidecar_to_text(s).find("\"residual_db\": null\n}"), std::string::npos);
  auto back = sidecar_from_text(sidecar_to_text(sample_sidecar()));
  ASSERT_TRUE(back) << back.error().to_string();
  // The millisecond time does not fit in 32 bits, so reading it back unchanged also checks the
  // width of the field.
  EXPECT_EQ(back->source_mtime_ms, 1700000000123u);
  EXPECT_EQ(back->residual_db, -31.5);
}

TEST(StemSidecarText, FollowsTheReadingRules) {
  const std::string required =
      R"("engine":"e","model":"m","source_path":"/p","source_size":5,"sample_rate":48000,"length_samples":10)";
  struct Case {
    std::string text;
    bool valid;
  };
  // Unknown keys are skipped, and the optional fields may be null or left out. The schema number
  // must be present; 7 is accepted, while 256, one more than a byte can hold, is not. A key given
  // twice, an array in place of an object, and text that stops before the closing brace are
  // refused.
  const Case cases[] = {
      {"{\"schema\":7," + required + ",\"unknown\":[1,2]}", true},
      {"{\"schema\":1," + required + ",\"model_detail\":null,\"source_mtime_ms\":null,\"residual_db\":null}", true},
      {"{\"schema\":1," + required + ",\"residual_db\":-12}", true},
      {"{" + required + "}", false},
      {"{\"schema\":256," + required + "}", false},
      {"{\"schema\":1," + required + ",\"length_samples\":-1}", false},
      {"{\"schema\":1," + required + ",\"engine\":\"again\"}", false},
      {"{\"schema\":1," + required + ",\"source_size\":5.0}", false},
      {"{\"schema\":1," + required + ",\"source_size\":5e0}", false},
      {"{\"schema\":1," + required + ",\"engine\":3}", false},
      {"[1,2,3]", false},
      {"{\"schema\":1," + required, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(sidecar_from_text(c.text)), c.valid) << c.text;
  }
}

// A cache entry written by hand: sidecar plus four WAV lanes.
void write_cache_entry(const fs::path& root, const fs::path& track, std::uint64_t source_size, std::size_t lane_frames,
                       std::size_t missing = 99) {
  const fs::path dir = track_stems_dir(root, track);
  fs::create_directories(dir);
  StemSidecar s = sample_sidecar();
  // The size is the caller's to choose, so a test can write an entry that matches the track or one
  // that looks stale.
  s.source_size = source_size;
  test::write_file(dir / "stems.json", sidecar_to_text(s));
  for (std::size_t k = 0; k < 4; ++k) {
    // The default for missing is 99, which matches no lane index, so all four files are written
    // unless a test names one to leave out.
    if (k == missing) continue;
    // Each lane is a constant: 0.1 for vocals, 0.2 for drums, 0.3 for bass and 0.4 for other. One
    // sample is enough to tell which lane was loaded.
    test::write_wav(dir / (std::string(kStemNames[k]) + ".wav"),
                    test::stereo(std::vector<float>(lane_frames, 0.1f * static_cast<float>(k + 1))), 2, 48000,
                    test::WavFormat::Float32);
  }
}

TEST(StemsValidity, NeedsTheSidecarTheFourFilesAndTheSameSourceSize) {
  TempDir dir;
  const fs::path root = dir / "stems";
  const fs::path track = write_track(dir, "t.wav", 4800);
  const auto size = fs::file_size(track);

  EXPECT_FALSE(read_valid_sidecar(root, track));
  write_cache_entry(root, track, size, 4800);
  auto valid = read_valid_sidecar(root, track);
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid->first, track_stems_dir(root, track));

  // A new modification time with the same size is still valid.
  fs::last_write_time(track, fs::last_write_time(track) + std::chrono::hours(1));
  EXPECT_TRUE(read_valid_sidecar(root, track));

  // The track is unchanged but the recorded size is one byte off, which is enough to make the
  // entry stale.
  write_cache_entry(root, track, size + 1, 4800);
  EXPECT_FALSE(read_valid_sidecar(root, track));

  // write_cache_entry only skips the missing lane and deletes nothing, so the bass file from the
  // earlier call would still be there without this.
  fs::remove_all(track_stems_dir(root, track));
  write_cache_entry(root, track, size, 4800, /*missing=*/2);
  EXPECT_FALSE(read_valid_sidecar(root, track));
}

TEST(AttachCachedStems, PadsLanesWithinTheToleranceAndRefusesLongerGaps) {
  TempDir dir;
  set_data_dir(dir.path());
  const fs::path root = stems_root(dir.path());
  const fs::path track = write_track(dir, "t.wav", 48000);
  auto audio = audio_engine::decode_to_stereo_48k(track);
  ASSERT_TRUE(audio);

  // 4096 frames short is the largest gap that is still filled; the next case is short by 4097 and
  // is refused.
  write_cache_entry(root, track, fs::file_size(track), 48000 - 4096);
  auto attached = attach_cached_stems(*audio);
  ASSERT_TRUE(attached.stems);
  for (const auto& lane : attached.stems->lanes) ASSERT_EQ(audio_engine::frame_count(lane), 48000u);
  EXPECT_FLOAT_EQ((*attached.stems->bass())[0].left, 0.3f);
  // The lane ends at frame 43903, so the last deck frame is padding and must be silent, while
  // index 48000 - 4097 = 43903 below is the last real frame and keeps its value.
  EXPECT_EQ((*attached.stems->vocals())[47999], (audio_engine::StereoFrame{0.0f, 0.0f}));
  EXPECT_FLOAT_EQ((*attached.stems->vocals())[48000 - 4097].left, 0.1f);

  write_cache_entry(root, track, fs::file_size(track), 48000 - 4097);
  // The refusal does not come back as an error: the track is returned without stems and the reason
  // goes to standard error. 48000 - 4097 is the 43903 in the text, and vocals is named because it
  // is the first lane.
  testing::internal::CaptureStderr();
  auto refused = attach_cached_stems(*audio);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(refused.stems);
  EXPECT_EQ(err, "[stems] lane vocals length 43903 vs deck 48000 exceeds tolerance \u2014 playing premixed audio\n");

  // Longer lanes are cut to the track's length.
  write_cache_entry(root, track, fs::file_size(track), 48000 + 100);
  auto cut = attach_cached_stems(*audio);
  ASSERT_TRUE(cut.stems);
  EXPECT_EQ(audio_engine::frame_count(cut.stems->other()), 48000u);
}

TEST(AttachCachedStems, LeavesTheTrackAloneWithoutADataFolderOrAValidEntry) {
  TempDir dir;
  const fs::path track = write_track(dir, "t.wav", 4800);
  auto audio = audio_engine::decode_to_stereo_48k(track);
  ASSERT_TRUE(audio);
  write_cache_entry(stems_root(dir.path()), track, fs::file_size(track), 4800, /*missing=*/3);
  EXPECT_FALSE(attach_cached_stems(*audio).stems);  // no data folder yet
  set_data_dir(dir.path());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(attach_cached_stems(*audio).stems);  // three files only
  // A missing or incomplete entry is an ordinary case and prints nothing, unlike the lane length
  // mismatch above.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(NullSeparator, WritesQuartersAndReportsSixSteps) {
  TempDir dir;
  const fs::path track = write_track(dir, "t.wav", 4800);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  NullSeparator sep;
  auto r = sep.separate(
      track, dir / "out", [&](std::uint64_t d, std::uint64_t t) { steps.emplace_back(d, t); }, [] { return false; });
  ASSERT_TRUE(r) << r.error().to_string();
  // The count starts with 0 of 5 before any work is done, so five units of work give six calls.
  EXPECT_EQ(steps,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
  // Four quarters add up to the input exactly, so nothing is left over, and a residual of zero is
  // minus infinity in decibels.
  EXPECT_EQ(r->residual, -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(r->model_detail);
  EXPECT_EQ(r->length, 4800u);
  EXPECT_EQ(r->sample_rate, 48000u);
  auto input = audio_engine::decode_to_stereo_48k(track);
  auto vocals = audio_engine::decode_to_stereo_48k(r->files[0]);
  ASSERT_TRUE(input && vocals);
  for (std::size_t i = 0; i < 4800; ++i) {
    // Scaling by 0.25 only changes a float's exponent, so exact equality is a fair test here.
    ASSERT_EQ((*vocals->samples)[i].left, (*input->samples)[i].left * 0.25f);
  }
  // The progress function is empty in this call and both functions are empty in the next, so a
  // separator has to check them before calling.
  auto cancelled = sep.separate(track, dir / "out2", {}, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().to_string(), "cancelled");
  auto bad = sep.separate(dir / "missing.wav", dir / "out3", {}, {});
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix; the rest of the text varies with the folder and the
  // cause.
  EXPECT_EQ(bad.error().to_string().rfind("decode failed: open ", 0), 0u);
}

TEST(SeparatorFromSettings, ChoosesByTheEngineSettingExactly) {
  TempDir dir;
  // Clears the variable for this test, so a value in the developer's own environment cannot affect
  // which separator is chosen.
  ScopedEnv env("TORVEX_STEMS_CLI", std::nullopt);
  auto db = open_db(dir);
  struct Case {
    const char* value;
    const char* engine_or_error;
  };
  // The setting is neither trimmed nor lower-cased before it is compared. In the error text it
  // appears quoted, with quotes, backslashes and line ends escaped, so a stray blank can be seen.
  const Case cases[] = {
      {"null", "null"},
      {"Null", "unknown stems.engine setting: \"Null\""},
      {" null", "unknown stems.engine setting: \" null\""},
      {"", "unknown stems.engine setting: \"\""},
      {"a\"b\\c\n", "unknown stems.engine setting: \"a\\\"b\\\\c\\n\""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db.set_setting("stems.engine", c.value));
    auto sep = separator_from_settings(db);
    // The second column is an engine name on success and an error text on failure. A wrong outcome
    // of either kind therefore fails the comparison in the branch it lands in.
    if (sep) {
      EXPECT_EQ((*sep)->engine_id(), c.engine_or_error) << c.value;
    } else {
      EXPECT_EQ(sep.error().to_string(), c.engine_or_error) << c.value;
    }
  }
}

TEST(SeparatorFromSettings, WithoutAProgramAnywhereGivesTheNotFoundText) {
  TempDir dir;
  ScopedEnv env("TORVEX_STEMS_CLI", std::nullopt);
  auto db = open_db(dir);
  // A path of blanks counts as no path. With the variable cleared as well, the search runs out of
  // candidates and the error tells the user what to set.
  ASSERT_TRUE(db.set_setting("stems.cli_path", "   "));
  auto sep = separator_from_settings(db);
  ASSERT_FALSE(sep);
  const std::string text = sep.error().to_string();
  EXPECT_EQ(text,
            "torvex-stems CLI not found: set the stems.cli_path setting (or TORVEX_STEMS_CLI) to the built binary, "
            "or switch stems.engine to \"null\" for the stub");
  EXPECT_EQ(text.size(), 147u);
}

TEST(CliSeparatorResolve, TakesTheFirstRegularFileAndFindsTheDefaultModel) {
  TempDir dir;
  fs::create_directories(dir / "app/bin");
  const fs::path program = write_script(dir, "app/bin/torvex-stems", "exit 0\n");
  ScopedEnv env("TORVEX_STEMS_CLI", program.string());
  // A missing setting path is skipped; one with a trailing blank is tried as it is.
  auto r = CliSeparator::resolve((program.string() + " "), std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->program(), program);
  // No model file exists yet. The program is still accepted, and the model is simply left unset.
  EXPECT_FALSE(r->model());

  // This folder is empty on purpose: a models folder without the file in it must not end the
  // search.
  fs::create_directories(dir / "app/bin/models");
  fs::create_directories(dir / "models");
  test::write_file(dir / "models/htdemucs.safetensors", "m");
  auto far = CliSeparator::resolve(std::nullopt, std::nullopt);
  ASSERT_TRUE(far);
  // The expected path keeps its "../.." as joined to the program's folder; it leads from app/bin
  // back to the models folder at the top.
  EXPECT_EQ(far->model(), dir / "app/bin" / "../../models/htdemucs.safetensors");
  test::write_file(dir / "app/bin/models/htdemucs.safetensors", "m");
  auto near = CliSeparator::resolve(std::nullopt, std::nullopt);
  ASSERT_TRUE(near);
  // The far model is still there, so this also shows that the one beside the program comes first.
  EXPECT_EQ(near->model(), dir / "app/bin/models/htdemucs.safetensors");
  // An explicit model is taken as given: it replaces the default that would have been found, and
  // no file was created at this path.
  auto given = CliSeparator::resolve(std::nullopt, std::string("/given/model"));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->model(), fs::path("/given/model"));
}

TEST(CliSeparator, ReadsProgressLinesStrictly) {
  TempDir dir;
  // The script prints good and bad progress lines, then creates four empty lanes and a manifest.
  const fs::path program = write_script(dir, "fake-stems", R"(
out="$4"
for line in '  separating chunk 3 / 12  ' 'separating chunk +3/12' 'separating chunk -1/12' \
            'separating chunk 3/' 'separating chunk 3' 'Separating chunk 3/12' 'separating chunk 7/5'; do
  echo "$line" >&2
done
echo separating >&1
for s in vocals drums bass other; do : > "$out/$s.wav"; done
printf '{"engine":"demucs","model":"htdemucs","model_sha256":"0123456789abcdef","sample_rate":44100,"length_samples":7,"residual_db":-20.5,"extra":1}' > "$out/manifest.json"
)");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  CliSeparator sep(program, std::nullopt);
  auto r = sep.separate(
      dir / "in.wav", dir / "out", [&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); },
      [] { return false; });
  ASSERT_TRUE(r) << r.error().to_string();
  // Three of the seven lines count. Blanks around the text and the slash and a plus sign are
  // allowed, and 7/5 is passed on although it exceeds its total. A minus sign, a missing total and
  // a capital S are ignored.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 12}, {3, 12}, {7, 5}}));
  // The detail is engine, model and the first 12 digits of the checksum: 0123456789abcdef is cut
  // to 0123456789ab.
  EXPECT_EQ(r->model_detail, "demucs:htdemucs@0123456789ab");
  EXPECT_EQ(r->sample_rate, 44100u);
  // The length comes from the manifest, not from the lane files, which are empty here.
  EXPECT_EQ(r->length, 7u);
  EXPECT_EQ(r->residual, -20.5);
  EXPECT_EQ(r->files[2], dir / "out" / "bass.wav");
}

TEST(CliSeparator, ReportsEachFailureWithItsText) {
  TempDir dir;
  const std::string all_files = R"(for s in vocals drums bass other; do : > "$4/$s.wav"; done
)";
  const std::string manifest =
      R"(printf '{"engine":"e","model":"m","model_sha256":"abc","sample_rate":48000,"length_samples":1,"residual_db":0}' > "$4/manifest.json"
)";
  struct Case {
    std::string script;
    std::string error;  // empty: succeeds; a leading '~' means "contains"
  };
  // A bad exit is reported as such even though the lanes and the manifest are missing too. With
  // drums and bass both absent, drums is named, as the lanes are checked in their fixed order. The
  // last row succeeds, and its three-digit checksum is used whole because there is nothing to cut.
  const Case cases[] = {
      {"exit 1\n", "torvex-stems exited with 1"},
      {"kill -9 $$\n", "torvex-stems exited with signal"},
      {all_files, "read " + (dir / "out/manifest.json").string() + ": No such file or directory (os error 2)"},
      {all_files +
           R"(printf '{"engine":"e","model":"m","sample_rate":1,"length_samples":1,"residual_db":0}' > "$4/manifest.json")",
       "parse manifest.json: missing field `model_sha256`"},
      {all_files +
           R"(printf '{"engine":"e","engine":"e","model":"m","model_sha256":"a","sample_rate":1,"length_samples":1,"residual_db":0}' > "$4/manifest.json")",
       "parse manifest.json: duplicate field `engine`"},
      {manifest + R"(: > "$4/vocals.wav"; : > "$4/drums.wav"; : > "$4/other.wav")",
       "separator did not produce bass.wav"},
      {manifest + R"(: > "$4/vocals.wav"; : > "$4/other.wav")", "separator did not produce drums.wav"},
      {all_files + manifest, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path program = write_script(dir, "p" + std::to_string(n++), c.script);
    // Lanes left by the previous case would hide a missing one in the next. The scripts write into
    // this folder without creating it, so separate() has to make it.
    fs::remove_all(dir / "out");
    CliSeparator sep(program, std::nullopt);
    auto r = sep.separate(dir / "in.wav", dir / "out", {}, {});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->model_detail, "e:m@abc");
    } else {
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
  CliSeparator missing(dir / "nope", std::nullopt);
  auto r = missing.separate(dir / "in.wav", dir / "out", {}, {});
  ASSERT_FALSE(r);
  // The failure to start the program is reported as its own step, before any output is looked for.
  // Error 2 is the system's code for a file that does not exist.
  EXPECT_EQ(r.error().to_string(), "spawn " + (dir / "nope").string() + ": No such file or directory (os error 2)");
}

TEST(CliSeparator, PassesTheModelAndCancelsARunningProgram) {
  TempDir dir;
  // The script never ends by itself, so the test returns only if cancelling really stops the
  // program. It records its arguments first, before any progress line can lead to the cancel.
  const fs::path program = write_script(dir, "slow", R"(
echo "$@" > "$4/args"
while :; do echo 'separating chunk 1/2' >&2; sleep 0.05; done
)");
  CliSeparator sep(program, fs::path("/models/m.safetensors"));
  int progress_calls = 0;
  auto r = sep.separate(
      dir / "in.wav", dir / "out", [&](std::uint64_t, std::uint64_t) { ++progress_calls; },
      [&] { return progress_calls >= 2; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "cancelled");
  std::ifstream args(dir / "out/args");
  std::string line;
  std::getline(args, line);
  // The shell joins the arguments with single blanks, which fixes their order: the command word,
  // the input, the output folder, then the model.
  EXPECT_EQ(line, "separate " + (dir / "in.wav").string() + " --out " + (dir / "out").string() +
                      " --model /models/m.safetensors");
}

TEST(StemsCache, ASeparationThroughTheProgramFillsTheCache) {
  TempDir dir;
  // Nothing is written to the settings, so the engine is the default one and its program is found
  // through this variable.
  ScopedEnv env("TORVEX_STEMS_CLI", std::string(kTool));
  auto db = open_db(dir);
  auto sep = separator_from_settings(db);
  ASSERT_TRUE(sep) << sep.error().to_string();
  EXPECT_EQ((*sep)->engine_id(), "torvex-stems-cli");
  EXPECT_EQ((*sep)->model_version(), "demucs-rs:htdemucs-v4");

  // 12 s at 44.1 kHz: two chunks of the program's 10 s, resampled on the way.
  const fs::path track = dir / "song.wav";
  const auto mono = test::noise(44100 * 12, 0.3f, 5);
  const auto tone = test::sine(80.0, 44100 * 12, 0.4f, 44100.0);
  std::vector<float> left(mono.size());
  // The left channel is noise plus the 80 Hz tone, the right channel the tone alone. Peaks stay
  // within 0.3 + 0.4 = 0.7.
  for (std::size_t i = 0; i < mono.size(); ++i) left[i] = mono[i] + tone[i];
  test::write_wav(track, test::stereo(left, tone), 2, 44100, test::WavFormat::Float32);
  const fs::path root = stems_root(dir.path());

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto sidecar = separate_track_to_cache(
      **sep, track, root, [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); }, [] { return false; });
  ASSERT_TRUE(sidecar) << sidecar.error().to_string();
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(sidecar->engine, "torvex-stems-cli");
  EXPECT_EQ(sidecar->model, "demucs-rs:htdemucs-v4");
  ASSERT_TRUE(sidecar->model_detail);
  // Only the start is compared, because the text after the @ is a checksum of the model.
  EXPECT_EQ(sidecar->model_detail->rfind("torvex-stems:filterbank-v1@", 0), 0u);
  EXPECT_EQ(sidecar->sample_rate, 48000u);
  // 12 s is 529200 frames in the file and 576000 at 48 kHz. The lanes must have the converted
  // length, since that is what the deck plays.
  EXPECT_EQ(sidecar->length_samples, 48000u * 12);
  EXPECT_EQ(sidecar->source_size, fs::file_size(track));
  EXPECT_EQ(sidecar->source_path, track.string());
  EXPECT_TRUE(sidecar->source_mtime_ms);

  auto valid = read_valid_sidecar(root, track);
  ASSERT_TRUE(valid);
  EXPECT_TRUE(fs::exists(valid->first / "manifest.json"));
  // The work is done in a folder named .tmp- plus the key. After a success it must no longer stand
  // beside the finished one.
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
  }

  // The deck load picks the lanes up, and they add back up to the track.
  set_data_dir(dir.path());
  auto audio = audio_engine::decode_to_stereo_48k(track);
  ASSERT_TRUE(audio);
  auto attached = attach_cached_stems(*audio);
  ASSERT_TRUE(attached.stems);
  const auto mix = interleaved(attached.samples);
  // The lanes are added up sample by sample. Comparing the largest single difference, not an
  // average, keeps a short glitch, such as one where two chunks meet, from being averaged away.
  std::vector<float> sum(mix.size(), 0.0f);
  std::vector<double> lane_rms;
  for (const auto& lane : attached.stems->lanes) {
    const auto v = interleaved(lane);
    ASSERT_EQ(v.size(), mix.size());
    for (std::size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
    lane_rms.push_back(test::rms(v));
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < mix.size(); ++i) worst = std::max(worst, double(std::fabs(sum[i] - mix[i])));
  EXPECT_LT(worst, 1e-5);
  // The 80 Hz tone lands in the bass lane; every lane carries something.
  EXPECT_GT(lane_rms[2], 0.2);
  // The tone alone has an RMS of 0.4 / sqrt(2), about 0.28, in both channels, so 0.2 for the bass
  // lane leaves room for filter losses. The low floor here only shows that no lane is silent.
  for (double r : lane_rms) EXPECT_GT(r, 1e-4);
}

TEST(StemsCache, ACancelledSeparationKeepsTheOldFolderAndLeavesNoTemporaryOne) {
  TempDir dir;
  // 25 s makes three chunks of the program's 10 s, so work remains when the first progress report
  // triggers the cancel.
  const fs::path track = write_track(dir, "song.wav", 48000 * 25);
  const fs::path root = stems_root(dir.path());
  // The first entry comes from the stub, so its sidecar names another engine than the program run
  // below. If the cancelled run had replaced it, the text comparison would fail.
  NullSeparator null_sep;
  auto first = separate_track_to_cache(null_sep, track, root, {}, {});
  ASSERT_TRUE(first) << first.error().to_string();
  const std::string before = test::read_file(track_stems_dir(root, track) / "stems.json");

  CliSeparator cli(kTool, std::nullopt);
  bool started = false;
  // The first progress call sets the flag that the cancel function reads, so the run is stopped in
  // the middle and not before it starts.
  auto r = separate_track_to_cache(
      cli, track, root, [&](std::uint64_t, std::uint64_t) { started = true; }, [&] { return started; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "cancelled");
  EXPECT_EQ(test::read_file(track_stems_dir(root, track) / "stems.json"), before);
  EXPECT_TRUE(read_valid_sidecar(root, track));
  // A cancelled run has to clear its own working folder, while the finished entry stays valid and
  // in use.
  EXPECT_FALSE(fs::exists(root / (".tmp-" + track_key(track))));
}

TEST(StemsCache, ALeftoverTemporaryFolderIsReplacedAndAVanishedTrackLeavesItBehind) {
  TempDir dir;
  const fs::path track = write_track(dir, "song.wav", 4800);
  const fs::path root = stems_root(dir.path());
  const fs::path temp = root / (".tmp-" + track_key(track));
  // Leaves behind what an interrupted earlier run would: a working folder for the same key, with
  // foreign content in it.
  fs::create_directories(temp / "junk");
  test::write_file(temp / "junk/file", "x");

  // A separator that removes the track file while it works.
  struct Vanishing final : StemSeparator {
    std::string engine_id() const override { return "v"; }
    std::string model_version() const override { return "v1"; }
    foundation::Result<SeparatedStems> separate(const fs::path& in, const fs::path& out, const ProgressFn& p,
                                                const CancelFn& c) const override {
      // The real work is done first and the lanes are complete. Removing the track afterwards
      // makes the later step fail that still needs the source file.
      auto r = NullSeparator().separate(in, out, p, c);
      fs::remove(in);
      return r;
    }
  } vanishing;
  auto r = separate_track_to_cache(vanishing, track, root, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "No such file or directory (os error 2)");
  // On this path the working folder stays, with the new lanes in it. The junk from before is gone
  // because the folder is emptied before the separator starts, and no finished folder appears, so
  // the cache never shows an entry without a sidecar.
  EXPECT_TRUE(fs::exists(temp / "vocals.wav"));
  EXPECT_FALSE(fs::exists(temp / "junk"));
  EXPECT_FALSE(fs::exists(track_stems_dir(root, track)));
}

}  // namespace
}  // namespace torvex::stems
