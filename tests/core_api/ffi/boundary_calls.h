#pragma once

// What a front end does around each call of the core's exports: a fresh
// status, text arguments in boundary buffers, and the answer or the error
// taken back (and freed).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/boundary.h"
#include "ffi_exports.h"

namespace torvex::ffi::boundary::test_calls {

inline CoreCallStatus fresh_status() { return CoreCallStatus{0, empty_buffer()}; }

inline CoreBuffer buffer_of(const std::vector<std::uint8_t>& bytes) {
  CoreCallStatus st = fresh_status();
  CoreBuffer b =
      ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &st);
  EXPECT_EQ(st.code, 0);
  return b;
}

inline CoreBuffer text_arg(std::string_view text) {
  return buffer_of(std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::string take_text(CoreBuffer b) {
  std::string out(reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.len));
  CoreCallStatus st = fresh_status();
  ffi_torvex_dj_lib_buffer_free(b, &st);
  EXPECT_EQ(st.code, 0);
  return out;
}

inline FfiError take_error(CoreCallStatus& st) {
  EXPECT_EQ(st.code, 1);
  FfiError e = decode_ffi_error(bytes_of(st.error));
  take_text(st.error);
  return e;
}

}  // namespace torvex::ffi::boundary::test_calls
