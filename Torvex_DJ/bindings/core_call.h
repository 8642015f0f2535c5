#pragma once

// The front end's half of the core boundary: the one routine every core
// operation goes through (callCore), the one-time check that the core in the
// process is the one this front end was built against (ensureCoreInterface),
// the status check after each call, the buffer crossings, the in-buffer
// encodings of the values that do not travel as machine scalars, and the two
// errors the rest of the front end sees: FfiError (an operation's failure as
// the core reports it) and BoundaryError (a fault of the boundary itself).
//
// Threads: everything here may be called from any thread, from several at
// once. No lock is taken on a call; the only shared state is the outcome of
// the interface check, computed once under a process-wide once guard at the
// first crossing of any kind.
//
// Ownership: every CoreBuffer was allocated by the core and only the core
// releases one. A buffer passed as an argument belongs to the core from the
// moment of the call, whatever the outcome. A result buffer belongs to the
// caller after a successful call and is released exactly once, by the lift
// that reads it (also when the lift fails). After a failed call the raw
// result is neither read nor released.
//
// Fatal stops (fatalStop) write one line to standard error and abort the
// process at once, without unwinding.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ffi_exports.h"

namespace torvex::bindings {

struct CoreExports;

// ---- errors ---------------------------------------------------------------

// The cases of an operation's failure; the value is the wire variant.
enum class FfiErrorCase {
  NotInitialized = 1,
  AlreadyInitialized,
  InvalidArgument,
  EngineUnavailable,
  DatabaseError,
  AudioError,
  StateUnavailable,
};

// The case's name as written in text forms ("InvalidArgument").
std::string_view case_name(FfiErrorCase kind) noexcept;

// The failure of an operation that can fail, with the core's message
// unchanged.
class FfiError : public std::exception {
 public:
  FfiError(FfiErrorCase kind, std::string message);

  FfiErrorCase kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

  // InvalidArgument(message: "data_dir must not be empty")
  std::string text_form() const { return text_; }
  // "Torvex_DJ.FfiError." followed by the text form.
  std::string localized_description() const;
  // The text form.
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const FfiError& a, const FfiError& b) noexcept {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  FfiErrorCase kind_;
  std::string message_;
  std::string text_;
};

// A fault of the boundary itself.
class BoundaryError : public std::exception {
 public:
  enum class Case {
    bufferOverflow,
    incompleteData,
    unexpectedOptionalTag,
    unexpectedEnumCase,
    unexpectedNullPointer,
    unexpectedCallStatusCode,
    unexpectedCallError,
    unexpectedStaleHandle,
    corePanic,
  };

  // Any case but corePanic (which carries a message: use corePanic()).
  explicit BoundaryError(Case kind);
  static BoundaryError corePanic(std::string message);

  Case kind() const noexcept { return kind_; }
  // corePanic's message; empty for every other case.
  const std::string& message() const noexcept { return message_; }
  // The text shown for the error ("Reading the requested value would read
  // past the end of the buffer"; corePanic: the message itself).
  std::string description() const;
  // The case name; corePanic: corePanic("the message").
  std::string text_form() const;
  // The description.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  BoundaryError(Case kind, std::string message);

  Case kind_;
  std::string message_;
  std::string description_;
};

// The case's name ("bufferOverflow").
std::string_view case_name(BoundaryError::Case kind) noexcept;

// One text for a log line, whatever was thrown: the text form of an FfiError
// or a BoundaryError, otherwise e.what().
std::string error_text(const std::exception& e);

// The text as a quoted literal: double quotes around it, a backslash before
// each double quote and backslash in it, control characters as escapes
// (\n, \r, \t, \0, otherwise \u{1b}).
std::string quoted_literal(std::string_view text);

// ---- fatal stops ------------------------------------------------------------

// Writes "Torvex_DJ fatal error: " and the message as one line to standard
// error and aborts the process without unwinding.
[[noreturn]] void fatalStop(std::string_view message) noexcept;

// ---- the interface check ------------------------------------------------------

// Returns when the core answers the expected contract version and every
// expected checksum (read in alphabetical order of operation name, stopping at
// the first difference); otherwise stops the process. Computed once per
// process, at the first crossing; a thread that arrives while it runs waits.
// Later calls read the stored outcome.
void ensureCoreInterface();

// ---- buffer crossings ---------------------------------------------------------

// A CoreBuffer holding a copy, made by the core, of the bytes (the empty
// sequence gives a buffer with len 0). More than 2^31 - 1 bytes, or any
// failure of the crossing, is a fatal stop.
CoreBuffer coreBufferFromBytes(std::span<const std::uint8_t> bytes);
CoreBuffer coreBufferFromBytes(std::string_view bytes);

// Hands a buffer back to the core. The empty buffer is allowed. Any failure
// of the crossing is a fatal stop.
void releaseCoreBuffer(CoreBuffer buffer);

// ---- reading buffers ------------------------------------------------------------

// A view on the len bytes at data of one buffer (not a copy), read from the
// front with an offset that only grows. A buffer with null data reads as
// holding no bytes. A read that needs more bytes than remain throws
// bufferOverflow without moving the offset.
class BufferReader {
 public:
  explicit BufferReader(const CoreBuffer& buffer) noexcept;
  explicit BufferReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::size_t offset() const noexcept { return offset_; }
  std::size_t remaining() const noexcept { return bytes_.size() - offset_; }
  bool hasRemaining() const noexcept { return offset_ < bytes_.size(); }

  // The next 4 bytes as a big-endian signed 32-bit integer.
  std::int32_t readInt();
  // The next count bytes, in place. A negative count (as read from a
  // malformed buffer) throws bufferOverflow as well.
  std::span<const std::uint8_t> readBytes(std::int64_t count);

  std::uint8_t readUInt8();
  std::uint32_t readUInt32();
  std::uint64_t readUInt64();
  std::int64_t readInt64() { return static_cast<std::int64_t>(readUInt64()); }
  float readFloat();
  double readDouble();

 private:
  void need(std::size_t count) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

// ---- converters ---------------------------------------------------------------------

// A value's nested form is written into one growing byte sequence.
using ByteSink = std::vector<std::uint8_t>;

// Decodes UTF-8 from the core; a malformed sequence becomes U+FFFD (one per
// maximal ill-formed subpart), so the front end always holds valid UTF-8.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// A top-level text crosses as its bare UTF-8 bytes; nested (in an optional,
// in an FfiError) as its byte count and its bytes. Argument texts are passed
// as they are.
struct StringConverter {
  using Value = std::string;
  static CoreBuffer lower(std::string_view value);
  // The empty text when data is null; the buffer is released in both cases.
  static std::string lift(CoreBuffer buffer);
  static void write(std::string_view value, ByteSink& out);
  static std::string read(BufferReader& reader);
};

namespace detail {

void put_u32(std::uint32_t value, ByteSink& out);
void put_u64(std::uint64_t value, ByteSink& out);
// The count of a text or a list; above 2^31 - 1 is a fatal stop.
void put_count(std::size_t count, ByteSink& out);
// bufferOverflow unless count elements of at least element_size bytes each
// can still be read: a count from the core is never trusted before
// allocating for it.
std::size_t checked_count(BufferReader& reader, std::size_t element_size);

// The nested forms of the scalars, for optionals and lists.
struct BoolConverter {
  using Value = bool;
  static constexpr std::size_t kEncodedSize = 1;
  static void write(bool value, ByteSink& out) { out.push_back(value ? 1 : 0); }
  static bool read(BufferReader& reader) { return reader.readUInt8() != 0; }
};
struct UInt8Converter {
  using Value = std::uint8_t;
  static constexpr std::size_t kEncodedSize = 1;
  static void write(std::uint8_t value, ByteSink& out) { out.push_back(value); }
  static std::uint8_t read(BufferReader& reader) { return reader.readUInt8(); }
};
struct UInt32Converter {
  using Value = std::uint32_t;
  static constexpr std::size_t kEncodedSize = 4;
  static void write(std::uint32_t value, ByteSink& out) { put_u32(value, out); }
  static std::uint32_t read(BufferReader& reader) { return reader.readUInt32(); }
};
struct Int64Converter {
  using Value = std::int64_t;
  static constexpr std::size_t kEncodedSize = 8;
  static void write(std::int64_t value, ByteSink& out) { put_u64(static_cast<std::uint64_t>(value), out); }
  static std::int64_t read(BufferReader& reader) { return reader.readInt64(); }
};
struct DoubleConverter {
  using Value = double;
  static constexpr std::size_t kEncodedSize = 8;
  static void write(double value, ByteSink& out);
  static double read(BufferReader& reader) { return reader.readDouble(); }
};
struct FloatConverter {
  using Value = float;
  static constexpr std::size_t kEncodedSize = 4;
  static void write(float value, ByteSink& out);
  static float read(BufferReader& reader) { return reader.readFloat(); }
};

template <class C>
constexpr std::size_t encoded_size_at_least() {
  if constexpr (requires { C::kEncodedSize; }) {
    return C::kEncodedSize;
  } else {
    return 4;  // a text: at least its count
  }
}

}  // namespace detail

// lower: the nested form into one byte sequence, copied once by the core.
// lift: read the value, require that no byte remains (incompleteData), and
// release the buffer, which is released on a failed lift as well.
template <class Converter, class T>
struct BufferConverter {
  static CoreBuffer lower(const T& value) {
    ByteSink out;
    Converter::write(value, out);
    return coreBufferFromBytes(std::span<const std::uint8_t>(out));
  }

  static T lift(CoreBuffer buffer) {
    std::optional<T> value;
    try {
      BufferReader reader(buffer);
      value.emplace(Converter::read(reader));
      if (reader.hasRemaining()) throw BoundaryError(BoundaryError::Case::incompleteData);
    } catch (...) {
      releaseCoreBuffer(buffer);
      throw;
    }
    releaseCoreBuffer(buffer);
    return std::move(*value);
  }
};

// A tag byte (0 absent, 1 present), then the value when present.
template <class Inner>
struct OptionalConverter : BufferConverter<OptionalConverter<Inner>, std::optional<typename Inner::Value>> {
  using Value = std::optional<typename Inner::Value>;

  static void write(const Value& value, ByteSink& out) {
    out.push_back(value ? 1 : 0);
    if (value) Inner::write(*value, out);
  }

  static Value read(BufferReader& reader) {
    switch (reader.readUInt8()) {
      case 0:
        return std::nullopt;
      case 1:
        return Inner::read(reader);
      default:
        throw BoundaryError(BoundaryError::Case::unexpectedOptionalTag);
    }
  }
};

// The element count, then each element.
template <class Inner>
struct SequenceConverter : BufferConverter<SequenceConverter<Inner>, std::vector<typename Inner::Value>> {
  using Value = std::vector<typename Inner::Value>;

  static void write(const Value& values, ByteSink& out) {
    detail::put_count(values.size(), out);
    for (const auto& v : values) Inner::write(v, out);
  }

  static Value read(BufferReader& reader) {
    const std::size_t count = detail::checked_count(reader, detail::encoded_size_at_least<Inner>());
    Value values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(Inner::read(reader));
    return values;
  }
};

using OptionalBoolConverter = OptionalConverter<detail::BoolConverter>;
using OptionalUInt8Converter = OptionalConverter<detail::UInt8Converter>;
using OptionalUInt32Converter = OptionalConverter<detail::UInt32Converter>;
using OptionalInt64Converter = OptionalConverter<detail::Int64Converter>;
using OptionalDoubleConverter = OptionalConverter<detail::DoubleConverter>;
using OptionalStringConverter = OptionalConverter<StringConverter>;
using Int64ListConverter = SequenceConverter<detail::Int64Converter>;
using FloatListConverter = SequenceConverter<detail::FloatConverter>;

// The wire variant (1 to 7, else unexpectedEnumCase), then the message as a
// nested text.
struct FfiErrorConverter : BufferConverter<FfiErrorConverter, FfiError> {
  using Value = FfiError;
  static void write(const FfiError& error, ByteSink& out);
  static FfiError read(BufferReader& reader);
};

// ---- one call -------------------------------------------------------------------------

// Lifts the error buffer of a status 1; an operation that can fail passes
// &FfiErrorConverter::lift, the others none (nullptr).
using ErrorHandler = FfiError (*)(CoreBuffer);

// code 0 returns; 1 throws the handler's FfiError (or, without a handler,
// releases the buffer and throws unexpectedCallError); 2 releases the buffer
// and throws corePanic with its text; 3 is a fatal stop; anything else throws
// unexpectedCallStatusCode and leaves the buffer alone.
void checkCallStatus(CoreCallStatus& status, ErrorHandler errorHandler);

namespace detail {

// The table chosen at the first crossing; valid after ensureCoreInterface().
const CoreExports& active_core_exports() noexcept;

// A table without the operation's export (only a test's table can be so).
[[noreturn]] void missing_export(const char* operation) noexcept;

// Runs the call of an operation that cannot fail: any failure of the call or
// of lifting its result stops the process, naming the failure.
[[noreturn]] void infallible_failed(const char* operation, const std::exception* error) noexcept;

template <class F>
auto infallible(const char* operation, F&& call) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    infallible_failed(operation, &e);
  } catch (...) {
    infallible_failed(operation, nullptr);
  }
}

}  // namespace detail

// One core call: the interface check, a zeroed status local to this call,
// then `invoke` (which lowers the arguments in declaration order and calls the
// export with them and the status), then checkCallStatus. Returns the raw
// result, which the caller lifts.
template <class Invoke>
auto callCore(ErrorHandler errorHandler, Invoke&& invoke) -> std::invoke_result_t<Invoke&, CoreCallStatus*> {
  ensureCoreInterface();
  CoreCallStatus status{0, CoreBuffer{0, 0, nullptr}};
  using Raw = std::invoke_result_t<Invoke&, CoreCallStatus*>;
  if constexpr (std::is_void_v<Raw>) {
    invoke(&status);
    checkCallStatus(status, errorHandler);
  } else {
    Raw raw = invoke(&status);
    checkCallStatus(status, errorHandler);
    return raw;
  }
}

}  // namespace torvex::bindings

template <>
struct std::hash<torvex::bindings::FfiError> {
  std::size_t operator()(const torvex::bindings::FfiError& e) const noexcept {
    const std::size_t h = std::hash<std::string>{}(e.message());
    return h ^ (static_cast<std::size_t>(e.kind()) + std::size_t{0x9e3779b97f4a7c15} + (h << 6) + (h >> 2));
  }
};
