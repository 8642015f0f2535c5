#pragma once

// A stand-in for the core's export table, for tests of the front end's
// bindings and of what is built on them.
//
// fake_core_exports() gives a table whose contract version and checksums are
// the expected ones and whose buffer functions are a working malloc-based
// pair that counts the buffers alive; every operation pointer is null until
// a test sets the ones it needs (a fake operation is a plain function or a
// captureless lambda; it owns its argument buffers, as the core would, and
// releases them with fake_take_bytes() or fake_free()).
//
// A test program installs one table per process before its first crossing:
//
//   CoreExports& fake = torvex::test::install_fake_core();   // once per process, idempotent
//   fake.fn.ffi_deck_play = [](CoreBuffer deck, CoreCallStatus*) { ... };
//
// The bindings use the installed table in place, so entries may be changed
// after installation (not while another thread is calling through them).
// The counters are process-wide and thread-safe.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_exports.h"

namespace torvex::test {

using bindings::CoreExports;

// A fresh table as described above (not installed).
CoreExports fake_core_exports();

// The process's one fake table, made and installed with use_core_exports()
// on the first call; later calls return the same table.
CoreExports& install_fake_core();

// Buffers made by the fake (buffer_from_bytes, fake_buffer) and not yet freed.
// Empty buffers (len 0) are not allocated and do not count.
std::size_t fake_live_buffers();
// Calls of buffer_from_bytes, and of buffer_free (the empty buffer included).
std::size_t fake_from_bytes_calls();
std::size_t fake_free_calls();
// Calls of the contract version export.
std::size_t fake_contract_version_reads();
// Sets every counter above back to zero; live buffers are kept.
void fake_reset_call_counts();

// A buffer holding the bytes, as a core operation would return it (counted
// as live until freed through the bindings or fake_free).
CoreBuffer fake_buffer(std::span<const std::uint8_t> bytes);
CoreBuffer fake_buffer(std::string_view bytes);
CoreBuffer fake_buffer(std::initializer_list<std::uint8_t> bytes);

// An argument buffer's bytes, read without releasing it.
std::vector<std::uint8_t> fake_bytes(const CoreBuffer& buffer);
// An argument buffer's bytes; the buffer is released (the core owns its
// arguments after the call).
std::vector<std::uint8_t> fake_take_bytes(CoreBuffer buffer);
std::string fake_take_text(CoreBuffer buffer);
// Releases a buffer made by the fake. A buffer it did not make (or already
// freed) is a test failure (reported through GoogleTest).
void fake_free(CoreBuffer buffer);

// Sets a failure on the status: the code and, for non-empty bytes, an error
// buffer holding them (empty bytes leave the error buffer empty).
void fake_fail(CoreCallStatus* status, std::int8_t code, std::span<const std::uint8_t> error_bytes);
void fake_fail(CoreCallStatus* status, std::int8_t code, std::string_view error_bytes);

// The error buffer content of an FfiError: the wire variant, then the message.
std::vector<std::uint8_t> encoded_ffi_error(std::int32_t variant, std::string_view message);

}  // namespace torvex::test
