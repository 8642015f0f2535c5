#pragma once

// What the asynchronous command bodies add to the routes' shared frame
// (route_support.h): a command's managed state read before its JSON
// arguments, and optional texts handed on as views. Private to the module.
//
// Threads: any; used on the task's thread.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell_handle/shell_handle.h"
#include "webshell/arg_reader.h"
#include "webshell/invocation.h"
#include "webshell/route_support.h"

namespace torvex::webshell::routes {

// The text as a view, or none; the optional must outlive the view.
inline std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Takes the registered state S (its parameter named `param` in the
// rejection when there is none), then reads the arguments under `keys`, of
// the kinds T in that order, and answers `body(state, values...)`.
template <class S, class... T, class Body>
void with_state_args(const ShellHandle& shell, Invocation& call, std::string_view param,
                     const std::array<std::string_view, sizeof...(T)>& keys, Body&& body) {
  std::shared_ptr<S> state;
  {
    ArgReader args(shell, call);
    state = args.state<S>(param);
    if (args.failed()) return args.reject(call);
  }
  with_args<T...>(shell, call, keys,
                  [&](auto&&... values) { return body(*state, std::forward<decltype(values)>(values)...); });
}

}  // namespace torvex::webshell::routes
