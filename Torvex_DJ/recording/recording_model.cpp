/*
 * Holds the recording state and the list of recorded sets for the UI. A timer polls the status on
 * the model's own thread, while start, stop, list, delete and tracklist calls run on two thread
 * pools. Workers use only copies of the core's functions and bring results back as queued calls,
 * so members are written on the model's thread. applyStatus takes over each status and changes the
 * timer's pace when recording begins or ends; a finished stop or delete reloads the list.
 */
#include "recording/recording_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QVariantMap>

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "foundation/numbers.h"
#include "shell/json_fields.h"
#include "torvex_dj_ops.h"

namespace torvex::models {

namespace b = torvex::bindings;
using nlohmann::json;

namespace {

using json_fields::integer;
using json_fields::text;

std::optional<RecordingModel::ViewSeed>& recordingViewSeed() {
  static std::optional<RecordingModel::ViewSeed> seed;
  return seed;
}

// The answers are captured by value, so this core keeps working after another seed is installed.
// Start, stop and remove change nothing, and tracklist throws, which makes copyTracklist end
// without effect.
RecordingCore seededCore(const RecordingModel::ViewSeed& seed) {
  RecordingCore core;
  core.status = [answer = seed.statusJson] { return answer; };
  core.start = [](const std::string&) { return std::string("{}"); };
  core.stop = core.start;
  core.sessions = [answer = seed.sessionsJson](std::uint32_t) { return answer; };
  core.remove = [](const std::string&, bool) { return std::string("{}"); };
  core.tracklist = [](const std::string&) -> std::string { throw std::runtime_error("no tracklist in a view seed"); };
  return core;
}

}  // namespace

// Reaches only models built afterwards with the default constructor; existing ones keep the core
// they copied.
void RecordingModel::installViewSeed(std::optional<ViewSeed> seed) { recordingViewSeed() = std::move(seed); }

RecordingCore RecordingCore::bindings() {
  RecordingCore core;
  core.status = [] { return b::ffiRecordStatus(); };
  core.start = [](const std::string& options) { return b::ffiRecordStart(options); };
  core.stop = [](const std::string& options) { return b::ffiRecordStop(options); };
  core.sessions = [](std::uint32_t limit) { return b::ffiRecordSessions(limit); };
  core.remove = [](const std::string& id, bool deleteFiles) { return b::ffiRecordDelete(id, deleteFiles); };
  core.tracklist = [](const std::string& id) { return b::ffiRecordTracklist(id); };
  return core;
}

RecordingModel::RecordingModel(QObject* parent)
    : RecordingModel(
          recordingViewSeed() ? seededCore(*recordingViewSeed()) : RecordingCore::bindings(), nullptr,
          [](const QString& text) {
            // Without a QGuiApplication there is no clipboard, and the copy is silently skipped.
            if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
              app->clipboard()->setText(text, QClipboard::Clipboard);
            }
          },
          parent) {
  // Written straight to the members without signals, as nobody can be connected yet during
  // construction. The recording state is not set here; it comes with the first poll of the seed's
  // status.
  if (const auto& seed = recordingViewSeed()) {
    sessions_ = parseSessions(seed->sessionsJson);
    lastError_ = seed->lastError;
    busy_ = seed->busy;
    copiedSessionId_ = seed->copiedSessionId;
  }
}

RecordingModel::RecordingModel(RecordingCore core, Later later, Pasteboard pasteboard, QObject* parent)
    : QObject(parent), core_(std::move(core)), later_(std::move(later)), pasteboard_(std::move(pasteboard)) {
  if (!later_) {
    // With this as context, work still pending when the model is destroyed is dropped.
    later_ = [this](int ms, std::function<void()> work) { QTimer::singleShot(ms, this, std::move(work)); };
  }
  // One thread keeps start and stop calls from overlapping. The other pool lets up to four list,
  // delete and tracklist calls run at once, which is why loadSessions numbers its requests.
  togglePool_.setMaxThreadCount(1);
  togglePool_.setObjectName("torvex-record");
  utilityPool_.setMaxThreadCount(4);
  utilityPool_.setObjectName("torvex-record-sets");
}

RecordingModel::~RecordingModel() {
  stopTimer();
  // Waiting here keeps the object alive for a worker that has passed its self check and is about
  // to queue its result. A slow core call therefore delays destruction.
  togglePool_.waitForDone();
  utilityPool_.waitForDone();
}

// ---- poll and timer ---------------------------------------------------------

void RecordingModel::poll() {
  std::string answer;
  try {
    answer = core_.status();
  } catch (...) {
    // A failed status call leaves the last known values in place, and the timer tries again.
    return;
  }
  applyStatus(answer);
}

void RecordingModel::applyStatus(const std::string& statusJson) {
  const json value = json::parse(statusJson, nullptr, /*allow_exceptions=*/false);
  // Text that is no JSON object changes nothing. Inside an object a missing or mistyped
  // is_recording counts as false and level as 0.0, so {"is_recording":1} means not recording.
  if (value.is_discarded() || !value.is_object()) return;
  const bool was = isRecording_;
  const auto flag = value.find("is_recording");
  isRecording_ = flag != value.end() && flag->is_boolean() && flag->get<bool>();
  // Signals go out on each status, changed or not, and one at a time: a directly connected slot
  // still sees the previous elapsed time here.
  Q_EMIT isRecordingChanged();
  elapsedMs_ = integer(value, "elapsed_ms");
  Q_EMIT elapsedMsChanged();
  const auto lv = value.find("level");
  level_ = lv != value.end() && lv->is_number() ? lv->get<double>() : 0.0;
  Q_EMIT levelChanged();
  chapterCount_ = integer(value, "chapter_count");
  Q_EMIT chapterCountChanged();
  droppedFrames_ = integer(value, "dropped_frames");
  Q_EMIT droppedFramesChanged();
  // Only on a change, as rescheduling on each poll would restart the timer every time.
  if (isRecording_ != was) reschedule();
}

void RecordingModel::applyStatusForView(const std::string& statusJson) { applyStatus(statusJson); }

void RecordingModel::reschedule() {
  // The old timer must go first, or two would poll side by side.
  stopTimer();
  timer_ = new QTimer(this);
  timer_->setObjectName("recordingPollTimer");
  timer_->setInterval(isRecording_ ? kRecordingIntervalMs : kIdleIntervalMs);
  // The tick only queues the poll: a slow status call never stacks ticks.
  QPointer<RecordingModel> self(this);
  connect(timer_, &QTimer::timeout, this, [self] {
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self) self->poll();
        },
        Qt::QueuedConnection);
  });
  timer_->start();
}

void RecordingModel::stopTimer() {
  if (timer_ == nullptr) return;
  timer_->stop();
  // Deletion is left to the event loop; clearing the pointer at once makes a second call do
  // nothing.
  timer_->deleteLater();
  timer_ = nullptr;
}

// ---- start and stop ---------------------------------------------------------

void RecordingModel::toggleRecord() {
  // Blocks a second toggle until finishToggle clears the flag.
  if (busy_) return;
  // Fixed now, because a poll may change isRecording_ while the call runs, and the error text and
  // the reload must match what was asked.
  const bool stopping = isRecording_;
  setBusy(true);
  setLastError(std::nullopt);
  QPointer<RecordingModel> self(this);
  auto call = stopping ? core_.stop : core_.start;
  togglePool_.start([self, stopping, call] {
    std::optional<std::string> error;
    try {
      call("{}");
    } catch (const std::exception& e) {
      error = b::error_text(e);
    } catch (...) {
      error = "unknown error";
    }
    // Checked here to skip useless work and again in the queued call, as the model may be gone by
    // the time that runs.
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, stopping, error] {
          if (self) self->finishToggle(stopping, error);
        },
        Qt::QueuedConnection);
  });
}

void RecordingModel::finishToggle(bool wasStop, std::optional<std::string> error) {
  setBusy(false);
  if (error) {
    setLastError((wasStop ? "Could not stop recording: " : "Could not start recording: ") + *error);
  } else {
    setLastError(std::nullopt);
  }
  // Shows the new state without waiting for the next tick. The reschedule after it is
  // unconditional because a failed or unchanged poll does not start a timer.
  poll();
  reschedule();
  // Runs after a failed stop too.
  if (wasStop) loadSessions();
}

// ---- recorded sets ----------------------------------------------------------

void RecordingModel::loadSessions() {
  // If loads 1 and 2 overlap and 2 arrives first, its list is shown; 1 then differs from the
  // counter and is dropped.
  const std::uint64_t request = ++loadsRequested_;
  QPointer<RecordingModel> self(this);
  auto call = core_.sessions;
  utilityPool_.start([self, request, call] {
    std::string answer;
    try {
      answer = call(kSessionsLimit);
    } catch (...) {
      // A failed load parses as no sessions, so the shown list becomes empty.
      answer = "{}";
    }
    std::vector<Session> list = parseSessions(answer);
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, request, list = std::move(list)]() mutable {
          // A load that a newer one overtook may have read the list before a
          // delete: only the newest request's answer is shown.
          if (!self || request != self->loadsRequested_) return;
          self->sessions_ = std::move(list);
          Q_EMIT self->sessionsChanged();
        },
        Qt::QueuedConnection);
  });
}

// Does not raise loadsRequested_, so a load still under way will replace this list.
void RecordingModel::setSessionsForView(std::vector<Session> sessions) {
  sessions_ = std::move(sessions);
  Q_EMIT sessionsChanged();
}

void RecordingModel::remove(const Session& session, bool deleteFiles) {
  QPointer<RecordingModel> self(this);
  auto call = core_.remove;
  // Copied because session may be an element of sessions_, which a reload can replace before the
  // worker runs.
  const std::string id = session.id;
  utilityPool_.start([self, call, id, deleteFiles] {
    try {
      call(id, deleteFiles);
    } catch (...) {
      // The reload shows whether the set is gone.
    }
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self) self->loadSessions();
        },
        Qt::QueuedConnection);
  });
}

void RecordingModel::remove(const QString& sessionId, bool deleteFiles) {
  if (const Session* s = findSession(sessionId)) remove(*s, deleteFiles);
}

void RecordingModel::copyTracklist(const Session& session) {
  QPointer<RecordingModel> self(this);
  auto call = core_.tracklist;
  const std::string id = session.id;
  utilityPool_.start([self, call, id] {
    std::string text;
    try {
      text = call(id);
    } catch (...) {
      // On failure neither the clipboard nor the copied mark changes.
      return;
    }
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, id, text] {
          if (!self) return;
          if (self->pasteboard_) self->pasteboard_(QString::fromStdString(text));
          self->setCopiedSessionId(id);
          self->later_(kCopiedMarkMs, [self, id] {
            // After copying A and then B, the timer of A finds B marked and leaves it alone.
            if (self && self->copiedSessionId_ == id) self->setCopiedSessionId(std::nullopt);
          });
        },
        Qt::QueuedConnection);
  });
}

void RecordingModel::copyTracklist(const QString& sessionId) {
  if (const Session* s = findSession(sessionId)) copyTracklist(*s);
}

// The pointer leads into sessions_ and holds only until the list is next replaced, so use it at
// once.
const RecordingModel::Session* RecordingModel::findSession(const QString& id) const {
  const std::string key = id.toStdString();
  for (const Session& s : sessions_) {
    if (s.id == key) return &s;
  }
  return nullptr;
}

std::vector<RecordingModel::Session> RecordingModel::parseSessions(const std::string& jsonText) {
  const json value = json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return {};
  const auto rows = value.find("sessions");
  if (rows == value.end() || !rows->is_array()) return {};
  // One row that is no object voids the whole list, while an object lacking its id or path is only
  // skipped below: a good row followed by 5 gives nothing, followed by {} gives one session.
  for (const json& row : *rows) {
    if (!row.is_object()) return {};
  }
  std::vector<Session> list;
  for (const json& row : *rows) {
    auto id = text(row, "session_id");
    auto path = text(row, "output_path");
    if (!id || !path) continue;
    Session s;
    s.id = std::move(*id);
    s.outputPath = std::move(*path);
    s.title = text(row, "title").value_or("Untitled set");
    s.aacPath = text(row, "aac_path");
    s.format = text(row, "format").value_or("wav");
    s.startedAtMs = integer(row, "started_at_ms");
    s.durationMs = integer(row, "duration_ms");
    s.chapterCount = integer(row, "chapter_count");
    s.status = text(row, "status").value_or(std::string());
    s.droppedFrames = integer(row, "dropped_frames");
    list.push_back(std::move(s));
  }
  return list;
}

// ---- texts ------------------------------------------------------------------

std::string RecordingModel::clock(std::int64_t ms) {
  // Negative times show as "0:00", and part seconds are cut off: 59999 gives "0:59". 3725000 gives
  // 3725 seconds, hence 2 minutes past the hour and 5 seconds: "1:02:05".
  if (ms < 0) ms = 0;
  const std::int64_t seconds = ms / 1000;
  const std::int64_t minutes = (seconds % 3600) / 60;
  const std::int64_t secs = seconds % 60;
  char buffer[48];
  if (ms < 3600000) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(secs));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(minutes), static_cast<long long>(secs));
  }
  return buffer;
}

std::string RecordingModel::dateLabel(std::int64_t ms, const char* locale, const char* timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> zone;
  if (timeZone != nullptr && *timeZone != '\0') {
    // One unit more for the terminating zero, which udat_open relies on when given length -1.
    zone.resize(std::strlen(timeZone) + 1);
    u_uastrcpy(zone.data(), timeZone);
  }
  // A new formatter per call, as the user's locale and zone may change.
  UDateFormat* format =
      udat_open(UDAT_SHORT, UDAT_MEDIUM, (locale != nullptr && *locale != '\0') ? locale : nullptr,
                zone.empty() ? nullptr : zone.data(), zone.empty() ? 0 : -1, nullptr, 0, &status);
  if (U_FAILURE(status) || format == nullptr) return {};
  std::unique_ptr<UDateFormat, decltype(&udat_close)> owner(format, &udat_close);
  UChar buffer[128];
  status = U_ZERO_ERROR;
  const int32_t length = udat_format(format, static_cast<UDate>(ms), buffer, 128, nullptr, &status);
  // A text too long for the buffer counts as a failure and gives an empty label.
  if (U_FAILURE(status) || length <= 0) return {};
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length).toStdString();
}

QString RecordingModel::clockText(double ms) const {
  // QML hands over doubles; the fraction is cut before the cast, so 1999.9 becomes 1999 and shows
  // "0:01".
  return QString::fromStdString(clock(foundation::saturating_cast<std::int64_t>(std::trunc(ms))));
}

QString RecordingModel::dateText(double ms) const {
  return QString::fromStdString(dateLabel(foundation::saturating_cast<std::int64_t>(std::trunc(ms))));
}

// ---- state writes -----------------------------------------------------------

void RecordingModel::setBusy(bool value) {
  busy_ = value;
  Q_EMIT busyChanged();
}

void RecordingModel::setLastError(std::optional<std::string> value) {
  lastError_ = std::move(value);
  Q_EMIT lastErrorChanged();
}

void RecordingModel::setCopiedSessionId(std::optional<std::string> value) {
  copiedSessionId_ = std::move(value);
  Q_EMIT copiedSessionIdChanged();
}

QString RecordingModel::lastErrorText() const {
  return lastError_ ? QString::fromStdString(*lastError_) : QString();
}

QString RecordingModel::copiedSessionIdText() const {
  return copiedSessionId_ ? QString::fromStdString(*copiedSessionId_) : QString();
}

QVariantList RecordingModel::sessionsList() const {
  QVariantList list;
  for (const Session& s : sessions_) {
    QVariantMap m;
    m["id"] = QString::fromStdString(s.id);
    m["title"] = QString::fromStdString(s.title);
    m["outputPath"] = QString::fromStdString(s.outputPath);
    // An invalid QVariant reads as undefined in QML, and hasAac gives the same fact as a plain
    // bool.
    m["aacPath"] = s.aacPath ? QVariant(QString::fromStdString(*s.aacPath)) : QVariant();
    m["hasAac"] = s.aacPath.has_value();
    m["format"] = QString::fromStdString(s.format);
    // Passed as doubles, QML's number type, which is exact for whole numbers up to 2^53.
    m["startedAtMs"] = static_cast<double>(s.startedAtMs);
    m["durationMs"] = static_cast<double>(s.durationMs);
    m["chapterCount"] = static_cast<double>(s.chapterCount);
    m["status"] = QString::fromStdString(s.status);
    m["droppedFrames"] = static_cast<double>(s.droppedFrames);
    list.push_back(m);
  }
  return list;
}

}  // namespace torvex::models
