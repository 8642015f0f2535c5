/*
 * Moves values across the core's C boundary as byte buffers. Incoming bytes are checked by
 * ArgBuffer or decoded by Reader, which throw LiftFailure or DecodeError on malformed input.
 * Outgoing values are copied as plain text or serialised by Writer, with numbers in big-endian
 * order, into buffers from allocate_buffer that release_buffer later frees. Failures leave through
 * a CoreCallStatus, whose code tells whether its buffer holds an encoded FfiError or bare message
 * text.
 */
#include "ffi/boundary.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/utf8.h"

namespace torvex::ffi::boundary {

namespace {

std::string not_enough(std::size_t remaining, std::size_t needed) {
  return "not enough bytes remaining in buffer (" + std::to_string(remaining) + " < " + std::to_string(needed) + ")";
}

constexpr std::string_view kOutOfRange = "out of range integral type conversion attempted";

// Texts that leave the core are UTF-8 even when a body built them from bytes
// that are not (a path, a tag).
std::string utf8_text(std::string_view text) {
  // validate_utf8 returns the fault it found, so an empty result means the text is valid and can
  // pass unchanged.
  if (!foundation::validate_utf8(text)) return std::string(text);
  return foundation::to_utf8_lossy(text);
}

}  // namespace

// ---- buffers ------------------------------------------------------------

CoreBuffer allocate_buffer(std::uint64_t size) noexcept {
  if (size == 0) return empty_buffer();
  // The function is noexcept and has no error to return, so an oversized request ends the process,
  // as does a failed allocation.
  if (size > kMaxBufferSize) std::abort();
  // Must stay in the malloc family, because release_buffer hands the pointer to std::free. The
  // memory starts zeroed, and len covers all of it from the start.
  void* data = std::calloc(static_cast<std::size_t>(size), 1);
  if (data == nullptr) {
    std::fputs("torvex core: memory allocation failed\n", stderr);
    std::abort();
  }
  return CoreBuffer{size, size, static_cast<std::uint8_t*>(data)};
}

CoreBuffer copy_to_buffer(std::span<const std::uint8_t> bytes) noexcept {
  CoreBuffer out = allocate_buffer(bytes.size());
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(out.data, bytes.data(), bytes.size());
  return out;
}

CoreBuffer copy_to_buffer(std::string_view bytes) noexcept {
  return copy_to_buffer(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Returns null for a consistent buffer, else the text that checked_bytes puts into its
// LiftFailure. A null pointer is accepted only when len and capacity are both zero.
const char* buffer_invariant_violation(const CoreBuffer& buffer) noexcept {
  if (buffer.len > buffer.capacity) return "buffer len exceeds its capacity";
  if (buffer.data == nullptr && (buffer.capacity != 0 || buffer.len != 0)) {
    return "buffer has a null data pointer but a non-zero capacity or len";
  }
  return nullptr;
}

void release_buffer(const CoreBuffer& buffer) noexcept {
  // The pointer of an inconsistent buffer is not passed to free; the call does nothing. What
  // decides below is capacity, not len, so an allocated buffer holding no bytes is still freed.
  if (buffer_invariant_violation(buffer) != nullptr) return;
  // An empty buffer's pointer may be a placeholder that was never allocated.
  if (buffer.capacity == 0) return;
  std::free(buffer.data);
}

// ---- Reader -------------------------------------------------------------

void Reader::need(std::size_t n) const {
  // The readers call this for their full width before taking a byte, so a number cut short throws
  // without moving the position.
  if (remaining() < n) throw DecodeError(not_enough(remaining(), n));
}

std::uint8_t Reader::read_u8() {
  need(1);
  return bytes_[pos_++];
}

std::uint32_t Reader::read_u32() {
  need(4);
  std::uint32_t v = 0;
  // Most significant byte first: 00 00 01 02 reads as 258.
  for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[pos_++];
  return v;
}

std::int32_t Reader::read_i32() { return static_cast<std::int32_t>(read_u32()); }

std::uint64_t Reader::read_u64() {
  need(8);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes_[pos_++];
  return v;
}

std::int64_t Reader::read_i64() { return static_cast<std::int64_t>(read_u64()); }

// The bits are reinterpreted, not converted as a number: 3F 80 00 00 gives 1.0.
float Reader::read_f32() { return std::bit_cast<float>(read_u32()); }

double Reader::read_f64() { return std::bit_cast<double>(read_u64()); }

bool Reader::read_bool() {
  switch (read_i8()) {
    case 0:
      return false;
    case 1:
      return true;
    default:
      throw DecodeError("unexpected byte for Boolean");
  }
}

std::size_t Reader::read_length() {
  const std::int32_t n = read_i32();
  // Lengths travel as signed 32-bit numbers. A negative one must be refused before the cast, which
  // would turn it into a huge size.
  if (n < 0) throw DecodeError(std::string(kOutOfRange));
  return static_cast<std::size_t>(n);
}

std::string Reader::read_text() {
  const std::size_t len = read_length();
  // Checked before the string is built, so a length beyond the buffer neither allocates nor reads
  // past the end.
  need(len);
  std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), len);
  pos_ += len;
  if (auto bad = foundation::validate_utf8(text)) throw DecodeError(bad->to_string());
  return text;
}

std::vector<std::int64_t> Reader::read_i64_sequence() {
  const std::size_t count = read_length();
  // A crafted count must not size an allocation: check it against the bytes
  // present first, and fail as reading item by item would have failed.
  if (count > remaining() / 8) throw DecodeError(not_enough(remaining() % 8, 8));
  std::vector<std::int64_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(read_i64());
  return out;
}

std::vector<float> Reader::read_f32_sequence() {
  const std::size_t count = read_length();
  // The same check for four-byte items: a count of 3 with 10 bytes left reports "2 < 4".
  if (count > remaining() / 4) throw DecodeError(not_enough(remaining() % 4, 4));
  std::vector<float> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(read_f32());
  return out;
}

// ---- Writer -------------------------------------------------------------

void Writer::put_u32(std::uint32_t v) {
  // Emits the top byte first, the order read_u32 expects; the cast keeps only the low eight bits
  // of each shifted value.
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::put_u64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::put_f32(float v) { put_u32(std::bit_cast<std::uint32_t>(v)); }

void Writer::put_f64(double v) { put_u64(std::bit_cast<std::uint64_t>(v)); }

void Writer::put_text(std::string_view v) {
  // The prefix is a signed 32-bit byte count, so longer text is cut at INT32_MAX. The same limit
  // applies on the next line, or prefix and content would disagree.
  put_i32(static_cast<std::int32_t>(std::min<std::size_t>(v.size(), INT32_MAX)));
  put_raw(v.substr(0, std::min<std::size_t>(v.size(), INT32_MAX)));
}

// ---- lifting ------------------------------------------------------------

LiftFailure::LiftFailure(std::string_view arg_name, std::string_view reason)
    : std::runtime_error("Failed to convert arg '" + std::string(arg_name) + "': " + std::string(reason)) {}

std::span<const std::uint8_t> ArgBuffer::checked_bytes() const {
  // Has to come before bytes_of, which would otherwise make a span from a pointer and length that
  // do not belong together.
  if (const char* broken = buffer_invariant_violation(buffer_)) throw LiftFailure(name_, broken);
  return bytes_of(buffer_);
}

// The whole buffer is the text, without the length prefix that read_text expects. The result is a
// copy and does not depend on the buffer afterwards.
std::string lift_text(const ArgBuffer& arg) {
  const auto bytes = arg.checked_bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool lift_bool(std::int8_t byte, const char* name) {
  switch (byte) {
    case 0:
      return false;
    case 1:
      return true;
    default:
      throw LiftFailure(name, "unexpected byte for Boolean");
  }
}

// ---- lowering -----------------------------------------------------------

CoreBuffer lower_result(const std::string& text) noexcept {
  if (!foundation::validate_utf8(text)) return copy_to_buffer(std::string_view(text));
  // The repaired string is a temporary that lives until the end of this statement, long enough for
  // the copy.
  return copy_to_buffer(std::string_view(foundation::to_utf8_lossy(text)));
}

CoreBuffer lower_result(const std::vector<float>& values) noexcept {
  Writer w;
  w.put(values);
  return w.to_buffer();
}

// Layout: the kind as a 32-bit number, then the length-prefixed message. decode_ffi_error reads
// the same order, so the two must change together.
CoreBuffer encode_ffi_error(const FfiError& error) noexcept {
  Writer w;
  w.put_i32(static_cast<std::int32_t>(error.kind()));
  w.put_text(utf8_text(error.message()));
  return w.to_buffer();
}

FfiError decode_ffi_error(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  const std::int32_t wire = r.read_i32();
  // Checked before the cast below, so a number outside 1 to 7 never becomes an FfiErrorKind.
  if (wire < 1 || wire > 7) throw DecodeError("invalid enum value: " + std::to_string(wire));
  std::string message = r.read_text();
  // The error must fill the buffer exactly; leftover bytes mean that sender and reader disagree on
  // the layout.
  if (r.remaining() != 0) {
    throw DecodeError("junk data left in buffer after lifting (count: " + std::to_string(r.remaining()) + ")");
  }
  return FfiError(static_cast<FfiErrorKind>(wire), std::move(message));
}

void write_error(CoreCallStatus* status, const FfiError& error) noexcept {
  // A caller that passes no status gets no error report, and nothing is allocated for it.
  if (status == nullptr) return;
  status->code = TORVEX_CALL_ERROR;
  status->error = encode_ffi_error(error);
}

void write_unexpected(CoreCallStatus* status, std::string_view message) noexcept {
  if (status == nullptr) return;
  status->code = TORVEX_CALL_UNEXPECTED_ERROR;
  // Bare text without kind or length prefix, so decode_ffi_error does not apply to it; the status
  // code tells the two forms apart.
  status->error =
      copy_to_buffer(std::string_view(message.empty() ? std::string("Unknown panic!") : utf8_text(message)));
}

std::string not_available_answer(std::string_view operation) {
  // Operation names are plain identifiers: nothing in them needs escaping.
  return "{\"error\":\"" + std::string(operation) + " is not available yet\"}";
}

void write_not_available(CoreCallStatus* status, std::string_view operation, Fallibility fallibility) noexcept {
  const std::string message = std::string(operation) + " is not available yet";
  // A fallible operation can report a typed StateUnavailable error. Any other has no such error to
  // return, so the same text goes out as an unexpected failure.
  if (fallibility == Fallibility::Fallible) {
    write_error(status, FfiError(FfiErrorKind::StateUnavailable, message));
  } else {
    write_unexpected(status, message);
  }
}

}  // namespace torvex::ffi::boundary
