// The library panel's search without an engine: an answer that arrives
// after a newer query is dropped. The core is the real one, headless
// (TORVEX_HEADLESS), with its library in a temporary folder.

#include "library/library_search.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

#include "Torvex_DJ/support/model_test_support.h"
#include "perform/perform_model.h"
#include "shell/preferences.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/env.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

namespace fs = std::filesystem;
using test::backgroundSettled;
using test::CountingCore;
using test::Gate;
using test::ManualClock;
using test::spinUntil;

// A core whose next whole-library listing, once the test asks, waits until
// the test lets it answer: the one case of a stale answer the real core
// cannot be made to produce on its own.
class SlowSearchCore : public CountingCore {
 public:
  std::atomic<bool> holdNext{false};
  // The next listing is read at once and handed back only when let go.
  std::atomic<bool> holdNextAnswer{false};
  Gate held;
  std::optional<std::string> libraryAll() override {
    if (holdNext.exchange(false)) held.wait();
    if (holdNextAnswer.exchange(false)) {
      std::optional<std::string> answer = CountingCore::libraryAll();
      held.wait();
      return answer;
    }
    return CountingCore::libraryAll();
  }
};

// The poll's answer that deck A holds `path`, with the tempo its load
// detected.
void reportOnDeckA(PerformModel& decks, const fs::path& path, double bpm) {
  SessionSnapshot session;
  DeckSnapshot a;
  a.deck = "a";
  a.trackPath = path.string();
  a.bpm = bpm;
  session.deckA = a;
  PerformFetch fetch;
  fetch.session = session;
  fetch.fetchedAt = 1.0;
  decks.apply(fetch);
}

// A started model over a core whose answers the test holds back, counting
// the lists it shows from the test's own searches on.
class LibrarySearchAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    app.start();
    ASSERT_TRUE(backgroundSettled(app)) << "the start's own search";
    QObject::connect(&model, &LibrarySearch::tracksChanged, [this] { ++shown; });
  }
  // Let go however the test ends: the model waits for its searches.
  ~LibrarySearchAnswers() override { core->held.open(); }

  // A track in the library.
  void import() {
    const fs::path wav = tmp / "groove.wav";
    torvex::test::write_wav(wav, torvex::test::stereo(torvex::test::sine(440.0, 96000)), 2, 48000);
    ASSERT_TRUE(core->ensureLibraryPath(wav.string()));
  }

  torvex::test::ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  std::shared_ptr<SlowSearchCore> core = std::make_shared<SlowSearchCore>();
  ManualClock clock;
  AppModel app{&prefs, core, clock.clock(), (tmp / "data").string()};
  LibrarySearch model{&app};
  int shown = 0;
};

TEST_F(LibrarySearchAnswers, ASearchResultForAnOlderQueryIsDropped) {
  import();
  core->holdNext = true;
  model.setQuery("");
  model.search();  // the whole library, held
  model.setQuery("nothing matches this");
  model.search();
  ASSERT_TRUE(spinUntil([&] { return shown == 1; })) << "the newer query's answer";
  core->held.open();
  ASSERT_TRUE(backgroundSettled(app));
  EXPECT_TRUE(model.tracks().empty()) << "the slow answer of the older query must not replace the newer one";
  EXPECT_EQ(shown, 1);

  model.setQuery("  ");
  model.search();  // a blank query lists the whole library
  EXPECT_TRUE(spinUntil([&] { return model.tracks().size() == 1; }));
}

// The same query asked twice, the first answer read before an import and
// arriving last (the searches run side by side): the list keeps the newer.
TEST_F(LibrarySearchAnswers, AnOlderAnswerToTheSameQueryArrivingLastIsDropped) {
  core->holdNextAnswer = true;
  model.showAll();  // reads the empty library, held
  import();
  model.showAll();  // after the import
  ASSERT_TRUE(spinUntil([&] { return shown == 1; })) << "the newer answer";
  ASSERT_EQ(model.tracks().size(), 1u);
  core->held.open();
  ASSERT_TRUE(backgroundSettled(app));
  EXPECT_EQ(model.tracks().size(), 1u) << "the listing from before the import must not replace the newer one";
  EXPECT_EQ(shown, 1);
}

// A deck showing a track of the list: the tempo and key its analysis stores
// show in the listed row at once, while the query stays as the user left it.
TEST(LibrarySearch, TheListedRowShowsTheTempoAndKeyADecksAnalysisStored) {
  torvex::test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  torvex::test::TempDir tmp;
  Preferences prefs(QString::fromStdString((tmp / "preferences.ini").string()));
  auto core = std::make_shared<CountingCore>();
  ManualClock clock;
  AppModel app(&prefs, core, clock.clock(), (tmp / "data").string());
  LibrarySearch library(&app);
  PerformModel decks(&app);
  // As the application joins them.
  library.setDeckLoader(&decks);
  QObject::connect(&decks, &PerformModel::libraryChanged, &library, &LibrarySearch::showAll);
  QObject::connect(&decks, &PerformModel::libraryTrackUpdated, &library, &LibrarySearch::updateTrack);
  app.start();

  // Clicks at 120 BPM over an A minor chord, in the library without either.
  const fs::path wav = tmp / "Click Chord.wav";
  const std::size_t frames = 12 * 44100;
  std::vector<float> mono = torvex::test::click_track(120.0, 44100.0, 12.0);
  for (double hz : {220.0, 261.63, 329.63}) {
    const std::vector<float> tone = torvex::test::sine(hz, frames, 0.03f, 44100.0);
    for (std::size_t i = 0; i < frames; ++i) mono[i] += tone[i];
  }
  torvex::test::write_wav(wav, torvex::test::stereo(mono), 2, 44100);
  ASSERT_TRUE(core->ensureLibraryPath(wav.string()));
  library.setQuery("Click");
  library.search();
  ASSERT_TRUE(spinUntil([&] { return library.tracks().size() == 1; }));
  ASSERT_FALSE(library.tracks()[0].bpm.has_value());
  ASSERT_FALSE(library.tracks()[0].key.has_value());
  QSignalSpy wholeLibrary(&decks, &PerformModel::libraryChanged);

  // The deck reports the track, with the tempo its load detected.
  reportOnDeckA(decks, wav, 120.0);

  ASSERT_TRUE(spinUntil([&] { return decks.deck(Deck::a).key.has_value(); }, 30000)) << "the deck's key";
  ASSERT_TRUE(spinUntil([&] { return library.tracks()[0].key.has_value(); }, 5000)) << "the listed row's key";
  const auto& row = library.trackList()->at(0);
  ASSERT_TRUE(row);
  EXPECT_EQ(library.trackList()->data(library.trackList()->index(0), TrackListModel::KeyTextRole).toString(),
            QString::fromStdString(*decks.deck(Deck::a).key));
  ASSERT_TRUE(row->bpm.has_value());
  EXPECT_NEAR(*row->bpm, 120.0, 1.0);
  EXPECT_EQ(library.query(), "Click") << "the query stays";
  EXPECT_EQ(wholeLibrary.count(), 0) << "the file was in the library already";
}

// A core whose rows always carry a key: a row with a key but no tempo, as a
// library edited by another program holds, which the real core cannot be
// made to hold through its operations.
class KeyedRowsCore : public CountingCore {
 public:
  std::optional<Track> libraryTrack(const std::string& path) override {
    std::optional<Track> row = CountingCore::libraryTrack(path);
    if (row && !row->key) row->key = "A Minor";
    return row;
  }
};

TEST(LibrarySearch, ARowWithAKeyButNoTempoGetsTheTempoTheDeckShows) {
  torvex::test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  torvex::test::TempDir tmp;
  Preferences prefs(QString::fromStdString((tmp / "preferences.ini").string()));
  auto core = std::make_shared<KeyedRowsCore>();
  ManualClock clock;
  AppModel app(&prefs, core, clock.clock(), (tmp / "data").string());
  LibrarySearch library(&app);
  PerformModel decks(&app);
  QObject::connect(&decks, &PerformModel::libraryTrackUpdated, &library, &LibrarySearch::updateTrack);
  app.start();
  const fs::path wav = tmp / "Clicks.wav";
  torvex::test::write_wav(wav, torvex::test::stereo(torvex::test::click_track(120.0, 44100.0, 12.0)), 2, 44100);
  ASSERT_TRUE(core->ensureLibraryPath(wav.string()));
  library.search();
  ASSERT_TRUE(spinUntil([&] { return library.tracks().size() == 1; }));

  // The deck's load found the tempo itself; the row has none.
  reportOnDeckA(decks, wav, 120.0);

  ASSERT_TRUE(spinUntil([&] { return library.tracks()[0].bpm.has_value(); }, 30000)) << "the row's tempo";
  EXPECT_NEAR(*library.tracks()[0].bpm, 120.0, 1.0);
  EXPECT_EQ(decks.deck(Deck::a).bpm, std::optional<double>(120.0)) << "the deck keeps the tempo it found";
}

}  // namespace
}  // namespace torvex::models
