#pragma once

// The error of every core operation that can fail, and the helpers every
// operation body uses to build one.

#include <cstdint>
#include <string>
#include <string_view>

#include "database/database.h"
#include "foundation/error.h"
#include "foundation/result.h"

namespace torvex::ffi {

// In declaration order; the number is the kind's wire number.
enum class FfiErrorKind : std::int32_t {
  NotInitialized = 1,
  AlreadyInitialized = 2,
  InvalidArgument = 3,
  EngineUnavailable = 4,
  DatabaseError = 5,
  AudioError = 6,
  StateUnavailable = 7,
};

// "not_initialized", "invalid_argument" ...
std::string_view written_kind(FfiErrorKind kind) noexcept;

class FfiError {
 public:
  FfiError(FfiErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  FfiErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // "[invalid_argument] deck must be 'a', 'b', 'c', or 'd'"
  std::string to_string() const;

  bool operator==(const FfiError&) const = default;

 private:
  FfiErrorKind kind_;
  std::string message_;
};

template <class T>
using FfiResult = foundation::Result<T, FfiError>;

// InvalidArgument with the message.
FfiError invalid_argument(std::string_view message);
// A database failure as DatabaseError with the error's display text.
FfiError db_error(const database::DbError& error);
// An engine or device failure as AudioError with its outermost message only.
FfiError audio_error(const foundation::Error& error);

}  // namespace torvex::ffi
