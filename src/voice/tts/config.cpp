// The voice settings, the key rule, the gateway's spellings and the choice of
// provider.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "app_paths/app_paths.h"
#include "ffi_common/core_state.h"
#include "foundation/app_identity.h"
#include "foundation/ascii.h"
#include "foundation/os_error.h"
#include "foundation/unicode.h"
#include "gateway_config/gateway_config.h"
#include "http_client/http_client.h"
#include "secret_store/secret_store.h"
#include "tts/detail.h"
#include "tts/tts.h"

namespace torvex::tts {

using foundation::Error;
using foundation::Result;

namespace {

// A setting's value as text; a missing row or a failed read is "".
std::string setting_text(const database::Database& db, std::string_view key) {
  auto value = db.get_setting(key);
  if (!value || !*value) return "";
  return std::string(foundation::trim_unicode_space(**value));
}

// A secret-store account's value; a read error counts as absent.
std::optional<std::string> stored_secret(std::string_view account) {
  auto value = secret_store::get_password(account);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// A base address of this build: in builds with tests the environment
// variable's value when it is https or loopback http, else the compiled one;
// never with a trailing "/".
std::string build_base(const char* variable, std::string_view compiled, bool from_environment) {
  if (from_environment) {
    if (auto base = http_client::base_url(std::nullopt, variable, compiled)) return std::move(base->url);
  }
  std::string base(compiled);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string gateway_api_base() {
  return build_base(gateway_config::kApiBaseVariable, gateway_config::kApiBase, gateway_config::kBasesFromEnvironment);
}

// Whether an "scheme://authority" base names its port.
bool base_has_port(std::string_view base) {
  const auto scheme_end = base.find("://");
  const std::string_view authority = scheme_end == std::string_view::npos ? base : base.substr(scheme_end + 3);
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  return colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
}

}  // namespace

float clamp_speed(float speed) {
  if (!std::isfinite(speed)) return 1.0f;
  return speed < 0.5f ? 0.5f : (speed > 2.0f ? 2.0f : speed);
}

std::optional<float> setting_number(std::string_view text) {
  text = foundation::trim_unicode_space(text);
  // A sign of "+" reads as it does in the settings writers' language.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

float parse_speed_setting(std::string_view text) {
  const std::optional<float> value = setting_number(text);
  return value ? clamp_speed(*value) : 1.0f;
}

VoiceConfig load_config(const database::Database* db) {
  VoiceConfig config;
  if (db != nullptr) {
    config.provider = foundation::ascii_lower(setting_text(*db, "voice.provider"));
    if (config.provider.empty()) config.provider = "system";
    config.endpoint = setting_text(*db, "voice.endpoint");
    config.voice = setting_text(*db, "voice.voice");
    config.model = setting_text(*db, "voice.model");
    config.speed = parse_speed_setting(setting_text(*db, "voice.speed"));
  }
  std::optional<std::string> voice_key = stored_secret(secret_store::kVoiceApiKey);
  if (config.provider == "openai" && is_quillon_gateway(config.endpoint)) {
    // The gateway takes the key its sign-in stored, and only a gateway key.
    std::optional<std::string> copilot = stored_secret(secret_store::kCopilotApiKey);
    const std::string_view prefix = gateway_config::kKeyPrefix;
    if (copilot && copilot->size() >= 3 && copilot->compare(0, prefix.size(), prefix) == 0) {
      config.api_key = std::move(copilot);
    }
  } else {
    config.api_key = std::move(voice_key);
  }
  return config;
}

std::optional<database::Database> shared_settings_db() {
  if (auto db = ffi::database()) return std::move(db).value();
  auto dir = app_paths::data_dir();
  if (!dir) return std::nullopt;
  const std::filesystem::path file = *dir / std::string(foundation::kLibraryFileName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto db = database::Database::open(file);
  if (!db) return std::nullopt;
  return std::move(db).value();
}

VoiceConfig load_config_shared() {
  const std::optional<database::Database> db = shared_settings_db();
  return load_config(db ? &*db : nullptr);
}

bool is_quillon_gateway(std::string_view endpoint) {
  endpoint = foundation::trim_unicode_space(endpoint);
  const std::string base = gateway_api_base();
  std::vector<std::string> hosts{base};
  if (base.starts_with("https://") && !base_has_port(base)) hosts.push_back(base + ":443");
  // Every spelling is built from the base in use, so a match is already a
  // URL with the gateway's scheme and host, no user, query or fragment, and
  // one of the two paths: nothing further to confirm.
  for (const std::string& host : hosts) {
    for (const char* path : {"/api/v1", "/api/v1/audio/speech"}) {
      const std::string spelling = host + path;
      if (endpoint == spelling || endpoint == spelling + "/") return true;
    }
  }
  return false;
}

std::string gateway_speech_url() { return gateway_api_base() + "/api/v1/audio/speech"; }

std::string elevenlabs_api_base() {
  return build_base("TORVEX_DJ_ELEVENLABS_URL", TORVEX_ELEVENLABS_API_BASE, TORVEX_ELEVENLABS_FROM_ENVIRONMENT != 0);
}

Result<std::unique_ptr<TtsProvider>> provider_for(const VoiceConfig& config, const std::filesystem::path& work_dir) {
  if (config.provider == "system") {
    return std::unique_ptr<TtsProvider>(std::make_unique<SystemSay>(TORVEX_SPEECH_COMMAND, work_dir));
  }
  if (config.provider == "openai") {
    return std::unique_ptr<TtsProvider>(
        std::make_unique<OpenAiCompat>(config.endpoint, config.model.empty() ? "tts-1" : config.model, config.api_key));
  }
  if (config.provider == "elevenlabs") {
    return std::unique_ptr<TtsProvider>(std::make_unique<ElevenLabs>(
        config.endpoint.empty() ? elevenlabs_api_base() : config.endpoint,
        config.model.empty() ? "eleven_multilingual_v2" : config.model, config.api_key));
  }
  return Error("unknown voice provider '" + config.provider + "' (expected system, openai, or elevenlabs)");
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return foundation::os_error(ec);
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return foundation::last_os_error();
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return foundation::last_os_error();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Error("not a private folder of this user");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return foundation::last_os_error();
  return {};
}

}  // namespace torvex::tts
