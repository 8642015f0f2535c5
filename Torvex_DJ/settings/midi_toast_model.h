#pragma once

// The controller notices ("toasts") at the bottom of the main window: one
// model for the process polls the core's controller event log once a second
// from the first time its overlay is shown, and turns each loaded mapping,
// unplugged controller and controller that cannot be used over MIDI into a
// toast that goes 4.5 s after it came. Several events of one poll give
// several toasts; nothing merges or limits them.
//
// A list model for the overlay, and the singleton MidiToasts of
// TorvexDJ.Settings: one row per toast, oldest first (roles toastId, icon,
// text, detail, hasDetail, warn).
//
// Main thread only; the core call is synchronous and quick (the log keeps
// 64 events).

#include <QAbstractListModel>
#include <QString>
#include <QUuid>
#include <qqml.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/midi_core.h"

class QJSEngine;
class QQmlEngine;

namespace torvex::models {

class MidiToastModel : public QAbstractListModel {
  Q_OBJECT
  QML_NAMED_ELEMENT(MidiToasts)
  QML_SINGLETON
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(bool started READ started NOTIFY startedChanged)

 public:
  static constexpr int kPollMs = 1000;
  static constexpr int kLifeMs = 4500;

  struct Toast {
    QUuid id;
    // The symbol's name ("pianokeys").
    QString icon;
    QString text;
    std::optional<QString> detail;
    // The icon in the warning colour.
    bool warn = false;
    bool operator==(const Toast&) const = default;
  };

  // What the model reads of one logged event: texts and flags of other
  // kinds count as missing.
  struct LogEvent {
    std::optional<std::string> kind;
    std::optional<std::string> device;
    std::optional<std::string> map;
    std::optional<bool> tested;
    std::optional<std::string> reason;
  };
  // An event log answer {"next", "events"}.
  struct LogAnswer {
    std::uint64_t next = 0;
    std::vector<LogEvent> events;
  };

  enum Role { ToastIdRole = Qt::UserRole + 1, IconRole, TextRole, DetailRole, HasDetailRole, WarnRole };

  // The process's model, made on first use over the shared core (asked for
  // at every poll) and Qt's timers.
  static MidiToastModel& shared();
  // QML's MidiToasts: the shared model, owned by C++.
  static MidiToastModel* create(QQmlEngine*, QJSEngine*);

  // `core` none: MidiCore::shared() at each poll.
  MidiToastModel(std::shared_ptr<MidiCore> core, std::shared_ptr<MidiTimers> timers, QObject* parent = nullptr);

  // Polls every second from one second from now; later calls do nothing.
  Q_INVOKABLE void start();
  // One read of the event log from nextSeq.
  void poll();
  // Shows the toast and removes it 4.5 s later.
  void push(Toast toast);

  const std::vector<Toast>& toasts() const { return toasts_; }
  std::uint64_t nextSeq() const { return nextSeq_; }
  bool started() const { return timer_ != nullptr; }
  int count() const { return static_cast<int>(toasts_.size()); }

  // The toast an event of the log makes; none for the kinds that make none
  // and for an event without a textual "kind". Ids are fresh.
  static std::optional<Toast> toastFor(const LogEvent& event);
  // An answer of the event log; none when it is not a JSON object or its
  // "next" names no sequence number (missing, not a number, negative,
  // fractional or past 2^64 - 1). "events" that is missing or not a list of
  // objects reads as no events. Repeated keys: the last one counts.
  static std::optional<LogAnswer> readLog(std::string_view answer);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();
  void startedChanged();

 private:
  void remove(const QUuid& id);

  std::shared_ptr<MidiCore> core_;
  std::shared_ptr<MidiTimers> timers_;
  std::vector<Toast> toasts_;
  std::unique_ptr<MidiTimers::Repeating> timer_;
  std::uint64_t nextSeq_ = 0;
};

}  // namespace torvex::models
