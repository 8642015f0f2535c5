// The store's rules where the Secret Service cannot be steered, over stand-in
// tiers: failing reads, writes and deletes of one tier, the probe with its
// first callers held, and a presence check held while a change lands.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "secret_backend/keychain.h"
#include "secret_store/secret_store.h"
#include "secret_store/support/secrets.h"
#include "shared_store/shared_store.h"
#include "support/wait.h"

namespace torvex::secret_store {
namespace {

using keychain::Status;
using test::fails_with;
using test::MemoryBackend;
using test::secret_is;

class StandInStore : public ::testing::Test {
 protected:
  // Each test runs in a process of its own, so the probe below is the one
  // that decides availability for the test.
  void SetUp() override {
    shared_store::set_probe_for_testing([this] { return probe_status; });
    test_hooks::set_backends(&shared, &legacy);
    test_hooks::clear_presence_cache();
  }
  void TearDown() override { test_hooks::set_backends(nullptr, nullptr); }

  Status probe_status = Status::item_not_found();
  MemoryBackend shared;
  MemoryBackend legacy;
};

TEST_F(StandInStore, APerApplicationValueIsCopiedOnlyWhenTheSharedTierAnsweredAbsent) {
  struct Row {
    const char* what;
    bool shared_read_fails;
    int copies;
  };
  for (const Row& row : {Row{"shared absent", false, 1}, Row{"shared read failed", true, 0}}) {
    SCOPED_TRACE(row.what);
    MemoryBackend s;
    MemoryBackend l;
    if (row.shared_read_fails) {
      // A newer value may sit in the shared item: it must not be overwritten.
      s.fail_reads("Failed to read shared keychain item: the bus went away");
    }
    l.put(kVoiceApiKey, "legacy value");
    test_hooks::set_backends(&s, &l);
    EXPECT_TRUE(secret_is(get_password(kVoiceApiKey), "legacy value"));
    EXPECT_EQ(s.sets, row.copies);
    if (row.copies == 1) {
      EXPECT_TRUE(secret_is(s.value_of(kVoiceApiKey), "legacy value"));
    }
    EXPECT_TRUE(secret_is(l.value_of(kVoiceApiKey), "legacy value")) << "the legacy item stays";
  }
}

TEST_F(StandInStore, OnlyThePerApplicationTiersReadErrorIsAnswered) {
  shared.fail_reads("Failed to read shared keychain item: shared trouble");
  EXPECT_TRUE(secret_is(get_password(kAcoustidApiKey), std::nullopt));
  legacy.fail_reads("Failed to read system keychain item: legacy trouble");
  EXPECT_TRUE(fails_with(get_password(kAcoustidApiKey), "Failed to read system keychain item: legacy trouble"));
}

TEST_F(StandInStore, AFailedMigrationStillAnswersTheValue) {
  legacy.put(kMcpBearerToken, "token");
  shared.fail_writes("Failed to write shared keychain item: full");
  EXPECT_TRUE(secret_is(get_password(kMcpBearerToken), "token"));
}

TEST_F(StandInStore, WritesGoToTheSharedTierFirst) {
  // A shared failure is answered and the legacy tier left alone.
  shared.fail_writes("Failed to write shared keychain item: denied");
  EXPECT_TRUE(fails_with(set_password(kCopilotApiKey, "v1"), "Failed to write shared keychain item: denied"));
  EXPECT_EQ(legacy.sets, 0);

  // A legacy failure after a shared success is ignored.
  MemoryBackend s;
  MemoryBackend l;
  l.fail_writes("Failed to write system keychain item: denied");
  test_hooks::set_backends(&s, &l);
  EXPECT_TRUE(set_password(kCopilotApiKey, "v2").has_value());
  EXPECT_TRUE(secret_is(s.value_of(kCopilotApiKey), "v2"));
  EXPECT_EQ(l.sets, 1);
}

TEST_F(StandInStore, DeletesTouchBothTiersAndAnswerTheSharedErrorFirst) {
  struct Row {
    const char* shared_error;
    const char* legacy_error;
    const char* answer;  // null: success
  };
  for (const Row& row :
       {Row{nullptr, nullptr, nullptr}, Row{"shared gone", nullptr, "shared gone"},
        Row{nullptr, "legacy gone", "legacy gone"}, Row{"shared gone", "legacy gone", "shared gone"}}) {
    MemoryBackend s;
    MemoryBackend l;
    if (row.shared_error) s.fail_removes(row.shared_error);
    if (row.legacy_error) l.fail_removes(row.legacy_error);
    test_hooks::set_backends(&s, &l);
    const foundation::Result<void> r = delete_password(kVoiceApiKey);
    if (row.answer) {
      EXPECT_TRUE(fails_with(r, row.answer));
    } else {
      EXPECT_TRUE(r.has_value());
    }
    EXPECT_EQ(s.removes, 1);
    EXPECT_EQ(l.removes, 1) << "the legacy item is deleted in every case";
  }
}

TEST(StandInStoreProbe, RunsOnceWhileEightFirstCallersWait) {
  MemoryBackend shared;
  MemoryBackend legacy;
  shared.put(kVoiceApiKey, "value");
  test_hooks::set_backends(&shared, &legacy);
  std::atomic<int> probes{0};
  test::Gate probe_entered;
  test::Gate probe_may_finish;
  shared_store::set_probe_for_testing([&] {
    ++probes;
    probe_entered.open();
    probe_may_finish.wait();
    return Status::success();
  });

  std::atomic<int> finished{0};
  std::atomic<int> found{0};
  std::array<std::atomic<pid_t>, 8> caller_ids{};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      caller_ids[static_cast<std::size_t>(i)] = ::gettid();
      // Half of them write first: every store function waits for the probe.
      if (i % 2 == 1 && !set_password(kAcoustidApiKey, "k").has_value()) return;
      const auto r = get_password(kVoiceApiKey);
      if (r.has_value() && r->has_value()) ++found;
      ++finished;
    });
  }
  probe_entered.wait();
  // The others arrive meanwhile; none may pass before the probe is done.
  // All eight asleep at once: one in the probe, seven waiting for it. A
  // caller that got past would have run on to its end instead.
  EXPECT_TRUE(test::wait_until([&] {
    return finished > 0 || std::all_of(caller_ids.begin(), caller_ids.end(),
                                       [](const std::atomic<pid_t>& id) { return id != 0 && test::thread_sleeps(id); });
  }));
  EXPECT_EQ(finished, 0);
  probe_may_finish.open();
  for (std::thread& t : callers) t.join();

  EXPECT_EQ(probes, 1);
  EXPECT_EQ(found, 8);
  EXPECT_TRUE(shared_store::available());
  EXPECT_EQ(probes, 1);
  test_hooks::set_backends(nullptr, nullptr);
}

TEST_F(StandInStore, AFailedReadIsCachedAsAbsent) {
  shared.put(kVoiceApiKey, "voice");
  shared.fail_reads("Failed to read shared keychain item: x");
  legacy.fail_reads("Failed to read system keychain item: y");
  EXPECT_FALSE(voice_key_present());
  EXPECT_FALSE(voice_key_present());
  EXPECT_EQ(legacy.gets, 1);
}

TEST_F(StandInStore, ACheckRacingAChangeStoresNoEntry) {
  struct Row {
    const char* what;
    bool present_before;
    std::function<void()> change;
  };
  const std::vector<Row> rows = {
      {"delete", true, [] { EXPECT_TRUE(delete_copilot_api_key().has_value()); }},
      {"set", false, [] { EXPECT_TRUE(set_copilot_api_key("fresh").has_value()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryBackend s;
    MemoryBackend l;
    if (row.present_before) s.put(kCopilotApiKey, "old");
    test_hooks::set_backends(&s, &l);
    test_hooks::clear_presence_cache();
    // Both tiers hold the read back, so the check's answer is the old state.
    s.block_next_read();
    if (!row.present_before) l.block_next_read();
    bool raced_answer = !row.present_before;
    std::thread check([&] { raced_answer = copilot_key_present(); });
    EXPECT_TRUE(s.wait_read_entered());
    s.release();
    if (!row.present_before) {
      EXPECT_TRUE(l.wait_read_entered());
    }
    // The check has read the old state; the change lands before it finishes.
    row.change();
    l.release();
    check.join();
    EXPECT_EQ(raced_answer, row.present_before) << "the racing check answers what it read";

    const int before = s.gets;
    EXPECT_EQ(copilot_key_present(), !row.present_before) << "no stale entry outlived the change";
    EXPECT_EQ(s.gets, before + 1);
  }
}

}  // namespace
}  // namespace torvex::secret_store
