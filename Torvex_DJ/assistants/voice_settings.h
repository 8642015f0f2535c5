#pragma once

// The model of the voice settings tab: the announcer's provider mode (system
// speech, the gateway, an OpenAI-compatible endpoint or ElevenLabs), the
// gateway engine and voice with their defaults, endpoint, model, voice and
// speed as typed, the voice key's presence, the test line spoken through the
// announcer, and the wake word's switch and status line. Everything is
// view-local: the configuration is stored only by save(), the key and the
// wake word at once.
//
// Main thread only; the core calls run on a worker and their results are
// applied on the main thread. The key typed into the field is kept only
// until it is stored; a stored key is never read back.

#include <QObject>
#include <QString>
#include <QVariant>
#include <qqml.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "assistants/assistant_standins.h"
#include "assistants/voice_catalog.h"
#include "shell/app_model.h"
#include "shell/serial_worker.h"

namespace torvex::models {

// The voice and wake-word operations of the core. bindings() calls the real
// wrappers; a test supplies its own. Failures are thrown.
struct VoiceCore {
  std::function<std::string()> configGet;
  std::function<void(const std::string& configJson)> configSet;
  std::function<void(const std::string& key)> setApiKey;
  std::function<std::uint64_t(const std::string& text)> test;
  std::function<std::string(std::uint64_t job)> announceStatus;
  std::function<void(bool enabled)> wakeSetEnabled;
  std::function<std::string()> wakeState;

  static VoiceCore bindings();
};

class VoiceSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString mode READ modeName WRITE setModeName NOTIFY changed)
  Q_PROPERTY(QString quillonEngine READ engineName WRITE setEngineName NOTIFY changed)
  Q_PROPERTY(QString endpoint READ endpointText WRITE setEndpointText NOTIFY changed)
  Q_PROPERTY(QString voice READ voiceText WRITE setVoiceText NOTIFY changed)
  Q_PROPERTY(QString model READ modelText WRITE setModelText NOTIFY changed)
  Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY changed)
  Q_PROPERTY(QString apiKey READ apiKeyText WRITE setApiKeyText NOTIFY changed)
  Q_PROPERTY(bool keyPresent READ keyPresent NOTIFY changed)
  Q_PROPERTY(QVariant saveStatus READ saveStatusValue NOTIFY changed)
  Q_PROPERTY(QVariant keyStatus READ keyStatusValue NOTIFY changed)
  Q_PROPERTY(QVariant testStatus READ testStatusValue NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY changed)
  Q_PROPERTY(bool wakeEnabled READ wakeEnabled NOTIFY changed)
  Q_PROPERTY(bool wakeRunning READ wakeRunning NOTIFY changed)
  Q_PROPERTY(QVariant wakeError READ wakeErrorValue NOTIFY changed)
  Q_PROPERTY(QString wakeStatusLine READ wakeStatusLine NOTIFY changed)
  // {id, label} per entry of the gateway voice picker (also as the
  // picker's {text, value}).
  Q_PROPERTY(QVariantList quillonVoiceOptions READ quillonVoiceOptionsList NOTIFY changed)
  Q_PROPERTY(QString quillonVoice READ quillonVoice WRITE setVoiceText NOTIFY changed)
  Q_PROPERTY(QString endpointPrompt READ endpointPrompt NOTIFY changed)
  Q_PROPERTY(QString modelPrompt READ modelPrompt NOTIFY changed)
  Q_PROPERTY(QString voicePrompt READ voicePrompt NOTIFY changed)
  Q_PROPERTY(QString modeHelp READ modeHelp NOTIFY changed)
  Q_PROPERTY(QString engineHelp READ engineHelp NOTIFY changed)
  // The Test section's note, naming the duck level the settings hold.
  Q_PROPERTY(QString testHelp READ testHelp NOTIFY changed)
  Q_PROPERTY(bool canSaveKey READ canSaveKey NOTIFY changed)

 public:
  enum class Mode { system, quillon, openai, elevenlabs };
  enum class Engine { elevenlabs, kokoro, vibevoice };

  static constexpr int kStatusClearMs = 2500;
  static constexpr int kTestPollMs = 150;
  static constexpr double kTestSeconds = 30.0;
  static constexpr int kWakeRefreshMs = 800;
  // The announcer's duck level until the settings answer names one.
  static constexpr double kDefaultDuckLevel = 0.2;
  static constexpr const char* kTestLine = "MC Torvex Mane in the house \u2014 Torvex DJ, let's go!";
  static constexpr const char* kMicDenied =
      "Microphone permission denied \u2014 allow microphone access in your desktop's privacy settings.";

  // What the view tool shows in place of the core: a model made over the
  // bindings while a seed is installed answers from it. Absent answers are
  // "{}"; an error text makes that call throw the core's StateUnavailable.
  struct ViewSeed {
    std::string configJson = "{}";
    std::string announceStatusJson = R"({"phase": "done"})";
    std::string wakeStateJson = "{}";
    std::optional<std::string> saveError, keyError, testError, wakeError;
  };
  static void installViewSeed(std::optional<ViewSeed> seed);
  // A core answering from a seed.
  static VoiceCore seededCore(const ViewSeed& seed);

  // Over the core's wrappers, a serial worker, single-shot timers, the
  // steady clock and the shared microphone permission.
  explicit VoiceSettingsModel(QObject* parent = nullptr);
  VoiceSettingsModel(VoiceCore core, Worker worker, Scheduler later, Clock clock, std::shared_ptr<MicPermission> mic,
                     QObject* parent = nullptr);
  ~VoiceSettingsModel() override;

  Mode mode() const { return mode_; }
  Engine engine() const { return engine_; }
  const std::string& endpoint() const { return endpoint_; }
  const std::string& voice() const { return voice_; }
  const std::string& model() const { return model_; }
  const std::optional<std::string>& saveStatus() const { return saveStatus_; }
  const std::optional<std::string>& keyStatus() const { return keyStatus_; }
  const std::optional<std::string>& testStatus() const { return testStatus_; }
  const std::optional<std::string>& wakeErrorText() const { return wakeError_; }
  const std::optional<std::string>& wakeDevice() const { return wakeDevice_; }

  // Picker writes: a change of mode runs the mode's defaults; a change of
  // engine while in the gateway mode runs the engine's defaults.
  void setMode(Mode mode);
  void setEngine(Engine engine);
  void setEndpoint(std::string endpoint);
  void setVoice(std::string voice);
  void setModel(std::string model);

  Q_INVOKABLE void load();
  // The wake-word state object's fields.
  void applyWake(const std::string& json);
  Q_INVOKABLE void saveConfig();
  Q_INVOKABLE void saveKey();
  Q_INVOKABLE void clearKey();
  Q_INVOKABLE void testVoice();
  Q_INVOKABLE void setWake(bool on);

  std::vector<CatalogVoice> quillonVoiceOptions() const;
  QString quillonVoice() const;
  QString wakeStatusLine() const;
  QString endpointPrompt() const;
  QString modelPrompt() const;
  QString voicePrompt() const;
  QString modeHelp() const;
  QString engineHelp() const;
  QString testHelp() const;
  bool canSaveKey() const;
  // The decks' volume during an announcement, as a fraction of their own.
  double duckLevel() const { return duckLevel_; }

  static std::span<const CatalogVoice> voicesOf(Engine engine);
  static const char* gatewayModelOf(Engine engine);
  static const char* defaultVoiceOf(Engine engine);
  static const char* modeName(Mode mode);
  static const char* engineName(Engine engine);

 Q_SIGNALS:
  void changed();

 private:
  void applyModeDefaults();
  void applyEngineDefaults();
  void scheduleStatusClear();
  void pollTest(std::uint64_t job, double deadline);
  void endTest(std::string status);
  void applyConfig(const std::string& json);

  QString modeName() const { return modeName(mode_); }
  void setModeName(const QString& name);
  QString engineName() const { return engineName(engine_); }
  void setEngineName(const QString& name);
  QString endpointText() const { return QString::fromStdString(endpoint_); }
  void setEndpointText(const QString& t) { setEndpoint(t.toStdString()); }
  QString voiceText() const { return QString::fromStdString(voice_); }
  void setVoiceText(const QString& t) { setVoice(t.toStdString()); }
  QString modelText() const { return QString::fromStdString(model_); }
  void setModelText(const QString& t) { setModel(t.toStdString()); }
  double speed() const { return speed_; }
  void setSpeed(double speed);
  QString apiKeyText() const { return QString::fromStdString(apiKey_); }
  void setApiKeyText(const QString& t);
  bool keyPresent() const { return keyPresent_; }
  bool testing() const { return testing_; }
  bool wakeEnabled() const { return wakeEnabled_; }
  bool wakeRunning() const { return wakeRunning_; }
  QVariant saveStatusValue() const;
  QVariant keyStatusValue() const;
  QVariant testStatusValue() const;
  QVariant wakeErrorValue() const;
  QVariantList quillonVoiceOptionsList() const;

  VoiceCore core_;
  Worker worker_;
  Scheduler later_;
  Clock clock_;
  std::shared_ptr<MicPermission> mic_;

  Mode mode_ = Mode::system;
  Engine engine_ = Engine::elevenlabs;
  std::string endpoint_;
  std::string voice_;
  std::string model_;
  double speed_ = 1.0;
  double duckLevel_ = kDefaultDuckLevel;
  std::string apiKey_;
  bool keyPresent_ = false;
  std::optional<std::string> saveStatus_;
  std::optional<std::string> keyStatus_;
  std::optional<std::string> testStatus_;
  bool testing_ = false;
  bool wakeEnabled_ = false;
  bool wakeRunning_ = false;
  std::optional<std::string> wakeDevice_;
  std::optional<std::string> wakeError_;

  // Last: its destructor waits for the running job.
  std::unique_ptr<SerialWorker> ownWorker_;
};

}  // namespace torvex::models
