/*
 * Turns operation results into command answers, and parsed JSON arguments into typed values. The
 * readers fill an out parameter and report bad input by throwing, so the output counts only when
 * they return normally.
 */
#include "webshell/route_support.h"

#include <nlohmann/json.hpp>

#include "strict_json/record_reader.h"

namespace torvex::webshell::routes {

namespace {

using strict_json::Content;
using strict_json::RecordReadError;

// Indexed by the position of the matched name in read_cue_type's list, so both must keep the same
// order: "loop_in" is at position 2 and gives LoopIn.
constexpr models::CueType kCueTypes[] = {models::CueType::HotCue, models::CueType::Memory, models::CueType::LoopIn,
                                         models::CueType::LoopOut};

}  // namespace

CommandAnswer null_or_text(const foundation::Result<void, std::string>& done) {
  if (!done) return done.error();
  return nlohmann::ordered_json(nullptr);
}

void read_cue_type(const Content& value, models::CueType& out) {
  out = kCueTypes[strict_json::read_unit_variant(value, {"hot_cue", "memory", "loop_in", "loop_out"}, "CueType")];
}

void read_track_positions(const Content& value, std::vector<std::pair<std::int64_t, std::int32_t>>& out) {
  if (value.kind != Content::Kind::Seq) strict_json::record_detail::invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.seq.size());
  for (const Content& pair : value.seq) {
    if (pair.kind != Content::Kind::Seq) strict_json::record_detail::invalid_type(pair, "a tuple of size 2");
    // The length is tested before either element is read, so ["x"] fails for its length, not its
    // type. A throw in this loop leaves the earlier pairs in out.
    if (pair.seq.size() < 2) {
      throw RecordReadError{"invalid length " + std::to_string(pair.seq.size()) + ", expected a tuple of size 2"};
    }
    if (pair.seq.size() > 2) throw RecordReadError{"trailing characters"};
    std::pair<std::int64_t, std::int32_t> item;
    strict_json::read_content(pair.seq[0], item.first);
    strict_json::read_content(pair.seq[1], item.second);
    out.push_back(item);
  }
}

}  // namespace torvex::webshell::routes
