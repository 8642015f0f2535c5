#pragma once

// What the library commands share of their frame: a call on a library
// connection of its own, a null answer or the failed step's text, and the
// strict reading of an argument record.
//
// Threads: any.

#include <functional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "strict_json/record_reader.h"
#include "shell_handle/shell_handle.h"

namespace torvex::command_frame {

using webshell::CommandAnswer;
using LibraryBody = std::function<CommandAnswer(const database::Database&)>;

// Opens the library with the variant's steps and texts, runs `body` on it
// and closes it; the opener's text when it cannot be opened.
CommandAnswer with_library(const webshell::ShellHandle& shell, const webshell::LibraryOpener& opener,
                           const LibraryBody& body);

// Null when the operation succeeded, else `prefix` and the database's text.
CommandAnswer null_or(const database::DbResult<void>& done, std::string_view prefix);

// A described record read strictly from the argument's JSON text; the
// reader's text (with its position) on refusal.
template <class R>
foundation::Result<R, std::string> read_argument(std::string_view json_text) {
  auto read = strict_json::read_record_text<R>(json_text);
  if (!read) return read.error().to_string();
  return std::move(*read);
}

}  // namespace torvex::command_frame
