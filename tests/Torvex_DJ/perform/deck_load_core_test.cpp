// Deck loads through the PERFORM model on the real core, with its engine on
// the run's JACK dummy server: a load the core refuses says why on the deck
// ("Couldn't load <file>: <reason>") and leaves the deck as it was, the
// earlier track loaded and playing; the next load that arrives clears it.

#include "perform/perform_model.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Torvex_DJ/support/front_end.h"
#include "Torvex_DJ/support/model_test_support.h"
#include "shell/preferences.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

namespace fs = std::filesystem;
using test::CountingCore;
using test::spinUntil;

// The real core, whose deck-load answers a test may hold back and let go
// at once, oldest first: the orders a loaded machine can make.
class HeldAnswersCore : public CountingCore {
 public:
  void load(Deck deck, const std::string& path, bool autoplay, facade::DeckLoadCompletion completion) override {
    CountingCore::load(deck, path, autoplay, [this, completion](std::exception_ptr error) {
      {
        std::lock_guard lock(mutex_);
        if (hold_) {
          held_.push_back([completion, error] { completion(error); });
          return;
        }
      }
      completion(error);
    });
  }
  void holdAnswers() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  std::size_t heldCount() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // The held answers go, and later ones are answered at once.
  void release() {
    std::vector<std::function<void()>> answers;
    {
      std::lock_guard lock(mutex_);
      answers.swap(held_);
      hold_ = false;
    }
    for (const auto& answer : answers) answer();
  }

 private:
  std::mutex mutex_;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
};

struct LiveDecks {
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  std::shared_ptr<HeldAnswersCore> core = std::make_shared<HeldAnswersCore>();
  test::FrontEnd front{&prefs, core, steadyClock(), (tmp / "data").string()};
  PerformModel& decks = front.perform;

  LiveDecks() { front.app.start(); }

  static QUrl url(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

  bool holds(Deck d, const fs::path& path) {
    return spinUntil([&] {
      const auto& s = decks.deck(d).snapshot;
      return s && s->trackPath == path.string() && s->trackLengthFrames.value_or(0.0) > 0.0;
    });
  }
  bool saysError(Deck d) {
    return spinUntil([&] { return decks.deck(d).loadError.has_value(); });
  }
};

TEST(DeckLoadOnTheCore, ARefusedLoadSaysWhyOnTheDeckAndTheEarlierTrackPlaysOn) {
  LiveDecks r;
  ASSERT_TRUE(r.front.app.running()) << "the engine must start on the test server";
  const fs::path tone = r.tmp / "warm up.wav";
  torvex::test::write_tone_wav(tone, 20.0, 48000);
  const fs::path notes = r.tmp / "set notes.wav";
  torvex::test::write_file(notes, std::string(4000, 'n'));
  const fs::path cover = r.tmp / "cover.png";
  const std::vector<unsigned char> png = torvex::test::test_picture(16, 16, true);
  torvex::test::write_file(cover, std::string(png.begin(), png.end()));
  const fs::path missing = r.tmp / "gone.wav";

  r.decks.loadFile(LiveDecks::url(tone), Deck::a);
  ASSERT_TRUE(r.holds(Deck::a, tone));
  r.decks.togglePlay(Deck::a);
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = r.decks.deck(Deck::a).snapshot;
    return s && s->playing && s->positionFrames > 4800.0;
  }));
  // The track's library row has reached the deck: what a refused load
  // must leave is the deck's settled state.
  ASSERT_TRUE(spinUntil([&] { return r.decks.deck(Deck::a).artist == "Unknown Artist"; }));
  const DeckState before = r.decks.deck(Deck::a);
  EXPECT_EQ(before.title, "warm up");
  EXPECT_FALSE(before.loadError.has_value());

  struct Case {
    fs::path path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {notes, "Couldn't load set notes.wav: not an audio file"},
      {cover, "Couldn't load cover.png: no audio stream in the file"},
      {missing, "Couldn't load gone.wav: audio file not found: " + missing.string()},
  };
  for (const Case& c : cases) {
    r.decks.clearLoadError(Deck::a);
    r.decks.loadFile(LiveDecks::url(c.path), Deck::a);
    ASSERT_TRUE(r.saysError(Deck::a)) << c.path;
    const DeckState& now = r.decks.deck(Deck::a);
    EXPECT_EQ(now.loadError.value_or(""), c.text);
    EXPECT_EQ(now.title, before.title) << c.path;
    EXPECT_EQ(now.artist, before.artist) << c.path;
    EXPECT_EQ(now.loadedPath, before.loadedPath) << c.path;
    EXPECT_EQ(now.bpm, before.bpm) << c.path;
    ASSERT_TRUE(now.snapshot);
    EXPECT_EQ(now.snapshot->trackPath, tone.string());
  }
  // Still loaded and playing: the position moves on.
  const double at = r.decks.deck(Deck::a).snapshot->positionFrames;
  EXPECT_TRUE(spinUntil([&] {
    const auto& s = r.decks.deck(Deck::a).snapshot;
    return s && s->playing && s->positionFrames > at + 9600.0;
  }));

  // Two refused loads in a row, the second sent before the first answered:
  // the deck ends as it was, with the second's reason.
  r.decks.loadFile(LiveDecks::url(notes), Deck::a);
  r.decks.loadFile(LiveDecks::url(cover), Deck::a);
  ASSERT_TRUE(spinUntil([&] {
    return r.decks.deck(Deck::a).loadError.value_or("") == "Couldn't load cover.png: no audio stream in the file";
  }));
  EXPECT_EQ(r.decks.deck(Deck::a).title, before.title);
  EXPECT_EQ(r.decks.deck(Deck::a).loadedPath, before.loadedPath);

  // A load that arrives takes the message away.
  const fs::path next = r.tmp / "next one.wav";
  torvex::test::write_tone_wav(next, 10.0, 48000);
  r.decks.loadFile(LiveDecks::url(next), Deck::a);
  ASSERT_TRUE(r.holds(Deck::a, next));
  EXPECT_TRUE(spinUntil([&] { return !r.decks.deck(Deck::a).loadError.has_value(); }));
  EXPECT_EQ(r.decks.deck(Deck::a).title, "next one");
}

// The held track's own answer can reach the model after a refused load was
// sent, and its library row while both answers are on their way: the
// refusal still puts that track back, its row included.
TEST(DeckLoadOnTheCore, ARefusalAfterTheHeldTracksLateAnswerPutsThatTrackBack) {
  LiveDecks r;
  ASSERT_TRUE(r.front.app.running()) << "the engine must start on the test server";
  const fs::path tone = r.tmp / "opener.wav";
  torvex::test::write_tone_wav(tone, 20.0, 48000);
  const fs::path notes = r.tmp / "cue sheet.wav";
  torvex::test::write_file(notes, std::string(4000, 'n'));

  r.core->holdAnswers();
  r.decks.loadFile(LiveDecks::url(tone), Deck::a);
  ASSERT_TRUE(r.holds(Deck::a, tone)) << "the engine holds the track while its answer waits";
  r.decks.loadFile(LiveDecks::url(notes), Deck::a);
  ASSERT_TRUE(spinUntil([&] { return r.core->heldCount() == 2; }));
  ASSERT_TRUE(spinUntil([&] { return r.decks.deck(Deck::a).camelot.has_value(); }))
      << "the held track's row reaches the model";
  EXPECT_EQ(r.decks.deck(Deck::a).title, "cue sheet") << "the deck shows the load on its way";

  r.core->release();
  ASSERT_TRUE(r.saysError(Deck::a));
  const DeckState& now = r.decks.deck(Deck::a);
  EXPECT_EQ(now.loadError.value_or(""), "Couldn't load cue sheet.wav: not an audio file");
  EXPECT_EQ(now.title, "opener");
  EXPECT_EQ(now.artist, "Unknown Artist");
  EXPECT_EQ(now.loadedPath, tone.string());
  EXPECT_TRUE(now.bpm.has_value());
}

}  // namespace
}  // namespace torvex::models
