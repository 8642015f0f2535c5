/*
 * Holds what the settings window shows of audio devices, engine statistics and MIDI status, and
 * carries out device switches. Statistics and device lists are read on the calling thread, while
 * MIDI reads and device switches run on two single-thread pools. Their results come back as queued
 * calls on the application object, so members are changed only on the main thread. A finished
 * switch reloads the persisted selection and the live values. With a view seed installed, the
 * refreshes and switches return early and the seeded values stay.
 */
#include "settings/settings_model.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <iterator>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "shell/json_fields.h"
#include "shell/chrome_paths.h"
#include "shell/text_values.h"
#include "torvex_dj_ops.h"

namespace torvex::models {

namespace b = torvex::bindings;
using nlohmann::json;

namespace {

// Only malformed text gives nothing; a literal null parses and comes back as a JSON null, so
// callers still check the type.
std::optional<json> parse(const std::string& text) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

using json_fields::flag;
using json_fields::integer;
using json_fields::text;

// Keeps "not stated" apart from false, which a plain flag with a default cannot do.
std::optional<bool> optionalFlag(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The pointer leads into o, so o must outlive its use. An empty array gives a valid pointer, while
// one element that is not an object makes the whole list null.
const json* objectsList(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return nullptr;
  for (const json& e : *it) {
    if (!e.is_object()) return nullptr;
  }
  return &*it;
}

}  // namespace

namespace {
std::optional<SettingsModel::ViewSeed>& settingsViewSeed() {
  static std::optional<SettingsModel::ViewSeed> seed;
  return seed;
}

// Null, undefined and the empty string all come out as no name, so a picker's "no device" entry
// may use whichever suits it.
std::optional<std::string> nameOf(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  const QString text = v.toString();
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}
}  // namespace

void SettingsModel::installViewSeed(std::optional<ViewSeed> seed) { settingsViewSeed() = std::move(seed); }

SettingsModel::SettingsModel(QObject* parent) : QObject(parent), midiCore_(MidiCore::shared()) {
  // One thread makes queued switches run one after another in the order chosen, so the last choice
  // is also the last applied.
  switchPool_.setMaxThreadCount(1);
  switchPool_.setObjectName("torvex-device-switch");
  midiPool_.setMaxThreadCount(1);
  midiPool_.setObjectName("torvex-midi-status");
  if (const auto& seed = settingsViewSeed()) {
    seeded_ = true;
    devices_ = seed->devices;
    stats_ = seed->stats;
    masterSelection_ = seed->masterSelection;
    cueSelection_ = seed->cueSelection;
    deviceError_ = seed->deviceError;
    switching_ = seed->switching;
    midi_ = seed->midi;
  }
}

SettingsModel::~SettingsModel() {
  // Running tasks finish before the members go. Results they have already posted may still arrive
  // afterwards; those find the QPointer empty and return.
  switchPool_.waitForDone();
  midiPool_.waitForDone();
}

QString SettingsModel::deviceErrorText() const {
  return deviceError_ ? QString::fromStdString(*deviceError_) : QString();
}

void SettingsModel::startPolling() {
  if (seeded_) return;
  refreshDevices();
  refreshPersistedSelection();
  refreshLive();
  // Dropping an earlier timer here lets startPolling be called again without leaving two timers
  // running. The refreshes above fill the window at once instead of a second later.
  stopPolling();
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &SettingsModel::refreshLive);
  timer_->start();
  Q_EMIT pollingChanged();
}

void SettingsModel::stopPolling() {
  if (timer_ == nullptr) return;
  timer_->stop();
  // Deletion is deferred, so polling can also be stopped from a slot that this timer is just
  // calling.
  timer_->deleteLater();
  timer_ = nullptr;
  Q_EMIT pollingChanged();
}

void SettingsModel::refreshLive() {
  if (seeded_) return;
  stats_ = parseStats(b::ffiSessionSnapshot());
  Q_EMIT statsChanged();
  // The MIDI status reads and parses every mapping file (tens of
  // milliseconds): it is read on a worker and published here, one read at a
  // time. A refresh while one is out asks for one more read after it: the
  // one out may have started before what the refresh is meant to show (a
  // pin just made).
  if (midiInFlight_) {
    // Repeated requests collapse into one: three refreshes during a read lead to a single further
    // read.
    midiAgain_ = true;
    return;
  }
  readMidi();
}

// Call only while no read is out. Both flags are set before the task starts, so a request made
// from here on counts as a new one.
void SettingsModel::readMidi() {
  midiInFlight_ = true;
  midiAgain_ = false;
  QPointer<SettingsModel> self(this);
  // The task takes its own reference to the core and does not touch the model; self is only passed
  // along, to be tested on the main thread.
  midiPool_.start([self, core = midiCore_] {
    std::optional<MidiStatus> status = parseMidi(core->status(ChromePaths::dataDir()));
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [self, status = std::move(status)]() mutable {
          if (!self) return;
          // Cleared before midiChanged goes out, so a handler that refreshes in response can start
          // a read directly.
          self->midiInFlight_ = false;
          self->midi_ = std::move(status);
          Q_EMIT self->midiChanged();
          if (self->midiAgain_) self->readMidi();
        },
        Qt::QueuedConnection);
  });
}

void SettingsModel::refreshDevices() {
  if (seeded_) return;
  std::vector<OutputDevice> list;
  try {
    const std::optional<json> answer = parse(b::ffiOutputDevices());
    if (answer) {
      if (const json* rows = answer->is_array() ? &*answer : nullptr) {
        // The rows are checked before the first is taken: [{"name":"A"}, 1] gives an empty list,
        // whereas [{"name":"A"}, {}] gives A and skips only the nameless row.
        bool allObjects = true;
        for (const json& e : *rows) allObjects = allObjects && e.is_object();
        if (allObjects) {
          for (const json& e : *rows) {
            if (auto name = text(e, "name")) list.push_back({*name, flag(e, "is_default", false)});
          }
        }
      }
    }
  } catch (...) {
    list.clear();
  }
  // The list is replaced whatever happened, so a failed read shows no devices rather than old
  // ones.
  devices_ = std::move(list);
  Q_EMIT devicesChanged();
}

void SettingsModel::refreshPersistedSelection() {
  if (seeded_) return;
  const std::optional<json> answer = parse(b::ffiChromePersistedDevices(ChromePaths::dataDir()));
  // An unusable answer keeps the current selection, but an object that lacks "master" or "cue"
  // sets that one to none.
  if (!answer || !answer->is_object()) return;
  masterSelection_ = text(*answer, "master");
  cueSelection_ = text(*answer, "cue");
  Q_EMIT selectionChanged();
}

void SettingsModel::selectMaster(const std::optional<std::string>& name) {
  // The choice is shown at once, before the switch has run. When the switch ends, the persisted
  // selection is read again and takes its place, also after a failure.
  masterSelection_ = name;
  Q_EMIT selectionChanged();
  applyDevice(name, "master", [](const std::optional<std::string>& n) { b::ffiSetOutputDevice(n); });
}

void SettingsModel::selectCue(const std::optional<std::string>& name) {
  cueSelection_ = name;
  Q_EMIT selectionChanged();
  applyDevice(name, "cue", [](const std::optional<std::string>& n) { b::ffiSetCueDevice(n); });
}

void SettingsModel::chooseMaster(const QVariant& name) { selectMaster(nameOf(name)); }

void SettingsModel::chooseCue(const QVariant& name) { selectCue(nameOf(name)); }

void SettingsModel::setSwitching(bool value) {
  if (switching_ == value) return;
  switching_ = value;
  Q_EMIT switchingChanged();
}

void SettingsModel::setDeviceError(std::optional<std::string> error) {
  if (deviceError_ == error) return;
  deviceError_ = std::move(error);
  Q_EMIT deviceErrorChanged();
}

void SettingsModel::applyDevice(const std::optional<std::string>& name, const std::string& label, DeviceCall call) {
  if (seeded_) return;
  // Counted on the main thread when the switch is queued, not when it starts, so switches still
  // waiting for the pool are included.
  ++switchesInFlight_;
  setSwitching(true);
  setDeviceError(std::nullopt);
  QPointer<SettingsModel> self(this);
  // Name and label are captured by value, since the caller's strings may be gone when the pool
  // gets to the task.
  switchPool_.start([self, name, label, call = std::move(call)] {
    std::optional<std::string> error;
    // Nothing may escape this block: an exception would skip the hand-back below, and the count of
    // switches would not fall again.
    try {
      call(name);
    } catch (const std::exception& e) {
      error = "Could not switch " + label + " device: " + b::error_text(e);
    } catch (...) {
      error = "Could not switch " + label + " device: unknown error";
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [self, error] {
          if (!self) return;
          // Several choices may be queued: "Switching…" stays until the last ends.
          self->switchesInFlight_ = std::max(0, self->switchesInFlight_ - 1);
          // With two switches queued the count goes from 2 to 1 and the state stays on; at 0 it
          // turns off. The error shown is that of the switch that ended last, or none if it
          // succeeded.
          self->setSwitching(self->switchesInFlight_ > 0);
          self->setDeviceError(error);
          self->refreshPersistedSelection();
          self->refreshLive();
        },
        Qt::QueuedConnection);
  });
}

QVariantList SettingsModel::devicesList() const {
  QVariantList list;
  for (const OutputDevice& d : devices_) {
    list.push_back(QVariantMap{{"name", QString::fromStdString(d.name)}, {"isDefault", d.isDefault}});
  }
  return list;
}

QVariantMap SettingsModel::statsMap() const {
  if (!stats_) return {};
  const EngineStats& s = *stats_;
  // Counts are passed as double, the number type of QML's JavaScript, which is exact for whole
  // numbers up to 2^53.
  QVariantMap m{{"deviceSampleRate", static_cast<double>(s.deviceSampleRate)},
                {"engineSampleRate", static_cast<double>(s.engineSampleRate)},
                {"bufferFrames", static_cast<double>(s.bufferFrames)},
                {"callbackCount", static_cast<double>(s.callbackCount)},
                {"underruns", static_cast<double>(s.underruns)},
                {"commandOverruns", static_cast<double>(s.commandOverruns)}};
  // An unknown device leaves its key out of the map, and without statistics the whole map is
  // empty.
  if (s.mainDevice) m["mainDevice"] = QString::fromStdString(*s.mainDevice);
  if (s.cueDevice) m["cueDevice"] = QString::fromStdString(*s.cueDevice);
  return m;
}

namespace {
QVariant textOrNull(const std::optional<std::string>& v) { return v ? QVariant(qs(*v)) : qmlNull(); }
QVariant optionalFlagValue(const std::optional<bool>& v) { return v ? QVariant(*v) : qmlNull(); }
}  // namespace

QVariant SettingsModel::masterSelectionValue() const { return textOrNull(masterSelection_); }

QVariant SettingsModel::midiValue() const {
  // Null here means no readable status, which a view can tell from a status with empty lists.
  if (!midi_) return qmlNull();
  QVariantList ports;
  for (const MidiPort& p : midi_->ports) {
    ports.push_back(QVariantMap{{"id", QString::fromStdString(p.id)},
                                {"name", QString::fromStdString(p.name)},
                                {"connected", p.connected},
                                {"map", optionalText(p.map)},
                                {"mapSource", optionalText(p.mapSource)},
                                {"tested", optionalFlagValue(p.tested)},
                                {"unsupportedReason", optionalText(p.unsupportedReason)},
                                {"overrideValue", optionalText(p.overrideValue)}});
  }
  QVariantList maps;
  for (const MidiMapRow& m : midi_->maps) {
    maps.push_back(QVariantMap{{"file", QString::fromStdString(m.file)},
                               {"deviceName", QString::fromStdString(m.deviceName)},
                               {"source", QString::fromStdString(m.source)},
                               {"tested", optionalFlagValue(m.tested)},
                               {"mappings", static_cast<double>(m.mappings)},
                               {"unsupportedReason", optionalText(m.unsupportedReason)}});
  }
  return QVariantMap{{"ports", ports},
                     {"maps", maps},
                     {"mappingsDir", QString::fromStdString(midi_->mappingsDir)},
                     {"learnActive", midi_->learnActive}};
}

QVariant SettingsModel::cueSelectionValue() const { return optionalText(cueSelection_); }

namespace {
// The "realtime_stats" object of a session snapshot answer, or absent when the
// answer is not an object or has none. The poll reads only this, the
// snapshot's last member, so the decks, mixer and sampler before it are not
// built: the member is found from the end (its key cannot appear unescaped
// inside a JSON string) and its object read on its own; any other text takes
// the full parse.
std::optional<json> realtimeStats(const std::string& text) {
  // The colon belongs to the key, so text with a space before it is not found here and takes the
  // full parse.
  static constexpr std::string_view kKey = "\"realtime_stats\":";
  const std::size_t at = text.rfind(kKey);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (at != std::string::npos && first != std::string::npos && text[first] == '{') {
    const std::size_t brace = text.find_first_not_of(" \t\r\n", at + kKey.size());
    if (brace != std::string::npos && text[brace] == '{') {
      // Reading from a stream stops after one value and leaves the remainder to inspect. For
      // {"decks":[],"realtime_stats":{"underruns":2}} it takes {"underruns":2} and leaves a single
      // closing brace.
      std::istringstream in(text.substr(brace));
      json stats;
      try {
        in >> stats;  // one value
        // Only the top level's last member: nothing but its closing brace follows.
        std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The remainder must be one closing brace and white space. In {"a":{"realtime_stats":{}}}
        // two braces remain, so the nested object is not taken for the top level's.
        const std::size_t end = rest.find_first_not_of(" \t\r\n");
        const bool last = end != std::string::npos && rest[end] == '}' &&
                          rest.find_first_not_of(" \t\r\n", end + 1) == std::string::npos;
        if (stats.is_object() && last) return stats;
      } catch (const json::exception&) {
      }
    }
  }
  // The slow path decides when the shortcut does not fit, and it accepts the member only as an
  // object at the top level.
  const std::optional<json> value = parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find("realtime_stats");
  if (it == value->end() || !it->is_object()) return std::nullopt;
  return *it;
}
}  // namespace

std::optional<SettingsModel::EngineStats> SettingsModel::parseStats(const std::string& jsonText) {
  const std::optional<json> found = realtimeStats(jsonText);
  if (!found) return std::nullopt;
  const json& s = *found;
  EngineStats stats;
  stats.deviceSampleRate = integer(s, "device_sample_rate");
  stats.engineSampleRate = integer(s, "sample_rate");
  stats.bufferFrames = integer(s, "buffer_frames");
  stats.callbackCount = integer(s, "callback_count");
  stats.underruns = integer(s, "underruns");
  stats.commandOverruns = integer(s, "command_overruns");
  stats.mainDevice = text(s, "main_device");
  stats.cueDevice = text(s, "cue_device");
  return stats;
}

// Works on its argument alone, which lets the worker thread call it without the model.
std::optional<SettingsModel::MidiStatus> SettingsModel::parseMidi(const std::string& jsonText) {
  const std::optional<json> value = parse(jsonText);
  if (!value || !value->is_object()) return std::nullopt;
  const json& o = *value;
  MidiStatus status;
  if (const json* rows = objectsList(o, "devices")) {
    for (const json& r : *rows) {
      auto id = text(r, "id");
      auto name = text(r, "name");
      // An incomplete row is skipped and the rest are kept, unlike an element that is not an
      // object, which makes objectsList reject the whole list.
      if (!id || !name) continue;
      MidiPort port;
      port.id = *id;
      port.name = *name;
      port.connected = flag(r, "connected", false);
      port.map = text(r, "map");
      port.mapSource = text(r, "map_source");
      port.tested = optionalFlag(r, "tested");
      port.unsupportedReason = text(r, "unsupported_reason");
      port.overrideValue = text(r, "override");
      status.ports.push_back(std::move(port));
    }
  }
  if (const json* rows = objectsList(o, "maps")) {
    for (const json& r : *rows) {
      auto file = text(r, "file");
      auto device = text(r, "device_name");
      if (!file || !device) continue;
      MidiMapRow row;
      row.file = *file;
      row.deviceName = *device;
      // A map that names no source counts as "bundled".
      row.source = text(r, "source").value_or("bundled");
      row.tested = optionalFlag(r, "tested");
      row.mappings = integer(r, "mappings");
      row.unsupportedReason = text(r, "unsupported_reason");
      status.maps.push_back(std::move(row));
    }
  }
  status.mappingsDir = text(o, "mappings_dir").value_or(std::string());
  const auto learn = o.find("learn");
  // The order of the tests matters: the end iterator must not be dereferenced, and the flag is
  // looked up only in an object. Otherwise learning reads as inactive.
  status.learnActive = learn != o.end() && learn->is_object() && flag(*learn, "active", false);
  return status;
}

}  // namespace torvex::models
