#pragma once

// The wake word's glue: a detection opens the copilot and captures the
// spoken command, which goes to the copilot (or into its draft while a turn
// runs); the detector is paused while a capture runs and resumed after it.
// A part of the application model: it reads the wake-word state on every
// 3rd fetch, and arms the detector once the poll runs when the word is on
// and the microphone is granted.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "assistants/assistant_standins.h"
#include "assistants/copilot_model.h"
#include "shell/app_model.h"

namespace torvex::models {

class WakeWordModel : public QObject, public AppModelPart {
  Q_OBJECT
  // enabled, running, suspended, phase, device and error (null when none).
  Q_PROPERTY(QVariantMap state READ stateMap NOTIFY stateChanged)

 public:
  // Adds itself to `app`, which must outlive it; the shared copilot,
  // dictation and a granted microphone until setAssistants says otherwise.
  explicit WakeWordModel(AppModel* app, QObject* parent = nullptr);
  ~WakeWordModel() override;

  const WakeWordState& state() const { return wake_; }
  // The copilot, dictation and microphone permission the wake word uses
  // (`this` does not own the first two).
  void setAssistants(CopilotModel* copilot, VoiceInput* voice, std::shared_ptr<MicPermission> mic);

  // Reads the wake state and, when enabled and the microphone is granted,
  // starts the detector; nothing while the engine is not running.
  void bootstrap();
  // One wake read of the poll: fires, transcripts and the dictation pause.
  void applyState(const WakeWordState& s);
  Q_INVOKABLE void toggle();

  std::uint64_t fireSeen() const { return fireSeen_; }
  std::uint64_t transcriptSeen() const { return transcriptSeen_; }
  bool suspendedForCapture() const { return suspendedForCapture_; }
  bool captureObserved() const { return captureObserved_; }

  // For the view tool and tests: the state as if a read had brought it.
  void setStateForView(const WakeWordState& wake) { setState(wake); }

  QVariantMap stateMap() const;

  // AppModelPart.
  void pollStarted() override { bootstrap(); }
  Work pollWork(std::int64_t tick) override;

 Q_SIGNALS:
  void stateChanged();

 private:
  void handleFire();
  void handleTranscript(const std::optional<std::string>& text);
  void routeToCopilot(const QString& text);
  void resumeAfterCapture();
  void setState(const WakeWordState& next);

  AppModel* app_;
  CopilotModel* copilot_;
  VoiceInput* voice_;
  std::shared_ptr<MicPermission> mic_;
  WakeWordState wake_;
  std::uint64_t fireSeen_ = 0;
  std::uint64_t transcriptSeen_ = 0;
  bool suspendedForCapture_ = false;
  bool captureObserved_ = false;
  double suspendedAt_ = 0.0;
};

}  // namespace torvex::models
