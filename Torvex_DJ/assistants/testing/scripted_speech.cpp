/*
 * Keeps the callbacks given to begin() and calls them when a test plays something. The stored
 * callbacks are themselves the running state: begin() fills them unless an error is held, end()
 * empties them, and anything played while they are empty is dropped.
 */
#include "assistants/testing/scripted_speech.h"

namespace torvex::models::testing {

void ScriptedSpeech::failBeginWith(std::optional<QString> error) {
  std::lock_guard lock(m_);
  beginError_ = std::move(error);
}

std::optional<QString> ScriptedSpeech::begin(Events events) {
  // Refused starts count too.
  ++begins_;
  std::lock_guard lock(m_);
  if (beginError_) return beginError_;
  events_ = std::move(events);
  return std::nullopt;
}

void ScriptedSpeech::end() {
  ++ends_;
  std::lock_guard lock(m_);
  events_.reset();
}

bool ScriptedSpeech::running() const {
  std::lock_guard lock(m_);
  return events_.has_value();
}

void ScriptedSpeech::result(const QString& text, bool isFinal) {
  std::lock_guard lock(m_);
  // The callback runs under the lock, so it must not call back into this object on the same
  // thread.
  if (events_) events_->result(text, isFinal);
}

void ScriptedSpeech::buffer(double rms) {
  std::lock_guard lock(m_);
  if (events_) events_->buffer(rms);
}

void ScriptedSpeech::error(const QString& text) {
  std::lock_guard lock(m_);
  if (events_) events_->error(text);
}

}  // namespace torvex::models::testing
