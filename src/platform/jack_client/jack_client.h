#pragma once

// The process's JACK clients, one at a time and never for ever.
//
// The JACK client library of Debian 12 can deadlock when clients of one
// process open and close at the same time (a client's notification thread
// dies holding a lock), and any call into it blocks without end when the
// server stops answering (a stopped or wedged jackd). So every JACK client
// open, close and query of this process runs through run(): on a worker
// thread of its own, behind one process-wide lock, while the caller waits at
// most a deadline. A call that outlasts it leaves the caller with the error
// "audio server not responding"; the worker finishes (or not) on its own,
// and whatever it still owns is cleaned up by `after_abandon` once it does.
//
// Work handed to run() must not refer to the caller's stack: it may run on
// after the caller has returned. Capture by value or shared pointer.

#include <jack/jack.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/result.h"

namespace torvex::jack_client {

inline constexpr std::string_view kNotResponding = "audio server not responding";
inline constexpr std::chrono::milliseconds kDeadline{5000};

// kDeadline, or the milliseconds in TORVEX_JACK_DEADLINE_MS when that holds
// a positive number: the test runs share one server among many programs at
// once, where a graph change can wait seconds on starved clients' cycles.
// Read on every call.
std::chrono::milliseconds default_deadline() noexcept;

// Runs `work` under the JACK lock on the thread "torvex-jack" and waits for
// it at most `deadline`. An exception thrown by `work` is returned as the
// error (logged once by the thread guard). `after_abandon` runs on the
// worker, after `work`, only when the caller stopped waiting.
foundation::Result<void> run(std::function<void()> work, std::function<void()> after_abandon = {},
                             std::chrono::milliseconds deadline = default_deadline());

// run() for work with a result. `after_abandon` gets the result nobody took.
template <class T>
foundation::Result<T> call(std::function<foundation::Result<T>()> work,
                           std::function<void(foundation::Result<T>&)> after_abandon = {},
                           std::chrono::milliseconds deadline = default_deadline()) {
  auto slot = std::make_shared<std::optional<foundation::Result<T>>>();
  auto ran = run([slot, work = std::move(work)] { slot->emplace(work()); },
                 [slot, after_abandon = std::move(after_abandon)] {
                   if (after_abandon && slot->has_value()) after_abandon(**slot);
                 },
                 deadline);
  if (!ran) return ran.error();
  if (!slot->has_value()) return foundation::Error("the audio server call ended without a result");
  return std::move(**slot);
}

// Inside run() only. Opens a client named `name` (or the server's variant
// of it when taken) without ever starting a server; nullptr when no server
// answers. The library's own error and information lines are kept off
// standard error: the callers report what went wrong.
//
// Clients opened here that are still open when the process exits are
// deactivated on the way out: the server drops a dead process's active
// clients only after timing out on each of their cycles, holding up every
// other client's calls meanwhile.
jack_client_t* open_client(const std::string& name) noexcept;

// Inside run() only. Closes a client of open_client().
void close_client(jack_client_t* client) noexcept;

// For the callbacks a client gives the library. JACK stops a client's
// threads by cancelling them asynchronously, at deactivation and close, and
// does not wait for a period the server has given up on: the cancel can land
// anywhere in a callback, in a noexcept frame (which ends the program), in
// malloc or under a lock (which it leaves taken). A callback runs its body
// through this, and must not itself be noexcept: a cancel that comes while
// the body runs waits for it to return, then takes the thread from here,
// where nothing is held.
//
// The order matters with glibc 2.36, which loses a cancel that comes while
// the thread's cancels are asynchronous and disabled, and does not act on a
// pending one when they are enabled again: they are made deferred before
// they are disabled, enabled before they are made asynchronous again, and
// the test at the end acts on one that came meanwhile.
template <class Body>
auto uncancelled(Body&& body) {
  int type = PTHREAD_CANCEL_DEFERRED;
  int state = PTHREAD_CANCEL_ENABLE;
  ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
  auto restore = [type, state] {
    ::pthread_setcancelstate(state, nullptr);
    ::pthread_setcanceltype(type, nullptr);
    ::pthread_testcancel();
  };
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    restore();
  } else {
    auto result = body();
    restore();
    return result;
  }
}

}  // namespace torvex::jack_client
