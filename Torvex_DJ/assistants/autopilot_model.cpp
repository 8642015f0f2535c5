/*
 * Keeps a snapshot of the autopilot's status up to date and sends user actions to the core. A
 * timer tick or an action leads to poll(), which reads the status text in a worker job;
 * applyStatus() then decodes it and signals only when the result differs from the snapshot held.
 * Everything the strip shows, and the choices toggle() and toggleAnnounce() make, come from that
 * last snapshot and not from a fresh question to the core.
 */
#include "assistants/autopilot_model.h"

#include <QPointer>

#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "assistants/json_texts.h"
#include "foundation/numbers.h"
#include "shell/json_fields.h"
#include "shell/log.h"

namespace torvex::models {

namespace {

// A track value as "artist — title", or the title alone; none without a title.
std::optional<QString> trackLine(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_object()) return std::nullopt;
  const auto title = json_fields::text(*it, "title");
  if (!title || title->empty()) return std::nullopt;
  const auto artist = json_fields::text(*it, "artist");
  const std::string line = artist && !artist->empty() ? *artist + " \u2014 " + *title : *title;
  return QString::fromStdString(line);
}

}  // namespace

AutopilotModel& AutopilotModel::shared() {
  static AutopilotModel* const instance = new AutopilotModel;  // lives as long as the process
  return *instance;
}

AutopilotModel::AutopilotModel(QObject* parent)
    : AutopilotModel(AutopilotCore::shared(), CoreWorker::Mode::pool, parent) {}

AutopilotModel::AutopilotModel(std::shared_ptr<AutopilotCore> core, CoreWorker::Mode mode, QObject* parent)
    : QObject(parent), core_(std::move(core)), worker_(std::make_unique<CoreWorker>(this, mode)) {}

// The worker was given a pointer to this model, so it goes while the other members still exist.
AutopilotModel::~AutopilotModel() { worker_.reset(); }

void AutopilotModel::setCore(std::shared_ptr<AutopilotCore> core) {
  const CoreWorker::Mode mode = worker_->mode();
  // The worker is replaced along with the core, because jobs already handed out hold the old core
  // and their answers belong to the old state.
  worker_ = std::make_unique<CoreWorker>(this, mode);
  core_ = std::move(core);
  timer_.reset();
  // Otherwise only applyStatus() clears this flag. Left set after a read was dropped with its
  // worker, it would make pollTick() skip every tick from then on.
  pollInFlight_ = false;
  if (snap_ != Snapshot{}) {
    snap_ = Snapshot{};
    Q_EMIT snapChanged();
  }
}

std::optional<AutopilotModel::Snapshot> AutopilotModel::decode(const std::string& statusJson) {
  // Parsing without exceptions turns bad text, and the empty text poll() passes on after a
  // failure, into a discarded value, which fails the object test.
  const nlohmann::json o = nlohmann::json::parse(statusJson, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  Snapshot s;
  // The fallbacks equal the defaults of Snapshot, so an object with none of these keys decodes to
  // a fresh snapshot and signals nothing on a new model.
  s.state = json_texts::text(o, "state").value_or(QStringLiteral("off"));
  s.phase = json_texts::text(o, "phase");
  s.energyArc = json_texts::text(o, "energy_arc").value_or(QStringLiteral("cruise"));
  s.announce = json_fields::flag(o, "announce", false);
  s.currentLine = trackLine(o, "current");
  s.nextLine = trackLine(o, "next");
  s.nextLoaded = json_fields::flag(o, "next_loaded", false);
  s.remainingSeconds = json_texts::number(o, "remaining_seconds").value_or(0.0);
  s.pausedReason = json_texts::text(o, "paused_reason");
  return s;
}

QString AutopilotModel::clock(double seconds) {
  // Saturating: a status of 1e300 s must not overflow the cast.
  const std::int64_t whole = foundation::saturating_round<std::int64_t>(seconds);
  // Minutes do not roll over into hours: 125.5 rounds to 126 and gives 2:06, and 3725 gives 62:05.
  return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

QString AutopilotModel::stateText(const Snapshot& s) {
  if (s.state == "off") return QStringLiteral("off \u2014 MC Torvex Mane is standing by");
  if (s.state == "planning") return QStringLiteral("planning \u2014 picking an opener\u2026");
  // In the remaining states the phase takes the place of the state word. With no phase, a current
  // line and 125 seconds left, the text starts with "cruising", then the line, then "2:05 left".
  QString text = s.phase.value_or(QStringLiteral("cruising"));
  if (s.currentLine) {
    text += QStringLiteral(" \u2014 ") + *s.currentLine;
    // Zero is also what decode() stores for a missing time, so no countdown shows then. Infinity
    // passes the first test and needs the second.
    if (s.remainingSeconds > 0 && std::isfinite(s.remainingSeconds)) {
      text += QStringLiteral(" \u00b7 ") + clock(s.remainingSeconds) + QStringLiteral(" left");
    }
  }
  if (s.nextLine) {
    text += QStringLiteral("  \u2192  next: ") + *s.nextLine;
    if (s.nextLoaded) text += QStringLiteral(" \u2713");
  }
  return text;
}

QString AutopilotModel::arcHelp(const QString& label) {
  QString out = label;
  bool startOfRun = true;
  for (QChar& c : out) {
    if (c.isLetter()) {
      c = startOfRun ? c.toUpper() : c.toLower();
      // Any character that is not a letter ends the run, digits included: "slow-BURN 2nite"
      // becomes "Slow-Burn 2Nite".
      startOfRun = false;
    } else {
      startOfRun = true;
    }
  }
  return QStringLiteral("Energy arc: ") + out;
}

void AutopilotModel::appeared() {
  // The timer doubles as the mark that polling has begun. setCore() drops it, so the next call
  // here starts polling again.
  if (timer_) return;
  poll();
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(kPollIntervalMs);
  connect(timer_.get(), &QTimer::timeout, this, &AutopilotModel::pollTick);
  timer_->start();
}

void AutopilotModel::pollTick() {
  // Only ticks heed the flag. A read that follows an action goes out even while another is still
  // waiting.
  if (pollInFlight_) return;
  poll();
}

void AutopilotModel::poll() {
  pollInFlight_ = true;
  const QPointer<AutopilotModel> self(this);
  // The job works on its own copy of the core pointer. Only the closure it returns touches the
  // model, after checking that it still exists.
  worker_->run([self, core = core_]() -> CoreWorker::Apply {
    std::string text;
    try {
      text = core->status();
    } catch (const std::exception&) {
      // Never fails; unreadable all the same.
    }
    // Returned after a failure too, because applyStatus() has to run for the flag to clear.
    return [self, text = std::move(text)] {
      if (self) self->applyStatus(text);
    };
  });
}

void AutopilotModel::applyStatus(const std::string& text) {
  pollInFlight_ = false;
  const auto next = decode(text);
  // An unreadable answer keeps the last good snapshot on show, and the next tick tries again.
  if (!next || *next == snap_) return;
  snap_ = *next;
  Q_EMIT snapChanged();
}

void AutopilotModel::act(const char* label, std::function<void(AutopilotCore&)> call) {
  // The label is captured as a bare pointer, so it must outlive the job; callers pass string
  // literals.
  worker_->run([core = core_, label, call = std::move(call)]() -> CoreWorker::Apply {
    try {
      call(*core);
    } catch (const std::exception& e) {
      logLine(std::string("[Autopilot] ") + label + ": " + bindings::error_text(e));
    }
    return {};
  });
  poll();
}

void AutopilotModel::toggle() {
  // Any state but "off" counts as engaged, "planning" included, so a press then stops the
  // autopilot.
  if (snap_.state == "off") {
    act("start", [](AutopilotCore& core) { core.start(std::string()); });
  } else {
    act("stop", [](AutopilotCore& core) { core.stop(); });
  }
}

void AutopilotModel::resume() {
  act("resume", [](AutopilotCore& core) { core.resume(); });
}

void AutopilotModel::skip() {
  act("skip", [](AutopilotCore& core) { core.skipNext(); });
}

void AutopilotModel::setArc(const QString& arc) {
  act("arc", [arc = arc.toStdString()](AutopilotCore& core) { core.configure(arc, std::nullopt, std::string()); });
}

void AutopilotModel::toggleAnnounce() {
  // The new value is worked out here, when the user asks, so the job sends a fixed true or false
  // and not a flip.
  act("announce", [on = !snap_.announce](AutopilotCore& core) { core.configure(std::string(), on, std::string()); });
}

}  // namespace torvex::models
