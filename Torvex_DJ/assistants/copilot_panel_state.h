#pragma once

// CopilotPanelState: what one copilot panel keeps beside the shared
// CopilotModel: the footer (the gateway model and credits while the account
// is signed in), the announcer voice as last read or stored with the voice
// menu's switch, and the wake-word button's symbol, help text and colour.
//
// The footer's three reads and the voice switch run on the state's
// CoreWorker; their results are applied on the main thread, a footer
// refresh's in one step. Refreshes are not coalesced. Main thread only.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <string>

#include "assistants/copilot_core.h"
#include "assistants/core_worker.h"

namespace torvex::models {

class CopilotPanelState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant footerStatus READ footerStatusValue NOTIFY footerChanged)
  Q_PROPERTY(bool quillonSignedIn READ quillonSignedIn NOTIFY footerChanged)
  Q_PROPERTY(QString voiceProvider READ voiceProvider NOTIFY voiceChanged)
  Q_PROPERTY(QString voiceModel READ voiceModel NOTIFY voiceChanged)
  Q_PROPERTY(QString voiceId READ voiceId NOTIFY voiceChanged)
  Q_PROPERTY(double voiceSpeed READ voiceSpeed NOTIFY voiceChanged)
  Q_PROPERTY(QVariant voiceSwitchError READ voiceSwitchErrorValue NOTIFY voiceChanged)
  // [{header, model, voices: [{id, label}]}], the menu's three gateway sections.
  Q_PROPERTY(QVariantList voiceSections READ voiceSections CONSTANT)

 public:
  explicit CopilotPanelState(QObject* parent = nullptr);
  CopilotPanelState(std::shared_ptr<CopilotCore> core, CoreWorker::Mode mode, QObject* parent = nullptr);
  ~CopilotPanelState() override;

  const std::optional<QString>& footerStatus() const { return footerStatus_; }
  bool quillonSignedIn() const { return quillonSignedIn_; }
  const QString& voiceProvider() const { return voiceProvider_; }
  const QString& voiceModel() const { return voiceModel_; }
  const QString& voiceId() const { return voiceId_; }
  double voiceSpeed() const { return voiceSpeed_; }
  const std::optional<QString>& voiceSwitchError() const { return voiceSwitchError_; }

  // Not configured: clears the footer now; otherwise reads the account, the
  // copilot configuration and the voice off the GUI thread.
  Q_INVOKABLE void refreshFooter(bool configured);
  // Stores a gateway voice: provider "openai", the gateway's voice
  // endpoint, the voice, the engine's model value, the current speed.
  Q_INVOKABLE void selectQuillonVoice(const QString& model, const QString& voice);
  Q_INVOKABLE void selectSystemVoice();

  // The wake-word button from the dictation's listening flag and the
  // wake-word state (enabled, running, phase, device, error): {"glyph",
  // "help", "color": a palette role, "accessible": the button's label}.
  Q_INVOKABLE static QVariantMap wakeLook(bool listening, const QVariantMap& wake);

  CoreWorker& worker() { return *worker_; }

  QVariant footerStatusValue() const { return footerStatus_ ? QVariant(*footerStatus_) : QVariant(); }
  QVariant voiceSwitchErrorValue() const { return voiceSwitchError_ ? QVariant(*voiceSwitchError_) : QVariant(); }
  static QVariantList voiceSections();

 Q_SIGNALS:
  void footerChanged();
  void voiceChanged();

 private:
  void applyFooter(const std::string& account, const std::string& config, const std::string& voice);
  void persistVoiceConfig(const QVariantMap& config);
  void setFooter(std::optional<QString> status, bool signedIn);

  std::shared_ptr<CopilotCore> core_;
  std::optional<QString> footerStatus_;
  bool quillonSignedIn_ = false;
  QString voiceProvider_ = QStringLiteral("system");
  QString voiceModel_;
  QString voiceId_;
  double voiceSpeed_ = 1.0;
  std::optional<QString> voiceSwitchError_;
  std::unique_ptr<CoreWorker> worker_;
};

}  // namespace torvex::models
