/* The exported header read as plain C, the way a front end includes it:
   checks the contract version and one buffer round trip through the core. */
#include <stdio.h>
#include <string.h>

#include "ffi_exports.h"

int main(void) {
  CoreCallStatus status = {0, {0, 0, NULL}};
  if (ffi_torvex_dj_lib_contract_version() != TORVEX_CONTRACT_VERSION || TORVEX_CONTRACT_VERSION != 29u) {
    fputs("contract version mismatch\n", stderr);
    return 1;
  }
  const uint8_t key[] = "A Minor";
  BorrowedBytes bytes = {(int32_t)(sizeof key - 1), key};
  CoreBuffer arg = ffi_torvex_dj_lib_buffer_from_bytes(bytes, &status);
  CoreBuffer answer = torvex_dj_lib_fn_func_ffi_camelot_for_key(arg, &status);
  int ok = status.code == TORVEX_CALL_SUCCESS && answer.len > 0 &&
           memmem(answer.data, (size_t)answer.len, "\"camelot\":\"8A\"", 14) != NULL;
  ffi_torvex_dj_lib_buffer_free(answer, &status);
  if (!ok || status.code != TORVEX_CALL_SUCCESS) {
    fputs("camelot round trip failed\n", stderr);
    return 1;
  }
  return 0;
}
