/*
 * Turns the MIDI status held by the SettingsModel into rows, badges and picker choices, and runs
 * the tab's actions. Rows are worked out from that status at each read; the picker choices are
 * kept in choices_. Pinning, importing and exporting call the core and hand its answer to report,
 * which shows the outcome, refreshes the settings model and starts the timer that clears the line.
 * A new status comes back through midiChanged to statusArrived, which publishes the rows. An
 * import that clashes with a user mapping leaves this path and waits in pendingImport_ for
 * confirmReplace or cancelReplace.
 */
#include "settings/midi_settings_tab_model.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include <utility>

#include <nlohmann/json.hpp>

#include "shell/chrome_paths.h"
#include "shell/text_values.h"

namespace torvex::models {

using nlohmann::json;

namespace {

QVariant badgeValue(const std::optional<MidiSettingsTabModel::Badge>& badge) {
  if (!badge) return qmlNull();
  // A missing tooltip becomes an empty string, so QML finds text under that key for every badge.
  return QVariantMap{{"text", qs(badge->text)},
                     {"role", qs(std::string(roleName(badge->role)))},
                     {"tooltip", qs(badge->tooltip.value_or(std::string()))}};
}

QVariantMap choice(const QString& text, const QString& value, bool separator = false) {
  return {{"text", text}, {"value", value}, {"separator", separator}};
}

void openInFileManager(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

}  // namespace

MidiSettingsTabModel::MidiSettingsTabModel(QObject* parent)
    : MidiSettingsTabModel(MidiCore::shared(), MidiTimers::qt(), &openInFileManager, parent) {}

MidiSettingsTabModel::MidiSettingsTabModel(std::shared_ptr<MidiCore> core, std::shared_ptr<MidiTimers> timers,
                                           OpenFolder openFolder, QObject* parent)
    : QObject(parent), core_(std::move(core)), timers_(std::move(timers)), openFolder_(std::move(openFolder)) {
  // Fills choices_ while there are no settings yet, so the pickers have "Auto", "None" and the
  // divider from the start.
  statusArrived();
}

void MidiSettingsTabModel::setSettings(SettingsModel* settings) {
  if (settings == settings_.data()) return;
  // Cut before the new connection is made, so the former model can no longer trigger
  // statusArrived. On the first call the connection is empty and this does nothing.
  QObject::disconnect(statusConnection_);
  settings_ = settings;
  if (settings != nullptr) {
    statusConnection_ = connect(settings, &SettingsModel::midiChanged, this, &MidiSettingsTabModel::statusArrived);
  }
  Q_EMIT settingsChanged();
  // Called directly because a status the new model already holds sends no signal, and because with
  // null settings the old rows have to disappear.
  statusArrived();
}

// Every status read republishes the rows, equal or not: a picker the user
// moved shows the stored pin again only through such a publication.
void MidiSettingsTabModel::statusArrived() {
  // These three entries take positions 0, 1 and 2, and the maps follow in status order.
  // pickerIndex relies on this layout, so the two have to change together.
  QVariantList choices{choice(QStringLiteral("Auto"), QStringLiteral("auto")),
                       choice(QStringLiteral("None"), QStringLiteral("none")), choice({}, {}, true)};
  for (const SettingsModel::MidiMapRow& m : maps()) choices.push_back(choice(qs(m.deviceName), qs(m.deviceName)));
  if (choices != choices_) {
    // Published before rowsChanged below, so that a row whose index points at a newly added map
    // finds that entry already in the picker's list.
    choices_ = std::move(choices);
    Q_EMIT choicesChanged();
  }
  Q_EMIT rowsChanged();
}

std::vector<SettingsModel::MidiPort> MidiSettingsTabModel::ports() const {
  // Without settings or a status this is an empty list, so the row builders need no check of their
  // own. The result is a copy, which the callers can go through without holding on to the status.
  return hasStatus() ? settings_->midi()->ports : std::vector<SettingsModel::MidiPort>{};
}

std::vector<SettingsModel::MidiMapRow> MidiSettingsTabModel::maps() const {
  return hasStatus() ? settings_->midi()->maps : std::vector<SettingsModel::MidiMapRow>{};
}

// ---- the rules ------------------------------------------------------------------

std::optional<MidiSettingsTabModel::Badge> MidiSettingsTabModel::testedBadge(const std::optional<bool>& tested) {
  // Three cases, not two: an unknown test state shows no badge, while a known false shows
  // "UNTESTED".
  if (!tested) return std::nullopt;
  if (*tested) return Badge{"TESTED", PaletteRole::good, "Verified on real hardware"};
  return Badge{"UNTESTED", PaletteRole::warn, "Built from vendor MIDI docs; not yet verified on real hardware"};
}

std::optional<MidiSettingsTabModel::Badge> MidiSettingsTabModel::sourceBadge(const std::string& source) {
  if (source == "user") return Badge{"USER", PaletteRole::accent, std::nullopt};
  if (source == "user_override") {
    return Badge{"CUSTOMIZED", PaletteRole::accent, "A user file overrides the bundled map of the same device name"};
  }
  return std::nullopt;
}

std::optional<MidiSettingsTabModel::Badge> MidiSettingsTabModel::mapStateBadge(const SettingsModel::MidiMapRow& map) {
  // The reason wins over the test state: a map marked tested that also has an unsupported reason
  // shows "UNSUPPORTED" only.
  if (map.unsupportedReason) return Badge{"UNSUPPORTED", PaletteRole::warn, map.unsupportedReason};
  return testedBadge(map.tested);
}

MidiSettingsTabModel::PortDetail MidiSettingsTabModel::portDetail(const SettingsModel::MidiPort& port) {
  // The order decides: a port that has both a reason and a map shows the reason, without the map's
  // name or test badge.
  if (port.unsupportedReason) return {PortDetail::Kind::reason, *port.unsupportedReason, std::nullopt};
  if (port.map) return {PortDetail::Kind::map, *port.map, testedBadge(port.tested)};
  return {PortDetail::Kind::none, "No mapping", std::nullopt};
}

std::string MidiSettingsTabModel::pickerValue(const SettingsModel::MidiPort& port) {
  return port.overrideValue.value_or("auto");
}

int MidiSettingsTabModel::pickerIndex(const std::string& value, const std::vector<SettingsModel::MidiMapRow>& maps) {
  if (value == "auto") return 0;
  if (value == "none") return 1;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    // The 3 skips "Auto", "None" and the divider: with maps A and B, the value "B" is found at i =
    // 1 and gives 4. If two maps share a device name, the first one is chosen.
    if (maps[i].deviceName == value) return static_cast<int>(i) + 3;
  }
  return -1;
}

std::optional<std::string> MidiSettingsTabModel::errorIn(const std::string& answer) {
  const json value = json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::string("unreadable response");
  const auto it = value.find("error");
  // Only a text counts as an error; an "error" of null or another kind is treated like a missing
  // one.
  if (it != value.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// A status without a mappings folder would otherwise open "" (the process's
// working folder, or nothing at all).
std::string MidiSettingsTabModel::mappingsFolder() const {
  if (hasStatus() && !settings_->midi()->mappingsDir.empty()) return settings_->midi()->mappingsDir;
  return ChromePaths::dataDir() + "/midi-mappings";
}

// ---- the actions ----------------------------------------------------------------

void MidiSettingsTabModel::pick(const QString& portName, const QString& value) {
  if (value.isEmpty()) return;
  loadMap(portName.toStdString(), value.toStdString());
}

void MidiSettingsTabModel::loadMap(const std::string& device, const std::string& value) {
  const std::string answer = core_->loadMap(ChromePaths::dataDir(), device, value);
  // The success text is built before the outcome is known; report shows it only when the answer
  // holds no error. The value "none" reads as a pin like any map name.
  report(answer, value == "auto" ? device + " returned to auto-detect" : "Pinned " + value + " to " + device);
}

void MidiSettingsTabModel::importChosen(const QUrl& file) {
  // toLocalFile gives an empty path for a URL that is not a local file, so such a choice is
  // dropped before it reaches the core.
  if (!file.isLocalFile()) return;
  importFile(file.toLocalFile().toStdString());
}

void MidiSettingsTabModel::importFile(const std::string& path) {
  const std::string name = QFileInfo(qs(path)).fileName().toStdString();
  const std::string answer = core_->importMap(ChromePaths::dataDir(), path, false);
  const std::optional<std::string> error = errorIn(answer);
  // The first try never overwrites, so it is the core that finds the clash. The clash is
  // recognised by these words in its error text: if the wording changed there, the question would
  // no longer appear and the error would be reported like any other.
  if (error && error->find("confirm overwrite") != std::string::npos) {
    // Takes the place of an import that was still waiting, so one question is open at a time. No
    // report is made here; it comes with the second import, if the user agrees.
    pendingImport_.emplace(path, name);
    replaceDetail_ = "A user mapping named " + name + " already exists. Replace it with the imported file?";
    Q_EMIT replaceChanged();
    return;
  }
  report(answer, "Imported " + name + " \u2014 loaded live");
}

void MidiSettingsTabModel::confirmReplace() {
  if (!pendingImport_) return;
  // Path and name move into locals because the pending import is reset before they are used.
  // Resetting first closes the question before the core is called, and a second confirm then finds
  // nothing to do.
  const auto [path, name] = std::move(*pendingImport_);
  pendingImport_.reset();
  Q_EMIT replaceChanged();
  // With overwrite set, the answer goes straight to report, so an error here is shown as text and
  // does not raise the question again.
  report(core_->importMap(ChromePaths::dataDir(), path, true), "Imported " + name + " (replaced)");
}

// Drops the waiting import without calling the core or showing a report; the status line keeps
// what it had.
void MidiSettingsTabModel::cancelReplace() {
  if (!pendingImport_) return;
  pendingImport_.reset();
  Q_EMIT replaceChanged();
}

void MidiSettingsTabModel::exportChosen(const QString& file, const QString& deviceName, const QUrl& destination) {
  if (!destination.isLocalFile()) return;
  exportMap(file.toStdString(), deviceName.toStdString(), destination.toLocalFile().toStdString());
}

void MidiSettingsTabModel::exportMap(const std::string& file, const std::string& deviceName,
                                     const std::string& destination) {
  // The core finds the map by file; deviceName serves only the report, which names the destination
  // without its folder, as in "Exported X to x.json".
  const std::string answer = core_->exportMap(ChromePaths::dataDir(), file, destination);
  report(answer, "Exported " + deviceName + " to " + QFileInfo(qs(destination)).fileName().toStdString());
}

QUrl MidiSettingsTabModel::exportFolder() const { return QUrl::fromLocalFile(QDir::homePath()); }

void MidiSettingsTabModel::revealMappingsFolder() {
  const QString folder = qs(mappingsFolder());
  QDir().mkpath(folder);  // a folder that cannot be made is opened all the same
  // Calling an empty std::function throws, so a model built without an opener makes the folder and
  // stops there.
  if (openFolder_) openFolder_(folder);
}

void MidiSettingsTabModel::report(const std::string& answer, const std::string& successText) {
  const std::optional<std::string> error = errorIn(answer);
  setReport(error ? *error : successText, error.has_value());
  // Done after a failure too: a picker the user moved has to go back to the stored pin when the
  // core refused the new one. Without settings, the report still shows and clears.
  if (settings_) {
    settings_->refreshDevices();
    settings_->refreshPersistedSelection();
    settings_->refreshLive();
  }
  // With reports at 0 s and 3 s, the first clear removes the second text at 4 s, and the clear at
  // 7 s finds nothing to change and emits nothing. The error flag is passed back as it stands, so
  // only the text changes. The model is the timer's context, so no clear runs after it is
  // destroyed.
  timers_->after(kReportMs, this, [this] { setReport(std::nullopt, actionIsError_); });
}

void MidiSettingsTabModel::setReport(std::optional<std::string> text, bool isError) {
  if (text == actionStatus_ && isError == actionIsError_) return;
  actionStatus_ = std::move(text);
  actionIsError_ = isError;
  Q_EMIT reportChanged();
}

void MidiSettingsTabModel::setLearnOpen(bool open) {
  if (open == learnOpen_) return;
  learnOpen_ = open;
  Q_EMIT learnOpenChanged();
}

// ---- what QML reads ---------------------------------------------------------------

QVariant MidiSettingsTabModel::actionStatusValue() const {
  return actionStatus_ ? QVariant(qs(*actionStatus_)) : qmlNull();
}

QVariantList MidiSettingsTabModel::portRows() const {
  // Indexed by the numeric value of PortDetail::Kind, so the order here has to match the enum's:
  // reason, map, none.
  static constexpr const char* kKinds[] = {"reason", "map", "none"};
  // Fetched once before the loop, since each call to maps copies the whole list and every port
  // looks its pin up in it.
  const auto mapList = maps();
  QVariantList rows;
  for (const SettingsModel::MidiPort& p : ports()) {
    const PortDetail detail = portDetail(p);
    const std::string value = pickerValue(p);
    rows.push_back(QVariantMap{{"id", qs(p.id)},
                               {"name", qs(p.name)},
                               {"connected", p.connected},
                               {"detail", qs(detail.text)},
                               {"detailKind", QString::fromLatin1(kKinds[static_cast<int>(detail.kind)])},
                               {"badge", badgeValue(detail.badge)},
                               {"pickerValue", qs(value)},
                               {"pickerIndex", pickerIndex(value, mapList)}});
  }
  return rows;
}

QVariantList MidiSettingsTabModel::mapRows() const {
  QVariantList rows;
  for (const SettingsModel::MidiMapRow& m : maps()) {
    // The count goes to QML as text and is used twice: 12 mappings give "12" in the row and "12
    // bindings" in the tooltip.
    const QString count = QString::number(m.mappings);
    rows.push_back(QVariantMap{{"file", qs(m.file)},
                               {"deviceName", qs(m.deviceName)},
                               {"origin", badgeValue(sourceBadge(m.source))},
                               {"badge", badgeValue(mapStateBadge(m))},
                               {"mappings", count},
                               {"countTooltip", count + QStringLiteral(" bindings")}});
  }
  return rows;
}

// Keeps the order of the status and does not filter, so ports that are disconnected or unsupported
// are listed as well.
QStringList MidiSettingsTabModel::portNames() const {
  QStringList names;
  for (const SettingsModel::MidiPort& p : ports()) names.push_back(qs(p.name));
  return names;
}

}  // namespace torvex::models
