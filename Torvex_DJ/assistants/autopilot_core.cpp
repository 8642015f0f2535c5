/*
 * Passes each autopilot operation straight to its generated binding and decides which core a model
 * gets by default. shared() prefers the core that install() put in a function-local slot. The slot
 * is read and written without a lock, so both calls belong on one thread.
 */
#include "assistants/autopilot_core.h"

#include <utility>

#include "torvex_dj_ops.h"

namespace torvex::models {

namespace {

std::shared_ptr<AutopilotCore>& installedAutopilot() {
  static std::shared_ptr<AutopilotCore> core;
  return core;
}

}  // namespace

std::shared_ptr<AutopilotCore> AutopilotCore::shared() {
  // Made on the first call even when a core is installed, and kept, so clearing the slot brings
  // back this same object.
  static const auto real = std::make_shared<AutopilotCore>();
  return installedAutopilot() ? installedAutopilot() : real;
}

void AutopilotCore::install(std::shared_ptr<AutopilotCore> core) { installedAutopilot() = std::move(core); }

std::string AutopilotCore::status() { return bindings::ffiAutopilotStatus(); }
void AutopilotCore::start(const std::string& optionsJson) { bindings::ffiAutopilotStart(optionsJson); }
void AutopilotCore::stop() { bindings::ffiAutopilotStop(); }
void AutopilotCore::resume() { bindings::ffiAutopilotResume(); }
void AutopilotCore::skipNext() { bindings::ffiAutopilotSkipNext(); }
void AutopilotCore::configure(const std::string& energyArc, std::optional<bool> announce,
                              const std::string& announceStyle) {
  bindings::ffiAutopilotConfigure(energyArc, announce, announceStyle);
}

}  // namespace torvex::models
