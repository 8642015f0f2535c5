#pragma once

// The front end's application model: it starts the core once, polls it
// thirty times a second on a background thread and merges each answer into
// the state of the views on the main thread. What a poll reads and what it
// merges into belongs to the features: each adds itself as a part (the decks
// and mixer, the library search, the wake word), says on the main thread
// what its share of a fetch is, and gets its answers back in one merge step
// with the other parts'.
//
// Start-up: the core initialises on the data folder and starts the engine,
// the model reads the output device name, the parts hear coreStarted (the
// library runs its first search), the poll timer starts, and the parts hear
// pollStarted (the sampler smoke check, then the wake word). A core that
// fails to start is not retried.
//
// Threads: every member runs on the main thread. The poll's fetch runs on a
// pool of one thread, lookups and searches on a small background pool; both
// hand their results back to the main thread by a queued call, which is
// dropped when its receiver is gone by then.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_core.h"

namespace torvex::models {

class Preferences;

// Seconds of a monotonic clock.
using Clock = std::function<double()>;
Clock steadyClock();

// Runs `step` on the main thread after `ms` milliseconds (by default on a
// precise single-shot timer, a child of the model named "scheduledStep";
// tests move a clock of their own).
using Scheduler = std::function<void(int ms, std::function<void()> step)>;

// A feature's share of the start-up and of every poll.
class AppModelPart {
 public:
  // Runs on the main thread with the other parts' merges of one fetch.
  using Merge = std::function<void()>;
  // Runs on the poll's thread and reads the core; its merge may be empty.
  using Work = std::function<Merge(EngineCore& core)>;

  virtual ~AppModelPart() = default;

  // The core has started (or failed to); before the poll timer starts.
  virtual void coreStarted() {}
  // The poll timer runs.
  virtual void pollStarted() {}
  // What this part reads on fetch number `tick` (1, 2, ...); empty for
  // nothing. Main thread.
  virtual Work pollWork(std::int64_t tick) = 0;
};

class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(QString deviceName READ deviceNameText NOTIFY deviceNameChanged)
  Q_PROPERTY(int abiVersion READ abiVersion NOTIFY abiVersionChanged)

 public:
  static constexpr int kPollIntervalMs = 33;

  // The data folder handed to the core: $XDG_DATA_HOME/app.torvex.dj.
  static std::string defaultDataDir();

  // Calls no core operation. `prefs` must outlive the model.
  AppModel(Preferences* prefs, std::shared_ptr<EngineCore> core, Clock clock = steadyClock(),
           std::string dataDir = defaultDataDir(), QObject* parent = nullptr);
  ~AppModel() override;

  // ---- state ----
  bool running() const { return running_; }
  const std::string& deviceName() const { return deviceName_; }
  int abiVersion() const { return abiVersion_; }
  const std::string& dataDir() const { return dataDir_; }
  bool started() const { return started_; }
  bool pollInFlight() const { return pollInFlight_; }
  std::int64_t pollTick() const { return pollTick_; }
  // The poll timer, once start has made it.
  QTimer* pollTimer() const { return timer_; }
  Preferences* preferences() const { return prefs_; }
  const std::shared_ptr<EngineCore>& core() const { return core_; }
  const Clock& clock() const { return clock_; }
  const Scheduler& scheduler() const { return scheduler_; }
  void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

  // ---- parts ----
  // In the order they hear start-up; a part removes itself before it goes.
  void addPart(AppModelPart* part);
  void removePart(AppModelPart* part);

  // ---- start and poll ----
  // Starts the core once, then the poll timer.
  Q_INVOKABLE void start();
  void poll();

  // Runs `work` on the background pool, then the step it returns on the
  // main thread while `receiver` exists. Work that throws hands nothing back.
  void inBackground(QObject* receiver, std::function<std::function<void()>()> work);
  // For tests: how many pieces of work run on the background pool now. What
  // a piece that has ended handed back is queued on the main thread by then.
  int backgroundWorkRunning() const { return backgroundPool_.activeThreadCount(); }

  // Shows the data folder in the file browser (the result is ignored).
  Q_INVOKABLE void revealLibraryFolder();

  // For the view tool and tests: replaces the state as if start had written
  // it (signals as usual), without a core call.
  void setRunningForView(bool running, int abiVersion, const std::string& deviceName);

  QString deviceNameText() const;

 Q_SIGNALS:
  void runningChanged();
  void deviceNameChanged();
  void abiVersionChanged();

 private:
  struct FetchedMerge {
    AppModelPart* part;
    AppModelPart::Merge merge;
  };
  void finishPoll(std::optional<std::vector<FetchedMerge>> merges);

  Preferences* prefs_;
  std::shared_ptr<EngineCore> core_;
  Clock clock_;
  std::string dataDir_;
  Scheduler scheduler_;
  std::vector<AppModelPart*> parts_;

  bool running_ = false;
  std::string deviceName_ = "\u2014";
  int abiVersion_ = 0;

  QTimer* timer_ = nullptr;
  bool started_ = false;
  bool pollInFlight_ = false;
  std::int64_t pollTick_ = 0;

  // The poll's fetch runs here, one at a time; lookups, searches and loads
  // on the background pool.
  QThreadPool fetchPool_;
  QThreadPool backgroundPool_;
};

}  // namespace torvex::models
