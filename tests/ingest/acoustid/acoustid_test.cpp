#include "acoustid/acoustid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "http_client/http_client.h"
#include "support/env.h"
#include "support/http_stand_in.h"

namespace torvex::acoustid {
namespace {

using namespace std::chrono_literals;
using test::HttpStandIn;
using test::StandInAnswer;

// "second" and "third" tie at 0.9, so picking "third" shows that the later of equal scores wins.
// The extra "title" checks that unknown keys do no harm.
constexpr const char* kThreeEntries = R"({"status":"ok","results":[
  {"id":"first","score":0.5,"recordings":[{"id":"r1"}]},
  {"id":"second","score":0.9,"recordings":[{"id":"r2"}]},
  {"id":"third","score":0.9,"recordings":[{"id":"r3a","title":"x"},{"id":"r3b"}]}]})";

HttpStandIn answering(std::string body, int status = 200) {
  // Captured by value because the handler lives on in the returned server, after this function's
  // parameters are gone.
  return HttpStandIn([body, status](const test::RecordedRequest&) {
    StandInAnswer a;
    a.status = status;
    a.body = body;
    return a;
  });
}

LookupSettings at(const HttpStandIn& server, std::chrono::milliseconds timeout = 30s) {
  return LookupSettings{server.url(), timeout};
}

// Time between two requests as the server recorded them, so it includes whatever the first attempt
// spent before it failed.
double seconds_between(const test::RecordedRequest& a, const test::RecordedRequest& b) {
  return std::chrono::duration<double>(b.time - a.time).count();
}

TEST(AcoustId, PostsTheFormWithTheRoundedDurationAndPicksTheLastOfTheHighestScores) {
  auto server = answering(kThreeEntries);
  // The fingerprint holds characters that matter in a form: + and / must arrive as %2B and %2F,
  // while - and _ stay as they are. The duration 187.49 rounds to 187.
  auto result = lookup_fingerprint("k3y", "AQAA-_x+/", 187.49, at(server));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(foundation::to_json_text(*result), R"({"acoustid":"third","score":0.9,"recording_ids":["r3a","r3b"]})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v2/lookup");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "client=k3y&duration=187&fingerprint=AQAA-_x%2B%2F&meta=recordingids+recordings");

  // 0.4 goes out as "0", so the check for a positive duration looks at the value before rounding.
  // 2.5 gives 3, where rounding half to even would give 2.
  for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{{0.4, "0"}, {2.5, "3"}}) {
    ASSERT_TRUE(lookup_fingerprint("k", "AQAA", seconds, at(server)));
    EXPECT_EQ(server.requests().back().body,
              "client=k&duration=" + text + "&fingerprint=AQAA&meta=recordingids+recordings");
  }
}

TEST(AcoustId, AnEntryWithoutOrWithNullRecordingsGivesNoIds) {
  for (const char* body : {R"({"status":"ok","results":[{"id":"a","score":1}]})",
                           R"({"status":"ok","results":[{"id":"a","score":1,"recordings":null}]})"}) {
    auto server = answering(body);
    auto result = lookup_fingerprint("k", "AQAA", 10, at(server));
    ASSERT_TRUE(result) << body;
    // The entry still counts as a match: its id and score come through, and the missing recordings
    // are no error.
    EXPECT_EQ(result->acoustid, "a");
    EXPECT_DOUBLE_EQ(result->score, 1.0);
    EXPECT_TRUE(result->recording_ids.empty());
  }
}

TEST(AcoustId, ArgumentChecksComeFirstAndSendNothing) {
  auto server = answering(kThreeEntries);
  // The first two cases have more than one bad argument, so their messages also fix the order of
  // the checks: key, then fingerprint, then duration.
  const std::pair<std::tuple<const char*, const char*, double>, std::string> cases[] = {
      {{"", "", 0.0}, "AcoustID API key is required. Get one at https://acoustid.org/new-application"},
      {{"k", "", 0.0}, "Fingerprint cannot be empty"},
      {{"k", "AQAA", 0.0}, "Duration must be positive"},
      {{"k", "AQAA", -3.0}, "Duration must be positive"},
  };
  for (const auto& [args, message] : cases) {
    const auto& [key, fp, seconds] = args;
    auto result = lookup_fingerprint(key, fp, seconds, at(server));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), message);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(AcoustId, ClientErrorsAreTriedOnce) {
  for (int status : {400, 401, 403}) {
    auto server = answering(R"({"status":"error"})", status);
    auto result = lookup_fingerprint("k", "AQAA", 10, at(server));
    ASSERT_FALSE(result);
    // A search with rfind from position 0 can match only at the start, so this tests the prefix;
    // the reason phrase and the body follow the number.
    EXPECT_EQ(result.error().message().rfind("AcoustID API returned error status: " + std::to_string(status), 0), 0u)
        << result.error().message();
    EXPECT_EQ(server.request_count(), 1u) << status;
  }
  auto unauthorized = answering("invalid key", 401);
  EXPECT_EQ(lookup_fingerprint("k", "AQAA", 10, at(unauthorized)).error().message(),
            "AcoustID API returned error status: 401 Unauthorized - invalid key");
}

// One failure and the message expected after the last attempt. The name becomes part of the test's
// name, so it must be unique and use only letters, digits and underscores.
struct RetryCase {
  const char* name;
  StandInAnswer answer;
  const char* message;
};

class AcoustIdRetries : public testing::TestWithParam<RetryCase> {};

TEST_P(AcoustIdRetries, AreTriedThreeTimesAfterOneAndTwoSeconds) {
  const RetryCase& c = GetParam();
  HttpStandIn server([&](const test::RecordedRequest&) { return c.answer; });
  // Short, because an attempt that gets no answer costs the whole timeout, three times over.
  const auto timeout = 300ms;
  auto result = lookup_fingerprint("k", "AQAA", 10, at(server, timeout));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), c.message);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The gaps run from arrival to arrival, so they include the failed attempt itself. A silent
  // server uses up the 300 ms timeout, putting the first gap near 1.3 s under a bound of 1.6 s; an
  // answered request takes little time, so 1.4 s is enough.
  const double slack = c.answer.hang || c.answer.drop ? 0.6 : 0.4;
  const double first_gap = seconds_between(requests[0], requests[1]);
  const double second_gap = seconds_between(requests[1], requests[2]);
  EXPECT_GE(first_gap, 1.0);
  EXPECT_LT(first_gap, 1.0 + slack);
  EXPECT_GE(second_gap, 2.0);
  EXPECT_LT(second_gap, 2.0 + slack);
}

StandInAnswer with(int status, std::string body) {
  StandInAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}
StandInAnswer hanging() {
  StandInAnswer a;
  a.hang = true;
  return a;
}
StandInAnswer dropping() {
  StandInAnswer a;
  a.drop = true;
  return a;
}

// A 200 answer with an unusable body is retried just like a 503, even when it merely lists no
// matches. The rows also keep near cases apart: a missing status is a parse failure, while missing
// results and an empty list each have their own message.
INSTANTIATE_TEST_SUITE_P(
    Failures, AcoustIdRetries,
    testing::Values(RetryCase{"unavailable", with(503, "busy"),
                              "AcoustID API returned error status: 503 Service Unavailable - busy"},
                    RetryCase{"bad_json", with(200, "{\"status\":"), "Failed to parse AcoustID API response"},
                    RetryCase{"no_status", with(200, R"({"results":[]})"), "Failed to parse AcoustID API response"},
                    RetryCase{"empty_results", with(200, R"({"status":"ok","results":[]})"),
                              "No matches found for this fingerprint"},
                    RetryCase{"no_results", with(200, R"({"status":"ok"})"), "No results returned from AcoustID API"},
                    RetryCase{"service_error",
                              with(200, R"({"status":"error","error":{"message":"invalid fingerprint"}})"),
                              "AcoustID API error: invalid fingerprint"},
                    RetryCase{"odd_status", with(200, R"({"status":"busy"})"), "AcoustID API returned status: busy"},
                    RetryCase{"silent", hanging(), "Failed to send request to AcoustID API"},
                    RetryCase{"dropped", dropping(), "Failed to send request to AcoustID API"}),
    [](const testing::TestParamInfo<RetryCase>& p) { return std::string(p.param.name); });

TEST(AcoustId, RequestsOfTheProcessStartAtLeast334MsApart) {
  auto server = answering(kThreeEntries);
  // The gate spaces the starts. The first request of a process also pays
  // libcurl's set-up (tens of milliseconds under a sanitizer): one request
  // first, out of the gate's way, so the pair pays alike.
  ASSERT_TRUE(lookup_fingerprint("k", "AQAA", 10, at(server)));
  std::this_thread::sleep_for(400ms);
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> sent;
  // Installed after the warm-up request, so it sees two sends where the server counts three. The
  // sends come from two threads, hence the mutex around the vector.
  http_client::test_hooks::set_send_observer([&](const std::string&) {
    std::lock_guard lock(mutex);
    sent.push_back(std::chrono::steady_clock::now());
  });
  std::thread a([&] { EXPECT_TRUE(lookup_fingerprint("k", "AQAA", 10, at(server))); });
  std::thread b([&] { EXPECT_TRUE(lookup_fingerprint("k", "AQAA", 10, at(server))); });
  a.join();
  b.join();
  // Taken out once both threads are joined and before the mutex and vector it refers to go out of
  // scope.
  http_client::test_hooks::set_send_observer(nullptr);
  ASSERT_EQ(server.requests().size(), 3u);
  ASSERT_EQ(sent.size(), 2u);
  // Without the gate the two go out together. Each goes out a little after
  // its thread left the gate, and a loaded machine can keep a thread from a
  // processor for tens of milliseconds there (the arrivals add more), so
  // half the spacing tells the two apart.
  EXPECT_GE(sent[1] - sent[0], 334ms / 2);
  // A request long after the previous one does not wait.
  std::this_thread::sleep_for(400ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(lookup_fingerprint("k", "AQAA", 10, at(server)));
  // The pause of 400 ms is longer than the 334 ms spacing, so the gate should be open again. A
  // full wait at the gate would exceed the 200 ms allowed here.
  EXPECT_LT(server.requests().back().time - start, 200ms);
}

TEST(AcoustId, TheBaseAddressComesFromTheSettingThenTheEnvironmentAndMustBeHttpsOffLoopback) {
  auto server = answering(kThreeEntries);
  {
    // The lookup below passes no settings, so the address can only come from this variable; the
    // trailing slash must not make it fail.
    test::ScopedEnv env("TORVEX_DJ_ACOUSTID_URL", server.url() + "/");
    EXPECT_TRUE(lookup_fingerprint("k", "AQAA", 10));
    EXPECT_EQ(server.request_count(), 1u);
  }
  // Plain HTTP to a host that is not loopback is refused as the client is set up, so the error
  // differs from that of a failed send.
  auto plain = lookup_fingerprint("k", "AQAA", 10, LookupSettings{"http://example.org", 1s});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "Failed to create HTTP client");
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace torvex::acoustid
