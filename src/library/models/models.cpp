/*
 * Converts cue types to and from their names and builds the JSON tree of a recording session. One
 * table serves both directions: to_string searches it by type, find_cue_type by name, and both
 * JSON writers go through to_string. The two parsers share find_cue_type but fail differently:
 * cue_type_from_string returns an Error, read_json_value throws JsonReadError.
 */
#include "models/models.h"
#include "models/recordings.h"

#include <array>

#include <nlohmann/json.hpp>

namespace torvex::models {

namespace {

struct CueTypeName {
  CueType type;
  std::string_view name;
};

// A new CueType needs a row here, since to_string falls back to "hot_cue" for a type it can't
// find. The list of names in read_json_value's message is written by hand and must be kept in
// step.
constexpr std::array<CueTypeName, 4> kCueTypeNames{{
    {CueType::HotCue, "hot_cue"},
    {CueType::Memory, "memory"},
    {CueType::LoopIn, "loop_in"},
    {CueType::LoopOut, "loop_out"},
}};

std::optional<CueType> find_cue_type(std::string_view text) {
  for (const auto& entry : kCueTypeNames) {
    if (entry.name == text) return entry.type;
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(CueType type) noexcept {
  for (const auto& entry : kCueTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return "hot_cue";
}

foundation::Result<CueType> cue_type_from_string(std::string_view text) {
  if (auto type = find_cue_type(text)) return *type;
  return foundation::Error("Invalid cue type: " + std::string(text));
}

void write_json_text(std::string& out, CueType type) { foundation::append_json_string(out, to_string(type)); }

nlohmann::json make_json_value(CueType type) { return nlohmann::json(std::string(to_string(type))); }

void read_json_value(const nlohmann::json& j, CueType& out) {
  // This check must precede get_ref, which would otherwise throw the JSON library's own exception
  // instead of a JsonReadError. On either failure out keeps its old value.
  if (!j.is_string()) foundation::throw_invalid_type(j, "a string");
  const auto& text = j.get_ref<const std::string&>();
  if (auto type = find_cue_type(text)) {
    out = *type;
    return;
  }
  throw foundation::JsonReadError("unknown variant `" + text +
                                  "`, expected one of `hot_cue`, `memory`, `loop_in`, `loop_out`");
}

// The row's id is published as "session_id". Absent optionals become null, so every key is present
// in each result; both arms of those conditionals are wrapped in json to give them a common type.
nlohmann::json RecordingSessionRow::to_json() const {
  return nlohmann::json{{"session_id", id},
                        {"title", title},
                        {"output_path", output_path},
                        {"aac_path", aac_path ? nlohmann::json(*aac_path) : nlohmann::json(nullptr)},
                        {"aac_error", aac_error ? nlohmann::json(*aac_error) : nlohmann::json(nullptr)},
                        {"format", format},
                        {"sample_rate", sample_rate},
                        {"bit_depth", bit_depth},
                        {"started_at_ms", started_at_ms},
                        {"stopped_at_ms", stopped_at_ms ? nlohmann::json(*stopped_at_ms) : nlohmann::json(nullptr)},
                        {"duration_ms", duration_ms},
                        {"frames", frames},
                        {"dropped_frames", dropped_frames},
                        {"status", status},
                        {"chapter_count", chapter_count}};
}

}  // namespace torvex::models
