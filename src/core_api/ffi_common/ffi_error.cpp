/*
 * Builds the operations' errors and their display text. The helpers turn a plain message, a
 * database error or an engine error into one FfiError, and its text puts the written kind in
 * brackets before the message.
 */
#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

std::string_view written_kind(FfiErrorKind kind) noexcept {
  switch (kind) {
    case FfiErrorKind::NotInitialized:
      return "not_initialized";
    case FfiErrorKind::AlreadyInitialized:
      return "already_initialized";
    case FfiErrorKind::InvalidArgument:
      return "invalid_argument";
    case FfiErrorKind::EngineUnavailable:
      return "engine_unavailable";
    case FfiErrorKind::DatabaseError:
      return "database_error";
    case FfiErrorKind::AudioError:
      return "audio_error";
    case FfiErrorKind::StateUnavailable:
      return "state_unavailable";
  }
  // Reached only by a number cast to the enum that matches no enumerator, such as 0; the switch
  // has no default, so compilers can warn about a kind left out.
  return "state_unavailable";
}

std::string FfiError::to_string() const {
  std::string out = "[";
  out += written_kind(kind_);
  out += "] ";
  out += message_;
  return out;
}

FfiError invalid_argument(std::string_view message) { return FfiError(FfiErrorKind::InvalidArgument, std::string(message)); }

FfiError db_error(const database::DbError& error) { return FfiError(FfiErrorKind::DatabaseError, error.to_string()); }

FfiError audio_error(const foundation::Error& error) { return FfiError(FfiErrorKind::AudioError, error.message()); }

}  // namespace torvex::ffi
