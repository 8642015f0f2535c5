// The application model without an engine: its initial state, a start
// that fails, and its single poll timer. The core is the real one, headless
// (TORVEX_HEADLESS), with its library in a temporary folder; a part of the
// test's own reads the session as the PERFORM model's does.

#include "shell/app_model.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Torvex_DJ/support/model_test_support.h"
#include "shell/preferences.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

using test::CountingCore;
using test::ManualClock;
using test::spinUntil;

// Reads the session on every fetch, as the decks do.
class SessionPart : public AppModelPart {
 public:
  std::atomic<int> works{0};
  Work pollWork(std::int64_t) override {
    ++works;
    return [](EngineCore& core) -> Merge {
      core.session();
      return {};
    };
  }
};

struct Fixture {
  torvex::test::ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  std::shared_ptr<CountingCore> core = std::make_shared<CountingCore>();
  ManualClock clock;
  AppModel model{&prefs, core, clock.clock(), (tmp / "data").string()};
  SessionPart part;
  Fixture() { model.addPart(&part); }
  ~Fixture() { model.removePart(&part); }
};

TEST(AppModel, ANewModelHoldsItsInitialValues) {
  Fixture f;
  EXPECT_EQ(f.model.deviceName(), "\u2014");
  EXPECT_EQ(f.model.abiVersion(), 0);
  EXPECT_FALSE(f.model.running());
  EXPECT_EQ(f.core->initializeCalls, 0) << "construction calls no core operation";
}

TEST(AppModel, StartTwiceInitialisesOnceAndMakesOneTimer) {
  Fixture f;
  f.model.start();
  f.model.start();
  EXPECT_EQ(f.core->initializeCalls, 1);
  EXPECT_EQ(f.model.findChildren<QTimer*>("pollTimer").size(), 1);
  EXPECT_EQ(f.model.pollTimer()->interval(), 33);
  EXPECT_EQ(f.model.pollTimer()->timerType(), Qt::PreciseTimer);
}

TEST(AppModel, AFailedStartNeverFetches) {
  Fixture f;
  f.model.start();
  EXPECT_FALSE(f.model.running());
  EXPECT_EQ(f.model.abiVersion(), 0);
  // Twelve timer firings, each heard after the model's own poll has run.
  ASSERT_NE(f.model.pollTimer(), nullptr);
  int firings = 0;
  QObject::connect(f.model.pollTimer(), &QTimer::timeout, [&] { ++firings; });
  ASSERT_TRUE(spinUntil([&] { return firings >= 12; }));
  EXPECT_EQ(f.core->sessionCalls, 0);
  EXPECT_EQ(f.model.pollTick(), 0);
  EXPECT_EQ(f.part.works, 0);
}

// The sampler smoke check's steps land on their marks: each runs on a
// precise timer of its own (a coarse one may be off by 5 % of its delay).
TEST(AppModel, ScheduledStepsRunOncePerPreciseTimer) {
  Fixture f;
  std::vector<int> ran;
  for (int ms : {11000, 4000, 9000, 8000}) f.model.scheduler()(ms, [&ran, ms] { ran.push_back(ms); });
  auto timers = f.model.findChildren<QTimer*>("scheduledStep");
  ASSERT_EQ(timers.size(), 4);
  std::vector<int> intervals;
  for (QTimer* timer : timers) {
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_TRUE(timer->isActive());
    intervals.push_back(timer->interval());
  }
  std::sort(intervals.begin(), intervals.end());
  EXPECT_EQ(intervals, (std::vector<int>{4000, 8000, 9000, 11000}));

  // A short one runs once, and its timer goes.
  f.model.scheduler()(5, [&ran] { ran.push_back(5); });
  ASSERT_TRUE(spinUntil([&] { return !ran.empty(); }));
  // Its timer gone, it runs no more.
  EXPECT_TRUE(spinUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return f.model.findChildren<QTimer*>("scheduledStep").size() == 4;
  }));
  EXPECT_EQ(ran, std::vector<int>{5});
}

}  // namespace
}  // namespace torvex::models
