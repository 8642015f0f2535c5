/*
 * Turns the core's controller event log into rows of a list model that remove themselves after a
 * while. The repeating timer drives poll, which asks the core for events from nextSeq_ on, has
 * readLog parse the answer, stores the new position and hands what toastFor makes of the events to
 * push. A push appends one row and schedules a removal by id, so a toast's life does not depend on
 * later polls. The parser's buffers are shared between polls, so the helpers copy what they keep
 * into owned strings before readLog returns.
 */
#include "settings/midi_toast_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <simdjson.h>

#include "foundation/numbers.h"
#include "shell/qml_singletons.h"

namespace torvex::models {

// The object is made with new and not deleted, so no destructor of it runs among the static
// destructors at exit. The null core makes poll look up MidiCore::shared() each time instead of
// binding to one core here.
MidiToastModel& MidiToastModel::shared() {
  static MidiToastModel* model = new MidiToastModel(nullptr, MidiTimers::qt());  // lives as long as the process
  return *model;
}

MidiToastModel* MidiToastModel::create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(&shared()); }

MidiToastModel::MidiToastModel(std::shared_ptr<MidiCore> core, std::shared_ptr<MidiTimers> timers, QObject* parent)
    : QAbstractListModel(parent), core_(std::move(core)), timers_(std::move(timers)) {}

void MidiToastModel::start() {
  // The timer doubles as the started flag. Nothing in the class resets it, so polling cannot be
  // stopped, and a second call cannot add a second timer that would read the log twice as often.
  if (timer_) return;
  timer_ = timers_->every(kPollMs, this, [this] { poll(); });
  Q_EMIT startedChanged();
}

namespace {

// The log is read with simdjson's document parser: it is read once a second
// for the life of the process and holds up to 64 events, whose full
// document tree cost the poll more than the core call itself. One parser
// for the main thread keeps its buffers from poll to poll.
simdjson::dom::parser& logParser() {
  // Elements of a parsed document point into this parser and are invalid after the next parse.
  // Nothing of type element or string_view may therefore outlive the readLog call that made it.
  static simdjson::dom::parser parser;
  return parser;
}

std::optional<std::string> textOf(simdjson::dom::element value) {
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) return std::nullopt;
  // The view points into the parser's buffer, so the text is copied out here.
  return std::string(text);
}

std::optional<bool> flagOf(simdjson::dom::element value) {
  bool flag = false;
  if (value.get(flag) != simdjson::SUCCESS) return std::nullopt;
  return flag;
}

// A whole number from 0 to 2^64 - 1; a float only when whole and inside
// that range (2^64 itself is past the end, and a cast of it undefined).
std::optional<std::uint64_t> sequenceOf(simdjson::dom::element value) {
  using simdjson::dom::element_type;
  // simdjson reports an integer that fits a signed 64-bit value as INT64 and uses UINT64 only
  // above that. An ordinary position such as 12 therefore takes the INT64 branch.
  switch (value.type()) {
    case element_type::UINT64:
      return value.get_uint64().value_unsafe();
    case element_type::INT64: {
      const std::int64_t v = value.get_int64().value_unsafe();
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    case element_type::DOUBLE: {
      const double v = value.get_double().value_unsafe();
      constexpr double kPastEnd = 18446744073709551616.0;
      // 12.0 and 1e3 pass and give 12 and 1000; 12.5 fails the trunc test, and
      // 18446744073709551616.0 fails the upper bound. The checks must come before the conversion
      // below.
      if (!std::isfinite(v) || v < 0.0 || v >= kPastEnd || std::trunc(v) != v) return std::nullopt;
      return foundation::saturating_cast<std::uint64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

// The events of a list of objects; none for anything else.
std::vector<MidiToastModel::LogEvent> eventsOf(simdjson::dom::element value) {
  std::vector<MidiToastModel::LogEvent> out;
  simdjson::dom::array list;
  if (value.get(list) != simdjson::SUCCESS) return out;
  out.reserve(list.size());
  for (const simdjson::dom::element element : list) {
    simdjson::dom::object members;
    // One element that is not an object drops the whole list, including events already read:
    // [{"kind":"map_loaded"}, 3] gives no events.
    if (element.get(members) != simdjson::SUCCESS) return {};
    MidiToastModel::LogEvent& e = out.emplace_back();
    // One pass over the members lets a repeated key overwrite the earlier value, even with
    // nothing: a textual "kind" followed by a numeric one leaves kind empty.
    for (const simdjson::dom::key_value_pair member : members) {
      if (member.key == "kind") {
        e.kind = textOf(member.value);
      } else if (member.key == "device") {
        e.device = textOf(member.value);
      } else if (member.key == "map") {
        e.map = textOf(member.value);
      } else if (member.key == "tested") {
        e.tested = flagOf(member.value);
      } else if (member.key == "reason") {
        e.reason = textOf(member.value);
      }
    }
  }
  return out;
}

}  // namespace

std::optional<MidiToastModel::LogAnswer> MidiToastModel::readLog(std::string_view answer) {
  simdjson::dom::element root;
  if (logParser().parse(answer.data(), answer.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object members;
  if (root.get(members) != simdjson::SUCCESS) return std::nullopt;
  std::optional<std::uint64_t> next;
  // Only the element is kept in the loop and decoded after it, so a repeated "events" key costs
  // one decoding and an answer without a usable "next" costs none.
  std::optional<simdjson::dom::element> events;
  for (const simdjson::dom::key_value_pair member : members) {
    if (member.key == "next") next = sequenceOf(member.value);
    if (member.key == "events") events = member.value;
  }
  // Without a position the events are refused too: showing them while nextSeq_ stays put would
  // show them again at the next poll.
  if (!next) return std::nullopt;
  LogAnswer out;
  out.next = *next;
  if (events) out.events = eventsOf(*events);
  return out;
}

std::optional<MidiToastModel::Toast> MidiToastModel::toastFor(const LogEvent& event) {
  if (!event.kind) return std::nullopt;
  const QString device = QString::fromStdString(event.device.value_or(std::string()));
  Toast toast;
  if (*event.kind == "map_loaded") {
    toast.icon = QStringLiteral("pianokeys");
    toast.text = QStringLiteral("Loaded mapping: ") + QString::fromStdString(event.map.value_or("mapping"));
    // Only an explicit false counts as untested; a missing flag adds no warning to the detail.
    const bool untested = event.tested.has_value() && !*event.tested;
    toast.detail = untested ? device + QStringLiteral(" \u2014 untested map, report issues") : device;
  } else if (*event.kind == "device_disconnected") {
    toast.icon = QStringLiteral("cable.connector.slash");
    toast.text = QStringLiteral("MIDI controller disconnected");
    toast.detail = device;
  } else if (*event.kind == "device_unsupported") {
    toast.icon = QStringLiteral("exclamationmark.triangle");
    toast.text = device + QStringLiteral(" can't be used over MIDI");
    // Without a reason the detail stays unset, so HasDetailRole is false. The other two kinds set
    // it even when the device name is empty.
    if (event.reason) toast.detail = QString::fromStdString(*event.reason);
    toast.warn = true;
  } else {
    return std::nullopt;
  }
  toast.id = QUuid::createUuid();
  return toast;
}

void MidiToastModel::poll() {
  // The local shared_ptr keeps the core alive for the length of the call, even if the shared one
  // is replaced meanwhile.
  const std::shared_ptr<MidiCore> core = core_ ? core_ : MidiCore::shared();
  const std::optional<LogAnswer> answer = readLog(core->events(nextSeq_));
  if (!answer) return;
  // The position moves before the toasts are pushed, so a signal handler that polled again would
  // not read the same events. An unreadable answer returns above and leaves it, so the next poll
  // asks from the same place.
  nextSeq_ = answer->next;
  for (const LogEvent& event : answer->events) {
    if (auto toast = toastFor(event)) push(std::move(*toast));
  }
}

void MidiToastModel::push(Toast toast) {
  // The id is copied before the toast is moved into the vector, because the timer below needs it.
  const QUuid id = toast.id;
  const int row = count();
  beginInsertRows(QModelIndex(), row, row);
  toasts_.push_back(std::move(toast));
  endInsertRows();
  Q_EMIT countChanged();
  // The removal goes by id because rows shift: of toasts in rows 0, 1 and 2, the last sits in row
  // 1 once the first has gone.
  timers_->after(kLifeMs, this, [this, id] { remove(id); });
}

void MidiToastModel::remove(const QUuid& id) {
  bool removed = false;
  // Walking from the end keeps the rows still to visit in place when one is erased. An id that is
  // no longer present changes nothing and emits nothing.
  for (int row = count() - 1; row >= 0; --row) {
    if (toasts_[static_cast<std::size_t>(row)].id != id) continue;
    beginRemoveRows(QModelIndex(), row, row);
    toasts_.erase(toasts_.begin() + row);
    endRemoveRows();
    removed = true;
  }
  if (removed) Q_EMIT countChanged();
}

// The list is flat, so a valid parent, which is itself a row, has no children.
int MidiToastModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant MidiToastModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const Toast& t = toasts_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case ToastIdRole:
      return t.id.toString(QUuid::WithoutBraces);
    case IconRole:
      return t.icon;
    case TextRole:
      return t.text;
    case DetailRole:
      // An absent detail reads as an empty string here; HasDetailRole tells it from one that is
      // present but empty.
      return t.detail.value_or(QString());
    case HasDetailRole:
      return t.detail.has_value();
    case WarnRole:
      return t.warn;
    default:
      return {};
  }
}

QHash<int, QByteArray> MidiToastModel::roleNames() const {
  return {{ToastIdRole, "toastId"}, {IconRole, "icon"},           {TextRole, "text"},
          {DetailRole, "detail"},   {HasDetailRole, "hasDetail"}, {WarnRole, "warn"}};
}

}  // namespace torvex::models
