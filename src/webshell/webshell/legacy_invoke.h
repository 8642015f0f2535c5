#pragma once

// The web-view shell's command vocabulary and its router.
//
// - command_catalog(): the 193 commands in one constant table: name, module,
//   route (direct, synchronous glue, asynchronous future on the executor)
//   and the JSON argument keys with their kinds, in declared order. The
//   page's command console is built from it.
// - LegacyInvokeHandler: finds a call's name in the table by exact,
//   case-sensitive match of the whole text and routes it. A name not in the
//   table is not handled: the caller rejects it ("Command <name> not found").
//   Direct and synchronous commands answer before handle() returns; an
//   asynchronous one is moved into a task on the executor and answered
//   there.
//
// Threads: handle() may be called from any thread, several at a time.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "shell_handle/shell_handle.h"
#include "webshell/executor.h"
#include "webshell/invocation.h"

namespace torvex::webshell {

enum class Route { Direct, Sync, Async };

// One JSON argument: its camel-case key and its kind as the console shows
// it ("string", "i64", "f64", "f32", "bool", "u64", "u32", "string?", "f64?",
// ..., "string[]", "i64[]", or a record's name such as "BatchTagUpdate").
struct CatalogArg {
  std::string_view key;
  std::string_view kind;
};

struct CatalogEntry {
  std::string_view name;
  std::string_view module;
  Route route;
  std::span<const CatalogArg> args;
};

// The 193 entries in the catalog's order.
std::span<const CatalogEntry> command_catalog();

// The entry of exactly that name, or null.
const CatalogEntry* find_command(std::string_view name);

std::string_view route_name(Route route);  // "direct", "sync", "async"

class LegacyInvokeHandler {
 public:
  LegacyInvokeHandler(ShellHandle shell, std::shared_ptr<Executor> executor);

  // True when the name is a command: the call is then answered (or owned by
  // a task that will answer it). False leaves `call` untouched.
  bool handle(Invocation& call) const;

 private:
  ShellHandle shell_;
  std::shared_ptr<Executor> executor_;
};

}  // namespace torvex::webshell
