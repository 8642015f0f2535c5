// The announcer on the process engine on the run's JACK server: lines
// spoken through a free pad over ducked decks, and everything put back
// however a job ends. Every test runs in its own process, so the first job
// of a test is job 1.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "announce/announce.h"
#include "audio_engine/realtime_engine.h"
#include "deck_load/deck_load.h"
#include "ffi_common/clip_marks.h"
#include "ffi_common/core_state.h"
#include "ffi_voice/ffi_voice.h"
#include "support/env.h"
#include "support/jack_server.h"
#include "voice/announce/announce_support.h"

namespace torvex::announce {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio_engine::EngineDeck;
using clip_engine::ClipPlayMode;

// Each fixture opens the core in a temporary data folder, stores voice settings and mostly lets a
// SpeechStandIn answer the speech requests. A test then calls speak(), follows the returned job
// number with status(), wait_phase and wait_final, and compares deck volumes, pad parameters, pad
// configuration and leftover files with their earlier state. Announcer tests need the running
// engine, AnnouncerJobs fails its jobs on an unknown provider, and the remaining tests build their
// own surroundings. Exact float equality is used for volumes that must return or stay, EXPECT_NEAR
// for those multiplied by the duck level.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat reports a link itself, not its target, so a link left in place of a file cannot borrow
  // the target's mode. A path that is missing gives 0, which matches neither 0600 nor 0700. The
  // mask drops the file type bits.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Members are destroyed in reverse order, so the engine reference goes first, and the temporary
// folder and the secrets outlast the speech service.
class Announcer : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come first: setting() writes through ffi::database(), which needs the core open.
    // A failed assertion in SetUp also keeps the test body from running.
    ASSERT_TRUE(ffi::initialize(dir_.path().string()));
    // The default answer is 0.4 s of tone, short enough to wait out. Tests that need a longer,
    // slower or broken answer replace it before they speak.
    speech_.answer_with(test::sine_wav_bytes(0.4, 1000.0, 0.2f));
    setting("voice.provider", "openai");
    setting("voice.endpoint", speech_.url());
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr);
  }

  // The assertions return from this helper only. A failure is recorded, but the calling test goes
  // on to its next line.
  void setting(const std::string& key, const std::string& value) {
    auto db = ffi::database();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_setting(key, value));
  }
  fs::path announce_dir() const { return dir_.path() / "announce"; }
  float volume(EngineDeck deck) const { return test::deck_volume(*engine_, deck); }
  void set_volume(EngineDeck deck, float v) const { test::set_deck_volume(*engine_, deck, v); }
  // Volume, pitch and mode of a pad live in the parameters, while its path and loaded flag live in
  // the configuration that pad_config() reads. A full restore has to be checked in both. Each call
  // takes a fresh snapshot, so a saved result is not changed by a later job.
  clip_engine::ClipSlotParams pad(std::uint8_t slot) const { return engine_->params().load().clips.slots[slot]; }
  clip_engine::ClipSlotConfig pad_config(std::uint8_t slot) const { return engine_->clip_config_snapshot()[slot]; }
  // Loads a generated clip of its own onto the pad.
  void load_pad(std::uint8_t slot) {
    // File name and pitch depend on the slot, for example pad-14.wav at 314 Hz, so a path found on
    // a pad tells which load put it there.
    const fs::path file = dir_ / ("pad-" + std::to_string(slot) + ".wav");
    test::write_file(file, test::sine_wav_bytes(0.2, 300.0 + slot, 0.1f));
    auto loaded = audio_engine::clip_load(*engine_, slot, file);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
  }

  test::MemorySecrets secrets_;
  test::TempDir dir_;
  test::SpeechStandIn speech_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

AnnounceOpts options(bool duck = true, std::optional<std::string> voice = std::nullopt) {
  AnnounceOpts opts;
  opts.duck = duck;
  opts.voice = std::move(voice);
  return opts;
}

// Volumes and pad parameters are saved or set before the first line, because the checks at the end
// compare against exactly these values.
TEST_F(Announcer, DucksDecksAAndBForTheLineAndBringsThemBackExactlyButAUserMoveIsKept) {
  set_volume(EngineDeck::A, 0.8f);
  set_volume(EngineDeck::B, 0.5f);
  set_volume(EngineDeck::C, 0.6f);
  // With this level deck A goes from 0.8 to 0.8 * 0.2 = 0.16 and deck B from 0.5 to 0.1. Deck C
  // stays at 0.6, since only A and B are ducked.
  setting("announce.duck_level", "0.2");
  const clip_engine::ClipSlotParams pad_before = pad(15);
  // A file an earlier process left under this job's name, as a link to
  // something that must stay as it is.
  fs::create_directories(announce_dir());
  test::write_file(dir_ / "precious.txt", "keep");
  fs::create_symlink(dir_ / "precious.txt", announce_dir() / "announce-1.wav");

  auto job = speak("  Up next: the last one  ", options());
  ASSERT_TRUE(job) << job.error().to_string();
  EXPECT_EQ(*job, 1u);
  EXPECT_EQ(last_job(), 1u);
  // Ducked volumes and the borrowed pad can be seen only while the line plays, so the checks up to
  // the wait for the end must run within its 0.4 s.
  ASSERT_TRUE(test::wait_phase(*job, AnnouncePhase::Playing)) << status(*job).to_json().dump();
  EXPECT_NEAR(volume(EngineDeck::A), 0.16f, 1e-6f);
  EXPECT_NEAR(volume(EngineDeck::B), 0.1f, 1e-6f);
  EXPECT_EQ(volume(EngineDeck::C), 0.6f);
  EXPECT_TRUE(duck_in_flight());
  EXPECT_EQ(status(*job).slot, 15);
  // A line plays at full clip volume, with no pitch change and once through, whatever the pad was
  // set to before.
  EXPECT_EQ(pad(15), (clip_engine::ClipSlotParams{1.0f, 0.0f, ClipPlayMode::OneShot}));
  const fs::path clip = announce_dir() / "announce-1.wav";
  EXPECT_EQ(pad_config(15).path, clip.string());
  // symlink_status does not follow links, so this fails if the old link is still there and the
  // audio went through it into precious.txt.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(clip)));
  EXPECT_EQ(mode_of(clip), 0600u);
  EXPECT_EQ(mode_of(announce_dir()), 0700u);
  EXPECT_TRUE(ffi::clip_slot_touched(15));

  const AnnounceStatus done = test::wait_final(*job);
  // The final status still names pad 15 although the pad has been emptied by then: slot records
  // where the line played, not what the pad holds now.
  EXPECT_EQ(done.to_json(), nlohmann::json({{"error", nullptr}, {"job", 1}, {"phase", "done"}, {"slot", 15}}));
  // Compared exactly, because the old volume itself has to come back. Dividing 0.16 by 0.2 could
  // end a rounding step away from 0.8.
  EXPECT_EQ(volume(EngineDeck::A), 0.8f);
  EXPECT_EQ(volume(EngineDeck::B), 0.5f);
  EXPECT_FALSE(duck_in_flight());
  EXPECT_EQ(pad(15), pad_before);
  EXPECT_EQ(pad_config(15).path, std::nullopt);
  EXPECT_FALSE(pad_config(15).loaded);
  EXPECT_TRUE(test::files_in(announce_dir()).empty());
  EXPECT_EQ(test::read_file(dir_ / "precious.txt"), "keep");

  // The user takes deck A's fader while the next line plays: A keeps it, B
  // still comes back.
  auto second = speak("Hands in the air", options());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2u);
  ASSERT_TRUE(test::wait_phase(*second, AnnouncePhase::Playing));
  // Deck A now holds 0.7 instead of the ducked 0.16. Bringing back 0.8 would overrule the user, so
  // only B, still at its ducked value, returns to 0.5.
  set_volume(EngineDeck::A, 0.7f);
  EXPECT_EQ(test::wait_final(*second).phase, AnnouncePhase::Done);
  EXPECT_EQ(volume(EngineDeck::A), 0.7f);
  EXPECT_EQ(volume(EngineDeck::B), 0.5f);
  EXPECT_FALSE(duck_in_flight());
}

TEST_F(Announcer, WithoutDuckingNeitherAVolumeNorTheFlagEverChanges) {
  set_volume(EngineDeck::A, 0.8f);
  set_volume(EngineDeck::B, 0.5f);
  // Ducking is switched off for this line by its options. The voice test below starts a job by
  // another route and must leave the decks alone as well.
  auto quiet = speak("Speaking over the mix", options(false));
  ASSERT_TRUE(quiet);
  auto test_line = ffi_voice::ffi_voice_test("This is the voice test");
  ASSERT_TRUE(test_line) << test_line.error().to_string();
  int changes = 0;
  int playing = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        // Each poll adds one if either volume or the flag is off, so one bad reading among many is
        // enough to fail the test, even if the volumes are right again at the end.
        changes += volume(EngineDeck::A) != 0.8f || volume(EngineDeck::B) != 0.5f || duck_in_flight();
        playing += status(*quiet).phase == AnnouncePhase::Playing || status(*test_line).phase == AnnouncePhase::Playing;
        return status(*quiet).phase == AnnouncePhase::Done && status(*test_line).phase == AnnouncePhase::Done;
      },
      30s))
      << status(*quiet).to_json().dump() << status(*test_line).to_json().dump();
  EXPECT_EQ(changes, 0);
  // Guards against an empty pass: at least one poll must have fallen into a playing phase, or the
  // zero above would prove nothing about speech over the mix.
  EXPECT_GT(playing, 0);
}

// Two flags are told apart here: speech_in_flight() covers a line that leaves the decks alone,
// while duck_in_flight() stays down for it.
TEST_F(Announcer, TheVoiceTestIsOnTheAirWhileItPlaysThoughItDucksNothing) {
  EXPECT_FALSE(speech_in_flight());
  auto test_line = ffi_voice::ffi_voice_test("This is the voice test");
  ASSERT_TRUE(test_line) << test_line.error().to_string();
  int on_air = 0;
  int ducked = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        // The flag is sampled on each poll because it is up only for part of the job. One sighting
        // is enough, and after the job it must be down again.
        on_air += speech_in_flight();
        ducked += duck_in_flight();
        return status(*test_line).phase == AnnouncePhase::Done;
      },
      30s))
      << status(*test_line).to_json().dump();
  EXPECT_GT(on_air, 0);
  EXPECT_EQ(ducked, 0);
  EXPECT_FALSE(speech_in_flight());
}

// Slots count from 0, so the line that says pad fourteen is expected in slot 13, the highest one
// left once 14 and 15 are loaded.
TEST_F(Announcer, PlaysOnTheHighestFreePadPutsItsSettingsBackAndFailsWhenNoneIsFree) {
  load_pad(15);
  load_pad(14);
  audio_engine::AtomicParams params = engine_->params();
  // All three values differ from the 1.0, 0.0 and OneShot that a line plays with, so a parameter
  // that is not put back shows up in the comparison with edited.
  params.set_clip_volume(13, 0.3f);
  params.set_clip_pitch(13, 2.0f);
  params.set_clip_mode(13, ClipPlayMode::Hold);
  const clip_engine::ClipSlotParams edited = pad(13);

  auto job = speak("Pad fourteen", options());
  ASSERT_TRUE(job);
  ASSERT_TRUE(test::wait_phase(*job, AnnouncePhase::Playing));
  EXPECT_EQ(status(*job).slot, 13);
  EXPECT_EQ(pad(13), (clip_engine::ClipSlotParams{1.0f, 0.0f, ClipPlayMode::OneShot}));
  const AnnounceStatus done = test::wait_final(*job);
  EXPECT_EQ(done.phase, AnnouncePhase::Done);
  EXPECT_EQ(done.slot, 13);
  EXPECT_EQ(pad(13), edited);
  EXPECT_FALSE(pad_config(13).path);
  for (const std::uint8_t slot : {std::uint8_t{14}, std::uint8_t{15}}) {
    EXPECT_TRUE(pad_config(slot).loaded) << int(slot);
    EXPECT_EQ(pad_config(slot).path, (dir_ / ("pad-" + std::to_string(slot) + ".wav")).string());
  }

  // Slots 14 and 15 still hold their clips from the start, so loading 0 to 13 fills all sixteen.
  for (std::uint8_t slot = 0; slot < 14; ++slot) load_pad(slot);
  auto full = speak("No room", options());
  ASSERT_TRUE(full);
  const AnnounceStatus failed = test::wait_final(*full);
  EXPECT_EQ(failed.phase, AnnouncePhase::Failed);
  EXPECT_EQ(failed.error, std::string(kNoFreePadMessage));
  // No pad was ever chosen, so the status has no slot. This differs from a failed load, which does
  // report the pad it tried.
  EXPECT_EQ(failed.slot, std::nullopt);
  for (std::uint8_t slot = 0; slot < 16; ++slot) EXPECT_TRUE(pad_config(slot).loaded) << int(slot);
  EXPECT_TRUE(test::files_in(announce_dir()).empty());
  // One request for each line: the second was synthesized before the search for a pad failed, so a
  // full sampler does not save the call to the service.
  EXPECT_EQ(speech_.requests(), 2u);
}

// The request itself succeeds here; the failure comes only when the answer is decoded for the pad,
// after a slot has been picked.
TEST_F(Announcer, AnAnswerThatIsNoAudioFailsTheJobAndLeavesThePadAsItWas) {
  set_volume(EngineDeck::A, 0.8f);
  speech_.answer_with("this is not audio at all");
  auto job = speak("Garbled", options());
  ASSERT_TRUE(job);
  const AnnounceStatus failed = test::wait_final(*job);
  EXPECT_EQ(failed.phase, AnnouncePhase::Failed);
  ASSERT_TRUE(failed.error);
  // Only the prefix is compared, as the rest of the message carries the reason reported by the
  // load.
  EXPECT_TRUE(failed.error->starts_with("load announce clip into the sampler: ")) << *failed.error;
  EXPECT_EQ(failed.slot, 15);
  // Comparing the whole configuration with a default one also catches a leftover that loaded and
  // path alone would miss.
  EXPECT_EQ(pad_config(15), clip_engine::ClipSlotConfig{}) << "no path and no load error left on the pad";
  EXPECT_EQ(volume(EngineDeck::A), 0.8f);
  EXPECT_FALSE(duck_in_flight());
  EXPECT_TRUE(test::files_in(announce_dir()).empty());
}

TEST_F(Announcer, ACancelledQueuedLineNeverReachesTheServiceAndAPlayingOneStopsWithTheDecksBack) {
  // The answer is held back for 800 ms, which keeps the first job in Synthesizing long enough to
  // queue a second one behind it and cancel that.
  speech_.answer_with(test::sine_wav_bytes(0.3, 1000.0, 0.2f), 800ms);
  auto first = speak("The one that holds the microphone", options());
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_phase(*first, AnnouncePhase::Synthesizing));
  auto queued = speak("The one that waits", options());
  ASSERT_TRUE(queued);
  // Jobs take turns: while the first is being synthesized the second only waits, and so has no pad
  // and has sent no request.
  EXPECT_EQ(status(*queued).phase, AnnouncePhase::Queued);
  cancel(*queued);
  EXPECT_EQ(test::wait_final(*queued).to_json(),
            nlohmann::json({{"error", nullptr}, {"job", *queued}, {"phase", "cancelled"}, {"slot", nullptr}}));
  EXPECT_EQ(test::wait_final(*first).phase, AnnouncePhase::Done);
  // Counted after the first job has ended, when the cancelled one would have had its turn. One
  // request means that it was skipped and not merely delayed.
  EXPECT_EQ(speech_.requests(), 1u);
  // An ended job keeps its phase.
  cancel(*first);
  EXPECT_EQ(status(*first).phase, AnnouncePhase::Done);

  // Four seconds of audio make the limit below meaningful: an end within 2 s of the cancel cannot
  // be the line running out by itself.
  speech_.answer_with(test::sine_wav_bytes(4.0, 1000.0, 0.2f));
  set_volume(EngineDeck::A, 0.8f);
  set_volume(EngineDeck::B, 0.5f);
  auto playing = speak("A long line cut short", options());
  ASSERT_TRUE(playing);
  ASSERT_TRUE(test::wait_phase(*playing, AnnouncePhase::Playing));
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel(*playing);
  const AnnounceStatus stopped = test::wait_final(*playing);
  EXPECT_EQ(stopped.phase, AnnouncePhase::Cancelled);
  EXPECT_EQ(stopped.slot, 15);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s) << "the line did not play on to its end";
  EXPECT_EQ(volume(EngineDeck::A), 0.8f);
  EXPECT_EQ(volume(EngineDeck::B), 0.5f);
  EXPECT_FALSE(pad_config(15).loaded);
  EXPECT_TRUE(test::files_in(announce_dir()).empty());
}

TEST_F(Announcer, TheSystemVoiceAndElevenLabsSpeakThroughAFreePadToo) {
  // The speech service is not asked in this part. The request count of exactly 1 after the second
  // line confirms it.
  setting("voice.provider", "system");
  auto system = speak("Torvex in the house", options());
  ASSERT_TRUE(system);
  const AnnounceStatus said = test::wait_final(*system);
  EXPECT_EQ(said.phase, AnnouncePhase::Done) << said.to_json().dump();
  EXPECT_EQ(said.slot, 15);

  // The cloud answer is given as MP3 instead of WAV, so this line also covers decoding that format
  // on its way to the pad.
  const std::string mp3 = test::sine_mp3_bytes(0.5, 1000.0, 0.2f);
  ASSERT_FALSE(mp3.empty());
  speech_.answer_with(mp3);
  // The key must be stored before speak(), since the request is expected to carry it in its
  // xi-api-key header.
  secrets_.shared.put(secret_store::kVoiceApiKey, "xi-test-key");
  setting("voice.provider", "elevenlabs");
  setting("voice.voice", "rachel");
  // The voice is given with spaces around it, yet the request path must end in plain bella: it is
  // trimmed, and it wins over the configured rachel.
  auto labs = speak("Straight from the cloud", options(true, "  bella  "));
  ASSERT_TRUE(labs);
  const AnnounceStatus spoken = test::wait_final(*labs);
  EXPECT_EQ(spoken.phase, AnnouncePhase::Done) << spoken.to_json().dump();
  ASSERT_EQ(speech_.requests(), 1u);
  const test::RecordedRequest request = speech_.recorded().front();
  EXPECT_EQ(request.target, "/v1/text-to-speech/bella") << "the line's voice over the configured one";
  EXPECT_EQ(request.header("xi-api-key"), "xi-test-key");
  EXPECT_TRUE(test::files_in(announce_dir()).empty());
}

TEST_F(Announcer, ALineDuringAHeldDuckJoinsItAndTheHolderBringsTheDecksBackToTheOldVolumes) {
  set_volume(EngineDeck::A, 0.8f);
  set_volume(EngineDeck::B, 0.5f);
  // The test takes the part of another holder of the duck. The optional lets it end that hold at a
  // chosen moment with reset(), not at the end of the scope.
  std::optional<Ducker> held = Ducker::capture(engine_, true);
  held->ramp_to_duck();
  // No level is set in this test, so the default 0.2 applies and gives 0.16 and 0.1. A second duck
  // on top would bring deck A down to 0.032.
  EXPECT_NEAR(volume(EngineDeck::A), 0.16f, 1e-6f);
  EXPECT_NEAR(volume(EngineDeck::B), 0.1f, 1e-6f);

  auto job = speak("Over a held duck", options());
  ASSERT_TRUE(job);
  ASSERT_TRUE(test::wait_phase(*job, AnnouncePhase::Playing));
  EXPECT_NEAR(volume(EngineDeck::A), 0.16f, 1e-6f) << "no second duck of ducked volumes";
  EXPECT_EQ(test::wait_final(*job).phase, AnnouncePhase::Done);
  EXPECT_NEAR(volume(EngineDeck::A), 0.16f, 1e-6f) << "the holder, not the line, brings the decks back";
  EXPECT_NEAR(volume(EngineDeck::B), 0.1f, 1e-6f);
  EXPECT_TRUE(duck_in_flight());

  // Ramping back restores the volumes but does not end the hold. The flag stays up until the
  // Ducker is destroyed, so the two have to be checked separately.
  held->ramp_back();
  EXPECT_EQ(volume(EngineDeck::A), 0.8f);
  EXPECT_EQ(volume(EngineDeck::B), 0.5f);
  EXPECT_TRUE(duck_in_flight());
  held.reset();
  EXPECT_FALSE(duck_in_flight());
}

TEST_F(Announcer, APadFilledBetweenItsChoiceAndTheLoadKeepsItsClipAndTheLineMovesOn) {
  // A long line: its decode and tempo detection leave time to take the pad.
  speech_.answer_with(test::sine_wav_bytes(8.0, 1000.0, 0.2f));
  auto job = speak("Long enough to race", options());
  ASSERT_TRUE(job);
  // The mark appears once pad 15 has been chosen and before the line's clip is on it, which is the
  // gap the user's clip has to hit.
  ASSERT_TRUE(test::wait_until([] { return ffi::clip_slot_touched(15); }, 20s));
  audio_engine::DeckAudio user;
  user.path = "user-clip.wav";
  user.samples = audio_engine::make_sample_buffer(test::stereo(test::sine(500.0, 4800, 0.1f)));
  // The clip is installed from memory, with no file to decode, so it reaches the pad ahead of the
  // eight second line.
  ASSERT_TRUE(engine_->clip_install(15, "user-clip.wav", user, std::nullopt, [] { return true; }));

  ASSERT_TRUE(test::wait_phase(*job, AnnouncePhase::Playing)) << status(*job).to_json().dump();
  EXPECT_EQ(status(*job).slot, 14);
  // Cancelled to avoid sitting through the whole line. The clean-up must then empty pad 14, where
  // the line went, and leave pad 15 to the user.
  cancel(*job);
  EXPECT_EQ(test::wait_final(*job).phase, AnnouncePhase::Cancelled);
  EXPECT_EQ(pad_config(15).path, "user-clip.wav");
  EXPECT_TRUE(pad_config(15).loaded);
  EXPECT_FALSE(pad_config(14).loaded);
  EXPECT_FALSE(pad_config(14).path);
}

// ---- jobs that never reach the engine ---------------------------------------------

class AnnouncerJobs : public ::testing::Test {
 protected:
  // The provider name is one that speak() accepts but the worker refuses, so jobs get numbers and
  // end as Failed without any engine or speech service.
  void SetUp() override {
    ASSERT_TRUE(ffi::initialize(dir_.path().string()));
    ASSERT_TRUE(test::library_with(dir_.path(), {{"voice.provider", "sapi"}}));
  }
  test::MemorySecrets secrets_;
  test::TempDir dir_;
};

TEST_F(AnnouncerJobs, TextsAreCheckedThenJobsAreNumberedAndTheRegistryKeepsTheNewest) {
  const std::string too_long = "announcement text is too long (501 chars, max 500) \u2014 MC lines are short";
  std::string chars500;
  // The two bytes are one character, so the string holds 500 characters in 1000 bytes. A limit
  // that counted bytes would refuse it.
  for (int i = 0; i < 500; ++i) chars500 += "\xc3\xa9";
  struct Case {
    std::string text;
    std::string error;
  } refused[] = {
      {"", "announcement text must not be empty"},
      {" \t\n\u3000 ", "announcement text must not be empty"},
      {chars500 + "x", too_long},
      {" " + chars500 + "\xc3\xa9 ", too_long},
  };
  // Space is trimmed before the length is checked: the last text has 501 characters between its
  // spaces and the message says 501, not 503. The wide space U+3000 counts as blank as well.
  for (const Case& c : refused) {
    auto job = speak(c.text, options());
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().to_string(), c.error);
  }
  EXPECT_EQ(last_job(), std::nullopt);
  // A number that was never given out yields the phase Unknown rather than an error.
  EXPECT_EQ(status(1).phase, AnnouncePhase::Unknown);

  // 500 characters of two bytes each are accepted; refused texts took no id.
  auto first = speak("  " + chars500 + "  ", options());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  // Job 1 is waited for here so that it has ended before the later jobs push it out of the
  // registry.
  const AnnounceStatus failed = test::wait_final(1);
  EXPECT_EQ(failed.phase, AnnouncePhase::Failed);
  EXPECT_EQ(failed.error, "unknown voice provider 'sapi' (expected system, openai, or elevenlabs)");

  for (std::uint64_t expected = 2; expected <= 18; ++expected) {
    auto job = speak("line " + std::to_string(expected), options());
    ASSERT_TRUE(job);
    EXPECT_EQ(*job, expected);
  }
  EXPECT_EQ(last_job(), 18u);
  // After seventeen more jobs number 1 is forgotten and reads like one that never existed, its
  // error gone too. Jobs 2 to 18 can still be looked up, as the last loop shows.
  EXPECT_EQ(status(1).to_json(),
            nlohmann::json({{"error", nullptr}, {"job", 1}, {"phase", "unknown"}, {"slot", nullptr}}));
  EXPECT_NO_THROW(cancel(1));
  for (std::uint64_t job = 2; job <= 18; ++job) EXPECT_EQ(test::wait_final(job).phase, AnnouncePhase::Failed) << job;
}

TEST_F(AnnouncerJobs, AWorkerThatCannotStartEndsItsJobFailedWithTheSameError) {
  // The hook applies to one start only, which is why the later speak() in this test succeeds.
  test_hooks::fail_next_worker_start("Resource temporarily unavailable");
  auto job = speak("Never heard", options());
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().to_string(), "spawn announce worker thread: Resource temporarily unavailable");
  // The caller got an error and no number, but the job had already taken number 1. It must end as
  // Failed, or anyone following last_job() would wait for ever.
  ASSERT_EQ(last_job(), 1u);
  EXPECT_EQ(status(1).to_json(), nlohmann::json({{"error", "spawn announce worker thread: Resource temporarily unavailable"},
                                                 {"job", 1},
                                                 {"phase", "failed"},
                                                 {"slot", nullptr}}));
  // The next one starts as usual.
  auto next = speak("Heard", options());
  ASSERT_TRUE(next);
  // Failed is the expected end here because of the unknown provider. What matters is that speak()
  // returned a job and that its worker ran.
  EXPECT_EQ(test::wait_final(*next).phase, AnnouncePhase::Failed);
}

TEST(AnnouncerHeadless, FailsWithTheEngineMessageAndLeavesNoFile) {
  // Set before anything asks for the engine, and restored when the test ends.
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::MemorySecrets secrets;
  test::TempDir dir;
  test::SpeechStandIn speech;
  speech.answer_with(test::sine_wav_bytes(0.2, 1000.0, 0.2f));
  ASSERT_TRUE(ffi::initialize(dir.path().string()));
  ASSERT_TRUE(test::library_with(dir.path(), {{"voice.provider", "openai"}, {"voice.endpoint", speech.url()}}));
  auto job = speak("Nobody hears this", options());
  ASSERT_TRUE(job);
  const AnnounceStatus failed = test::wait_final(*job);
  EXPECT_EQ(failed.phase, AnnouncePhase::Failed);
  EXPECT_EQ(failed.error, std::string(kNoEngineMessage));
  // The line was synthesized before the missing engine was noticed, so a file may have existed by
  // then and the empty folder below is a real check.
  EXPECT_EQ(speech.requests(), 1u);
  EXPECT_TRUE(test::files_in(dir / "announce").empty());
  EXPECT_FALSE(duck_in_flight());
}

TEST(AnnouncerWorkFolder, BeforeTheCoreIsInitialisedIsAFolderOfThisUserOnly) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::MemorySecrets secrets;
  test::TempDir dir;
  {
    // Without a runtime folder work_dir() falls back to the temporary one, which TMPDIR points
    // into this test's own folder. Both variables get their old values back at the end of the
    // block.
    test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv temp("TMPDIR", dir.path().string());
    auto made = work_dir();
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->parent_path(), dir.path());
    EXPECT_TRUE(made->filename().string().starts_with("torvex-dj-announce-"));
    EXPECT_EQ(mode_of(*made), 0700u);
    EXPECT_EQ(*work_dir(), *made) << "one folder for the process";
  }

  // The settings come from the usual data folder's library, the line from
  // the stand-in; the file goes into the runtime folder and is gone after.
  test::SpeechStandIn speech;
  speech.answer_with(test::sine_wav_bytes(0.2, 1000.0, 0.2f));
  test::ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  fs::create_directories(dir / "data" / "app.torvex.dj");
  ASSERT_TRUE(test::library_with(dir / "data" / "app.torvex.dj",
                                 {{"voice.provider", "openai"}, {"voice.endpoint", speech.url()}}));
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  fs::create_directories(dir / "run");
  // The runtime folder is preferred as soon as it is set, even though the fallback was used
  // earlier in this process, and the name there has no suffix.
  EXPECT_EQ(*work_dir(), dir / "run" / "torvex-dj-announce");
  auto job = speak("Before the core", options());
  ASSERT_TRUE(job);
  // With no engine the job fails late, after settings, synthesis and the file, so the error also
  // shows that provider and endpoint were found in that library.
  EXPECT_EQ(test::wait_final(*job).error, std::string(kNoEngineMessage));
  EXPECT_EQ(speech.requests(), 1u);
  EXPECT_EQ(mode_of(dir / "run" / "torvex-dj-announce"), 0700u);
  EXPECT_TRUE(test::files_in(dir / "run" / "torvex-dj-announce").empty());
}

TEST(DuckLevel, TheSettingIsKeptBetweenFivePercentAndFullLevel) {
  // Numbers out of range are clamped, so 0.01 becomes 0.05 and 3 becomes 1. Text that is not
  // wholly a finite number falls back to 0.2: inf is not clamped to 1, and 0.3x is not read as
  // 0.3. Spaces around a number are allowed.
  const std::pair<std::optional<std::string_view>, float> cases[] = {
      {"0.01", 0.05f}, {"3", 1.0f},    {"abc", 0.2f}, {"NaN", 0.2f}, {"inf", 0.2f},
      {std::nullopt, 0.2f}, {" 0.5 ", 0.5f}, {"", 0.2f}, {"0.3x", 0.2f},
  };
  for (const auto& [text, level] : cases) {
    SCOPED_TRACE(text ? std::string(*text) : "(none)");
    EXPECT_EQ(parse_duck_level(text), level);
  }
}

// ---- an audio server that stops ---------------------------------------------------

TEST(AnnouncerStall, APadThatNeverStartsFailsTheJobAndPutsEverythingBack) {
  // This test has a server of its own because it freezes it. Declared first, it is destroyed last,
  // after the local engine reference is gone.
  test::JackServer jack;
  ASSERT_TRUE(jack.ok());
  // The variable has to be set before running_engine() is called, so that the engine connects to
  // this server and not to the shared one.
  test::ScopedEnv server("JACK_DEFAULT_SERVER", jack.name());
  test::MemorySecrets secrets;
  test::TempDir dir;
  test::SpeechStandIn speech;
  speech.answer_with(test::sine_wav_bytes(0.5, 1000.0, 0.2f));
  ASSERT_TRUE(ffi::initialize(dir.path().string()));
  ASSERT_TRUE(test::library_with(dir.path(), {{"voice.provider", "openai"}, {"voice.endpoint", speech.url()}}));
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  ASSERT_NE(engine, nullptr);
  // More than 50 callbacks show that audio is really running, so the stall seen later comes from
  // the freeze and not from a slow start.
  ASSERT_TRUE(test::wait_until([&] { return engine->stats().callback_count > 50; }));
  test::set_deck_volume(*engine, EngineDeck::A, 0.8f);
  test::set_deck_volume(*engine, EngineDeck::B, 0.5f);
  audio_engine::AtomicParams params = engine->params();
  params.set_clip_volume(15, 0.4f);
  params.set_clip_mode(15, ClipPlayMode::ToggleLoop);
  const clip_engine::ClipSlotParams before = params.load().clips.slots[15];

  // From here no audio callback runs, so the clip can be loaded and triggered but never begins to
  // play. The job still has to end, which means that its worker must give up by itself.
  jack.freeze();
  auto job = speak("Into the void", options());
  ASSERT_TRUE(job);
  const AnnounceStatus failed = test::wait_final(*job);
  // Thawed only once the final status is in hand, so the job cannot have been rescued by the
  // server coming back.
  jack.thaw();
  EXPECT_EQ(failed.phase, AnnouncePhase::Failed);
  EXPECT_EQ(failed.error, std::string(kStallMessage));
  EXPECT_EQ(failed.slot, 15);
  EXPECT_EQ(test::deck_volume(*engine, EngineDeck::A), 0.8f);
  EXPECT_EQ(test::deck_volume(*engine, EngineDeck::B), 0.5f);
  EXPECT_FALSE(duck_in_flight());
  EXPECT_EQ(params.load().clips.slots[15], before);
  EXPECT_FALSE(engine->clip_config_snapshot()[15].loaded);
  EXPECT_FALSE(engine->clip_config_snapshot()[15].path);
  EXPECT_TRUE(test::files_in(dir / "announce").empty());
}

}  // namespace
}  // namespace torvex::announce
