// The two network providers against a stand-in speech service on the
// loopback interface: what each sends where, what it makes of each answer,
// and where a key may go.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway_config/gateway_config.h"
#include "support/env.h"
#include "support/http_stand_in.h"
#include "tts/tts.h"
#include "voice/voice_support.h"

namespace torvex::tts {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A stand-in whose next answers the test sets.
class SpeechService : public ::testing::Test {
 protected:
  // The handler copies out whatever answer_ holds when a request comes, under the lock, so one
  // answer serves any number of requests until the test sets another.
  SpeechService()
      : service_([this](const test::RecordedRequest&) {
          std::lock_guard lock(mutex_);
          return answer_;
        }) {}

  void answer(test::StandInAnswer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  void answer_audio(std::string bytes) {
    test::StandInAnswer a;
    a.body = std::move(bytes);
    a.content_type = "audio/wav";
    answer(std::move(a));
  }
  // With no request yet this gives an empty record, so a request that was not sent shows as a
  // mismatch and not as a read of an empty list.
  test::RecordedRequest last() const {
    const auto requests = service_.requests();
    return requests.empty() ? test::RecordedRequest{} : requests.back();
  }

  std::mutex mutex_;
  test::StandInAnswer answer_;
  // Declared last, so that it is built after the mutex and the answer its handler uses, and
  // destroyed before them.
  test::HttpStandIn service_;
};

// Turns a failure into text, so that one EXPECT_EQ against the expected bytes also prints the
// error.
std::string text_of(const foundation::Result<AudioBytes>& result) {
  return result ? std::string(result->begin(), result->end()) : "(failed: " + result.error().to_string() + ")";
}

std::string error_of(const foundation::Result<AudioBytes>& result) {
  return result ? std::string("(succeeded)") : result.error().to_string();
}

TEST_F(SpeechService, AnOpenAiCompatibleEndpointGetsTheSpeechPathAndTheRecordsBody) {
  const std::string wav = test::sine_wav_bytes(0.05, 440.0, 0.2f);
  answer_audio(wav);
  const std::string base = service_.url();
  // Blanks and closing slashes go first. Then a path ending in /audio/speech is kept, one ending
  // in /v1 gets /audio/speech, and the rest get /v1/audio/speech: "/proxy/openai" becomes
  // "/proxy/openai/v1/audio/speech", while "/proxy/audio/speech" stays without a /v1.
  const std::pair<std::string, std::string> forms[] = {
      {base, "/v1/audio/speech"},
      {" " + base + "/ ", "/v1/audio/speech"},
      {base + "/v1/", "/v1/audio/speech"},
      {base + "/v1", "/v1/audio/speech"},
      {base + "/v1/audio/speech//", "/v1/audio/speech"},
      {base + "/proxy/openai", "/proxy/openai/v1/audio/speech"},
      {base + "/proxy/audio/speech", "/proxy/audio/speech"},
  };
  for (const auto& [endpoint, path] : forms) {
    SCOPED_TRACE(endpoint);
    OpenAiCompat provider(endpoint, "tts-1", std::nullopt);
    EXPECT_EQ(provider.speech_url(), base + path);
    EXPECT_EQ(text_of(provider.synthesize("Up next", "", 1.1f)), wav);
    const test::RecordedRequest r = last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, path);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("authorization"), "") << "no key, no authorization";
    // The body is compared byte for byte: nlohmann's json writes its keys in alphabetical order,
    // and 1.1f widened to a double prints as 1.100000023841858. The empty voice has become
    // "am_michael".
    EXPECT_EQ(r.body, R"({"input":"Up next","model":"tts-1","response_format":"wav","speed":1.100000023841858,)"
                      R"("voice":"am_michael"})");
  }

  OpenAiCompat keyed(base, "kokoro", "sk-test-key");
  // The speed of 9.0 goes out as 2.0, the top of the range, and the voice goes out trimmed.
  ASSERT_TRUE(keyed.synthesize("Hi", "  af_bella ", 9.0f));
  EXPECT_EQ(last().header("authorization"), "Bearer sk-test-key");
  EXPECT_EQ(json::parse(last().body),
            json({{"input", "Hi"}, {"model", "kokoro"}, {"response_format", "wav"}, {"speed", 2.0}, {"voice", "af_bella"}}));
}

TEST_F(SpeechService, ElevenLabsGetsTheVoiceIdEncodedInThePathAndItsKeyHeader) {
  const std::string mp3 = "ID3-not-really-mp3";
  answer_audio(mp3);
  ElevenLabs provider(service_.url() + "//", "eleven_multilingual_v2", "xi-test-key");
  // The voice is trimmed before it is encoded, so its outer blanks do not turn into %20. The speed
  // of 0.5 does not appear in the body.
  EXPECT_EQ(text_of(provider.synthesize("Big tune", " my voice ", 0.5f)), mp3);
  const test::RecordedRequest r = last();
  EXPECT_EQ(r.target, "/v1/text-to-speech/my%20voice");
  EXPECT_EQ(r.header("xi-api-key"), "xi-test-key");
  EXPECT_EQ(r.header("authorization"), "");
  EXPECT_EQ(r.body, R"({"model_id":"eleven_multilingual_v2","text":"Big tune"})");

  EXPECT_EQ(error_of(provider.synthesize("Big tune", "  ", 1.0f)), "ElevenLabs needs a voice id (Settings > Voice > Voice)");
  EXPECT_EQ(error_of(ElevenLabs(service_.url(), "m", std::nullopt).synthesize("Big tune", "v", 1.0f)),
            "ElevenLabs needs an API key (Settings > Voice)");
  // Both refusals came before anything was sent: the count is still that of the first synthesis.
  EXPECT_EQ(service_.request_count(), 1u);
}

TEST_F(SpeechService, FailedAnswersRedirectsEmptyBodiesAndHangsAreEachTheirOwnError) {
  // The leading blanks are trimmed before the cut to 300 characters; cut first, just 298 letters
  // would be left. The b's lie beyond the cut and must not show.
  const std::string long_body = "  " + std::string(600, 'a') + std::string(400, 'b');
  test::StandInAnswer redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", service_.url() + "/elsewhere"}};
  test::StandInAnswer hang;
  hang.hang = true;
  test::StandInAnswer drop;
  drop.drop = true;
  test::StandInAnswer cut;
  cut.content_type = "audio/wav";
  cut.pieces = {{"RIFF....", 0ms}};
  cut.then = test::StandInAnswer::Then::Drop;
  // With a failed status the broken body is no error of its own: the status is reported, and the
  // bytes that did arrive are left out.
  test::StandInAnswer cut_failure = cut;
  cut_failure.status = 500;

  struct Case {
    const char* name;
    test::StandInAnswer answer;
    std::string openai_error;
    std::string elevenlabs_error;
  } cases[] = {
      {"401 with a long body",
       [&] {
         test::StandInAnswer a;
         a.status = 401;
         a.body = long_body;
         return a;
       }(),
       "openai-compatible synthesis failed (HTTP 401 Unauthorized): " + std::string(300, 'a'),
       "elevenlabs synthesis failed (HTTP 401 Unauthorized): " + std::string(300, 'a')},
      {"a redirect is not followed", redirect, "openai-compatible synthesis failed (HTTP 302 Found): ",
       "elevenlabs synthesis failed (HTTP 302 Found): "},
      {"an empty body", test::StandInAnswer{}, "openai-compatible endpoint returned empty audio",
       "elevenlabs returned empty audio"},
      {"a body that breaks off", cut, "read speech response body", "read speech response body"},
      {"a failed answer that breaks off", cut_failure, "openai-compatible synthesis failed (HTTP 500 Internal Server Error): ",
       "elevenlabs synthesis failed (HTTP 500 Internal Server Error): "},
      {"a body cut after its first byte", drop, "read speech response body", "read speech response body"},
      {"an answer that never comes", hang, "openai-compatible speech request", "elevenlabs speech request"},
  };
  // Both providers wait out the hanging answer one after the other, so the limits decide how long
  // that case takes.
  const HttpLimits short_limits{500ms, 500ms};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.answer);
    // The service still counts the requests of earlier cases, so the check below is on the
    // difference.
    const std::size_t before = service_.request_count();
    const auto openai = OpenAiCompat(service_.url(), "tts-1", "k", short_limits).synthesize("x", "", 1.0f);
    const auto labs = ElevenLabs(service_.url(), "m", "k", short_limits).synthesize("x", "v", 1.0f);
    ASSERT_FALSE(openai);
    ASSERT_FALSE(labs);
    // An error that names a step ends in "request" or "body" and has a cause in the HTTP client's
    // own words, so just the message is compared. The other errors are fixed texts and are
    // compared whole.
    if (c.openai_error.ends_with("request") || c.openai_error.ends_with("body")) {
      // The step, with the HTTP client's cause after it.
      EXPECT_EQ(openai.error().message(), c.openai_error);
      EXPECT_EQ(labs.error().message(), c.elevenlabs_error);
      EXPECT_NE(openai.error().cause(), nullptr);
    } else {
      EXPECT_EQ(openai.error().to_string(), c.openai_error);
      EXPECT_EQ(labs.error().to_string(), c.elevenlabs_error);
    }
    EXPECT_EQ(service_.request_count(), before + 2) << "one request each, nothing followed or retried";
  }
  // Nothing listens: the request itself fails.
  test::ClosedPort closed;
  const auto refused = OpenAiCompat(closed.url(), "tts-1", "k", short_limits).synthesize("x", "", 1.0f);
  ASSERT_FALSE(refused);
  // The same step as for the answer that never comes, so the same message; what went wrong is left
  // to the cause.
  EXPECT_EQ(refused.error().message(), "openai-compatible speech request");
  ASSERT_NE(refused.error().cause(), nullptr);
}

TEST_F(SpeechService, AKeyLeavesOnlyOverHttpsOrToALoopbackHostAndTheGatewayOnlyWithItsKey) {
  const auto refused = [](const foundation::Result<AudioBytes>& r) { return error_of(r); };
  // The address in the error is the finished speech URL, so the rule is applied to what would be
  // requested and not to the configured text.
  EXPECT_EQ(refused(OpenAiCompat("http://tts.example:8080/v1", "tts-1", "sk-secret").synthesize("x", "", 1.0f)),
            "service address must be https (or http on a loopback host): http://tts.example:8080/v1/audio/speech");
  // An address on a private network is not a loopback host, so plain http is refused there too.
  EXPECT_EQ(refused(ElevenLabs("http://10.0.0.7", "m", "xi-secret").synthesize("x", "v", 1.0f)),
            "service address must be https (or http on a loopback host): http://10.0.0.7/v1/text-to-speech/v");
  // Neither the missing key nor the loopback host helps here: a scheme other than http or https is
  // refused regardless.
  EXPECT_EQ(refused(OpenAiCompat("ftp://127.0.0.1/v1", "tts-1", std::nullopt).synthesize("x", "", 1.0f)),
            "service address must be https (or http on a loopback host): ftp://127.0.0.1/v1/audio/speech");
  EXPECT_EQ(refused(OpenAiCompat("   ", "tts-1", "k").synthesize("x", "", 1.0f)),
            "no voice endpoint configured (Settings > Voice > Endpoint)");

  // The gateway, here the stand-in: every spelling goes to its speech URL,
  // and without a sign-in key nothing is sent.
  answer_audio("RIFF-gateway");
  test::ScopedEnv gateway(gateway_config::kApiBaseVariable, service_.url());
  EXPECT_EQ(refused(OpenAiCompat(service_.url() + "/api/v1/", "tts-1", std::nullopt).synthesize("x", "", 1.0f)),
            "Quillon voice requires sign-in (Settings > Voice > Quillon)");
  EXPECT_EQ(service_.request_count(), 0u);
  const std::string key = std::string(gateway_config::kKeyPrefix) + "gateway-key";
  OpenAiCompat signed_in(service_.url() + "/api/v1", "tts-1", key);
  EXPECT_EQ(text_of(signed_in.synthesize("x", "", 1.0f)), "RIFF-gateway");
  EXPECT_EQ(last().target, "/api/v1/audio/speech");
  EXPECT_EQ(last().header("authorization"), "Bearer " + key);
}

}  // namespace
}  // namespace torvex::tts
