/*
 * Runs the copilot chat one turn at a time and keeps its transcript and tool log. sendText() shows
 * the user's message and sends it in a worker job; the turn id that comes back starts a timer, and
 * each poll's answer goes through applyPoll(), which hands events not seen before to apply() and
 * stops the timer once the turn is no longer running. The current turn, the in-flight flag and the
 * last applied sequence number and index tie these steps together and are reset for each new turn.
 */
#include "assistants/copilot_model.h"

#include <QLocale>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "assistants/json_texts.h"
#include "shell/json_fields.h"
#include "shell/log.h"

namespace torvex::models {

namespace {

constexpr const char* kTurnMissing = "Copilot turn went missing.";
constexpr const char* kTurnFailed = "Copilot turn failed.";
constexpr const char* kStopped = "Stopped.";

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Hour, minutes and seconds in the locale's long time form without its
// zone (3:04:05 PM in US English).
QString timeText(const QDateTime& at) {
  QString format = QLocale().timeFormat(QLocale::LongFormat);
  // In Qt's time formats "t" stands for the zone; trimming then removes the space it leaves
  // behind.
  format.remove(QLatin1Char('t'));
  return QLocale().toString(at.time(), format.trimmed());
}

}  // namespace

const QString& CopilotEntry::id() const {
  // The reference points into the entry itself, so it must not be kept past a change to the list
  // that holds it.
  return std::visit([](const auto& v) -> const QString& { return v.id; }, value);
}

// The list is flat: a valid parent is itself a row, and rows have no children.
int CopilotEntryList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant CopilotEntryList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const CopilotEntry& entry = entries_[static_cast<std::size_t>(index.row())];
  // Both kinds of entry have an id, so this role is answered before the kinds part ways.
  if (role == EntryIdRole) return entry.id();
  if (const auto* m = std::get_if<CopilotChatMessage>(&entry.value)) {
    switch (role) {
      case KindRole: return QStringLiteral("message");
      case SpeakerRole: return m->role == CopilotChatMessage::Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
      case TextRole: return m->text;
      // Roles that belong only to tool rows read as an empty text on a message.
      default: return QVariant(QString());
    }
  }
  const auto& row = std::get<CopilotToolRow>(entry.value);
  switch (role) {
    case KindRole: return QStringLiteral("tool");
    case ToolRole: return row.tool;
    case TierRole: return row.tier;
    case ArgsRole: return row.argsSummary;
    // An invalid value means the call has not finished; a plain false would look the same as a
    // call that failed.
    case OkRole: return row.ok ? QVariant(*row.ok) : QVariant();
    case ResultRole: return row.resultSummary ? QVariant(*row.resultSummary) : QVariant();
    case TimeRole: return timeText(row.at);
    default: return QVariant(QString());
  }
}

QHash<int, QByteArray> CopilotEntryList::roleNames() const {
  return {{KindRole, "kind"},     {EntryIdRole, "entryId"}, {SpeakerRole, "speaker"}, {TextRole, "text"},
          {ToolRole, "tool"},     {TierRole, "tier"},       {ArgsRole, "argsSummary"}, {OkRole, "ok"},
          {ResultRole, "resultSummary"}, {TimeRole, "time"}};
}

void CopilotEntryList::append(CopilotEntry entry) {
  const int row = count();
  // Qt wants the new row's first and last index before the data changes: with three rows present,
  // both are 3.
  beginInsertRows({}, row, row);
  entries_.push_back(std::move(entry));
  endInsertRows();
  Q_EMIT countChanged();
}

void CopilotEntryList::replace(std::size_t row, CopilotEntry entry) {
  // The row is not range-checked. Callers take it from the list's own size or from a search of it.
  entries_[row] = std::move(entry);
  const QModelIndex at = index(static_cast<int>(row));
  Q_EMIT dataChanged(at, at);
}

void CopilotEntryList::clear() {
  if (entries_.empty()) return;
  beginResetModel();
  entries_.clear();
  endResetModel();
  Q_EMIT countChanged();
}

CopilotModel& CopilotModel::shared() {
  static CopilotModel* const instance = [] {
    // The static's initialiser runs once, so the smoke hook fires at most once and never for a
    // model built directly.
    auto* model = new CopilotModel;  // lives as long as the process
    model->runSmokeIfRequested();
    return model;
  }();
  return *instance;
}

CopilotModel::CopilotModel(QObject* parent) : CopilotModel(CopilotCore::shared(), CoreWorker::Mode::pool, parent) {}

CopilotModel::CopilotModel(std::shared_ptr<CopilotCore> core, CoreWorker::Mode mode, QObject* parent)
    : QObject(parent), core_(std::move(core)), worker_(std::make_unique<CoreWorker>(this, mode)) {
  pollTimer_.setInterval(kPollIntervalMs);
  // Qt's default coarse timers may drift by about 5 percent of the interval.
  pollTimer_.setTimerType(Qt::PreciseTimer);
  connect(&pollTimer_, &QTimer::timeout, this, &CopilotModel::pollTick);
}

// The worker was given a pointer to this model, so it goes before the members are torn down.
CopilotModel::~CopilotModel() { worker_.reset(); }

void CopilotModel::setCore(std::shared_ptr<CopilotCore> core) {
  const CoreWorker::Mode mode = worker_->mode();
  worker_ = std::make_unique<CoreWorker>(this, mode);  // the old one's answers find no model
  core_ = std::move(core);
  pollTimer_.stop();
  // The turn's fields are reset before anything below signals, so a slot called from here already
  // finds no current turn.
  currentTurn_.reset();
  appliedSeq_ = -1;
  appliedIndex_ = kNoIndex;
  pollInFlight_ = false;
  entries_.clear();
  actionLog_.clear();
  setDraft(QString());
  setStatusText(std::nullopt);
  setRunning(false);
  if (configured_) {
    configured_ = false;
    Q_EMIT configuredChanged();
  }
}

QVariant CopilotModel::currentTurnValue() const {
  return currentTurn_ ? QVariant(static_cast<qulonglong>(*currentTurn_)) : QVariant();
}

void CopilotModel::setDraft(const QString& draft) {
  if (draft == draft_) return;
  draft_ = draft;
  Q_EMIT draftChanged();
}

void CopilotModel::setStatusText(std::optional<QString> text) {
  if (text == statusText_) return;
  statusText_ = std::move(text);
  Q_EMIT statusTextChanged();
}

void CopilotModel::setRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  Q_EMIT runningChanged();
}

void CopilotModel::send() {
  const QString text = draft_.trimmed();
  // The draft is cleared only after this test, so text typed while a turn is running stays in the
  // field.
  if (text.isEmpty() || running()) return;
  setDraft(QString());
  sendText(text);
}

void CopilotModel::sendText(const QString& text) {
  if (running()) return;
  // The message appears before the core has answered and stays in the transcript even when sending
  // fails.
  entries_.append({CopilotChatMessage{newId(), CopilotChatMessage::Role::user, text}});
  setStatusText(std::nullopt);
  setRunning(true);  // from now on no second message is taken
  const QPointer<CopilotModel> self(this);
  worker_->run([self, core = core_, message = text.toStdString()]() -> CoreWorker::Apply {
    try {
      const std::uint64_t turn = core->send(message);
      return [self, turn] {
        if (self) self->startPolling(turn);
      };
    } catch (const std::exception& e) {
      // The error is turned into text here, because the exception is gone by the time the closure
      // runs. Polling never started on this path, so the closure ends the running state itself.
      return [self, error = json_texts::errorText(e)] {
        if (!self) return;
        self->setStatusText(error);
        self->setRunning(false);
      };
    }
  });
}

void CopilotModel::startPolling(std::uint64_t turn) {
  currentTurn_ = turn;
  // Events count as new when their number is above this one, so with -1 an event numbered 0 is
  // applied.
  appliedSeq_ = -1;
  appliedIndex_ = kNoIndex;
  pollInFlight_ = false;
  setRunning(true);
  Q_EMIT runningChanged();  // currentTurn changed with it
  // The first poll comes one interval later, not at once.
  pollTimer_.start();
}

void CopilotModel::stopPolling() {
  pollTimer_.stop();
  currentTurn_.reset();
  pollInFlight_ = false;
  // The current turn is announced through runningChanged as well. setRunning() is silent when the
  // flag is already false, so the other branch signals by itself; either way the signal goes out
  // once, after the fields are cleared.
  if (running_) {
    setRunning(false);
  } else {
    Q_EMIT runningChanged();
  }
}

void CopilotModel::pollTick() {
  if (!currentTurn_ || pollInFlight_) return;  // a poll that has not answered drops the tick
  pollInFlight_ = true;
  const QPointer<CopilotModel> self(this);
  worker_->run([self, core = core_, turn = *currentTurn_]() -> CoreWorker::Apply {
    // Stays null when the poll throws, the text does not parse or it is not an object; applyPoll()
    // treats the three alike. Parsing is done inside the job, and the shared pointer lets the
    // closure be copied without copying the JSON.
    std::shared_ptr<const nlohmann::json> answer;
    try {
      auto parsed = std::make_shared<nlohmann::json>(nlohmann::json::parse(core->poll(turn), nullptr, false));
      if (parsed->is_object()) answer = std::move(parsed);
    } catch (const std::exception&) {
      // A turn the core no longer holds.
    }
    return [self, turn, answer = std::move(answer)] {
      if (self) self->applyPoll(turn, answer);
    };
  });
}

void CopilotModel::applyPoll(std::uint64_t turn, const std::shared_ptr<const nlohmann::json>& answer) {
  // A late answer for a turn that is no longer the current one changes nothing.
  if (currentTurn_ != turn) return;
  // Cleared only after the turn check, or a late answer for an earlier turn would release the flag
  // while the current turn's own poll is still out.
  pollInFlight_ = false;
  // There is no retry: one poll without a usable answer ends the turn.
  if (!answer) {
    setStatusText(QString::fromUtf8(kTurnMissing));
    stopPolling();
    return;
  }
  const nlohmann::json& parsed = *answer;
  const auto events = parsed.find("events");
  // One entry that is not an object sets the whole list aside for this poll, but the state below
  // is still read, so the turn can end.
  const bool usable = events != parsed.end() && events->is_array() &&
                      std::all_of(events->begin(), events->end(), [](const nlohmann::json& e) { return e.is_object(); });
  if (usable) {
    const auto seqOf = [](const nlohmann::json& event) -> std::int64_t {
      const auto it = event.find("seq");
      // An event without a numeric "seq" gets -1, which is never above the last applied number, so
      // it is passed over.
      return it != event.end() && it->is_number() ? json_fields::integer(event, "seq") : -1;
    };
    // The core answers the whole list each time: when the event last applied
    // still stands where it stood, the ones before it were all seen.
    std::size_t from = 0;
    // If number 7 was applied at index 3 and still stands there, reading resumes at index 4. If
    // the list has shifted, reading starts at 0 and the number test in the loop drops what was
    // already applied.
    if (appliedIndex_ < events->size() && seqOf((*events)[appliedIndex_]) == appliedSeq_) from = appliedIndex_ + 1;
    for (std::size_t i = from; i < events->size(); ++i) {
      const nlohmann::json& event = (*events)[i];
      const std::int64_t seq = seqOf(event);
      if (seq <= appliedSeq_) continue;
      appliedSeq_ = seq;
      appliedIndex_ = i;
      apply(event, turn);
    }
  }
  // Read after the events, so text and tool results in the final answer land before polling stops.
  // A missing state counts as failed, and any state but "running" ends the turn.
  const std::string state = json_fields::text(parsed, "state").value_or("failed");
  if (state == "running") return;
  // For other endings the status text is left alone, so a message set by a turn_error event stays
  // visible.
  if (state == "cancelled") setStatusText(QString::fromUtf8(kStopped));
  stopPolling();
}

void CopilotModel::apply(const nlohmann::json& event, std::uint64_t turn) {
  const auto type = json_fields::text(event, "type");
  if (!type) return;
  // The turn number keeps rows of different turns apart when a call id repeats: call "a" of turn
  // 12 becomes "12-a". Start and finish events must build the id the same way to meet.
  const QString turnPrefix = QString::number(turn) + '-';
  if (*type == "text_delta") {
    appendAssistantText(json_texts::textOr(event, "text", QString()));
  } else if (*type == "tool_call_started") {
    CopilotToolRow row;
    // Without a call id the row still gets a unique id, but no finish event will match it.
    row.id = turnPrefix + json_texts::textOr(event, "call_id", newId());
    row.tool = json_texts::textOr(event, "tool", QStringLiteral("?"));
    row.tier = json_texts::textOr(event, "tier", QStringLiteral("unknown"));
    row.argsSummary = json_texts::textOr(event, "args_summary", QString());
    row.at = QDateTime::currentDateTime();
    // The chat takes a copy and the log then takes the row by move; in the other order the chat
    // would get an emptied row.
    entries_.append({row});
    actionLog_.append({std::move(row)});
  } else if (*type == "tool_call_finished") {
    finishToolRow(turnPrefix + json_texts::textOr(event, "call_id", QString()), json_fields::flag(event, "ok", false),
                  json_texts::textOr(event, "result_summary", QString()));
  } else if (*type == "turn_error") {
    setStatusText(json_texts::textOr(event, "message", QString::fromUtf8(kTurnFailed)));
  }
}

void CopilotModel::appendAssistantText(const QString& text) {
  if (text.isEmpty()) return;
  const auto& list = entries_.entries();
  // Pieces of text join the last entry while it is an assistant message: "Hel" and "lo" make one
  // "Hello". After a user message or a tool row, the next piece starts a new message.
  if (!list.empty()) {
    if (const auto* last = std::get_if<CopilotChatMessage>(&list.back().value);
        last != nullptr && last->role == CopilotChatMessage::Role::assistant) {
      // A changed copy goes back through replace(), which tells the views; it keeps its id, so the
      // row remains the same message to them.
      CopilotChatMessage grown = *last;
      grown.text += text;
      entries_.replace(list.size() - 1, {std::move(grown)});
      return;
    }
  }
  entries_.append({CopilotChatMessage{newId(), CopilotChatMessage::Role::assistant, text}});
}

void CopilotModel::finishToolRow(const QString& rowId, bool ok, const QString& summary) {
  // The chat and the log each hold their own copy of the row, so both are searched and updated.
  for (CopilotEntryList* list : {&entries_, &actionLog_}) {
    const auto& entries = list->entries();
    // Searches from the newest row back. The test comes before the decrement, so the unsigned
    // index covers size - 1 down to 0 and an empty list is skipped.
    for (std::size_t i = entries.size(); i-- > 0;) {
      const auto* row = std::get_if<CopilotToolRow>(&entries[i].value);
      if (row == nullptr || row->id != rowId) continue;
      CopilotToolRow finished = *row;
      finished.ok = ok;
      finished.resultSummary = summary;
      list->replace(i, {std::move(finished)});
      break;
    }
  }
}

void CopilotModel::appendDictated(const QString& text) {
  if (text.isEmpty()) return;
  // Dictation adds to what was typed: "play" and then "some jazz" give "play some jazz".
  setDraft(draft_.isEmpty() ? text : draft_ + QLatin1Char(' ') + text);
}

void CopilotModel::refreshConfig() {
  const QPointer<CopilotModel> self(this);
  worker_->run([self, core = core_]() -> CoreWorker::Apply {
    std::string answer;
    try {
      answer = core->configStatus();
    } catch (const std::exception&) {
      // Never fails; unreadable all the same.
    }
    return [self, answer = std::move(answer)] {
      if (!self) return;
      const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
      // A failed or unreadable answer counts as not configured.
      const bool configured = parsed.is_object() && json_fields::flag(parsed, "configured", false);
      if (configured != self->configured_) {
        self->configured_ = configured;
        Q_EMIT self->configuredChanged();
      }
      // Sent after every refresh, changed or not, so a listener can tell that the answer has
      // arrived.
      Q_EMIT self->configRefreshed();
    };
  });
}

void CopilotModel::clearChat() {
  // Refused during a turn, whose events would go on landing in the emptied transcript.
  if (running()) return;
  worker_->run([core = core_]() -> CoreWorker::Apply {
    try {
      core->clearHistory();
    } catch (const std::exception&) {
      // The transcript is cleared all the same.
    }
    return {};
  });
  // Only the transcript is emptied; the action log keeps its rows.
  entries_.clear();
  setStatusText(std::nullopt);
}

void CopilotModel::cancelTurn() {
  // Between sending and the core's reply there is no turn id yet, so a cancel in that time does
  // nothing.
  if (!currentTurn_) return;
  // This only asks the core to cancel. Polling goes on until an answer reports a state other than
  // running, and that is what ends the turn here.
  worker_->run([core = core_, turn = *currentTurn_]() -> CoreWorker::Apply {
    try {
      core->cancel(turn);
    } catch (const std::exception&) {
      // A turn the core no longer knows: nothing to stop.
    }
    return {};
  });
}

void CopilotModel::runSmokeIfRequested() {
  const char* value = std::getenv("TORVEX_COPILOT_SMOKE");
  if (value == nullptr || *value == '\0') return;
  // Copied now, because the environment's buffer may change before the timer fires.
  const QString text = QString::fromUtf8(value);
  logLine("[CopilotSmoke] scheduling smoke send");
  // With the model as its context, the call is dropped if the model is destroyed first. sendText()
  // still does nothing if a turn is running by then.
  QTimer::singleShot(kSmokeDelayMs, this, [this, text] {
    logLine("[CopilotSmoke] sending: " + text.toStdString());
    refreshConfig();
    sendText(text);
  });
}

}  // namespace torvex::models
