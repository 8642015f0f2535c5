#pragma once

// Calls through the shell's invoke handler, as the adapters make them, and
// the wait for their one answer (an asynchronous command answers on its
// executor task). Header-only.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "webshell/executor.h"
#include "webshell/invocation.h"
#include "webshell/legacy_invoke.h"

namespace torvex::webshell {

class HandlerCalls {
 public:
  explicit HandlerCalls(const ShellHandle& shell)
      : executor_(std::make_shared<Executor>()), handler_(shell, executor_) {}
  ~HandlerCalls() { EXPECT_TRUE(executor_->wait_idle(std::chrono::seconds(60))); }

  // The call's answer; none when the handler did not take the name (the
  // call then stays unanswered until the adapter answers it).
  std::optional<CommandAnswer> call(std::string name, std::variant<std::string, RawBytes> args = std::string("{}")) {
    auto slot = std::make_shared<Slot>();
    Invocation invocation(std::move(name), std::move(args), "main", [slot](CommandAnswer answer) {
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
      slot->ready.notify_all();
    });
    if (!handler_.handle(invocation)) {
      EXPECT_FALSE(invocation.answered()) << "an unknown name leaves the call to the adapter";
      invocation.answer(CommandAnswer(std::string("unhandled")));
      return std::nullopt;
    }
    std::unique_lock lock(slot->mutex);
    EXPECT_TRUE(slot->ready.wait_for(lock, std::chrono::seconds(60), [&] { return slot->answer.has_value(); }))
        << "no answer";
    return slot->answer;
  }

  // The rejection text of a call that must be handled and rejected.
  std::string rejection(std::string name, std::string args) {
    auto answer = call(std::move(name), std::move(args));
    if (!answer) return "(not handled)";
    if (*answer) return "(answered " + answer->value().dump() + ")";
    return answer->error();
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<CommandAnswer> answer;
  };
  std::shared_ptr<Executor> executor_;
  LegacyInvokeHandler handler_;
};

}  // namespace torvex::webshell
