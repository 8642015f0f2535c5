#pragma once

// The in-app copilot's turns. A turn answers one user message: on a thread
// of its own ("torvex-copilot-turn") it posts the conversation and the tool
// list to an OpenAI-compatible chat-completion endpoint, reads the reply
// (one JSON document or a stream of server-sent events), performs the tool
// calls the model asks for through the tool executor, and goes on until a
// reply asks for none, the user cancels, a request fails or 40 completions
// have been made. Requests are blocking libcurl calls on the turn's thread;
// there is no async runtime.
//
// The front end sees a turn only through its record: sequence-numbered
// events and a phase, polled while the turn runs. At most one turn runs at
// a time; the table keeps the newest 8. The turn's API key is masked ("•••")
// in every event and error once it is longer than 5 bytes.
//
// Locks, in their only order: the table of turns, then one turn's state or
// the conversation history.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "mcp/registry.h"

namespace torvex::agent_loop {

// ---- the turn record --------------------------------------------------------

enum class TurnPhase : std::uint8_t { Running = 0, Done = 1, Cancelled = 2, Failed = 3 };

// "running", "done", "cancelled", "failed".
std::string_view phase_name(TurnPhase phase) noexcept;

// "•••": three U+2022 BULLET characters.
inline constexpr std::string_view kMask = "\u2022\u2022\u2022";

// The text with every occurrence of the secret replaced by kMask, when the
// secret is longer than 5 bytes; else unchanged.
std::string scrub_secret(std::string_view text, const std::optional<std::string>& secret);
// The same for every string of a JSON value (object keys untouched).
void scrub_value(nlohmann::json& value, const std::optional<std::string>& secret);

class TurnHandle {
 public:
  // Masks the event with the turn's secret, then numbers it ("seq") and
  // appends it. The two locks are taken one after the other.
  void push_event(nlohmann::json event);
  // Only a running turn changes phase: the first final phase stays.
  void set_phase(TurnPhase phase);
  TurnPhase phase() const;
  bool cancelled() const noexcept { return cancel_.load(std::memory_order_relaxed); }
  void request_cancel() noexcept { cancel_.store(true, std::memory_order_relaxed); }
  // The key every event is masked with; none or empty masks nothing.
  void set_secret(std::optional<std::string> secret);

  // A copy of the events (each as its compact JSON text) and the phase,
  // under the state lock.
  std::pair<std::vector<std::string>, TurnPhase> snapshot() const;

 private:
  mutable std::mutex state_mutex_;
  // Written once when pushed: a poll joins them instead of writing every
  // event again, eight times a second.
  std::vector<std::string> events_;
  std::uint64_t next_seq_ = 0;
  TurnPhase phase_ = TurnPhase::Running;

  mutable std::mutex secret_mutex_;
  std::optional<std::string> secret_;

  std::atomic<bool> cancel_{false};
};

// Held by the turn's thread around the turn: a turn still running when the
// guard goes (its body returned without a final phase, or unwound) gets the
// event "copilot turn ended unexpectedly" and fails.
class PhaseGuard {
 public:
  explicit PhaseGuard(std::shared_ptr<TurnHandle> turn) : turn_(std::move(turn)) {}
  ~PhaseGuard();
  PhaseGuard(const PhaseGuard&) = delete;
  PhaseGuard& operator=(const PhaseGuard&) = delete;

 private:
  std::shared_ptr<TurnHandle> turn_;
};

// {"events", "state", "turn_id"} of a turn in the table; none for an id
// that is not there.
std::optional<nlohmann::json> poll(std::uint64_t turn_id);
// The same as compact JSON text.
std::optional<std::string> poll_text(std::uint64_t turn_id);
// Raises the turn's cancel flag; false for an id that is not in the table.
bool cancel(std::uint64_t turn_id);

// The copilot's registry, made on first use and kept for the process (the
// local MCP server has one of its own, with its own write limit).
const mcp::McpRegistry& registry();

// ---- the turn driver --------------------------------------------------------

struct CopilotConfig {
  std::string endpoint;
  std::string model;
  std::optional<std::string> api_key;

  // The endpoint trimmed, without trailing "/", with "/chat/completions"
  // appended unless it ends so.
  std::string completions_url() const;
};

// The time limits of a turn's requests: connecting, and the whole exchange
// until the reply's body has ended.
struct TurnLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds whole{std::chrono::seconds(300)};
};
// The limits the next turns use (tests shorten them).
void set_turn_limits(TurnLimits limits);

inline constexpr std::size_t kMaxCompletions = 40;
inline constexpr std::size_t kMaxHistory = 40;
inline constexpr std::size_t kMaxTurns = 8;

// Checks the message and the configuration, registers a running turn and
// starts its thread; the turn id, or the refusal.
foundation::Result<std::uint64_t> send(CopilotConfig config, std::string_view text);
// Empties the conversation; refused while a turn runs.
foundation::Result<void> reset_history();
// A copy of the conversation, oldest first.
std::vector<nlohmann::json> history();

// The body of a turn's thread.
void run_turn(const std::shared_ptr<TurnHandle>& turn, const CopilotConfig& config,
              std::vector<nlohmann::json> history_copy, const std::string& user_text);

// The built-in system prompt, the first message of every request.
std::string_view system_prompt();

// ---- replies ----------------------------------------------------------------

struct PendingCall {
  std::string id;
  std::string name;
  std::string arguments;

  bool operator==(const PendingCall&) const = default;
};

struct ModelReply {
  std::string content;
  std::vector<PendingCall> tool_calls;

  bool operator==(const ModelReply&) const = default;
};

inline constexpr std::size_t kMaxToolCallSlots = 116;

// One streamed completion, fed line by line.
class SseAccumulator {
 public:
  // The new piece of reply text the line carries, if any.
  std::optional<std::string> push_line(std::string_view line);
  ModelReply finish();

 private:
  std::string content_;
  std::vector<PendingCall> slots_;
};

ModelReply parse_full_completion(const nlohmann::json& reply);

// A stream's body cut into lines at each line feed. Each line is decoded
// whole (invalid UTF-8 replaced), so a character split between two pieces
// of the body stays one character; its trailing white space is removed.
class LineSplitter {
 public:
  using LineFn = std::function<void(const std::string&)>;
  void feed(std::string_view piece, const LineFn& line);
  // The unfinished last line, when it is not only white space.
  void finish(const LineFn& line);

 private:
  std::string pending_;
};

// ---- tool calls -------------------------------------------------------------

inline constexpr std::uint64_t kToolBudget = 100;

// A turn's tool-call budget and its cache of pure reads.
struct TurnToolState {
  std::uint64_t calls = 0;
  std::map<std::string, std::string> cache;
};

// The text with at most n characters (scalar values), else its first n and
// "…".
std::string truncate(std::string_view text, std::size_t n);
// For the twelve cacheable reads: the name, a NUL and the arguments' compact
// text; none for any other tool.
std::optional<std::string> turn_cache_key(std::string_view tool, const nlohmann::json& args);

// Puts one call through the copilot's gate (cache, budget, refusals,
// validator, write limit) into the tool executor and answers the result
// text for the model ("error: ..." for every refusal and failure). Pushes
// tool_call_started and tool_call_finished. Never fails.
std::string execute_tool_call(TurnHandle& turn, const PendingCall& call, TurnToolState& state);
// The same on another registry, sleeping through `sleep` (tests).
std::string execute_tool_call(TurnHandle& turn, const PendingCall& call, TurnToolState& state,
                              const mcp::McpRegistry& registry,
                              const std::function<void(std::chrono::milliseconds)>& sleep);

// ---- tool lists -------------------------------------------------------------

// Replaces each "$ref" to "#/$defs/<name>" by a copy of that definition (the
// referring object's other members win), to a depth of 16; then drops the
// top-level "$defs".
void inline_schema_refs(nlohmann::json& schema);
// The function list of a request: {"function": {"description", "name",
// "parameters"}, "type": "function"} per tool, in catalog order.
nlohmann::json openai_tools();
// {"count", "tools": [{"description", "name", "tier"}]} in catalog order.
nlohmann::json tool_manifest();

}  // namespace torvex::agent_loop
