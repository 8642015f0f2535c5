// The sampler operations and the slot rows they write: their check order
// without an engine, their work on the process-wide engine on a virtual
// output driven by the test, and the restore of the stored slots in a
// second process on the same data folder.

#include "ffi/clip_ops.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "core_api/ffi/error_texts.h"
#include "core_api/ffi/ffi_test_support.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi/clip_settings.h"
#include "ffi_common/clip_marks.h"
#include "engine_start/engine_start.h"
#include "ffi/mixer_ops.h"
#include "ffi/session_snapshot.h"
#include "ffi_common/core_state.h"
#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::ffi {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;

// Carries the data folder from the parent test to the child process; while it is unset, the child
// test skips itself.
constexpr const char* kChildDirVariable = "TORVEX_TEST_CLIP_RESTORE_DIR";

using test_support::settings_row;
using test_support::text;

// Writes a settings row directly, past the checks of the operations, so that tests can plant
// damaged values. The folder must be initialized first. A failed ASSERT leaves only this helper,
// not the test that called it.
void store_row(const std::string& key, const std::string& value) {
  auto db = database();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->set_setting(key, value));
}

// A WAV of `seconds` of a constant level on both channels.
void write_level_wav(const std::filesystem::path& path, double seconds, float level,
                     test::WavFormat format = test::WavFormat::Float32) {
  // Samples are interleaved, two per frame: 0.5 s gives 24000 frames and 48000 samples. The
  // constant level lets a test predict an output sample from the gains alone, wherever in the clip
  // it falls.
  const auto frames = static_cast<std::size_t>(seconds * 48000.0);
  test::write_wav(path, std::vector<float>(2 * frames, level), 2, 48000, format);
}

json state() { return json::parse(ffi_clips_state()); }

// Each call has more than one thing wrong or missing, so the message that comes back shows which
// check runs first. No engine can start in this test.
TEST(ClipOps, TheSlotFirstThenTheMarkThenTheArgumentThenTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  const std::string bad_slot = "[invalid_argument] slot must be 0-15 (got 16)";
  // Slot 16 is one past the end. The load also names a file that isn't there, yet the answer must
  // be about the slot.
  const std::vector<std::function<std::string()>> slot_ops = {
      [] { return text(ffi_clip_load(16, "/x.wav")); },  [] { return text(ffi_clip_launch(16, 3)); },
      [] { return text(ffi_clip_release(16)); },         [] { return text(ffi_clip_stop(16)); },
      [] { return text(ffi_clip_clear(16)); },           [] { return text(ffi_clip_set_volume(16, 0.1f)); },
      [] { return text(ffi_clip_set_pitch(16, 1.0f)); }, [] { return text(ffi_clip_set_mode(16, "hold")); },
      [] { return text(ffi_clip_set_name(16, "x")); },   [] { return text(ffi_clip_set_color(16, 1)); },
  };
  for (const auto& op : slot_ops) EXPECT_EQ(op(), bad_slot);
  // An out-of-range slot is refused before anything is marked.
  EXPECT_FALSE(clip_slot_touched(16));

  // The calls run while the table is being filled, in row order, so by the time of the comparison
  // all marks have been set.
  struct Case {
    std::string got, expected;
  };
  // Slots 1 to 4 each get one edit, so their marks can be told apart; slot 5 gets only play
  // actions.
  const Case cases[] = {
      {text(ffi_clip_set_mode(1, "loop")), "[invalid_argument] mode must be 'one_shot', 'toggle_loop', or 'hold'"},
      {text(ffi_clip_set_color(2, 8)), "[invalid_argument] color_index must be 0-7 (got 8)"},
      {text(ffi_clip_load(3, "/no/such/file.wav")), "[invalid_argument] audio file not found: /no/such/file.wav"},
      {text(ffi_clip_set_volume(4, 0.5f)), kNoEngine},
      {text(ffi_clip_launch(5, std::nullopt)), kNoEngine},
      {text(ffi_clip_stop(5)), kNoEngine},
      {text(ffi_clips_set_quantize("half")), "[invalid_argument] quantize must be 'off', 'beat', 'bar', or 'phrase'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // Refused edits and edits without an engine still mark their slot; the
  // play actions mark nothing, nor does a refused quantize.
  for (int slot : {1, 2, 3, 4}) EXPECT_TRUE(clip_slot_touched(static_cast<std::uint8_t>(slot))) << slot;
  EXPECT_FALSE(clip_slot_touched(5));
  EXPECT_FALSE(clips_globals_touched());
  // This must follow the check that no global mark is set, because the edit sets it even though
  // the engine is missing.
  EXPECT_EQ(text(ffi_clips_set_bus_gain(0.5f)), kNoEngine);
  EXPECT_TRUE(clips_globals_touched());

  // Without an engine the object keeps its keys with null values and adds the reason, so a reader
  // of the state still gets valid JSON.
  EXPECT_EQ(ffi_clips_state(),
            R"({"bus_gain":null,"error":"realtime engine unavailable","quantize":null,"slots":null})");
}

// Runs the process-wide engine on a virtual output that moves only when a test renders buffers,
// which makes positions exact to the frame.
class LiveClips : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_engine::VirtualOutputBackend::Options options;
    options.clock = audio_engine::VirtualOutputBackend::Clock::Manual;
    output_ = test::virtual_output(options);
    // The backend has to be in place before running_engine() is asked for, so that the engine uses
    // this output.
    ASSERT_TRUE(audio_engine::use_output_backend_for_process_engine(output_));
    ASSERT_TRUE(initialize(tmp_.path().string()));
    engine_ = audio_engine::running_engine();
    ASSERT_TRUE(engine_);
  }

  // Reads the state afresh on every call, so two calls around an operation show its effect.
  json slot(std::size_t i) { return state()["slots"][i]; }
  // Returns interleaved stereo, so frame n starts at index 2 * n. The output keeps just its last
  // buffer, so buffers are rendered singly and joined. A buffer has 128 frames: 100 of them bring
  // a deck to frame 12800.
  std::vector<float> render(std::size_t buffers) {
    std::vector<float> all;
    for (std::size_t i = 0; i < buffers; ++i) {
      output_->render_buffers(1);
      const auto last = output_->streams().at(0).last_buffer;
      all.insert(all.end(), last.begin(), last.end());
    }
    return all;
  }

  // Members are destroyed in reverse order, so the engine and output pointers are let go before
  // the folder is.
  test::TempDir tmp_;
  std::shared_ptr<audio_engine::VirtualOutputBackend> output_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

TEST_F(LiveClips, EditsClampStoreAndAreWrittenAsTheSlotsRow) {
  // Out-of-range values are accepted and pulled to the nearest limit, not refused: volume to 0 or
  // 1, and pitch below from 20 to 12 semitones.
  EXPECT_EQ(text(ffi_clip_set_volume(3, 1.7f)), "ok");
  EXPECT_EQ(slot(3)["volume"], 1.0);
  EXPECT_EQ(text(ffi_clip_set_volume(3, -0.2f)), "ok");
  EXPECT_EQ(slot(3)["volume"], 0.0);
  EXPECT_EQ(text(ffi_clip_set_volume(3, 0.5f)), "ok");
  EXPECT_EQ(text(ffi_clip_set_pitch(3, 20.0f)), "ok");
  EXPECT_EQ(slot(3)["pitch_semitones"], 12.0);
  EXPECT_EQ(text(ffi_clip_set_mode(3, "TOGGLE_LOOP")), "ok");
  EXPECT_EQ(slot(3)["mode"], "toggle_loop");
  EXPECT_EQ(text(ffi_clip_set_name(3, "  Air horn \n")), "ok");
  EXPECT_EQ(text(ffi_clip_set_color(3, 7)), "ok");
  const auto db = tmp_.path() / "music_library.db";
  // The row holds the values after clamping and trimming, not those passed in. Each edit rewrites
  // the whole slot, and the path is null because nothing was loaded.
  EXPECT_EQ(
      settings_row(db, "clip.3"),
      R"({"color_index":7,"mode":"toggle_loop","name":"Air horn","path":null,"pitch_semitones":12.0,"volume":0.5})");
  // A name of nothing but spaces is empty after trimming and is stored as no name.
  EXPECT_EQ(text(ffi_clip_set_name(3, "   ")), "ok");
  EXPECT_TRUE(slot(3)["name"].is_null());

  EXPECT_EQ(text(ffi_clips_set_bus_gain(0.25f)), "ok");
  EXPECT_EQ(settings_row(db, "clips.bus_gain"), "0.250000");
  // The quantize row is already present although just the bus gain has been edited so far.
  EXPECT_EQ(settings_row(db, "clips.quantize"), "off");
  EXPECT_EQ(text(ffi_clips_set_quantize("Phrase")), "ok");
  EXPECT_EQ(settings_row(db, "clips.quantize"), "phrase");
  EXPECT_EQ(state()["quantize"], "phrase");
  EXPECT_EQ(state()["bus_gain"], 0.25);
}

TEST_F(LiveClips, ALoadAnswersTheSlotAndAFailedOneKeepsTheOldClipLaunchable) {
  const auto good = tmp_.path() / "good.wav";
  write_level_wav(good, 0.5, 0.25f);
  auto loaded = ffi_clip_load(0, good.string());
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  const json answer = json::parse(*loaded);
  EXPECT_EQ(answer["frames"], 24000);
  EXPECT_EQ(answer["loaded"], true);
  EXPECT_EQ(answer["path"], good.string());
  EXPECT_EQ(answer["index"], 0);
  // Fixes the number of fields, so that a new one in the answer has to be added here on purpose.
  EXPECT_EQ(answer.size(), 13u);

  // A file with no audio in it: the error is answered and recorded, the
  // render cores keep the clip that was there.
  const auto empty = tmp_.path() / "empty.wav";
  test::write_wav(empty, {}, 2, 48000);
  const auto failed = ffi_clip_load(0, empty.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), FfiErrorKind::AudioError);
  EXPECT_EQ(failed.error().message(), "no audio frames decoded from " + empty.string());
  const json s = slot(0);
  // The reported state now describes the failed file, while the audio side still holds the earlier
  // clip; the launch below plays that one.
  EXPECT_EQ(s["loaded"], false);
  EXPECT_EQ(s["frames"], 0);
  EXPECT_EQ(s["path"], empty.string());
  EXPECT_EQ(s["load_error"], "no audio frames decoded from " + empty.string());
  // The stored row names the failed file as well, not the clip that can still be heard.
  EXPECT_EQ(json::parse(settings_row(tmp_.path() / "music_library.db", "clip.0"))["path"], empty.string());

  // Velocity 64 of 127: about 0.504.
  ASSERT_TRUE(ffi_clip_launch(0, 64));
  const auto out = render(4);
  // Frame 300, left channel, lies within the 4 * 128 = 512 frames rendered. The 0.8 is the default
  // slot volume, and the product is about 0.0857.
  EXPECT_NEAR(out[2 * 300], 0.25f * (64.0f / 127.0f) * 0.8f * 0.85f, 1e-5f);
  EXPECT_EQ(slot(0)["state"], "playing");

  // A clear keeps the name and colour.
  ASSERT_TRUE(ffi_clip_set_name(0, "kick"));
  ASSERT_TRUE(ffi_clip_set_color(0, 4));
  ASSERT_TRUE(ffi_clip_clear(0));
  // The clear gets some buffers to take effect before the slot is expected to be idle.
  render(4);
  const json cleared = slot(0);
  EXPECT_TRUE(cleared["path"].is_null());
  EXPECT_EQ(cleared["loaded"], false);
  EXPECT_EQ(cleared["frames"], 0);
  EXPECT_EQ(cleared["name"], "kick");
  EXPECT_EQ(cleared["color_index"], 4);
  EXPECT_EQ(cleared["state"], "idle");
}

TEST_F(LiveClips, AToggleLoopLaunchStopsWhatIsPlayingAndVelocityAbove127IsFull) {
  const auto file = tmp_.path() / "loop.wav";
  write_level_wav(file, 0.05, 0.25f);
  ASSERT_TRUE(ffi_clip_load(1, file.string()));
  ASSERT_TRUE(ffi_clip_set_mode(1, "toggle_loop"));
  // Velocity 200 counts as 127, so the velocity factor is 1 and the expected level is 0.25 * 0.8 *
  // 0.85 = 0.17.
  ASSERT_TRUE(ffi_clip_launch(1, 200));
  // 40 * 128 = 5120 frames is more than two passes of the clip; a clip that played once would be
  // silent at the end.
  auto out = render(40);  // more than the clip's 2400 frames: it loops
  EXPECT_NEAR(out.back(), 0.25f * 0.8f * 0.85f, 1e-5f);
  EXPECT_EQ(slot(1)["state"], "playing");
  // In this mode a second launch of a playing slot stops it instead of starting it again.
  ASSERT_TRUE(ffi_clip_launch(1, std::nullopt));
  render(3);
  EXPECT_EQ(slot(1)["state"], "idle");
}

TEST_F(LiveClips, AQuantizedLaunchWaitsForTheFavouredDecksNextBar) {
  // Both deck tracks have to be silent, because the start of the clip is found as the first
  // nonzero sample of the mix.
  auto track = test::sine_audio(440.0, 48000 * 20, 0.0f, "/music/b.wav");
  track.bpm = 120.0;
  track.first_beat_offset_seconds = 0.0;
  engine_->load_deck_audio_direct(EngineDeck::B, track, true);
  // Deck A's bars fall a beat later: a launch anchored on it would start there.
  track.first_beat_offset_seconds = 0.5;
  // Deck A's first beat is at 0.5 s, frame 24000. A launch that followed deck A would be heard
  // 24000 - 12800 = 11200 frames into the rendering.
  engine_->load_deck_audio_direct(EngineDeck::A, track, true);
  render(100);  // deck B at frame 12800
  ASSERT_TRUE(ffi::ffi_mixer_crossfader(0.5));
  const auto file = tmp_.path() / "hit.wav";
  write_level_wav(file, 1.0, 0.25f);
  ASSERT_TRUE(ffi_clip_load(2, file.string()));
  ASSERT_TRUE(ffi_clips_set_quantize("bar"));
  ASSERT_TRUE(ffi_clip_launch(2, 127));
  // A bar of 120 BPM is 96000 frames: the next boundary of deck B.
  const auto out = render(700);
  EXPECT_EQ(slot(2)["state"], "playing");
  std::size_t first = 0;
  while (first < out.size() / 2 && out[2 * first] == 0.0f) ++first;
  // The count starts where the rendering started, so deck B's 12800 frames are added: 83200 +
  // 12800 = 96000. If the clip never sounded, the sum would be 102400 and the check would fail.
  EXPECT_EQ(first + 12800, 96000u);
}

TEST_F(LiveClips, AQuantizedLaunchStartsAtOnceWithoutAPlayingDeckThatHasATempo) {
  const auto file = tmp_.path() / "hit.wav";
  write_level_wav(file, 1.0, 0.25f);
  ASSERT_TRUE(ffi_clip_load(4, file.string()));
  ASSERT_TRUE(ffi_clips_set_quantize("phrase"));
  ASSERT_TRUE(ffi_clip_launch(4, 127));  // no deck plays
  // A single buffer, checked at its very first sample: any wait would leave a zero there.
  auto out = render(1);
  EXPECT_NE(out[0], 0.0f);
  ASSERT_TRUE(ffi_clip_stop(4));
  // Lets the stopped clip die away, so that the sound checked after the next launch comes from
  // that launch.
  render(3);
  // Deck B plays but has no tempo: still at once.
  auto track = test::sine_audio(440.0, 48000 * 5, 0.0f, "/music/untimed.wav");
  engine_->load_deck_audio_direct(EngineDeck::B, track, true);
  render(10);
  ASSERT_TRUE(ffi_clip_launch(4, 127));
  out = render(1);
  EXPECT_NE(out[0], 0.0f);
}

TEST_F(LiveClips, TheSnapshotEmbedsTheSamplerObject) {
  const auto file = tmp_.path() / "s.wav";
  write_level_wav(file, 0.1, 0.25f);
  ASSERT_TRUE(ffi_clip_load(15, file.string()));
  const json s = json::parse(ffi_session_snapshot());
  // The two objects are fetched one after the other; they can be compared because no buffer is
  // rendered in between.
  EXPECT_EQ(s["clips"], state());
  EXPECT_EQ(s["clips"]["slots"][15]["frames"], 4800);
}

// --- restore ---

// The second process: restores from the data folder the parent prepared
// and checks what came back. Skipped unless the parent runs it.
TEST(ClipRestoreChild, RestoresTheStoredSlots) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "run by ClipRestore.ASecondProcessRestoresEverySlotItCan";
  test::use_virtual_output_for_process_engine();
  ASSERT_TRUE(initialize(dir));
  ASSERT_TRUE(ffi_engine_start());
  // The start is repeated on purpose: the thread count below must still be 1, so a second start
  // doesn't restore again.
  ASSERT_TRUE(ffi_engine_start());
  // The restore runs on its own thread after the start has returned, so the slots can't be checked
  // before it reports its end.
  ASSERT_TRUE(test::wait_until([] { return clip_rehydrate_finished(); }));
  EXPECT_EQ(clip_rehydrate_threads_started(), 1);
  const json s = state();
  const std::string folder = dir;

  // Slot 3: its volume and its file.
  EXPECT_EQ(s["slots"][3]["volume"], 0.5);
  EXPECT_EQ(s["slots"][3]["loaded"], true);
  EXPECT_EQ(s["slots"][3]["frames"], 24000);
  EXPECT_EQ(s["slots"][3]["name"], "horn");
  EXPECT_EQ(s["slots"][3]["color_index"], 5);
  EXPECT_EQ(s["slots"][3]["mode"], "hold");
  // Slot 4: fallbacks and clamps.
  EXPECT_EQ(s["slots"][4]["mode"], "one_shot");
  EXPECT_EQ(s["slots"][4]["volume"], 1.0);
  EXPECT_EQ(s["slots"][4]["pitch_semitones"], -12.0);
  // Slot 5: not JSON, left at the defaults; slot 6 after it still restored.
  EXPECT_EQ(s["slots"][5]["volume"], static_cast<double>(0.8f));
  EXPECT_TRUE(s["slots"][5]["name"].is_null());
  EXPECT_EQ(s["slots"][6]["volume"], static_cast<double>(0.8f));
  EXPECT_EQ(s["slots"][6]["name"], "six");
  // Slot 7: its file is gone.
  EXPECT_EQ(s["slots"][7]["path"], folder + "/gone.wav");
  EXPECT_EQ(s["slots"][7]["loaded"], false);
  EXPECT_TRUE(s["slots"][7]["load_error"].is_string());
  EXPECT_EQ(s["slots"][7]["name"], "gone");
  // Each of the other formats loads.
  EXPECT_EQ(s["slots"][8]["loaded"], true);
  EXPECT_EQ(s["slots"][9]["loaded"], true);
  // The source had 24000 frames, but an MP3 encoder works in fixed blocks and adds padding, so a
  // lower bound is checked instead of the exact count.
  EXPECT_GT(s["slots"][9]["frames"].get<int>(), 20000);
  // Sampler-wide values.
  EXPECT_EQ(s["quantize"], "beat");
  EXPECT_EQ(s["bus_gain"], 0.75);
}

// Stores rows in this process, then runs this same test binary again, limited to ClipRestoreChild,
// on the same folder. The rows written here and the values expected there have to be changed
// together.
TEST(ClipRestore, ASecondProcessRestoresEverySlotItCan) {
  test::TempDir tmp;
  const auto folder = tmp.path();
  {
    // The first process (this one) writes rows through the operations.
    test::use_virtual_output_for_process_engine();
    ASSERT_TRUE(initialize(folder.string()));
    ASSERT_TRUE(ffi_engine_start());
    // The first process has a restore of its own; it must be over before the edits begin, or the
    // two would overlap.
    ASSERT_TRUE(test::wait_until([] { return clip_rehydrate_finished(); }));
    write_level_wav(folder / "horn.wav", 0.5, 0.2f);
    ASSERT_TRUE(ffi_clip_load(3, (folder / "horn.wav").string()));
    ASSERT_TRUE(ffi_clip_set_volume(3, 0.5f));
    ASSERT_TRUE(ffi_clip_set_name(3, "horn"));
    ASSERT_TRUE(ffi_clip_set_color(3, 5));
    ASSERT_TRUE(ffi_clip_set_mode(3, "hold"));
    ASSERT_TRUE(ffi_clips_set_quantize("beat"));
    ASSERT_TRUE(ffi_clips_set_bus_gain(0.75f));
    // Rows as an older or damaged store may hold them.
    store_row("clip.4", R"({"mode":"scratchy","volume":3,"pitch_semitones":-40,"extra":1})");
    store_row("clip.5", "not json at all");
    store_row("clip.6", R"({"name":"six"})");
    store_row("clip.7", json{{"path", (folder / "gone.wav").string()}, {"name", "gone"}}.dump());
    // The encoders take 16-bit PCM.
    write_level_wav(folder / "f.wav", 0.5, 0.2f, test::WavFormat::Pcm16);
    ASSERT_TRUE(test::encode_flac(folder / "f.wav", folder / "f.flac"));
    ASSERT_TRUE(test::encode_mp3(folder / "f.wav", folder / "f.mp3"));
    store_row("clip.8", json{{"path", (folder / "f.flac").string()}}.dump());
    store_row("clip.9", json{{"path", (folder / "f.mp3").string()}}.dump());
  }
  // Set before the child is started so that the child inherits it.
  test::ScopedEnv child(kChildDirVariable, folder.string());
  process_runner::Command command;
  // The link names the running executable, so the child is the same build; this works on Linux.
  command.program = std::filesystem::read_symlink("/proc/self/exe");
  command.arguments = {"--gtest_filter=ClipRestoreChild.RestoresTheStoredSlots"};
  command.standard_output.capture = true;
  command.time_limit = std::chrono::seconds(120);
  auto exit = process_runner::run(command);
  ASSERT_TRUE(exit) << exit.error().to_string();
  EXPECT_TRUE(exit->success()) << exit->standard_output;
  // Exit code 0 isn't enough: a skipped test, or a filter that matches nothing, would also
  // succeed. One passed test shows that the child really ran its checks.
  EXPECT_NE(exit->standard_output.find("[  PASSED  ] 1 test"), std::string::npos) << exit->standard_output;
}

TEST(ClipRestore, AnEditMadeWhileTheRestoreRunsWins) {
  test::TempDir tmp;
  test::use_virtual_output_for_process_engine();
  ASSERT_TRUE(initialize(tmp.path().string()));
  // A long file, so that the edit below most likely lands while it decodes;
  // wherever it lands, the edit must stand.
  write_level_wav(tmp.path() / "long.wav", 60.0, 0.2f);
  store_row("clip.0", json{{"path", (tmp.path() / "long.wav").string()}, {"volume", 0.9}, {"name", "old"}}.dump());
  store_row("clips.quantize", "phrase");
  ASSERT_TRUE(ffi_engine_start());
  // The edits come straight after the start, without a wait, and mark the slot as touched. The
  // restore must then leave the whole slot alone, including the file it was still loading.
  ASSERT_TRUE(ffi_clip_set_volume(0, 0.3f));
  ASSERT_TRUE(ffi_clip_set_name(0, "live"));
  ASSERT_TRUE(ffi_clips_set_quantize("beat"));
  ASSERT_TRUE(test::wait_until([] { return clip_rehydrate_finished(); }, std::chrono::seconds(60)));
  const json s = state();
  EXPECT_EQ(s["slots"][0]["volume"], static_cast<double>(0.3f));
  EXPECT_EQ(s["slots"][0]["name"], "live");
  EXPECT_EQ(s["slots"][0]["loaded"], false);  // the restored load was dropped
  EXPECT_EQ(s["quantize"], "beat");
}

TEST(ClipRestore, HeadlessRestoresNothingAndChangesNoRow) {
  test::TempDir tmp;
  // The folder and the row are set up before the headless switch, so the row is there for a
  // restore that must not happen.
  ASSERT_TRUE(initialize(tmp.path().string()));
  store_row("clip.2", R"({"volume":0.1})");
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  EXPECT_EQ(text(ffi_engine_start()), kNoEngine);
  EXPECT_EQ(clip_rehydrate_threads_started(), 0);
  EXPECT_EQ(settings_row(tmp.path() / "music_library.db", "clip.2"), R"({"volume":0.1})");
}

TEST(ClipRestore, SlotSettingsReadWithTheirFallbacks) {
  struct Case {
    const char* text;
    ClipSlotSetting expected;
  };
  // A bad field falls back alone and doesn't spoil the others. Colour 259 is cut to one byte, 259
  // - 256 = 3, while -1 and 2.0 give the default. Valid JSON that isn't an object, such as [1,2],
  // gives all defaults.
  const Case cases[] = {
      {R"({})", {}},
      {"[1,2]", {}},
      {R"({"color_index":259,"mode":"HOLD","name":"n","path":"/p","pitch_semitones":3.5,"volume":0.25})",
       {"/p", "n", 0.25f, 3.5f, clip_engine::ClipPlayMode::Hold, 3}},
      {R"({"color_index":-1,"mode":7,"name":1,"path":false,"pitch_semitones":"x","volume":null})", {}},
      {R"({"color_index":2.0})", {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_clip_slot_setting(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // Text that isn't JSON at all is an error, unlike the wrong field types above.
  EXPECT_FALSE(parse_clip_slot_setting("{"));
  // The volume appears as 0.800000011920929 because the float is widened to double before it is
  // written.
  EXPECT_EQ(
      build_clip_slot_setting(0.8f, 0.0f, clip_engine::ClipPlayMode::OneShot, std::nullopt, std::nullopt, 0),
      R"({"color_index":0,"mode":"one_shot","name":null,"path":null,"pitch_semitones":0.0,"volume":0.800000011920929})");
  EXPECT_EQ(clip_setting_key(12), "clip.12");
  EXPECT_EQ(format_clip_bus_gain(1.0f), "1.000000");
  EXPECT_EQ(format_clip_bus_gain(0.5f), "0.500000");
}

}  // namespace
}  // namespace torvex::ffi
