// The application model without an engine: its initial state, a start that
// fails, the merge with its change detection and editing keys, the stems,
// and lookups that arrive after the state moved on. The core is the real
// one, headless (TORVEX_HEADLESS), with its library in a temporary folder.

#include "models/app_model.h"

#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

#include "model_test_support.h"
#include "models/preferences.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

namespace fs = std::filesystem;
using test::CountingCore;
using test::ManualClock;
using test::spinFor;
using test::spinUntil;

// Members are built in this order and destroyed in reverse. The environment variable is set before
// the core and the model exist, the folder is there before the preferences and data paths point
// into it, and the model goes before the clock, core and preferences it was given.
struct Fixture {
  torvex::test::ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  std::shared_ptr<CountingCore> core = std::make_shared<CountingCore>();
  ManualClock clock;
  AppModel model{&prefs, core, clock.clock(), (tmp / "data").string()};
};

// The path, the position and the playing flag are what the tests vary; a test that needs a paused
// deck clears the flag on the result.
DeckSnapshot playingDeck(const std::string& letter, double position, const std::string& path = "/music/x.wav") {
  DeckSnapshot s;
  s.deck = letter;
  s.trackPath = path;
  s.positionFrames = position;
  s.bpm = 124.0;
  s.playing = true;
  return s;
}

facade::DeckParams channel(float volume) {
  facade::DeckParams p;
  p.volume = volume;
  p.rate = 1.0f;
  p.eqLow = p.eqMid = p.eqHigh = 0.5f;
  return p;
}

// A null session stands for a poll that got none. The time given here is what a merge writes to a
// playing deck's snapshotAt.
PollFetch fetchWith(std::optional<SessionSnapshot> session, double at) {
  PollFetch f;
  f.session = std::move(session);
  f.fetchedAt = at;
  return f;
}

// Values are on the core's scale: crossfader 0.0 is the centre and shows as 0.5 in the model, and
// "Smooth" becomes "smooth". Master volume and cue mix repeat a new model's values.
SessionSnapshot sessionWithMixer(float volumeA) {
  SessionSnapshot s;
  facade::MixerParams params;
  params.deckA = channel(volumeA);
  params.deckB = channel(0.75f);
  params.crossfaderPosition = 0.0f;
  params.crossfaderCurve = "Smooth";
  params.masterVolume = 0.85f;
  params.masterCueMix = 1.0f;
  s.params = params;
  return s;
}

TEST(AppModel, ANewModelHoldsItsInitialValues) {
  Fixture f;
  EXPECT_EQ(f.model.deviceName(), "\u2014");
  EXPECT_EQ(f.model.abiVersion(), 0);
  EXPECT_FALSE(f.model.running());
  for (Deck d : facade::kAllDecks) {
    EXPECT_EQ(f.model.deck(d).title, "\u2014");
    EXPECT_EQ(f.model.deck(d).artist, "");
    EXPECT_EQ(f.model.deck(d).stemGains, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(f.model.deck(d).stemKills, (std::vector<bool>{false, false, false, false}));
  }
  EXPECT_EQ(f.model.mixer().a.volume, 0.75);
  EXPECT_EQ(f.model.mixer().crossfader, 0.5);
  EXPECT_EQ(f.model.mixer().curve, "smooth");
  EXPECT_EQ(f.model.mixer().masterVolume, 0.85);
  EXPECT_EQ(f.model.mixer().cueMix, 1.0);
  EXPECT_EQ(f.core->initializeCalls, 0) << "construction calls no core operation";
}

// Headless, the first start has already failed when the second comes, so the count of 1 also shows
// that a failed start is not tried again.
TEST(AppModel, StartTwiceInitialisesOnceAndMakesOneTimer) {
  Fixture f;
  f.model.start();
  f.model.start();
  EXPECT_EQ(f.core->initializeCalls, 1);
  // The timer is found as a child of the model by its object name, so a second one made by the
  // second start would be counted here.
  EXPECT_EQ(f.model.findChildren<QTimer*>("pollTimer").size(), 1);
  EXPECT_EQ(f.model.pollTimer()->interval(), 33);
  EXPECT_EQ(f.model.pollTimer()->timerType(), Qt::PreciseTimer);
}

TEST(AppModel, AFailedStartNeverFetches) {
  Fixture f;
  f.model.start();
  EXPECT_FALSE(f.model.running());
  EXPECT_EQ(f.model.abiVersion(), 0);
  spinFor(400);  // about twelve timer firings
  EXPECT_EQ(f.core->sessionCalls, 0);
  // The timer is not the only way in: a tick called by hand also does nothing while the model is
  // not running.
  EXPECT_EQ(f.model.pollTick(), 0);
}

TEST(AppModel, AnEqualMergeSendsNoMixerSignalButMovesThePlayheadTime) {
  Fixture f;
  SessionSnapshot s = sessionWithMixer(0.5f);
  s.deckA = playingDeck("a", 1000.0);
  f.model.apply(fetchWith(s, 10.0));
  // The spies are made after the first merge, which does change the mixer (channel A goes from
  // 0.75 to 0.5), so they count the second merge alone.
  QSignalSpy mixerSpy(&f.model, &AppModel::mixerChanged);
  QSignalSpy vuSpy(&f.model, &AppModel::vuChanged);
  QSignalSpy deckBSpy(&f.model, &AppModel::deckBChanged);
  f.model.apply(fetchWith(s, 10.5));
  EXPECT_EQ(mixerSpy.count(), 0);
  EXPECT_EQ(vuSpy.count(), 0);
  EXPECT_EQ(deckBSpy.count(), 0);
  EXPECT_EQ(f.model.deck(Deck::a).snapshotAt, 10.5) << "a playing deck's time moves on every merge";
}

TEST(AppModel, APausedDeckKeepsItsLastPlayheadTime) {
  Fixture f;
  SessionSnapshot s;
  s.deckA = playingDeck("a", 1000.0);
  f.model.apply(fetchWith(s, 10.0));
  // Only the playing flag differs from the first merge. The fetch at 11.0 must leave the time at
  // 10.0, the last merge in which the deck played.
  s.deckA->playing = false;
  f.model.apply(fetchWith(s, 11.0));
  EXPECT_EQ(f.model.deck(Deck::a).snapshotAt, 10.0);
}

TEST(AppModel, AnEditingKeyKeepsItsFieldFor3SecondsAfterItsLastTouch) {
  struct Case {
    double touchedAgo;
    double expectedVolume;
  };
  // The key is touched at 100.0. A merge at 102.9 finds it still held, so the volume stays at the
  // initial 0.75; one at 103.1 finds it expired, takes 0.25 and no longer lists the key. The set
  // clock makes this exact without waiting.
  for (const Case c : {Case{2.9, 0.75}, Case{3.1, 0.25}}) {
    Fixture f;
    f.clock.set(100.0);
    f.model.setMixerEditing(std::string("chA.volume"), true);
    f.clock.set(100.0 + c.touchedAgo);
    f.model.apply(fetchWith(sessionWithMixer(0.25f), 100.0 + c.touchedAgo));
    EXPECT_DOUBLE_EQ(f.model.mixer().a.volume, c.expectedVolume) << "touched " << c.touchedAgo << " s ago";
    EXPECT_EQ(f.model.mixerEditing().contains("chA.volume"), c.touchedAgo < 3.0);
  }
}

TEST(AppModel, StemGainsAreShieldedWhileEditedButKillsAreNot) {
  Fixture f;
  // The key names one stem, yet it holds back the whole gain list of deck B: the 0.1 values of the
  // other stems are not taken either.
  f.model.setMixerEditing(std::string("chB.stem.1"), true);
  SessionSnapshot s;
  facade::StemsState stems;
  // Lists shorter than four are filled up: gains {0.2, 0.3} become {0.2, 0.3, 1.0, 1.0}, and kills
  // {true} get three false after it.
  stems.deckA = facade::StemDeckState{true, true, {"vocals", "drums"}, {0.2, 0.3}, {true}};
  stems.deckB = facade::StemDeckState{true, true, {}, {0.1, 0.1, 0.1, 0.1, 0.9, 0.9}, {false, true, false, false}};
  s.stems = stems;
  f.model.apply(fetchWith(s, 1.0));
  EXPECT_EQ(f.model.deck(Deck::a).stemGains, (std::vector<double>{0.2, 0.3, 1.0, 1.0}));
  EXPECT_EQ(f.model.deck(Deck::a).stemKills, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(f.model.deck(Deck::b).stemGains, (std::vector<double>{1.0, 1.0, 1.0, 1.0})) << "shielded";
  EXPECT_EQ(f.model.deck(Deck::b).stemKills, (std::vector<bool>{false, true, false, false})) << "kills are taken";
  EXPECT_TRUE(f.model.deck(Deck::b).hasStems);
}

TEST(AppModel, TheMixerTakesTheCoresScaleAndLowerCasesItsTexts) {
  struct Case {
    float position;
    double crossfader;
  };
  // The core's range of -1 to 1 is mapped to 0 to 1 as (position + 1) / 2, so -1 gives 0, 0 gives
  // 0.5 and 1 gives 1.
  for (const Case c : {Case{-1.0f, 0.0}, Case{1.0f, 1.0}, Case{0.0f, 0.5}}) {
    MixerUI m;
    facade::MixerParams p;
    p.crossfaderPosition = c.position;
    p.crossfaderCurve = "SMOOTH";
    facade::FxState fx;
    // Just the filter group is set. The delay group stays absent, so the delay time must keep the
    // 320 ms a new MixerUI starts with.
    fx.filter = facade::FxState::Filter{true, "HighPass", 1200.0f, 0.7f};
    m.adopt(p, fx);
    EXPECT_DOUBLE_EQ(m.crossfader, c.crossfader);
    EXPECT_EQ(m.curve, "smooth");
    EXPECT_EQ(m.filterType, "highpass");
    EXPECT_EQ(m.delayTimeMs, 320.0) << "an absent group leaves its fields";
  }
}

TEST(AppModel, HotCueMapsKeepTheFirstMarkOfASlot) {
  // Slot 3 comes twice: 10.0 is kept and the later 20.0 ignored. The marks need not come in slot
  // order, as the map sorts them.
  const auto map = cueMap({{3, 10.0}, {3, 20.0}, {1, 1.5}});
  EXPECT_EQ(map, (std::map<std::int64_t, double>{{1, 1.5}, {3, 10.0}}));
}

TEST(AppModel, AnAbsentSessionClearsTheSnapshotsButKeepsTheTitles) {
  Fixture f;
  SessionSnapshot s;
  s.deckA = playingDeck("a", 1.0);
  f.model.apply(fetchWith(s, 1.0));
  // The title is set by hand after the merge, so finding it later shows that it was kept and not
  // made again from the file name.
  f.model.withDeck(Deck::a, [](DeckState& d) { d.title = "Kept"; });
  f.model.apply(fetchWith(std::nullopt, 2.0));
  EXPECT_FALSE(f.model.deck(Deck::a).snapshot.has_value());
  EXPECT_EQ(f.model.deck(Deck::a).title, "Kept");
}

// A core whose library lookup of one path is slow: the one case of a stale
// answer the real core cannot be made to produce on its own.
class SlowLookupCore : public CountingCore {
 public:
  // Set before the model is built and left alone afterwards, since lookups read it without a lock.
  std::string slowPath;
  // How many library listings are still to be delayed. It is atomic because the test sets it while
  // a listing may run on another thread.
  std::atomic<int> slowSearches{0};
  std::optional<Track> libraryTrack(const std::string& path) override {
    if (path == slowPath) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      Track t;
      t.title = "Stale title";
      return t;
    }
    return CountingCore::libraryTrack(path);
  }
  std::optional<std::string> libraryAll() override {
    if (slowSearches > 0) {
      // Taken off before the sleep, so a listing that starts meanwhile is not delayed as well;
      // with a count of 1, the newer answer can overtake the older.
      --slowSearches;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    return CountingCore::libraryAll();
  }
};

TEST(AppModel, MetadataForATrackThatWasReplacedIsDropped) {
  torvex::test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  torvex::test::TempDir tmp;
  Preferences prefs(QString::fromStdString((tmp / "preferences.ini").string()));
  auto core = std::make_shared<SlowLookupCore>();
  core->slowPath = (tmp / "first.wav").string();
  ManualClock clock;
  AppModel model(&prefs, core, clock.clock(), (tmp / "data").string());
  model.start();  // headless: sets the data folder up, no engine

  SessionSnapshot s;
  s.deckA = playingDeck("a", 1.0, core->slowPath);
  model.apply(fetchWith(s, 1.0));
  // The file name without its extension serves as the title at once, while the slow lookup is
  // still asleep.
  EXPECT_EQ(model.deck(Deck::a).title, "first");
  s.deckA = playingDeck("a", 1.0, (tmp / "second track.wav").string());
  model.apply(fetchWith(s, 2.0));
  // Twice the lookup's 400 ms, so the stale answer has had time to arrive; with a shorter wait the
  // checks below would pass without testing anything.
  spinFor(800);
  EXPECT_EQ(model.deck(Deck::a).title, "second track");
  EXPECT_EQ(model.deck(Deck::a).metaPath, (tmp / "second track.wav").string());
}

TEST(AppModel, ASearchResultForAnOlderQueryIsDropped) {
  torvex::test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  torvex::test::TempDir tmp;
  Preferences prefs(QString::fromStdString((tmp / "preferences.ini").string()));
  auto core = std::make_shared<SlowLookupCore>();
  ManualClock clock;
  AppModel model(&prefs, core, clock.clock(), (tmp / "data").string());
  model.start();
  const fs::path wav = tmp / "groove.wav";
  torvex::test::write_wav(wav, torvex::test::stereo(torvex::test::sine(440.0, 96000)), 2, 48000);
  // The library must hold a track: were it empty, the older query's answer would be empty too and
  // could not be told from the newer one.
  ASSERT_TRUE(core->ensureLibraryPath(wav.string()));

  // Set after the track is added and right before the search, so that the delay falls on the
  // listing of the blank query.
  core->slowSearches = 1;
  model.setQuery("");
  model.search();  // the whole library, slowly
  model.setQuery("nothing matches this");
  model.search();
  spinFor(900);
  EXPECT_TRUE(model.tracks().empty()) << "the slow answer of the older query must not replace the newer one";

  model.setQuery("  ");
  model.search();  // a blank query lists the whole library
  // The track does turn up here, so the empty list above came from the newer query and not from an
  // empty library.
  EXPECT_TRUE(spinUntil([&] { return model.tracks().size() == 1; }));
}

TEST(AppModel, WithoutAnEngineEveryClipLoadShowsTheCoresError) {
  Fixture f;
  f.model.start();
  const auto wav = f.tmp / "kick.wav";
  // A real, readable file, so that the error can come from the missing engine and not from the
  // file.
  torvex::test::write_tone_wav(wav, 0.5);
  ClipsModel& clips = *f.model.clips();
  clips.loadFile(2, QUrl::fromLocalFile(QString::fromStdString(wav.string())));
  // The load answers later, so the test waits for the slot's error before it reads the text;
  // reading an error that is not there yet would be undefined.
  ASSERT_TRUE(spinUntil([&] { return clips.slots()[2].loadError.has_value(); }));
  EXPECT_EQ(*clips.slots()[2].loadError, "realtime engine not initialized (audio output device unavailable?)");
  EXPECT_FALSE(clips.slots()[2].isLoaded);
}

}  // namespace
}  // namespace torvex::models
