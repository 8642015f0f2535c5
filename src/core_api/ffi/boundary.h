#pragma once

// The mechanics of one call across the core's C boundary: buffers allocated
// by the core, the big-endian in-buffer encodings of arguments and results,
// the lifting of arguments (with the exact failure texts a front end sees),
// the lowering of results and errors, and the call guard that keeps every
// failure inside the export. The generated exports use this; so do the tests,
// which lower arguments as a front end would.
//
// Stateless and lock-free; any thread. A CoreBuffer passed to a function
// here changes owner as the function says.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ffi/boundary_types.h"
#include "ffi_common/ffi_error.h"

namespace torvex::ffi::boundary {

// ---- buffers ------------------------------------------------------------

inline constexpr std::uint64_t kMaxBufferSize = static_cast<std::uint64_t>(INT64_MAX);

inline CoreBuffer empty_buffer() noexcept { return CoreBuffer{0, 0, nullptr}; }

// A zeroed buffer of size bytes (capacity = len = size); an empty one for 0.
// The size must not exceed kMaxBufferSize. A refused allocation ends the
// process, as a failed allocation would anywhere else in the core.
CoreBuffer allocate_buffer(std::uint64_t size) noexcept;
CoreBuffer copy_to_buffer(std::span<const std::uint8_t> bytes) noexcept;
CoreBuffer copy_to_buffer(std::string_view bytes) noexcept;

// Why a buffer handed to the core cannot be trusted (len above capacity, or
// a null data pointer with a non-zero size), or nullptr when it is sound.
const char* buffer_invariant_violation(const CoreBuffer& buffer) noexcept;

// Frees a sound buffer; a buffer with a broken invariant is left alone.
void release_buffer(const CoreBuffer& buffer) noexcept;

inline std::span<const std::uint8_t> bytes_of(const CoreBuffer& buffer) noexcept {
  return {buffer.data, static_cast<std::size_t>(buffer.len)};
}

// ---- in-buffer encodings ------------------------------------------------

// A value that cannot be read from a buffer; what() is the reason alone
// ("unexpected tag byte for Option").
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads values in their in-buffer form. Every length and count is checked
// against the bytes present before anything is allocated for it.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }

  std::uint8_t read_u8();
  std::int8_t read_i8() { return static_cast<std::int8_t>(read_u8()); }
  std::int32_t read_i32();
  std::uint32_t read_u32();
  std::int64_t read_i64();
  std::uint64_t read_u64();
  float read_f32();
  double read_f64();
  bool read_bool();
  std::string read_text();
  std::vector<std::int64_t> read_i64_sequence();
  std::vector<float> read_f32_sequence();

  template <class T>
  T read();

 private:
  void need(std::size_t n) const;
  std::size_t read_length();

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
T Reader::read() {
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool();
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_u8();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64();
  } else if constexpr (std::is_same_v<T, float>) {
    return read_f32();
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text();
  } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
    return read_i64_sequence();
  } else if constexpr (std::is_same_v<T, std::vector<float>>) {
    return read_f32_sequence();
  } else {
    static_assert(IsOptional<T>::value, "no in-buffer form for this type");
    need(1);
    switch (read_i8()) {
      case 0:
        return std::nullopt;
      case 1:
        return read<typename T::value_type>();
      default:
        throw DecodeError("unexpected tag byte for Option");
    }
  }
}

// Writes values in their in-buffer form (a front end's lowering; results).
class Writer {
 public:
  void put_u8(std::uint8_t v) { bytes_.push_back(v); }
  void put_i8(std::int8_t v) { put_u8(static_cast<std::uint8_t>(v)); }
  void put_bool(bool v) { put_u8(v ? 1 : 0); }
  void put_i32(std::int32_t v) { put_u32(static_cast<std::uint32_t>(v)); }
  void put_u32(std::uint32_t v);
  void put_i64(std::int64_t v) { put_u64(static_cast<std::uint64_t>(v)); }
  void put_u64(std::uint64_t v);
  void put_f32(float v);
  void put_f64(double v);
  // Length (signed 32-bit) and bytes; the bytes are written as given.
  void put_text(std::string_view v);
  void put_raw(std::string_view v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }

  template <class T>
  void put(const T& v);

  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  CoreBuffer to_buffer() const noexcept { return copy_to_buffer(std::span<const std::uint8_t>(bytes_)); }

 private:
  std::vector<std::uint8_t> bytes_;
};

template <class T>
void Writer::put(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    put_bool(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    put_u8(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    put_u32(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    put_i64(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    put_u64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    put_f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    put_f64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    put_text(v);
  } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>> || std::is_same_v<T, std::vector<float>>) {
    put_i32(static_cast<std::int32_t>(v.size()));
    for (const auto& item : v) put(item);
  } else {
    static_assert(IsOptional<T>::value, "no in-buffer form for this type");
    put_u8(v ? 1 : 0);
    if (v) put(*v);
  }
}

// ---- lifting arguments --------------------------------------------------

// An argument that failed to lift; what() is the whole status-2 message,
// "Failed to convert arg 'autoplay': unexpected byte for Boolean".
class LiftFailure : public std::runtime_error {
 public:
  LiftFailure(std::string_view arg_name, std::string_view reason);
};

// Owns one argument buffer from the start of the call and frees it when the
// call ends, whether the call succeeds, fails or an earlier argument failed
// to lift. A buffer whose invariants are broken is never freed (it may not be
// ours); lifting it fails.
class ArgBuffer {
 public:
  ArgBuffer(CoreBuffer buffer, const char* name) noexcept : buffer_(buffer), name_(name) {}
  ~ArgBuffer() { release_buffer(buffer_); }
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;

  const CoreBuffer& buffer() const noexcept { return buffer_; }
  const char* name() const noexcept { return name_; }
  // The bytes, or LiftFailure for a broken buffer.
  std::span<const std::uint8_t> checked_bytes() const;

 private:
  CoreBuffer buffer_;
  const char* name_;
};

// A text argument: the bytes as they are (the front end guarantees UTF-8).
std::string lift_text(const ArgBuffer& arg);

// An optional or a sequence: exactly one value, no bytes after it.
template <class T>
T lift_buffer(const ArgBuffer& arg) {
  const auto bytes = arg.checked_bytes();
  try {
    Reader reader(bytes);
    T value = reader.read<T>();
    if (reader.remaining() != 0) {
      throw DecodeError("junk data left in buffer after lifting (count: " + std::to_string(reader.remaining()) + ")");
    }
    return value;
  } catch (const DecodeError& e) {
    throw LiftFailure(arg.name(), e.what());
  }
}

// A Boolean argument byte: 0 or 1.
bool lift_bool(std::int8_t byte, const char* name);

// ---- lowering results and errors ----------------------------------------

// A text result: exactly its bytes; invalid UTF-8 is replaced by U+FFFD so the
// front end always receives UTF-8.
CoreBuffer lower_result(const std::string& text) noexcept;
// Count (signed 32-bit) and items.
CoreBuffer lower_result(const std::vector<float>& values) noexcept;
inline float lower_result(float v) noexcept { return v; }
inline std::int64_t lower_result(std::int64_t v) noexcept { return v; }
inline std::uint64_t lower_result(std::uint64_t v) noexcept { return v; }

// Wire number (signed 32-bit), then the message as length and UTF-8 bytes.
CoreBuffer encode_ffi_error(const FfiError& error) noexcept;
// The reverse, for front ends and tests; DecodeError on a malformed buffer.
FfiError decode_ffi_error(std::span<const std::uint8_t> bytes);

// Status 1 with the encoded error.
void write_error(CoreCallStatus* status, const FfiError& error) noexcept;
// Status 2 with the message as raw UTF-8 bytes ("Unknown panic!" when empty).
void write_unexpected(CoreCallStatus* status, std::string_view message) noexcept;

template <class Ret>
Ret zero_result() noexcept {
  if constexpr (std::is_void_v<Ret>) {
    return;
  } else if constexpr (std::is_same_v<Ret, CoreBuffer>) {
    return empty_buffer();
  } else {
    return Ret{};
  }
}

// The answer of a fallible body: the lowered value, or status 1 and zero.
template <class Ret, class T>
Ret finish(CoreCallStatus* status, foundation::Result<T, FfiError>&& result) {
  if (!result.has_value()) {
    write_error(status, result.error());
    return zero_result<Ret>();
  }
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return lower_result(std::move(result).value());
  }
}

enum class Fallibility { Fallible, Infallible };

// The answer of an operation whose subsystem has not landed yet:
// "<name> is not available yet", as state_unavailable when the operation can
// answer an FfiError, else as status 2. Operations that cannot fail and
// answer text say it as {"error":"<name> is not available yet"} instead
// (not_available_answer), and those that answer nothing simply return, so
// that a front end polling them keeps running.
void write_not_available(CoreCallStatus* status, std::string_view operation, Fallibility fallibility) noexcept;
std::string not_available_answer(std::string_view operation);

template <class Ret>
Ret not_available(CoreCallStatus* status, std::string_view operation, Fallibility fallibility) noexcept {
  write_not_available(status, operation, fallibility);
  return zero_result<Ret>();
}

// Runs one call. Anything thrown inside (a failed lift, an unexpected
// exception of a body) ends as status 2 with its text; nothing propagates.
template <class Ret, class F>
Ret guard(CoreCallStatus* status, F&& call) noexcept {
  try {
    return call();
  } catch (const std::exception& e) {
    write_unexpected(status, e.what());
  } catch (...) {
    write_unexpected(status, {});
  }
  return zero_result<Ret>();
}

}  // namespace torvex::ffi::boundary
