/*
 * Turns JSON text into typed records and back. The text decoders parse first and pass the value to
 * the record's own JSON decoder, which runs a small reader inside decode_object; a missing
 * required field, a wrong type or a number out of range throws Refused there, and the caller gets
 * an absent record. Lists use their items' decoders, so one bad item fails the whole list.
 * Encoding goes through Writer, which omits absent optionals. A new field needs the same key in
 * decode and encode, and for PrepTrack a line in hashValue.
 */
#include "shell/prep_records.h"

#include <QString>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/numbers.h"

namespace torvex::models {

using nlohmann::json;

namespace {

// A decoding failure of one field; the whole record fails.
struct Refused {};

// Folds a missing key and an explicit null into one null pointer, so the callers treat them alike.
// The pointer refers into the object and is valid only while that object lives unchanged.
const json* field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text(const json& value) {
  if (!value.is_string()) throw Refused{};
  return value.get<std::string>();
}

// Takes whole numbers as well as fractions, so a duration sent as 180 reads as 180.0. A number in
// quotes is refused.
double number(const json& value) {
  if (!value.is_number()) throw Refused{};
  return value.get<double>();
}

// The unsigned test has to come first, because is_number_integer is true for unsigned values too.
// Parsed text 42 takes the first branch, -1 the second and 42.0 the third; 42.5 is refused.
std::int64_t integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Without this check 9223372036854775808, one above the signed maximum, would turn negative in
    // the cast.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Refused{};
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Integral values only, inside the range (2^63 itself is outside).
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      throw Refused{};
    }
    // Casting a double outside the target's range is undefined behaviour, so the tests above must
    // come before this line.
    return static_cast<std::int64_t>(d);
  }
  throw Refused{};
}

// The counterpart of integer() for values up to 2^64 - 1: 7 and 7.0 both read as 7, while -1 and
// 7.5 are refused.
std::uint64_t unsigned_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // The parser holds non-negative integers as unsigned, so parsed text gets here only with a
    // negative number. A JSON value built in code from a signed integer can get here with a
    // positive one, which is accepted.
    const auto i = value.get<std::int64_t>();
    if (i < 0) throw Refused{};
    return static_cast<std::uint64_t>(i);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The upper limit is 2^64, the first value that no longer fits, so it is refused itself.
    if (!std::isfinite(d) || std::trunc(d) != d || d < 0.0 || d >= 18446744073709551616.0) throw Refused{};
    return static_cast<std::uint64_t>(d);
  }
  throw Refused{};
}

// Strict on purpose of type: 0, 1 and "true" are refused, not converted.
bool boolean(const json& value) {
  if (!value.is_boolean()) throw Refused{};
  return value.get<bool>();
}

// An empty array gives an empty list; a single item that is not a string refuses them all.
std::vector<std::string> texts(const json& value) {
  if (!value.is_array()) throw Refused{};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(text(item));
  return out;
}

// An array of records, each read with the record's own rules; one that does
// not read fails the list.
template <class T>
std::vector<T> records(const json& value) {
  if (!value.is_array()) throw Refused{};
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto one = T::decode(item);
    // The item's decode has already caught its own refusal and returned absent, so it is thrown
    // again here to fail the enclosing record as well.
    if (!one) throw Refused{};
    out.push_back(std::move(*one));
  }
  return out;
}

// Null counts as missing and refuses the record, but an empty string or an empty array is a
// present value and passes.
template <class T, class Read>
T required_field(const json& object, const char* key, Read read) {
  const json* value = field(object, key);
  if (value == nullptr) throw Refused{};
  return read(*value);
}

// Only absence is tolerated, not a wrong type: a bpm of null gives no value, while a bpm of "128"
// in quotes still fails the whole record.
template <class T, class Read>
std::optional<T> optional_field(const json& object, const char* key, Read read) {
  const json* value = field(object, key);
  if (value == nullptr) return std::nullopt;
  return read(*value);
}

// Runs a record's reader over an object; absent on any refusal.
template <class T, class Read>
std::optional<T> decode_object(const json& object, Read read) {
  // Needed for records without required fields: lookups in an array find nothing, so without this
  // test PrepActiveJob would read [] as a valid record with no job.
  if (!object.is_object()) return std::nullopt;
  try {
    return read(object);
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const json::exception&) {
    // Errors raised by the JSON library count as a refusal too. Other exceptions, such as
    // std::bad_alloc, still reach the caller.
    return std::nullopt;
  }
}

template <class T>
std::optional<T> decode_text(std::string_view jsonText) {
  // The last argument turns parse exceptions off, so malformed or empty text comes back as a
  // discarded value, tested on the next line.
  const json value = json::parse(jsonText, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return T::decode(value);
}

// An object under construction; absent optional values are left out.
struct Writer {
  // Starts as an object, so a record whose fields are all absent encodes as {} and not as null.
  json out = json::object();
  template <class V>
  void put(const char* name, const V& value) {
    // Optionals are recognised at compile time by having has_value. An empty one writes no key,
    // which field() later reads as absent; zero, false and empty strings are real values and are
    // written.
    if constexpr (requires { value.has_value(); }) {
      if (value) out[name] = *value;
    } else {
      out[name] = value;
    }
  }
  template <class R>
  void put_records(const char* name, const std::vector<R>& items) {
    json list = json::array();
    // encode() returns text, so it is parsed again to nest the item as an object instead of a
    // quoted string. This repeats at each level: in a PrepDuplicateGroupList a track is parsed
    // once for its group and again as part of the group.
    for (const auto& item : items) list.push_back(json::parse(item.encode()));
    out[name] = std::move(list);
  }
  // Compact output on one line, with keys in sorted order whatever the order of the put calls.
  // Invalid UTF-8 is replaced by U+FFFD; the library's default handling would throw on it.
  std::string text() const { return out.dump(-1, ' ', false, json::error_handler_t::replace); }
};

// Folds one value's hash into the running seed. The seed's own shifted bits take part, so the
// order of the calls matters, and the same text in title or in artist normally gives different
// results.
template <class T>
void mix(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The presence flag goes in first, so an absent number and a stored 0 are mixed differently: the
// first adds one hash, the second two.
template <class T>
void mix(std::size_t& seed, const std::optional<T>& value) {
  mix(seed, value.has_value());
  if (value) mix(seed, *value);
}

}  // namespace

// Minutes and two-digit seconds, with no hours part: 225 gives 225 / 60 = 3 and 225 % 60 = 45, so
// 3:45, and 3725 gives 62:05. Zero, negative, infinite and NaN durations show a dash.
std::string PrepTrack::durationLabel() const {
  if (!std::isfinite(duration) || !(duration > 0.0)) return "—";
  // Rounded before the split, so the seconds part stays within 0 to 59; rounding the parts
  // afterwards could show 0:60.
  const auto seconds = foundation::saturating_round<std::int64_t>(duration);
  // Roomy enough for the largest 64-bit count: 18 digits of minutes, a colon, two digits and the
  // terminator make 22 bytes.
  char label[48];
  std::snprintf(label, sizeof label, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return label;
}

std::optional<PrepTrack> PrepTrack::decode(const json& object) {
  return decode_object<PrepTrack>(object, [](const json& o) {
    PrepTrack t;
    // A track without an id still reads. Only path, the three names and duration are required, and
    // an empty title passes where a null one does not.
    t.trackId = optional_field<std::int64_t>(o, "id", integer);
    t.path = required_field<std::string>(o, "path", text);
    t.title = required_field<std::string>(o, "title", text);
    t.artist = required_field<std::string>(o, "artist", text);
    t.album = required_field<std::string>(o, "album", text);
    t.duration = required_field<double>(o, "duration", number);
    t.bitrate = optional_field<std::int64_t>(o, "bitrate", integer);
    t.bpm = optional_field<double>(o, "bpm", number);
    t.key = optional_field<std::string>(o, "key", text);
    t.fingerprint = optional_field<std::string>(o, "fingerprint", text);
    t.musicbrainzId = optional_field<std::string>(o, "musicbrainz_id", text);
    t.artworkPath = optional_field<std::string>(o, "artwork_path", text);
    t.stemsModel = optional_field<std::string>(o, "stems_model", text);
    return t;
  });
}

std::optional<PrepTrack> PrepTrack::decode(std::string_view jsonText) { return decode_text<PrepTrack>(jsonText); }

// Uses the keys decode reads. The duration must be finite for the text to read back, because the
// library writes NaN and infinity as null, which a required field refuses.
std::string PrepTrack::encode() const {
  Writer w;
  w.put("id", trackId);
  w.put("path", path);
  w.put("title", title);
  w.put("artist", artist);
  w.put("album", album);
  w.put("duration", duration);
  w.put("bitrate", bitrate);
  w.put("bpm", bpm);
  w.put("key", key);
  w.put("fingerprint", fingerprint);
  w.put("musicbrainz_id", musicbrainzId);
  w.put("artwork_path", artworkPath);
  w.put("stems_model", stemsModel);
  return w.text();
}

// Takes in all thirteen fields that decode fills. Tracks that compare equal must hash equal, so a
// field that equality ignores must not be mixed in.
std::size_t hashValue(const PrepTrack& t) noexcept {
  std::size_t seed = 0;
  mix(seed, t.trackId);
  mix(seed, t.path);
  mix(seed, t.title);
  mix(seed, t.artist);
  mix(seed, t.album);
  mix(seed, t.duration);
  mix(seed, t.bitrate);
  mix(seed, t.bpm);
  mix(seed, t.key);
  mix(seed, t.fingerprint);
  mix(seed, t.musicbrainzId);
  mix(seed, t.artworkPath);
  mix(seed, t.stemsModel);
  return seed;
}

// ---- the other records ----------------------------------------------------

std::optional<PrepTrackList> PrepTrackList::decode(const json& object) {
  return decode_object<PrepTrackList>(object, [](const json& o) {
    PrepTrackList l;
    // Taken as sent and not compared with the length of tracks, so use tracks.size() when walking
    // the list.
    l.count = required_field<std::int64_t>(o, "count", integer);
    l.tracks = required_field<std::vector<PrepTrack>>(o, "tracks", records<PrepTrack>);
    return l;
  });
}
std::optional<PrepTrackList> PrepTrackList::decode(std::string_view t) { return decode_text<PrepTrackList>(t); }
std::string PrepTrackList::encode() const {
  Writer w;
  // Writes the stored count, not the vector's length; code that adds or removes tracks must update
  // count itself.
  w.put("count", count);
  w.put_records("tracks", tracks);
  return w.text();
}

std::optional<CrateQueryPreview> CrateQueryPreview::decode(const json& object) {
  return decode_object<CrateQueryPreview>(object, [](const json& o) {
    CrateQueryPreview p;
    // total and count are both required, and neither is checked against the other or against the
    // tracks that follow.
    p.total = required_field<std::int64_t>(o, "total", integer);
    p.count = required_field<std::int64_t>(o, "count", integer);
    p.tracks = required_field<std::vector<PrepTrack>>(o, "tracks", records<PrepTrack>);
    return p;
  });
}
std::optional<CrateQueryPreview> CrateQueryPreview::decode(std::string_view t) {
  return decode_text<CrateQueryPreview>(t);
}
std::string CrateQueryPreview::encode() const {
  Writer w;
  w.put("total", total);
  w.put("count", count);
  w.put_records("tracks", tracks);
  return w.text();
}

std::optional<PrepLibraryStats> PrepLibraryStats::decode(const json& object) {
  return decode_object<PrepLibraryStats>(object, [](const json& o) {
    PrepLibraryStats s;
    s.total = required_field<std::int64_t>(o, "total", integer);
    s.missingBpm = required_field<std::int64_t>(o, "missing_bpm", integer);
    s.missingKey = required_field<std::int64_t>(o, "missing_key", integer);
    s.missingFingerprint = required_field<std::int64_t>(o, "missing_fingerprint", integer);
    s.unenriched = required_field<std::int64_t>(o, "unenriched", integer);
    s.missingArt = required_field<std::int64_t>(o, "missing_art", integer);
    // From here on the counts are optional: a reply without them still reads, and a missing count
    // stays distinct from a count of zero.
    s.separated = optional_field<std::int64_t>(o, "separated", integer);
    s.missingLoudness = optional_field<std::int64_t>(o, "missing_loudness", integer);
    s.crates = optional_field<std::int64_t>(o, "crates", integer);
    s.tags = optional_field<std::int64_t>(o, "tags", integer);
    return s;
  });
}
std::optional<PrepLibraryStats> PrepLibraryStats::decode(std::string_view t) {
  return decode_text<PrepLibraryStats>(t);
}
std::string PrepLibraryStats::encode() const {
  Writer w;
  w.put("total", total);
  w.put("missing_bpm", missingBpm);
  w.put("missing_key", missingKey);
  w.put("missing_fingerprint", missingFingerprint);
  w.put("unenriched", unenriched);
  w.put("missing_art", missingArt);
  w.put("separated", separated);
  w.put("missing_loudness", missingLoudness);
  w.put("crates", crates);
  w.put("tags", tags);
  return w.text();
}

// An exact, case-sensitive match in the table wins. Any other kind is capitalised word by word:
// "beat GRID" becomes "Beat Grid", but an underscore does not end a word, so "stem_export" becomes
// "Stem_export". An empty kind stays empty.
std::string PrepJobStatus::kindLabel() const {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"import", "Importing"},
      {"analyze", "Analyzing (BPM \u00B7 Key \u00B7 Energy \u00B7 Loudness)"},
      {"fingerprint", "Fingerprinting"},
      {"enrich", "Enriching (AcoustID \u2192 MusicBrainz)"},
      {"separate", "Separating Stems"},
      {"duplicate_scan", "Scanning for Duplicates"},
  };
  for (const auto& [name, label] : kLabels)
    if (kind == name) return label;
  // Each word capitalised: its first character upper case, the rest lower
  // case, by Unicode's case rules.
  const QString source = QString::fromStdString(kind);
  QString out;
  out.reserve(source.size());
  bool start = true;
  for (const QChar c : source) {
    // Separators are copied as they are, so runs of spaces survive, and each one makes the next
    // character start a word.
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
      out += c;
      start = true;
      continue;
    }
    // Goes through QString because an upper-case form can be longer than one character: "ß"
    // becomes "SS". The result may therefore outgrow the reserved size, which is only a starting
    // capacity.
    out += start ? QString(c).toUpper() : QString(c).toLower();
    start = false;
  }
  return out.toStdString();
}

std::optional<PrepJobStatus> PrepJobStatus::decode(const json& object) {
  return decode_object<PrepJobStatus>(object, [](const json& o) {
    PrepJobStatus j;
    // The job id and the counters use the unsigned reader, so a negative number in one of them
    // fails the status.
    j.jobId = required_field<std::uint64_t>(o, "job_id", unsigned_integer);
    j.kind = required_field<std::string>(o, "kind", text);
    j.state = required_field<std::string>(o, "state", text);
    j.done = required_field<std::uint64_t>(o, "done", unsigned_integer);
    j.total = required_field<std::uint64_t>(o, "total", unsigned_integer);
    j.current = required_field<std::string>(o, "current", text);
    j.errors = required_field<std::vector<std::string>>(o, "errors", texts);
    // Read separately from the errors list and not compared with its length.
    j.errorCount = required_field<std::uint64_t>(o, "error_count", unsigned_integer);
    j.succeeded = required_field<std::uint64_t>(o, "succeeded", unsigned_integer);
    j.skipped = required_field<std::uint64_t>(o, "skipped", unsigned_integer);
    return j;
  });
}
std::optional<PrepJobStatus> PrepJobStatus::decode(std::string_view t) { return decode_text<PrepJobStatus>(t); }
std::string PrepJobStatus::encode() const {
  Writer w;
  w.put("job_id", jobId);
  w.put("kind", kind);
  w.put("state", state);
  w.put("done", done);
  w.put("total", total);
  w.put("current", current);
  // A vector has no has_value, so it takes Writer's plain branch and becomes an array of strings,
  // written even when empty because decode requires it.
  w.put("errors", errors);
  w.put("error_count", errorCount);
  w.put("succeeded", succeeded);
  w.put("skipped", skipped);
  return w.text();
}

std::optional<PrepActiveJob> PrepActiveJob::decode(const json& object) {
  return decode_object<PrepActiveJob>(object, [](const json& o) {
    PrepActiveJob a;
    // Both {} and a null job_id give a record that holds no job. An absent record means something
    // else: the reply could not be read.
    a.jobId = optional_field<std::uint64_t>(o, "job_id", unsigned_integer);
    return a;
  });
}
std::optional<PrepActiveJob> PrepActiveJob::decode(std::string_view t) { return decode_text<PrepActiveJob>(t); }
std::string PrepActiveJob::encode() const {
  Writer w;
  w.put("job_id", jobId);
  return w.text();
}

std::optional<PrepKeyStatus> PrepKeyStatus::decode(const json& object) {
  return decode_object<PrepKeyStatus>(object, [](const json& o) {
    PrepKeyStatus k;
    k.present = required_field<bool>(o, "present", boolean);
    // Optional whatever present says; nothing here ties the two together, so check source before
    // using it.
    k.source = optional_field<std::string>(o, "source", text);
    return k;
  });
}
std::optional<PrepKeyStatus> PrepKeyStatus::decode(std::string_view t) { return decode_text<PrepKeyStatus>(t); }
std::string PrepKeyStatus::encode() const {
  Writer w;
  w.put("present", present);
  w.put("source", source);
  return w.text();
}

// Matches the exact spelling; an unknown or empty classification shows as uncertain. The stored
// text is left alone, so encode still writes the original word.
std::string PrepDuplicateGroup::classificationLabel() const {
  if (classification == "ExactCopy") return "Exact copy";
  if (classification == "LikelyDuplicate") return "Likely duplicate";
  if (classification == "RemixOrVersion") return "Remix / version";
  if (classification == "LiveVsStudio") return "Live vs studio";
  if (classification == "PossiblyDifferentVersion") return "Possibly different version";
  return "Uncertain";
}

std::optional<PrepDuplicateGroup> PrepDuplicateGroup::decode(const json& object) {
  return decode_object<PrepDuplicateGroup>(object, [](const json& o) {
    PrepDuplicateGroup g;
    g.id = required_field<std::int64_t>(o, "id", integer);
    g.status = required_field<std::string>(o, "status", text);
    g.classification = required_field<std::string>(o, "classification", text);
    g.confidence = required_field<std::string>(o, "confidence", text);
    // Whole numbers are accepted, so 1 reads as 1.0. No range is enforced.
    g.similarity = required_field<double>(o, "similarity", number);
    // Not checked against the tracks below, so a lookup by this id must cope with finding no
    // match.
    g.representativeTrackId = required_field<std::int64_t>(o, "representative_track_id", integer);
    g.tracks = required_field<std::vector<PrepTrack>>(o, "tracks", records<PrepTrack>);
    return g;
  });
}
std::optional<PrepDuplicateGroup> PrepDuplicateGroup::decode(std::string_view t) {
  return decode_text<PrepDuplicateGroup>(t);
}
std::string PrepDuplicateGroup::encode() const {
  Writer w;
  w.put("id", id);
  w.put("status", status);
  w.put("classification", classification);
  w.put("confidence", confidence);
  w.put("similarity", similarity);
  w.put("representative_track_id", representativeTrackId);
  w.put_records("tracks", tracks);
  return w.text();
}

std::optional<PrepDuplicateGroupList> PrepDuplicateGroupList::decode(const json& object) {
  return decode_object<PrepDuplicateGroupList>(object, [](const json& o) {
    PrepDuplicateGroupList l;
    l.count = required_field<std::int64_t>(o, "count", integer);
    // Refusals climb through every level: one track without a path fails its group, and that group
    // fails the whole list.
    l.groups = required_field<std::vector<PrepDuplicateGroup>>(o, "groups", records<PrepDuplicateGroup>);
    return l;
  });
}
std::optional<PrepDuplicateGroupList> PrepDuplicateGroupList::decode(std::string_view t) {
  return decode_text<PrepDuplicateGroupList>(t);
}
std::string PrepDuplicateGroupList::encode() const {
  Writer w;
  w.put("count", count);
  w.put_records("groups", groups);
  return w.text();
}

std::optional<PrepPlaylist> PrepPlaylist::decode(const json& object) {
  return decode_object<PrepPlaylist>(object, [](const json& o) {
    PrepPlaylist p;
    p.id = required_field<std::int64_t>(o, "id", integer);
    p.name = required_field<std::string>(o, "name", text);
    // Missing and null both read as absent, while an empty string stays a present, empty
    // description.
    p.description = optional_field<std::string>(o, "description", text);
    p.isSmart = required_field<bool>(o, "is_smart", boolean);
    p.trackCount = required_field<std::int64_t>(o, "track_count", integer);
    return p;
  });
}
std::optional<PrepPlaylist> PrepPlaylist::decode(std::string_view t) { return decode_text<PrepPlaylist>(t); }
std::string PrepPlaylist::encode() const {
  Writer w;
  w.put("id", id);
  w.put("name", name);
  w.put("description", description);
  w.put("is_smart", isSmart);
  w.put("track_count", trackCount);
  return w.text();
}

std::optional<PrepPlaylistList> PrepPlaylistList::decode(const json& object) {
  return decode_object<PrepPlaylistList>(object, [](const json& o) {
    PrepPlaylistList l;
    l.count = required_field<std::int64_t>(o, "count", integer);
    // Playlists keep the order of the array, and an empty array is a valid list.
    l.playlists = required_field<std::vector<PrepPlaylist>>(o, "playlists", records<PrepPlaylist>);
    return l;
  });
}
std::optional<PrepPlaylistList> PrepPlaylistList::decode(std::string_view t) {
  return decode_text<PrepPlaylistList>(t);
}
std::string PrepPlaylistList::encode() const {
  Writer w;
  w.put("count", count);
  w.put_records("playlists", playlists);
  return w.text();
}

std::optional<PrepCrate> PrepCrate::decode(const json& object) {
  return decode_object<PrepCrate>(object, [](const json& o) {
    PrepCrate c;
    c.id = required_field<std::int64_t>(o, "id", integer);
    c.name = required_field<std::string>(o, "name", text);
    // Absent when the key is missing or null. depth is read on its own and not checked against it.
    c.parentId = optional_field<std::int64_t>(o, "parent_id", integer);
    c.depth = required_field<std::int64_t>(o, "depth", integer);
    // Any signed 64-bit integer is accepted; 0 is a stored colour value and not the same as none.
    c.color = optional_field<std::int64_t>(o, "color", integer);
    c.isSmart = required_field<bool>(o, "is_smart", boolean);
    c.trackCount = required_field<std::int64_t>(o, "track_count", integer);
    // Independent of isSmart: both flags must be sent, and neither is derived from the other.
    c.hasRules = required_field<bool>(o, "has_rules", boolean);
    return c;
  });
}
std::optional<PrepCrate> PrepCrate::decode(std::string_view t) { return decode_text<PrepCrate>(t); }
std::string PrepCrate::encode() const {
  Writer w;
  w.put("id", id);
  w.put("name", name);
  // A crate without a parent writes no parent_id key at all, which reads back as absent.
  w.put("parent_id", parentId);
  w.put("depth", depth);
  w.put("color", color);
  w.put("is_smart", isSmart);
  w.put("track_count", trackCount);
  w.put("has_rules", hasRules);
  return w.text();
}

std::optional<PrepCrateList> PrepCrateList::decode(const json& object) {
  return decode_object<PrepCrateList>(object, [](const json& o) {
    PrepCrateList l;
    l.count = required_field<std::int64_t>(o, "count", integer);
    // The crates stay a flat list in the order sent; nesting is carried only by each crate's
    // parentId and depth.
    l.crates = required_field<std::vector<PrepCrate>>(o, "crates", records<PrepCrate>);
    return l;
  });
}
std::optional<PrepCrateList> PrepCrateList::decode(std::string_view t) { return decode_text<PrepCrateList>(t); }
std::string PrepCrateList::encode() const {
  Writer w;
  w.put("count", count);
  w.put_records("crates", crates);
  return w.text();
}

std::optional<PrepTag> PrepTag::decode(const json& object) {
  return decode_object<PrepTag>(object, [](const json& o) {
    PrepTag t;
    t.id = required_field<std::int64_t>(o, "id", integer);
    t.name = required_field<std::string>(o, "name", text);
    // Follows the same rule as a crate's colour: optional, with no range check beyond 64 bits.
    t.color = optional_field<std::int64_t>(o, "color", integer);
    t.trackCount = required_field<std::int64_t>(o, "track_count", integer);
    return t;
  });
}
std::optional<PrepTag> PrepTag::decode(std::string_view t) { return decode_text<PrepTag>(t); }
std::string PrepTag::encode() const {
  Writer w;
  w.put("id", id);
  w.put("name", name);
  w.put("color", color);
  w.put("track_count", trackCount);
  return w.text();
}

std::optional<PrepTagList> PrepTagList::decode(const json& object) {
  return decode_object<PrepTagList>(object, [](const json& o) {
    PrepTagList l;
    l.count = required_field<std::int64_t>(o, "count", integer);
    l.tags = required_field<std::vector<PrepTag>>(o, "tags", records<PrepTag>);
    return l;
  });
}
std::optional<PrepTagList> PrepTagList::decode(std::string_view t) { return decode_text<PrepTagList>(t); }
std::string PrepTagList::encode() const {
  Writer w;
  w.put("count", count);
  // The array is written even when empty, as in {"count":0,"tags":[]}, because decode refuses a
  // list without it.
  w.put_records("tags", tags);
  return w.text();
}

}  // namespace torvex::models
