#pragma once

// AutopilotModel: the front end's mirror of the core's autopilot. From the
// first time its strip is shown it reads the autopilot status every 1/3 s
// for the life of the process, reduces it to a Snapshot published only when
// it changed, and forwards the strip's actions (engage or hand back,
// resume, skip, energy arc, announcements) to the core, each followed by
// one read at once. A failed action is one log line "[Autopilot] <label>:
// <error>"; the next read shows what the core really does.
//
// The core calls run on the model's CoreWorker, off the GUI thread; a read
// that has not answered makes the timer's ticks wait. Main thread only.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assistants/autopilot_core.h"
#include "assistants/core_worker.h"

namespace torvex::models {

class AutopilotModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY snapChanged)
  Q_PROPERTY(QVariant phase READ phaseValue NOTIFY snapChanged)
  Q_PROPERTY(QString energyArc READ energyArc NOTIFY snapChanged)
  Q_PROPERTY(bool announce READ announce NOTIFY snapChanged)
  Q_PROPERTY(bool nextLoaded READ nextLoaded NOTIFY snapChanged)
  Q_PROPERTY(double remainingSeconds READ remainingSeconds NOTIFY snapChanged)
  Q_PROPERTY(QString pausedReason READ pausedReasonText NOTIFY snapChanged)
  Q_PROPERTY(QString stateText READ stateTextValue NOTIFY snapChanged)

 public:
  static constexpr int kPollIntervalMs = 333;

  struct Snapshot {
    QString state = QStringLiteral("off");
    std::optional<QString> phase;
    QString energyArc = QStringLiteral("cruise");
    bool announce = false;
    std::optional<QString> currentLine;
    std::optional<QString> nextLine;
    bool nextLoaded = false;
    double remainingSeconds = 0.0;
    std::optional<QString> pausedReason;

    bool operator==(const Snapshot&) const = default;
  };

  // The one model on the shared core, made on first use.
  static AutopilotModel& shared();

  explicit AutopilotModel(QObject* parent = nullptr);
  AutopilotModel(std::shared_ptr<AutopilotCore> core, CoreWorker::Mode mode, QObject* parent = nullptr);
  ~AutopilotModel() override;

  const Snapshot& snap() const { return snap_; }
  QString state() const { return snap_.state; }
  QString energyArc() const { return snap_.energyArc; }
  bool announce() const { return snap_.announce; }
  bool nextLoaded() const { return snap_.nextLoaded; }
  double remainingSeconds() const { return snap_.remainingSeconds; }

  // The strip was shown: reads now and starts the timer, the first time only.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void toggle();
  Q_INVOKABLE void resume();
  Q_INVOKABLE void skip();
  Q_INVOKABLE void setArc(const QString& arc);
  Q_INVOKABLE void toggleAnnounce();
  // "Energy arc: " and the label with each run of letters capitalised.
  Q_INVOKABLE static QString arcHelp(const QString& label);

  // The status text read into a snapshot; none when it is not a JSON object.
  static std::optional<Snapshot> decode(const std::string& statusJson);
  // The strip's state line of a snapshot.
  static QString stateText(const Snapshot& s);
  // Seconds rounded (halves away from zero) as minutes:seconds, "%d:%02d".
  static QString clock(double seconds);

  // Replaces the core and starts over as made, not polling (the view tool,
  // before the strip shows).
  void setCore(std::shared_ptr<AutopilotCore> core);
  CoreWorker& worker() { return *worker_; }
  bool polling() const { return timer_ != nullptr; }
  // One tick of the poll timer (tests).
  void pollTick();

  QVariant phaseValue() const { return snap_.phase ? QVariant(*snap_.phase) : QVariant(); }
  QString pausedReasonText() const { return snap_.pausedReason.value_or(QString()); }
  QString stateTextValue() const { return stateText(snap_); }

 Q_SIGNALS:
  void snapChanged();

 private:
  // One core action, logged under `label` when it fails, then a read.
  void act(const char* label, std::function<void(AutopilotCore&)> call);
  void poll();
  void applyStatus(const std::string& text);

  std::shared_ptr<AutopilotCore> core_;
  Snapshot snap_;
  std::unique_ptr<QTimer> timer_;
  bool pollInFlight_ = false;
  std::unique_ptr<CoreWorker> worker_;
};

}  // namespace torvex::models
