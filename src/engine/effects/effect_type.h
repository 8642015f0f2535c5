#pragma once

// The kinds of deck effect, by name.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace torvex::effects {

// The processors of a deck's chain, in chain order.
enum class EffectType { Eq, Filter, Flanger, Phaser, Roll, Gater, Delay, Reverb };

// "eq", "filter", "flanger", "phaser", "roll", "gater", "delay" or "reverb".
std::string_view to_string(EffectType type) noexcept;
// The exact lower-case name, else none.
std::optional<EffectType> effect_type_from_string(std::string_view text) noexcept;

// JSON form: the bare name. The reader expects "enum EffectType".
void write_json_text(std::string& out, EffectType type);
nlohmann::json make_json_value(EffectType type);
void read_json_value(const nlohmann::json& j, EffectType& out);

}  // namespace torvex::effects
