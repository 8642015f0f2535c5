#pragma once

// Threads that operation bodies start. Nothing thrown inside such a thread
// may escape it (an escaping exception ends the whole process): its body runs
// under a catch-all that writes the failure to standard error.

#include <functional>
#include <optional>
#include <string>

namespace torvex::ffi {

// Runs body; an exception that escapes it is caught and written to standard
// error as "[<name>] thread failed: <text>". Answers that text, or none.
std::optional<std::string> run_thread_body(const std::string& name, const std::function<void()>& body) noexcept;

// Starts a detached thread named name (shortened to the 15 bytes Linux keeps)
// running body through run_thread_body. False when the thread cannot be
// created; the body has not run then.
bool spawn_detached(std::string name, std::function<void()> body) noexcept;

}  // namespace torvex::ffi
