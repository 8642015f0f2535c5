// The application model's wake-word glue, its sampler smoke check and the
// menu actions that are more than one call. Main thread throughout.

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <cmath>

#include "models/app_model.h"
#include "models/chrome_paths.h"
#include "models/log.h"
#include "models/preferences.h"

namespace torvex::models {

namespace {

constexpr const char* kNothingHeard = "Didn't catch that \u2014 say the wake word, pause, then the command.";
constexpr const char* kCaptureFailed = "Voice capture failed \u2014 check the STT engine (stt.cli_path).";
// A capture that has not begun listening is waited for this long.
constexpr double kCaptureGiveUpSeconds = 15.0;
constexpr int kPadCount = 16;

}  // namespace

// ---------------------------------------------------------------------------
// Menu actions

void AppModel::returnToStart(Deck deck) {
  // A playing deck ends up both rewound and stopped, because the pause is sent whatever the deck
  // was doing.
  core_->seek(deck, 0.0);
  core_->pause(deck);
}

void AppModel::returnToStart(const QString& side) {
  // Text that names no deck leaves both decks untouched.
  if (auto d = facade::deckFromText(side.toStdString())) returnToStart(*d);
}

void AppModel::setCrossfaderCurve(const QString& curve) {
  const std::string value = curve.toStdString();
  // The mixer state shown by the front end and the core get the same text, so the two agree
  // without waiting for a read back from the core.
  withMixer([&](MixerUI& m) { m.curve = value; });
  core_->setCrossfaderCurve(value);
}

void AppModel::setCueMix(double mix) {
  withMixer([&](MixerUI& m) { m.cueMix = mix; });
  core_->setCueMix(mix);
}

void AppModel::stopAllClips() {
  for (int slot = 0; slot < kPadCount; ++slot) clips_->stop(slot);
}

void AppModel::revealLibraryFolder() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ChromePaths::dataDir()) + QLatin1Char('/')));
}

// ---------------------------------------------------------------------------
// Wake word

void AppModel::setAssistants(CopilotModel* copilot, VoiceInput* voice, std::shared_ptr<MicPermission> mic) {
  // The wake methods below use these three members without a null check, so this call must come
  // before bootstrapWakeWord, applyWakeState and toggleWakeWord.
  copilot_ = copilot;
  voice_ = voice;
  mic_ = std::move(mic);
}

void AppModel::setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

void AppModel::setWake(const WakeWordState& next) {
  // An unchanged state ends here, so repeated reads of the same state cause no view updates.
  if (next == wake_) return;
  wake_ = next;
  Q_EMIT wakeChanged();
}

void AppModel::setWakeForView(const WakeWordState& wake) { setWake(wake); }

// Takes the first wake state from the core and signals it even if it equals the default. The
// detector starts only with microphone permission already granted; asking for it is left to
// toggleWakeWord, so startup brings up no permission request.
void AppModel::bootstrapWakeWord() {
  if (!running_) return;
  wake_ = core_->wakewordState();
  Q_EMIT wakeChanged();
  if (wake_.enabled && mic_->status() == MicPermission::Status::granted) {
    try {
      core_->wakewordStart();
    } catch (...) {
      // The published state follows the core's at the next wake read.
    }
  }
}

// Takes in one wake read: publishes the state, handles a new fire, then a new transcript, and last
// keeps the detector paused during a capture. The fire comes before the capture step because
// handleWakeFire sets the flags that step reads.
void AppModel::applyWakeState(const WakeWordState& s) {
  setWake(s);
  // The counter tells new fires from old ones: with 3 seen and 5 reported, one fire is handled and
  // 5 is remembered, so the next read with 5 does nothing.
  if (wakeFireSeen_ < s.fireSeq) {
    wakeFireSeen_ = s.fireSeq;  // several fires between two reads are one
    // With engineStt no dictation is started here; the command text is taken from the transcript
    // step below.
    if (s.engineStt) {
      if (prefs_ != nullptr) prefs_->setValue("ui.copilotOpen", true);
    } else {
      handleWakeFire();
    }
  }
  if (wakeTranscriptSeen_ < s.transcriptSeq) {
    wakeTranscriptSeen_ = s.transcriptSeq;
    handleWakeTranscript(s.lastTranscript);
  }
  // Captures not begun by a wake word pause the detector too. The suspended flag limits this to
  // one suspend call, and after a wake fire it is already set, so no suspend is sent.
  if (voice_->listening()) {
    wakeCaptureObserved_ = true;
    if (!wakeSuspendedForCapture_) {
      wakeSuspendedForCapture_ = true;
      wakeSuspendedAt_ = clock_();
      core_->wakewordSuspend();
    }
  } else if (wakeCaptureObserved_ || clock_() - wakeSuspendedAt_ > kCaptureGiveUpSeconds) {
    // Once a capture has been seen listening, the first read without listening ends it. Until then
    // a silent read may only mean that it is still starting, so the pause holds: 14 seconds after
    // the suspension it stays, at 16 the wait is given up.
    resumeAfterCapture();  // only while paused for a capture
  }
}

void AppModel::resumeAfterCapture() {
  // Idle reads and both dictation callbacks end up here. The first to arrive resumes the detector
  // and the later ones return, so each suspension gets one resume.
  if (!wakeSuspendedForCapture_) return;
  wakeSuspendedForCapture_ = false;
  wakeCaptureObserved_ = false;
  core_->wakewordResume();
}

void AppModel::handleWakeFire() {
  if (voice_->listening()) return;  // a capture is already running
  if (prefs_ != nullptr) prefs_->setValue("ui.copilotOpen", true);
  // The detector paused itself on firing; these flags resume it once the
  // capture is over.
  wakeSuspendedForCapture_ = true;
  wakeCaptureObserved_ = false;
  // Starts the give-up wait, so a capture that fails to begin cannot leave the detector paused for
  // good.
  wakeSuspendedAt_ = clock_();
  // The model may be gone when dictation answers. Steps are posted to the application object, not
  // to the model, and the pointer is tested only when the step runs on the main thread.
  const QPointer<AppModel> self(this);
  const auto onMain = [self](std::function<void(AppModel&)> step) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, step = std::move(step)] {
          if (self) step(*self);
        },
        Qt::QueuedConnection);
  };
  // Dictation may answer on any thread: both callbacks hop to the main thread.
  auto onFinal = [onMain](const QString& text) {
    onMain([text](AppModel& m) {
      // The text is handed over before the detector resumes, both within one queued step.
      m.routeToCopilot(text);
      m.resumeAfterCapture();
    });
  };
  auto onNothingHeard = [onMain] {
    onMain([](AppModel& m) {
      m.copilot_->setStatusText(QString::fromUtf8(kNothingHeard));
      m.resumeAfterCapture();
    });
  };
  // A capture that is listening by now keeps its own callbacks; the flags set above still let
  // applyWakeState resume the detector when it ends.
  if (!voice_->listening()) {
    // Set before start, so that a capture ending at once already finds it.
    voice_->onNothingHeard = std::move(onNothingHeard);
    voice_->start(std::move(onFinal));
  }
}

void AppModel::routeToCopilot(const QString& text) {
  if (!copilot_->running()) {
    copilot_->sendText(text);
    return;
  }
  // A turn is running: the command waits in the input field.
  const QString draft = copilot_->draft();
  // Appending keeps what the user typed and earlier waiting commands: draft "play" and text "next
  // track" give "play next track".
  copilot_->setDraft(draft.isEmpty() ? text : draft + QLatin1Char(' ') + text);
}

void AppModel::handleWakeTranscript(const std::optional<std::string>& text) {
  // No text means the capture failed, while empty text means it worked but heard nothing; each
  // gets its own message.
  if (!text) {
    copilot_->setStatusText(QString::fromUtf8(kCaptureFailed));
  } else if (text->empty()) {
    copilot_->setStatusText(QString::fromUtf8(kNothingHeard));
  } else {
    routeToCopilot(QString::fromStdString(*text));
  }
}

// Switching off takes effect within the call; switching on waits for the microphone answer. Either
// way wake_ changes only after the core has accepted the call, so a throw leaves the shown state
// as it was.
void AppModel::toggleWakeWord() {
  if (wake_.enabled) {
    try {
      core_->wakewordSetEnabled(false);
    } catch (...) {
      return;  // nothing changes
    }
    WakeWordState next = wake_;
    next.enabled = false;
    next.running = false;
    setWake(next);
    return;
  }
  QPointer<AppModel> self(this);
  mic_->request([self](bool granted) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, granted] {
          if (!self || !granted) return;
          try {
            self->core_->wakewordSetEnabled(true);
          } catch (...) {
            return;
          }
          // Copied now and not at the click, since wake reads may have replaced wake_ while the
          // permission request was open.
          WakeWordState next = self->wake_;
          next.enabled = true;  // running follows with the next wake read
          self->setWake(next);
        },
        Qt::QueuedConnection);
  });
}

// ---------------------------------------------------------------------------
// Sampler smoke check

void AppModel::runClipsSmokeIfRequested() {
  if (!running_) return;
  const QString path = qEnvironmentVariable("TORVEX_CLIPS_SMOKE");
  // The check runs only when the variable names a file.
  if (path.isEmpty()) return;
  logLine("[ClipsSmoke] loading " + path.toStdString() + " into slot 0");
  clips_->setVolume(0, 0.15);
  clips_->setMode(0, ClipPlayMode::toggleLoop);
  clips_->loadFile(0, QUrl::fromLocalFile(path));
  // All four steps are scheduled now, so their times count from this call and not from the step
  // before: launch at 4 s, stop at 8 s, hold launch at 9 s, release at 11 s.
  smokeStep(4.0, "launch (toggle_loop)", [](ClipsModel& c) { c.launch(0); });
  smokeStep(8.0, "stop", [](ClipsModel& c) { c.stop(0); });
  smokeStep(9.0, "mode=hold + launch", [](ClipsModel& c) {
    c.setMode(0, ClipPlayMode::hold);
    c.launch(0);
  });
  smokeStep(11.0, "release (hold fades out)", [](ClipsModel& c) { c.release(0); });
}

void AppModel::smokeStep(double seconds, const std::string& label, std::function<void(ClipsModel&)> action) {
  QPointer<ClipsModel> clips(clips_);
  const int ms = static_cast<int>(std::lround(seconds * 1000.0));
  scheduler_(ms, [clips, label, action = std::move(action)] {
    logLine("[ClipsSmoke] " + label);
    // The label is logged even if the clips model is gone by then; only the action is skipped.
    if (clips) action(*clips);
  });
}

}  // namespace torvex::models
