/*
 * Holds an editable copy of the copilot's endpoint, model and key, and moves it to and from the
 * core. Loading applies the saved settings, asks for the endpoint's model list and then derives
 * the preset, in that order; edits stay here until a save action hands them over. Core calls run
 * on the worker, and their results come back through guarded closures that update the fields and
 * emit the one shared signal. Every endpoint change goes through setEndpoint, because the model
 * list belongs to the endpoint it was asked from.
 */
#include "assistants/copilot_settings_model.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "assistants/copilot_model.h"
#include "assistants/gateway.h"
#include "assistants/json_texts.h"
#include "shell/json_fields.h"

namespace torvex::models {

namespace {

// Stands for the custom row in the picker. It must differ from every listed model id, since
// chooseModelTag tells the two apart by this text alone.
constexpr const char* kCustomModelTag = "__custom__";

// Spaces and tabs off both ends (line breaks stay).
QString trimmedBlanks(const QString& text) {
  // A text of blanks only moves `start` up to `end`, which gives an empty result. "  a\n " becomes
  // "a\n", because the scan from the end stops at the line break.
  qsizetype start = 0;
  qsizetype end = text.size();
  const auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// White space and line breaks off both ends.
QString fullyTrimmed(const QString& text) { return text.trimmed(); }


}  // namespace

CopilotSettingsModel::CopilotSettingsModel(QObject* parent)
    : CopilotSettingsModel(CopilotCore::shared(), CoreWorker::Mode::pool, parent) {
  // The other constructor does not set this pointer, so refreshCopilot tests it before use.
  copilot_ = &CopilotModel::shared();
}

CopilotSettingsModel::CopilotSettingsModel(std::shared_ptr<CopilotCore> core, CoreWorker::Mode mode, QObject* parent)
    : QObject(parent), core_(std::move(core)), worker_(std::make_unique<CoreWorker>(this, mode)) {
  // With `this` as the timer's context, the step is dropped if the model is destroyed before the
  // delay is over.
  scheduleClear_ = [this](std::function<void()> step) { QTimer::singleShot(kStatusClearMs, this, std::move(step)); };
}

CopilotSettingsModel::~CopilotSettingsModel() { worker_.reset(); }

// No separator is added here, so the base has to end with a slash.
QString CopilotSettingsModel::endpointPrompt() { return gateway::apiBase() + QStringLiteral("api/v1"); }

bool CopilotSettingsModel::isGateway(const QString& endpoint) const {
  // A case-sensitive prefix test: any path below the base counts as the gateway, and white space
  // around the field is ignored.
  return fullyTrimmed(endpoint).startsWith(gateway::apiBase());
}

void CopilotSettingsModel::setPreset(const QString& preset) {
  // Unknown names are ignored, and choosing the current preset again does not reapply its
  // defaults.
  if (preset == preset_ || (preset != "quillon" && preset != "custom")) return;
  preset_ = preset;
  Q_EMIT changed();
  applyPresetDefaults();
}

void CopilotSettingsModel::setEndpoint(const QString& endpoint) {
  if (endpoint == endpoint_) return;
  endpoint_ = endpoint;
  // The old list describes another endpoint. A request still running is not stopped here;
  // applyCatalog drops its answer because the target no longer matches.
  catalog_.clear();
  catalogStatus_.reset();
  Q_EMIT changed();
}

void CopilotSettingsModel::setModel(const QString& model) {
  if (model == model_) return;
  model_ = model;
  Q_EMIT changed();
}

void CopilotSettingsModel::setApiKey(const QString& key) {
  if (key == apiKey_) return;
  apiKey_ = key;
  Q_EMIT changed();
}

void CopilotSettingsModel::setUseCustomModel(bool on) {
  if (on == useCustomModel_) return;
  useCustomModel_ = on;
  Q_EMIT changed();
}

QString CopilotSettingsModel::modelSelection() const {
  // With "a" and "b" listed, model "b" selects itself and model "c" selects the custom row. Before
  // a list has arrived, that row is selected for any model.
  const bool listed = std::any_of(catalog_.begin(), catalog_.end(), [&](const CatalogModel& m) { return QString::fromStdString(m.id) == model_; });
  return listed ? model_ : QString::fromLatin1(kCustomModelTag);
}

std::optional<QString> CopilotSettingsModel::footnote() const {
  const auto it = std::find_if(catalog_.begin(), catalog_.end(),
                               [&](const CatalogModel& m) { return QString::fromStdString(m.id) == model_; });
  if (it == catalog_.end()) return std::nullopt;
  return QString::fromStdString(it->id) + (it->free ? QStringLiteral(" \u2014 free to use, no credits burned.")
                            : QStringLiteral(" \u2014 billed per token against your credits."));
}

QVariant CopilotSettingsModel::footnoteValue() const {
  const auto text = footnote();
  return text ? QVariant(*text) : QVariant();
}

QVariantList CopilotSettingsModel::catalogValue() const {
  QVariantList out;
  for (const CatalogModel& m : catalog_) out.push_back(QVariantMap{{"id", QString::fromStdString(m.id)}, {"label", m.menuLabel()}, {"free", m.free}});
  return out;
}

QVariantList CopilotSettingsModel::pickerOptions() const {
  QVariantList out;
  for (const CatalogModel& m : catalog_) out.push_back(QVariantMap{{"text", m.menuLabel()}, {"value", QString::fromStdString(m.id)}});
  // The custom row comes last and is there even when the list is empty, so the picker has at least
  // one option.
  out.push_back(QVariantMap{{"text", QStringLiteral("Custom\u2026")}, {"value", QString::fromLatin1(kCustomModelTag)}});
  return out;
}

void CopilotSettingsModel::chooseModelTag(const QString& tag) {
  if (tag == kCustomModelTag) {
    // Only the flag changes; the model text stays as it was.
    setUseCustomModel(true);
  } else {
    setModel(tag);
  }
}

void CopilotSettingsModel::load() {
  const QPointer<CopilotSettingsModel> self(this);
  worker_->run([self, core = core_]() -> CoreWorker::Apply {
    std::string status;
    std::string tools;
    try {
      // If this throws, tools() is skipped and both strings stay empty. If only tools() throws,
      // the status already read is still applied.
      status = core->configStatus();
      tools = core->tools();
    } catch (const std::exception&) {
      // Neither fails; what was not read stays as it is.
    }
    return [self, status = std::move(status), tools = std::move(tools)] {
      if (self) self->applyLoad(status, tools);
    };
  });
}

void CopilotSettingsModel::applyLoad(const std::string& status, const std::string& tools) {
  const nlohmann::json s = nlohmann::json::parse(status, nullptr, false);
  if (s.is_object()) {
    // This may signal before the model and key flag are updated; the signal further down covers
    // those.
    setEndpoint(QString::fromStdString(json_fields::text(s, "endpoint").value_or("")));
    model_ = QString::fromStdString(json_fields::text(s, "model").value_or(""));
    keyPresent_ = json_fields::flag(s, "key_present", false);
  }
  const nlohmann::json t = nlohmann::json::parse(tools, nullptr, false);
  // The clamp comes before the narrowing to int, so a count of 5000000000 becomes 1073741824
  // instead of overflowing, and a negative one becomes 0.
  if (t.is_object()) toolCount_ = static_cast<int>(std::clamp<std::int64_t>(json_fields::integer(t, "count"), 0, 1 << 30));
  useCustomModel_ = false;
  Q_EMIT changed();
  if (!trimmedBlanks(endpoint_).isEmpty()) fetchCatalog();
  // The preset follows the saved endpoint; a change applies its defaults,
  // whose own list request is refused while this one runs.
  setPreset(isGateway(endpoint_) ? QStringLiteral("quillon") : QStringLiteral("custom"));
}

void CopilotSettingsModel::applyPresetDefaults() {
  if (preset_ == "custom") {
    // An endpoint that is already custom is kept. This is what happens when load() finds a saved
    // custom endpoint; restoring the stash there would overwrite it.
    if (!isGateway(endpoint_)) return;
    setEndpoint(stashedCustomEndpoint_);
    model_ = stashedCustomModel_;
    useCustomModel_ = false;
    Q_EMIT changed();
    return;
  }
  // Only custom values are stashed, so gateway values never replace them. From endpoint A with
  // model "m", switching to the gateway and back restores both.
  if (!isGateway(endpoint_)) {
    stashedCustomEndpoint_ = endpoint_;
    stashedCustomModel_ = model_;
  }
  setEndpoint(gateway::chatEndpoint());
  // A model already chosen survives the switch; only a blank or legacy one is replaced.
  if (trimmedBlanks(model_).isEmpty() || model_ == gateway::legacyModel()) setModel(gateway::defaultModel());
  fetchCatalog();
}

void CopilotSettingsModel::fetchCatalog() {
  const QString target = trimmedBlanks(endpoint_);
  // One request runs at a time, and a second one is refused, not queued. The flag is lowered again
  // in applyCatalog, whether the call succeeded or failed.
  if (target.isEmpty() || loadingCatalog_) return;
  loadingCatalog_ = true;
  catalogStatus_.reset();
  Q_EMIT changed();
  const QPointer<CopilotSettingsModel> self(this);
  // The endpoint is captured as it was asked for, so that the answer can be matched with the field
  // later. A missing answer marks failure; the error text only explains it.
  worker_->run([self, core = core_, target]() -> CoreWorker::Apply {
    std::optional<std::string> answer;
    QString error;
    try {
      answer = core->listModels(target.toStdString());
    } catch (const std::exception& e) {
      error = json_texts::errorText(e);
    }
    return [self, answer = std::move(answer), error, target] {
      if (self) self->applyCatalog(answer, error, target);
    };
  });
}

void CopilotSettingsModel::applyCatalog(const std::optional<std::string>& answer, const QString& error,
                                        const QString& target) {
  // Lowered before any of the returns below, since a flag left up would refuse all later requests.
  loadingCatalog_ = false;
  const auto finish = [this] { Q_EMIT changed(); };
  if (trimmedBlanks(endpoint_) != target) return finish();  // the field moved on: the answer is dropped
  // Cleared before the answer is examined, so a failed or malformed one leaves an empty list and
  // not an outdated one.
  catalog_.clear();
  if (!answer) {
    catalogStatus_ = QStringLiteral("Could not list models: ") + error;
    return finish();
  }
  const nlohmann::json parsed = nlohmann::json::parse(*answer, nullptr, false);
  const auto rows = parsed.is_object() ? parsed.find("models") : parsed.end();
  // The object test comes first and guards the use of `rows`. A single row that is not an object
  // rejects the whole answer, whereas a row without an id is merely skipped below.
  if (!parsed.is_object() || rows == parsed.end() || !rows->is_array() ||
      !std::all_of(rows->begin(), rows->end(), [](const nlohmann::json& r) { return r.is_object(); })) {
    catalogStatus_ = QStringLiteral("Unexpected models response.");
    return finish();
  }
  std::vector<CatalogModel> entries;
  for (const nlohmann::json& row : *rows) {
    const auto id = json_fields::text(row, "id");
    if (!id || id->empty()) continue;
    CatalogModel m;
    m.displayName = json_fields::text(row, "display_name").value_or(*id);
    m.id = *id;
    m.free = json_fields::flag(row, "free", false);
    m.priceIn = json_texts::number(row, "price_input_per_m");
    m.priceOut = json_texts::number(row, "price_output_per_m");
    entries.push_back(std::move(m));
  }
  // Sorting comes before the model is chosen, because the last fallback takes the first entry in
  // sorted order.
  sortCatalog(entries);
  catalog_ = std::move(entries);
  if (catalog_.empty()) {
    catalogStatus_ = QStringLiteral("The endpoint reported no models.");
    return finish();
  }
  // A blank or legacy model is replaced by the default if listed, else the first free entry, else
  // the first of all. With paid "p" and free "f" and no default, "f" is taken. The list is not
  // empty here, so the last fallback is valid.
  if (trimmedBlanks(model_).isEmpty() || model_ == gateway::legacyModel()) {
    auto chosen = std::find_if(catalog_.begin(), catalog_.end(),
                               [](const CatalogModel& m) { return m.id == gateway::defaultModel().toStdString(); });
    if (chosen == catalog_.end()) chosen = std::find_if(catalog_.begin(), catalog_.end(), [](const CatalogModel& m) { return m.free; });
    if (chosen == catalog_.end()) chosen = catalog_.begin();
    model_ = QString::fromStdString(chosen->id);
  }
  // Tested after the choice above, so a model picked there turns custom entry off, while a typed
  // one that is not listed turns it on.
  useCustomModel_ = std::none_of(catalog_.begin(), catalog_.end(),
                                [&](const CatalogModel& m) { return QString::fromStdString(m.id) == model_; });
  catalogStatus_.reset();
  finish();
}

void CopilotSettingsModel::refreshCopilot() {
  if (copilot_ != nullptr) copilot_->refreshConfig();
}

void CopilotSettingsModel::saveAction(std::function<void(CopilotCore&)> call, std::function<void()> succeeded) {
  const QPointer<CopilotSettingsModel> self(this);
  // `call` runs on the worker and must use only what it captured by value. `succeeded` runs in the
  // returned closure after the check of `self`, which is why the save actions can capture a bare
  // `this` in it.
  worker_->run([self, core = core_, call = std::move(call), succeeded = std::move(succeeded)]() -> CoreWorker::Apply {
    std::optional<QString> error;
    try {
      call(*core);
    } catch (const std::exception& e) {
      error = json_texts::errorText(e);
    }
    return [self, error, succeeded] {
      if (!self) return;
      if (error) {
        self->saveStatusError(*error);
      } else {
        succeeded();
        Q_EMIT self->changed();
      }
      self->scheduleStatusClear();
    };
  });
}

void CopilotSettingsModel::saveConfig() {
  // Both fields are copied when the save starts, so edits made while it runs do not change what is
  // stored.
  saveAction([endpoint = endpoint_.toStdString(), model = model_.toStdString()](
                 CopilotCore& core) { core.setConfig(endpoint, model); },
             [this] {
               saveStatus_ = QStringLiteral("Saved");
               refreshCopilot();
             });
}

void CopilotSettingsModel::saveKey() {
  // Trimming serves only this test; the key is handed over as typed.
  if (trimmedBlanks(apiKey_).isEmpty()) return;  // the button is disabled
  saveAction([key = apiKey_.toStdString()](CopilotCore& core) { core.setApiKey(key); },
             [this] {
               apiKey_.clear();  // never shown again
               keyPresent_ = true;
               keyStatus_ = QStringLiteral("Saved to keyring");
               refreshCopilot();
             });
}

void CopilotSettingsModel::clearKey() {
  saveAction([](CopilotCore& core) { core.setApiKey(std::string()); },
             [this] {
               // Changes only once the core has accepted the call; after a failure the key still
               // counts as present.
               keyPresent_ = false;
               keyStatus_ = QStringLiteral("Cleared");
             });
}

// Every save action's error shows in the key row; "Saved" goes.
void CopilotSettingsModel::saveStatusError(const QString& error) {
  saveStatus_.reset();
  keyStatus_ = error;
  Q_EMIT changed();
}

void CopilotSettingsModel::scheduleStatusClear() {
  const QPointer<CopilotSettingsModel> self(this);
  scheduleClear_([self] {
    if (!self) return;
    // Either text may be showing: a successful save sets one of them, and an error uses the key's.
    self->saveStatus_.reset();
    self->keyStatus_.reset();
    Q_EMIT self->changed();
  });
}

}  // namespace torvex::models
