/*
 * Plays the core's side of the call interface with malloc buffers, so that tests can catch leaks,
 * double frees and foreign pointers. Non-empty buffers come from make, which records their
 * addresses in a set guarded by one mutex; fake_free takes an address out before releasing the
 * memory. The table's version and buffer functions count their calls, while the test helpers go
 * straight to make and fake_free and leave the counts alone.
 */
#include "support/fake_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace torvex::test {

namespace {

std::mutex g_mutex;
// Has no locking of its own: g_mutex must be held for each use.
std::set<const std::uint8_t*>& live() {
  static std::set<const std::uint8_t*> buffers;
  return buffers;
}
std::atomic<std::size_t> g_from_bytes_calls{0};
std::atomic<std::size_t> g_free_calls{0};
std::atomic<std::size_t> g_version_reads{0};

CoreBuffer make(const std::uint8_t* data, std::size_t len) {
  // An empty buffer owns no memory and is never recorded, so dropping it without a free is no
  // leak.
  if (len == 0) return CoreBuffer{0, 0, nullptr};
  auto* copy = static_cast<std::uint8_t*>(std::malloc(len));
  if (copy == nullptr) std::abort();
  std::memcpy(copy, data, len);
  std::lock_guard lock(g_mutex);
  live().insert(copy);
  return CoreBuffer{len, len, copy};
}

std::uint32_t fake_contract_version() {
  g_version_reads.fetch_add(1);
  return bindings::kContractVersion;
}

CoreBuffer fake_from_bytes(BorrowedBytes bytes, CoreCallStatus* status) {
  g_from_bytes_calls.fetch_add(1);
  // The length is signed: a negative one must be refused before the cast to size_t makes it huge.
  // Null data with length 0 is fine.
  if (bytes.len < 0 || (bytes.len > 0 && bytes.data == nullptr)) {
    fake_fail(status, TORVEX_CALL_UNEXPECTED_ERROR, std::string_view("bad borrowed bytes"));
    return CoreBuffer{0, 0, nullptr};
  }
  return make(bytes.data, static_cast<std::size_t>(bytes.len));
}

void fake_buffer_free(CoreBuffer buffer, CoreCallStatus*) {
  g_free_calls.fetch_add(1);
  fake_free(buffer);
}

// A plain function pointer cannot carry an index, so each operation gets its own instance
// returning the checksum the bindings expect.
template <std::size_t I>
std::uint16_t fake_checksum() {
  return bindings::expected_checksums()[I].value;
}

template <std::size_t... I>
void fill_checksums(CoreExports::Checksums& checksums, std::index_sequence<I...>) {
  const auto slots = bindings::checksum_slots();
  ((checksums.*slots[I] = &fake_checksum<I>), ...);
}

}  // namespace

CoreExports fake_core_exports() {
  CoreExports table{};
  table.contract_version = &fake_contract_version;
  table.buffer_from_bytes = &fake_from_bytes;
  table.buffer_free = &fake_buffer_free;
  fill_checksums(table.checksum, std::make_index_sequence<bindings::kOperationCount>());
  return table;
}

CoreExports& install_fake_core() {
  // Trivially destructible, so it stays valid for crossings made during exit.
  static CoreExports table = fake_core_exports();
  // The comma expression puts the installation into a static's initialiser, which runs once even
  // when several threads call.
  static const bool installed = (bindings::use_core_exports(table), true);
  (void)installed;
  return table;
}

std::size_t fake_live_buffers() {
  std::lock_guard lock(g_mutex);
  return live().size();
}

std::size_t fake_from_bytes_calls() { return g_from_bytes_calls.load(); }
std::size_t fake_free_calls() { return g_free_calls.load(); }
std::size_t fake_contract_version_reads() { return g_version_reads.load(); }

// The live set is left alone, so buffers still held keep showing in fake_live_buffers.
void fake_reset_call_counts() {
  g_from_bytes_calls.store(0);
  g_free_calls.store(0);
  g_version_reads.store(0);
}

CoreBuffer fake_buffer(std::span<const std::uint8_t> bytes) { return make(bytes.data(), bytes.size()); }

CoreBuffer fake_buffer(std::string_view bytes) {
  return make(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

CoreBuffer fake_buffer(std::initializer_list<std::uint8_t> bytes) { return make(bytes.begin(), bytes.size()); }

std::vector<std::uint8_t> fake_bytes(const CoreBuffer& buffer) {
  if (buffer.data == nullptr) return {};
  return std::vector<std::uint8_t>(buffer.data, buffer.data + buffer.len);
}

std::vector<std::uint8_t> fake_take_bytes(CoreBuffer buffer) {
  std::vector<std::uint8_t> bytes = fake_bytes(buffer);
  fake_free(buffer);
  return bytes;
}

std::string fake_take_text(CoreBuffer buffer) {
  const std::vector<std::uint8_t> bytes = fake_take_bytes(buffer);
  return std::string(bytes.begin(), bytes.end());
}

void fake_free(CoreBuffer buffer) {
  if (buffer.data == nullptr) {
    if (buffer.len != 0 || buffer.capacity != 0) ADD_FAILURE() << "fake core: freeing a null buffer with a size";
    return;
  }
  {
    std::lock_guard lock(g_mutex);
    // The erase is both check and removal under one lock, so of two frees of one buffer only one
    // goes on to std::free.
    if (live().erase(buffer.data) == 0) {
      ADD_FAILURE() << "fake core: freeing a buffer it did not make, or freeing it twice";
      return;
    }
  }
  std::free(buffer.data);
}

void fake_fail(CoreCallStatus* status, std::int8_t code, std::span<const std::uint8_t> error_bytes) {
  status->code = code;
  // A non-empty error is a recorded buffer like any other and counts as live until it is freed.
  status->error = error_bytes.empty() ? CoreBuffer{0, 0, nullptr} : fake_buffer(error_bytes);
}

void fake_fail(CoreCallStatus* status, std::int8_t code, std::string_view error_bytes) {
  fake_fail(
      status, code,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(error_bytes.data()), error_bytes.size()));
}

// Writes the variant and the length as big-endian 32-bit numbers, then the message bytes: variant
// 2 with "no" gives 00 00 00 02, 00 00 00 02, 6e 6f.
std::vector<std::uint8_t> encoded_ffi_error(std::int32_t variant, std::string_view message) {
  std::vector<std::uint8_t> out;
  auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(variant));
  put32(static_cast<std::uint32_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

}  // namespace torvex::test
