#pragma once

// Pronounceable words for the generated libraries of the benchmarks.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace torvex::bench {

inline constexpr std::string_view kSyllables[] = {"ka", "vra", "lo", "mi",  "ten", "sor", "dri", "ne",  "ul",  "pha",
                                                  "zo", "rin", "ta", "bel", "quo", "ser", "an",  "vex", "tor", "lu"};

// A pronounceable word from a number: distinct numbers give distinct words.
inline std::string word(std::uint32_t n, int syllables) {
  std::string out;
  for (int i = 0; i < syllables; ++i) {
    out += kSyllables[n % std::size(kSyllables)];
    n /= static_cast<std::uint32_t>(std::size(kSyllables));
  }
  return out;
}

}  // namespace torvex::bench
