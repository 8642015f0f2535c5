/*
 * Converts deck identifiers, tempo ranges and stem names between their typed values and text, and
 * builds the shared sample buffers. The JSON writers take their text from letter() and name(), and
 * the readers accept just those forms, so a written value reads back as the same one. Lookups
 * report unknown input as an empty optional, whereas the JSON readers throw and leave the target
 * unchanged.
 */
#include "engine_types/engine_types.h"

#include <nlohmann/json.hpp>

#include "foundation/json.h"
#include "foundation/utf8.h"

namespace torvex::audio_engine {

std::optional<EngineDeck> EngineDeck::parse(std::string_view text) noexcept {
  // Also guards text[0] below against an empty view; "ab" and " a" are refused here as well.
  if (text.size() != 1) return std::nullopt;
  switch (text[0]) {
    case 'a':
    case 'A':
      return EngineDeck::A;
    case 'b':
    case 'B':
      return EngineDeck::B;
    case 'c':
    case 'C':
      return EngineDeck::C;
    case 'd':
    case 'D':
      return EngineDeck::D;
    default:
      return std::nullopt;
  }
}

std::optional<EngineDeck> EngineDeck::from_index(std::size_t index) noexcept {
  if (index >= kAllDecks.size()) return std::nullopt;
  return kAllDecks[index];
}

std::string_view EngineDeck::letter() const noexcept {
  static constexpr std::string_view kLetters[] = {"a", "b", "c", "d"};
  // Indexed by the enum value, so the letters must stay in the order A = 0 to D = 3; display()
  // relies on the same order.
  return kLetters[value_];
}

std::string_view EngineDeck::display() const noexcept {
  static constexpr std::string_view kLetters[] = {"A", "B", "C", "D"};
  return kLetters[value_];
}

std::optional<TempoRange> TempoRange::parse(std::string_view text) noexcept {
  if (text == "eight") return TempoRange::Eight;
  if (text == "sixteen") return TempoRange::Sixteen;
  if (text == "fifty") return TempoRange::Fifty;
  return std::nullopt;
}

std::string_view TempoRange::name() const noexcept {
  switch (value_) {
    case Sixteen:
      return "sixteen";
    case Fifty:
      return "fifty";
    // Eight leaves the switch and shares the final return, which also covers a value outside the
    // enum.
    case Eight:
      break;
  }
  return "eight";
}

void write_json_text(std::string& out, EngineDeck deck) { foundation::append_json_string(out, deck.letter()); }

nlohmann::json make_json_value(EngineDeck deck) { return nlohmann::json(std::string(deck.letter())); }

void read_json_value(const nlohmann::json& j, EngineDeck& out) {
  if (!j.is_string()) foundation::throw_invalid_type(j, "enum EngineDeck");
  const auto& text = j.get_ref<const std::string&>();
  for (EngineDeck deck : kAllDecks) {
    // Compares with the lower-case letter only, so JSON "A" is refused although EngineDeck::parse
    // takes it.
    if (text == deck.letter()) {
      out = deck;
      return;
    }
  }
  throw foundation::JsonReadError("unknown variant `" + text + "`, expected one of `a`, `b`, `c`, `d`");
}

void write_json_text(std::string& out, TempoRange range) { foundation::append_json_string(out, range.name()); }

nlohmann::json make_json_value(TempoRange range) { return nlohmann::json(std::string(range.name())); }

void read_json_value(const nlohmann::json& j, TempoRange& out) {
  if (!j.is_string()) foundation::throw_invalid_type(j, "enum TempoRange");
  const auto& text = j.get_ref<const std::string&>();
  if (auto range = TempoRange::parse(text)) {
    out = *range;
    return;
  }
  throw foundation::JsonReadError("unknown variant `" + text + "`, expected one of `eight`, `sixteen`, `fifty`");
}

SampleBuffer make_sample_buffer(const std::vector<float>& interleaved) {
  // Integer division drops an unpaired last sample: five values make two frames, and the loop
  // never reads past index 3.
  std::vector<StereoFrame> frames(interleaved.size() / 2);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = {interleaved[2 * i], interleaved[2 * i + 1]};
  // The move selects the overload for whole frames and hands the storage over without a second
  // copy.
  return make_sample_buffer(std::move(frames));
}

SampleBuffer make_sample_buffer(std::vector<StereoFrame> frames) {
  return std::make_shared<const std::vector<StereoFrame>>(std::move(frames));
}

// The numbers index DeckStems::lanes and must agree with its accessors, where for example bass()
// returns lane 2.
std::optional<std::size_t> stem_index(std::string_view name) noexcept {
  if (name == "vocals") return 0;
  if (name == "drums") return 1;
  if (name == "bass") return 2;
  if (name == "other") return 3;
  return std::nullopt;
}

// Replaced bytes cannot be recovered from this text, so file access has to go through path itself.
std::string DeckAudio::path_text() const { return foundation::to_utf8_lossy(path.native()); }

}  // namespace torvex::audio_engine
