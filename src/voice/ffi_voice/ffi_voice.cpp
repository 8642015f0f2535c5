/*
 * Puts the announcer, the voice settings, the voice key and the wake-word listener behind
 * operations that take plain text or JSON and answer values, JSON text or an FfiError. Input is
 * checked before a job starts or a row is written, so a rejected call changes nothing. Refusals by
 * the announcer, the secret store or the listener become StateUnavailable, while library errors
 * are passed on as such. The state objects are built anew on each call and replace settings they
 * cannot read with defaults instead of failing.
 */
#include "ffi_voice/ffi_voice.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/ascii.h"
#include "foundation/numbers.h"
#include "foundation/unicode.h"
#include "secret_store/secret_store.h"
#include "tts/tts.h"
#include "wakeword/wakeword.h"

namespace torvex::ffi_voice {

using ffi::FfiError;
using ffi::FfiErrorKind;
using ffi::FfiResult;
using nlohmann::json;

namespace {

FfiError state_unavailable(std::string message) { return FfiError(FfiErrorKind::StateUnavailable, std::move(message)); }

// Fails only when the announcer refuses the job; otherwise the answer is the job id, with which
// status and cancel find it again.
FfiResult<std::uint64_t> start(std::string_view text, const announce::AnnounceOpts& opts) {
  auto job = announce::speak(text, opts);
  if (!job) return state_unavailable(job.error().to_string());
  return *job;
}

// A double narrowed to single precision as a plain conversion does: a value
// beyond the float range becomes infinite (so it reads as not finite).
float narrow_to_f32(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // Casting a double beyond the float range is undefined in C++, so infinity is chosen by hand. A
  // speed of 1e39 thus becomes infinite, and clamp_speed turns that into 1.0 rather than the upper
  // limit 2.0.
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// The shortest text that reads back as the same float, without ".0" ("1",
// "1.25", "0.5").
std::string shortest_f32(float value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // "1" is the normal speed, so even this fallback leaves a row that setting_number can read.
  if (ec != std::errc()) return "1";
  return std::string(buffer, end);
}

// A member as text: missing or not a string is "", then trimmed.
std::string member_text(const json& object, const char* key) {
  // A value of the wrong type is not an error here: a number given as "voice" reads as empty, and
  // ffi_voice_config_set then clears that row.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return std::string(foundation::trim_unicode_space(it->get_ref<const std::string&>()));
}

}  // namespace

// Starts from the defaults and overwrites only the members present. Null stands for absent in
// "voice" alone; a null "duck" or "gain" fails its type check.
FfiResult<announce::AnnounceOpts> parse_announce_opts(std::string_view opts_json) {
  announce::AnnounceOpts opts;  // voice absent, gain 1.0, duck true
  const std::string_view text = foundation::trim_unicode_space(opts_json);
  if (text.empty()) return opts;
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return ffi::invalid_argument(std::string("opts must be JSON like {\"duck\":true}: ") + e.what());
  }
  if (!value.is_object()) return ffi::invalid_argument("opts must be a JSON object");
  // In this order: the first member that does not read decides the error.
  if (auto it = value.find("voice"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return ffi::invalid_argument("voice must be a string");
    const std::string_view voice = foundation::trim_unicode_space(it->get_ref<const std::string&>());
    // A blank voice leaves the option absent, the same as not naming one.
    if (!voice.empty()) opts.voice = std::string(voice);
  }
  if (auto it = value.find("duck"); it != value.end()) {
    if (!it->is_boolean()) return ffi::invalid_argument("duck must be a boolean");
    opts.duck = it->get<bool>();
  }
  if (auto it = value.find("gain"); it != value.end()) {
    if (!it->is_number()) return ffi::invalid_argument("gain must be a number");
    const double gain = it->get<double>();
    // Written as a negated range so that NaN, for which every comparison is false, would be
    // refused too.
    if (!(gain >= 0.0 && gain <= 1.0)) {
      return ffi::invalid_argument("gain must be 0.0-1.0 (got " + foundation::format_decimal(gain) + ")");
    }
    opts.gain = static_cast<float>(gain);
  }
  return opts;
}

FfiResult<std::uint64_t> ffi_announce(std::string_view text, std::string_view opts_json) {
  auto opts = parse_announce_opts(opts_json);
  if (!opts) return opts.error();
  return start(text, *opts);
}

FfiResult<std::uint64_t> ffi_voice_test(std::string_view text) {
  announce::AnnounceOpts opts;
  opts.duck = false;
  return start(text, opts);
}

FfiResult<void> ffi_announce_cancel(std::uint64_t job) {
  // The phase is asked first because cancel's own answer is not used here; this is what tells the
  // caller that an id is unknown.
  if (announce::status(job).phase == announce::AnnouncePhase::Unknown) {
    return ffi::invalid_argument("unknown announce job id " + foundation::integer_text(job));
  }
  announce::cancel(job);
  return {};
}

std::string ffi_announce_status(std::uint64_t job) { return ffi::to_json_string(announce::status(job).to_json()); }

// The loaded config also carries the API key, which must stay out of this object; only its
// presence is told. Speed is widened from float, so a stored 1.1 shows as 1.100000023841858.
json voice_config_json() {
  const tts::VoiceConfig config = tts::load_config_shared();
  return json{{"provider", config.provider},
              {"endpoint", config.endpoint},
              {"voice", config.voice},
              {"model", config.model},
              {"speed", static_cast<double>(config.speed)},
              {"duck_level", static_cast<double>(announce::stored_duck_level())},
              {"key_present", secret_store::voice_key_present()},
              {"wake", wake_state_json()}};
}

std::string ffi_voice_config_get() { return ffi::to_json_string(voice_config_json()); }

json announce_queued_answer(std::uint64_t job) {
  const announce::AnnounceStatus status = announce::status(job);
  return json{{"job", job},
              {"phase", std::string(announce::as_str(status.phase))},
              {"hint", "poll voice_status {jobId} until phase is done/failed"}};
}

json voice_status_answer(std::optional<std::uint64_t> job) {
  return json{{"config", voice_config_json()}, {"job", job ? announce::status(*job).to_json() : json(nullptr)}};
}

// All checks come before the first write, so a bad provider, endpoint or speed leaves the stored
// rows as they were.
FfiResult<void> ffi_voice_config_set(std::string_view config_json) {
  json config;
  try {
    config = json::parse(foundation::trim_unicode_space(config_json));
  } catch (const json::exception& e) {
    return ffi::invalid_argument(std::string("config must be a JSON object: ") + e.what());
  }
  // Valid JSON that is no object, such as 5 or null, counts as {} and so resets all five rows;
  // only text that does not parse is refused.
  if (!config.is_object()) config = json::object();

  // Lowered before the comparison, so "OpenAI" is accepted and stored as "openai".
  std::string provider = foundation::ascii_lower(member_text(config, "provider"));
  if (provider.empty()) provider = "system";
  if (provider != "system" && provider != "openai" && provider != "elevenlabs") {
    return ffi::invalid_argument("provider must be 'system', 'openai', or 'elevenlabs'");
  }
  const std::string endpoint = member_text(config, "endpoint");
  // Only the scheme is checked, in lower case. The stricter rule, plain http to loopback hosts
  // only, is applied when a speech request is sent.
  if (!endpoint.empty() && !endpoint.starts_with("http://") && !endpoint.starts_with("https://")) {
    return ffi::invalid_argument("endpoint must be an http(s) URL (or empty)");
  }
  float speed = 1.0f;
  if (auto it = config.find("speed"); it != config.end() && !it->is_null()) {
    if (!it->is_number()) return ffi::invalid_argument("speed must be a number");
    // Out-of-range speeds are pulled in, not refused: 5 is stored as "2" and 0.1 as "0.5".
    speed = tts::clamp_speed(narrow_to_f32(it->get<double>()));
  }

  auto db = ffi::database();
  if (!db) return db.error();
  const std::pair<const char*, std::string> rows[] = {
      {"voice.provider", provider},
      {"voice.endpoint", endpoint},
      {"voice.voice", member_text(config, "voice")},
      {"voice.speed", shortest_f32(speed)},
      {"voice.model", member_text(config, "model")},
  };
  // Written one by one in this order; the first failed write ends the operation with its error.
  for (const auto& [key, value] : rows) {
    if (auto written = db->set_setting(key, value); !written) return ffi::db_error(written.error());
  }
  return {};
}

FfiResult<void> ffi_voice_set_api_key(std::string_view key) {
  const std::string_view trimmed = foundation::trim_unicode_space(key);
  if (trimmed.empty()) {
    auto deleted = secret_store::delete_password(secret_store::kVoiceApiKey);
    // Done before the result is looked at, so that after a failed delete, too, the next presence
    // check does not rely on a remembered answer. The store path below keeps the same order.
    secret_store::invalidate_presence(secret_store::kVoiceApiKey);
    if (!deleted) return state_unavailable("cannot clear voice key: " + deleted.error().to_string());
    return {};
  }
  auto stored = secret_store::set_password(secret_store::kVoiceApiKey, trimmed);
  secret_store::invalidate_presence(secret_store::kVoiceApiKey);
  if (!stored) return state_unavailable("cannot store voice key in keychain: " + stored.error().to_string());
  return {};
}

float wake_threshold_setting() {
  constexpr float kDefault = 0.85f;
  auto db = ffi::database();
  if (!db) return kDefault;
  auto stored = db->get_setting("wake.threshold");
  // Two levels: the read itself may fail, or it may succeed and find no row.
  if (!stored || !*stored) return kDefault;
  const std::optional<float> value = tts::setting_number(**stored);
  // The text "nan" parses as a float, and clamp would let it through because its comparisons are
  // false. Infinity needs no such check: it clamps to 0.99.
  if (!value || std::isnan(*value)) return kDefault;
  return std::clamp(*value, 0.5f, 0.99f);
}

// The listener's status is taken once, so its fields all come from the same reading. A library
// that cannot be opened or read shows as not enabled.
json wake_state_json() {
  const wakeword::WakeStatus status = wakeword::status();
  bool enabled = false;
  if (auto db = ffi::database()) {
    if (auto stored = db->get_setting("wake.enabled"); stored && *stored) {
      enabled = foundation::trim_unicode_space(**stored) == "true";
    }
  }
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
  // JSON has no NaN or infinity, so such a value is answered as null.
  auto number = [](float value) { return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr); };
  json models = json::array();
  for (std::string_view name : wakeword::model_names()) models.push_back(std::string(name));
  // "threshold" is the listener's own value while it runs, so a newly stored one does not show
  // until the listener has taken it.
  return json{{"device", text_or_null(status.device)},
              {"enabled", enabled},
              {"engine_stt", wakeword::stt_cli_path().has_value()},
              {"error", text_or_null(status.error)},
              {"fire_seq", status.fire_seq},
              {"last_model", text_or_null(status.last_model)},
              {"last_score", number(status.last_score)},
              {"last_transcript", text_or_null(status.last_transcript)},
              {"models", std::move(models)},
              {"phase", std::string(status.phase)},
              {"running", status.running},
              {"suspended", status.suspended},
              {"threshold", number(status.running ? status.threshold : wake_threshold_setting())},
              {"transcript_seq", status.transcript_seq}};
}

std::string ffi_wakeword_state() { return ffi::to_json_string(wake_state_json()); }

FfiResult<void> ffi_wakeword_start() {
  // The threshold is read from the library at each start, so this call is also how a changed
  // setting reaches the listener.
  if (auto started = wakeword::start(wake_threshold_setting()); !started) {
    return state_unavailable(started.error().to_string());
  }
  return {};
}

// These three write no setting here: a listener stopped this way can still show "enabled" as true.
void ffi_wakeword_stop() { wakeword::stop(); }
void ffi_wakeword_suspend() { wakeword::suspend(); }
void ffi_wakeword_resume() { wakeword::resume(); }

// The setting is stored before the listener is touched, so when the library fails the listener
// stays as it was, running or not.
FfiResult<void> ffi_wakeword_set_enabled(bool enabled) {
  auto db = ffi::database();
  if (!db) return db.error();
  if (auto written = db->set_setting("wake.enabled", enabled ? "true" : "false"); !written) {
    return ffi::db_error(written.error());
  }
  if (!enabled) {
    wakeword::stop();
    return {};
  }
  return ffi_wakeword_start();
}

}  // namespace torvex::ffi_voice
