#pragma once

// The rules of the settings window's MIDI tab: the rows it shows of the
// MIDI status that the window's SettingsModel publishes (one per input
// port, one per loaded mapping, their badges and the port pickers' values),
// and its actions, each one core operation through MidiCore followed by a
// one-line report: pinning a mapping to a port (or back to auto-detection,
// or none), importing a mapping file (asking before it replaces a user
// mapping of the same name), exporting a loaded map, and opening the
// mappings folder in the file manager.
//
// A report shows the core's error text (a failure), else the action's own
// success text, and clears itself 4 s later; a clear is never cancelled, so
// a report that follows another within 4 s goes with the earlier one's
// clear. Every report refreshes the window's model at once, so the rows show
// the new state.
//
// The pickers: a port's picker shows its stored pin (none: "Auto"); a pin
// that names no listed map by its device name shows no choice. Its rows are
// published again with every status the window reads, so a picker the user
// moved shows the stored pin again once the status comes back.
//
// Main thread only: the core operations are synchronous, as they are quick
// and the user waits for the import or export to finish anyway.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <qqml.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/midi_core.h"
#include "settings/settings_model.h"
#include "shell/palette_role.h"

namespace torvex::models {

class MidiSettingsTabModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(torvex::models::SettingsModel* settings READ settings WRITE setSettings NOTIFY settingsChanged)
  // Whether a MIDI status has been read.
  Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY rowsChanged)
  // One per port: {id, name, connected, detail, detailKind ("reason", "map"
  // or "none"), badge (null or {text, role, tooltip}), pickerValue,
  // pickerIndex (-1: no choice)}.
  Q_PROPERTY(QVariantList ports READ portRows NOTIFY rowsChanged)
  // One per loaded map: {file, deviceName, origin (a badge or null), badge
  // (a badge or null), mappings, countTooltip}.
  Q_PROPERTY(QVariantList maps READ mapRows NOTIFY rowsChanged)
  // Every picker's choices: {text, value, separator}; changes only with the
  // maps' device names.
  Q_PROPERTY(QVariantList pickerChoices READ pickerChoicesList NOTIFY choicesChanged)
  // The names of the ports, for the learn sheet's picker.
  Q_PROPERTY(QStringList portNames READ portNames NOTIFY rowsChanged)
  // The report line's text; null while none is shown.
  Q_PROPERTY(QVariant actionStatus READ actionStatusValue NOTIFY reportChanged)
  Q_PROPERTY(bool actionIsError READ actionIsError NOTIFY reportChanged)
  Q_PROPERTY(bool learnOpen READ learnOpen WRITE setLearnOpen NOTIFY learnOpenChanged)
  // The replace question of an import that clashes with a user mapping.
  Q_PROPERTY(bool replaceAsked READ replaceAsked NOTIFY replaceChanged)
  Q_PROPERTY(QString replaceMessage READ replaceMessage CONSTANT)
  Q_PROPERTY(QString replaceDetail READ replaceDetailText NOTIFY replaceChanged)

 public:
  static constexpr int kReportMs = 4000;

  struct Badge {
    std::string text;
    PaletteRole role = PaletteRole::accent;
    std::optional<std::string> tooltip;
    bool operator==(const Badge&) const = default;
  };

  // What a port row shows under its name: the reason it cannot be used,
  // else its map with the map's test badge, else "No mapping".
  struct PortDetail {
    enum class Kind { reason, map, none };
    Kind kind = Kind::none;
    std::string text;
    std::optional<Badge> badge;
    bool operator==(const PortDetail&) const = default;
  };

  // Opens a folder in the file manager.
  using OpenFolder = std::function<void(const QString& folder)>;

  // Over the shared core, Qt's timers and the desktop's file manager.
  explicit MidiSettingsTabModel(QObject* parent = nullptr);
  MidiSettingsTabModel(std::shared_ptr<MidiCore> core, std::shared_ptr<MidiTimers> timers, OpenFolder openFolder,
                       QObject* parent = nullptr);

  SettingsModel* settings() const { return settings_.data(); }
  void setSettings(SettingsModel* settings);

  // ---- the rules ----
  static std::optional<Badge> testedBadge(const std::optional<bool>& tested);
  static std::optional<Badge> sourceBadge(const std::string& source);
  // The badge after a map's origin: "UNSUPPORTED" with the reason, else its test badge.
  static std::optional<Badge> mapStateBadge(const SettingsModel::MidiMapRow& map);
  static PortDetail portDetail(const SettingsModel::MidiPort& port);
  // The stored pin, "auto" when there is none.
  static std::string pickerValue(const SettingsModel::MidiPort& port);
  // The choice showing `value`: 0 "Auto", 1 "None", 2 the divider, then the
  // maps in order by device name; -1 when none shows it.
  static int pickerIndex(const std::string& value, const std::vector<SettingsModel::MidiMapRow>& maps);
  // The error an answer reports: its "error" text; "unreadable response"
  // for a text that is not a JSON object; none otherwise.
  static std::optional<std::string> errorIn(const std::string& answer);
  // The folder "Reveal Mappings Folder" opens: the status's mappings folder,
  // else (no status, or one without it) the data folder + "/midi-mappings".
  std::string mappingsFolder() const;

  // ---- the actions ----
  // A picker's choice: pins `value` ("auto", "none" or a map's device name)
  // to the port; an empty value (the divider) does nothing.
  Q_INVOKABLE void pick(const QString& portName, const QString& value);
  void loadMap(const std::string& device, const std::string& value);
  // The open panel's file: imports it, asking first when it would replace.
  Q_INVOKABLE void importChosen(const QUrl& file);
  void importFile(const std::string& path);
  Q_INVOKABLE void confirmReplace();
  Q_INVOKABLE void cancelReplace();
  // The save panel's file for the map row `file` (shown as `deviceName`).
  Q_INVOKABLE void exportChosen(const QString& file, const QString& deviceName, const QUrl& destination);
  void exportMap(const std::string& file, const std::string& deviceName, const std::string& destination);
  // Where the save panel starts: the home folder.
  Q_INVOKABLE QUrl exportFolder() const;
  Q_INVOKABLE void revealMappingsFolder();
  // The outcome of an action (see the top).
  void report(const std::string& answer, const std::string& successText);

  // ---- state ----
  bool hasStatus() const { return settings_ && settings_->midi().has_value(); }
  const std::optional<std::string>& actionStatus() const { return actionStatus_; }
  bool actionIsError() const { return actionIsError_; }
  bool learnOpen() const { return learnOpen_; }
  void setLearnOpen(bool open);
  bool replaceAsked() const { return pendingImport_.has_value(); }
  QString replaceMessage() const { return QStringLiteral("Replace existing mapping?"); }
  // "A user mapping named <file> already exists. Replace it with the imported file?"
  const std::string& replaceDetail() const { return replaceDetail_; }

  QVariantList portRows() const;
  QVariantList mapRows() const;
  QVariantList pickerChoicesList() const { return choices_; }
  QStringList portNames() const;

 Q_SIGNALS:
  void settingsChanged();
  void rowsChanged();
  void choicesChanged();
  void reportChanged();
  void learnOpenChanged();
  void replaceChanged();

 private:
  void statusArrived();
  void setReport(std::optional<std::string> text, bool isError);
  QString replaceDetailText() const { return QString::fromStdString(replaceDetail_); }
  QVariant actionStatusValue() const;
  std::vector<SettingsModel::MidiPort> ports() const;
  std::vector<SettingsModel::MidiMapRow> maps() const;

  std::shared_ptr<MidiCore> core_;
  std::shared_ptr<MidiTimers> timers_;
  OpenFolder openFolder_;
  QPointer<SettingsModel> settings_;
  QMetaObject::Connection statusConnection_;
  QVariantList choices_;
  std::optional<std::string> actionStatus_;
  bool actionIsError_ = false;
  bool learnOpen_ = false;
  // The import waiting for the replace answer: its path and file name.
  std::optional<std::pair<std::string, std::string>> pendingImport_;
  std::string replaceDetail_;
};

}  // namespace torvex::models
