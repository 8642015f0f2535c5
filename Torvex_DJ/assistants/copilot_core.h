#pragma once

// CopilotCore: the copilot, account and voice-configuration operations the
// copilot's models and views call, one member per generated wrapper (same
// words, without "ffi"). The base class calls the wrappers, so it is the
// real core; tests and the view tool use ScriptedCopilotCore.
//
// Members throw what the wrappers throw (bindings::FfiError for a refused
// operation). Threads: any; the models call them on their CoreWorker.

#include <cstdint>
#include <memory>
#include <string>

namespace torvex::models {

class CopilotCore {
 public:
  virtual ~CopilotCore() = default;

  // The core every model given none uses: the one real core, or the one
  // installed (the view tool's scripted core). Main thread.
  static std::shared_ptr<CopilotCore> shared();
  // nullptr: the real core again.
  static void install(std::shared_ptr<CopilotCore> core);

  virtual std::uint64_t send(const std::string& text);
  virtual std::string poll(std::uint64_t turnId);
  virtual void cancel(std::uint64_t turnId);
  virtual std::string configStatus();
  virtual std::string tools();
  virtual void setConfig(const std::string& endpoint, const std::string& model);
  virtual void setApiKey(const std::string& key);
  virtual std::string listModels(const std::string& endpoint);
  virtual void clearHistory();
  virtual std::string quillonAccountStatus();
  virtual std::string voiceConfigGet();
  virtual void voiceConfigSet(const std::string& configJson);
};

}  // namespace torvex::models
