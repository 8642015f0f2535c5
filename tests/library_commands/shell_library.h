#pragma once

// The library of a test shell, made in its shared data folder (which the
// commands that never create it then find), and a connection on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "database/database.h"
#include "support/test_shell.h"

namespace torvex::test {

inline std::optional<database::Database> open_shell_library(const TestShell& shell) {
  std::filesystem::create_directories(shell.data_dir());
  auto db = database::Database::open(shell.library());
  EXPECT_TRUE(db) << (db ? std::string() : db.error().to_string());
  if (!db) return std::nullopt;
  return std::move(*db);
}

}  // namespace torvex::test
