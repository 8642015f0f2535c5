// The boundary's own exports: the contract version and the buffer
// management a front end uses to hand bytes to the core and to give back the
// buffers the core returned.

#include <cstring>

#include "ffi/boundary.h"
#include "ffi/boundary_types.h"

using namespace torvex::ffi::boundary;

namespace {

constexpr std::string_view kCapacityOverflow = "capacity overflow";

}  // namespace

extern "C" TORVEX_FFI_EXPORT std::uint32_t ffi_torvex_dj_lib_contract_version() noexcept {
  return TORVEX_CONTRACT_VERSION;
}

extern "C" TORVEX_FFI_EXPORT CoreBuffer ffi_torvex_dj_lib_buffer_alloc(std::uint64_t size,
                                                                       CoreCallStatus* status) noexcept {
  if (size > kMaxBufferSize) {
    write_unexpected(status, kCapacityOverflow);
    return empty_buffer();
  }
  return allocate_buffer(size);
}

extern "C" TORVEX_FFI_EXPORT CoreBuffer ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes bytes,
                                                                            CoreCallStatus* status) noexcept {
  if (bytes.len < 0) {
    write_unexpected(status, "bytes length negative or overflowed");
    return empty_buffer();
  }
  if (bytes.len == 0) return empty_buffer();
  if (bytes.data == nullptr) {
    write_unexpected(status, "bytes data pointer is null with a non-zero length");
    return empty_buffer();
  }
  return copy_to_buffer(std::span<const std::uint8_t>(bytes.data, static_cast<std::size_t>(bytes.len)));
}

extern "C" TORVEX_FFI_EXPORT CoreBuffer ffi_torvex_dj_lib_buffer_reserve(CoreBuffer buffer, std::uint64_t additional,
                                                                         CoreCallStatus* status) noexcept {
  if (const char* broken = buffer_invariant_violation(buffer)) {
    write_unexpected(status, broken);
    return empty_buffer();
  }
  if (additional <= buffer.capacity - buffer.len) return buffer;
  if (additional > kMaxBufferSize - buffer.len) {
    // The buffer was handed over with the call; it is released, not leaked.
    release_buffer(buffer);
    write_unexpected(status, kCapacityOverflow);
    return empty_buffer();
  }
  const std::uint64_t wanted = buffer.len + additional;
  // Grow at least geometrically so repeated small reserves stay linear.
  std::uint64_t capacity = buffer.capacity > kMaxBufferSize / 2 ? kMaxBufferSize : buffer.capacity * 2;
  if (capacity < wanted) capacity = wanted;
  CoreBuffer grown = allocate_buffer(capacity);
  grown.len = buffer.len;
  if (buffer.len != 0) std::memcpy(grown.data, buffer.data, static_cast<std::size_t>(buffer.len));
  release_buffer(buffer);
  return grown;
}

extern "C" TORVEX_FFI_EXPORT void ffi_torvex_dj_lib_buffer_free(CoreBuffer buffer, CoreCallStatus* status) noexcept {
  if (const char* broken = buffer_invariant_violation(buffer)) {
    write_unexpected(status, broken);
    return;
  }
  release_buffer(buffer);
}
