#pragma once

// A sampler model that plays without a core: launches simulate each pad's
// progress on a 1/30 s timer over a clip of 4.0 s. Only view tests create
// it; the application always uses EngineClipsModel.
//
// Main thread only.

#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "perform/clips_model.h"

namespace torvex::models {

class MockClipsModel : public ClipsModel {
  Q_OBJECT

 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;

  static constexpr double kClipSeconds = 4.0;
  static constexpr double kShortestSeconds = 0.1;
  static constexpr int kTickMs = 33;  // 1/30 s, to the millisecond

  // `now` reads the clock each step is measured on (steady clock by default).
  explicit MockClipsModel(QObject* parent = nullptr, Now now = &std::chrono::steady_clock::now);

  bool tickerRunning() const { return ticker_ != nullptr; }
  const std::map<int, double>& durationBySlot() const { return durationBySlot_; }

  void launch(int slot) override;
  void stop(int slot) override;
  void loadFile(int slot, const QUrl& file) override;
  void clear(int slot) override;

  // One step of the timer (public for tests that drive the clock).
  void tick();

 private:
  void startTicker();
  void idleCheck();

  Now now_;
  std::map<int, double> durationBySlot_;
  std::unique_ptr<QTimer> ticker_;
  std::optional<TimePoint> lastTick_;
};

}  // namespace torvex::models
