/*
 * Keeps one panel's footer, announcer voice and voice-switch error in step with the core, and
 * works out the wake-word button's look from its arguments alone. Reads and stores follow one
 * path: a job runs on the worker with its own copy of the core pointer, changes no member, and
 * returns a closure that updates the members and emits the signal. Those closures hold a guarded
 * pointer and do nothing once the object is gone. An unreadable account answer empties the footer,
 * while an unreadable voice answer leaves the voice as it was.
 */
#include "assistants/copilot_panel_state.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <exception>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "assistants/gateway.h"
#include "assistants/voice_catalog.h"
#include "assistants/json_texts.h"
#include "shell/json_fields.h"

namespace torvex::models {

namespace {

// Reads that never fail by contract; a throw reads as an unreadable answer.
template <class Read>
std::string never(Read read) {
  // Wrapping each read by itself lets the other two go on when one throws. The empty string then
  // fails to parse as JSON, so applyFooter sees something that is not an object.
  try {
    return read();
  } catch (const std::exception&) {
    return {};
  }
}

QVariantList voicesOf(std::span<const CatalogVoice> voices) {
  QVariantList out;
  for (const CatalogVoice& v : voices)
    out.push_back(QVariantMap{{"id", QString::fromUtf8(v.id)}, {"label", QString::fromUtf8(v.label)}});
  return out;
}

}  // namespace

CopilotPanelState::CopilotPanelState(QObject* parent)
    : CopilotPanelState(CopilotCore::shared(), CoreWorker::Mode::pool, parent) {}

CopilotPanelState::CopilotPanelState(std::shared_ptr<CopilotCore> core, CoreWorker::Mode mode, QObject* parent)
    : QObject(parent), core_(std::move(core)), worker_(std::make_unique<CoreWorker>(this, mode)) {}

// Ends the worker while the rest of the object is still whole, since it was given `this` when it
// was made.
CopilotPanelState::~CopilotPanelState() { worker_.reset(); }

QVariantList CopilotPanelState::voiceSections() {
  return {
      QVariantMap{{"header", QStringLiteral("ElevenLabs \u2014 premium")}, {"model", "elevenlabs"},
                  {"voices", voicesOf(VoiceCatalog::elevenLabsVoices())}},
      QVariantMap{{"header", QStringLiteral("Kokoro \u2014 included")}, {"model", "tts-1"},
                  {"voices", voicesOf(VoiceCatalog::kokoroVoices())}},
      QVariantMap{{"header", QStringLiteral("VibeVoice \u2014 staged 3090")}, {"model", "vibevoice"},
                  {"voices", voicesOf(VoiceCatalog::vibeVoiceVoices())}},
  };
}

void CopilotPanelState::setFooter(std::optional<QString> status, bool signedIn) {
  // An unchanged result emits nothing. Both values share one signal, so both are assigned before
  // it goes out.
  if (status == footerStatus_ && signedIn == quillonSignedIn_) return;
  footerStatus_ = std::move(status);
  quillonSignedIn_ = signedIn;
  Q_EMIT footerChanged();
}

void CopilotPanelState::refreshFooter(bool configured) {
  // The voice is not read on this path and stays as it was.
  if (!configured) {
    setFooter(std::nullopt, false);
    return;
  }
  const QPointer<CopilotPanelState> self(this);
  // The job only carries `self` along; it is tested and used in the returned closure. The copied
  // core pointer keeps the core alive even if the panel goes first.
  worker_->run([self, core = core_]() -> CoreWorker::Apply {
    std::string account = never([&] { return core->quillonAccountStatus(); });
    std::string config = never([&] { return core->configStatus(); });
    std::string voice = never([&] { return core->voiceConfigGet(); });
    return [self, account = std::move(account), config = std::move(config), voice = std::move(voice)] {
      if (self) self->applyFooter(account, config, voice);
    };
  });
}

void CopilotPanelState::applyFooter(const std::string& account, const std::string& config, const std::string& voice) {
  const nlohmann::json v = nlohmann::json::parse(voice, nullptr, false);
  // The voice comes before the sign-in test, which returns early, so a signed-out account still
  // gets its voice settings refreshed.
  if (v.is_object()) {
    voiceProvider_ = json_texts::textOr(v, "provider", QStringLiteral("system"));
    voiceModel_ = json_texts::textOr(v, "model", QString());
    voiceId_ = json_texts::textOr(v, "voice", QString());
    voiceSpeed_ = json_texts::number(v, "speed").value_or(1.0);
    Q_EMIT voiceChanged();
  }
  const nlohmann::json a = nlohmann::json::parse(account, nullptr, false);
  if (!a.is_object() || !json_fields::flag(a, "signed_in", false)) {
    setFooter(std::nullopt, false);
    return;
  }
  // A model "m1" with 12.5 credits gives "m1 · $12.50 credits". A missing part leaves no stray
  // separator, and with neither part the text is null while the signed-in flag is still true.
  QStringList parts;
  const nlohmann::json c = nlohmann::json::parse(config, nullptr, false);
  if (c.is_object()) {
    const QString model = json_texts::textOr(c, "model", QString());
    if (!model.isEmpty()) parts.push_back(model);
  }
  if (const auto credits = json_texts::number(a, "credits_remaining")) {
    parts.push_back(QString::asprintf("$%.2f credits", *credits));
  }
  setFooter(parts.isEmpty() ? std::nullopt : std::optional<QString>(parts.join(QStringLiteral(" \u00b7 "))), true);
}

void CopilotPanelState::selectQuillonVoice(const QString& model, const QString& voice) {
  persistVoiceConfig({{"provider", "openai"},
                      {"endpoint", gateway::voiceEndpoint()},
                      {"voice", voice},
                      {"model", model},
                      {"speed", voiceSpeed_}});
}

void CopilotPanelState::selectSystemVoice() {
  // The blank values replace any gateway endpoint, voice and model in what is stored; only the
  // speed carries over.
  persistVoiceConfig({{"provider", "system"}, {"endpoint", ""}, {"voice", ""}, {"model", ""}, {"speed", voiceSpeed_}});
}

void CopilotPanelState::persistVoiceConfig(const QVariantMap& config) {
  // An earlier failure disappears as soon as a new attempt starts, not when it ends.
  if (voiceSwitchError_) {
    voiceSwitchError_.reset();
    Q_EMIT voiceChanged();
  }
  const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(config)).toJson(QJsonDocument::Compact);
  const QPointer<CopilotPanelState> self(this);
  worker_->run([self, core = core_, config, json = json.toStdString()]() -> CoreWorker::Apply {
    std::optional<QString> error;
    try {
      core->voiceConfigSet(json);
    } catch (const std::exception& e) {
      error = QStringLiteral("Voice switch failed: ") + json_texts::errorText(e);
    }
    return [self, config, error] {
      if (!self) return;
      // The fields move only after the core has accepted the configuration, so a failed switch
      // keeps showing the previous voice beside the error.
      if (error) {
        self->voiceSwitchError_ = error;
      } else {
        self->voiceProvider_ = config.value("provider", QStringLiteral("system")).toString();
        self->voiceModel_ = config.value("model").toString();
        self->voiceId_ = config.value("voice").toString();
      }
      Q_EMIT self->voiceChanged();
    };
  });
}

QVariantMap CopilotPanelState::wakeLook(bool listening, const QVariantMap& wake) {
  const QString phase = wake.value("phase").toString();
  const QString accessible =
      wake.value("enabled").toBool() ? QStringLiteral("Turn wake word off") : QStringLiteral("Turn wake word on");
  const auto look = [&accessible](const char* glyph, const QString& help, const char* color) {
    return QVariantMap{{"glyph", glyph}, {"help", help}, {"color", color}, {"accessible", accessible}};
  };
  // The order of the tests is the priority: capturing, transcribing, armed, failed, off. With
  // `running` true and an error present, the armed look wins.
  if (listening || phase == "capturing") {
    return look("waveform.circle.fill", QStringLiteral("Capturing your command\u2026"), "accent");
  }
  if (phase == "transcribing") return look("waveform.circle", QStringLiteral("Transcribing\u2026"), "accent");
  if (wake.value("running").toBool()) {
    // Both an absent device and an explicit null mean the default microphone.
    const QVariant device = wake.value("device");
    const QString where = device.isValid() && !device.isNull() ? device.toString() : QStringLiteral("the default mic");
    return look("ear.and.waveform",
                QStringLiteral("Wake word armed on ") + where +
                    QStringLiteral(" \u2014 say \u201cHey Torvex\u201d, \u201cHey DJ\u201d, or \u201cTorvex Mane\u201d. "
                                   "Click to turn off."),
                "good");
  }
  const QVariant error = wake.value("error");
  // An error left over while the wake word is disabled is not shown; the plain look below is used.
  if (wake.value("enabled").toBool() && error.isValid() && !error.isNull()) {
    return look("ear.trianglebadge.exclamationmark",
                QStringLiteral("Wake word enabled but not running: ") + error.toString(), "warn");
  }
  return look("ear",
              QStringLiteral("Turn on the hands-free wake word (\u201cHey Torvex\u201d) \u2014 the booth mic starts "
                             "listening"),
              "textDim");
}

}  // namespace torvex::models
