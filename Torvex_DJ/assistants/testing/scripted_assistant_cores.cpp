/*
 * Each operation of the two scripted cores becomes one serve() call with a table key, the line to
 * record and a fallback text. serve() does the rest under the table's one mutex: it records the
 * line, then throws the failure, gives the next scripted answer or returns the fallback.
 * Operations without a result drop the returned text, but they are still recorded and can still
 * throw. The scripting methods take the same mutex, so a test can change the tables while a worker
 * calls in.
 */
#include "assistants/testing/scripted_assistant_cores.h"

#include <charconv>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/numbers.h"

namespace torvex::models {

namespace {

// "op a b c": the op and each argument after one space.
template <class... Parts>
std::string line(const std::string& op, const Parts&... parts) {
  // An empty argument still adds its space, so setConfig with "a" and "" records "setConfig a "
  // with a trailing space.
  std::string out = op;
  ((out += ' ', out += parts), ...);
  return out;
}

std::string id(std::uint64_t value) { return foundation::integer_text(value); }

// The result has at least one text, which serve() relies on when it indexes the list. Parsing
// without exceptions turns malformed JSON into a non-object, so it counts as one plain text. So do
// an object with a second key beside "sequence" and an empty array.
std::vector<std::string> answerTexts(std::string text) {
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("sequence") || !parsed["sequence"].is_array() ||
      parsed["sequence"].empty()) {
    return {std::move(text)};
  }
  std::vector<std::string> texts;
  // Strings lose their quotes: ["1", {"a": 2}] gives the texts 1 and {"a":2}.
  for (const auto& item : parsed["sequence"]) texts.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return texts;
}

}  // namespace

void ScriptedTable::setAnswer(const std::string& op, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting an answer again starts its sequence over at the first text.
  answers_[op] = Answers{answerTexts(std::move(text)), 0};
}

void ScriptedTable::setFailure(const std::string& op, std::string message, bindings::FfiErrorCase kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[op] = Failure{kind, std::move(message)};
}

void ScriptedTable::clearFailure(const std::string& op) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(op);
}

std::vector<std::string> ScriptedTable::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void ScriptedTable::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// Adds to the tables and leaves operations the state does not name as they were. No lock is taken
// here, because the setters lock the mutex themselves and one thread cannot lock it twice.
void ScriptedTable::script(const std::string& stateJson) {
  const nlohmann::json state = nlohmann::json::parse(stateJson, nullptr, false);
  if (!state.is_object()) return;
  if (const auto answers = state.find("answers"); answers != state.end() && answers->is_object()) {
    // A value that is no string goes back to text and is parsed again by answerTexts(), which is
    // how a "sequence" object works in a state.
    for (const auto& [op, value] : answers->items()) setAnswer(op, value.is_string() ? value.get<std::string>() : value.dump());
  }
  if (const auto failures = state.find("failures"); failures != state.end() && failures->is_object()) {
    for (const auto& [op, value] : failures->items()) setFailure(op, value.is_string() ? value.get<std::string>() : value.dump());
  }
}

std::string ScriptedTable::serve(const std::string& op, const std::string& callLine, const std::string& fallback) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(callLine);
  if (const auto failure = failures_.find(op); failure != failures_.end()) {
    // The throw comes before the answer is looked up, so a failure uses up no element of a
    // sequence.
    throw bindings::FfiError(failure->second.kind, failure->second.message);
  }
  const auto answer = answers_.find(op);
  if (answer == answers_.end()) return fallback;
  Answers& a = answer->second;
  const std::string& text = a.texts[a.next];
  // The index stops at the last text: with three texts the calls read 0, 1, 2, 2.
  if (a.next + 1 < a.texts.size()) ++a.next;
  return text;
}

std::uint64_t ScriptedCopilotCore::send(const std::string& text) {
  const std::string answer = serve("send", line("send", text), "1");
  std::uint64_t turn = 0;
  const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), turn);
  // Both tests are needed: the error code catches empty text, "-1" and numbers over 64 bits, while
  // the end pointer catches trailing characters as in "12x".
  if (error != std::errc() || end != answer.data() + answer.size()) {
    throw std::invalid_argument("the scripted answer of send is no decimal id: " + answer);
  }
  return turn;
}

std::string ScriptedCopilotCore::poll(std::uint64_t turnId) {
  // The fallback repeats the id asked for, so poll(7) answers turn 7 as done.
  return serve("poll", line("poll", id(turnId)), R"({"turn_id":)" + id(turnId) + R"(,"state":"done","events":[]})");
}

void ScriptedCopilotCore::cancel(std::uint64_t turnId) { serve("cancel", line("cancel", id(turnId)), {}); }

std::string ScriptedCopilotCore::configStatus() {
  return serve("configStatus", "configStatus", R"({"endpoint":"","model":"","key_present":false,"configured":false})");
}

std::string ScriptedCopilotCore::tools() { return serve("tools", "tools", R"({"count":0,"tools":[]})"); }

void ScriptedCopilotCore::setConfig(const std::string& endpoint, const std::string& model) {
  serve("setConfig", line("setConfig", endpoint, model), {});
}

void ScriptedCopilotCore::setApiKey(const std::string& key) {
  // The size counts bytes, so a letter outside ASCII adds more than one.
  serve("setApiKey", line("setApiKey", foundation::integer_text(key.size()), std::string("characters")), {});
}

std::string ScriptedCopilotCore::listModels(const std::string& endpoint) {
  return serve("listModels", line("listModels", endpoint), R"({"models":[]})");
}

void ScriptedCopilotCore::clearHistory() { serve("clearHistory", "clearHistory", {}); }

std::string ScriptedCopilotCore::quillonAccountStatus() {
  return serve("quillonAccountStatus", "quillonAccountStatus", R"({"signed_in":false,"key_present":false})");
}

std::string ScriptedCopilotCore::voiceConfigGet() {
  return serve("voiceConfigGet", "voiceConfigGet",
               R"({"provider":"system","endpoint":"","voice":"","model":"","speed":1.0})");
}

void ScriptedCopilotCore::voiceConfigSet(const std::string& configJson) {
  serve("voiceConfigSet", line("voiceConfigSet", configJson), {});
}

std::string ScriptedAutopilotCore::status() {
  return serve("status", "status",
               R"({"state":"off","phase":null,"energy_arc":"cruise","announce":false,"current":null,"next":null,)"
               R"("next_loaded":false,"remaining_seconds":null,"paused_reason":null})");
}

void ScriptedAutopilotCore::start(const std::string& optionsJson) { serve("start", line("start", optionsJson), {}); }
void ScriptedAutopilotCore::stop() { serve("stop", "stop", {}); }
void ScriptedAutopilotCore::resume() { serve("resume", "resume", {}); }
void ScriptedAutopilotCore::skipNext() { serve("skipNext", "skipNext", {}); }

void ScriptedAutopilotCore::configure(const std::string& energyArc, std::optional<bool> announce,
                                      const std::string& announceStyle) {
  // An absent flag is kept apart from false, so a test can tell "not given" from "switched off".
  const std::string flag = !announce ? "none" : *announce ? "1" : "0";
  serve("configure", line("configure", energyArc, flag, announceStyle), {});
}

}  // namespace torvex::models
