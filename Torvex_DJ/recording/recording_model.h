#pragma once

// The model behind the header's record control and the list of recorded
// sets: it polls the core's recording status (four times a second while a
// set is recorded, once a second otherwise), starts and stops a recording,
// loads, deletes and copies recorded sets, and formats the clock and date
// texts both views show. Every published property notifies on every
// assignment, changed or not: observers follow the poll rate.
//
// Threads: every member runs on the main thread and writes its state there.
// Start and stop run on a pool of their own, list loads, deletes and
// tracklist copies on another; each hands its result back by a queued call
// on the model, which Qt drops once the model is gone. parseSessions, clock
// and dateLabel are pure and may run on any thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>
#include <qqml.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvex::models {

// The six recording operations of the core. bindings() calls the real
// wrappers; a test supplies its own.
struct RecordingCore {
  std::function<std::string()> status;
  std::function<std::string(const std::string& optionsJson)> start;
  std::function<std::string(const std::string& optionsJson)> stop;
  std::function<std::string(std::uint32_t limit)> sessions;
  std::function<std::string(const std::string& sessionId, bool deleteFiles)> remove;
  std::function<std::string(const std::string& sessionId)> tracklist;

  static RecordingCore bindings();
};

class RecordingModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
  Q_PROPERTY(double elapsedMs READ elapsedMsValue NOTIFY elapsedMsChanged)
  Q_PROPERTY(double level READ level NOTIFY levelChanged)
  Q_PROPERTY(double chapterCount READ chapterCountValue NOTIFY chapterCountChanged)
  Q_PROPERTY(double droppedFrames READ droppedFramesValue NOTIFY droppedFramesChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
  Q_PROPERTY(QVariantList sessions READ sessionsList NOTIFY sessionsChanged)
  Q_PROPERTY(QString copiedSessionId READ copiedSessionIdText NOTIFY copiedSessionIdChanged)

 public:
  struct Session {
    std::string id;
    std::string title = "Untitled set";
    std::string outputPath;
    std::optional<std::string> aacPath;
    std::string format = "wav";
    std::int64_t startedAtMs = 0;
    std::int64_t durationMs = 0;
    std::int64_t chapterCount = 0;
    std::string status;
    std::int64_t droppedFrames = 0;
    bool operator==(const Session&) const = default;
  };

  // Runs `work` after `ms` milliseconds on the main thread (tests move it).
  using Later = std::function<void(int ms, std::function<void()> work)>;
  // Puts plain text on the clipboard.
  using Pasteboard = std::function<void(const QString& text)>;

  static constexpr int kRecordingIntervalMs = 250;
  static constexpr int kIdleIntervalMs = 1000;
  static constexpr int kCopiedMarkMs = 1500;
  static constexpr std::uint32_t kSessionsLimit = 100;

  // What the view tool shows in place of the core: a model made over the
  // bindings while a seed is installed answers from it and calls no core
  // operation (a start, stop, delete or copy does nothing).
  struct ViewSeed {
    std::string statusJson = R"({"is_recording": false})";
    std::string sessionsJson = "{}";
    std::optional<std::string> lastError;
    bool busy = false;
    std::optional<std::string> copiedSessionId;
  };
  static void installViewSeed(std::optional<ViewSeed> seed);

  // Over the core's wrappers and the desktop clipboard.
  explicit RecordingModel(QObject* parent = nullptr);
  RecordingModel(RecordingCore core, Later later, Pasteboard pasteboard, QObject* parent = nullptr);
  ~RecordingModel() override;

  bool isRecording() const { return isRecording_; }
  std::int64_t elapsedMs() const { return elapsedMs_; }
  double level() const { return level_; }
  std::int64_t chapterCount() const { return chapterCount_; }
  std::int64_t droppedFrames() const { return droppedFrames_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::vector<Session>& sessions() const { return sessions_; }
  const std::optional<std::string>& copiedSessionId() const { return copiedSessionId_; }
  // The poll timer, once reschedule made it.
  QTimer* timer() const { return timer_; }

  // Reads the status once; reschedules when the recording state changed.
  Q_INVOKABLE void poll();
  // Replaces the poll timer: 0.25 s while recording, 1.0 s otherwise.
  Q_INVOKABLE void reschedule();
  // Stops and drops the poll timer (the control going away).
  Q_INVOKABLE void stopTimer();
  // Starts a recording when none runs, stops it when one does; nothing while busy.
  Q_INVOKABLE void toggleRecord();
  // Reads the newest 100 sets in the background; only the newest request's
  // answer is applied.
  Q_INVOKABLE void loadSessions();
  // For tests: how many starts, stops, list loads, removes and copies run in
  // the background now. What one that has ended handed back is queued on the
  // main thread by then.
  int workRunning() const { return togglePool_.activeThreadCount() + utilityPool_.activeThreadCount(); }
  // Removes the set (its files too with deleteFiles), then reloads the list.
  void remove(const Session& session, bool deleteFiles);
  Q_INVOKABLE void remove(const QString& sessionId, bool deleteFiles);
  // Copies the set's tracklist to the clipboard and marks it for 1.5 s.
  void copyTracklist(const Session& session);
  Q_INVOKABLE void copyTracklist(const QString& sessionId);

  // The sets of an ffi_record_sessions answer, in its order.
  static std::vector<Session> parseSessions(const std::string& jsonText);
  // "m:ss" below an hour, "h:mm:ss" from there; negative counts as 0.
  static std::string clock(std::int64_t ms);
  // A medium date and a short time in the given ICU locale and time zone
  // (the process's defaults when null or empty).
  static std::string dateLabel(std::int64_t ms, const char* locale = nullptr, const char* timeZone = nullptr);

  Q_INVOKABLE QString clockText(double ms) const;
  Q_INVOKABLE QString dateText(double ms) const;

  // Assigns a status answer as a poll does, without the core (the view tool).
  void applyStatusForView(const std::string& statusJson);
  void setSessionsForView(std::vector<Session> sessions);

 Q_SIGNALS:
  void isRecordingChanged();
  void elapsedMsChanged();
  void levelChanged();
  void chapterCountChanged();
  void droppedFramesChanged();
  void busyChanged();
  void lastErrorChanged();
  void sessionsChanged();
  void copiedSessionIdChanged();

 private:
  void applyStatus(const std::string& statusJson);
  void setBusy(bool value);
  void setLastError(std::optional<std::string> value);
  void setCopiedSessionId(std::optional<std::string> value);
  void finishToggle(bool wasStop, std::optional<std::string> error);
  const Session* findSession(const QString& id) const;

  double elapsedMsValue() const { return static_cast<double>(elapsedMs_); }
  double chapterCountValue() const { return static_cast<double>(chapterCount_); }
  double droppedFramesValue() const { return static_cast<double>(droppedFrames_); }
  QString lastErrorText() const;
  QString copiedSessionIdText() const;
  QVariantList sessionsList() const;

  RecordingCore core_;
  Later later_;
  Pasteboard pasteboard_;
  bool isRecording_ = false;
  std::int64_t elapsedMs_ = 0;
  double level_ = 0.0;
  std::int64_t chapterCount_ = 0;
  std::int64_t droppedFrames_ = 0;
  bool busy_ = false;
  std::optional<std::string> lastError_;
  std::vector<Session> sessions_;
  std::optional<std::string> copiedSessionId_;
  QTimer* timer_ = nullptr;
  std::uint64_t loadsRequested_ = 0;
  QThreadPool togglePool_;
  QThreadPool utilityPool_;
};

}  // namespace torvex::models
