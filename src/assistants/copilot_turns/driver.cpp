// The turn driver: send, the turn's thread, the chat-completion loop, the
// conversation history.

#include <atomic>
#include <mutex>

#include "agent_loop/agent_loop.h"
#include "copilot_turns/copilot_turns.h"
#include "copilot_turns/system_prompt_text.h"
#include "copilot_turns/turn_table.h"
#include "foundation/json.h"
#include "foundation/thread.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "foundation/worker_group.h"
#include "http_client/http_client.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;

struct History {
  std::mutex mutex;
  std::vector<json> messages;
};

// The turns' threads. An exit cancels the running turn (its request ends at
// once, its tool calls are left unmade) and waits for it.
foundation::WorkerGroup& turn_workers() {
  static auto* const group = new foundation::WorkerGroup("copilot");  // NOLINT: intentionally leaked
  return *group;
}

History& conversation() {
  static auto* made = new History;  // NOLINT(cppcoreguidelines-owning-memory): lives to the process's end
  return *made;
}

std::atomic<std::uint64_t> next_turn_id{1};

std::mutex limits_mutex;
TurnLimits limits;

TurnLimits current_limits() {
  std::lock_guard lock(limits_mutex);
  return limits;
}

bool any_running(const detail::TurnTable& table) {
  for (const auto& [id, turn] : table.turns)
    if (turn->phase() == TurnPhase::Running) return true;
  return false;
}

// How one completion or the whole loop ended.
struct Ending {
  enum class Kind { Reply, Cancelled, Failed } kind = Kind::Reply;
  std::string error;
  ModelReply reply;

  static Ending failed(std::string text) { return {Kind::Failed, std::move(text), {}}; }
  static Ending cancelled() { return {Kind::Cancelled, {}, {}}; }
};

bool is_http(std::string_view url) { return url.rfind("http://", 0) == 0; }

// The tools' part of every request, as dump_json writes it. The registry's
// tools do not change while the process runs, and at about 80 KB writing
// them was most of a turn's own time. Left to the process's end: a turn
// still running at exit may be reading it.
const std::string& tools_text() {
  static const auto* const text =
      new std::string(foundation::dump_json(openai_tools()));  // NOLINT: intentionally leaked
  return *text;
}

json system_message() { return {{"role", "system"}, {"content", system_prompt()}}; }

// The request's messages, each written once as it joins the conversation:
// later completions of the turn send the same ones again. The first is the
// system prompt's, the same in every turn, and is written once for all.
class MessageTexts {
 public:
  MessageTexts() {
    static const auto* const system =
        new std::string(foundation::dump_json(system_message()));  // NOLINT: intentionally leaked
    texts_.push_back(*system);
  }

  // The messages as a JSON array, byte for byte as dump_json writes it.
  std::string array_of(const std::vector<json>& messages) {
    for (std::size_t i = texts_.size(); i < messages.size(); ++i) texts_.push_back(foundation::dump_json(messages[i]));
    std::string out = "[";
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      if (i > 0) out += ',';
      out += texts_[i];
    }
    out += ']';
    return out;
  }

 private:
  std::vector<std::string> texts_;
};

// The request's body: what dump_json writes for {"messages", "model",
// "stream": true, "tools"}, its keys in that order, joined from the parts
// written before.
std::string request_body(const CopilotConfig& config, const std::vector<json>& messages, MessageTexts& texts) {
  const auto& tools = tools_text();
  std::string body = R"({"messages":)";
  body += texts.array_of(messages);
  body.reserve(body.size() + config.model.size() + tools.size() + 64);
  body += R"(,"model":)";
  foundation::append_json_string(body, config.model);
  body += R"(,"stream":true,"tools":)";
  body += tools;
  body += '}';
  return body;
}

// One request and its reply.
Ending chat_completion(TurnHandle& turn, const CopilotConfig& config, const std::vector<json>& messages,
                       MessageTexts& texts, const TurnLimits& turn_limits) {
  http_client::StreamRequest request;
  request.method = "POST";
  request.url = config.completions_url();
  request.body = request_body(config, messages, texts);
  request.headers.emplace_back("Content-Type", "application/json");
  const bool keyed = config.api_key && !config.api_key->empty();
  if (keyed) request.headers.emplace_back("Authorization", "Bearer " + *config.api_key);
  // The key crosses plain http only to this machine.
  if (is_http(request.url) && keyed && !http_client::loopback_url(request.url))
    return Ending::failed("request failed: a key is sent over plain http only to a loopback address");
  request.allow_http = is_http(request.url);
  request.connect_timeout = turn_limits.connect;
  request.timeout = turn_limits.whole;
  // A cancel also ends a request that waits for its answer or a stalled
  // stream, not only at the next chunk.
  request.keep_going = [&turn] { return !turn.cancelled(); };

  http_client::StreamHead head;
  bool json_reply = false;
  bool good_status = false;
  std::string whole;    // a JSON reply's body, or an error status's
  LineSplitter lines;
  SseAccumulator accumulator;
  const LineSplitter::LineFn take_line = [&](const std::string& line) {
    if (auto piece = accumulator.push_line(line)) turn.push_event({{"type", "text_delta"}, {"text", *piece}});
  };
  auto on_head = [&](const http_client::StreamHead& h) {
    head = h;
    good_status = h.status >= 200 && h.status <= 299;
    json_reply = h.content_type.size() >= 16 && h.content_type.compare(0, 16, "application/json") == 0;
  };
  auto on_chunk = [&](std::string_view chunk) {
    if (!good_status || json_reply) {
      whole.append(chunk);
      return true;
    }
    if (turn.cancelled()) return false;
    lines.feed(chunk, take_line);
    return true;
  };
  auto done = http_client::perform_stream(request, on_head, on_chunk);
  if (!done) {
    const auto& failure = done.error();
    if (!failure.after_head) return Ending::failed("request failed: " + failure.text);
    if (good_status) return Ending::failed((json_reply ? "bad JSON completion: " : "stream read failed: ") + failure.text);
    // An error status whose body cannot be read is told without it.
    whole.clear();
  }
  if (done && done->aborted) return Ending::cancelled();
  if (!good_status) {
    const auto text = truncate(foundation::trim_unicode_space(foundation::to_utf8_lossy(whole)), 300);
    return Ending::failed("endpoint returned " + http_client::status_text(head.status) + ": " + text);
  }
  Ending out;
  if (json_reply) {
    json value;
    try {
      value = json::parse(whole);
    } catch (const json::exception& e) {
      return Ending::failed(std::string("bad JSON completion: ") + e.what());
    }
    out.reply = parse_full_completion(value);
    if (!out.reply.content.empty()) turn.push_event({{"type", "text_delta"}, {"text", out.reply.content}});
    return out;
  }
  lines.finish(take_line);
  out.reply = accumulator.finish();
  return out;
}

// The loop of completions and tool calls, to its end.
Ending run_loop(TurnHandle& turn, const CopilotConfig& config, std::vector<json>& messages) {
  const auto turn_limits = current_limits();
  MessageTexts texts;
  TurnToolState tool_state;
  for (std::size_t completion = 1;; ++completion) {
    if (turn.cancelled()) return Ending::cancelled();
    auto ending = chat_completion(turn, config, messages, texts, turn_limits);
    if (ending.kind != Ending::Kind::Reply) return ending;
    auto& reply = ending.reply;
    if (reply.tool_calls.empty()) return ending;
    json calls = json::array();
    for (const auto& call : reply.tool_calls)
      calls.push_back({{"id", call.id}, {"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    json assistant = {{"role", "assistant"}, {"tool_calls", std::move(calls)}};
    if (!reply.content.empty()) assistant["content"] = reply.content;
    messages.push_back(std::move(assistant));
    for (const auto& call : reply.tool_calls) {
      if (turn.cancelled()) return Ending::cancelled();
      auto result = execute_tool_call(turn, call, tool_state);
      result = scrub_secret(result, config.api_key);
      messages.push_back({{"role", "tool"}, {"tool_call_id", call.id}, {"content", std::move(result)}});
    }
    if (completion >= kMaxCompletions)
      return Ending::failed("model call limit reached (" + std::to_string(kMaxCompletions) + " completions in one turn)");
  }
}

}  // namespace

std::string CopilotConfig::completions_url() const {
  std::string url(foundation::trim_unicode_space(endpoint));
  while (!url.empty() && url.back() == '/') url.pop_back();
  constexpr std::string_view kPath = "/chat/completions";
  if (url.size() >= kPath.size() && url.compare(url.size() - kPath.size(), kPath.size(), kPath) == 0) return url;
  return url + std::string(kPath);
}

void set_turn_limits(TurnLimits given) {
  std::lock_guard lock(limits_mutex);
  limits = given;
}

std::string_view system_prompt() { return kSystemPrompt; }

std::vector<json> history() {
  auto& h = conversation();
  std::lock_guard lock(h.mutex);
  return h.messages;
}

foundation::Result<std::uint64_t> send(CopilotConfig config, std::string_view text) {
  const std::string user_text(foundation::trim_unicode_space(text));
  if (user_text.empty()) return foundation::Error("message is empty");
  if (foundation::trim_unicode_space(config.endpoint).empty())
    return foundation::Error("no endpoint configured \u2014 set one in Settings \u25b8 Copilot");
  if (foundation::trim_unicode_space(config.model).empty())
    return foundation::Error("no model configured \u2014 set one in Settings \u25b8 Copilot");
  auto turn = std::make_shared<TurnHandle>();
  std::uint64_t id = 0;
  {
    auto& table = detail::turn_table();
    std::lock_guard lock(table.mutex);
    if (any_running(table)) return foundation::Error("a copilot turn is already running");
    id = next_turn_id.fetch_add(1);
    table.turns.emplace_back(id, turn);
    while (table.turns.size() > kMaxTurns) table.turns.pop_front();
  }
  auto snapshot = history();
  try {
    const bool started = turn_workers().start(
        "torvex-copilot-turn",
        [turn, config = std::move(config), snapshot = std::move(snapshot), user_text](std::stop_token stop) mutable {
          const std::stop_callback cancel(stop, [&turn] { turn->request_cancel(); });
          PhaseGuard guard(turn);
          run_turn(turn, config, std::move(snapshot), user_text);
        });
    if (!started) {
      turn->set_phase(TurnPhase::Failed);
      return foundation::Error("could not start copilot thread: the process is exiting");
    }
  } catch (const std::exception& e) {
    turn->set_phase(TurnPhase::Failed);
    return foundation::Error(std::string("could not start copilot thread: ") + e.what());
  }
  return id;
}

foundation::Result<void> reset_history() {
  auto& table = detail::turn_table();
  std::lock_guard lock(table.mutex);
  if (any_running(table)) return foundation::Error("cannot clear while a turn is running");
  auto& h = conversation();
  std::lock_guard history_lock(h.mutex);
  h.messages.clear();
  return {};
}

void run_turn(const std::shared_ptr<TurnHandle>& turn, const CopilotConfig& config, std::vector<json> history_copy,
              const std::string& user_text) {
  if (config.api_key && !config.api_key->empty()) turn->set_secret(config.api_key);
  std::vector<json> messages;
  messages.reserve(history_copy.size() + 2);
  messages.push_back(system_message());
  for (auto& m : history_copy) messages.push_back(std::move(m));
  messages.push_back({{"role", "user"}, {"content", user_text}});
  auto ending = run_loop(*turn, config, messages);
  switch (ending.kind) {
    case Ending::Kind::Cancelled:
      turn->set_phase(TurnPhase::Cancelled);
      return;
    case Ending::Kind::Failed:
      turn->push_event({{"type", "turn_error"}, {"message", scrub_secret(ending.error, config.api_key)}});
      turn->set_phase(TurnPhase::Failed);
      return;
    case Ending::Kind::Reply: {
      auto& h = conversation();
      std::lock_guard lock(h.mutex);
      h.messages.push_back({{"role", "user"}, {"content", user_text}});
      h.messages.push_back({{"role", "assistant"}, {"content", ending.reply.content}});
      while (h.messages.size() > kMaxHistory) h.messages.erase(h.messages.begin());
      // Done only once the exchange is in the history.
      turn->set_phase(TurnPhase::Done);
      return;
    }
  }
}

}  // namespace torvex::agent_loop
