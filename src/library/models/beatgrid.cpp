// The JSON forms of stored beat grids and their strict readers.

#include "models/beatgrid.h"

#include <fmt/format.h>

#include "foundation/json.h"
#include "strict_json/strict_json.h"

namespace torvex::models {

using foundation::Error;
using foundation::JsonReadError;
using foundation::Result;

std::string to_json_text(const Beat& beat) { return foundation::to_json_text(beat); }
std::string to_json_text(const Phrase& phrase) { return foundation::to_json_text(phrase); }
std::string to_json_text(const BeatgridResult& grid) { return foundation::to_json_text(grid); }
std::string beats_to_json_text(const std::vector<Beat>& beats) {
  std::string out;
  foundation::write_json_text(out, beats);
  return out;
}
std::string phrases_to_json_text(const std::vector<Phrase>& phrases) {
  std::string out;
  foundation::write_json_text(out, phrases);
  return out;
}
nlohmann::json to_json_value(const BeatgridResult& grid) { return foundation::to_json_value(grid); }

namespace {

// Declared without a body on purpose of use: read_record works only for record types that have a
// specialisation below, whose text ends up in its error messages.
template <class R>
constexpr std::string_view record_name();
template <>
constexpr std::string_view record_name<Beat>() {
  return "struct Beat";
}
template <>
constexpr std::string_view record_name<Phrase>() {
  return "struct Phrase";
}

// Reads one record strictly; throws JsonReadError.
template <class R>
R read_record(const strict_json::Document& doc, const nlohmann::json& j, const std::string& pointer) {
  R out{};
  const auto keys = foundation::json_record_keys<R>();
  if (j.is_object()) {
    // The check goes through doc and pointer because a parsed nlohmann object holds one value per
    // key and can't show a repetition. It runs first, so a record with both a repeated and a
    // missing key reports the repeated one.
    if (const auto key = strict_json::first_repeated(doc, pointer, keys)) {
      throw JsonReadError(fmt::format("duplicate field `{}`", *key));
    }
    // This pass ensures that the find() dereferenced below has a match for each key. It also
    // reports a missing field ahead of any type error.
    for (std::string_view key : keys) {
      if (j.find(key) == j.end()) throw JsonReadError(fmt::format("missing field `{}`", key));
    }
    R::describe(out, [&](std::string_view key, auto& field) { foundation::read_json_value(*j.find(key), field); });
    return out;
  }
  if (j.is_array()) {
    // The length must match exactly before anything is read, which keeps index inside the array.
    // For a Beat, three values give "invalid length 3, expected struct Beat with 4 elements", and
    // five are refused by the next check.
    if (j.size() < keys.size()) {
      throw JsonReadError(
          fmt::format("invalid length {}, expected {} with {} elements", j.size(), record_name<R>(), keys.size()));
    }
    if (j.size() > keys.size()) {
      throw JsonReadError(fmt::format("invalid length {}, expected fewer elements in array", j.size()));
    }
    std::size_t index = 0;
    // Values are assigned in the order in which describe visits the fields, so reordering describe
    // changes the meaning of stored arrays. [1.5, 2, false, 0.9] reads as position 1.5, beat
    // number 2, no downbeat, confidence 0.9.
    R::describe(out, [&](std::string_view, auto& field) { foundation::read_json_value(j[index++], field); });
    return out;
  }
  // Anything that is neither object nor array ends here; the call has to throw, as no value is
  // returned after it.
  foundation::throw_invalid_type(j, record_name<R>());
}

template <class R>
Result<R> read_one(std::string_view text) {
  // Parse errors are returned as they come, while JsonReadError from the record is turned into an
  // Error below. The empty pointer stands for the document root.
  auto doc = strict_json::parse(text);
  if (!doc) return doc.error();
  try {
    return read_record<R>(*doc, doc->root, "");
  } catch (const JsonReadError& e) {
    return Error(e.what());
  }
}

template <class R>
Result<std::vector<R>> read_list(std::string_view text) {
  auto doc = strict_json::parse(text);
  if (!doc) return doc.error();
  try {
    const nlohmann::json& root = doc->root;
    if (!root.is_array()) foundation::throw_invalid_type(root, "a sequence");
    std::vector<R> out;
    out.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i) {
      // Each element gets its own pointer so that the search for repeated keys looks at that
      // record alone. One bad record fails the whole list, and those already read are discarded.
      out.push_back(read_record<R>(*doc, root[i], strict_json::element_pointer("", i)));
    }
    return out;
  } catch (const JsonReadError& e) {
    return Error(e.what());
  }
}

}  // namespace

Result<Beat> read_beat_json(std::string_view text) { return read_one<Beat>(text); }
Result<Phrase> read_phrase_json(std::string_view text) { return read_one<Phrase>(text); }
Result<std::vector<Beat>> read_beats_json(std::string_view text) { return read_list<Beat>(text); }
Result<std::vector<Phrase>> read_phrases_json(std::string_view text) { return read_list<Phrase>(text); }

}  // namespace torvex::models
