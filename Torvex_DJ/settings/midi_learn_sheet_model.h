#pragma once

// The rules of the MIDI learn sheet: it binds one moved control of a
// controller to one of 19 deck and mixer actions through the core's learn
// session (ffi_midi_learn). "start" opens a session (on one port, or any),
// a poll every 0.25 s asks "next" without waiting until a control is
// captured, "assign" writes the binding into a user mapping of the device
// that the core loads at once, and "stop" ends the session. After an assign
// the session goes on listening, so the next control moved is captured
// without a restart.
//
// close stops the core's session only when this sheet started one, and runs
// at most once per session: the "Done" button, the sheet's closing and the
// model's end (a sheet that goes with its window) all run it, and the later
// runs find nothing to stop.
//
// Main thread only: every exchange is synchronous, and "next" asks the core
// not to wait.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <qqml.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/midi_core.h"

namespace torvex::models {

class MidiLearnSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The ports to listen to, by name; "Any device" comes before them.
  Q_PROPERTY(QStringList ports READ ports WRITE setPorts NOTIFY portsChanged)
  // The port listened to; empty: any.
  Q_PROPERTY(QString device READ deviceText WRITE setDevice NOTIFY deviceChanged)
  Q_PROPERTY(bool listening READ listening NOTIFY stateChanged)
  Q_PROPERTY(bool hasCaptured READ hasCaptured NOTIFY stateChanged)
  // The captured control's two lines (empty while none is captured).
  Q_PROPERTY(QString capturedLine READ capturedLine NOTIFY stateChanged)
  Q_PROPERTY(QString capturedDetail READ capturedDetail NOTIFY stateChanged)
  // The Assign section's status line; null while none is shown.
  Q_PROPERTY(QVariant status READ statusValue NOTIFY stateChanged)
  Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY stateChanged)
  Q_PROPERTY(int actionIndex READ actionIndex WRITE setActionIndex NOTIFY actionIndexChanged)
  // "focused", "a" or "b".
  Q_PROPERTY(QString deck READ deckText WRITE setDeck NOTIFY deckChanged)
  // The pickers' choices as {text, value}: "Any device" ("") and the ports
  // by name; the actions' labels by index.
  Q_PROPERTY(QVariantList controllerChoices READ controllerChoices NOTIFY portsChanged)
  Q_PROPERTY(QVariantList actionChoices READ actionChoices CONSTANT)

 public:
  static constexpr int kPollMs = 250;

  // One learnable action: its picker label, the action as the mapping file
  // writes it, and the value mapping sent with it.
  struct LearnAction {
    std::string label;
    nlohmann::json json;
    std::optional<nlohmann::json> vm;
    // Driven by a fader or a knob (the sheet does not read it).
    bool continuous = false;
  };

  // The 19 actions in picker order: the picker stores the index.
  static const std::vector<LearnAction>& actions();
  // One exchange: the parameters as compact JSON ("{}" when they cannot be
  // written), the answer as an object (an empty one for anything else).
  static nlohmann::json learnCall(MidiCore& core, const std::string& dataDir, const std::string& mode,
                                  const nlohmann::json& params);
  // The captured control's lines: "<event type>  ·  channel <n>[  ·  number
  // <n>]" and "<device>  ·  <value shape>" (missing texts "?", a missing
  // channel -1, a missing number left out).
  static std::pair<std::string, std::string> capturedLines(const nlohmann::json& captured);

  // Over the shared core and Qt's timers.
  explicit MidiLearnSheetModel(QObject* parent = nullptr);
  MidiLearnSheetModel(std::shared_ptr<MidiCore> core, std::shared_ptr<MidiTimers> timers, QObject* parent = nullptr);
  // A sheet that goes without close (with its window) ends its session too.
  ~MidiLearnSheetModel() override;

  // "Start Listening" / "Restart Listening".
  Q_INVOKABLE void start();
  // One tick of the poll timer.
  void poll();
  // "Assign to Captured Control".
  Q_INVOKABLE void assign();
  // "Done", and the sheet's closing: ends the poll and the session this
  // sheet started, then asks the view to go (dismissed).
  Q_INVOKABLE void close();

  const QStringList& ports() const { return ports_; }
  void setPorts(const QStringList& ports);
  const std::string& device() const { return device_; }
  void setDevice(const QString& device);
  bool listening() const { return listening_; }
  const std::optional<nlohmann::json>& captured() const { return captured_; }
  bool hasCaptured() const { return captured_.has_value(); }
  const std::optional<std::string>& status() const { return status_; }
  bool statusIsError() const { return statusIsError_; }
  int actionIndex() const { return actionIndex_; }
  void setActionIndex(int index);
  const std::string& deck() const { return deck_; }
  void setDeck(const QString& deck);
  bool polling() const { return pollTimer_ != nullptr; }
  QVariantList controllerChoices() const;
  QVariantList actionChoices() const;
  QString capturedLine() const;
  QString capturedDetail() const;

 Q_SIGNALS:
  void portsChanged();
  void deviceChanged();
  void stateChanged();
  void actionIndexChanged();
  void deckChanged();
  // close ran: the view closes the sheet.
  void dismissed();

 private:
  nlohmann::json call(const std::string& mode, const nlohmann::json& params);
  // Ends the poll, and the core's session when this sheet started one.
  void stopSession();
  QString deviceText() const { return QString::fromStdString(device_); }
  QString deckText() const { return QString::fromStdString(deck_); }
  QVariant statusValue() const;

  std::shared_ptr<MidiCore> core_;
  std::shared_ptr<MidiTimers> timers_;
  QStringList ports_;
  std::string device_;
  bool listening_ = false;
  std::optional<nlohmann::json> captured_;
  std::optional<std::string> status_;
  bool statusIsError_ = false;
  int actionIndex_ = 0;
  std::string deck_ = "focused";
  std::unique_ptr<MidiTimers::Repeating> pollTimer_;
};

}  // namespace torvex::models
