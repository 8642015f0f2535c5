/*
 * Moves values between the front end and a core reached through a table of function pointers, and
 * turns the core's status codes into exceptions or a process stop. Both buffer crossings start
 * with ensureCoreInterface, which picks the table and compares version and checksums once; every
 * read of g_active depends on that having run. Outgoing values are written big-endian into a byte
 * vector and copied into a core buffer. Incoming buffers are read in place through BufferReader,
 * so their contents must be copied out before releaseCoreBuffer hands them back. For codes 1 and
 * 2, checkCallStatus takes the error buffer out of the status and either passes it to the handler
 * or releases it.
 */
#include "bindings/core_call.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <simdjson.h>

#include "core_exports.h"
#include "foundation/quote.h"
#include "foundation/utf8.h"

namespace torvex::bindings {

namespace {

// Lengths and counts cross as signed 32-bit integers, so 2147483647 is the largest that fits; one
// more would arrive as a negative number.
constexpr std::size_t kMaxCount = static_cast<std::size_t>(INT32_MAX);

// ---- interface check state ------------------------------------------------

enum class InitializationResult { ok, contractVersionMismatch, checksumMismatch };

// Guards the choice of table: use_core_exports() may only come before the
// first crossing.
std::mutex g_install_mutex;
// Null means that no table was installed, in which case the first crossing takes the linked one.
// Read and written under g_install_mutex.
const CoreExports* g_installed = nullptr;
// Set when the interface check starts, not when it succeeds, and never cleared.
bool g_crossed = false;

std::once_flag g_check_once;
// Written once inside the once guard; read only after it.
const CoreExports* g_active = nullptr;
// This and g_mismatch are read without a lock: std::call_once makes the writes of the finished
// check visible to each thread that returns from it.
InitializationResult g_result = InitializationResult::ok;
std::string g_mismatch;

// Records the outcome and leaves stopping the process to ensureCoreInterface. The version is
// compared before any checksum, and the first difference ends the check, so g_mismatch describes
// exactly one problem.
void run_interface_check() {
  {
    // Marking the crossing and reading g_installed happen under one lock, so a concurrent
    // use_core_exports() either lands before the choice and is honoured, or sees g_crossed and
    // stops. The lock ends before any export is called.
    std::lock_guard lock(g_install_mutex);
    g_crossed = true;
    g_active = g_installed != nullptr ? g_installed : &linked_core_exports();
  }
  const CoreExports& table = *g_active;
  // A table without this export counts as answering version 0, which then goes through the same
  // comparison as a real answer.
  const std::uint32_t version = table.contract_version != nullptr ? table.contract_version() : 0;
  if (version != kContractVersion) {
    g_result = InitializationResult::contractVersionMismatch;
    g_mismatch =
        "the core answers " + std::to_string(version) + ", the front end expects " + std::to_string(kContractVersion);
    return;
  }
  const auto expected = expected_checksums();
  const auto slots = checksum_slots();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Each slot is a pointer to member that selects one checksum export of the table. Names and
    // slots are paired by index alone, so both lists must keep the same order, and the slots must
    // cover every expected entry.
    const ChecksumExport fn = table.checksum.*slots[i];
    if (fn == nullptr) {
      g_result = InitializationResult::checksumMismatch;
      g_mismatch = std::string(expected[i].name) + ": the core has no checksum export";
      return;
    }
    const std::uint16_t answered = fn();
    if (answered != expected[i].value) {
      g_result = InitializationResult::checksumMismatch;
      g_mismatch = std::string(expected[i].name) + ": the core answers " + std::to_string(answered) +
                   ", the front end expects " + std::to_string(expected[i].value);
      return;
    }
  }
  g_result = InitializationResult::ok;
}

// ---- byte helpers ------------------------------------------------------------

std::uint32_t load_be32(const std::uint8_t* p) noexcept {
  // Each byte is widened to 32 unsigned bits before its shift, so the top byte is not shifted as a
  // signed int. The bytes 00 00 01 02 give 1 * 256 + 2 = 258.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t load_be64(const std::uint8_t* p) noexcept {
  // The first four bytes are the high half; they must be widened to 64 bits before the shift by
  // 32, which would be undefined on a 32-bit value.
  return (std::uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}

}  // namespace

// ---- errors --------------------------------------------------------------------

std::string_view case_name(FfiErrorCase kind) noexcept {
  switch (kind) {
    case FfiErrorCase::NotInitialized:
      return "NotInitialized";
    case FfiErrorCase::AlreadyInitialized:
      return "AlreadyInitialized";
    case FfiErrorCase::InvalidArgument:
      return "InvalidArgument";
    case FfiErrorCase::EngineUnavailable:
      return "EngineUnavailable";
    case FfiErrorCase::DatabaseError:
      return "DatabaseError";
    case FfiErrorCase::AudioError:
      return "AudioError";
    case FfiErrorCase::StateUnavailable:
      return "StateUnavailable";
  }
  // Reached only when kind holds a value outside the enumerators, as a cast can produce. Leaving
  // default out of the switch lets the compiler warn about a case added without a name.
  return "FfiError";
}

// The text is built from message_, not from the parameter, which has already been moved from. This
// relies on message_ being declared before text_. Building it here lets what() return a pointer
// that stays valid as long as the error is unchanged.
FfiError::FfiError(FfiErrorCase kind, std::string message)
    : kind_(kind),
      message_(std::move(message)),
      text_(std::string(case_name(kind)) + "(message: " + quoted_literal(message_) + ")") {}

std::string FfiError::localized_description() const { return "Torvex_DJ.FfiError." + text_; }

std::string_view case_name(BoundaryError::Case kind) noexcept {
  using C = BoundaryError::Case;
  switch (kind) {
    case C::bufferOverflow:
      return "bufferOverflow";
    case C::incompleteData:
      return "incompleteData";
    case C::unexpectedOptionalTag:
      return "unexpectedOptionalTag";
    case C::unexpectedEnumCase:
      return "unexpectedEnumCase";
    case C::unexpectedNullPointer:
      return "unexpectedNullPointer";
    case C::unexpectedCallStatusCode:
      return "unexpectedCallStatusCode";
    case C::unexpectedCallError:
      return "unexpectedCallError";
    case C::unexpectedStaleHandle:
      return "unexpectedStaleHandle";
    case C::corePanic:
      return "corePanic";
  }
  return "BoundaryError";
}

namespace {

std::string boundary_description(BoundaryError::Case kind, const std::string& message) {
  using C = BoundaryError::Case;
  switch (kind) {
    case C::bufferOverflow:
      return "Reading the requested value would read past the end of the buffer";
    case C::incompleteData:
      return "The buffer still has data after lifting its containing value";
    case C::unexpectedOptionalTag:
      return "Unexpected optional tag; should be 0 or 1";
    case C::unexpectedEnumCase:
      return "Raw enum value doesn't match any cases";
    case C::unexpectedNullPointer:
      return "Raw pointer value was null";
    case C::unexpectedCallStatusCode:
      return "Unexpected CoreCallStatus code";
    case C::unexpectedCallError:
      return "CALL_ERROR but no errorClass specified";
    case C::unexpectedStaleHandle:
      return "The object in the handle map has been dropped already";
    case C::corePanic:
      return message;
  }
  return {};
}

constexpr std::string_view kDefaultPanicText = "The core panicked without a message";

}  // namespace

BoundaryError::BoundaryError(Case kind) : BoundaryError(kind, {}) {}

// The description reads kind_ and message_, so both must stay declared ahead of description_ in
// the class.
BoundaryError::BoundaryError(Case kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(boundary_description(kind_, message_)) {}

BoundaryError BoundaryError::corePanic(std::string message) {
  return BoundaryError(Case::corePanic, std::move(message));
}

std::string BoundaryError::description() const { return description_; }

std::string BoundaryError::text_form() const {
  std::string text(case_name(kind_));
  if (kind_ == Case::corePanic) text += "(" + quoted_literal(message_) + ")";
  return text;
}

std::string error_text(const std::exception& e) {
  // For an FfiError, what() would give the same text, but a BoundaryError's what() is its
  // description, so the cast is needed to get the case name instead.
  if (const auto* ffi = dynamic_cast<const FfiError*>(&e)) return ffi->text_form();
  if (const auto* boundary = dynamic_cast<const BoundaryError*>(&e)) return boundary->text_form();
  return e.what();
}

std::string quoted_literal(std::string_view text) { return foundation::debug_quoted(text); }

// ---- fatal stops -------------------------------------------------------------------

void fatalStop(std::string_view message) noexcept {
  // One write of the whole line, so that concurrent stops do not interleave.
  std::string line = "Torvex_DJ fatal error: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

// ---- the interface check --------------------------------------------------------------

void use_core_exports(const CoreExports& table) {
  std::unique_lock lock(g_install_mutex);
  if (g_crossed) {
    lock.unlock();
    fatalStop("use_core_exports() after the first core crossing of the process; install the table before any call");
  }
  // Only the address is kept, so the table must outlive every later crossing. Before the first
  // crossing, a further call replaces the earlier choice.
  g_installed = &table;
}

void ensureCoreInterface() {
  // The mismatch is judged after the once guard, so every caller examines the stored result. The
  // fatal branches do not return, which means that coming back from this function implies a
  // matching core.
  std::call_once(g_check_once, run_interface_check);
  switch (g_result) {
    case InitializationResult::ok:
      return;
    case InitializationResult::contractVersionMismatch:
      fatalStop("core contract version mismatch in the binding layer (" + g_mismatch +
                "); the core library and the front end come from different builds: do a clean rebuild of the "
                "project");
    case InitializationResult::checksumMismatch:
      fatalStop("core API checksum mismatch in the binding layer (" + g_mismatch +
                "); the core library and the front end come from different builds: do a clean rebuild of the "
                "project");
  }
}

namespace detail {

// Dereferences null if the interface check has not yet chosen a table.
const CoreExports& active_core_exports() noexcept { return *g_active; }

void missing_export(const char* operation) noexcept {
  fatalStop(std::string("the installed core table has no export for ") + operation);
}

void infallible_failed(const char* operation, const std::exception* error) noexcept {
  // A null error stands for something thrown that does not derive from std::exception, so there is
  // no text to take from it.
  std::string what = error != nullptr ? error_text(*error) : std::string("an unknown exception");
  fatalStop(std::string(operation) + " cannot fail, but its core call failed: " + what);
}

}  // namespace detail

// ---- buffer crossings -----------------------------------------------------------------

CoreBuffer coreBufferFromBytes(std::span<const std::uint8_t> bytes) {
  ensureCoreInterface();
  if (bytes.size() > kMaxCount) {
    fatalStop("a value of " + std::to_string(bytes.size()) + " bytes is too large to hand to the core");
  }
  // Code 0 is success, so an export that leaves the status untouched reads as having succeeded.
  CoreCallStatus status{0, CoreBuffer{0, 0, nullptr}};
  const CoreBuffer buffer =
      g_active->buffer_from_bytes(BorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
  // With no handler, an error reported by the core surfaces as a BoundaryError, which becomes a
  // fatal stop here; callers therefore need no error path for the crossing itself.
  try {
    checkCallStatus(status, nullptr);
  } catch (const BoundaryError& e) {
    fatalStop("creating a core buffer failed: " + e.text_form());
  }
  return buffer;
}

CoreBuffer coreBufferFromBytes(std::string_view bytes) {
  return coreBufferFromBytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void releaseCoreBuffer(CoreBuffer buffer) {
  ensureCoreInterface();
  CoreCallStatus status{0, CoreBuffer{0, 0, nullptr}};
  g_active->buffer_free(buffer, &status);
  try {
    checkCallStatus(status, nullptr);
  } catch (const BoundaryError& e) {
    fatalStop("releasing a core buffer failed: " + e.text_form());
  }
}

// ---- one call ------------------------------------------------------------------------------

void checkCallStatus(CoreCallStatus& status, ErrorHandler errorHandler) {
  switch (status.code) {
    case TORVEX_CALL_SUCCESS:
      return;
    case TORVEX_CALL_ERROR: {
      const CoreBuffer error = status.error;
      // Emptying the status moves ownership of the error buffer to the local copy, so nothing that
      // looks at the status afterwards can release it a second time.
      status.error = CoreBuffer{0, 0, nullptr};
      // The handler receives the buffer and must release it. FfiErrorConverter::lift does so even
      // when the contents are malformed, in which case its BoundaryError leaves here in place of
      // an FfiError.
      if (errorHandler != nullptr) throw errorHandler(error);
      releaseCoreBuffer(error);
      throw BoundaryError(BoundaryError::Case::unexpectedCallError);
    }
    case TORVEX_CALL_UNEXPECTED_ERROR: {
      const CoreBuffer error = status.error;
      status.error = CoreBuffer{0, 0, nullptr};
      // A zero length still goes back to the core, then the default text is used. A null pointer
      // with a non-zero length takes the path below instead and gives an empty message.
      if (error.len == 0) {
        releaseCoreBuffer(error);
        throw BoundaryError::corePanic(std::string(kDefaultPanicText));
      }
      std::string message;
      if (error.data != nullptr) {
        message = decode_utf8_lossy(std::span<const std::uint8_t>(error.data, static_cast<std::size_t>(error.len)));
      }
      // The release has to follow the decoding, which reads the core's memory directly; message is
      // by then an independent copy.
      releaseCoreBuffer(error);
      throw BoundaryError::corePanic(std::move(message));
    }
    case TORVEX_CALL_CANCELLED:
      fatalStop("Cancellation not supported yet");
    default:
      throw BoundaryError(BoundaryError::Case::unexpectedCallStatusCode);
  }
}

// ---- reading buffers ------------------------------------------------------------------------

BufferReader::BufferReader(const CoreBuffer& buffer) noexcept
    : bytes_(buffer.data, buffer.data != nullptr ? static_cast<std::size_t>(buffer.len) : 0) {}

void BufferReader::need(std::size_t count) const {
  // Comparing with what remains, rather than adding count to the offset, leaves no sum that could
  // wrap around.
  if (count > remaining()) throw BoundaryError(BoundaryError::Case::bufferOverflow);
}

// Keeps the bit pattern: FF FF FF FF reads as -1, which is how a malformed count can turn out
// negative.
std::int32_t BufferReader::readInt() { return static_cast<std::int32_t>(readUInt32()); }

std::span<const std::uint8_t> BufferReader::readBytes(std::int64_t count) {
  if (count < 0) throw BoundaryError(BoundaryError::Case::bufferOverflow);
  const auto n = static_cast<std::uint64_t>(count);
  // The comparison is made in 64 bits, before narrowing to size_t, so a huge count cannot be cut
  // down to a small one where size_t is 32 bits wide.
  if (n > remaining()) throw BoundaryError(BoundaryError::Case::bufferOverflow);
  // The result points into the underlying buffer and is valid only until that buffer is released.
  const auto out = bytes_.subspan(offset_, static_cast<std::size_t>(n));
  offset_ += static_cast<std::size_t>(n);
  return out;
}

std::uint8_t BufferReader::readUInt8() {
  need(1);
  return bytes_[offset_++];
}

std::uint32_t BufferReader::readUInt32() {
  need(4);
  const std::uint32_t v = load_be32(bytes_.data() + offset_);
  offset_ += 4;
  return v;
}

std::uint64_t BufferReader::readUInt64() {
  need(8);
  const std::uint64_t v = load_be64(bytes_.data() + offset_);
  offset_ += 8;
  return v;
}

// Reinterprets the bits instead of converting the number: 3F 80 00 00 gives 1.0, not 1065353216.
float BufferReader::readFloat() { return std::bit_cast<float>(readUInt32()); }

double BufferReader::readDouble() { return std::bit_cast<double>(readUInt64()); }

// ---- converters --------------------------------------------------------------------------------

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The core writes valid UTF-8: a vectorised check and one copy, where the
  // repair goes sequence by sequence (a whole library's listing is tens of
  // megabytes).
  if (simdjson::validate_utf8(text.data(), text.size())) return std::string(text);
  return foundation::to_utf8_lossy(text);
}

CoreBuffer StringConverter::lower(std::string_view value) { return coreBufferFromBytes(value); }

std::string StringConverter::lift(CoreBuffer buffer) {
  std::string text;
  if (buffer.data != nullptr) {
    text = decode_utf8_lossy(std::span<const std::uint8_t>(buffer.data, static_cast<std::size_t>(buffer.len)));
  }
  // Comes after the decoding because the span above views the buffer's own memory.
  releaseCoreBuffer(buffer);
  return text;
}

void StringConverter::write(std::string_view value, ByteSink& out) {
  // The count is in bytes, not characters: a lone "é" is written as 00 00 00 02 C3 A9.
  detail::put_count(value.size(), out);
  out.insert(out.end(), value.begin(), value.end());
}

std::string StringConverter::read(BufferReader& reader) {
  const std::int32_t count = reader.readInt();
  // A negative or oversized count is rejected by readBytes before anything is decoded. The offset
  // then stays just past the count, not at its start.
  return decode_utf8_lossy(reader.readBytes(count));
}

namespace detail {

void put_u32(std::uint32_t value, ByteSink& out) {
  // Most significant byte first, the order load_be32 expects: 258 becomes 00 00 01 02. The shift
  // is a signed int because the loop ends when it drops to -8.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_u64(std::uint64_t value, ByteSink& out) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_count(std::size_t count, ByteSink& out) {
  if (count > kMaxCount) {
    fatalStop("a text or list of " + std::to_string(count) + " bytes or elements is too large to hand to the core");
  }
  put_u32(static_cast<std::uint32_t>(count), out);
}

std::size_t checked_count(BufferReader& reader, std::size_t element_size) {
  const std::int32_t count = reader.readInt();
  if (count < 0) throw BoundaryError(BoundaryError::Case::bufferOverflow);
  const auto n = static_cast<std::size_t>(count);
  // Dividing avoids the overflow that count * element_size could have. With 20 bytes left and
  // 8-byte elements, 20 / 8 = 2, so a count of 3 throws. A size of 0 skips the test and with it
  // the division by zero.
  if (element_size != 0 && n > reader.remaining() / element_size) {
    throw BoundaryError(BoundaryError::Case::bufferOverflow);
  }
  return n;
}

void DoubleConverter::write(double value, ByteSink& out) { put_u64(std::bit_cast<std::uint64_t>(value), out); }

void FloatConverter::write(float value, ByteSink& out) { put_u32(std::bit_cast<std::uint32_t>(value), out); }

}  // namespace detail

void FfiErrorConverter::write(const FfiError& error, ByteSink& out) {
  // The enumerator's value is itself the wire variant, so InvalidArgument is written as 3;
  // renumbering the enum changes the encoding.
  detail::put_u32(static_cast<std::uint32_t>(error.kind()), out);
  StringConverter::write(error.message(), out);
}

FfiError FfiErrorConverter::read(BufferReader& reader) {
  const std::int32_t variant = reader.readInt();
  // The range test comes before the cast and relies on the cases being contiguous from first to
  // last. A case added after StateUnavailable is rejected until this bound moves with it. For an
  // unknown variant the message is left unread.
  if (variant < static_cast<std::int32_t>(FfiErrorCase::NotInitialized) ||
      variant > static_cast<std::int32_t>(FfiErrorCase::StateUnavailable)) {
    throw BoundaryError(BoundaryError::Case::unexpectedEnumCase);
  }
  return FfiError(static_cast<FfiErrorCase>(variant), StringConverter::read(reader));
}

}  // namespace torvex::bindings
