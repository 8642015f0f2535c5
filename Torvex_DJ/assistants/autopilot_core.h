#pragma once

// AutopilotCore: the autopilot operations the autopilot model calls, one
// member per generated wrapper (same words, without "ffiAutopilot"). The
// base class calls the wrappers, so it is the real core; tests and the view
// tool use ScriptedAutopilotCore.
//
// Members throw what the wrappers throw. Threads: any; the model calls them
// on its CoreWorker.

#include <memory>
#include <optional>
#include <string>

namespace torvex::models {

class AutopilotCore {
 public:
  virtual ~AutopilotCore() = default;

  // The core every model given none uses: the one real core, or the one
  // installed (the view tool's scripted core). Main thread.
  static std::shared_ptr<AutopilotCore> shared();
  // nullptr: the real core again.
  static void install(std::shared_ptr<AutopilotCore> core);

  virtual std::string status();
  virtual void start(const std::string& optionsJson);
  virtual void stop();
  virtual void resume();
  virtual void skipNext();
  virtual void configure(const std::string& energyArc, std::optional<bool> announce, const std::string& announceStyle);
};

}  // namespace torvex::models
