/* The records that cross the core's C boundary. Plain C: a front end reads
   this header as it stands. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define TORVEX_FFI_NOEXCEPT noexcept
#else
#define TORVEX_FFI_NOEXCEPT
#endif

#define TORVEX_FFI_EXPORT __attribute__((visibility("default")))

/* A byte buffer allocated by the core. len never exceeds capacity; data is
   null only when both are 0. */
typedef struct CoreBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} CoreBuffer;

/* Bytes lent by the caller for one call; the core copies them. */
typedef struct BorrowedBytes {
  int32_t len;
  const uint8_t* data;
} BorrowedBytes;

/* The out-record of every export. The caller sets code 0 and an empty error
   before the call; the core writes it only on failure:
   1 = the error holds an encoded FfiError, 2 = the error holds a UTF-8
   message. 3 is reserved. */
typedef struct CoreCallStatus {
  int8_t code;
  CoreBuffer error;
} CoreCallStatus;

enum { TORVEX_CALL_SUCCESS = 0, TORVEX_CALL_ERROR = 1, TORVEX_CALL_UNEXPECTED_ERROR = 2, TORVEX_CALL_CANCELLED = 3 };

#define TORVEX_CONTRACT_VERSION 29u

#ifdef __cplusplus
extern "C" {
#endif

TORVEX_FFI_EXPORT uint32_t ffi_torvex_dj_lib_contract_version(void) TORVEX_FFI_NOEXCEPT;
TORVEX_FFI_EXPORT CoreBuffer ffi_torvex_dj_lib_buffer_alloc(uint64_t size, CoreCallStatus* status) TORVEX_FFI_NOEXCEPT;
TORVEX_FFI_EXPORT CoreBuffer ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes bytes,
                                                                 CoreCallStatus* status) TORVEX_FFI_NOEXCEPT;
TORVEX_FFI_EXPORT CoreBuffer ffi_torvex_dj_lib_buffer_reserve(CoreBuffer buffer, uint64_t additional,
                                                              CoreCallStatus* status) TORVEX_FFI_NOEXCEPT;
TORVEX_FFI_EXPORT void ffi_torvex_dj_lib_buffer_free(CoreBuffer buffer, CoreCallStatus* status) TORVEX_FFI_NOEXCEPT;

#ifdef __cplusplus
}
#endif
