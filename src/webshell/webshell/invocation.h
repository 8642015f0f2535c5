#pragma once

// One command call from the web front end and its answer channel.
//
// - Invocation: the command's name, its arguments (the JSON object's text as
//   the page sent it, or raw bytes), the label of the calling window and the
//   resolver. It is answered exactly once: answer() hands the first answer to
//   the resolver and drops any later one; an invocation destroyed without an
//   answer (a body that threw past its frame, a task that was dropped)
//   rejects "internal error in <command>: no answer", so the page's call
//   never stays pending.
// - The arguments stay text until a command reads them, so a number keeps
//   the form the page wrote ("5.0" is a floating-point value, "5" an
//   integer) and a key given twice is seen.
//
// Threads: an invocation is moved between threads, never shared; the
// resolver is called on the thread that answers.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "shell_handle/shell_handle.h"

namespace torvex::webshell {

// Receives the one answer of a call.
using Resolver = std::function<void(CommandAnswer)>;

// A call whose payload is raw bytes instead of a JSON object.
struct RawBytes {
  std::string data;
};

class Invocation {
 public:
  Invocation(std::string command, std::variant<std::string, RawBytes> args, std::string window_label,
             Resolver resolver);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  // Rejects "internal error in <command>: no answer" when nothing answered.
  ~Invocation();

  const std::string& command() const noexcept { return command_; }
  // The JSON object's text, or the bytes of a bytes payload.
  const std::variant<std::string, RawBytes>& args() const noexcept { return args_; }
  const std::string& window_label() const noexcept { return window_label_; }

  // Answers the call; false (and nothing sent) when it was answered before.
  bool answer(CommandAnswer answer);
  bool answered() const noexcept;

 private:
  std::string command_;
  std::variant<std::string, RawBytes> args_;
  std::string window_label_;
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

}  // namespace torvex::webshell
