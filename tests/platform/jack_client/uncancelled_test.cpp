// A JACK callback's body under an asynchronous cancel, the way the JACK
// library stops a client's threads when it deactivates or closes the
// client: the body runs to its end, and the thread ends after it.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "jack_client/jack_client.h"

namespace torvex::jack_client {
namespace {

struct Callback {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
};

void* run_callback(void* arg) {
  auto& callback = *static_cast<Callback*>(arg);
  // As the library's own threads run.
  ::pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  uncancelled([&]() noexcept {
    callback.inside = true;
    while (!callback.release) {}
    // A cancel signalled meanwhile arrives on the way back from a call into
    // the kernel at the latest.
    ::sched_yield();
    callback.finished = true;
  });
  return nullptr;
}

TEST(JackCallbacks, AnAsynchronousCancelWaitsForTheBodyAndEndsTheThreadAfterIt) {
  Callback callback;
  pthread_t thread{};
  ASSERT_EQ(::pthread_create(&thread, nullptr, &run_callback, &callback), 0);
  while (!callback.inside) std::this_thread::yield();
  ASSERT_EQ(::pthread_cancel(thread), 0);
  callback.release = true;
  void* status = nullptr;
  ASSERT_EQ(::pthread_join(thread, &status), 0);
  EXPECT_TRUE(callback.finished);
  EXPECT_EQ(status, PTHREAD_CANCELED);
}

}  // namespace
}  // namespace torvex::jack_client
