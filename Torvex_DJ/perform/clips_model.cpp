/*
 * Keeps the sampler's slot states for the views and, in the engine-backed model, sends edits to
 * the core and folds the core's polled state back in. A setter changes one entry through withSlot,
 * which emits slotsChanged, and the EngineClipsModel override then calls the core. Names take a
 * longer road: while their field is held they wait in pendingNamePushes_ for a timer, and once
 * sent they stay in sentNames_ so that adopt does not replace them with an older fetch. Load
 * results arrive on the control queue and reach finishLoad by a queued call on the main thread.
 * Both kinds of late callback go through the shared Alive block, which tells them whether the
 * model still exists.
 */
#include "perform/clips_model.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "bindings/core_call.h"
#include "engine/engine_core.h"
#include "shell/log.h"

namespace torvex::models {

namespace {

// NaN needs its own test: it compares false with both bounds, so std::clamp would hand it back
// unchanged.
double clampOrFloor(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return std::clamp(v, lo, hi);
}

// A non-empty name wins even on an unloaded slot. An empty one counts as none, so a loaded slot 0
// without a name reads "Clip 1".
QString padNameOf(const ClipSlotState& s) {
  if (s.name && !s.name->empty()) return QString::fromStdString(*s.name);
  if (!s.isLoaded) return QStringLiteral("Load\u2026");
  return QStringLiteral("Clip %1").arg(s.index + 1);
}

// "clips.<digits>.name" gives the slot number.
std::optional<int> nameKeySlot(const std::string& key) {
  static const std::string prefix = "clips.";
  static const std::string suffix = ".name";
  // Demands at least one character between prefix and suffix, and keeps the two from sharing a
  // dot: "clips.name" starts with one and ends with the other, yet names no slot. The subtraction
  // below relies on this too.
  if (key.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (key.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
  const std::string middle = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  // Nine digits at most, since 999999999 still fits a 32-bit int and std::stoi would throw on a
  // number that does not.
  if (middle.empty() || middle.size() > 9) return std::nullopt;
  for (char c : middle) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // "clips.12.name" gives 12. The number is not held to the slot range here.
  return std::stoi(middle);
}

// The slot number as the core boundary carries it.
std::uint8_t boundarySlot(int slot) {
  // A bare cast would wrap 256 to slot 0 and act on the wrong clip. The callers, stop and release,
  // make this call inside their try blocks, so a bad number ends as a log line.
  if (slot < 0 || slot > 255) throw std::out_of_range("slot " + std::to_string(slot) + " is outside 0-255");
  return static_cast<std::uint8_t>(slot);
}

// Rethrows the stored exception to pick the text by its type. The first matching handler wins, so
// the specific types have to stay above std::exception. The pointer must not be null.
std::string loadErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const bindings::FfiError& e) {
    return e.message();
  } catch (const facade::ClipReadbackError& e) {
    return e.localizedDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Owns the timers through the map, so destroying this object deletes the armed ones before they
// can fire. A timer that has fired keeps its entry until cancel or the next arm for that slot.
class QtNamePushTimers : public NamePushTimers {
 public:
  void arm(int slot, int ms, std::function<void()> fire) override {
    // Retires the old timer by way of deleteLater. Simply overwriting the map entry below would
    // delete it on the spot, perhaps inside its own timeout.
    cancel(slot);
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(ms);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
    timer->start();
    timers_[slot] = std::move(timer);
  }
  void cancel(int slot) override {
    const auto it = timers_.find(slot);
    if (it == timers_.end()) return;
    // Stopped explicitly because deleteLater leaves the object alive until control is back in the
    // event loop.
    it->second->stop();
    // A timer may be cancelled from its own timeout: delete it later.
    it->second.release()->deleteLater();
    timers_.erase(it);
  }

 private:
  std::map<int, std::unique_ptr<QTimer>> timers_;
};

}  // namespace

std::unique_ptr<NamePushTimers> qtNamePushTimers() { return std::make_unique<QtNamePushTimers>(); }

// ---------------------------------------------------------------------------
// ClipsModel

ClipsModel::ClipsModel(QObject* parent) : QObject(parent) {
  // One entry per slot number, in order, so a number that passes inRange can index the vector
  // directly.
  slots_.reserve(kClipSlotCount);
  for (int i = 0; i < kClipSlotCount; ++i) slots_.push_back(ClipSlotState::initial(i));
}

ClipsModel::~ClipsModel() = default;

bool ClipsModel::anyPlaying() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const ClipSlotState& s) { return s.isPlaying; });
}

int ClipsModel::playingCount() const {
  return static_cast<int>(
      std::count_if(slots_.begin(), slots_.end(), [](const ClipSlotState& s) { return s.isPlaying; }));
}

// Builds the whole list anew on each read, and slotsChanged does not say which slot changed, so an
// edit of one slot makes a bound view read all of them again.
QVariantList ClipsModel::slotList() const {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(slots_.size()));
  for (const ClipSlotState& s : slots_) {
    QVariantMap m;
    m.insert(QStringLiteral("index"), static_cast<int>(s.index));
    m.insert(QStringLiteral("name"), s.name ? QVariant(QString::fromStdString(*s.name)) : QVariant());
    // True for a stored empty name as well, although padNameOf treats that as unnamed.
    m.insert(QStringLiteral("hasName"), s.name.has_value());
    m.insert(QStringLiteral("padName"), padNameOf(s));
    m.insert(QStringLiteral("colorIndex"), static_cast<int>(s.colorIndex));
    m.insert(QStringLiteral("color"), ClipColors::color(s.colorIndex));
    m.insert(QStringLiteral("volume"), s.volume);
    m.insert(QStringLiteral("pitchSemitones"), s.pitchSemitones);
    m.insert(QStringLiteral("mode"),
             QString::fromUtf8(rawValue(s.mode).data(), static_cast<qsizetype>(rawValue(s.mode).size())));
    m.insert(QStringLiteral("isLoaded"), s.isLoaded);
    m.insert(QStringLiteral("isPlaying"), s.isPlaying);
    m.insert(QStringLiteral("progress"), s.progress);
    m.insert(QStringLiteral("loadError"), s.loadError ? QVariant(QString::fromStdString(*s.loadError)) : QVariant());
    out.push_back(m);
  }
  return out;
}

QString ClipsModel::quantizeText() const {
  const auto raw = rawValue(quantize_);
  return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

QColor ClipsModel::colorFor(int colorIndex) const { return ClipColors::color(colorIndex); }

void ClipsModel::setEditing(const QString& key, bool active) {
  const std::string k = key.toStdString();
  // insert and erase report whether the set really changed, so repeating a state emits nothing.
  // Keys are not counted: one release ends the hold however often it was begun.
  const bool changed = active ? editing_.insert(k).second : editing_.erase(k) != 0;
  if (changed) Q_EMIT editingChanged();
}

void ClipsModel::launch(int /*slot*/) {}
void ClipsModel::stop(int /*slot*/) {}
// Goes through the virtual stop, so a subclass that overrides only stop gets the same effect here.
void ClipsModel::release(int slot) { stop(slot); }
void ClipsModel::loadFile(int /*slot*/, const QUrl& /*file*/) {}
void ClipsModel::adopt(const ClipsStateSnapshot& /*snapshot*/) {}
void ClipsModel::clear(int /*slot*/) {}

void ClipsModel::setVolume(int slot, double value) {
  withSlot(slot, [&](ClipSlotState& s) { s.volume = clampOrFloor(value, 0.0, 1.0); });
}

void ClipsModel::setPitch(int slot, double semitones) {
  withSlot(slot, [&](ClipSlotState& s) { s.pitchSemitones = clampOrFloor(semitones, -12.0, 12.0); });
}

void ClipsModel::setMode(int slot, ClipPlayMode mode) {
  withSlot(slot, [&](ClipSlotState& s) { s.mode = mode; });
}

void ClipsModel::setName(int slot, const std::optional<std::string>& name) {
  withSlot(slot, [&](ClipSlotState& s) { s.name = name; });
}

void ClipsModel::setColor(int slot, int colorIndex) {
  withSlot(slot, [&](ClipSlotState& s) { s.colorIndex = colorIndex; });
}

void ClipsModel::setQuantize(ClipQuantize quantize) { assignQuantize(quantize); }

void ClipsModel::setBusVolume(double value) { assignBusVolume(clampOrFloor(value, 0.0, 1.0)); }

// The edit runs to its end before the signal goes out, so listeners see the finished state. The
// signal is sent even when the edit leaves the values as they were.
void ClipsModel::withSlot(int slot, const std::function<void(ClipSlotState&)>& edit) {
  if (!inRange(slot)) return;
  edit(slots_[static_cast<std::size_t>(slot)]);
  publishSlots();
}

void ClipsModel::setModeRaw(int slot, const QString& raw) {
  // Calls the virtual setter, so in EngineClipsModel a mode chosen by text reaches the core too.
  // setNameText and setQuantizeRaw work the same way.
  if (const auto mode = clipPlayModeFromRaw(raw.toStdString())) setMode(slot, *mode);
}

void ClipsModel::setNameText(int slot, const QVariant& name) {
  const QString text = name.isNull() || !name.isValid() ? QString() : name.toString();
  setName(slot, text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
}

void ClipsModel::setQuantizeRaw(const QString& raw) {
  if (const auto q = clipQuantizeFromRaw(raw.toStdString())) setQuantize(*q);
}

std::string ClipsModel::fileBaseName(const QUrl& file) {
  const QString last = QFileInfo(file.isLocalFile() ? file.toLocalFile() : file.path()).fileName();
  // The test is for a dot after the first character, so a name such as ".aiff" stays whole instead
  // of becoming empty.
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  return (dot > 0 ? last.left(dot) : last).toStdString();
}

void ClipsModel::publishSlots() { Q_EMIT slotsChanged(); }

// Not virtual and sends nothing, which lets adopt take over the core's value without echoing it
// back. assignBusVolume serves the same purpose.
void ClipsModel::assignQuantize(ClipQuantize q) {
  quantize_ = q;
  Q_EMIT quantizeChanged();
}

void ClipsModel::assignBusVolume(double v) {
  busVolume_ = v;
  Q_EMIT busVolumeChanged();
}

// ---------------------------------------------------------------------------
// EngineClipsModel

EngineClipsModel::EngineClipsModel(std::shared_ptr<EngineCore> core, QObject* parent,
                                   std::unique_ptr<NamePushTimers> timers, std::optional<bool> debugLog)
    : ClipsModel(parent),
      core_(std::move(core)),
      timers_(std::move(timers)),
      debugLog_(debugLog.value_or(qgetenv("TORVEX_CLIPS_DEBUG") == "1")),
      alive_(std::make_shared<Alive>(Alive{this})) {}

// Callbacks that run later find null here and leave the model alone. The pointer is read and
// written on the main thread only, so it needs no lock.
EngineClipsModel::~EngineClipsModel() { alive_->model = nullptr; }

void EngineClipsModel::setEditing(const QString& key, bool active) {
  ClipsModel::setEditing(key, active);
  if (active) return;
  // Letting go of a name field sends its waiting text now instead of after the delay. Keys of
  // other controls yield no slot and end here.
  if (const auto slot = nameKeySlot(key.toStdString())) flushNamePush(*slot);
}

void EngineClipsModel::launch(int slot) {
  // Shows a loaded slot as playing at once, before a poll confirms it. An unloaded slot does not
  // light up, but the launch is still sent.
  if (inRange(slot) && slots()[static_cast<std::size_t>(slot)].isLoaded) {
    withSlot(slot, [](ClipSlotState& s) { s.isPlaying = true; });
  }
  core_->clipLaunch(slot, std::nullopt);
}

// Leaves isPlaying alone; the slot changes on screen when adopt brings the core's next state.
void EngineClipsModel::stop(int slot) {
  try {
    core_->clipStop(boundarySlot(slot));
  } catch (const std::exception& e) {
    logLine("[TorvexEngine] clipStop: " + bindings::error_text(e));
  }
}

void EngineClipsModel::release(int slot) {
  try {
    core_->clipRelease(boundarySlot(slot));
  } catch (const std::exception& e) {
    logLine("[TorvexEngine] clipRelease: " + bindings::error_text(e));
  }
}

void EngineClipsModel::loadFile(int slot, const QUrl& file) {
  // A name still waiting belongs to the old clip. Sent now it goes ahead of the load; left to its
  // timer it could rename the new clip.
  flushNamePush(slot);
  const std::string path = file.isLocalFile() ? file.toLocalFile().toStdString() : file.path().toStdString();
  // The weak pointer lets the load outlive the model without keeping the block alive for it.
  std::weak_ptr<Alive> weak = alive_;
  core_->clipLoad(slot, path, [weak, slot, file](facade::ClipLoadOutcome outcome) {
    // On the control queue: hand the outcome to the main thread, where the
    // model is checked and touched.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, slot, file, outcome = std::move(outcome)]() {
          const auto alive = weak.lock();
          if (alive && alive->model != nullptr) alive->model->finishLoad(slot, file, outcome);
        },
        Qt::QueuedConnection);
  });
}

// A failure records the error text and stops the slot but leaves the other fields. A success
// replaces the slot with the adopted snapshot.
void EngineClipsModel::finishLoad(int slot, const QUrl& file, const facade::ClipLoadOutcome& outcome) {
  if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
    const std::string text = loadErrorText(*error);
    withSlot(slot, [&](ClipSlotState& s) {
      s.isPlaying = false;
      s.loadError = text;
    });
    return;
  }
  const auto& snapshot = std::get<ClipSlotSnapshot>(outcome);
  withSlot(slot, [&](ClipSlotState& s) { s = adoptKeepingSentName(slot, s, snapshot); });
  // Uses setName, not a local edit, so the name taken from the file is sent to the core as well
  // and later fetches can return it.
  if (!snapshot.name) setName(slot, fileBaseName(file));
}

// Each part of the snapshot is optional, and an absent part leaves the local value standing. A bus
// volume being held by the user is skipped.
void EngineClipsModel::adopt(const ClipsStateSnapshot& snapshot) {
  if (snapshot.quantize) {
    if (const auto q = clipQuantizeFromRaw(*snapshot.quantize)) assignQuantize(*q);
  }
  if (snapshot.busGain && editing().count(std::string(kClipsBusKey)) == 0) {
    assignBusVolume(static_cast<double>(*snapshot.busGain));
  }
  if (snapshot.slots) {
    // Writes the slots directly and publishes once after the loop; withSlot would emit a signal
    // for each slot of each fetch.
    auto& all = mutableSlots();
    for (const ClipSlotSnapshot& s : *snapshot.slots) {
      if (s.index < 0 || s.index >= kClipSlotCount) continue;
      auto& slot = all[static_cast<std::size_t>(s.index)];
      slot = adoptKeepingSentName(static_cast<int>(s.index), slot, s);
    }
    // Set before publishing, so listeners to slotsChanged already read hydrated() as true.
    markHydrated();
    publishSlots();
  }
  if (debugLog_) writeAdoptionLog();
}

// Adopts a slot but keeps a recently sent name on show until the core reports it. With a count of
// five, four differing fetches keep the current name and the fifth drops the record and lets the
// core's name through.
ClipSlotState EngineClipsModel::adoptKeepingSentName(int slot, const ClipSlotState& current,
                                                     const ClipSlotSnapshot& snapshot) {
  ClipSlotState next = adoptSlot(current, snapshot, editing());
  const auto sent = sentNames_.find(slot);
  if (sent == sentNames_.end()) return next;
  auto& [name, fetchesLeft] = sent->second;
  // Absent and empty compare as equal, so a removed name is confirmed by either form.
  if (snapshot.name.value_or(std::string()) == name.value_or(std::string())) {
    sentNames_.erase(sent);
  } else if (--fetchesLeft > 0) {
    next.name = current.name;
  } else {
    sentNames_.erase(sent);
  }
  return next;
}

void EngineClipsModel::sendName(int slot, const std::optional<std::string>& name) {
  core_->clipSetName(slot, name);
  // Sending again replaces the record and starts its count afresh.
  sentNames_[slot] = {name, kSentNameFetches};
}

void EngineClipsModel::writeAdoptionLog() {
  ++adoptCount_;
  const ClipSlotState& s0 = slots().front();
  const auto tf = [](bool b) { return std::string(b ? "true" : "false"); };
  const std::string signature = tf(s0.isLoaded) + "|" + tf(s0.isPlaying) + "|" + tf(s0.loadError.has_value());
  // Logs the first adoption, each thirtieth, and any where slot 0 changed its loaded, playing or
  // error flag, which keeps a steady poll from filling the log.
  if (adoptCount_ != 1 && adoptCount_ % 30 != 0 && lastLoggedSignature_ == signature) return;
  lastLoggedSignature_ = signature;
  const auto fixed = [](double v, int places) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", places, v);
    return std::string(buf);
  };
  std::string line = "[Clips] adopt#" + std::to_string(adoptCount_);
  line += " hydrated=" + std::string(hydrated() ? "1" : "0");
  line += " quant=" + std::string(rawValue(quantize()));
  line += " bus=" + fixed(busVolume(), 2);
  line += " playing=" + std::to_string(playingCount());
  line += " slot0(loaded=" + std::string(s0.isLoaded ? "1" : "0");
  line += " name=" + s0.name.value_or("-");
  line += " mode=" + std::string(rawValue(s0.mode));
  line += " vol=" + fixed(s0.volume, 2);
  line += " state=" + std::string(s0.isPlaying ? "playing" : "idle");
  line += " progress=" + fixed(s0.progress, 3);
  line += " err=" + s0.loadError.value_or("-") + ")";
  logLine(line);
}

// Name, colour, volume, pitch and mode stay as they are locally; only the load and playback fields
// are reset.
void EngineClipsModel::clear(int slot) {
  withSlot(slot, [](ClipSlotState& s) {
    s.isLoaded = false;
    s.isPlaying = false;
    s.progress = 0.0;
    s.loadError.reset();
  });
  core_->clipClear(slot);
}

void EngineClipsModel::setVolume(int slot, double value) {
  ClipsModel::setVolume(slot, value);
  // The core gets the value as given: 1.4 is stored locally as 1.0 and sent as 1.4. Pitch and bus
  // volume follow the same pattern.
  core_->clipSetVolume(slot, value);
}

void EngineClipsModel::setPitch(int slot, double semitones) {
  ClipsModel::setPitch(slot, semitones);
  core_->clipSetPitch(slot, semitones);
}

void EngineClipsModel::setMode(int slot, ClipPlayMode mode) {
  ClipsModel::setMode(slot, mode);
  // The core takes the engineName form of a mode, not the rawValue form the views use; quantize is
  // sent by its rawValue.
  core_->clipSetMode(slot, std::string(engineName(mode)));
}

void EngineClipsModel::setName(int slot, const std::optional<std::string>& name) {
  ClipsModel::setName(slot, name);
  if (editing().count(clipNameKey(slot)) == 0) {
    // Drops an older waiting name, which would otherwise go out later and overwrite this one.
    cancelNamePush(slot);
    sendName(slot, name);
    return;
  }
  // Only the latest text is kept, and arming again restarts the 400 ms, so letters typed faster
  // than that lead to one send.
  pendingNamePushes_[slot] = name;
  std::weak_ptr<Alive> weak = alive_;
  timers_->arm(slot, kNamePushDelayMs, [weak, slot] {
    const auto alive = weak.lock();
    if (alive && alive->model != nullptr) alive->model->flushNamePush(slot);
  });
}

void EngineClipsModel::flushNamePush(int slot) {
  // Comes first because this may be running inside that very timer's timeout, where the fired
  // timer still has to be taken out of the map.
  timers_->cancel(slot);
  const auto it = pendingNamePushes_.find(slot);
  // The entry's presence marks a waiting push, not its value: an entry holding no name is a
  // removal that must still be sent.
  if (it == pendingNamePushes_.end()) return;
  const std::optional<std::string> name = it->second;
  pendingNamePushes_.erase(it);
  sendName(slot, name);
}

void EngineClipsModel::cancelNamePush(int slot) {
  timers_->cancel(slot);
  pendingNamePushes_.erase(slot);
}

void EngineClipsModel::setColor(int slot, int colorIndex) {
  ClipsModel::setColor(slot, colorIndex);
  core_->clipSetColor(slot, colorIndex);
}

void EngineClipsModel::setQuantize(ClipQuantize quantize) {
  assignQuantize(quantize);
  core_->clipsSetQuantize(std::string(rawValue(quantize)));
}

void EngineClipsModel::setBusVolume(double value) {
  ClipsModel::setBusVolume(value);
  core_->clipsSetBusGain(value);
}

}  // namespace torvex::models
