// Deck loads through the live engine on the virtual output: decode thread,
// tempo and first beat, cached stems, autoplay, racing loads.

#include "deck_load/deck_load.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "beatgrid/beatgrid.h"
#include "bpm_detection/bpm_detection.h"
#include "engine/audio_engine/engine_test_support.h"
#include "set_recording/markers.h"
#include "stems/stems.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace {

// Every name a thread of this process gave itself, with its kernel id, in
// order. The threads the product starts name themselves first thing, and an
// analysis can end before a listing of the process's threads would see it,
// so the tests read who ran where from here.
struct SelfNamed {
  // Taken with gettid() on the thread itself, so it can be compared with the other records after
  // the thread has ended.
  pid_t tid;
  std::string name;
};
// Entries are only appended, so an index into names stays good as a mark: self_namings() gives the
// length before a load, and self_named() reads from there on. Threads write here while the test
// reads, so each access holds the mutex.
struct SelfNamedThreads {
  std::mutex mutex;
  std::vector<SelfNamed> names;
};
// Never destroyed: a thread may name itself while the process ends.
SelfNamedThreads& self_named_threads() {
  // The initialisation of a local static runs once even when several threads arrive together, so
  // their first namings land in one list.
  static auto* threads = new SelfNamedThreads;
  return *threads;
}

}  // namespace

// Stands in for the C library's, which it then calls: the product's threads
// name themselves through it.
extern "C" int pthread_setname_np(pthread_t thread, const char* name) {
  using Setname = int (*)(pthread_t, const char*);
  // RTLD_NEXT looks for the name after this program in the search order. Calling
  // pthread_setname_np by name here would come back to this function and recurse without end.
  static const auto next = reinterpret_cast<Setname>(dlsym(RTLD_NEXT, "pthread_setname_np"));
  // gettid() gives the caller's id, which belongs to the name only when a thread names itself. A
  // naming of some other thread is passed on unrecorded.
  if (pthread_equal(thread, pthread_self()) != 0) {
    auto& threads = self_named_threads();
    const std::lock_guard lock(threads.mutex);
    threads.names.push_back({gettid(), name});
  }
  // The real call still has to happen, because threads_named() reads the kernel's copy of the name
  // from /proc. Linux takes at most 15 characters, and "torvex-decode-D" has exactly 15, so a
  // longer prefix would fail here and the thread would go uncounted.
  return next(thread, name);
}

namespace torvex::audio_engine {
namespace {

namespace fs = std::filesystem;
using test::make_engine;
using test::wait_until;

// The kernel ids of the threads that gave themselves `name`, from the
// `from`th naming on.
std::vector<pid_t> self_named(const std::string& name, std::size_t from = 0) {
  // Returns a copy of the ids, so the caller works on them without the lock. A `from` at or past
  // the end gives an empty list.
  auto& threads = self_named_threads();
  const std::lock_guard lock(threads.mutex);
  std::vector<pid_t> tids;
  for (std::size_t i = from; i < threads.names.size(); ++i) {
    if (threads.names[i].name == name) tids.push_back(threads.names[i].tid);
  }
  return tids;
}

// Take this count before a load and pass it to self_named(). The list covers the whole process, so
// without the mark the threads of earlier loads and tests would be counted too.
std::size_t self_namings() {
  auto& threads = self_named_threads();
  const std::lock_guard lock(threads.mutex);
  return threads.names.size();
}

// Threads of this process whose name starts with `prefix`.
std::size_t threads_named(const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    // A thread can end between the listing and this open. The read then fails, the name stays
    // empty, and an empty name does not match the prefix, so the thread counts as gone.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // rfind with position 0 can match only at the start of the name. The comparison adds 1 or 0.
    n += name.rfind(prefix, 0) == 0;
  }
  return n;
}

// The prefix stops before the deck's letter, so decodes on every deck are counted together.
std::size_t decode_threads() { return threads_named("torvex-decode-"); }

// Loads hand their audio to the deck from a decode thread, so a test waits here before it reads
// source_audio(). It returns false when a decode is still running after 60 seconds, which callers
// assert on.
bool decodes_finish() {
  return wait_until([] { return decode_threads() == 0; }, std::chrono::seconds(60));
}

// The rate is only written into the header and converts nothing, so it has to be the rate the
// samples were generated for. Returning the path lets a test create and name a track in one
// expression.
fs::path write_stereo_wav(const fs::path& path, const std::vector<float>& mono, std::uint32_t rate = 48000) {
  test::write_wav(path, test::stereo(mono), 2, rate, test::WavFormat::Float32);
  return path;
}

// A stereo click track as FLAC (16-bit), made from a WAV beside it.
fs::path write_clicks_flac(const fs::path& dir, double bpm, double rate, double seconds, double first_seconds) {
  const auto wav = dir / "clicks.wav";
  test::write_wav(wav, test::stereo(test::click_track(bpm, rate, seconds, first_seconds)), 2,
                  static_cast<std::uint32_t>(rate), test::WavFormat::Pcm16);
  const auto flac = dir / "clicks.flac";
  // ASSERT_TRUE cannot be used in a function that returns a value. A failed encode is recorded
  // here, and the path is returned all the same.
  EXPECT_TRUE(test::encode_flac(wav, flac));
  return flac;
}

TEST(DeckLoad, GeneratedWavLoadsWithItsDetectedTempoAndFirstBeatAndPlays) {
  test::TempDir dir;
  const auto path = write_stereo_wav(dir.path() / "clicks.wav", test::click_track(120.0, 44100.0, 20.0, 0.5), 44100);
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  // The `true` asks for autoplay, and the missing hint makes the load find both the tempo and the
  // first beat itself.
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::A, path, true, std::nullopt));
  ASSERT_TRUE(decodes_finish());
  const auto audio = engine->source_audio(EngineDeck::A);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->frames(), 48000u * 20);  // resampled from 44100 Hz
  ASSERT_TRUE(audio->bpm);
  EXPECT_NEAR(*audio->bpm, 120.0, 1.0);
  // At 120 BPM a beat lasts 0.5 s, so an offset on any beat is right. The distance is measured to
  // the nearer beat: an offset of 0.49 has phase 0.49, and min(0.49, 0.01) gives 0.01, which
  // passes.
  const double beat_phase = std::fmod(audio->first_beat_offset_seconds, 0.5);
  EXPECT_LT(std::min(beat_phase, 0.5 - beat_phase), 0.05) << audio->first_beat_offset_seconds;
  EXPECT_EQ(audio->stretch_ratio, 1.0f);
  EXPECT_FALSE(audio->stems);
  ASSERT_TRUE(wait_until([&] { return engine->deck_snapshot(EngineDeck::A).playing; }));
  // The deck must advance as well as report that it plays: 4800 frames are 0.1 s of audio.
  ASSERT_TRUE(wait_until([&] { return engine->position_frames(EngineDeck::A) > 4800; }));
  EXPECT_EQ(engine->deck_snapshot(EngineDeck::A).track_path, std::optional<std::string>(path.string()));
  EXPECT_EQ(engine->deck_loop_state(EngineDeck::A), std::nullopt);
}

TEST(DeckLoad, HintValuesReplaceTheAnalysis) {
  test::TempDir dir;
  // The file's own values, 100 BPM and 0.3 s, differ from the hinted 133 BPM, 1.75 s and 0.9 s, so
  // a result shows whether it came from the hint or from the analysis.
  const auto flac = write_clicks_flac(dir.path(), 100.0, 48000.0, 12.0, 0.3);
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  struct Case {
    EngineDeck deck;
    AnalysisHint hint;
    double bpm;
    double first_beat;
  };
  // A full hint skips both analyses; a first beat alone still detects the tempo.
  for (const Case& c :
       {Case{EngineDeck::B, {133.0, 1.75}, 133.0, 1.75}, Case{EngineDeck::C, {std::nullopt, 0.9}, 100.0, 0.9}}) {
    ASSERT_TRUE(load_deck_with_analysis(*engine, c.deck, flac, false, c.hint));
    ASSERT_TRUE(decodes_finish());
    const auto audio = engine->source_audio(c.deck);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(audio->bpm);
    // The tolerance is for the case whose tempo is detected. The first beat below comes from the
    // hint in both cases and must arrive unchanged, so it is compared exactly.
    EXPECT_NEAR(*audio->bpm, c.bpm, 1.0);
    EXPECT_EQ(audio->first_beat_offset_seconds, c.first_beat);
    EXPECT_EQ(audio->frames(), 48000u * 12);
    EXPECT_FALSE(engine->deck_snapshot(c.deck).playing);
  }
}

TEST(DeckLoad, TrackWithoutDetectableTempoLoadsWithoutBpm) {
  test::TempDir dir;
  // Far too short for any tempo estimate.
  const auto path = write_stereo_wav(dir.path() / "blip.wav", std::vector<float>(64, 0.0f));
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::D, path, false, std::nullopt));
  ASSERT_TRUE(decodes_finish());
  const auto audio = engine->source_audio(EngineDeck::D);
  ASSERT_TRUE(audio);
  // A tempo that cannot be found does not fail the load. Without a tempo there is no grid to take
  // a first beat from, so the offset stays at 0.
  EXPECT_EQ(audio->bpm, std::nullopt);
  EXPECT_EQ(audio->first_beat_offset_seconds, 0.0);
}

TEST(DeckLoad, CachedStemsAreAttachedAndPlayed) {
  test::TempDir dir;
  const std::size_t frames = 48000 * 5;
  // The premix is silent, so anything heard comes from the four lanes.
  const auto track = write_stereo_wav(dir.path() / "song.wav", std::vector<float>(frames, 0.0f));
  // Has to come before the load, which looks for cached stems under this directory. The stem
  // folder is derived from the same root and the track's path, so both must agree with what is set
  // here.
  stems::set_data_dir(dir.path() / "data");
  const auto stem_dir = stems::track_stems_dir(stems::stems_root(dir.path() / "data"), track);
  fs::create_directories(stem_dir);
  const double tones[] = {330.0, 440.0, 550.0, 660.0};
  for (std::size_t k = 0; k < 4; ++k) {
    wav_io::WavData lane;
    // Each lane has its own frequency and the full length of the track, as the sidecar below
    // declares.
    lane.samples = test::stereo(test::sine(tones[k], frames, 0.1f));
    ASSERT_TRUE(wav_io::write_wav(stem_dir / (std::string(stems::kStemNames[k]) + ".wav"), lane));
  }
  stems::StemSidecar sidecar;
  sidecar.engine = "null";
  sidecar.model = "null:identity-quarter-v1";
  // Path, size, rate and length are taken from the track just written, so the sidecar describes
  // this very file.
  sidecar.source_path = track.string();
  sidecar.source_size = fs::file_size(track);
  sidecar.sample_rate = 48000;
  sidecar.length_samples = frames;
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before the load reads it.
  std::ofstream(stem_dir / "stems.json") << stems::sidecar_to_text(sidecar);

  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  auto tap = engine->capture_tap();
  tap->begin();
  // The full hint keeps the analyses out of it, since the silent premix has no tempo to find.
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::A, track, true, AnalysisHint{128.0, 0.0}));
  ASSERT_TRUE(decodes_finish());
  const auto audio = engine->source_audio(EngineDeck::A);
  ASSERT_TRUE(audio);
  ASSERT_TRUE(audio->stems);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(frame_count(audio->stems->lanes[k]), frames);
  EXPECT_TRUE(engine->deck_snapshot(EngineDeck::A).has_stems);

  ASSERT_TRUE(wait_until([&] { return engine->position_frames(EngineDeck::A) > 4800; }));
  std::vector<float> out(2 * 4096);
  // Drops what was captured up to now, including the silence before the deck started, so that
  // `heard` holds only audio from after playback began.
  while (tap->drain(out, 4096) > 0) {}
  std::vector<float> heard;
  ASSERT_TRUE(wait_until([&] {
    const auto n = tap->drain(out, 4096);
    // drain() counts frames and the buffer holds interleaved stereo, hence two floats per frame. A
    // drain that returns 0 adds nothing and the wait goes on until 9600 frames, 0.2 s, are
    // collected.
    heard.insert(heard.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * n));
    return heard.size() >= 2 * 9600;
  }));
  // Four sines of amplitude 0.1 at different frequencies add up to an RMS of about 0.14 before any
  // gain on the way out. The silent premix alone would give 0, so 0.02 separates the two.
  EXPECT_GT(test::rms(test::channel(heard, 0)), 0.02);
  tap->end();
}

TEST(DeckLoad, AnOlderSlowerDecodeDoesNotReplaceTheNewerChoice) {
  test::TempDir dir;
  // The first load decodes a long track and analyses it; the second, chosen
  // later, is short and fully hinted, so it finishes first.
  const auto slow = write_stereo_wav(dir.path() / "slow.wav", test::click_track(126.0, 48000.0, 90.0, 0.1));
  const auto quick = write_stereo_wav(dir.path() / "quick.wav", test::sine(440.0, 4800, 0.2f));
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::B, slow, false, std::nullopt));
  // The order of the calls decides which load the deck keeps, not the order in which the decodes
  // finish.
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::B, quick, false, AnalysisHint{90.0, 0.0}));
  // Both decodes must be over before the check, so that the slow one has had its chance to replace
  // the quick one.
  ASSERT_TRUE(decodes_finish());
  const auto audio = engine->source_audio(EngineDeck::B);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->path, quick);
  EXPECT_EQ(audio->bpm, 90.0);
  // The render core plays the same choice.
  engine->command(Play{EngineDeck::B});
  ASSERT_TRUE(wait_until([&] { return engine->deck_snapshot(EngineDeck::B).playing; }));
  // The quick track has 4800 frames and the slow one 90 x 48000 = 4320000, so the length tells
  // which of them the renderer holds.
  EXPECT_EQ(engine->deck_snapshot(EngineDeck::B).track_length_frames, 4800.0);
}

TEST(DeckLoad, ADirectLoadAlsoWinsOverAnEarlierDecodeStillRunning) {
  test::TempDir dir;
  const auto slow = write_stereo_wav(dir.path() / "slow.wav", test::click_track(126.0, 48000.0, 60.0, 0.1));
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::C, slow, false, std::nullopt));
  // This audio is already in memory and needs no decode thread. Its path is only a label that the
  // check below recognises.
  engine->load_deck_audio_direct(EngineDeck::C, test::sine_audio(440.0, 960, 0.1f, "/tmp/direct.wav"), false);
  // Waits for the slow decode to end, since only then is it certain that its late result did not
  // displace the direct load.
  ASSERT_TRUE(decodes_finish());
  EXPECT_EQ(engine->source_audio(EngineDeck::C)->path, fs::path("/tmp/direct.wav"));
}

TEST(DeckLoad, MissingFileIsReportedOnStandardErrorAndTheDeckKeepsItsTrack) {
  test::TempDir dir;
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::A, test::sine_audio(440.0, 960, 0.1f, "/tmp/kept.wav"), false);
  const auto missing = dir.path() / "missing.wav";
  testing::internal::CaptureStderr();
  auto loaded = load_deck_with_analysis(*engine, EngineDeck::A, missing, true, std::nullopt);
  // Kept in a variable and asserted only after the capture has ended. An ASSERT that returned
  // early would leave the capture open, and GoogleTest aborts when a second one is started.
  // Waiting first also brings in what a decode thread prints.
  const bool finished = decodes_finish();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  ASSERT_FALSE(loaded);
  // The caller gets the reason without the path, while the line on standard error names the file
  // and the failed step.
  EXPECT_EQ(loaded.error().to_string(), "the file cannot be read: No such file or directory (os error 2)");
  EXPECT_NE(err.find("decode failed for " + missing.string() + ": open " + missing.string() +
                     ": No such file or directory (os error 2)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(engine->source_audio(EngineDeck::A)->path, fs::path("/tmp/kept.wav"));
}

// A file that gives no audio is refused before the load returns, with the
// reason the deck shows after the file's name; the deck keeps its track.
TEST(DeckLoad, AFileWithoutAudioIsRefusedWithItsReasonAndTheDeckKeepsItsTrack) {
  test::TempDir dir;
  const auto notes = dir.path() / "notes.wav";
  test::write_file(notes, std::string(50 * 20, 'n'));
  const auto cover = dir.path() / "cover.png";
  const std::vector<unsigned char> png = test::test_picture(16, 16, true);
  test::write_file(cover, std::string(png.begin(), png.end()));
  // A FLAC whose stream header declares 2^36 - 1 samples: 512 GiB decoded,
  // more than any machine lets one track take.
  const auto wav = dir.path() / "short.wav";
  test::write_wav(wav, test::stereo(test::sine(440.0, 48000, 0.3f)), 2, 48000, test::WavFormat::Pcm16);
  const auto endless = dir.path() / "endless.flac";
  ASSERT_TRUE(test::encode_flac(wav, endless));
  {
    // The stream information starts at byte 8, after the "fLaC" mark and a four-byte block header.
    // The sample count takes the low four bits of byte 21 and the four bytes after it. OR with
    // 0x0F sets those bits and leaves the upper half, part of the sample size, as it was.
    std::fstream f(endless, std::ios::in | std::ios::out | std::ios::binary);
    char b21 = 0;
    f.seekg(21);
    f.read(&b21, 1);
    b21 = static_cast<char>(b21 | 0x0F);
    // Reading moved the position to 22, so it goes back for the write. A file stream also needs a
    // seek between a read and a write. The four 0xff bytes then follow at 22 to 25.
    f.seekp(21);
    f.write(&b21, 1);
    const char ones[4] = {'\xff', '\xff', '\xff', '\xff'};
    f.write(ones, 4);
  }
  // A WAV with a valid header and no frames: nothing in it decodes.
  const auto empty = write_stereo_wav(dir.path() / "empty.wav", {});

  // The size message contains the machine's own limit, so only the text before and after that
  // number is compared. An empty `ends` matches any text.
  struct Case {
    fs::path path;
    std::string starts;
    std::string ends;
  };
  // The 512 GiB are 512 x 1024 = 524288 MB in the message, so MB here means 1024 x 1024 bytes.
  const std::vector<Case> cases = {
      {notes, "not an audio file", ""},
      {cover, "no audio stream in the file", ""},
      {endless, "too long to load: the decoded track would take 524288 MB, more than the ",
       " MB one track may use on this machine"},
      {empty, "no audio could be decoded from the file", ""},
  };
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::B, test::sine_audio(440.0, 960, 0.1f, "/tmp/kept.wav"), true);
  // The deck has to be playing before the first refusal, or the check at the end of the loop could
  // not show that playback went on undisturbed.
  ASSERT_TRUE(wait_until([&] { return engine->deck_snapshot(EngineDeck::B).playing; }));
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto loaded = load_deck_with_analysis(*engine, EngineDeck::B, c.path, false, std::nullopt);
    const bool finished = decodes_finish();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished) << c.path;
    ASSERT_FALSE(loaded) << c.path;
    const std::string text = loaded.error().to_string();
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    // The length is tested first because the subtraction is unsigned: for a text shorter than the
    // ending it would wrap and compare() would throw.
    EXPECT_TRUE(text.size() >= c.ends.size() && text.compare(text.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << text;
    EXPECT_NE(err.find("decode failed for " + c.path.string() + ": "), std::string::npos) << err;
    EXPECT_EQ(engine->source_audio(EngineDeck::B)->path, fs::path("/tmp/kept.wav")) << c.path;
    EXPECT_TRUE(engine->deck_snapshot(EngineDeck::B).playing) << c.path;
  }
}

// A load that fails gives its turn back: an earlier load of the deck still
// decoding is not dropped for it.
TEST(DeckLoad, AFailedLoadLetsAnEarlierLoadStillDecodingArrive) {
  test::TempDir dir;
  const auto slow = write_stereo_wav(dir.path() / "slow.wav", test::click_track(126.0, 48000.0, 90.0, 0.1));
  const auto notes = dir.path() / "notes.wav";
  test::write_file(notes, std::string(1000, 'n'));
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  // The slow load takes its turn on the deck first and is meant to be still decoding when the bad
  // file is refused below.
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::C, slow, false, std::nullopt));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_deck_with_analysis(*engine, EngineDeck::C, notes, false, std::nullopt));
  const bool finished = decodes_finish();
  // The text is not needed, but the call is: it ends the capture.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  const auto audio = engine->source_audio(EngineDeck::C);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->path, slow);
}

TEST(DeckLoad, OnlyAnAutoplayingLoadStampsARecordingChapter) {
  test::TempDir dir;
  const auto path = write_stereo_wav(dir.path() / "tone.wav", test::sine(440.0, 9600, 0.2f));
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  // The session must be open before the loads, as stamps are counted within it.
  set_recording::markers::session_begin(engine->capture_tap());
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::A, path, false, AnalysisHint{120.0, 0.0}));
  ASSERT_TRUE(decodes_finish());
  EXPECT_EQ(set_recording::markers::stamp_count(), 0u);
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::B, path, true, AnalysisHint{120.0, 0.0}));
  ASSERT_TRUE(decodes_finish());
  EXPECT_EQ(set_recording::markers::stamp_count(), 1u);
  // Takes the chapters out of the session. The one left is that of deck B, whose load had autoplay
  // on; its deck is written as a lower-case letter.
  const auto chapters = set_recording::markers::session_take();
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_EQ(chapters[0].deck, std::optional<std::string>("b"));
  EXPECT_EQ(chapters[0].track_path, std::optional<std::string>(path.string()));
}

TEST(DeckLoad, DecodeThreadIsNamedAfterTheDeck) {
  test::TempDir dir;
  const auto path = write_stereo_wav(dir.path() / "long.wav", test::click_track(120.0, 48000.0, 60.0, 0.0));
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  // Marked before the load, so that a deck D thread of an earlier test in this process is not
  // counted.
  const std::size_t from = self_namings();
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::D, path, false, std::nullopt));
  ASSERT_TRUE(decodes_finish());
  EXPECT_EQ(self_named("torvex-decode-D", from).size(), 1u);
}

// The analyses run beside the decode; what they find is what the tempo
// detection and the first-beat derivation give when run one after the other.
TEST(DeckLoad, LoadsGiveTheTempoAndFirstBeatOfTheAnalysesRunInTurn) {
  test::TempDir dir;
  // Longer than the tempo's 60 s, so the tempo and the grid read different
  // lengths; the first click late enough that a wrong grid would show.
  const auto flac = write_clicks_flac(dir.path(), 124.0, 44100.0, 75.0, 0.61);
  const auto silent = write_stereo_wav(dir.path() / "blip.wav", std::vector<float>(64, 0.0f));

  // Runs the detection directly to get the expected values. They are compared with == below, so a
  // load has to reach exactly the same numbers, not merely close ones.
  auto detected = bpm_detection::detect_bpm(flac);
  ASSERT_TRUE(detected) << detected.error().to_string();
  auto grid_at = [&](double bpm) {
    auto offset = derive_first_beat_offset_seconds(flac, bpm);
    EXPECT_TRUE(offset) << offset.error().to_string();
    // The lambda returns a value, so a failed derivation is recorded by the EXPECT and -1.0 is
    // handed on in place of an offset.
    return offset ? *offset : -1.0;
  };
  struct Case {
    std::string name;
    fs::path path;
    std::optional<AnalysisHint> hint;
    std::optional<double> bpm;
    double first_beat;
  };
  // The "tempo only" row derives its grid at 97.5 BPM, not at the detected tempo, so it shows that
  // a hinted tempo is also the one the grid is built from.
  const std::vector<Case> cases = {
      {"no hint", flac, std::nullopt, detected->bpm, grid_at(detected->bpm)},
      {"tempo only", flac, AnalysisHint{97.5, std::nullopt}, 97.5, grid_at(97.5)},
      {"first beat only", flac, AnalysisHint{std::nullopt, 3.25}, detected->bpm, 3.25},
      {"both", flac, AnalysisHint{140.0, 0.5}, 140.0, 0.5},
      // Nothing to detect: no tempo, so no grid either, unless the hint has a first beat.
      {"undetectable", silent, std::nullopt, std::nullopt, 0.0},
      {"undetectable with first beat", silent, AnalysisHint{std::nullopt, 2.0}, std::nullopt, 2.0},
  };
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  for (const Case& c : cases) {
    ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::C, c.path, false, c.hint)) << c.name;
    ASSERT_TRUE(decodes_finish()) << c.name;
    const auto audio = engine->source_audio(EngineDeck::C);
    ASSERT_TRUE(audio) << c.name;
    // Every case loads onto the same deck, so the path is checked to make sure the values below do
    // not belong to the previous track.
    EXPECT_EQ(audio->path, c.path) << c.name;
    EXPECT_EQ(audio->bpm, c.bpm) << c.name;
    EXPECT_EQ(audio->first_beat_offset_seconds, c.first_beat) << c.name;
  }
}

TEST(DeckLoad, TheAnalysesRunOnThreadsOfTheirOwnThatEndWithTheLoad) {
  test::TempDir dir;
  const auto flac = write_clicks_flac(dir.path(), 120.0, 48000.0, 200.0, 0.0);
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  // With no hint both analyses are needed, so from this mark on the load should add three names:
  // decode, tempo and grid.
  const std::size_t from = self_namings();
  ASSERT_TRUE(load_deck_with_analysis(*engine, EngineDeck::D, flac, false, std::nullopt));
  ASSERT_TRUE(decodes_finish());
  const auto decode = self_named("torvex-decode-D", from);
  const auto tempo = self_named("torvex-tempo-D", from);
  const auto grid = self_named("torvex-grid-D", from);
  // The sizes are asserted before the ids are read, since indexing an empty list would be
  // undefined.
  ASSERT_EQ(decode.size(), 1u);
  ASSERT_EQ(tempo.size(), 1u);
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_NE(tempo[0], decode[0]);
  EXPECT_NE(grid[0], decode[0]);
  EXPECT_NE(tempo[0], grid[0]);
  // The decode thread joins them before it ends.
  EXPECT_TRUE(wait_until([] { return threads_named("torvex-tempo-") + threads_named("torvex-grid-") == 0; },
                         std::chrono::seconds(1)));
  // The tempo reached the deck, so the load used what its analysis thread found.
  EXPECT_TRUE(engine->source_audio(EngineDeck::D)->bpm);
}

TEST(DeckLoad, FirstBeatOfAGridComesFromTheBeatGrid) {
  test::TempDir dir;
  const auto path = write_stereo_wav(dir.path() / "clicks.wav", test::click_track(120.0, 48000.0, 16.0, 0.25));
  auto offset = derive_first_beat_offset_seconds(path, 120.0);
  ASSERT_TRUE(offset) << offset.error().to_string();
  auto grid = beatgrid::generate_beatgrid(path.string(), 120.0);
  ASSERT_TRUE(grid);
  ASSERT_FALSE(grid->beats.empty());
  // Both calls read the same file at the same tempo, so the offset must equal the first beat's
  // position exactly. The next check then ties that position to the real click at 0.25 s.
  EXPECT_EQ(*offset, grid->beats.front().position);
  EXPECT_NEAR(*offset, 0.25, 0.05);
  // An unreadable file comes back as an error, not as an offset of 0, which would pass for a valid
  // first beat.
  EXPECT_FALSE(derive_first_beat_offset_seconds(dir.path() / "none.wav", 120.0));
}

}  // namespace
}  // namespace torvex::audio_engine
