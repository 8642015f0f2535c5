#pragma once

// CopilotSettingsModel: the copilot settings tab's state and actions. The
// tab chooses the gateway ("quillon") or any OpenAI-compatible endpoint
// ("custom"), picks a model from the endpoint's catalog (free models first,
// then by input price, then by name) or types one, saves the pair and
// stores or clears the key. Nothing is kept but through the core: each
// showing loads the saved values; the key is never read back, only its
// presence, and the field is emptied after a store.
//
// Every core call runs on the model's CoreWorker, off the GUI thread, at
// most one model-list request at a time; a list answer is applied only
// while the endpoint field still holds the address it was asked for. The
// status lines clear themselves 2.5 s after each save action. Main thread
// only.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistants/catalog_order.h"
#include "assistants/copilot_core.h"
#include "assistants/core_worker.h"

namespace torvex::models {

class CopilotModel;

class CopilotSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString preset READ preset WRITE setPreset NOTIFY changed)
  Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY changed)
  Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
  Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY changed)
  Q_PROPERTY(bool keyPresent READ keyPresent NOTIFY changed)
  Q_PROPERTY(QVariant saveStatus READ saveStatusValue NOTIFY changed)
  Q_PROPERTY(QVariant keyStatus READ keyStatusValue NOTIFY changed)
  Q_PROPERTY(int toolCount READ toolCount NOTIFY changed)
  // [{id, label (the menu label), free}] in catalog order.
  Q_PROPERTY(QVariantList catalog READ catalogValue NOTIFY changed)
  // The model picker's items: [{text: the menu label, value: the id}] in
  // catalog order, then {"Custom…", "__custom__"}.
  Q_PROPERTY(QVariantList pickerOptions READ pickerOptions NOTIFY changed)
  Q_PROPERTY(QVariant catalogStatus READ catalogStatusValue NOTIFY changed)
  Q_PROPERTY(bool loadingCatalog READ loadingCatalog NOTIFY changed)
  Q_PROPERTY(bool useCustomModel READ useCustomModel WRITE setUseCustomModel NOTIFY changed)
  // The picker's tag: the model when the catalog has it, else "__custom__".
  Q_PROPERTY(QString modelSelection READ modelSelection NOTIFY changed)
  Q_PROPERTY(QVariant footnote READ footnoteValue NOTIFY changed)
  Q_PROPERTY(QString endpointPrompt READ endpointPrompt CONSTANT)

 public:
  static constexpr int kStatusClearMs = 2500;
  using Scheduler = std::function<void(std::function<void()>)>;

  explicit CopilotSettingsModel(QObject* parent = nullptr);
  CopilotSettingsModel(std::shared_ptr<CopilotCore> core, CoreWorker::Mode mode, QObject* parent = nullptr);
  ~CopilotSettingsModel() override;

  const QString& preset() const { return preset_; }
  // A change of preset applies its defaults.
  void setPreset(const QString& preset);
  const QString& endpoint() const { return endpoint_; }
  // Any change empties the catalog and its status line.
  void setEndpoint(const QString& endpoint);
  const QString& model() const { return model_; }
  void setModel(const QString& model);
  const QString& apiKey() const { return apiKey_; }
  void setApiKey(const QString& key);
  bool keyPresent() const { return keyPresent_; }
  const std::optional<QString>& saveStatus() const { return saveStatus_; }
  const std::optional<QString>& keyStatus() const { return keyStatus_; }
  int toolCount() const { return toolCount_; }
  const std::vector<CatalogModel>& catalog() const { return catalog_; }
  const std::optional<QString>& catalogStatus() const { return catalogStatus_; }
  bool loadingCatalog() const { return loadingCatalog_; }
  bool useCustomModel() const { return useCustomModel_; }
  void setUseCustomModel(bool on);
  QString modelSelection() const;
  std::optional<QString> footnote() const;
  static QString endpointPrompt();

  // Reads the saved configuration and the tool count, derives the preset
  // and lists the endpoint's models.
  Q_INVOKABLE void load();
  Q_INVOKABLE void fetchCatalog();
  // The picker's choice: "__custom__" switches to the free-text field.
  Q_INVOKABLE void chooseModelTag(const QString& tag);
  Q_INVOKABLE void saveConfig();
  Q_INVOKABLE void saveKey();
  Q_INVOKABLE void clearKey();

  // The copilot asked to re-read its configured flag after a save (the
  // shared one unless set).
  void setCopilot(CopilotModel* copilot) { copilot_ = copilot; }
  // Runs the status-clearing step (tests run it when they choose).
  void setStatusClearScheduler(Scheduler scheduler) { scheduleClear_ = std::move(scheduler); }
  CoreWorker& worker() { return *worker_; }
  // The list answer, sorted, with the model default and mode it implies.
  void applyCatalog(const std::optional<std::string>& answer, const QString& error, const QString& target);

  QVariant saveStatusValue() const { return saveStatus_ ? QVariant(*saveStatus_) : QVariant(); }
  QVariant keyStatusValue() const { return keyStatus_ ? QVariant(*keyStatus_) : QVariant(); }
  QVariant catalogStatusValue() const { return catalogStatus_ ? QVariant(*catalogStatus_) : QVariant(); }
  QVariant footnoteValue() const;
  QVariantList catalogValue() const;
  QVariantList pickerOptions() const;

 Q_SIGNALS:
  void changed();

 private:
  void applyPresetDefaults();
  void applyLoad(const std::string& status, const std::string& tools);
  // One save action's core call on the worker; then, on the main thread,
  // `succeeded` or the error in the key row, and the status lines' clearing.
  void saveAction(std::function<void(CopilotCore&)> call, std::function<void()> succeeded);
  void saveStatusError(const QString& error);
  void scheduleStatusClear();
  void refreshCopilot();
  bool isGateway(const QString& endpoint) const;

  std::shared_ptr<CopilotCore> core_;
  CopilotModel* copilot_ = nullptr;
  QString preset_ = QStringLiteral("custom");
  QString endpoint_;
  QString model_;
  QString apiKey_;
  bool keyPresent_ = false;
  std::optional<QString> saveStatus_;
  std::optional<QString> keyStatus_;
  int toolCount_ = 0;
  std::vector<CatalogModel> catalog_;
  std::optional<QString> catalogStatus_;
  bool loadingCatalog_ = false;
  bool useCustomModel_ = false;
  QString stashedCustomEndpoint_;
  QString stashedCustomModel_;
  Scheduler scheduleClear_;
  std::unique_ptr<CoreWorker> worker_;
};

}  // namespace torvex::models
