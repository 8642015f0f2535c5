#pragma once

// Helpers of the core operation tests: an operation's answer as one text,
// and a settings row read back with sqlite3 itself.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <type_traits>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi::test_support {

// The error's text, "ok" for a command that succeeded, or the answer.
template <class T>
std::string text(const FfiResult<T>& r) {
  if (!r) return r.error().to_string();
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else {
    return *r;
  }
}

// The settings row of `key` read with sqlite3 itself, or "<none>".
inline std::string settings_row(const std::filesystem::path& db_path, const std::string& key) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  std::string value = "<none>";
  if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

}  // namespace torvex::ffi::test_support
