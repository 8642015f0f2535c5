// The application model's poll with the application's parts, on the real
// core with its engine on the run's JACK dummy server: what each fetch
// reads, dropped ticks under a slow fetch, and a fetch that throws.

#include "shell/app_model.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "Torvex_DJ/support/front_end.h"
#include "Torvex_DJ/support/model_test_support.h"
#include "shell/preferences.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

using test::CountingCore;
using test::spinUntil;

struct Running {
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  std::shared_ptr<CountingCore> core = std::make_shared<CountingCore>();
  test::FrontEnd front{&prefs, core, steadyClock(), (tmp / "data").string()};
  AppModel& model = front.app;

  Running() {
    model.start();
    // The test drives the ticks itself.
    if (model.pollTimer() != nullptr) model.pollTimer()->stop();
  }

  // One tick, waited for until its merge.
  void fetchOnce() {
    model.poll();
    ASSERT_TRUE(spinUntil([&] { return !model.pollInFlight(); }));
  }

  // A sampler that was filled and where nothing plays.
  void hydrateSampler() {
    facade::ClipsStateSnapshot snapshot;
    snapshot.slots = std::vector<facade::ClipSlotSnapshot>(16);
    for (std::size_t i = 0; i < 16; ++i) {
      (*snapshot.slots)[i].index = static_cast<std::int64_t>(i);
      (*snapshot.slots)[i].state = "idle";
    }
    front.perform.clips()->adopt(snapshot);
  }
};

TEST(AppModelPoll, EachFetchReadsWhatItsNumberCallsFor) {
  Running r;
  ASSERT_TRUE(r.model.running()) << "the engine must start on the test server";
  EXPECT_EQ(r.model.abiVersion(), 1);
  r.hydrateSampler();
  struct Seen {
    int clips, hotCues, wake;
  };
  std::vector<Seen> perFetch;
  for (int t = 1; t <= 30; ++t) {
    const Seen before{r.core->clipsCalls, r.core->hotCueCalls, r.core->wakeCalls};
    r.fetchOnce();
    perFetch.push_back(
        {r.core->clipsCalls - before.clips, r.core->hotCueCalls - before.hotCues, r.core->wakeCalls - before.wake});
  }
  EXPECT_EQ(r.model.pollTick(), 30);
  // Fetch 1: neither hot cues nor wake state nor the (filled, idle) sampler.
  EXPECT_EQ(perFetch[0].clips, 0);
  EXPECT_EQ(perFetch[0].hotCues, 0);
  EXPECT_EQ(perFetch[0].wake, 0);
  // Fetch 3: the wake state.
  EXPECT_EQ(perFetch[2].wake, 1);
  EXPECT_EQ(perFetch[2].hotCues, 0);
  // Fetch 30: all of them, the hot cues of four decks.
  EXPECT_EQ(perFetch[29].clips, 1);
  EXPECT_EQ(perFetch[29].hotCues, 4);
  EXPECT_EQ(perFetch[29].wake, 1);

  // While the sampler panel is open, every fetch reads the sampler.
  r.prefs.setValue("sampler.expanded", true);
  const int clipsBefore = r.core->clipsCalls;
  r.fetchOnce();
  r.fetchOnce();
  EXPECT_EQ(r.core->clipsCalls - clipsBefore, 2);
}

TEST(AppModelPoll, ASamplerThatWasNeverFilledIsReadUntilTheCoreFillsIt) {
  Running r;
  ASSERT_TRUE(r.model.running());
  EXPECT_FALSE(r.front.perform.clips()->hydrated());
  r.fetchOnce();  // the core answers its sixteen idle pads
  EXPECT_TRUE(r.front.perform.clips()->hydrated());
  EXPECT_EQ(r.front.perform.clips()->slots().size(), 16u);
  r.fetchOnce();  // filled and idle: not read again before fetch 30
  EXPECT_EQ(r.core->clipsCalls, 1);
}

TEST(AppModelPoll, ASlowFetchDropsTheTicksDuringIt) {
  Running r;
  ASSERT_TRUE(r.model.running());
  r.core->sessionDelayMs = 100;
  int firings = 0;
  QObject::connect(r.model.pollTimer(), &QTimer::timeout, [&] { ++firings; });
  QElapsedTimer running;
  running.start();
  r.model.pollTimer()->start();
  // Three fetches, the poll going on after each, however long a loaded
  // machine (or a sanitizer) makes them.
  ASSERT_TRUE(spinUntil([&] { return r.model.pollTick() >= 3; }));
  r.model.pollTimer()->stop();
  const qint64 ran = running.elapsed();
  ASSERT_TRUE(spinUntil([&] { return !r.model.pollInFlight(); }));
  // Each fetch takes at least 100 ms, and the next starts only after it:
  // at most one start in every 100 ms of the run, besides the first. The
  // firings during a fetch start none.
  EXPECT_LE(r.model.pollTick(), ran / 100 + 1);
  EXPECT_GT(firings, r.model.pollTick()) << "the ticks during a fetch are dropped";
  EXPECT_EQ(r.core->sessionCalls, r.model.pollTick()) << "each started fetch read once: nothing queued";
}

TEST(AppModelPoll, AFetchThatThrowsStillClearsTheFlag) {
  Running r;
  ASSERT_TRUE(r.model.running());
  r.core->throwOnSession = 1;
  r.fetchOnce();
  EXPECT_FALSE(r.model.pollInFlight());
  r.fetchOnce();
  EXPECT_EQ(r.core->sessionCalls, 2) << "polling goes on after the failed fetch";
  EXPECT_EQ(r.model.pollTick(), 2);
}

}  // namespace
}  // namespace torvex::models
