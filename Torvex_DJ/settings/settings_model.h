#pragma once

// The live model behind the settings window: engine statistics and MIDI
// status refreshed once a second, the output devices, the saved master and
// headphone (cue) devices, and device switches that run off the main thread
// with a short error text when one fails. It calls the core's operation
// wrappers directly, the MIDI status through MidiCore; no refresh ever
// reports an error.
//
// Main thread only; the switch calls and the MIDI status read run on
// background threads and publish on the main thread.

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>
#include <qqml.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/midi_core.h"

namespace torvex::models {

class SettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool switching READ switching NOTIFY switchingChanged)
  Q_PROPERTY(QString deviceError READ deviceErrorText NOTIFY deviceErrorChanged)
  // {name, isDefault} per device, in order.
  Q_PROPERTY(QVariantList devices READ devicesList NOTIFY devicesChanged)
  // The EngineStats fields by name; an empty map while there are none.
  Q_PROPERTY(QVariantMap stats READ statsMap NOTIFY statsChanged)
  // The stored choices; null is the system default (master) or no cue output.
  Q_PROPERTY(QVariant masterSelection READ masterSelectionValue NOTIFY selectionChanged)
  Q_PROPERTY(QVariant cueSelection READ cueSelectionValue NOTIFY selectionChanged)
  Q_PROPERTY(bool polling READ polling NOTIFY pollingChanged)
  // The MIDI status: null until one has been read (and after an answer that
  // is not a JSON object), else {ports: [{id, name, connected, map,
  // mapSource, tested, unsupportedReason, overrideValue}], maps: [{file,
  // deviceName, source, tested, mappings, unsupportedReason}], mappingsDir,
  // learnActive}, absent optional fields as null.
  Q_PROPERTY(QVariant midi READ midiValue NOTIFY midiChanged)

 public:
  struct OutputDevice {
    std::string name;
    bool isDefault = false;
    bool operator==(const OutputDevice&) const = default;
  };

  struct EngineStats {
    std::int64_t deviceSampleRate = 0;
    std::int64_t engineSampleRate = 0;
    std::int64_t bufferFrames = 0;
    std::int64_t callbackCount = 0;
    std::int64_t underruns = 0;
    std::int64_t commandOverruns = 0;
    std::optional<std::string> mainDevice;
    std::optional<std::string> cueDevice;
    bool operator==(const EngineStats&) const = default;
  };

  struct MidiPort {
    std::string id;
    std::string name;
    bool connected = false;
    std::optional<std::string> map;
    std::optional<std::string> mapSource;
    std::optional<bool> tested;
    std::optional<std::string> unsupportedReason;
    std::optional<std::string> overrideValue;
    bool operator==(const MidiPort&) const = default;
  };

  struct MidiMapRow {
    std::string file;
    std::string deviceName;
    std::string source = "bundled";
    std::optional<bool> tested;
    std::int64_t mappings = 0;
    std::optional<std::string> unsupportedReason;
    bool operator==(const MidiMapRow&) const = default;
  };

  struct MidiStatus {
    std::vector<MidiPort> ports;
    std::vector<MidiMapRow> maps;
    std::string mappingsDir;
    bool learnActive = false;
    bool operator==(const MidiStatus&) const = default;
  };

  // What the view tool shows in place of the core's answers: a model made
  // while a seed is installed takes it and reads nothing from the core.
  struct ViewSeed {
    std::vector<OutputDevice> devices;
    std::optional<EngineStats> stats;
    std::optional<std::string> masterSelection;
    std::optional<std::string> cueSelection;
    std::optional<std::string> deviceError;
    bool switching = false;
    std::optional<MidiStatus> midi;
  };
  static void installViewSeed(std::optional<ViewSeed> seed);

  // The device switch operation: takes the optional name, may throw.
  using DeviceCall = std::function<void(const std::optional<std::string>&)>;

  explicit SettingsModel(QObject* parent = nullptr);
  ~SettingsModel() override;

  const std::vector<OutputDevice>& devices() const { return devices_; }
  const std::optional<EngineStats>& stats() const { return stats_; }
  const std::optional<MidiStatus>& midi() const { return midi_; }
  const std::optional<std::string>& masterSelection() const { return masterSelection_; }
  const std::optional<std::string>& cueSelection() const { return cueSelection_; }
  const std::optional<std::string>& deviceError() const { return deviceError_; }
  bool switching() const { return switching_; }
  bool polling() const { return timer_ != nullptr; }
  // A MIDI status read is out.
  bool midiReading() const { return midiInFlight_; }
  // Switches started and not yet ended.
  int switchesInFlight() const { return switchesInFlight_; }
  QString deviceErrorText() const;
  // The one-second refresh timer; its owner stops it (invalidate and clear).
  QTimer* timer() const { return timer_; }
  Q_INVOKABLE void stopPolling();
  // The core the MIDI status is read from (MidiCore::shared() at first).
  void setMidiCore(std::shared_ptr<MidiCore> core) { midiCore_ = std::move(core); }

  Q_INVOKABLE void startPolling();
  // The engine statistics now; the MIDI status once its read (on a worker)
  // ends. Asked for while a read is out, the status is read once more when
  // that one ends, so what the window shows is never older than the ask.
  void refreshLive();
  void refreshDevices();
  void refreshPersistedSelection();
  void selectMaster(const std::optional<std::string>& name);
  void selectCue(const std::optional<std::string>& name);
  // The pickers' writes: null or an empty text is no name.
  Q_INVOKABLE void chooseMaster(const QVariant& name);
  Q_INVOKABLE void chooseCue(const QVariant& name);

  static std::optional<EngineStats> parseStats(const std::string& json);
  static std::optional<MidiStatus> parseMidi(const std::string& json);

 Q_SIGNALS:
  void devicesChanged();
  void statsChanged();
  void midiChanged();
  void selectionChanged();
  void deviceErrorChanged();
  void switchingChanged();
  void pollingChanged();

 private:
  void applyDevice(const std::optional<std::string>& name, const std::string& label, DeviceCall call);
  void setSwitching(bool value);
  void setDeviceError(std::optional<std::string> error);
  QVariantList devicesList() const;
  QVariantMap statsMap() const;
  QVariant masterSelectionValue() const;
  QVariant cueSelectionValue() const;
  QVariant midiValue() const;
  void readMidi();

  std::vector<OutputDevice> devices_;
  std::optional<EngineStats> stats_;
  std::optional<MidiStatus> midi_;
  std::optional<std::string> masterSelection_;
  std::optional<std::string> cueSelection_;
  std::optional<std::string> deviceError_;
  bool switching_ = false;
  int switchesInFlight_ = 0;
  bool seeded_ = false;
  QTimer* timer_ = nullptr;
  // One thread: switches reach the core in the order they were chosen.
  QThreadPool switchPool_;
  std::shared_ptr<MidiCore> midiCore_;
  bool midiInFlight_ = false;
  bool midiAgain_ = false;
  QThreadPool midiPool_;
};

}  // namespace torvex::models
