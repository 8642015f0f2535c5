/*
 * Looks up a fingerprint with a form POST and picks the best entry from the JSON answer. The
 * inputs are checked before anything is sent, then one request body serves up to three attempts.
 * Each attempt first passes a gate shared by the whole process, and turns a transport, status,
 * parse or service failure into an Error. The retry loop decides from that error's message text
 * whether to wait and go on, so the wording of messages is part of the control flow.
 */
#include "acoustid/acoustid.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "foundation/numbers.h"
#include "http_client/http_client.h"
#include "strict_json/record_reader.h"

namespace torvex::acoustid {

using foundation::Error;
using foundation::Result;
using Clock = std::chrono::steady_clock;

namespace {

// With 334 ms between starts, the fourth request comes at least 1002 ms after the first, so no
// more than three pass the gate within one second.
constexpr auto kSpacing = std::chrono::milliseconds(334);
constexpr int kAttempts = 3;

// The process-wide request gate: the start of the most recent request.
struct RateLimiter {
  std::mutex mutex;
  // Empty until the first request, which therefore passes without waiting.
  std::optional<Clock::time_point> last;
};

RateLimiter& rate_limiter() {
  static RateLimiter limiter;
  return limiter;
}

void wait_at_gate() {
  RateLimiter& gate = rate_limiter();
  // Kept through the sleep on purpose: if it were released, two waiting threads could measure from
  // the same last start and go out together.
  std::lock_guard lock(gate.mutex);
  if (gate.last) {
    const auto passed = Clock::now() - *gate.last;
    // If 100 ms have passed since the last start, this sleeps for the other 234 ms.
    if (passed < kSpacing) std::this_thread::sleep_for(kSpacing - passed);
  }
  // The clock is read again after the sleep, so the next caller measures from the real start.
  gate.last = Clock::now();
}

Result<AcoustIDResult> attempt(const http_client::BaseUrl& base, const std::string& body,
                               const LookupSettings& settings) {
  wait_at_gate();
  http_client::Request request;
  request.method = "POST";
  request.url = base.url + "/v2/lookup";
  request.allow_http = base.allow_http;
  request.timeout = settings.attempt_timeout;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = body;
  auto sent = http_client::perform(request);
  if (!sent) return Error("Failed to send request to AcoustID API", sent.error());
  const auto& response = *sent;
  if (response.status < 200 || response.status > 299) {
    std::fprintf(stderr, "AcoustID API error response body: %s\n", response.body.c_str());
    return Error(fmt::format("AcoustID API returned error status: {} - {}", http_client::status_line(response.status),
                             response.body));
  }
  auto answer = strict_json::read_record_text<AcoustIDResponse>(response.body);
  if (!answer) return Error("Failed to parse AcoustID API response", answer.error());
  // Checked before the results, since a refusal may carry only an error object; its message is
  // preferred to the bare status.
  if (answer->status != "ok") {
    if (answer->error) return Error(fmt::format("AcoustID API error: {}", answer->error->message));
    return Error(fmt::format("AcoustID API returned status: {}", answer->status));
  }
  // A missing or null list reads as absent and is reported apart from an empty one.
  if (!answer->results) return Error("No results returned from AcoustID API");
  if (answer->results->empty()) return Error("No matches found for this fingerprint");
  const AcoustIDResultItem* best = &answer->results->front();
  for (const auto& item : *answer->results) {
    // The negated comparison lets an equal score replace the best so far: of 0.90, 0.95 and 0.95
    // the third entry wins.
    if (!(best->score > item.score)) best = &item;
  }
  AcoustIDResult result{best->id, best->score, {}};
  // An entry without linked recordings is still a match; its id list just stays empty.
  if (best->recordings) {
    for (const auto& r : *best->recordings) result.recording_ids.push_back(r.id);
  }
  return result;
}

bool is_final(const std::string& message) {
  return message.find("400") != std::string::npos || message.find("401") != std::string::npos ||
         message.find("403") != std::string::npos;
}

}  // namespace

Result<AcoustIDResult> lookup_fingerprint(std::string_view client_key, std::string_view fingerprint,
                                          double duration_seconds, const LookupSettings& settings) {
  if (client_key.empty()) return Error(fmt::format("AcoustID API key is required. Get one at {}", kKeyPage));
  if (fingerprint.empty()) return Error("Fingerprint cannot be empty");
  // Written as a negation so that NaN, which compares false with everything, is refused too.
  if (!(duration_seconds > 0.0)) return Error("Duration must be positive");
  auto base = http_client::base_url(settings.base_url, std::string(kBaseUrlVariable).c_str(), kDefaultBaseUrl);
  if (!base) return Error("Failed to create HTTP client", base.error());
  http_client::initialize();

  // The service is sent whole seconds: 200.5 goes out as "201".
  const std::string duration = std::to_string(foundation::saturating_round<std::int64_t>(duration_seconds));
  const std::string body = http_client::form_encode({{"client", std::string(client_key)},
                                                     {"duration", duration},
                                                     {"fingerprint", std::string(fingerprint)},
                                                     {"meta", "recordingids recordings"}});
  std::optional<Error> last;
  for (int n = 0; n < kAttempts; ++n) {
    auto result = attempt(*base, body, settings);
    if (result) return result;
    last = result.error();
    // Leaving here on the last attempt avoids a sleep that no further attempt would follow.
    if (is_final(last->message()) || n == kAttempts - 1) break;
    std::this_thread::sleep_for(std::chrono::seconds(1 << n));
  }
  // Holds a value here, because the loop runs at least once and leaves without returning only
  // after a failure was stored.
  return *last;
}

}  // namespace torvex::acoustid
