// The engine facade on the real core (libtorvex_core.so): the failure lines of
// a headless process, and a load, play and snapshot round trip on the run's
// JACK dummy server (scripts/with-test-services starts it).

#include "engine/torvex_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_files.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::facade {
namespace {

namespace fs = std::filesystem;

using test::wait_until;

// The default executors with the log lines captured.
class CapturedLog {
 public:
  // Only the log sink is replaced. It holds a pointer to this object, so the log must outlive the
  // engine; the tests declare it first, which destroys it last.
  Environment environment() {
    Environment env = TorvexEngine::defaultEnvironment();
    env.log = [this](const std::string& line) {
      // The lock allows a line to arrive on another thread while the test reads the list.
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    return env;
  }

  // Returns a copy made under the lock, so the caller's list cannot change while it is being
  // checked.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Play is called without initialize. The failure surfaces as one log line, not as an exception,
// and carries the error's case name and message.
TEST(EngineFacadeOnCore, HeadlessPlayLogsTheCoresAudioError) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  CapturedLog log;
  TorvexEngine engine(log.environment());
  engine.play(Deck::a);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{R"([TorvexEngine] play: AudioError(message: "Realtime engine not initialized"))"});
}

// Initialize has an effect even when it returns false: the folder and its database are there
// before the engine start fails for lack of a device.
TEST(EngineFacadeOnCore, HeadlessInitializeSetsUpTheFolderButReturnsFalseWithOneLine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  CapturedLog log;
  TorvexEngine engine(log.environment());
  EXPECT_FALSE(engine.initialize(data.string()));
  const std::vector<std::string> lines = log.lines();
  // An ASSERT, because the next check reads the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[TorvexEngine] init: EngineUnavailable(message: \"realtime engine not initialized (audio output device "
            "unavailable?)\")");
  EXPECT_TRUE(fs::exists(data / "music_library.db")) << "the data folder is set up before the engine fails";
}

// The same "init" prefix as for a missing device, but a different case, so the line tells a bad
// path from missing audio.
TEST(EngineFacadeOnCore, InitializeWithARelativePathReturnsFalseWithOneInitLine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  CapturedLog log;
  TorvexEngine engine(log.environment());
  EXPECT_FALSE(engine.initialize("relative/data"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             R"([TorvexEngine] init: InvalidArgument(message: "data_dir must be an absolute path"))"});
}

// Nothing was initialized here, so each reader has to fall back to its own empty result. The
// session is the exception: it has a value, with its members absent.
TEST(EngineFacadeOnCore, HeadlessReadersGiveTheirFixedResults) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  CapturedLog log;
  TorvexEngine engine(log.environment());
  const std::optional<SessionSnapshot> session = engine.session();
  ASSERT_TRUE(session.has_value()) << "the engine-less answer still reads";
  EXPECT_FALSE(session->deckA || session->params || session->effects || session->stems);
  EXPECT_EQ(engine.vuLevels(), VuLevels{});
  EXPECT_FALSE(engine.deckWaveform(Deck::a, 2000).has_value());
  EXPECT_TRUE(engine.deckHotCues(Deck::a).empty()) << "the library is not open";
  EXPECT_FALSE(engine.scaleDeckBpm(Deck::a, 2.0).has_value());
  // Text made only of spaces gives no badge.
  EXPECT_FALSE(engine.camelotBadge(std::string("   ")).has_value());
  EXPECT_TRUE(log.lines().empty()) << "readers fail silently";
}

// Runs without the headless setting, so initialize has to succeed here. The steps build on each
// other, hence the ASSERTs: play needs the loaded deck, and the waveform is read from it.
TEST(EngineFacadeOnCore, LoadPlayAndSnapshotRoundTripOnTheAudioServer) {
  test::TempDir tmp;
  const fs::path wav = tmp / "tone.wav";
  test::write_tone_wav(wav, 6.0);
  CapturedLog log;
  TorvexEngine engine(log.environment());
  ASSERT_TRUE(engine.initialize((tmp / "data").string())) << (log.lines().empty() ? "" : log.lines()[0]);

  engine.load(Deck::a, wav.string(), false);
  // The load is queued, so the call returns before the deck has the file; the snapshot is polled
  // until the path shows up.
  ASSERT_TRUE(wait_until([&] {
    const auto s = engine.session();
    return s && s->deckA && s->deckA->trackPath == wav.string();
  })) << "the queued load lands on deck a";
  EXPECT_TRUE(engine.ensureLibraryPath(wav.string())) << "the load added the file to the library";
  const std::optional<Track> track = engine.libraryTrack(wav.string());
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->path, wav.string());

  engine.play(Deck::a);
  // The playing flag alone would not prove that audio runs, so the position must have left 0 as
  // well.
  ASSERT_TRUE(wait_until([&] {
    const auto s = engine.session();
    return s && s->deckA && s->deckA->playing && s->deckA->positionFrames > 0.0;
  })) << "deck a's position moves";
  const std::optional<WaveformData> waveform = engine.deckWaveform(Deck::a, 2000);
  ASSERT_TRUE(waveform.has_value());
  // The number of bins is the number asked for.
  EXPECT_EQ(waveform->bins.size(), 2000u);
  EXPECT_EQ(waveform->sampleRate, 48000u);

  engine.pause(Deck::a);
  ASSERT_TRUE(wait_until([&] {
    const auto s = engine.session();
    return s && s->deckA && !s->deckA->playing;
  }));
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

}  // namespace
}  // namespace torvex::facade
