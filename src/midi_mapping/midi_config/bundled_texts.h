#pragma once

// The built-in mapping files, compiled in from resources/midi-mappings by
// embed_maps.cmake. Internal to the module.

#include <array>
#include <cstddef>
#include <string_view>

namespace torvex::midi_config::detail {

struct BundledText {
  std::string_view file;
  std::string_view text;
};

inline constexpr std::size_t kBundledCount = 7;
extern const std::array<BundledText, kBundledCount> kBundledTexts;

}  // namespace torvex::midi_config::detail
