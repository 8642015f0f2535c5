/*
 * Drives a learn session through JSON exchanges with the core: start opens it, the timer's poll
 * looks for a capture, assign binds that capture, and stopSession ends the session. Two members
 * steer this: listening_ says that there is a session to stop, and captured_ holds back further
 * asking while it has a value. Exchanges go through learnCall, which returns an object whatever
 * the core answers, so callers look fields up by name without checking the type. An "error" text
 * in the answer to start or assign becomes the status line.
 */
#include "settings/midi_learn_sheet_model.h"

#include "foundation/numbers.h"
#include "shell/chrome_paths.h"
#include "shell/text_values.h"
#include "shell/json_fields.h"

namespace torvex::models {

using nlohmann::json;

const std::vector<MidiLearnSheetModel::LearnAction>& MidiLearnSheetModel::actions() {
  // Whole numbers of the actions are integers, the value mappings' bounds
  // floating-point numbers: the mapping file keeps the kinds it is given.
  static const std::vector<LearnAction> table = [] {
    // The double parameters keep whole bounds floating-point: bounds(-24.0, 12.0) is written with
    // 12.0, not 12.
    const auto bounds = [](double lo, double hi) { return json{{"outputMin", lo}, {"outputMax", hi}}; };
    // Hot cues count from 1 but clip slots from 0, so "Clip pad 1" sends slot 0. actionIndex_ is a
    // position in this list, so a row inserted in the middle shifts the meaning of the indexes
    // after it.
    return std::vector<LearnAction>{
        {"Play / Pause", {{"type", "PlayPause"}}, std::nullopt, false},
        {"Cue (hold)", {{"type", "Cue"}}, std::nullopt, false},
        {"Sync (toggle)", {{"type", "Sync"}}, std::nullopt, false},
        {"Keylock (toggle)", {{"type", "Keylock"}}, std::nullopt, false},
        {"Loop 4 beats (toggle)", {{"type", "Loop"}, {"beats", 4}}, std::nullopt, false},
        {"Hot cue 1 (jump)", {{"type", "TriggerCue"}, {"number", 1}}, std::nullopt, false},
        {"Hot cue 2 (jump)", {{"type", "TriggerCue"}, {"number", 2}}, std::nullopt, false},
        {"Hot cue 3 (jump)", {{"type", "TriggerCue"}, {"number", 3}}, std::nullopt, false},
        {"Hot cue 4 (jump)", {{"type", "TriggerCue"}, {"number", 4}}, std::nullopt, false},
        {"Channel volume", {{"type", "SetVolume"}, {"value", 0}}, std::nullopt, true},
        {"Crossfader", {{"type", "SetCrossfader"}, {"position", 0}}, bounds(-1.0, 1.0), true},
        {"Master volume", {{"type", "SetMasterVolume"}, {"value", 0}}, std::nullopt, true},
        {"EQ low", {{"type", "SetEqLow"}, {"value", 0}}, std::nullopt, true},
        {"EQ mid", {{"type", "SetEqMid"}, {"value", 0}}, std::nullopt, true},
        {"EQ high", {{"type", "SetEqHigh"}, {"value", 0}}, std::nullopt, true},
        {"Filter (LPF\u2026HPF)", {{"type", "SetFilter"}, {"value", 0}}, bounds(-1.0, 1.0), true},
        {"Trim / gain (dB)", {{"type", "SetTrim"}, {"db", 0}}, bounds(-24.0, 12.0), true},
        {"Clip pad 1", {{"type", "ClipLaunch"}, {"slot", 0}}, std::nullopt, false},
        {"Clip pad 2", {{"type", "ClipLaunch"}, {"slot", 1}}, std::nullopt, false},
    };
  }();
  return table;
}

json MidiLearnSheetModel::learnCall(MidiCore& core, const std::string& dataDir, const std::string& mode,
                                    const json& params) {
  std::string text;
  try {
    text = params.dump();
  } catch (const json::exception&) {
    text = "{}";  // a text that is not UTF-8 cannot be written as JSON
  }
  // With exceptions off, malformed text gives a discarded value instead of a throw. That, and
  // valid JSON that is an array or a bare value, becomes an empty object on the next line.
  json answer = json::parse(core.learn(dataDir, mode, text), nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded() || !answer.is_object()) return json::object();
  return answer;
}

// For example, event_type "cc", channel 0 and number 7 give a first line of "cc  ·  channel 0  ·
// number 7". The second line is built from the device and value_shape fields in the same way.
std::pair<std::string, std::string> MidiLearnSheetModel::capturedLines(const json& captured) {
  const std::string type = json_fields::text(captured, "event_type").value_or("?");
  const std::int64_t channel = json_fields::optionalInteger(captured, "channel").value_or(-1);
  const std::optional<std::int64_t> number = json_fields::optionalInteger(captured, "number");
  std::string first = type + "  \u00b7  channel " + foundation::integer_text(channel);
  if (number) first += "  \u00b7  number " + foundation::integer_text(*number);
  std::string second = json_fields::text(captured, "device").value_or("?") + "  \u00b7  " +
                       json_fields::text(captured, "value_shape").value_or("?");
  return {std::move(first), std::move(second)};
}

MidiLearnSheetModel::MidiLearnSheetModel(QObject* parent)
    : MidiLearnSheetModel(MidiCore::shared(), MidiTimers::qt(), parent) {}

MidiLearnSheetModel::MidiLearnSheetModel(std::shared_ptr<MidiCore> core, std::shared_ptr<MidiTimers> timers,
                                         QObject* parent)
    : QObject(parent), core_(std::move(core)), timers_(std::move(timers)) {}

// The members still exist while this body runs, so the core can be told to stop. stopSession emits
// no signal, so nothing is sent from a half-destroyed model.
MidiLearnSheetModel::~MidiLearnSheetModel() { stopSession(); }

json MidiLearnSheetModel::call(const std::string& mode, const json& params) {
  return learnCall(*core_, ChromePaths::dataDir(), mode, params);
}

// Serves as start and restart alike. The old capture and status are dropped before the core is
// asked, so they are gone even if it refuses, and a restart sends a second "start" without a
// "stop" in between.
void MidiLearnSheetModel::start() {
  captured_.reset();
  status_.reset();
  json params = json::object();
  // For any port the key is left out of the request, not sent as an empty text.
  if (!device_.empty()) params["device"] = device_;
  const json answer = call("start", params);
  if (auto error = json_fields::text(answer, "error")) {
    // A failed restart keeps the session and the timer it had.
    status_ = std::move(error);
    statusIsError_ = true;
    Q_EMIT stateChanged();
    return;
  }
  listening_ = true;
  // Assigning the new handle destroys the old one, so a restart leaves one timer running and not
  // two. The first tick comes 250 ms from now.
  pollTimer_ = timers_->every(kPollMs, this, [this] { poll(); });
  Q_EMIT stateChanged();
}

void MidiLearnSheetModel::poll() {
  // A held capture is not replaced by the next control moved: the timer keeps ticking, but the
  // core is not asked again until assign or start clears captured_.
  if (!listening_ || captured_) return;
  const json answer = call("next", json{{"waitMs", 0}});
  const auto it = answer.find("captured");
  if (it == answer.end() || !it->is_object()) return;  // nothing yet, or an error: ask again
  captured_ = *it;
  Q_EMIT stateChanged();
}

void MidiLearnSheetModel::assign() {
  const std::vector<LearnAction>& table = actions();
  // setActionIndex stores any number it is given, so the range is checked here. With 19 rows, 0 to
  // 18 pass; anything else sends nothing and leaves the state alone.
  if (actionIndex_ < 0 || actionIndex_ >= static_cast<int>(table.size())) return;
  const LearnAction& row = table[static_cast<std::size_t>(actionIndex_)];
  json params{{"action", row.json}, {"deck", deck_}, {"label", "Learned: " + row.label}};
  // An action without bounds sends no "valueMapping" key at all, not a null one.
  if (row.vm) params["valueMapping"] = *row.vm;
  const json answer = call("assign", params);
  if (auto error = json_fields::text(answer, "error")) {
    // The capture stays: the user may change the action or deck and try again.
    status_ = std::move(error);
    statusIsError_ = true;
    Q_EMIT stateChanged();
    return;
  }
  const std::string file = json_fields::text(answer, "file").value_or("user map");
  status_ = "Bound " + row.label + " \u2014 saved to " + file + " and live now. Capture another control to keep going.";
  statusIsError_ = false;
  // listening_ and the timer are untouched, so dropping the capture is enough for the next tick to
  // ask for another control.
  captured_.reset();
  Q_EMIT stateChanged();
}

void MidiLearnSheetModel::stopSession() {
  pollTimer_.reset();
  if (!listening_) return;
  // Cleared before the call, so a later run, such as the destructor's after close, returns above
  // and sends no second "stop".
  listening_ = false;
  (void)call("stop", json::object());
}

void MidiLearnSheetModel::close() {
  // Read before stopSession clears it. stateChanged goes out only if listening really changed,
  // while dismissed goes out each time, so a sheet that never listened closes too.
  const bool was = listening_;
  stopSession();
  if (was) Q_EMIT stateChanged();
  Q_EMIT dismissed();
}

void MidiLearnSheetModel::setPorts(const QStringList& ports) {
  if (ports == ports_) return;
  ports_ = ports;
  Q_EMIT portsChanged();
}

void MidiLearnSheetModel::setDevice(const QString& device) {
  const std::string value = device.toStdString();
  // An equal value emits nothing, which keeps a two-way QML binding from going round. Only start
  // sends the device to the core, so a change made while listening takes effect at the next start.
  if (value == device_) return;
  device_ = value;
  Q_EMIT deviceChanged();
}

void MidiLearnSheetModel::setActionIndex(int index) {
  if (index == actionIndex_) return;
  actionIndex_ = index;
  Q_EMIT actionIndexChanged();
}

void MidiLearnSheetModel::setDeck(const QString& deck) {
  const std::string value = deck.toStdString();
  if (value == deck_) return;
  deck_ = value;
  Q_EMIT deckChanged();
}

QVariantList MidiLearnSheetModel::controllerChoices() const {
  // The empty value is what device_ holds for any port, so the picker's choice can be handed to
  // setDevice as it is.
  QVariantList choices{QVariantMap{{"text", QStringLiteral("Any device")}, {"value", QString()}}};
  for (const QString& port : ports_) choices.push_back(QVariantMap{{"text", port}, {"value", port}});
  return choices;
}

QVariantList MidiLearnSheetModel::actionChoices() const {
  QVariantList choices;
  for (std::size_t i = 0; i < actions().size(); ++i) {
    // The value is the row's position in the table, the number that setActionIndex takes back and
    // assign looks up.
    choices.push_back(QVariantMap{{"text", qs(actions()[i].label)}, {"value", static_cast<int>(i)}});
  }
  return choices;
}

QString MidiLearnSheetModel::capturedLine() const { return captured_ ? qs(capturedLines(*captured_).first) : QString(); }

QString MidiLearnSheetModel::capturedDetail() const {
  return captured_ ? qs(capturedLines(*captured_).second) : QString();
}

QVariant MidiLearnSheetModel::statusValue() const { return status_ ? QVariant(qs(*status_)) : qmlNull(); }

}  // namespace torvex::models
