#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace torvex::database::detail {

struct SchemaStatement {
  std::string_view sql;
  // Additive column steps fail harmlessly ("duplicate column name") on a
  // library that already has the column; their errors are ignored, and so
  // are those of the first energy index on a library that predates energy.
  bool ignore_errors = false;
};

// The schema script, in the order it runs.
std::span<const SchemaStatement> schema_statements();

// Runs the schema script in autocommit mode. The first failing CREATE
// statement throws its SQLite error.
void apply_schema(sqlite3* db);

// How many times this process has started the schema script, on any file.
std::size_t schema_runs() noexcept;

}  // namespace torvex::database::detail
