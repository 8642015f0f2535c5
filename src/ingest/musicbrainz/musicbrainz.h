#pragma once

// MusicBrainz: the records in which the MusicBrainz web service describes a
// recording (its artist credits, releases and ISRCs), with their JSON forms,
// and the accessors that decide which credit and which release count when
// the service gives several.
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

namespace torvex::musicbrainz {

// An artist as the service names it.
struct ArtistInfo {
  std::string id;  // the MusicBrainz artist id
  std::string name;
  std::optional<std::string> sort_name;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("name", s.name);
    v("sort-name", s.sort_name);
  }

  bool operator==(const ArtistInfo&) const = default;
};

// One entry of a recording's artist credit (its other keys are not read).
struct ArtistCredit {
  ArtistInfo artist;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("artist", s.artist);
  }

  bool operator==(const ArtistCredit&) const = default;
};

struct Label {
  std::string name;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("name", s.name);
  }

  bool operator==(const Label&) const = default;
};

// One label entry of a release.
struct LabelInfo {
  std::optional<std::string> catalog_number;
  std::optional<Label> label;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("catalog-number", s.catalog_number);
    v("label", s.label);
  }

  bool operator==(const LabelInfo&) const = default;
};

// A release that contains the recording.
struct Release {
  std::string id;  // the MusicBrainz release id
  std::string title;
  // As the service writes it ("1999-05-01", "1999-05", "1999"); the year is
  // the part before the first "-".
  std::optional<std::string> date;
  std::optional<std::vector<LabelInfo>> label_info;
  std::optional<std::string> country;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("title", s.title);
    v("date", s.date);
    v("label-info", s.label_info);
    v("country", s.country);
  }

  // The label name of the first label entry; none when there is no entry or
  // the first has no label (later entries are never consulted).
  std::optional<std::string> get_label() const;
  // The catalog number of the first label entry, or none.
  std::optional<std::string> get_catalog_number() const;
  // The year of the date: the part before the first "-" (the whole date
  // when it has none) read as a signed 32-bit decimal (an optional sign and
  // digits only); none without a date or when that part is no such number.
  std::optional<std::int32_t> get_year() const;

  bool operator==(const Release&) const = default;
};

// One recording.
struct Recording {
  std::string id;  // the MusicBrainz recording id
  std::string title;
  std::optional<std::vector<ArtistCredit>> artist_credit;  // in the service's order
  std::optional<std::vector<Release>> releases;            // in the service's order
  std::optional<std::uint32_t> length;                     // milliseconds
  std::optional<std::vector<std::string>> isrcs;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("title", s.title);
    v("artist-credit", s.artist_credit);
    v("releases", s.releases);
    v("length", s.length);
    v("isrcs", s.isrcs);
  }

  // The artist of the first credit, its sort name filled with the name when
  // the credit has none; none when there is no credit. Later credits are
  // never consulted.
  std::optional<ArtistInfo> get_artist() const;

  // A copy of the first release in the service's order (not the earliest);
  // none when there is no release.
  std::optional<Release> get_primary_release() const;

  bool operator==(const Recording&) const = default;
};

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
};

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

  // Waits at the gate: takes the one permit in arrival order, holds it 1 s.
  void rate_limit() const;

  // GET /recording/{id}?inc=artists+releases+isrcs&fmt=json. Fails with the
  // transport's text, "MusicBrainz API error: {} - {}" (status, body), or
  // "error decoding response body" with the reader's error as its cause.
  foundation::Result<Recording> lookup_recording(std::string_view recording_id) const;
  // Up to max_retries + 1 attempts, 1 s before the first retry, doubled
  // after each; then "Max retries exceeded: {}" with the last failure.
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
  MusicBrainzClient(Base base, std::chrono::milliseconds timeout) : base_(std::move(base)), timeout_(timeout) {}
  foundation::Result<std::string> get(const std::string& url) const;

  Base base_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
};

}  // namespace torvex::musicbrainz
