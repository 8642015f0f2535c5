#pragma once

// A speech capture a test (or the view tool) drives: it answers begin() with
// the error it holds (none: the capture runs) and hands on the results,
// buffers and errors the caller plays, while it runs.
//
// Any thread.

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

#include "assistants/dictation.h"

namespace torvex::models::testing {

class ScriptedSpeech : public SpeechCapture {
 public:
  void failBeginWith(std::optional<QString> error);

  std::optional<QString> begin(Events events) override;
  void end() override;

  bool running() const;
  int begins() const { return begins_; }
  int ends() const { return ends_; }

  // Played only while a capture runs.
  void result(const QString& text, bool isFinal = false);
  void buffer(double rms);
  void error(const QString& text);

 private:
  mutable std::mutex m_;
  std::optional<QString> beginError_;
  std::optional<Events> events_;
  std::atomic<int> begins_{0};
  std::atomic<int> ends_{0};
};

}  // namespace torvex::models::testing
