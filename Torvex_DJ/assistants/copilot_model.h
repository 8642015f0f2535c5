#pragma once

// CopilotModel: the in-app copilot's chat state. One message starts one
// turn of the core, which the model polls every 125 ms while it runs,
// folding each poll's events (every event once, by its sequence number)
// into the transcript (`entries`: chat messages and tool rows, oldest
// first) and the session's action log (tool rows only). It also publishes
// the turn flag, whether the core reports the copilot as configured, a
// one-line status text and the input field's draft.
//
// The core calls run on the model's CoreWorker, off the GUI thread; their
// results are applied on the main thread, a poll's only while its turn is
// still the current one. `running` is true from the moment a message is
// handed to the core until a poll reports the turn's end (or the core
// refuses the message).
//
// Main thread only, except where said.

#include <QAbstractListModel>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assistants/copilot_core.h"
#include "assistants/core_worker.h"

namespace torvex::models {

struct CopilotChatMessage {
  enum class Role { user, assistant };
  QString id;
  Role role = Role::user;
  QString text;
};

struct CopilotToolRow {
  QString id;  // the turn id in decimal, "-", the call id
  QString tool;
  QString tier;
  QString argsSummary;
  std::optional<bool> ok;  // none while the call runs
  std::optional<QString> resultSummary;
  QDateTime at;
};

struct CopilotEntry {
  std::variant<CopilotChatMessage, CopilotToolRow> value;
  const QString& id() const;
};

// The transcript or the action log as a list for the views: one row per
// entry, updated in place.
class CopilotEntryList : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(QString lastId READ lastId NOTIFY countChanged)

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,  // "message" or "tool"
    EntryIdRole,
    SpeakerRole,  // "user" or "assistant"
    TextRole,
    ToolRole,
    TierRole,
    ArgsRole,
    OkRole,      // null while running, else a bool
    ResultRole,  // null or text
    TimeRole,    // the row's time as hour, minutes and seconds
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(entries_.size()); }
  QString lastId() const { return entries_.empty() ? QString() : entries_.back().id(); }
  const std::vector<CopilotEntry>& entries() const { return entries_; }

  void append(CopilotEntry entry);
  // Replaces the entry at `row` and tells the views its row changed.
  void replace(std::size_t row, CopilotEntry entry);
  void clear();

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<CopilotEntry> entries_;
};

class CopilotModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(bool configured READ configured NOTIFY configuredChanged)
  Q_PROPERTY(QVariant statusText READ statusTextValue NOTIFY statusTextChanged)
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
  Q_PROPERTY(QVariant currentTurn READ currentTurnValue NOTIFY runningChanged)
  Q_PROPERTY(QObject* entries READ entryList CONSTANT)
  Q_PROPERTY(QObject* actionLog READ actionList CONSTANT)

 public:
  static constexpr int kPollIntervalMs = 125;
  static constexpr int kSmokeDelayMs = 2500;

  // The one process-wide copilot on the shared core, made on first use;
  // its creation runs the smoke hook.
  static CopilotModel& shared();

  // On the shared core unless given one; `mode` manual for tests (see
  // CoreWorker).
  explicit CopilotModel(QObject* parent = nullptr);
  CopilotModel(std::shared_ptr<CopilotCore> core, CoreWorker::Mode mode, QObject* parent = nullptr);
  ~CopilotModel() override;

  virtual bool running() const { return running_; }
  bool configured() const { return configured_; }
  const std::optional<QString>& statusText() const { return statusText_; }
  void setStatusText(std::optional<QString> text);
  const QString& draft() const { return draft_; }
  void setDraft(const QString& draft);
  std::optional<std::uint64_t> currentTurn() const { return currentTurn_; }
  const CopilotEntryList& entries() const { return entries_; }
  const CopilotEntryList& actionLog() const { return actionLog_; }

  // The input row's send: the draft trimmed, when not empty and no turn runs.
  Q_INVOKABLE void send();
  // Sends the text unchanged; nothing while a turn runs.
  Q_INVOKABLE virtual void sendText(const QString& text);
  // A dictated text into the draft: after the draft and one space, or the
  // whole draft when it is empty (blank characters count as text).
  Q_INVOKABLE void appendDictated(const QString& text);
  // Re-reads `configured` from the core; configRefreshed follows.
  Q_INVOKABLE void refreshConfig();
  // The panel's clear: while no turn runs, forgets the core's conversation
  // (a failure is ignored), empties the transcript and the status text;
  // the action log stays.
  Q_INVOKABLE void clearChat();
  // The stop button: asks the core to cancel the current turn, if any (a
  // refusal is ignored); the turn's end comes with a poll.
  Q_INVOKABLE void cancelTurn();

  // Replaces the core and starts over empty, as made (the view tool, before
  // the views use the model; calls still queued are dropped).
  void setCore(std::shared_ptr<CopilotCore> core);
  // Tests: the worker (manual mode runs calls on runPending) and one tick
  // of the poll timer.
  CoreWorker& worker() { return *worker_; }
  void pollTick();
  bool polling() const { return pollTimer_.isActive(); }
  // Starts the smoke hook's send 2.5 s from now when the variable
  // TORVEX_COPILOT_SMOKE holds a text; run by shared().
  void runSmokeIfRequested();

  QVariant statusTextValue() const { return statusText_ ? QVariant(*statusText_) : QVariant(); }
  QVariant currentTurnValue() const;
  QObject* entryList() { return &entries_; }
  QObject* actionList() { return &actionLog_; }

 Q_SIGNALS:
  void runningChanged();
  void configuredChanged();
  void statusTextChanged();
  void draftChanged();
  // After every config-status read, changed or not.
  void configRefreshed();

 private:
  void setRunning(bool running);
  void startPolling(std::uint64_t turn);
  void stopPolling();
  // `answer` parsed off the GUI thread; null when it could not be read.
  void applyPoll(std::uint64_t turn, const std::shared_ptr<const nlohmann::json>& answer);
  void apply(const nlohmann::json& event, std::uint64_t turn);
  void appendAssistantText(const QString& text);
  void finishToolRow(const QString& rowId, bool ok, const QString& summary);

  std::shared_ptr<CopilotCore> core_;
  CopilotEntryList entries_;
  CopilotEntryList actionLog_;
  bool running_ = false;
  bool configured_ = false;
  std::optional<QString> statusText_;
  QString draft_;
  std::optional<std::uint64_t> currentTurn_;
  std::int64_t appliedSeq_ = -1;
  // Where in the last answer's list the event of appliedSeq_ stood.
  static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
  std::size_t appliedIndex_ = kNoIndex;
  bool pollInFlight_ = false;
  QTimer pollTimer_;
  std::unique_ptr<CoreWorker> worker_;
};

}  // namespace torvex::models
