#pragma once

// The MusicBrainz records the library applies to its tracks: a recording as
// the MusicBrainz web service describes it (its artist credits, releases and
// ISRCs), with their JSON forms, and the accessors that decide which credit
// and which release count when the service gives several. The MusicBrainz
// client (musicbrainz/musicbrainz.h) reads them from the service under their
// service names (musicbrainz::Recording ...); the library database applies
// them to tracks.
//
// Plain values, copied whole (texts and lists); any thread. The JSON keys are
// the service's own ("artist-credit", "sort-name", "label-info" ...). Written,
// every field appears in declared order and an empty optional is null; read
// with foundation::from_json, unknown keys are skipped and a missing required
// key fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace torvex::models {

// An artist as the service names it.
struct MusicBrainzArtistInfo {
  std::string id;  // the MusicBrainz artist id
  std::string name;
  std::optional<std::string> sort_name;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("name", s.name);
    v("sort-name", s.sort_name);
  }

  bool operator==(const MusicBrainzArtistInfo&) const = default;
};

// One entry of a recording's artist credit (its other keys are not read).
struct MusicBrainzArtistCredit {
  MusicBrainzArtistInfo artist;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("artist", s.artist);
  }

  bool operator==(const MusicBrainzArtistCredit&) const = default;
};

struct MusicBrainzLabel {
  std::string name;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("name", s.name);
  }

  bool operator==(const MusicBrainzLabel&) const = default;
};

// One label entry of a release.
struct MusicBrainzLabelInfo {
  std::optional<std::string> catalog_number;
  std::optional<MusicBrainzLabel> label;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("catalog-number", s.catalog_number);
    v("label", s.label);
  }

  bool operator==(const MusicBrainzLabelInfo&) const = default;
};

// A release that contains the recording.
struct MusicBrainzRelease {
  std::string id;  // the MusicBrainz release id
  std::string title;
  // As the service writes it ("1999-05-01", "1999-05", "1999"); the year is
  // the part before the first "-".
  std::optional<std::string> date;
  std::optional<std::vector<MusicBrainzLabelInfo>> label_info;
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

  bool operator==(const MusicBrainzRelease&) const = default;
};

// One recording.
struct MusicBrainzRecording {
  std::string id;  // the MusicBrainz recording id
  std::string title;
  std::optional<std::vector<MusicBrainzArtistCredit>> artist_credit;  // in the service's order
  std::optional<std::vector<MusicBrainzRelease>> releases;            // in the service's order
  std::optional<std::uint32_t> length;                                // milliseconds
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
  std::optional<MusicBrainzArtistInfo> get_artist() const;

  // A copy of the first release in the service's order (not the earliest);
  // none when there is no release.
  std::optional<MusicBrainzRelease> get_primary_release() const;

  bool operator==(const MusicBrainzRecording&) const = default;
};

}  // namespace torvex::models
