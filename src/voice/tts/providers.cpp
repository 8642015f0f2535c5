// The three speech providers.

#include <unistd.h>
#include <uuid/uuid.h>

#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/file_io.h"
#include "foundation/numbers.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "http_client/http_client.h"
#include "process_runner/process_runner.h"
#include "tts/detail.h"
#include "tts/tts.h"

namespace torvex::tts {

using foundation::Error;
using foundation::Result;

namespace detail {

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) (void)foundation::next_code_point(text, i);
  return std::string(text.substr(0, i));
}

}  // namespace detail

namespace {

// Text that is not UTF-8 goes out with U+FFFD in place of its bad bytes.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// The speech program gets as long as a network provider would.
constexpr std::chrono::seconds kSayTimeLimit{60};

// A random (version 4) UUID as 32 lower-case hexadecimal digits.
std::string random_hex_id() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  std::string out;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c != '-') out += *c;
  return out;
}

// What one speech request needs and how its failures are worded.
struct SpeechRequest {
  std::string_view provider;       // in provider_error ("elevenlabs", "openai-compatible")
  std::string_view request_error;  // "elevenlabs speech request" ...
  std::string_view empty_error;    // "elevenlabs returned empty audio" ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  HttpLimits limits;
};

// POSTs the request on a connection of its own and answers the body of a
// 2xx answer. The address is checked before anything (the key above all)
// leaves: https, or plain http to a loopback host only.
Result<AudioBytes> post_speech(const SpeechRequest& r) {
  auto address = http_client::base_url(r.url, nullptr, "");
  if (!address) return address.error();

  http_client::StreamRequest request;
  request.method = "POST";
  request.url = r.url;
  request.headers = r.headers;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = r.body;
  request.connect_timeout = r.limits.connect;
  request.timeout = r.limits.total;
  request.allow_http = address->allow_http;

  long status = 0;
  std::string body;
  auto ended = http_client::perform_stream(
      request, [&](const http_client::StreamHead& head) { status = head.status; },
      [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      });
  const bool success = status >= 200 && status <= 299;
  if (!ended) {
    const http_client::StreamFailure& failure = ended.error();
    if (!failure.after_head) {
      Error cause(failure.text);
      if (http_client::is_setup_failure(cause)) return Error("build HTTP client", cause);
      return Error(std::string(r.request_error), cause);
    }
    // A body that broke off: a failed answer is reported without its text.
    if (!success) return provider_error(r.provider, status, "");
    return Error("read speech response body", Error(failure.text));
  }
  if (!success) return provider_error(r.provider, status, body);
  if (body.empty()) return Error(std::string(r.empty_error));
  return AudioBytes(body.begin(), body.end());
}

std::string trimmed_text(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Error provider_error(std::string_view provider, long status, std::string_view body) {
  const std::string text = foundation::to_utf8_lossy(body);
  return Error(std::string(provider) + " synthesis failed (HTTP " + http_client::status_text(status) +
               "): " + detail::first_chars(foundation::trim_unicode_space(text), 300));
}

// ---- the system's speech program ---------------------------------------------

std::vector<std::string> SystemSay::arguments(const std::filesystem::path& output, std::string_view text,
                                              std::string_view voice, float speed) {
  std::vector<std::string> args{"-w", output.string()};
  const std::string_view trimmed_voice = foundation::trim_unicode_space(voice);
  if (!trimmed_voice.empty()) {
    args.emplace_back("-v");
    args.emplace_back(trimmed_voice);
  }
  const float s = clamp_speed(speed);
  if (std::fabs(static_cast<double>(s) - 1.0) > 0.01) {
    // Words per minute; a value halfway between two integers goes to the
    // even one (the default rounding mode), so 1.5 speaks at 262.
    args.emplace_back("-s");
    args.emplace_back(foundation::integer_text(static_cast<long>(std::nearbyint(175.0 * static_cast<double>(s)))));
  }
  // Everything after "--" is text, never an option: "-w /home/u/.bashrc" is spoken.
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

Result<AudioBytes> SystemSay::synthesize(std::string_view text, std::string_view voice, float speed) const {
  if (auto made = ensure_private_dir(work_dir_); !made) {
    return Error("create voice work dir " + work_dir_.string(), made.error());
  }
  const std::filesystem::path output =
      work_dir_ / ("say-" + foundation::integer_text(::getpid()) + "-" + random_hex_id() + ".wav");

  process_runner::Command command;
  command.program = command_;
  command.arguments = arguments(output, text, voice, speed);
  command.time_limit = kSayTimeLimit;
  command.standard_output.capture = true;
  command.standard_error.capture = true;
  auto exit = process_runner::run(command);
  if (!exit) return exit.error();

  // The file goes whatever happens next: read back, or never to be read.
  Result<std::vector<std::uint8_t>> bytes = Error("say failed");
  if (exit->success()) bytes = foundation::read_file(output);
  std::error_code ignored;
  std::filesystem::remove(output, ignored);

  if (!exit->success()) {
    const std::string err = foundation::to_utf8_lossy(exit->standard_error);
    return Error("say failed (" + exit->describe() +
                 "): " + detail::first_chars(foundation::trim_unicode_space(err), 200));
  }
  // The program says nothing and exits 0 when it cannot write the file or
  // has nothing to speak: a missing file is a failed read, an empty one no audio.
  if (!bytes) return Error("read say output file", bytes.error());
  if (bytes->empty()) return Error("say produced an empty audio file");
  return std::move(bytes).value();
}

// ---- ElevenLabs --------------------------------------------------------------

Result<AudioBytes> ElevenLabs::synthesize(std::string_view text, std::string_view voice, float) const {
  const std::string voice_id = trimmed_text(voice);
  if (voice_id.empty()) return Error("ElevenLabs needs a voice id (Settings > Voice > Voice)");
  if (!api_key_) return Error("ElevenLabs needs an API key (Settings > Voice)");
  SpeechRequest r{"elevenlabs", "elevenlabs speech request", "elevenlabs returned empty audio", {}, {}, {}, limits_};
  r.url = without_trailing_slashes(trimmed_text(base_url_)) + "/v1/text-to-speech/" +
          http_client::percent_encode(voice_id);
  r.headers.emplace_back("xi-api-key", *api_key_);
  r.body = nlohmann::json{{"model_id", model_}, {"text", std::string(text)}}.dump(-1, ' ', false, kReplace);
  return post_speech(r);
}

// ---- OpenAI-compatible endpoints ---------------------------------------------

std::string OpenAiCompat::speech_url() const {
  if (is_quillon_gateway(endpoint_)) return gateway_speech_url();
  std::string url = without_trailing_slashes(trimmed_text(endpoint_));
  if (url.ends_with("/audio/speech")) return url;
  if (url.ends_with("/v1")) return url + "/audio/speech";
  return url + "/v1/audio/speech";
}

Result<AudioBytes> OpenAiCompat::synthesize(std::string_view text, std::string_view voice, float speed) const {
  if (foundation::trim_unicode_space(endpoint_).empty()) {
    return Error("no voice endpoint configured (Settings > Voice > Endpoint)");
  }
  if (is_quillon_gateway(endpoint_) && !api_key_) {
    return Error("Quillon voice requires sign-in (Settings > Voice > Quillon)");
  }
  SpeechRequest r{"openai-compatible",
                  "openai-compatible speech request",
                  "openai-compatible endpoint returned empty audio",
                  speech_url(),
                  {},
                  {},
                  limits_};
  if (api_key_) r.headers.emplace_back("Authorization", "Bearer " + *api_key_);
  const std::string chosen = trimmed_text(voice);
  r.body = nlohmann::json{{"model", model_},
                          {"input", std::string(text)},
                          {"voice", chosen.empty() ? std::string("am_michael") : chosen},
                          {"response_format", "wav"},
                          // The single-precision value widened: 1.1 goes out as 1.100000023841858.
                          {"speed", static_cast<double>(clamp_speed(speed))}}
               .dump(-1, ' ', false, kReplace);
  return post_speech(r);
}

}  // namespace torvex::tts
