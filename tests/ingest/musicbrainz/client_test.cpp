#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "http_client/http_client.h"
#include "musicbrainz/musicbrainz.h"
#include "support/http_stand_in.h"

namespace torvex::musicbrainz {
namespace {

using namespace std::chrono_literals;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInAnswer;

constexpr const char* kRecording = R"({"id":"rec-1","title":"Song","length":215000,
  "artist-credit":[{"artist":{"id":"a1","name":"Band"}}],
  "releases":[{"id":"rel-1","title":"Album","date":"2001-02-03"}],"isrcs":["GBAAA0100001"],"video":false})";

HttpStandIn answering(std::string body, int status = 200) {
  // Body and status are captured by value because the handler runs after this function has
  // returned.
  return HttpStandIn([body, status](const RecordedRequest&) {
    StandInAnswer a;
    a.status = status;
    a.body = body;
    return a;
  });
}

// The base address already carries "/ws/2", so the request targets expected below begin with it.
MusicBrainzClient client_of(const HttpStandIn& server) {
  auto c = MusicBrainzClient::create(ClientSettings{server.url() + "/ws/2", 5s});
  EXPECT_TRUE(c) << c.error().to_string();
  return std::move(*c);
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(StringSimilarity, IsTheEditDistanceOverTheLongerLengthInCharacters) {
  // Unlike the metadata_diff score, this one does not fold case: "Song" and "song" differ in one
  // of four characters, hence 0.75. "flaw" becomes "lawn" by dropping one letter and adding
  // another, two edits over four.
  const std::tuple<const char*, const char*, double> cases[] = {
      {"", "", 1.0},          {"abc", "", 0.0},       {"", "abc", 0.0},      {"flaw", "lawn", 0.5},
      {"café", "cafe", 0.75}, {"Song", "song", 0.75}, {"same", "same", 1.0}, {"kitten", "sitting", 4.0 / 7.0}};
  for (const auto& [a, b, expected] : cases) {
    EXPECT_DOUBLE_EQ(MusicBrainzClient::string_similarity(a, b), expected) << a << " / " << b;
  }
}

TEST(Confidence, WeighsTitleAndArtistOrTheTitleAloneWithoutAnArtist) {
  // With no artist credit to compare, the artist asked for has no effect and the title alone
  // decides.
  auto rec = read_recording(R"({"id":"r","title":"SONG"})");
  ASSERT_TRUE(rec);
  EXPECT_DOUBLE_EQ(MusicBrainzClient::calculate_confidence(*rec, "song", "anyone"), 1.0);
  auto credited = read_recording(kRecording);
  ASSERT_TRUE(credited);
  EXPECT_DOUBLE_EQ(MusicBrainzClient::calculate_confidence(*credited, "SONG", "BAND"), 1.0);
  // Title and artist weigh half each: the title matches apart from case and "bend" differs from
  // "Band" in one of four letters, so 0.5 + 0.375 = 0.875.
  EXPECT_DOUBLE_EQ(MusicBrainzClient::calculate_confidence(*credited, "song", "bend"), 0.5 + 0.5 * 0.75);
  // Two characters against one is one edit over two, hence 0.5; a mapping to a plain "i" would
  // wrongly give 1.0.
  auto dotted = read_recording(R"({"id":"r","title":"İ"})");
  ASSERT_TRUE(dotted);
  // Full lower-case mapping: "İ" is "i" and a combining dot.
  EXPECT_DOUBLE_EQ(MusicBrainzClient::calculate_confidence(*dotted, "i", ""), 0.5);
}

TEST(MusicBrainzClient, LooksARecordingUpAfterTheGateWithTheUserAgentAndAnEncodedId) {
  auto server = answering(kRecording);
  const auto client = client_of(server);
  // Taken just before the lookup, so the time up to arrival includes the wait at the gate. Even
  // the first request must wait the full second.
  const auto start = std::chrono::steady_clock::now();
  auto rec = client.lookup_recording("rec-1");
  ASSERT_TRUE(rec) << rec.error().to_string();
  EXPECT_EQ(rec->title, "Song");
  EXPECT_EQ(rec->get_primary_release()->title, "Album");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The inc list asks for artists, releases and ISRCs along with the recording.
  EXPECT_EQ(requests[0].target, "/ws/2/recording/rec-1?inc=artists+releases+isrcs&fmt=json");
  EXPECT_EQ(requests[0].header("user-agent").rfind("TorvexDJ/1.0 (", 0), 0u) << requests[0].header("user-agent");
  EXPECT_GE(requests[0].time - start, 1s);

  // The slash, space, question mark and ampersand must be escaped, or the id would spill into
  // further path segments or into the query. The dots stay as they are.
  ASSERT_TRUE(client.lookup_recording("../x y?&"));
  EXPECT_EQ(server.requests().back().target, "/ws/2/recording/..%2Fx%20y%3F%26?inc=artists+releases+isrcs&fmt=json");
}

TEST(MusicBrainzClient, AnUnknownIdIsTriedFourTimesWithGrowingWaits) {
  auto server = answering(R"({"error":"Not Found"})", 404);
  const auto client = client_of(server);
  const auto start = std::chrono::steady_clock::now();
  // The number counts retries after the first attempt, so 3 means four requests, and a 404 is
  // retried like other failures.
  auto rec = client.lookup_recording_with_retry("missing", 3);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().message(),
            R"(Max retries exceeded: MusicBrainz API error: 404 Not Found - {"error":"Not Found"})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Each attempt adds one second at the gate to the retry wait before it: 1, then 1 + 1 + 1 = 3,
  // then 3 + 2 + 1 = 6, then 6 + 4 + 1 = 11.
  const double expected[] = {1, 3, 6, 11};
  for (std::size_t i = 0; i < 4; ++i) {
    const double at = seconds(requests[i].time - start);
    EXPECT_GE(at, expected[i]) << i;
    // The upper bound catches waits that grow too fast; the lower one catches a skipped gate or
    // wait.
    EXPECT_LT(at, expected[i] + 0.5) << i;
    EXPECT_EQ(requests[i].header("user-agent").rfind("TorvexDJ/1.0 (", 0), 0u);
  }
}

// A stand-in that gives the scripted answers in turn, then the recording.
HttpStandIn scripted(std::vector<StandInAnswer> first) {
  // The counter is held through a shared pointer so that the handler stays copyable and its copies
  // count together. fetch_add gives each request its own number even if requests overlap.
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  return HttpStandIn([first = std::move(first), served](const RecordedRequest&) {
    const std::size_t n = served->fetch_add(1);
    if (n < first.size()) return first[n];
    StandInAnswer a;
    a.body = kRecording;
    return a;
  });
}

StandInAnswer status(int code, std::string body = R"({"error":"busy"})") {
  StandInAnswer a;
  a.status = code;
  a.body = std::move(body);
  return a;
}

StandInAnswer dropped() {
  StandInAnswer a;
  a.drop = true;
  return a;
}

TEST(MusicBrainzClient, EveryKindOfFailureIsRetriedAfterWaitsThatDouble) {
  struct Case {
    const char* name;
    std::vector<StandInAnswer> failures;
    bool found;                  // the lookup ends with the recording
    std::string message;         // else its error
  };
  // Four failures use up all the attempts, so the recording that would come fifth is not reached.
  const std::vector<StandInAnswer> four_404(4, status(404, R"({"error":"Not Found"})"));
  const Case cases[] = {
      {"a busy service", {status(503)}, true, ""},
      {"a rate limit and a server error", {status(429), status(500)}, true, ""},
      {"a dropped connection", {dropped()}, true, ""},
      {"an unreadable answer", {status(200, "{")}, true, ""},
      {"an unknown id", four_404, false,
       R"(Max retries exceeded: MusicBrainz API error: 404 Not Found - {"error":"Not Found"})"},
  };
  // Short spacing and first wait, so that the doubling can be measured in milliseconds instead of
  // seconds.
  constexpr auto kSpacing = 10ms;
  constexpr auto kFirstWait = 40ms;
  for (const Case& c : cases) {
    auto server = scripted(c.failures);
    auto client = MusicBrainzClient::create(ClientSettings{server.url() + "/ws/2", 5s, kSpacing, kFirstWait});
    ASSERT_TRUE(client) << client.error().to_string();
    auto rec = client->lookup_recording_with_retry("rec-1", kLookupRetries);
    EXPECT_EQ(rec.has_value(), c.found) << c.name;
    if (rec) {
      EXPECT_EQ(rec->title, "Song") << c.name;
    } else {
      EXPECT_EQ(rec.error().message(), c.message) << c.name;
    }
    const auto requests = server.requests();
    // One request per scripted failure plus the successful one, capped by the retry limit: one
    // failure gives two requests.
    const std::size_t attempts = std::min<std::size_t>(c.failures.size() + 1, kLookupRetries + 1);
    ASSERT_EQ(requests.size(), attempts) << c.name;
    // Between attempts: the retry wait (40, 80, 160 ms), then the gate.
    auto wait = kFirstWait;
    for (std::size_t i = 1; i < requests.size(); ++i) {
      // Only a lower bound, since a busy machine can add delay. The 5 ms of slack makes the first
      // gap at least 45 ms.
      EXPECT_GE(requests[i].time - requests[i - 1].time, wait + kSpacing - 5ms) << c.name << ", attempt " << i;
      wait *= 2;
    }
  }
}

TEST(MusicBrainzClient, NoRetriesMeansOneAttemptAndBadAnswersFailToDecode) {
  // The object is ten characters long and the missing title is noticed at its end, hence column 10
  // in the message.
  auto server = answering(R"({"id":"r"})");
  const auto client = client_of(server);
  auto rec = client.lookup_recording_with_retry("r", 0);
  ASSERT_FALSE(rec);
  // Even with no retries allowed, the last error is wrapped in the "Max retries exceeded" text.
  EXPECT_EQ(rec.error().message(),
            "Max retries exceeded: error decoding response body: missing field `title` at line 1 column 10");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(MusicBrainzClient, EnrichesBySearchWithTheEncodedQueryOrByAKnownIdDirectly) {
  HttpStandIn server([](const RecordedRequest& r) {
    StandInAnswer a;
    // The path comes without the query, so the bare collection path marks a search and a longer
    // path a lookup by id.
    if (r.path == "/ws/2/recording") {
      // The second recording has no artist credit and so also scores 1.0 for this title; the first
      // must win the tie.
      a.body = std::string(R"({"count":2,"recordings":[)") + kRecording + R"(,{"id":"other","title":"Song"}]})";
    } else {
      a.body = kRecording;
    }
    return a;
  });
  const auto client = client_of(server);
  auto found = client.enrich_track_metadata("song", "band", std::nullopt);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->source, "search");
  EXPECT_EQ(found->recording.id, "rec-1");
  EXPECT_DOUBLE_EQ(found->confidence, 1.0);
  EXPECT_EQ(server.requests().back().target,
            "/ws/2/recording?query=recording%3Asong%20AND%20artist%3Aband&limit=5&fmt=json");

  // A known id skips both the search and the scoring: title and artist match nothing here, yet the
  // confidence is 1.0.
  auto direct = client.enrich_track_metadata("whatever", "nobody", std::string("rec-1"));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->source, "direct");
  EXPECT_EQ(direct->confidence, 1.0);
  EXPECT_EQ(server.requests().back().path, "/ws/2/recording/rec-1");
  // One request per enrichment: the recording found by the search is used as it came, with no
  // second lookup.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(foundation::to_json_text(*direct).rfind(R"({"recording":{"id":"rec-1","title":"Song",)", 0), 0u);
}

TEST(MusicBrainzClient, AnEmptySearchNamesArtistThenTitle) {
  // An empty list decodes well but is still an error for enrichment.
  auto empty = answering(R"({"recordings":[]})");
  auto failed = client_of(empty).enrich_track_metadata("Song", "Band", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No recordings found for Band - Song");
  // Without the "recordings" key the answer does not decode, and the search reports this without
  // the field detail that a lookup gives.
  auto missing = answering(R"({"count":0})");
  auto undecodable = client_of(missing).search_recordings("x", 5);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().message(), "error decoding response body");
}

// The gate spaces the moments its waiters leave it by a second; each request
// goes out a little after its thread left the gate, and on a loaded machine
// that thread may wait tens of milliseconds for a processor before it sends
// (the stand-in's arrival times add how long each took to reach it: up to a
// third of a second). Clients with a gate each would send the first two
// together, so a quarter of a second under the spacing still tells them apart.
TEST(MusicBrainzClient, TwoClientsOfTheProcessShareTheOneRequestASecond) {
  auto server = answering(kRecording);
  const auto first = client_of(server);
  const auto second = client_of(server);
  // The observer is called from three threads, so the list needs a lock.
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> sent;
  http_client::test_hooks::set_send_observer([&](const std::string&) {
    std::lock_guard lock(mutex);
    sent.push_back(std::chrono::steady_clock::now());
  });
  std::thread a([&] { EXPECT_TRUE(first.lookup_recording("a")); });
  std::thread b([&] { EXPECT_TRUE(second.lookup_recording("b")); });
  // The first client sends again, so the spacing is checked within one client as well as between
  // two.
  std::thread c([&] { EXPECT_TRUE(first.lookup_recording("c")); });
  a.join();
  b.join();
  c.join();
  // Removed after the joins and before the assertions: the observer refers to locals of this test,
  // and a failed assertion returns early.
  http_client::test_hooks::set_send_observer(nullptr);
  ASSERT_EQ(server.requests().size(), 3u);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i] - sent[i - 1], 1s - 250ms) << "request " << i;
}

TEST(MusicBrainzClient, RefusesPlainHttpOffLoopbackAndFailsOnAClosedPort) {
  EXPECT_FALSE(MusicBrainzClient::create(ClientSettings{"http://musicbrainz.org/ws/2", 1s}));
  // The ftp scheme is refused even for a loopback address.
  EXPECT_FALSE(MusicBrainzClient::create(ClientSettings{"ftp://127.0.0.1/ws/2", 1s}));
  test::ClosedPort closed;
  auto client = MusicBrainzClient::create(ClientSettings{closed.url() + "/ws/2", 1s});
  // Creating the client succeeds although nothing listens; the failure shows only when a request
  // is made.
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->lookup_recording("x"));
}

}  // namespace
}  // namespace torvex::musicbrainz
