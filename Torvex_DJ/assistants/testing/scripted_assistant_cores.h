#pragma once

// ScriptedCopilotCore and ScriptedAutopilotCore: the copilot's and the
// autopilot's cores answering from tables keyed by member name ("poll",
// "status", "listModels" ...), never reaching the real core, recording each
// call, so that a test or the view tool sets what the views see and reads
// what they asked for.
//
// Answers: a member returning text answers the table's text; an answer that
// is a JSON object {"sequence": [a, b, ...]} answers a, then b ..., the last
// one repeating (a text element as it stands, any other compact). A member
// returning an id answers the decimal id of its text (other text throws).
// Without an answer: the empty answer of the shape the models read (an idle
// autopilot, an unconfigured copilot, no models, a turn that is done with no
// events, a signed-out account, the system voice; id 1 for a sent turn).
//
// Failures: a member with a failure throws bindings::FfiError of the given
// case (state_unavailable unless said otherwise) with the message; a
// failure wins over an answer. The call is recorded either way.
//
// Calls: one line per call in call order, as ScriptedPrepCore writes them:
// the member's name, then each argument after one space (ids decimal, bools
// 0/1, an absent optional "none", texts verbatim); a key is written as its
// length only ("setApiKey 12 characters").
//
// Threads: any; every member takes the table's lock.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assistants/autopilot_core.h"
#include "assistants/copilot_core.h"
#include "bindings/core_call.h"

namespace torvex::models {

// The answers, failures and calls of one scripted core.
class ScriptedTable {
 public:
  void setAnswer(const std::string& op, std::string text);
  void setFailure(const std::string& op, std::string message,
                  bindings::FfiErrorCase kind = bindings::FfiErrorCase::StateUnavailable);
  void clearFailure(const std::string& op);
  std::vector<std::string> calls() const;
  void clearCalls();
  // Answers and failures from a state's {"answers": {op: value}, "failures":
  // {op: message}} (the view tool's "copilot" and "autopilot").
  void script(const std::string& stateJson);

  // Records the line, throws the op's failure, else gives its next answer
  // (or `fallback`).
  std::string serve(const std::string& op, const std::string& line, const std::string& fallback);

 private:
  struct Failure {
    bindings::FfiErrorCase kind;
    std::string message;
  };
  struct Answers {
    std::vector<std::string> texts;
    std::size_t next = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Answers> answers_;
  std::map<std::string, Failure> failures_;
  std::vector<std::string> calls_;
};

class ScriptedCopilotCore final : public CopilotCore, public ScriptedTable {
 public:
  std::uint64_t send(const std::string& text) override;
  std::string poll(std::uint64_t turnId) override;
  void cancel(std::uint64_t turnId) override;
  std::string configStatus() override;
  std::string tools() override;
  void setConfig(const std::string& endpoint, const std::string& model) override;
  void setApiKey(const std::string& key) override;
  std::string listModels(const std::string& endpoint) override;
  void clearHistory() override;
  std::string quillonAccountStatus() override;
  std::string voiceConfigGet() override;
  void voiceConfigSet(const std::string& configJson) override;
};

class ScriptedAutopilotCore final : public AutopilotCore, public ScriptedTable {
 public:
  std::string status() override;
  void start(const std::string& optionsJson) override;
  void stop() override;
  void resume() override;
  void skipNext() override;
  void configure(const std::string& energyArc, std::optional<bool> announce, const std::string& announceStyle) override;
};

}  // namespace torvex::models
