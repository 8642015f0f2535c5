/*
 * Checks a bounded channel: a full or closed one is reported by status, values arrive in sending
 * order, and several producers can feed one receiver without loss or duplicates.
 */
#include "audio_engine/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace torvex::audio_engine {
namespace {

TEST(Channel, HoldsExactlyItsCapacityAndReportsFullWithoutTakingTheValue) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>(2048);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(tx.try_send(std::make_shared<int>(i)), SendStatus::Sent) << i;
  auto extra = std::make_shared<int>(-1);
  EXPECT_EQ(tx.try_send(extra), SendStatus::Full);
  ASSERT_TRUE(extra);  // left with the caller
  EXPECT_EQ(**rx.try_receive(), 0);
  // The receive above freed one of the 2048 slots, so this send takes the pointer and leaves extra
  // null.
  EXPECT_EQ(tx.try_send(extra), SendStatus::Sent);
  EXPECT_FALSE(extra);
}

TEST(Channel, DeliversInSendingOrder) {
  auto [tx, rx] = make_channel<int>(16);
  for (int i = 0; i < 10; ++i) tx.try_send(i);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(*rx.try_receive(), i);
  EXPECT_FALSE(rx.try_receive().has_value());
}

TEST(Channel, ReportsClosedOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>(4);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(1), SendStatus::Closed);
}

TEST(Channel, ReceiverSeesSendersGoneAndStillGetsTheLastValues) {
  auto [tx, rx] = make_channel<int>(4);
  auto copy = tx;
  tx.try_send(7);
  EXPECT_FALSE(rx.senders_gone());
  // Both handles are reset before the check, since the copy is a sender too.
  tx = Sender<int>();
  copy = Sender<int>();
  EXPECT_TRUE(rx.senders_gone());
  EXPECT_EQ(rx.receive_for(std::chrono::milliseconds(10)), 7);
  EXPECT_FALSE(rx.receive_for(std::chrono::milliseconds(10)).has_value());
}

TEST(Channel, ManyProducersDeliverEveryValueOnce) {
  auto [tx, rx] = make_channel<int>(64);
  constexpr int kPerThread = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([tx = tx, t]() mutable {
      for (int i = 0; i < kPerThread; ++i) {
        while (tx.try_send(t * kPerThread + i) == SendStatus::Full) std::this_thread::yield();
      }
    });
  }
  tx = Sender<int>();
  // Values are t * 5000 + i, so thread 2's i = 3 counts in slot 10003 and no two sends share a
  // slot.
  std::vector<int> seen(4 * kPerThread, 0);
  for (;;) {
    auto v = rx.receive_for(std::chrono::seconds(10));
    if (!v) break;
    seen[static_cast<std::size_t>(*v)]++;
  }
  // Joining before the drain would hang: 20000 values don't fit in 64 slots, so the producers
  // would keep retrying on Full.
  for (auto& th : threads) th.join();
  for (int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
}  // namespace torvex::audio_engine
