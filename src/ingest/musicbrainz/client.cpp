/*
 * Fetches recordings from the MusicBrainz web service and rates how well a search hit fits a title
 * and artist. Each request goes through one private GET helper, which waits at a process-wide
 * gate, sends, and turns a status outside 2xx into an error; the lookup and search calls then
 * parse the body. Enrichment sits on top, choosing a retried lookup when an id is known and a
 * single search otherwise. Clients hold only their settings, and the gate is the state they share.
 */
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/unicode.h"
#include "http_client/http_client.h"
#include "musicbrainz/musicbrainz.h"

namespace torvex::musicbrainz {

using foundation::Error;
using foundation::Result;

namespace {

constexpr std::uint32_t kSearchLimit = 5;

// The one request gate of the process: a ticket queue serves waiters in
// arrival order, one at a time, each holding its turn for its client's
// spacing (a second).
class Gate {
 public:
  // Returns after the hold, so even the first request is delayed by it. With three callers at 1 s
  // each, tickets 0, 1 and 2 leave after about 1, 2 and 3 s.
  void pass(std::chrono::milliseconds hold) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    // The mutex is released while sleeping so that new callers can draw their tickets meanwhile;
    // the turn itself is kept because serving_ has not moved.
    lock.unlock();
    std::this_thread::sleep_for(hold);
    lock.lock();
    ++serving_;
    // All waiters must wake, since only the one holding the next ticket can go on; notify_one
    // could wake another, which would sleep again and stall the queue.
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

Gate& gate() {
  // A function-local static is initialised once even when several threads arrive together, which
  // gives all clients the same queue.
  static Gate g;
  return g;
}

}  // namespace

Result<MusicBrainzClient> MusicBrainzClient::create(ClientSettings settings) {
  auto base = http_client::base_url(settings.base_url, std::string(kBaseUrlVariable).c_str(), kDefaultBaseUrl);
  if (!base) return base.error();
  http_client::initialize();
  return MusicBrainzClient(Base{base->url, base->allow_http}, settings);
}

// A constructor has no Result to return, hence the abort. create builds its client through the
// private constructor, so this does not recurse.
MusicBrainzClient::MusicBrainzClient() {
  auto made = create();
  if (!made) {
    std::fprintf(stderr, "Failed to create MusicBrainz client: %s\n", made.error().to_string().c_str());
    std::abort();
  }
  *this = std::move(*made);
}

void MusicBrainzClient::rate_limit() const { gate().pass(spacing_); }

Result<std::string> MusicBrainzClient::get(const std::string& url) const {
  // Retries come through here as well, so they too queue for a turn.
  rate_limit();
  http_client::Request request;
  request.url = url;
  request.allow_http = base_.allow_http;
  request.timeout = timeout_;
  request.headers = {{"User-Agent", http_client::user_agent("TorvexDJ/1.0")}, {"Accept", "application/json"}};
  auto sent = http_client::perform(request);
  if (!sent) return sent.error();
  // Redirect statuses count as errors too, and the body is kept in the message for diagnosis.
  if (sent->status < 200 || sent->status > 299) {
    return Error(fmt::format("MusicBrainz API error: {} - {}", http_client::status_line(sent->status), sent->body));
  }
  return std::move(sent->body);
}

Result<Recording> MusicBrainzClient::lookup_recording(std::string_view recording_id) const {
  auto body = get(fmt::format("{}/recording/{}?inc=artists+releases+isrcs&fmt=json", base_.url,
                              http_client::percent_encode(recording_id)));
  if (!body) return body.error();
  auto recording = read_recording(*body);
  if (!recording) return Error("error decoding response body", recording.error());
  return recording;
}

Result<Recording> MusicBrainzClient::lookup_recording_with_retry(std::string_view recording_id,
                                                                 std::uint32_t max_retries) const {
  std::uint32_t retries = 0;
  std::chrono::milliseconds delay = first_retry_wait_;
  while (true) {
    auto result = lookup_recording(recording_id);
    if (result) return result;
    // Tested before the count goes up, so max_retries of 3 means four attempts and 0 means one.
    // The last failure's text is carried in the message.
    if (retries >= max_retries) return Error(fmt::format("Max retries exceeded: {}", result.error().to_string()));
    ++retries;
    // With a first wait of 1 s the pauses are 1, 2 and 4 s, each on top of the wait at the gate.
    std::this_thread::sleep_for(delay);
    delay *= 2;
  }
}

Result<std::vector<Recording>> MusicBrainzClient::search_recordings(std::string_view query, std::uint32_t limit) const {
  auto body =
      get(fmt::format("{}/recording?query={}&limit={}&fmt=json", base_.url, http_client::percent_encode(query), limit));
  if (!body) return body.error();
  auto answer = read_recording_response(*body);
  if (!answer) return Error("error decoding response body", answer.error());
  return std::move(answer->recordings);
}

Result<EnrichedMetadata> MusicBrainzClient::enrich_track_metadata(
    std::string_view title, std::string_view artist, const std::optional<std::string>& recording_id) const {
  if (recording_id) {
    auto recording = lookup_recording_with_retry(*recording_id, kLookupRetries);
    if (!recording) return recording.error();
    // A known id is trusted as it is: title and artist are not compared with the recording.
    return EnrichedMetadata{std::move(*recording), 1.0, "direct"};
  }
  auto found = search_recordings(fmt::format("recording:{} AND artist:{}", title, artist), kSearchLimit);
  if (!found) return found.error();
  // This check also protects front() below, which needs a non-empty list.
  if (found->empty()) return Error(fmt::format("No recordings found for {} - {}", artist, title));
  Recording first = std::move(found->front());
  // The score must be computed before first is moved into the result.
  const double confidence = calculate_confidence(first, title, artist);
  return EnrichedMetadata{std::move(first), confidence, "search"};
}

double MusicBrainzClient::string_similarity(std::string_view a, std::string_view b) {
  // Two empty texts end here, so the length divided by below is not zero.
  if (a == b) return 1.0;
  const auto x = foundation::code_points(a);
  const auto y = foundation::code_points(b);
  const std::size_t longest = std::max(x.size(), y.size());
  // The unsigned subtraction cannot wrap, as the edit distance never exceeds the longer length.
  // "color" and "colour" give (6 - 1) / 6, about 0.83.
  return static_cast<double>(longest - foundation::edit_distance(x, y)) / static_cast<double>(longest);
}

double MusicBrainzClient::calculate_confidence(const Recording& recording, std::string_view title,
                                               std::string_view artist) {
  // Case is ignored but surrounding white space is not trimmed, so it counts as edits.
  const double t = string_similarity(foundation::unicode_lower(recording.title), foundation::unicode_lower(title));
  if (const auto credited = recording.get_artist()) {
    const double a = string_similarity(foundation::unicode_lower(credited->name), foundation::unicode_lower(artist));
    return (0.5 * t + 0.5 * a) / 1.0;
  }
  // Dividing by the title's own weight restores the full 0 to 1 range: a perfect title scores 1.0,
  // not 0.5.
  return (0.5 * t) / 0.5;
}

}  // namespace torvex::musicbrainz
