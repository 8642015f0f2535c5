/*
 * Turns JSON track objects into PrepTrack values and back, and derives a track's duration label
 * and hash. Decoding passes each key through a required or optional lookup with a reader for its
 * type; a reader that meets the wrong type throws Refused, which decode turns into an empty
 * result, so a caller gets a whole record or none. Encoding writes the same keys, so both lists
 * must change together when a field is added.
 */
#include "models/prep_records.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/numbers.h"

namespace torvex::models {

using nlohmann::json;

namespace {

// A decoding failure of one field; the whole record fails.
struct Refused {};

// Gives one answer, nullptr, for a missing key and for null. The pointer refers into the object
// and is valid only as long as that object is unchanged.
const json* field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text(const json& value) {
  if (!value.is_string()) throw Refused{};
  return value.get<std::string>();
}

double number(const json& value) {
  // Whole numbers pass as well: a duration of 180 reads as 180.0.
  if (!value.is_number()) throw Refused{};
  return value.get<double>();
}

std::int64_t integer(const json& value) {
  // Tested first because the library's is_number_integer also holds for unsigned values, and
  // reading one above the signed maximum as signed would wrap to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Refused{};
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // 128.0 is taken as 128 and 128.5 is refused. The range is tested before the cast, since
    // casting a double that does not fit is undefined.
    const double d = value.get<double>();
    // Integral values only, inside the range (2^63 itself is outside).
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      throw Refused{};
    }
    return static_cast<std::int64_t>(d);
  }
  throw Refused{};
}

template <class T, class Read>
T required_field(const json& object, const char* key, Read read) {
  const json* value = field(object, key);
  if (value == nullptr) throw Refused{};
  return read(*value);
}

template <class T, class Read>
std::optional<T> optional_field(const json& object, const char* key, Read read) {
  const json* value = field(object, key);
  if (value == nullptr) return std::nullopt;
  return read(*value);
}

template <class T>
void mix(std::size_t& seed, const T& value) {
  // The shifts of the running seed make the order count, so swapping title and artist generally
  // changes the hash.
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void mix(std::size_t& seed, const std::optional<T>& value) {
  // Presence is mixed in before the value, so an absent bpm and a bpm of 0.0 feed different input
  // to the hash.
  mix(seed, value.has_value());
  if (value) mix(seed, *value);
}

}  // namespace

std::string PrepTrack::durationLabel() const {
  // The test is on the unrounded value: 0.4 passes and shows as "0:00", while 0 and NaN give the
  // dash. A duration of 3725.2 rounds to 3725, which splits into 62 minutes and 5 seconds,
  // "62:05".
  if (!std::isfinite(duration) || !(duration > 0.0)) return "—";
  const auto seconds = foundation::saturating_round<std::int64_t>(duration);
  char label[48];
  std::snprintf(label, sizeof label, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return label;
}

std::optional<PrepTrack> PrepTrack::decode(const json& object) {
  // Refused before any lookup, so the field helpers can count on an object.
  if (!object.is_object()) return std::nullopt;
  try {
    PrepTrack t;
    t.trackId = optional_field<std::int64_t>(object, "id", integer);
    t.path = required_field<std::string>(object, "path", text);
    t.title = required_field<std::string>(object, "title", text);
    t.artist = required_field<std::string>(object, "artist", text);
    t.album = required_field<std::string>(object, "album", text);
    t.duration = required_field<double>(object, "duration", number);
    t.bitrate = optional_field<std::int64_t>(object, "bitrate", integer);
    t.bpm = optional_field<double>(object, "bpm", number);
    t.key = optional_field<std::string>(object, "key", text);
    t.fingerprint = optional_field<std::string>(object, "fingerprint", text);
    t.musicbrainzId = optional_field<std::string>(object, "musicbrainz_id", text);
    t.artworkPath = optional_field<std::string>(object, "artwork_path", text);
    t.stemsModel = optional_field<std::string>(object, "stems_model", text);
    return t;
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<PrepTrack> PrepTrack::decode(std::string_view jsonText) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line turns into an empty result.
  const json value = json::parse(jsonText, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return decode(value);
}

std::string PrepTrack::encode() const {
  json out = json::object();
  const auto put = [&out](const char* name, const auto& value) {
    // The choice is made at compile time: types with has_value are written only when set, the
    // others unconditionally. A key left out reads back as absent in decode.
    if constexpr (requires { value.has_value(); }) {
      if (value) out[name] = *value;
    } else {
      out[name] = value;
    }
  };
  put("id", trackId);
  put("path", path);
  put("title", title);
  put("artist", artist);
  put("album", album);
  put("duration", duration);
  put("bitrate", bitrate);
  put("bpm", bpm);
  put("key", key);
  put("fingerprint", fingerprint);
  put("musicbrainz_id", musicbrainzId);
  put("artwork_path", artworkPath);
  put("stems_model", stemsModel);
  // Text that is not valid UTF-8, such as an oddly encoded path, gets replacement characters; the
  // library's default would throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Fields are mixed in a fixed order. One left out would only add collisions, since equal records
// would still hash alike.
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

}  // namespace torvex::models
