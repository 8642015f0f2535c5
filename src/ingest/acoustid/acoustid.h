#pragma once

// AcoustID: the best-matching AcoustID entry of a fingerprint and the
// MusicBrainz recording ids the service links to it.
//
// One blocking call on the caller's thread, any thread. Requests of the
// whole process start at least 334 ms apart (one gate, held while waiting);
// a failed attempt is tried again after 1 s and 2 s, three attempts at most,
// unless its message holds "400", "401" or "403". No redirects are followed;
// the client key is never written anywhere.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace torvex::acoustid {

// A recording linked to an entry (its MusicBrainz id).
struct Recording {
  std::string id;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
  }
};

struct AcoustIDResultItem {
  std::string id;  // the AcoustID id
  double score = 0.0;
  std::optional<std::vector<Recording>> recordings;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("score", s.score);
    v("recordings", s.recordings);
  }
};

struct AcoustIDError {
  std::string message;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("message", s.message);
  }
};

// The service's whole answer.
struct AcoustIDResponse {
  std::string status;
  std::optional<std::vector<AcoustIDResultItem>> results;
  std::optional<AcoustIDError> error;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("status", s.status);
    v("results", s.results);
    v("error", s.error);
  }
};

// What a lookup answers; written as {"acoustid", "score", "recording_ids"}.
struct AcoustIDResult {
  std::string acoustid;
  double score = 0.0;
  std::vector<std::string> recording_ids;  // in the answer's order

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("acoustid", s.acoustid);
    v("score", s.score);
    v("recording_ids", s.recording_ids);
  }
};

struct LookupSettings {
  // The service's address: this, else TORVEX_DJ_ACOUSTID_URL, else
  // "https://api.acoustid.org"; https, or http on a loopback host.
  std::optional<std::string> base_url;
  // One attempt's whole exchange.
  std::chrono::milliseconds attempt_timeout{std::chrono::seconds(30)};
};

inline constexpr std::string_view kBaseUrlVariable = "TORVEX_DJ_ACOUSTID_URL";
inline constexpr std::string_view kDefaultBaseUrl = "https://api.acoustid.org";
inline constexpr std::string_view kKeyPage = "https://acoustid.org/new-application";

// POSTs client, duration (rounded, halves away from zero), fingerprint and
// meta to "/v2/lookup". Of the entries the highest score wins, the last of
// equal ones. Fails with the fixed messages: "AcoustID API key is required.
// Get one at ...", "Fingerprint cannot be empty", "Duration must be
// positive" (no request), "Failed to create HTTP client", "Failed to send
// request to AcoustID API", "AcoustID API returned error status: {} - {}",
// "Failed to parse AcoustID API response", "No results returned from
// AcoustID API", "No matches found for this fingerprint", "AcoustID API
// error: {}", "AcoustID API returned status: {}".
foundation::Result<AcoustIDResult> lookup_fingerprint(std::string_view client_key, std::string_view fingerprint,
                                                      double duration_seconds, const LookupSettings& settings = {});

}  // namespace torvex::acoustid
