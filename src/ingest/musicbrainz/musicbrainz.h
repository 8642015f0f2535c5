#pragma once

// MusicBrainz: a client of the MusicBrainz web service and the answers it
// reads and writes. The records of a recording (its artist credits, releases
// and ISRCs) with their accessors are the library's (models/musicbrainz.h);
// they are named here by the service's terms (Recording, Release ...). The
// search answer and a track's filled metadata are the client's own.
//
// Plain values, copied whole (texts and lists); any thread. The JSON keys are
// the service's own ("artist-credit", "sort-name", "label-info" ...). Written,
// every field appears in declared order and an empty optional is null; read
// with foundation::from_json, unknown keys are skipped and a missing required
// key fails.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/result.h"
#include "models/musicbrainz.h"

namespace torvex::musicbrainz {

using ArtistInfo = models::MusicBrainzArtistInfo;
using ArtistCredit = models::MusicBrainzArtistCredit;
using Label = models::MusicBrainzLabel;
using LabelInfo = models::MusicBrainzLabelInfo;
using Release = models::MusicBrainzRelease;
using Recording = models::MusicBrainzRecording;

// The answer of a recording search, in the service's ranking. Only read.
struct RecordingResponse {
  std::vector<Recording> recordings;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("recordings", s.recordings);
  }
};

// A track's metadata filled from the service. Only written.
struct EnrichedMetadata {
  Recording recording;
  double confidence = 0.0;  // 0 to 1
  std::string source;       // "direct" (looked up by a known id) or "search" (first search hit)

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("recording", s.recording);
    v("confidence", s.confidence);
    v("source", s.source);
  }
};

// Strict readers of the service's answers: a key given twice in one object
// fails ("duplicate field `id`"), as do a missing required key, a value of
// the wrong type and a "length" that is not a whole number within 32 bits.
foundation::Result<Recording> read_recording(std::string_view text);
foundation::Result<RecordingResponse> read_recording_response(std::string_view text);

// ---- the client -------------------------------------------------------------

struct ClientSettings {
  // The service's version-2 root: this, else TORVEX_DJ_MUSICBRAINZ_URL, else
  // "https://musicbrainz.org/ws/2"; https, or http on a loopback host.
  std::optional<std::string> base_url;
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // How long each request of this client holds the process's gate: the
  // service allows one request a second per application. Tests shorten it.
  std::chrono::milliseconds request_spacing{std::chrono::seconds(1)};
  // The wait before a lookup's first retry, doubled after each retry.
  std::chrono::milliseconds first_retry_wait{std::chrono::seconds(1)};
};

// How often every caller retries a recording lookup: four attempts in all,
// at 1, 3, 6 and 11 s with the default pace.
inline constexpr std::uint32_t kLookupRetries = 3;

inline constexpr std::string_view kBaseUrlVariable = "TORVEX_DJ_MUSICBRAINZ_URL";
inline constexpr std::string_view kDefaultBaseUrl = "https://musicbrainz.org/ws/2";

// A blocking client of the MusicBrainz web service. Every request first
// passes one gate shared by the whole process (every client), which lets one
// request through per second in arrival order: the service allows one a
// second per application. Calls block their thread; any thread, concurrent
// calls on one client are fine. No redirects are followed; ids are
// percent-encoded into the path.
class MusicBrainzClient {
 public:
  // Fails when the base address is not acceptable.
  static foundation::Result<MusicBrainzClient> create(ClientSettings settings = {});
  // As create with the defaults; stops the program with "Failed to create
  // MusicBrainz client" when that fails.
  MusicBrainzClient();

  // Waits at the gate: takes the one permit in arrival order, holds it for
  // the request spacing (1 s).
  void rate_limit() const;

  // GET /recording/{id}?inc=artists+releases+isrcs&fmt=json. Fails with the
  // transport's text, "MusicBrainz API error: {} - {}" (status, body), or
  // "error decoding response body" with the reader's error as its cause.
  foundation::Result<Recording> lookup_recording(std::string_view recording_id) const;
  // Up to max_retries + 1 attempts, whatever the failure (a transport
  // error, any status outside 2xx including 404, an unreadable answer);
  // the first retry wait (1 s) before the first retry, doubled after each;
  // then "Max retries exceeded: {}" with the last failure.
  foundation::Result<Recording> lookup_recording_with_retry(std::string_view recording_id,
                                                            std::uint32_t max_retries) const;
  // GET /recording?query={encoded}&limit={n}&fmt=json, the service's order.
  foundation::Result<std::vector<Recording>> search_recordings(std::string_view query, std::uint32_t limit) const;
  // A known id: looked up with 3 retries, confidence 1, source "direct".
  // Else the first of 5 hits for "recording:{title} AND artist:{artist}",
  // with its confidence, source "search"; no hit: "No recordings found for
  // {artist} - {title}".
  foundation::Result<EnrichedMetadata> enrich_track_metadata(std::string_view title, std::string_view artist,
                                                             const std::optional<std::string>& recording_id) const;

  // (L - edit distance) / L over Unicode scalar values, L the longer length;
  // 1 for equal texts.
  static double string_similarity(std::string_view a, std::string_view b);
  // Title and artist similarity (lower-cased), 0.5 each; the title alone
  // when the recording has no artist.
  static double calculate_confidence(const Recording& recording, std::string_view title, std::string_view artist);

 private:
  struct Base {
    std::string url;
    bool allow_http = false;
  };
  MusicBrainzClient(Base base, const ClientSettings& settings)
      : base_(std::move(base)),
        timeout_(settings.request_timeout),
        spacing_(settings.request_spacing),
        first_retry_wait_(settings.first_retry_wait) {}
  foundation::Result<std::string> get(const std::string& url) const;

  Base base_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
  std::chrono::milliseconds spacing_{std::chrono::seconds(1)};
  std::chrono::milliseconds first_retry_wait_{std::chrono::seconds(1)};
};

}  // namespace torvex::musicbrainz
