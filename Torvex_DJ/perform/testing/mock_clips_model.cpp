/*
 * Simulates clip playback by advancing each playing slot's progress from a clock. launch() marks a
 * slot as playing and starts a shared ticker; tick() adds the elapsed time to the playing slots
 * and publishes them. idleCheck() drops the ticker once nothing plays, so it exists only while
 * needed.
 */
#include "perform/testing/mock_clips_model.h"

#include <algorithm>
#include <cmath>

namespace torvex::models {

MockClipsModel::MockClipsModel(QObject* parent, Now now) : ClipsModel(parent), now_(std::move(now)) {}

void MockClipsModel::launch(int slot) {
  if (!inRange(slot) || !slots()[static_cast<std::size_t>(slot)].isLoaded) return;
  const ClipSlotState& s = slots()[static_cast<std::size_t>(slot)];
  // Only a toggleLoop slot stops on a second launch; in another mode it restarts from 0.
  if (s.mode == ClipPlayMode::toggleLoop && s.isPlaying) {
    stop(slot);
    return;
  }
  withSlot(slot, [](ClipSlotState& st) {
    st.isPlaying = true;
    st.progress = 0.0;
  });
  startTicker();
}

void MockClipsModel::stop(int slot) {
  withSlot(slot, [](ClipSlotState& s) {
    s.isPlaying = false;
    s.progress = 0.0;
  });
  idleCheck();
}

// Loading halts the slot but leaves the ticker alone; if nothing else plays, the next tick() ends
// it.
void MockClipsModel::loadFile(int slot, const QUrl& file) {
  durationBySlot_[slot] = kClipSeconds;
  const std::string name = fileBaseName(file);
  withSlot(slot, [&](ClipSlotState& s) {
    s.name = name;
    s.isLoaded = true;
    s.isPlaying = false;
    s.progress = 0.0;
    s.loadError.reset();
  });
}

void MockClipsModel::clear(int slot) {
  durationBySlot_.erase(slot);
  withSlot(slot, [](ClipSlotState& s) {
    // Saved first because the reset overwrites the whole state, and the pad's colour must survive
    // it.
    const std::int64_t color = s.colorIndex;
    s = ClipSlotState::initial(s.index);
    s.colorIndex = color;
  });
}

void MockClipsModel::startTicker() {
  if (ticker_) return;
  lastTick_ = now_();
  ticker_ = std::make_unique<QTimer>();
  ticker_->setInterval(kTickMs);
  ticker_->setTimerType(Qt::PreciseTimer);
  // The timer dies with the model, so a tick never outlives it.
  connect(ticker_.get(), &QTimer::timeout, this, &MockClipsModel::tick);
  ticker_->start();
}

void MockClipsModel::tick() {
  const TimePoint t = now_();
  // Uses measured time, so a late timeout causes no drift: 33 ms of a 4 s clip adds 0.00825.
  const double dt = lastTick_ ? std::chrono::duration<double>(t - *lastTick_).count() : 0.0;
  lastTick_ = t;
  bool changed = false;
  for (ClipSlotState& s : mutableSlots()) {
    if (!s.isPlaying) continue;
    const auto it = durationBySlot_.find(static_cast<int>(s.index));
    // The lower bound keeps the division below away from zero.
    const double d = it != durationBySlot_.end() ? std::max(it->second, kShortestSeconds) : kClipSeconds;
    const double p = s.progress + dt / d;
    if (p < 1.0) {
      s.progress = p;
    } else if (s.mode == ClipPlayMode::toggleLoop) {
      // Keeps the overshoot, even over several rounds: 2.3 becomes 0.3.
      s.progress = p - std::floor(p);
    } else {
      s.isPlaying = false;
      s.progress = 0.0;
    }
    changed = true;
  }
  if (changed) publishSlots();
  idleCheck();
}

void MockClipsModel::idleCheck() {
  if (anyPlaying()) return;
  if (ticker_) {
    ticker_->stop();
    // May run inside the timer's own timeout.
    ticker_.release()->deleteLater();
  }
  // Without this, a tick() called after a pause would count the idle time as playback.
  lastTick_.reset();
}

}  // namespace torvex::models
