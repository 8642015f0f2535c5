/*
 * Takes a microphone capture from the permission request to its transcript. start asks for
 * permission, begin sets the recogniser up on the worker, and its events return to the main
 * thread, where applyResult and applyLevel update the shown values. A press, a final result, an
 * error or endpointTick leads to stop, which resets the state before it hands the transcript on.
 * Captures are numbered, and events with a number other than current_ are dropped.
 */
#include "assistants/dictation.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace torvex::models {

Dictation::Dictation(std::shared_ptr<SpeechCapture> capture, Worker worker, Scheduler later, Clock clock,
                     std::shared_ptr<MicPermission> mic, QObject* parent)
    : VoiceInput(parent),
      capture_(std::move(capture)),
      worker_(std::move(worker)),
      later_(std::move(later)),
      clock_(std::move(clock)),
      mic_(std::move(mic)) {
  orOwnWorker(worker_, ownWorker_);
  if (!later_) later_ = preciseTimersOn(this);
  if (!clock_) clock_ = steadyClock();
  if (!mic_) mic_ = std::make_shared<MicPermission>();
}

Dictation::~Dictation() {
  if (capture_ && ownWorker_) {
    // The capture's threads must be gone before the model is.
    ownWorker_->run([capture = capture_] { capture->end(); });
  }
}

void Dictation::start(std::function<void(const QString&)> onFinal) {
  // settingUp_ covers the time between the request and State::listening, so a second start in that
  // gap is ignored together with its onFinal.
  if (state_ == State::listening || settingUp_) return;
  pendingOnFinal_ = onFinal;
  settingUp_ = true;
  mic_->request([this, onFinal = std::move(onFinal)](bool granted) {
    postTo(this, [this, granted, onFinal] {
      if (!granted) {
        settingUp_ = false;
        setDictationState(State::denied, kMicDenied);
        return;
      }
      begin(++last_, onFinal);
    });
  });
}

void Dictation::begin(std::uint64_t capture, std::function<void(const QString&)> onFinal) {
  if (!capture_) {
    settingUp_ = false;
    setDictationState(State::denied, kNoRecognizer);
    return;
  }
  // Set before the worker runs, so the first events already carry the current number; those that
  // arrive before State::listening are still dropped by the state tests.
  current_ = capture;
  SpeechCapture::Events events;
  events.result = [this, capture](const QString& text, bool isFinal) {
    postTo(this, [this, capture, text, isFinal] { applyResult(capture, text, isFinal); });
  };
  events.buffer = [this, capture](double rms) { postTo(this, [this, capture, rms] { applyLevel(capture, rms); }); };
  events.error = [this, capture](const QString&) {
    postTo(this, [this, capture] {
      if (capture == current_ && state_ == State::listening) stop(true, captureOnFinal_);
    });
  };
  worker_([this, capture, onFinal, events = std::move(events), speech = capture_] {
    const std::optional<QString> error = speech->begin(events);
    // A start that failed half-way leaves no input behind.
    if (error) speech->end();
    postTo(this, [this, capture, onFinal, error] {
      settingUp_ = false;
      if (error) {
        if (capture == current_) current_ = 0;
        setDictationState(State::denied, *error);
        return;
      }
      captureOnFinal_ = onFinal;
      // The clock starts once the set-up has succeeded, so a slow recogniser start does not use up
      // the time allowed for speaking.
      captureStartedAt_ = clock_();
      lastPartialChangeAt_ = captureStartedAt_;
      setDictationState(State::listening);
      if (onNothingHeard) {
        ticking_ = true;
        later_(kTickMs, [this, capture] { endpointTick(capture); });
      }
    });
  });
}

void Dictation::stop(bool commit, std::function<void(const QString&)> onFinal) {
  // When a tick and a final result both want to end a capture, the second finds the state changed
  // and the transcript is handed on once.
  if (state_ != State::listening) return;
  ticking_ = false;
  // Moved out before the fields are cleared and called last, so the handler may start a new
  // capture and set its own onNothingHeard without this call wiping it.
  std::function<void()> nothingHeard = std::move(onNothingHeard);
  onNothingHeard = nullptr;
  pendingOnFinal_ = nullptr;
  captureOnFinal_ = nullptr;
  captureStartedAt_ = 0.0;
  current_ = 0;
  worker_([speech = capture_] { speech->end(); });
  setDictationState(State::idle);
  level_ = 0.0;
  Q_EMIT levelChanged();
  const QString transcript = partial_.trimmed();
  partial_.clear();
  Q_EMIT partialChanged();
  if (!commit) return;
  if (!transcript.isEmpty()) {
    if (onFinal) onFinal(transcript);
  } else if (nothingHeard) {
    nothingHeard();
  }
}

void Dictation::press() {
  const auto deliver = [this](const QString& text) { Q_EMIT transcribed(text); };
  if (state_ == State::listening) {
    stop(true, deliver);
  } else {
    start(deliver);
  }
}

void Dictation::endpointTick(std::uint64_t capture) {
  if (capture != current_ || !ticking_ || state_ != State::listening || !(captureStartedAt_ > 0.0)) return;
  const double now = clock_();
  const double elapsed = now - captureStartedAt_;
  // With no transcript, the tick at 5.75 s goes on and the one at 6 s ends the capture. If the
  // text last changed at 3 s, the tick at 4 s goes on (1 s of quiet) and the one at 4.25 s ends it
  // (1.25 s).
  const bool speaking = partial_.isEmpty() ? elapsed < kNoSpeechSeconds : now - lastPartialChangeAt_ < kSettleSeconds;
  if (speaking && elapsed < kHardCapSeconds) {
    later_(kTickMs, [this, capture] { endpointTick(capture); });
    return;
  }
  std::function<void(const QString&)> onFinal = pendingOnFinal_;
  if (!onFinal) onFinal = [](const QString&) {};
  stop(true, onFinal);
}

void Dictation::applyResult(std::uint64_t capture, const QString& text, bool isFinal) {
  if (capture != current_ || state_ != State::listening) return;
  if (text != partial_) {
    partial_ = text;
    lastPartialChangeAt_ = clock_();
    Q_EMIT partialChanged();
  }
  if (isFinal) stop(true, captureOnFinal_);
}

void Dictation::applyLevel(std::uint64_t capture, double rms) {
  if (capture != current_ || state_ != State::listening) return;
  if (!std::isfinite(rms)) rms = 0.0;
  // The input is scaled by 12, capped at 1 and blended with the previous level. A steady rms of
  // 0.05 gives 0.6, so the level goes from 0 to 0.24 and then to 0.384. A non-finite rms is zeroed
  // first, since it would stay in the running value.
  level_ = 0.4 * std::min(12.0 * std::max(rms, 0.0), 1.0) + 0.6 * level_;
  Q_EMIT levelChanged();
}

void Dictation::setDictationState(State state, QString message) {
  if (state == state_ && message == deniedMessage_) return;
  state_ = state;
  deniedMessage_ = std::move(message);
  Q_EMIT stateChanged();
}

}  // namespace torvex::models
