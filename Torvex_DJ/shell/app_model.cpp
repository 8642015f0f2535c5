#include "shell/app_model.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "shell/chrome_paths.h"
#include "shell/text_values.h"

namespace torvex::models {

namespace {

// Runs `fn` on the main thread unless `receiver` is gone by then. The
// application object lives on the main thread for the whole run, so the
// queued call always has a receiver; the weak pointer is read only there.
template <class Receiver>
void postTo(const QPointer<Receiver>& receiver, std::function<void(Receiver&)> fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [receiver, fn = std::move(fn)] {
        if (receiver) fn(*receiver);
      },
      Qt::QueuedConnection);
}

}  // namespace

Clock steadyClock() {
  return [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
}

std::string AppModel::defaultDataDir() { return ChromePaths::dataDir(); }

AppModel::AppModel(Preferences* prefs, std::shared_ptr<EngineCore> core, Clock clock, std::string dataDir,
                   QObject* parent)
    : QObject(parent), prefs_(prefs), core_(std::move(core)), clock_(std::move(clock)), dataDir_(std::move(dataDir)) {
  // A precise timer per step: Qt's single shots are coarse by default, and
  // a coarse timer may fire up to 5 % of its interval early or late (over
  // half a second at 11 s).
  scheduler_ = [this](int ms, std::function<void()> step) {
    auto* timer = new QTimer(this);
    timer->setObjectName("scheduledStep");
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [timer, step = std::move(step)] {
      timer->deleteLater();
      step();
    });
    timer->start(ms);
  };
  fetchPool_.setMaxThreadCount(1);
  fetchPool_.setObjectName("torvex-poll");
  backgroundPool_.setMaxThreadCount(4);
  backgroundPool_.setObjectName("torvex-lookups");
}

AppModel::~AppModel() {
  if (timer_ != nullptr) timer_->stop();
  // Background work holds the core, never a model, and hands its results
  // back through a weak pointer: waiting here only keeps the pools' threads
  // from outliving the model.
  fetchPool_.waitForDone();
  backgroundPool_.waitForDone();
}

void AppModel::addPart(AppModelPart* part) {
  if (part != nullptr && std::find(parts_.begin(), parts_.end(), part) == parts_.end()) parts_.push_back(part);
}

void AppModel::removePart(AppModelPart* part) { std::erase(parts_, part); }

void AppModel::start() {
  if (started_) return;
  started_ = true;
  const bool ok = core_->initialize(dataDir_);
  if (ok != running_) {
    running_ = ok;
    Q_EMIT runningChanged();
  }
  const int abi = running_ ? 1 : 0;
  if (abi != abiVersion_) {
    abiVersion_ = abi;
    Q_EMIT abiVersionChanged();
  }
  const std::string device = core_->outputDeviceName();
  if (device != deviceName_) {
    deviceName_ = device;
    Q_EMIT deviceNameChanged();
  }
  // A part may remove another while hearing this: walk a copy.
  for (AppModelPart* part : std::vector<AppModelPart*>(parts_)) part->coreStarted();
  timer_ = new QTimer(this);
  timer_->setObjectName("pollTimer");
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(kPollIntervalMs);
  connect(timer_, &QTimer::timeout, this, &AppModel::poll);
  timer_->start();
  for (AppModelPart* part : std::vector<AppModelPart*>(parts_)) part->pollStarted();
}

void AppModel::poll() {
  if (!running_) return;
  if (pollInFlight_) return;  // dropped, not queued
  pollInFlight_ = true;
  const std::int64_t tick = ++pollTick_;

  struct PartWork {
    AppModelPart* part;
    AppModelPart::Work work;
  };
  std::vector<PartWork> works;
  for (AppModelPart* part : parts_) {
    if (AppModelPart::Work w = part->pollWork(tick)) works.push_back({part, std::move(w)});
  }

  QPointer<AppModel> self(this);
  std::shared_ptr<EngineCore> core = core_;
  auto task = [self, core, works = std::move(works)] {
    std::optional<std::vector<FetchedMerge>> merges;
    try {
      std::vector<FetchedMerge> out;
      for (const PartWork& w : works) out.push_back({w.part, w.work(*core)});
      merges = std::move(out);
    } catch (...) {
      // Whatever went wrong, the fetch is handed back: the flag must clear,
      // or polling would stop for good.
      merges.reset();
    }
    postTo<AppModel>(self, [merges = std::move(merges)](AppModel& model) mutable {
      model.finishPoll(std::move(merges));
    });
  };
  try {
    fetchPool_.start(std::move(task));
  } catch (...) {
    pollInFlight_ = false;
  }
}

void AppModel::finishPoll(std::optional<std::vector<FetchedMerge>> merges) {
  struct ClearFlag {
    bool& flag;
    ~ClearFlag() { flag = false; }
  } clear{pollInFlight_};
  if (!merges) return;
  for (FetchedMerge& m : *merges) {
    // A part that went while its share was read merges nothing.
    if (!m.merge || std::find(parts_.begin(), parts_.end(), m.part) == parts_.end()) continue;
    m.merge();
  }
}

void AppModel::inBackground(QObject* receiver, std::function<std::function<void()>()> work) {
  QPointer<QObject> target(receiver);
  backgroundPool_.start([target, work = std::move(work)] {
    std::function<void()> done;
    try {
      done = work();
    } catch (...) {
      return;  // lookups fail softly; nothing to hand back
    }
    if (done) postTo<QObject>(target, [done = std::move(done)](QObject&) { done(); });
  });
}

void AppModel::revealLibraryFolder() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ChromePaths::dataDir()) + QLatin1Char('/')));
}

void AppModel::setRunningForView(bool running, int abiVersion, const std::string& deviceName) {
  if (running_ != running) {
    running_ = running;
    Q_EMIT runningChanged();
  }
  if (abiVersion_ != abiVersion) {
    abiVersion_ = abiVersion;
    Q_EMIT abiVersionChanged();
  }
  if (deviceName_ != deviceName) {
    deviceName_ = deviceName;
    Q_EMIT deviceNameChanged();
  }
}

QString AppModel::deviceNameText() const { return qs(deviceName_); }

}  // namespace torvex::models
