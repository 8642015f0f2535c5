/*
 * Passes the copilot, account and voice-configuration operations straight to their generated
 * bindings and decides which core a model gets by default. A chat turn spans several calls: send()
 * returns the turn's id, which poll() and cancel() then take. The installed core sits in a
 * function-local slot without a lock, so shared() and install() belong on one thread.
 */
#include "assistants/copilot_core.h"

#include <utility>

#include "torvex_dj_ops.h"

namespace torvex::models {

namespace {

std::shared_ptr<CopilotCore>& installedCopilot() {
  static std::shared_ptr<CopilotCore> core;
  return core;
}

}  // namespace

std::shared_ptr<CopilotCore> CopilotCore::shared() {
  static const auto real = std::make_shared<CopilotCore>();
  // The choice is made at each call, but a model keeps the pointer it was built with, so a later
  // install() does not reach models that already exist.
  return installedCopilot() ? installedCopilot() : real;
}

void CopilotCore::install(std::shared_ptr<CopilotCore> core) { installedCopilot() = std::move(core); }

std::uint64_t CopilotCore::send(const std::string& text) { return bindings::ffiCopilotSend(text); }
std::string CopilotCore::poll(std::uint64_t turnId) { return bindings::ffiCopilotPoll(turnId); }
void CopilotCore::cancel(std::uint64_t turnId) { bindings::ffiCopilotCancel(turnId); }
std::string CopilotCore::configStatus() { return bindings::ffiCopilotConfigStatus(); }
std::string CopilotCore::tools() { return bindings::ffiCopilotTools(); }
void CopilotCore::setConfig(const std::string& endpoint, const std::string& model) {
  bindings::ffiCopilotSetConfig(endpoint, model);
}
void CopilotCore::setApiKey(const std::string& key) { bindings::ffiCopilotSetApiKey(key); }
std::string CopilotCore::listModels(const std::string& endpoint) { return bindings::ffiCopilotListModels(endpoint); }
void CopilotCore::clearHistory() { bindings::ffiCopilotClearHistory(); }
std::string CopilotCore::quillonAccountStatus() { return bindings::ffiQuillonAccountStatus(); }
std::string CopilotCore::voiceConfigGet() { return bindings::ffiVoiceConfigGet(); }
void CopilotCore::voiceConfigSet(const std::string& configJson) { bindings::ffiVoiceConfigSet(configJson); }

}  // namespace torvex::models
