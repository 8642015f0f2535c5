#pragma once

// What the direct and synchronous routes share: the frame of a body with one
// argument, the answer of an operation that gives nothing, and the readers
// of the argument kinds the record reader does not know. Private to the
// module.
//
// Threads: any.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "models/models.h"
#include "shell_handle/shell_handle.h"
#include "strict_json/content.h"
#include "webshell/arg_reader.h"

namespace torvex::webshell::routes {

namespace detail {

template <class... T, std::size_t... I, class Body>
void with_args(const ShellHandle& shell, Invocation& call, const std::array<std::string_view, sizeof...(T)>& keys,
               std::index_sequence<I...>, Body& body) {
  ArgReader args(shell, call);
  // A braced list is evaluated left to right: the keys are read in order.
  std::tuple<std::optional<T>...> values{args.get<T>(keys[I])...};
  if (args.failed()) return args.reject(call);
  call.answer(std::apply([&](auto&... value) { return body(std::move(*value)...); }, values));
}

}  // namespace detail

// Reads the arguments under `keys`, of the kinds T in that order, and
// answers `body(values...)`; rejects at the first that fails.
template <class... T, class Body>
void with_args(const ShellHandle& shell, Invocation& call, const std::array<std::string_view, sizeof...(T)>& keys,
               Body&& body) {
  detail::with_args<T...>(shell, call, keys, std::index_sequence_for<T...>{}, body);
}

// Null when the operation succeeded, else its text unchanged.
CommandAnswer null_or_text(const foundation::Result<void, std::string>& done);

// A cue type: one of "hot_cue", "memory", "loop_in", "loop_out" (exact
// case), or an object whose one key names the variant with the value null.
// Throws strict_json::RecordReadError ("unknown variant `MEMORY`, expected
// one of ...").
void read_cue_type(const strict_json::Content& value, models::CueType& out);

// A list of [i64, i32] pairs, each an array of exactly two integers.
// Throws strict_json::RecordReadError ("invalid length 1, expected a tuple
// of size 2").
void read_track_positions(const strict_json::Content& value,
                          std::vector<std::pair<std::int64_t, std::int32_t>>& out);

}  // namespace torvex::webshell::routes
