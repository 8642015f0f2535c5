#pragma once

// Named threads with a catch-all body. Every thread of the core starts here:
// it gets its name (Linux keeps at most 15 bytes, so "torvex-audio-drop"
// shows as "torvex-audio-dr" in the system's tools; log lines keep the full
// name), and nothing thrown by its body escapes it: an escaping exception is
// written as one log line "[<full name>] thread failed: <what>" ("Unknown
// panic!" for an exception that carries no text) and the thread ends.
//
// Any thread may start threads. The bodies themselves decide what else they
// log; this is only the last net.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace torvex::foundation {

// The name as the system keeps it: at most 15 bytes, cut before a UTF-8
// sequence that would not fit whole.
std::string short_thread_name(std::string_view name);

// Names the calling thread, or `thread`, shortened as above. Never fails.
void name_current_thread(std::string_view name) noexcept;
void name_thread(std::thread& thread, std::string_view name) noexcept;

// Runs `body` on the calling thread; answers none when it returned, or the
// failure's text after logging it as above.
std::optional<std::string> run_guarded(std::string_view name, const std::function<void()>& body) noexcept;

// Starts a thread named `name` that runs `body` (any callable, moved into
// the thread) under run_guarded. Throws std::system_error when the system
// cannot start a thread (as std::thread does); the body has then not run.
// The name is in place both when this returns (the creator names the new
// thread, so whoever lists the process's threads right after sees it) and
// when the body starts (the thread names itself first).
template <class Body>
std::thread start_thread(std::string name, Body&& body) {
  std::string shown = short_thread_name(name);
  std::thread thread([name = std::move(name), body = std::forward<Body>(body)]() mutable {
    name_current_thread(name);
    run_guarded(name, [&body] { body(); });
  });
  name_thread(thread, shown);
  return thread;
}

// start_thread, detached. False when no thread could be started.
template <class Body>
bool start_detached_thread(std::string name, Body&& body) noexcept {
  try {
    start_thread(std::move(name), std::forward<Body>(body)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace torvex::foundation
