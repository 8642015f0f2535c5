// The PERFORM model without an engine: its initial state, the merge with
// its change detection and editing keys, the stems, and lookups that arrive
// after the state moved on. The core is the real one, headless
// (TORVEX_HEADLESS), with its library in a temporary folder.

#include "perform/perform_model.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

#include "Torvex_DJ/support/model_test_support.h"
#include "shell/log.h"
#include "shell/preferences.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

using test::backgroundSettled;
using test::CountingCore;
using test::Gate;
using test::ManualClock;
using test::spinUntil;

// The order of the members matters: the headless variable is set before the app exists, and the
// preferences, core and clock outlive the app and model that use them. The app is not started
// here; tests that need the data folder call start() themselves.
struct PerformRig {
  torvex::test::ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  std::shared_ptr<CountingCore> core = std::make_shared<CountingCore>();
  ManualClock clock;
  AppModel app{&prefs, core, clock.clock(), (tmp / "data").string()};
  PerformModel model{&app};
};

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

// The fetch time is handed in rather than read from a clock, so a test decides what a playing deck
// records as its playhead time. An empty session stands for a poll that brought none.
PerformFetch fetchWith(std::optional<SessionSnapshot> session, double at) {
  PerformFetch f;
  f.session = std::move(session);
  f.fetchedAt = at;
  return f;
}

// Uses the core's scale and spelling: crossfader 0 is the model's 0.5, and the curve has a capital
// that the merge lowers.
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

TEST(PerformModel, ANewModelHoldsItsInitialValues) {
  PerformRig f;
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
  // Shows that building the app and the model leaves the core uninitialised; that is left to
  // start().
  EXPECT_EQ(f.core->initializeCalls, 0) << "construction calls no core operation";
}

TEST(PerformModel, AnEqualMergeSendsNoMixerSignalButMovesThePlayheadTime) {
  PerformRig f;
  SessionSnapshot s = sessionWithMixer(0.5f);
  s.deckA = playingDeck("a", 1000.0);
  // This first merge brings the values in before the spies exist, so the changes it causes are not
  // counted.
  f.model.apply(fetchWith(s, 10.0));
  QSignalSpy mixerSpy(&f.model, &PerformModel::mixerChanged);
  QSignalSpy vuSpy(&f.model, &PerformModel::vuChanged);
  QSignalSpy deckBSpy(&f.model, &PerformModel::deckBChanged);
  // The same session half a second later: nothing in it differs except the time of the fetch.
  f.model.apply(fetchWith(s, 10.5));
  EXPECT_EQ(mixerSpy.count(), 0);
  EXPECT_EQ(vuSpy.count(), 0);
  EXPECT_EQ(deckBSpy.count(), 0);
  EXPECT_EQ(f.model.deck(Deck::a).snapshotAt, 10.5) << "a playing deck's time moves on every merge";
}

TEST(PerformModel, APausedDeckKeepsItsLastPlayheadTime) {
  PerformRig f;
  SessionSnapshot s;
  s.deckA = playingDeck("a", 1000.0);
  f.model.apply(fetchWith(s, 10.0));
  s.deckA->playing = false;
  f.model.apply(fetchWith(s, 11.0));
  // The merge at 11.0 found the deck paused, so the time stays that of the last merge in which it
  // played.
  EXPECT_EQ(f.model.deck(Deck::a).snapshotAt, 10.0);
}

TEST(PerformModel, ADeckPlayedPastItsTracksEndShowsTheEndAndIsNotPlaying) {
  PerformRig f;
  SessionSnapshot s;
  // A 1:17 track 2:15 in, and one 30 s into five minutes.
  s.deckA = playingDeck("a", 135.0 * 48000.0);
  // At 48000 frames a second the track is 77 s long while the position is at 135 s.
  s.deckA->trackLengthFrames = 77.0 * 48000.0;
  s.deckB = playingDeck("b", 30.0 * 48000.0, "/music/y.wav");
  s.deckB->trackLengthFrames = 300.0 * 48000.0;
  f.model.apply(fetchWith(s, 10.0));
  const QVariantMap a = f.model.property("deckA").toMap();
  // The elapsed time is held at the track's length, 1:17, rather than running on to 2:15.
  EXPECT_EQ(a["elapsedText"].toString(), "1:17");
  EXPECT_EQ(a["remainingText"].toString(), QString::fromUtf8("\u22120:00"));
  // The core still reports this deck as playing; the model overrides that once the position is
  // past the end.
  EXPECT_FALSE(a["playing"].toBool());
  EXPECT_TRUE(a["ended"].toBool());
  const QVariantMap b = f.model.property("deckB").toMap();
  EXPECT_TRUE(b["playing"].toBool());
  EXPECT_FALSE(b["ended"].toBool());
  EXPECT_EQ(f.model.playingDeckNames(), QStringList{"Deck B"});
  // Back at 60 s of 77 the deck counts as playing again, so the ended state follows from each
  // snapshot and does not stick.
  s.deckA->positionFrames = 60.0 * 48000.0;
  f.model.apply(fetchWith(s, 11.0));
  EXPECT_EQ(f.model.playingDeckNames(), (QStringList{"Deck A", "Deck B"}));
}

TEST(PerformModel, AnEditingKeyKeepsItsFieldFor3SecondsAfterItsLastTouch) {
  struct Case {
    double touchedAgo;
    double expectedVolume;
  };
  // Each case gets a fresh rig. The key is touched at 100 s and not released: at 102.9 the merge
  // leaves the initial 0.75 alone, at 103.1 it takes the core's 0.25.
  for (const Case c : {Case{2.9, 0.75}, Case{3.1, 0.25}}) {
    PerformRig f;
    f.clock.set(100.0);
    f.model.setMixerEditing(std::string("chA.volume"), true);
    f.clock.set(100.0 + c.touchedAgo);
    f.model.apply(fetchWith(sessionWithMixer(0.25f), 100.0 + c.touchedAgo));
    EXPECT_DOUBLE_EQ(f.model.mixer().a.volume, c.expectedVolume) << "touched " << c.touchedAgo << " s ago";
    // The merge also removes a key that has run out, so the set does not go on listing it.
    EXPECT_EQ(f.model.mixerEditing().contains("chA.volume"), c.touchedAgo < 3.0);
  }
}

TEST(PerformModel, StemGainsAreShieldedWhileEditedButKillsAreNot) {
  PerformRig f;
  // The key names one stem, yet it shields all four gains of deck B.
  f.model.setMixerEditing(std::string("chB.stem.1"), true);
  SessionSnapshot s;
  facade::StemsState stems;
  // Shorter lists than the four stems: the values given fill the first places, and the rest keep
  // their initial 1.0 and false.
  stems.deckA = facade::StemDeckState{true, true, {"vocals", "drums"}, {0.2, 0.3}, {true}};
  // This gain list is longer than the four stems. Its values differ from the initial 1.0, so a
  // gain that got through the shield would be seen.
  stems.deckB = facade::StemDeckState{true, true, {}, {0.1, 0.1, 0.1, 0.1, 0.9, 0.9}, {false, true, false, false}};
  s.stems = stems;
  f.model.apply(fetchWith(s, 1.0));
  EXPECT_EQ(f.model.deck(Deck::a).stemGains, (std::vector<double>{0.2, 0.3, 1.0, 1.0}));
  EXPECT_EQ(f.model.deck(Deck::a).stemKills, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(f.model.deck(Deck::b).stemGains, (std::vector<double>{1.0, 1.0, 1.0, 1.0})) << "shielded";
  EXPECT_EQ(f.model.deck(Deck::b).stemKills, (std::vector<bool>{false, true, false, false})) << "kills are taken";
  EXPECT_TRUE(f.model.deck(Deck::b).hasStems);
}

TEST(PerformModel, TheMixerTakesTheCoresScaleAndLowerCasesItsTexts) {
  struct Case {
    float position;
    double crossfader;
  };
  // The core's -1 to 1 is mapped to the model's 0 to 1 by (x + 1) / 2.
  for (const Case c : {Case{-1.0f, 0.0}, Case{1.0f, 1.0}, Case{0.0f, 0.5}}) {
    MixerUI m;
    facade::MixerParams p;
    p.crossfaderPosition = c.position;
    p.crossfaderCurve = "SMOOTH";
    facade::FxState fx;
    // Only the filter group is filled in. The delay group stays absent, so its time must keep the
    // value a new mixer starts with.
    fx.filter = facade::FxState::Filter{true, "HighPass", 1200.0f, 0.7f};
    m.adopt(p, fx);
    EXPECT_DOUBLE_EQ(m.crossfader, c.crossfader);
    EXPECT_EQ(m.curve, "smooth");
    EXPECT_EQ(m.filterType, "highpass");
    EXPECT_EQ(m.delayTimeMs, 320.0) << "an absent group leaves its fields";
  }
}

TEST(PerformModel, HotCueMapsKeepTheFirstMarkOfASlot) {
  // Slot 3 comes twice, with 10.0 before 20.0, and the earlier entry wins. The map also sorts by
  // slot, whatever order the marks came in.
  const auto map = cueMap({{3, 10.0}, {3, 20.0}, {1, 1.5}});
  EXPECT_EQ(map, (std::map<std::int64_t, double>{{1, 1.5}, {3, 10.0}}));
}

TEST(PerformModel, AnAbsentSessionClearsTheSnapshotsButKeepsTheTitles) {
  PerformRig f;
  SessionSnapshot s;
  s.deckA = playingDeck("a", 1.0);
  f.model.apply(fetchWith(s, 1.0));
  // Sets the title by hand, so that the check below can tell a kept title from one worked out
  // again.
  f.model.withDeck(Deck::a, [](DeckState& d) { d.title = "Kept"; });
  f.model.apply(fetchWith(std::nullopt, 2.0));
  EXPECT_FALSE(f.model.deck(Deck::a).snapshot.has_value());
  EXPECT_EQ(f.model.deck(Deck::a).title, "Kept");
}

// A core whose library lookup of one path waits until the test lets it
// answer: the one case of a stale answer the real core cannot be made to
// produce on its own.
class SlowLookupCore : public CountingCore {
 public:
  // Set this before the first merge that names the path, since lookups on other threads read it.
  std::string slowPath;
  Gate held;
  std::optional<Track> libraryTrack(const std::string& path) override {
    if (path == slowPath) {
      // Blocks the thread doing the lookup until the test opens the gate. It must not be the
      // test's own thread, which is the one that opens it.
      held.wait();
      Track t;
      t.title = "Stale title";
      return t;
    }
    return CountingCore::libraryTrack(path);
  }
};

TEST(PerformModel, MetadataForATrackThatWasReplacedIsDropped) {
  torvex::test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  torvex::test::TempDir tmp;
  Preferences prefs(QString::fromStdString((tmp / "preferences.ini").string()));
  auto core = std::make_shared<SlowLookupCore>();
  core->slowPath = (tmp / "first.wav").string();
  ManualClock clock;
  AppModel app(&prefs, core, clock.clock(), (tmp / "data").string());
  PerformModel model(&app);
  app.start();  // headless: sets the data folder up, no engine
  // Let go however the test ends: the model waits for its lookups.
  const std::shared_ptr<void> release(nullptr, [&](void*) { core->held.open(); });

  SessionSnapshot s;
  s.deckA = playingDeck("a", 1.0, core->slowPath);
  model.apply(fetchWith(s, 1.0));
  // Until the lookup answers, the title is the file name without its extension.
  EXPECT_EQ(model.deck(Deck::a).title, "first");
  s.deckA = playingDeck("a", 1.0, (tmp / "second track.wav").string());
  // Replaces the track while the lookup for the first one is still waiting.
  model.apply(fetchWith(s, 2.0));
  // The second track's lookup answers while the first's is held; then the
  // first's, stale, comes last.
  ASSERT_TRUE(backgroundSettled(app, 1));
  // Lets the stale answer through. The wait after it covers the remaining lookup, so the checks
  // run once that answer has had its chance to do harm.
  core->held.open();
  ASSERT_TRUE(backgroundSettled(app));
  // The late answer carried another title, so an unchanged one shows that answers are matched
  // against the deck's present track before they are used.
  EXPECT_EQ(model.deck(Deck::a).title, "second track");
  EXPECT_EQ(model.deck(Deck::a).metaPath, (tmp / "second track.wav").string());
}

TEST(PerformModel, WithoutAnEngineEveryClipLoadShowsTheCoresError) {
  PerformRig f;
  f.app.start();
  const auto wav = f.tmp / "kick.wav";
  // Writes a real, readable tone, so the error can only come from the absent engine and not from
  // the file.
  torvex::test::write_tone_wav(wav, 0.5);
  ClipsModel& clips = *f.model.clips();
  clips.loadFile(2, QUrl::fromLocalFile(QString::fromStdString(wav.string())));
  // The load reports back later, so the test has to wait for the error. It must stop here on
  // failure, as the next line dereferences it.
  ASSERT_TRUE(spinUntil([&] { return clips.slots()[2].loadError.has_value(); }));
  EXPECT_EQ(*clips.slots()[2].loadError, "realtime engine not initialized (audio output device unavailable?)");
  EXPECT_FALSE(clips.slots()[2].isLoaded);
}

TEST(PerformModel, WithoutTheEngineTheSmokeCheckDoesNothing) {
  PerformRig f;
  // The check is requested, so the engine not running is the only thing left to hold it back. The
  // file need not exist, because nothing gets as far as opening it.
  torvex::test::ScopedEnv smoke("TORVEX_CLIPS_SMOKE", "/tmp/nothing.wav");
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  int scheduled = 0;
  // Counts what would be scheduled instead of running it, so even a delayed step would be noticed.
  f.app.setScheduler([&](int, std::function<void()>) { ++scheduled; });
  ASSERT_FALSE(f.app.running());
  f.model.runClipsSmokeIfRequested();
  // The sink refers to the local list, so it is removed before that list goes out of scope.
  setLogSink({});
  EXPECT_EQ(scheduled, 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(f.core->clipsCalls, 0);
}

}  // namespace
}  // namespace torvex::models
