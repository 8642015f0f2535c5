/*
 * Presents the preparation model to QML as ready-to-show values for the job panel and the
 * dashboard, and passes user actions back to it. The panel and dashboard getters compute their
 * values from the model on each read and cache nothing, so they depend on one relayed signal,
 * changed, to be read again. setModel must therefore run first and swaps the relays along with the
 * model; until then the getters return neutral values. The import part reads nothing from the
 * model and only hands it picked folders.
 */
#include "prep/prep_workspace_items.h"

#include <charconv>

#include "shell/palette_role.h"
#include "shell/text_values.h"
#include "prep/prep_dashboard_logic.h"
#include "prep/prep_job_panel_texts.h"

namespace torvex::qml {

using models::qs;
using models::qsView;

namespace panel = models::prep_job_panel;
namespace dash = models::prep_dashboard;

namespace {

QString role(models::PaletteRole r) { return qsView(models::roleName(r)); }

QString decimal(std::int64_t value) {
  // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run out
  // of room and its error code needs no check. to_chars writes no terminating zero, hence the
  // length taken from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

const char* actionName(dash::RiskAction action) {
  // runRisk compares against these same words. A spelling changed on one side only would make the
  // action start nothing, without any error.
  switch (action) {
    case dash::RiskAction::analyze:
      return "analyze";
    case dash::RiskAction::fingerprint:
      return "fingerprint";
    case dash::RiskAction::enrich:
      return "enrich";
    case dash::RiskAction::separate:
      return "separate";
    case dash::RiskAction::reviewDuplicates:
      return "reviewDuplicates";
    case dash::RiskAction::scanDuplicates:
      return "scanDuplicates";
  }
  return "";
}

// Connects every listed change signal of the model to `changed`.
template <class Self>
std::vector<QMetaObject::Connection> follow(Self* self, models::PrepModel* model,
                                            std::initializer_list<void (models::PrepModel::*)()> signals) {
  std::vector<QMetaObject::Connection> out;
  // Each model signal is connected straight to the signal changed, with no slot between. The
  // connections are handed back because setModel has to cut exactly these when the model is
  // replaced.
  for (auto signal : signals) out.push_back(QObject::connect(model, signal, self, &Self::changed));
  return out;
}

}  // namespace

// ---- job panel ----

PrepJobPanelState::PrepJobPanelState(QObject* parent) : QObject(parent) {}

void PrepJobPanelState::setModel(QObject* model) {
  // An object of another type casts to null and is treated like no model at all.
  auto* prep = qobject_cast<models::PrepModel*>(model);
  // Setting the same model again must stop here, or the getters' users would be notified for
  // nothing.
  if (prep == model_.data()) return;
  // Without this the previous model would go on triggering changed although the getters no longer
  // read it.
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  model_ = prep;
  if (prep != nullptr) {
    connections_ =
        follow(this, prep, {&models::PrepModel::activeJobChanged, &models::PrepModel::lastFinishedJobChanged});
  }
  // Both signals come after model_ is assigned, so handlers already read the new model. changed is
  // sent here as well because swapping or removing the model alters the values without any signal
  // from the model itself.
  Q_EMIT modelChanged();
  Q_EMIT changed();
}

const models::PrepJobStatus* PrepJobPanelState::shown() const {
  if (model_ == nullptr) return nullptr;
  // Callers use this pointer within one read and do not store it, since the model may replace or
  // drop its job statuses between two reads.
  return panel::shownStatus(model_->activeJob(), model_->lastFinishedJob());
}

QString PrepJobPanelState::form() const {
  if (model_ == nullptr) return QStringLiteral("none");
  switch (panel::form(model_->activeJob(), model_->lastFinishedJob())) {
    case panel::Form::running:
      return QStringLiteral("running");
    case panel::Form::finished:
      return QStringLiteral("finished");
    case panel::Form::none:
      break;
  }
  return QStringLiteral("none");
}

QString PrepJobPanelState::jobId() const {
  const auto* s = shown();
  if (s == nullptr) return {};
  // Job ids are unsigned 64-bit, so decimal(), which takes a signed value, would show those above
  // 2^63 - 1 as negative. Text also keeps ids past 2^53 exact in JavaScript.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, s->jobId);
  return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

QString PrepJobPanelState::kindLabel() const {
  const auto* s = shown();
  return s != nullptr ? qs(s->kindLabel()) : QString();
}

QString PrepJobPanelState::countText() const {
  const auto* s = shown();
  return s != nullptr ? qs(panel::countText(*s)) : QString();
}

double PrepJobPanelState::progress() const {
  const auto* s = shown();
  if (s == nullptr) return -1.0;
  // -1 stands for a progress that is not known, which keeps it apart from a real 0.0 at the start
  // of a job.
  return panel::progress(*s).value_or(-1.0);
}

bool PrepJobPanelState::showsCurrent() const {
  const auto* s = shown();
  return s != nullptr && panel::showsCurrent(*s);
}

QString PrepJobPanelState::current() const {
  const auto* s = shown();
  return s != nullptr ? qs(s->current) : QString();
}

QString PrepJobPanelState::stateIcon() const {
  const auto* s = shown();
  return s != nullptr ? qsView(panel::stateIcon(s->state).icon) : QString();
}

QString PrepJobPanelState::stateRole() const {
  const auto* s = shown();
  // Icon and role come from the same stateIcon entry, so the two getters stay matched for a given
  // state.
  return s != nullptr ? role(panel::stateIcon(s->state).role) : QString();
}

QString PrepJobPanelState::title() const {
  const auto* s = shown();
  return s != nullptr ? qs(panel::finishedTitle(*s)) : QString();
}

QString PrepJobPanelState::summary() const {
  const auto* s = shown();
  return s != nullptr ? qs(panel::summary(*s)) : QString();
}

bool PrepJobPanelState::showsErrors() const {
  const auto* s = shown();
  return s != nullptr && panel::showsErrors(*s);
}

QString PrepJobPanelState::errorLabel() const {
  const auto* s = shown();
  return s != nullptr ? qs(panel::errorLabel(s->errorCount)) : QString();
}

QStringList PrepJobPanelState::errors() const {
  QStringList out;
  if (const auto* s = shown()) {
    for (const std::string& e : s->errors) out << qs(e);
  }
  return out;
}

QString PrepJobPanelState::overflowLine() const {
  const auto* s = shown();
  if (s == nullptr) return {};
  const auto line = panel::overflowLine(*s);
  return line ? qs(*line) : QString();
}

// ---- dashboard ----

PrepDashboardState::PrepDashboardState(QObject* parent) : QObject(parent) {}

void PrepDashboardState::setModel(QObject* model) {
  auto* prep = qobject_cast<models::PrepModel*>(model);
  if (prep == model_.data()) return;
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  model_ = prep;
  if (prep != nullptr) {
    // The list covers each model value the getters below read. A getter that starts reading
    // another one needs its signal added here, or QML keeps showing the old value.
    connections_ = follow(this, prep,
                          {&models::PrepModel::statsChanged, &models::PrepModel::activeJobChanged,
                           &models::PrepModel::lastFinishedJobChanged, &models::PrepModel::acoustidKeyPresentChanged,
                           &models::PrepModel::acoustidKeySourceChanged, &models::PrepModel::duplicateGroupsChanged,
                           &models::PrepModel::duplicatesLoadedChanged});
  }
  Q_EMIT modelChanged();
  Q_EMIT changed();
}

// No model counts as an empty library; the test comes first so that stats() is not reached through
// null.
bool PrepDashboardState::showsEmptyState() const { return model_ == nullptr || dash::showsEmptyState(model_->stats()); }

double PrepDashboardState::readiness() const { return model_ != nullptr ? dash::readiness(model_->stats()) : 0.0; }

// Text and role both start from readiness(), so without a model they are those of 0.0.
QString PrepDashboardState::percentText() const { return qs(dash::readinessPercentText(readiness())); }

QString PrepDashboardState::subtitle() const {
  return model_ != nullptr ? qs(dash::readinessSubtitle(model_->stats())) : QString();
}

QString PrepDashboardState::readinessRole() const { return role(dash::readinessRole(readiness())); }

QString PrepDashboardState::totalText() const { return decimal(model_ != nullptr ? model_->stats().total : 0); }

QString PrepDashboardState::cratesText() const {
  // A missing crate count shows as 0, and tagsText does the same; separatedText returns empty text
  // instead, so that a missing count differs from a counted 0.
  return decimal(model_ != nullptr ? model_->stats().crates.value_or(0) : 0);
}

QString PrepDashboardState::tagsText() const {
  return decimal(model_ != nullptr ? model_->stats().tags.value_or(0) : 0);
}

QString PrepDashboardState::separatedText() const {
  if (model_ == nullptr || !model_->stats().separated) return {};
  return decimal(*model_->stats().separated);
}

QVariantList PrepDashboardState::riskItems() const {
  QVariantList out;
  if (model_ == nullptr) return out;
  dash::RiskInputs inputs;
  inputs.stats = model_->stats();
  // Only the active job counts as running; a finished one still on display does not.
  inputs.jobRunning = model_->activeJob().has_value();
  inputs.acoustidKeyPresent = model_->acoustidKeyPresent();
  inputs.duplicatesLoaded = model_->duplicatesLoaded();
  inputs.duplicateGroupCount = model_->duplicateGroups().size();
  for (const dash::RiskItem& item : dash::riskItems(inputs)) {
    // A count below 1 gives empty text, so 12 becomes "12" and 0 shows no number. The action entry
    // holds the word that runRisk accepts.
    out.push_back(QVariantMap{{"icon", qs(item.icon)},
                              {"title", qs(item.title)},
                              {"detail", qs(item.detail)},
                              {"countText", item.count >= 1 ? decimal(item.count) : QString()},
                              {"actionTitle", qs(item.actionTitle)},
                              {"action", QString::fromLatin1(actionName(item.action))},
                              {"disabled", item.disabled}});
  }
  return out;
}

QVariantMap PrepDashboardState::jobStateLine() const {
  // Without a model the line keeps its default values, and they still go through the same mapping
  // below, so QML gets all five keys either way.
  dash::JobStateLine line;
  if (model_ != nullptr) line = dash::jobStateLine(model_->activeJob(), model_->lastFinishedJob(), model_->stats());
  const char* kind = line.kind == dash::JobStateLine::Kind::running    ? "running"
                     : line.kind == dash::JobStateLine::Kind::finished ? "finished"
                                                                       : "idle";
  return {{"kind", QString::fromLatin1(kind)},
          {"text", qs(line.text)},
          {"icon", qsView(line.icon)},
          {"iconRole", role(line.iconRole)},
          {"textRole", role(line.textRole)}};
}

QString PrepDashboardState::keyDotRole() const {
  return role(dash::keyDotRole(model_ != nullptr && model_->acoustidKeyPresent()));
}

QString PrepDashboardState::keySourceNote() const {
  if (model_ == nullptr) return {};
  const auto note = dash::keySourceNote(model_->acoustidKeySource());
  return note ? qs(*note) : QString();
}

QString PrepDashboardState::keyPlaceholder() const {
  // Without a model the placeholder is the one for no key and no source.
  if (model_ == nullptr) return qs(dash::keyPlaceholder(false, std::nullopt));
  return qs(dash::keyPlaceholder(model_->acoustidKeyPresent(), model_->acoustidKeySource()));
}

QString PrepDashboardState::keyExplanation() const { return qs(dash::keyExplanation(dash::keyShipsWithBuild())); }

bool PrepDashboardState::canSaveKey(const QString& input) const { return dash::canSaveKey(input.toStdString()); }

QString PrepDashboardState::runRisk(const QString& action) {
  // Reviewing starts no job, so it is answered before the model check. "duplicates" is the one
  // non-empty result and leaves the next step to the caller; the other actions return empty text.
  if (action == QLatin1String("reviewDuplicates")) return QStringLiteral("duplicates");
  if (model_ == nullptr) return {};
  // true is onlyMissing in these four calls; the duplicate scan has no such choice. An unknown
  // word matches no branch and starts nothing.
  if (action == QLatin1String("analyze")) {
    model_->startAnalyze(true);
  } else if (action == QLatin1String("fingerprint")) {
    model_->startFingerprint(true);
  } else if (action == QLatin1String("enrich")) {
    model_->startEnrich(true);
  } else if (action == QLatin1String("separate")) {
    model_->startSeparate(true);
  } else if (action == QLatin1String("scanDuplicates")) {
    model_->startDuplicateScan();
  }
  return {};
}

// ---- import ----

PrepImportState::PrepImportState(QObject* parent) : QObject(parent) {}

void PrepImportState::setModel(QObject* model) {
  auto* prep = qobject_cast<models::PrepModel*>(model);
  if (prep == model_.data()) return;
  // No signals are followed here, because this class shows none of the model's values.
  model_ = prep;
  Q_EMIT modelChanged();
}

void PrepImportState::addPicked(const QUrl& folder) {
  // addFolder takes a file path, so a URL with a scheme other than file is ignored.
  if (model_ == nullptr || !folder.isLocalFile()) return;
  const QString path = folder.toLocalFile();
  // A bare "file:" URL passes as local yet has no path, so it needs this second check.
  if (path.isEmpty()) return;
  model_->addFolder(path);
}

}  // namespace torvex::qml
