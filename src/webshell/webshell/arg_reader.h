#pragma once

// Reading one command's arguments from its invocation, as every route does.
//
// Arguments are read in the order the command declares them. The first one
// that fails sets the rejection and every later read returns nothing, so a
// route reads all its arguments and then checks failed() once:
//
//   void route_set_deck_volume(const ShellHandle& shell, Invocation& call) {
//     ArgReader args(shell, call);
//     auto state = args.state<mixer_commands::MixerState>("state");
//     auto deck = args.get<std::string>("deck");
//     auto volume = args.get<float>("volume");
//     if (args.failed()) return args.reject(call);
//     call.answer(mixer_commands::set_deck_volume(*state, *deck, *volume));
//   }
//
// Kinds: std::string, std::int64_t, double, float, bool, std::uint64_t,
// std::uint32_t, std::uint8_t (and the other fixed-width integers),
// std::vector of these, a described record or an enumeration with
// read_enum_content (read with strict_json's record reader, snake_case field
// names), and std::optional of any of them, which a missing key or null
// leaves empty. Type and range causes are strict_json's ("invalid type:
// floating point `5.0`, expected i64", "invalid value: integer `300`,
// expected u8"). Two more ways for kinds that are not described:
// - get_with(key, reader): `reader` reads the parsed member and throws
//   strict_json::RecordReadError with the cause (another layer's
//   enumeration, lists of pairs);
// - get_text(key, reader): `reader` is a command layer's strict reader of a
//   record's JSON text, handed the member's own text; its error text is the
//   cause.
//
// Rejections:
//   "invalid args `<key>` for command `<cmd>`: <cause>"
//   cause of a missing required key: "command <cmd> missing required key <key>"
//   a bytes payload: "invalid args `<key>` for command `<cmd>`: command <cmd>
//     expected a value for key <key> but the IPC call used a bytes payload"
//   arguments that are not a JSON object have no members (a required key is
//     missing, an optional one absent); text that is not JSON fails with
//     the parse cause under the first key read
//   a state not registered: "state not managed for field `<param>` on
//     command `<cmd>`"
// The application handle is not an argument: a key "app" or "appHandle" in
// the object is ignored like any other unknown key.
//
// Threads: one reader per call, on the thread that runs the route.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell_handle/shell_handle.h"
#include "strict_json/content.h"
#include "strict_json/record_reader.h"
#include "webshell/invocation.h"

namespace torvex::webshell {

// One command's body: reads the arguments, runs the operation, answers.
using RouteFn = void (*)(const ShellHandle& shell, Invocation& call);

class ArgReader {
 public:
  ArgReader(const ShellHandle& shell, const Invocation& call);

  // The argument under `key`; nothing after a failure (this or an earlier
  // one). For an optional T, a missing key or null is an empty optional.
  template <class T>
  std::optional<T> get(std::string_view key) {
    if (failed()) return std::nullopt;
    const strict_json::Content* value = find(key);
    if (!value) {
      if constexpr (foundation::detail::IsOptional<T>::value) {
        return T{};
      } else {
        fail_missing(key);
        return std::nullopt;
      }
    }
    try {
      T out{};
      strict_json::read_content(*value, out);
      return out;
    } catch (const strict_json::RecordReadError& e) {
      fail(key, e.message);
      return std::nullopt;
    }
  }

  // The argument under `key`, read by `reader` from the parsed member. For
  // an optional T, a missing key or null is an empty optional and `reader`
  // reads T's value type.
  template <class T, class Reader>
  std::optional<T> get_with(std::string_view key, Reader&& reader) {
    if (failed()) return std::nullopt;
    const strict_json::Content* value = find(key);
    if constexpr (foundation::detail::IsOptional<T>::value) {
      if (!failed() && (!value || value->kind == strict_json::Content::Kind::Null)) return T{};
    }
    if (!value) {
      fail_missing(key);
      return std::nullopt;
    }
    try {
      if constexpr (foundation::detail::IsOptional<T>::value) {
        typename T::value_type out{};
        reader(*value, out);
        return T(std::move(out));
      } else {
        T out{};
        reader(*value, out);
        return out;
      }
    } catch (const strict_json::RecordReadError& e) {
      fail(key, e.message);
      return std::nullopt;
    }
  }

  // The required argument under `key`, read by a command layer's text
  // reader from the member's JSON text.
  template <class T>
  std::optional<T> get_text(std::string_view key, foundation::Result<T, std::string> (*reader)(std::string_view)) {
    if (failed()) return std::nullopt;
    const strict_json::Content* value = find(key);
    if (!value) {
      fail_missing(key);
      return std::nullopt;
    }
    auto read = reader(member_text(*value));
    if (!read) {
      fail(key, read.error());
      return std::nullopt;
    }
    return std::move(*read);
  }

  // The registered state of type S; null (and failed) when there is none.
  template <class S>
  std::shared_ptr<S> state(std::string_view param) {
    if (failed()) return nullptr;
    auto found = shell_.states().get<S>();
    if (!found) fail_state(param);
    return found;
  }

  const ShellHandle& shell() const noexcept { return shell_; }
  bool failed() const noexcept { return rejection_.has_value(); }
  const std::string& rejection() const noexcept { return *rejection_; }
  // Answers the call with the rejection.
  void reject(Invocation& call) const;

 private:
  // The member under `key`, or null when absent; sets the failure (and
  // returns null) when the payload is bytes or not an object.
  const strict_json::Content* find(std::string_view key);
  // The text a member of the parsed arguments was read from.
  std::string_view member_text(const strict_json::Content& value) const;
  void fail(std::string_view key, std::string_view cause);
  void fail_missing(std::string_view key);
  void fail_state(std::string_view param);

  const ShellHandle& shell_;
  std::string command_;
  // Parsed on first use.
  std::optional<strict_json::Content> object_;
  std::optional<std::string> parse_error_;
  bool bytes_ = false;
  const Invocation* call_;
  std::optional<std::string> rejection_;
};

}  // namespace torvex::webshell
