#pragma once

// Push-to-talk dictation: one capture at a time from the microphone through
// an on-device recogniser, its latest transcript (`partial`), a smoothed
// input level for the button's pulse, and the end of a capture: a second
// press, a final result, a recogniser error, or (for a capture the wake word
// opened, which sets onNothingHeard) a pause of 1.2 s after the transcript
// last changed, 6 s without any transcript, or 14 s in all, checked every
// 0.25 s.
//
// The recogniser and its audio input sit behind SpeechCapture, which the
// core's transcription fills; a test scripts it. Speech needs no permission
// here; the microphone asks MicPermission.
//
// Main thread only. The capture's set-up and tear-down run on a worker; its
// events arrive on any thread and are applied on the main thread, those of a
// capture that has ended are dropped.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "assistants/assistant_standins.h"
#include "shell/app_model.h"
#include "shell/serial_worker.h"

namespace torvex::models {

class SpeechCapture {
 public:
  // Called on any thread, in order, until end() returns.
  struct Events {
    // The transcript so far; final when the recogniser is done with it.
    std::function<void(const QString& text, bool isFinal)> result;
    // The root mean square of one buffer's first channel (1024 frames).
    std::function<void(double rms)> buffer;
    std::function<void(const QString& error)> error;
  };

  virtual ~SpeechCapture() = default;
  // Sets up the recogniser and the input and starts feeding; the reason
  // when it cannot, after which nothing is left running. Off the main thread.
  virtual std::optional<QString> begin(Events events) = 0;
  // Stops the input and the recogniser; nothing arrives once it returns.
  // Does nothing when nothing runs.
  virtual void end() = 0;
};

class Dictation : public VoiceInput {
  Q_OBJECT
  Q_PROPERTY(QString partial READ partial NOTIFY partialChanged)

 public:
  static constexpr int kTickMs = 250;
  static constexpr double kSettleSeconds = 1.2;
  static constexpr double kNoSpeechSeconds = 6.0;
  static constexpr double kHardCapSeconds = 14.0;
  static constexpr const char* kNoRecognizer = "Speech recognizer unavailable for en-US.";
  static constexpr const char* kMicDenied =
      "Microphone permission denied \u2014 allow microphone access in your desktop's privacy settings.";

  // `capture` may be null: no recogniser.
  Dictation(std::shared_ptr<SpeechCapture> capture, Worker worker, Scheduler later, Clock clock,
            std::shared_ptr<MicPermission> mic, QObject* parent = nullptr);
  ~Dictation() override;

  State state() const override { return state_; }
  QString deniedMessage() const override { return deniedMessage_; }
  const QString& partial() const { return partial_; }
  double level() const override { return level_; }
  // A set-up is in flight.
  bool settingUp() const { return settingUp_; }

  void start(std::function<void(const QString&)> onFinal) override;
  void stop(bool commit, std::function<void(const QString&)> onFinal);
  // The button: stops (delivering the transcript) while listening, else
  // starts; either way the transcript comes as transcribed().
  void press() override;

 Q_SIGNALS:
  void partialChanged();

 private:
  void begin(std::uint64_t capture, std::function<void(const QString&)> onFinal);
  void endpointTick(std::uint64_t capture);
  void applyResult(std::uint64_t capture, const QString& text, bool isFinal);
  void applyLevel(std::uint64_t capture, double rms);
  void setDictationState(State state, QString message = {});

  std::shared_ptr<SpeechCapture> capture_;
  Worker worker_;
  Scheduler later_;
  Clock clock_;
  std::shared_ptr<MicPermission> mic_;

  State state_ = State::idle;
  QString deniedMessage_;
  QString partial_;
  double level_ = 0.0;
  bool settingUp_ = false;
  // The running capture's number (0: none); events of another are dropped.
  std::uint64_t current_ = 0;
  std::uint64_t last_ = 0;
  bool ticking_ = false;
  std::function<void(const QString&)> pendingOnFinal_;
  std::function<void(const QString&)> captureOnFinal_;
  double captureStartedAt_ = 0.0;
  double lastPartialChangeAt_ = 0.0;

  std::unique_ptr<SerialWorker> ownWorker_;
};

}  // namespace torvex::models
