/*
 * Turns wake-word detections into copilot commands. Each wake read goes through applyState(),
 * which compares the fire and transcript counters with the last ones handled. A fire opens the
 * copilot; unless the engine transcribes the command itself, handleFire() also starts dictation,
 * whose text reaches routeToCopilot() through a queued call. Engine transcripts arrive by a later
 * read and take the same route. The two capture flags and the start time, shared by the poll and
 * the dictation callbacks, decide when the paused detector is resumed.
 */
#include "assistants/wake_word.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

#include "shell/preferences.h"
#include "shell/text_values.h"

namespace torvex::models {

namespace {

constexpr const char* kNothingHeard = "Didn't catch that \u2014 say the wake word, pause, then the command.";
constexpr const char* kCaptureFailed = "Voice capture failed \u2014 check the STT engine (stt.cli_path).";
// A capture that has not begun listening is waited for this long.
constexpr double kCaptureGiveUpSeconds = 15.0;

}  // namespace

WakeWordModel::WakeWordModel(AppModel* app, QObject* parent)
    : QObject(parent),
      app_(app),
      copilot_(&CopilotModel::shared()),
      voice_(&VoiceInput::shared()),
      mic_(std::make_shared<MicPermission>()) {
  app_->addPart(this);
}

WakeWordModel::~WakeWordModel() { app_->removePart(this); }

// Ticks 0, 3, 6 and so on yield a read; the others return an empty Work. The read itself only
// copies the state, and the returned Merge applies it.
AppModelPart::Work WakeWordModel::pollWork(std::int64_t tick) {
  if (tick % 3 != 0) return {};
  return [this](EngineCore& core) -> Merge {
    WakeWordState s = core.wakewordState();
    return [this, s] { applyState(s); };
  };
}

QVariantMap WakeWordModel::stateMap() const {
  QVariantMap m;
  m["enabled"] = wake_.enabled;
  m["running"] = wake_.running;
  m["suspended"] = wake_.suspended;
  m["phase"] = qs(wake_.phase);
  m["device"] = wake_.device ? QVariant(qs(*wake_.device)) : QVariant();
  m["error"] = wake_.error ? QVariant(qs(*wake_.error)) : QVariant();
  return m;
}

void WakeWordModel::setAssistants(CopilotModel* copilot, VoiceInput* voice, std::shared_ptr<MicPermission> mic) {
  copilot_ = copilot;
  voice_ = voice;
  mic_ = std::move(mic);
}

// An equal state emits nothing, so repeated reads without a change don't wake the bindings.
void WakeWordModel::setState(const WakeWordState& next) {
  if (next == wake_) return;
  wake_ = next;
  Q_EMIT stateChanged();
}

// Assigns the state directly instead of through setState(), so stateChanged is emitted even when
// the read equals the old state.
void WakeWordModel::bootstrap() {
  if (!app_->running()) return;
  wake_ = app_->core()->wakewordState();
  Q_EMIT stateChanged();
  if (wake_.enabled && mic_->status() == MicPermission::Status::granted) {
    try {
      app_->core()->wakewordStart();
    } catch (...) {
      // The published state follows the core's at the next wake read.
    }
  }
}

// The order matters: a fire handled here may start dictation, and the listening check below then
// sees it in the same pass.
void WakeWordModel::applyState(const WakeWordState& s) {
  setState(s);
  if (fireSeen_ < s.fireSeq) {
    // With fireSeen_ at 4 and fireSeq at 7, one capture starts and fireSeen_ becomes 7.
    fireSeen_ = s.fireSeq;  // several fires between two reads are one
    if (s.engineStt) {
      if (Preferences* prefs = app_->preferences()) prefs->setValue("ui.copilotOpen", true);
    } else {
      handleFire();
    }
  }
  if (transcriptSeen_ < s.transcriptSeq) {
    transcriptSeen_ = s.transcriptSeq;
    handleTranscript(s.lastTranscript);
  }
  if (voice_->listening()) {
    // Once listening has been seen, the first read that finds it stopped resumes the detector
    // without waiting for the timeout.
    captureObserved_ = true;
    // Also covers dictation started elsewhere, not by a fire. After a fire the flag is already
    // set, so no second suspend is sent.
    if (!suspendedForCapture_) {
      suspendedForCapture_ = true;
      suspendedAt_ = app_->clock()();
      app_->core()->wakewordSuspend();
    }
  } else if (captureObserved_ || app_->clock()() - suspendedAt_ > kCaptureGiveUpSeconds) {
    resumeAfterCapture();  // only while paused for a capture
  }
}

// Safe to reach twice for one capture, from a dictation callback and from the poll: the flag is
// cleared before the call, so only the first resumes.
void WakeWordModel::resumeAfterCapture() {
  if (!suspendedForCapture_) return;
  suspendedForCapture_ = false;
  captureObserved_ = false;
  app_->core()->wakewordResume();
}

void WakeWordModel::handleFire() {
  if (voice_->listening()) return;  // a capture is already running
  if (Preferences* prefs = app_->preferences()) prefs->setValue("ui.copilotOpen", true);
  // The detector paused itself on firing; these flags resume it once the
  // capture is over.
  suspendedForCapture_ = true;
  // Cleared so that a slow start isn't taken for a finished capture. If the fire came at 100.0 and
  // listening is never seen, the first read after 115.0 resumes.
  captureObserved_ = false;
  suspendedAt_ = app_->clock()();
  const QPointer<WakeWordModel> self(this);
  const auto onMain = [self](std::function<void(WakeWordModel&)> step) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, step = std::move(step)] {
          if (self) step(*self);
        },
        Qt::QueuedConnection);
  };
  // Dictation may answer on any thread: both callbacks hop to the main thread.
  auto onFinal = [onMain](const QString& text) {
    onMain([text](WakeWordModel& m) {
      m.routeToCopilot(text);
      m.resumeAfterCapture();
    });
  };
  auto onNothingHeard = [onMain] {
    onMain([](WakeWordModel& m) {
      m.copilot_->setStatusText(QString::fromUtf8(kNothingHeard));
      m.resumeAfterCapture();
    });
  };
  if (!voice_->listening()) {
    voice_->onNothingHeard = std::move(onNothingHeard);
    voice_->start(std::move(onFinal));
  }
}

void WakeWordModel::routeToCopilot(const QString& text) {
  if (!copilot_->running()) {
    copilot_->sendText(text);
    return;
  }
  // A turn is running: the command waits in the input field.
  copilot_->appendDictated(text);
}

// No value means the capture failed, an empty text that nothing was heard.
void WakeWordModel::handleTranscript(const std::optional<std::string>& text) {
  if (!text) {
    copilot_->setStatusText(QString::fromUtf8(kCaptureFailed));
  } else if (text->empty()) {
    copilot_->setStatusText(QString::fromUtf8(kNothingHeard));
  } else {
    routeToCopilot(QString::fromStdString(*text));
  }
}

void WakeWordModel::toggle() {
  if (wake_.enabled) {
    try {
      app_->core()->wakewordSetEnabled(false);
    } catch (...) {
      return;  // nothing changes
    }
    WakeWordState next = wake_;
    next.enabled = false;
    next.running = false;
    setState(next);
    return;
  }
  // The permission answer may come after this model is gone, hence the guarded pointer, tested
  // once the queued call runs.
  QPointer<WakeWordModel> self(this);
  mic_->request([self](bool granted) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, granted] {
          if (!self || !granted) return;
          try {
            self->app_->core()->wakewordSetEnabled(true);
          } catch (...) {
            return;
          }
          WakeWordState next = self->wake_;
          next.enabled = true;  // running follows with the next wake read
          self->setState(next);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace torvex::models
