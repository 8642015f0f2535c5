/*
 * Carries a call's single answer from the thread that gives it to the resolver. Whoever sets the
 * flag under the channel's mutex takes the resolver and runs it; destruction and assignment answer
 * an open call themselves. Moving takes the channel along, so the source has nothing left to
 * answer.
 */
#include "webshell/invocation.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace torvex::webshell {

struct Invocation::Channel {
  std::mutex mutex;
  Resolver resolver;
  bool answered = false;
};

Invocation::Invocation(std::string command, std::variant<std::string, RawBytes> args, std::string window_label,
                       Resolver resolver)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      channel_(std::make_shared<Channel>()) {
  channel_->resolver = std::move(resolver);
}

Invocation::Invocation(Invocation&&) noexcept = default;

Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    // The call being overwritten loses its channel below, so it is rejected first, while command_
    // still names it.
    if (channel_ && !answered()) answer(std::string("internal error in " + command_ + ": no answer"));
    command_ = std::move(other.command_);
    args_ = std::move(other.args_);
    window_label_ = std::move(other.window_label_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

Invocation::~Invocation() {
  // A moved-from invocation has no channel; the one it moved to answers.
  if (channel_ && !answered()) answer(std::string("internal error in " + command_ + ": no answer"));
}

bool Invocation::answer(CommandAnswer answer) {
  if (!channel_) return false;
  Resolver resolver;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->answered) return false;
    channel_->answered = true;
    resolver = std::move(channel_->resolver);
  }
  // Runs after the lock is released, so a resolver that asks answered() does not deadlock on the
  // mutex.
  if (resolver) resolver(std::move(answer));
  return true;
}

bool Invocation::answered() const noexcept {
  if (!channel_) return true;
  std::lock_guard lock(channel_->mutex);
  return channel_->answered;
}

}  // namespace torvex::webshell
