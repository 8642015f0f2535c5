#pragma once

// Tts: a line of text turned into the bytes of an audio file by one of three
// speech providers, chosen by the voice settings: the system's speech
// program (espeak-ng), the ElevenLabs text-to-speech service, or any
// OpenAI-compatible speech endpoint (the maker's AI gateway among them, which
// takes the key its sign-in stored). The settings are five rows of the
// library's settings table; a paid provider's key lives in the secret store.
//
// Everything here blocks its caller: the speech program runs to its end and
// the HTTP requests are synchronous. Callers are announcement workers and
// core operation bodies, never the UI thread or an audio thread. Nothing is
// shared between calls: each reads the settings and the keys anew and makes
// its own request, so several syntheses may run at once on different
// threads.
//
// Safe forms: the text reaches the speech program after "--" in its argument
// vector (no shell), so a text that looks like an option is spoken; the
// program writes into a private (0700) work folder under a name no one can
// guess. A key goes out only over https or plain http to a loopback host,
// with TLS checks on, no redirect followed and nothing logged; it never
// appears in an error or an answer.
//
// Errors are foundation::Error chains: the outer message names the failed
// step ("openai-compatible speech request"), the causes follow.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "foundation/result.h"

namespace torvex::tts {

// The voice settings, read fresh for every use.
struct VoiceConfig {
  std::string provider = "system";  // "voice.provider": trimmed, ASCII lower case, "system" when empty
  std::string endpoint;             // "voice.endpoint", trimmed
  std::string voice;                // "voice.voice", trimmed
  std::string model;                // "voice.model", trimmed
  std::optional<std::string> api_key;
  float speed = 1.0f;  // "voice.speed": 0.5 .. 2.0; 1.0 when it does not read as a finite number

  bool operator==(const VoiceConfig&) const = default;
};

// Encoded audio: the whole file in memory.
using AudioBytes = std::vector<std::uint8_t>;

// One speech provider.
class TtsProvider {
 public:
  virtual ~TtsProvider() = default;
  // The audio of `text` spoken by `voice` (may be empty: the provider's own
  // choice) at `speed` (1.0 normal). Blocks until the audio is complete.
  virtual foundation::Result<AudioBytes> synthesize(std::string_view text, std::string_view voice,
                                                    float speed) const = 0;
  // The file extension of the bytes, without a dot ("wav", "mp3").
  virtual std::string_view audio_extension() const = 0;
  // The provider's settings name ("system", "elevenlabs", "openai").
  virtual std::string_view name() const = 0;
};

// The time limits of one speech request: the whole exchange and the
// connection. Tests shorten them.
struct HttpLimits {
  std::chrono::milliseconds total{std::chrono::seconds(60)};
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
};

// The system's speech program: "-w <file> [-v <voice>] [-s <wpm>] -- <text>"
// into a WAV file in the work folder, read back and deleted.
class SystemSay final : public TtsProvider {
 public:
  SystemSay(std::filesystem::path command, std::filesystem::path work_dir)
      : command_(std::move(command)), work_dir_(std::move(work_dir)) {}

  foundation::Result<AudioBytes> synthesize(std::string_view text, std::string_view voice,
                                            float speed) const override;
  std::string_view audio_extension() const override { return "wav"; }
  std::string_view name() const override { return "system"; }

  const std::filesystem::path& command() const noexcept { return command_; }
  // The speech program's arguments after the output file's path, in order.
  static std::vector<std::string> arguments(const std::filesystem::path& output, std::string_view text,
                                            std::string_view voice, float speed);

 private:
  std::filesystem::path command_;
  std::filesystem::path work_dir_;
};

// ElevenLabs: POST {base}/v1/text-to-speech/{voice id} with the key in
// "xi-api-key"; MP3 back. The speed is not used.
class ElevenLabs final : public TtsProvider {
 public:
  ElevenLabs(std::string base_url, std::string model, std::optional<std::string> api_key, HttpLimits limits = {})
      : base_url_(std::move(base_url)), model_(std::move(model)), api_key_(std::move(api_key)), limits_(limits) {}

  foundation::Result<AudioBytes> synthesize(std::string_view text, std::string_view voice,
                                            float speed) const override;
  std::string_view audio_extension() const override { return "mp3"; }
  std::string_view name() const override { return "elevenlabs"; }

  const std::string& base_url() const noexcept { return base_url_; }
  const std::string& model() const noexcept { return model_; }
  bool has_key() const noexcept { return api_key_.has_value(); }

 private:
  std::string base_url_;
  std::string model_;
  std::optional<std::string> api_key_;
  HttpLimits limits_;
};

// An OpenAI-compatible speech endpoint: POST .../v1/audio/speech with a
// bearer key when there is one; WAV back.
class OpenAiCompat final : public TtsProvider {
 public:
  OpenAiCompat(std::string endpoint, std::string model, std::optional<std::string> api_key, HttpLimits limits = {})
      : endpoint_(std::move(endpoint)), model_(std::move(model)), api_key_(std::move(api_key)), limits_(limits) {}

  foundation::Result<AudioBytes> synthesize(std::string_view text, std::string_view voice,
                                            float speed) const override;
  std::string_view audio_extension() const override { return "wav"; }
  std::string_view name() const override { return "openai"; }

  const std::string& endpoint() const noexcept { return endpoint_; }
  const std::string& model() const noexcept { return model_; }
  bool has_key() const noexcept { return api_key_.has_value(); }
  // The URL a request goes to: the gateway's speech URL for the gateway,
  // else the trimmed endpoint completed to ".../v1/audio/speech".
  std::string speech_url() const;

 private:
  std::string endpoint_;
  std::string model_;
  std::optional<std::string> api_key_;
  HttpLimits limits_;
};

// The settings read from `db` (defaults without one) and the key by the key
// rule: for provider "openai" on the gateway, the copilot's key when it is a
// gateway key (else none); otherwise the voice key. Never fails: a value
// that cannot be read takes its default.
VoiceConfig load_config(const database::Database* db);
// The core's library when the data folder is set, else the usual data
// folder's library when that file exists and opens; none otherwise.
std::optional<database::Database> shared_settings_db();
// load_config on shared_settings_db.
VoiceConfig load_config_shared();

// The number a settings row holds, as every voice setting reads one: the
// text trimmed, an optional "+", then a decimal float that takes the whole
// text ("inf" and "nan" read, and are not finite). None for anything else.
std::optional<float> setting_number(std::string_view text);
// The stored speed text as the settings read it (see VoiceConfig::speed).
float parse_speed_setting(std::string_view text);
// A speed as the providers use it: non-finite 1.0, else 0.5 .. 2.0.
float clamp_speed(float speed);

// Whether the endpoint (trimmed) is one of the gateway's spellings: its API
// base, ":443" after an https host without a port, "/api/v1" or
// "/api/v1/audio/speech", and one optional "/". Anything else (another
// case, a user name, a query, two slashes) is not the gateway.
bool is_quillon_gateway(std::string_view endpoint);
// The gateway's speech URL: its API base and "/api/v1/audio/speech".
std::string gateway_speech_url();
// The ElevenLabs API base of this build (in builds with tests, the
// environment variable TORVEX_DJ_ELEVENLABS_URL when it holds an https
// address or an http one on a loopback host).
std::string elevenlabs_api_base();

// The provider the settings name, or "unknown voice provider '<name>'
// (expected system, openai, or elevenlabs)". The work folder is the system
// provider's.
foundation::Result<std::unique_ptr<TtsProvider>> provider_for(const VoiceConfig& config,
                                                              const std::filesystem::path& work_dir);

// "<provider> synthesis failed (HTTP 401 Unauthorized): " and the first 300
// characters of the trimmed body.
foundation::Error provider_error(std::string_view provider, long status, std::string_view body);

// Creates `dir` (and missing parents) as a private folder: mode 0700, owned
// by this user, not a symbolic link; an existing folder of ours is narrowed
// to 0700. Fails with the system's reason, or "not a private folder of this
// user" for one that belongs to someone else or is a link.
foundation::Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace torvex::tts
