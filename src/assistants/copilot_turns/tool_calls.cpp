// One tool call of the model through the copilot's gate into the executor.

#include <array>
#include <thread>

#include "agent_loop/agent_loop.h"
#include "copilot_turns/copilot_turns.h"
#include "foundation/ascii.h"
#include "foundation/unicode.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads of the booth: dropped from the cache after a call that may have
// changed it.
constexpr std::array<std::string_view, 6> kBoothReads = {"session_now",     "deck_state",      "mixer_state",
                                                         "effects_state",   "deck_loop_state", "deck_hot_cues"};
// Reads of the library: kept for the whole turn.
constexpr std::array<std::string_view, 6> kLibraryReads = {"library_all",   "library_search",  "track_by_path",
                                                           "analysis_track", "camelot_for_key", "prep_library_stats"};

bool is_booth_read(std::string_view tool) {
  for (auto t : kBoothReads)
    if (t == tool) return true;
  return false;
}

// A tool in neither list is treated as one that may change the booth: its result is not stored,
// and its success drops the cached booth reads. A new read-only tool therefore belongs in one of
// the lists.
bool is_cacheable(std::string_view tool) {
  if (is_booth_read(tool)) return true;
  for (auto t : kLibraryReads)
    if (t == tool) return true;
  return false;
}

// The refusals the copilot meets whatever the tool's validator says.
std::optional<std::string> copilot_refusal(std::string_view tool, const json& args) {
  // Lower-casing first makes the name checks below independent of the case the model used.
  const auto name = foundation::ascii_lower(tool);
  if (name.find("acoustid") != std::string::npos) return "blocked: AcoustID/key operations are not available to the copilot";
  if (name == "settings_set" && args.is_object() && args.contains("key") && args["key"].is_string()) {
    // args holds the text that the reference points to, so nothing is copied for the check.
    if (auto blocked = agent_loop::blocked_settings_key(args["key"].get_ref<const std::string&>())) return blocked;
  }
  if (name.find("duplicate") != std::string::npos && name.find("resolve") != std::string::npos && args.is_object()) {
    const json* flag = nullptr;
    if (args.contains("delete_files")) {
      flag = &args["delete_files"];
    } else if (args.contains("deleteFiles")) {
      flag = &args["deleteFiles"];
    }
    if (flag != nullptr && flag->is_boolean() && flag->get<bool>())
      return "blocked: duplicate resolution with delete_files=true is not available to the copilot";
  }
  return std::nullopt;
}

// The call's arguments: {} for empty text, null for text that is not JSON
// (or the literal null), else the value coerced toward the tool's schema.
json read_arguments(const mcp::McpRegistry& registry, const PendingCall& call) {
  // A null result is the failure mark that execute_tool_call turns into its "not valid JSON"
  // refusal. Empty text isn't a failure, as models often send none for a tool without parameters.
  const auto text = foundation::trim_unicode_space(call.arguments);
  if (text.empty()) return registry.coerce_tool_args(call.name, json::object());
  auto value = json::parse(text, nullptr, false);
  if (value.is_discarded() || value.is_null()) return nullptr;
  return registry.coerce_tool_args(call.name, value);
}

}  // namespace

std::string truncate(std::string_view text, std::size_t n) {
  // Characters begin at every byte that is not a continuation byte.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return std::string(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(text);
}

// The key is the tool name, a NUL and the arguments as text. Objects in nlohmann::json keep their
// keys sorted, so the order in which the model wrote the arguments makes no difference. No value
// means that the call must not be cached.
std::optional<std::string> turn_cache_key(std::string_view tool, const json& args) {
  if (!is_cacheable(tool)) return std::nullopt;
  std::string key(tool);
  // Appended as a char, because the string literal "\0" would append nothing. execute_tool_call
  // finds the tool name again by searching for this byte.
  key += '\0';
  key += compact(args);
  return key;
}

std::string execute_tool_call(TurnHandle& turn, const PendingCall& call, TurnToolState& state) {
  // Uses the process-wide registry and a real sleep; the overload below takes both as parameters,
  // so its pause can be replaced.
  return execute_tool_call(turn, call, state, registry(),
                           [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

// Runs one call and returns the text for the model, with failures as text too. Each return path
// has pushed one started and one finished event, in that order, so a poller can pair them by
// call_id. The steps run from cheap to costly: cache, budget, refusals, validation, write limit,
// then the executor.
std::string execute_tool_call(TurnHandle& turn, const PendingCall& call, TurnToolState& state,
                              const mcp::McpRegistry& registry,
                              const std::function<void(std::chrono::milliseconds)>& sleep) {
  const json args = read_arguments(registry, call);
  const auto* entry = mcp::find_tool(call.name);
  // The lookup may fail here without ending the call: the started event still needs a tier, and
  // the refusal for an unknown tool comes later.
  const std::string tier = entry != nullptr ? std::string(mcp::tier_name(entry->tier)) : "unknown";
  const auto started = [&] {
    turn.push_event({{"type", "tool_call_started"},
                     {"call_id", call.id},
                     {"tool", call.name},
                     {"tier", tier},
                     {"args_summary", truncate(compact(args), 140)}});
  };
  const auto finished = [&](bool ok, const std::string& summary) {
    turn.push_event({{"type", "tool_call_finished"},
                     {"call_id", call.id},
                     {"tool", call.name},
                     {"ok", ok},
                     {"result_summary", truncate(summary, 200)}});
  };

  const auto key = args.is_null() ? std::nullopt : turn_cache_key(call.name, args);
  if (key) {
    // A hit returns before the budget check, so repeating a read costs nothing and works even when
    // the budget is used up. Only successful results are stored, so it needs no new validation.
    if (auto hit = state.cache.find(*key); hit != state.cache.end()) {
      started();
      finished(true, "(cached) " + hit->second);
      return hit->second;
    }
  }
  started();

  // Every refusal and failure below is the model's result "error: ...".
  auto refuse = [&](const std::string& message) {
    const auto text = "error: " + message;
    finished(false, text);
    return text;
  };
  // Tested before counting, so exactly kToolBudget calls get past this point. Calls refused
  // further down have already been counted, which stops a model from repeating bad calls without
  // end.
  if (state.calls >= kToolBudget)
    return refuse("tool budget exhausted (" + std::to_string(kToolBudget) + " calls this turn) — answer with what you have");
  ++state.calls;
  if (args.is_null()) return refuse("arguments for " + call.name + " were not valid JSON");
  // Judges the coerced arguments, the same value that dispatch_tool receives below.
  if (auto blocked = copilot_refusal(call.name, args)) return refuse(*blocked);
  if (entry == nullptr) return refuse(mcp::unknown_tool_error(call.name).message);
  if (auto valid = entry->validate(call.name, args); !valid) return refuse(valid.error().message);
  // Comes after validation, so a malformed call never reaches the limiter. A limited call gets one
  // more try after 12 ms before it is refused.
  if (auto limited = registry.check_write_rate_limit(entry->tier); !limited) {
    sleep(12ms);
    if (auto again = registry.check_write_rate_limit(entry->tier); !again) return refuse(again.error().message);
  }

  auto answer = dispatch_tool(call.name, args);
  if (!answer) return refuse(answer.error().text);
  auto text = compact(*answer);
  // A key here means a cacheable read that wasn't in the cache; no key means some other tool,
  // which may have changed the booth.
  if (key) {
    state.cache[*key] = text;
  } else {
    // The booth may have changed: its cached reads go; the library's stay.
    for (auto it = state.cache.begin(); it != state.cache.end();) {
      const auto cut = it->first.find('\0');
      if (is_booth_read(std::string_view(it->first).substr(0, cut))) {
        // erase returns the next iterator, so the loop advances only in the other branch.
        it = state.cache.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The event gets at most 200 characters and an ellipsis, while the model gets the full text.
  finished(true, text);
  return text;
}

}  // namespace torvex::agent_loop
