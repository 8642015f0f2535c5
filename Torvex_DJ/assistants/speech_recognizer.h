#pragma once

// The SpeechCapture dictation runs on: the on-device recogniser over the
// microphone (or, for tests, a WAV file), adapted to Qt's texts.
//
// Any thread; calls wait for one another.

#include <mutex>

#include "assistants/dictation.h"
#include "dictation/dictation.h"

namespace torvex::models {

class SpeechRecognizer : public SpeechCapture {
 public:
  explicit SpeechRecognizer(dictation::Options options = {});

  std::optional<QString> begin(Events events) override;
  void end() override;

 private:
  std::mutex lock_;
  dictation::Capture capture_;
};

}  // namespace torvex::models
