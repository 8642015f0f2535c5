/*
 * Tests the job runner apart from the real work: small bodies report progress, wait, fail or
 * throw, and the tests follow them through job_status(). A Gate holds a body in place where a test
 * must act while the job is running, and ended() tells when the result may be checked. Several
 * tests expect the first start to get id 1, so they need a job table that is empty when they
 * begin.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <barrier>
#include <stdexcept>
#include <thread>

#include "prep_jobs/detail/seams.h"
#include "prep_jobs/prep_jobs.h"
#include "support/wait.h"

namespace torvex::prep_jobs {
namespace {

using nlohmann::json;

// An unknown id fails the expectation and gives a null json. Its state is not "running", so
// ended() answers true and a wait on it stops at once instead of timing out.
json status(std::uint64_t id) {
  auto s = job_status(id);
  EXPECT_TRUE(s.has_value());
  return s.value_or(json());
}

bool ended(std::uint64_t id) { return status(id)["state"] != "running"; }

// A body held at a gate until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // The flag is set under the lock, so a waiter either sees it or is already waiting when the
  // notification comes. The gate never closes again.
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    // The condition covers a release that came before the wait, as well as spurious wake-ups.
    cv.wait(lock, [&] { return open; });
  }
};

TEST(JobRunner, ARefusedStartTakesNoIdAndLeavesTheRunningJobAlone) {
  // Shared with the body by value, so the gate outlives the test function if an ASSERT leaves it
  // while the job thread is still waiting.
  auto gate = std::make_shared<Gate>();
  auto first = start_job(JobKind::Analyze, [gate](const JobCtx& ctx) -> JobOutcome {
    ctx.set_progress(1, 4, "one");
    gate->wait();
    return {};
  });
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  // Once this text shows, the body is known to be running and held at the gate, so the second
  // start below meets a busy runner.
  ASSERT_TRUE(test::wait_until([&] { return status(1)["current"] == "one"; }));

  auto refused = start_job(JobKind::Import, [](const JobCtx&) -> JobOutcome { return {}; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "a prep job is already running (job 1 \u2014 analyze); wait for it to finish or cancel it");
  EXPECT_EQ(active_job_id(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(status(1)["done"], 1);

  gate->release();
  ASSERT_TRUE(test::wait_until([] { return ended(1); }));
  EXPECT_EQ(active_job_id(), std::nullopt);
  auto next = start_job(JobKind::Import, [](const JobCtx&) -> JobOutcome { return {}; });
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 2u);  // the refused start took no id
}

TEST(JobRunner, RacingStartsGiveExactlyOneJob) {
  constexpr int kRacers = 8;
  auto gate = std::make_shared<Gate>();
  // Lets all eight threads go at the same moment, so that their starts really compete.
  std::barrier line(kRacers);
  std::atomic<int> started{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.emplace_back([&] {
      line.arrive_and_wait();
      auto r = start_job(JobKind::Fingerprint, [gate](const JobCtx&) -> JobOutcome {
        gate->wait();
        return {};
      });
      (r ? started : refused)++;
    });
  }
  // All racers are joined before the gate opens. Were the winner's job allowed to end earlier, a
  // late racer could start a second one.
  for (auto& t : racers) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refused.load(), kRacers - 1);
  // The seven refused starts left no entry behind.
  EXPECT_EQ(lock_jobs().jobs.size(), 1u);
  gate->release();
  ASSERT_TRUE(test::wait_until([] { return ended(1); }));
}

TEST(JobRunner, KeepsTheFirstHundredErrorsAndAddsThePanicAfterThem) {
  auto id = start_job(JobKind::Enrich, [](const JobCtx& ctx) -> JobOutcome {
    // Of these 150 errors the first 100 are kept. The exception is counted as number 151 and kept
    // in spite of the cap, which makes 101 entries.
    for (int i = 0; i < 150; ++i) ctx.add_error("item " + std::to_string(i));
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(id);
  ASSERT_TRUE(test::wait_until([&] { return ended(*id); }));
  const json s = status(*id);
  EXPECT_EQ(s["state"], "failed");
  EXPECT_EQ(s["error_count"], 151);
  ASSERT_EQ(s["errors"].size(), 101u);
  EXPECT_EQ(s["errors"][0], "item 0");
  EXPECT_EQ(s["errors"][99], "item 99");
  EXPECT_EQ(s["errors"][100], "prep job thread panicked");
}

TEST(JobRunner, AWholeJobFailureBeyondTheCapIsCountedButNotKept) {
  auto id = start_job(JobKind::Import, [](const JobCtx& ctx) -> JobOutcome {
    // Fills the cap exactly. The text returned below is error 101: it fails the job and is
    // counted, but unlike the exception in the test above it is not kept.
    for (int i = 0; i < 100; ++i) ctx.add_error("e");
    return std::string("cannot open library database: gone");
  });
  ASSERT_TRUE(id);
  ASSERT_TRUE(test::wait_until([&] { return ended(*id); }));
  const json s = status(*id);
  EXPECT_EQ(s["state"], "failed");
  EXPECT_EQ(s["error_count"], 101);
  EXPECT_EQ(s["errors"].size(), 100u);
}

TEST(JobRunner, AThreadThatCannotStartTakesAnIdAndLeavesAFailedEntry) {
  // Stands in for a system that has no thread to give: the text it answers is the reason for the
  // failure, and the body is not run.
  detail::set_thread_starter([](std::string, std::function<void()>) -> std::optional<std::string> {
    return std::string("Resource temporarily unavailable (os error 11)");
  });
  auto r = start_job(JobKind::Separate, [](const JobCtx&) -> JobOutcome { return {}; });
  detail::set_thread_starter({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to spawn job thread: Resource temporarily unavailable (os error 11)");
  // The failed start answers an error and no id, so its entry is looked up under the first id, 1.
  const json s = status(1);
  EXPECT_EQ(s["state"], "failed");
  EXPECT_EQ(s["error_count"], 1);
  EXPECT_EQ(s["errors"], json::array({r.error()}));
  // Nothing is running, so the next start goes ahead with the next id.
  auto next = start_job(JobKind::Separate, [](const JobCtx&) -> JobOutcome { return {}; });
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 2u);
}

TEST(JobRunner, ACancelAfterTheLastItemStillEndsCancelled) {
  auto gate = std::make_shared<Gate>();
  auto id = start_job(JobKind::Analyze, [gate](const JobCtx& ctx) -> JobOutcome {
    ctx.set_progress(0, 2, "");
    for (std::uint64_t i = 0; i < 2; ++i) {
      // Looked at only before each item. A cancel that comes after the second item is not seen
      // here, and the body returns normally.
      if (ctx.cancelled()) return {};
      ctx.set_progress(i, 2, "t");
      ctx.add_success();
      ctx.set_progress(i + 1, 2, "t");
    }
    gate->wait();  // past the last item, before the body returns
    return {};
  });
  ASSERT_TRUE(id);
  // Both items are finished and the body is at the gate, so the state "cancelled" below has to
  // come from the runner and not from the body.
  ASSERT_TRUE(test::wait_until([&] { return status(*id)["done"] == 2; }));
  EXPECT_TRUE(cancel_job(*id));
  gate->release();
  ASSERT_TRUE(test::wait_until([&] { return ended(*id); }));
  const json s = status(*id);
  EXPECT_EQ(s["state"], "cancelled");
  EXPECT_EQ(s["succeeded"], 2);
  EXPECT_EQ(s["current"], "");
  EXPECT_EQ(s["done"], 2);
}

TEST(JobRunner, CancelOfAFinishedJobChangesNothingAndAnUnknownIdIsRefused) {
  auto id = start_job(JobKind::DuplicateScan, [](const JobCtx& ctx) -> JobOutcome {
    ctx.add_skip();
    return {};
  });
  ASSERT_TRUE(id);
  ASSERT_TRUE(test::wait_until([&] { return ended(*id); }));
  const json before = status(*id);
  EXPECT_EQ(before["state"], "done");
  // Cancelling a job that has ended is accepted but changes nothing; only an id that was never
  // given out is refused.
  EXPECT_TRUE(cancel_job(*id));
  EXPECT_EQ(status(*id), before);
  EXPECT_FALSE(cancel_job(99));
  EXPECT_FALSE(job_status(99).has_value());
  // Pins the whole answer as text. The keys stand in alphabetical order because nlohmann::json
  // sorts the keys of an object by default.
  EXPECT_EQ(before.dump(),
            R"({"current":"","done":0,"error_count":0,"errors":[],"job_id":1,"kind":"duplicate_scan",)"
            R"("skipped":1,"state":"done","succeeded":0,"total":0})");
}

TEST(JobRunner, TheJobThreadIsNamedAfterTheKindCutTo15Bytes) {
  auto seen = std::make_shared<std::string>();
  auto id = start_job(JobKind::Import, [seen](const JobCtx&) -> JobOutcome {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    *seen = name;
    return {};
  });
  ASSERT_TRUE(id);
  ASSERT_TRUE(test::wait_until([&] { return ended(*id); }));
  // Linux limits a thread name to 16 bytes with its terminator. "torvex-prep-" takes 12 of the 15
  // that are left, so three letters of "import" remain.
  EXPECT_EQ(*seen, "torvex-prep-imp");
}

TEST(JobRunner, TheToolLayerStartRefusesKindsWithoutTheFlag) {
  // The start itself succeeds and gives an id; the refusal shows up as the job's error. It
  // concerns the kind, not the data folder, which does not exist either.
  auto id = start_prep_only_missing(JobKind::Import, "/nonexistent", true);
  ASSERT_TRUE(id);
  ASSERT_TRUE(test::wait_until([&] { return ended(*id); }));
  EXPECT_EQ(status(*id)["errors"], json::array({"start_prep_only_missing cannot run a import job"}));
}

}  // namespace
}  // namespace torvex::prep_jobs
