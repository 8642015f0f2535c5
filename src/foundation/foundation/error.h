#pragma once

// A failure carried as a value: a message naming the failed step, and the
// error that caused it. The display form joins the chain with ": ".

#include <memory>
#include <string>
#include <utility>

namespace torvex::foundation {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // This step's own message, without its causes.
  const std::string& message() const noexcept { return message_; }
  // The error this one wraps, or nullptr.
  const Error* cause() const noexcept { return cause_.get(); }

  // "message: cause: cause's cause ..."
  std::string to_string() const {
    std::string out = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
      out += ": ";
      out += c->message_;
    }
    return out;
  }

  // Wraps this error as the cause of a new one with the given message.
  Error context(std::string message) const& { return Error(std::move(message), *this); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace torvex::foundation
