#include "assistants/speech_recognizer.h"

#include <QCoreApplication>

namespace torvex::models {

SpeechRecognizer::SpeechRecognizer(dictation::Options options) : capture_(std::move(options)) {}

std::optional<QString> SpeechRecognizer::begin(Events events) {
  dictation::Events core;
  core.transcript = [result = events.result](const std::string& text) {
    // The recogniser's transcripts are never final: a pause ends nothing.
    if (result) result(QString::fromStdString(text), false);
  };
  core.level = std::move(events.buffer);
  core.error = [error = events.error](const std::string& text) {
    if (error) error(QString::fromStdString(text));
  };
  std::lock_guard guard(lock_);
  if (auto failed = capture_.begin(std::move(core))) return QString::fromStdString(*failed);
  return std::nullopt;
}

void SpeechRecognizer::end() {
  std::lock_guard guard(lock_);
  capture_.end();
}

VoiceInput& VoiceInput::shared() {
  // Lives as long as the process. A capture still running when the
  // application quits is ended then: a JACK client left active by a process
  // that exits holds up the server's other clients until it times out.
  static VoiceInput* const instance = [] {
    auto speech = std::make_shared<SpeechRecognizer>();
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, [speech] { speech->end(); });
    }
    return new Dictation(speech, {}, {}, {}, nullptr);
  }();
  return *instance;
}

}  // namespace torvex::models
