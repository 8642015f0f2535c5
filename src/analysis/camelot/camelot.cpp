/*
 * Translates between key names and wheel codes and works out which codes lie next to each other on
 * the wheel. One constant table of 24 pairs feeds two maps, one for each direction, and the name
 * lookups search those. Functions that need a code's number parse it with read_code, step around
 * the circle of twelve with wrap_wheel and write the result back as text with make_code. The
 * graded list and the relationship of two codes both start from get_harmonic_matches, so a change
 * to its entries reaches them too.
 */
#include "camelot/camelot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace torvex::camelot {

namespace {

struct WheelEntry {
  const char* code;
  const char* key;
};

// Majors are written with flats, minors with sharps.
constexpr std::array<WheelEntry, 24> kWheel{{
    {"1B", "B Major"},  {"1A", "G# Minor"},  {"2B", "Gb Major"}, {"2A", "D# Minor"},  {"3B", "Db Major"},
    {"3A", "A# Minor"}, {"4B", "Ab Major"},  {"4A", "F Minor"},  {"5B", "Eb Major"},  {"5A", "C Minor"},
    {"6B", "Bb Major"}, {"6A", "G Minor"},   {"7B", "F Major"},  {"7A", "D Minor"},   {"8B", "C Major"},
    {"8A", "A Minor"},  {"9B", "G Major"},   {"9A", "E Minor"},  {"10B", "D Major"},  {"10A", "B Minor"},
    {"11B", "A Major"}, {"11A", "F# Minor"}, {"12B", "E Major"}, {"12A", "C# Minor"},
}};

// The B (major) colour of each number, 1..12, as 0xRRGGBB.
constexpr std::array<std::uint32_t, 12> kMajorColours{
    0xFF0000, 0xFF8800, 0xFFFF00, 0x88FF00, 0x00FF00, 0x00FF88,
    0x00FFFF, 0x0088FF, 0x0000FF, 0x8800FF, 0xFF00FF, 0xFF0088,
};

constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kGrey = "#808080";

struct Code {
  std::int32_t number;
  char letter;
};

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The letter is the last byte and must be ASCII; the number is everything
// before it: an optional sign, then decimal digits only, in 32-bit range.
std::optional<Code> read_code(std::string_view code) {
  if (code.empty() || !is_ascii(code.back())) return std::nullopt;
  std::string_view digits = code.substr(0, code.size() - 1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // from_chars itself accepts a leading minus, so without this check "--8A" would pass as a code.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read the magnitude as 64-bit so that "-2147483648" fits before negation.
  std::int64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // A number too long even for 64 bits ends here with a range error.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return Code{static_cast<std::int32_t>(value), code.back()};
}

std::string make_code(std::int32_t number, char letter) {
  std::string out = std::to_string(number);
  out.push_back(letter);
  return out;
}

// The remainder of a negative number is negative in C++, hence the added 12: 13 gives 1, 0 gives
// 12 and -1 gives 11.
std::int32_t wrap_wheel(std::int32_t number) { return ((number - 1) % 12 + 12) % 12 + 1; }

std::string hex_colour(std::uint32_t rgb) {
  // A hash, six digits and the terminating zero fill the eight bytes exactly.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return buf;
}

}  // namespace

// The comparator std::less<> lets find take a string_view without building a string first.
const std::map<std::string, std::string, std::less<>>& CAMELOT_MAP() {
  static const std::map<std::string, std::string, std::less<>> map = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& e : kWheel) m.emplace(e.key, e.code);
    return m;
  }();
  return map;
}

const std::map<std::string, std::string, std::less<>>& CAMELOT_TO_KEY() {
  static const std::map<std::string, std::string, std::less<>> map = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& e : kWheel) m.emplace(e.code, e.key);
    return m;
  }();
  return map;
}

std::string key_to_camelot(std::string_view key) {
  const auto& map = CAMELOT_MAP();
  // The exact spelling goes first because minors are stored with sharps: "C# Minor" is found here
  // as "12A", while its flat form "Db Minor" is not in the table.
  if (auto it = map.find(key); it != map.end()) return it->second;
  std::string flat(key);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSharpToFlat{
      {{"C#", "Db"}, {"D#", "Eb"}, {"F#", "Gb"}, {"G#", "Ab"}, {"A#", "Bb"}}};
  for (const auto& [sharp, flat_name] : kSharpToFlat) {
    for (std::size_t pos = flat.find(sharp); pos != std::string::npos; pos = flat.find(sharp, pos + flat_name.size())) {
      flat.replace(pos, sharp.size(), flat_name);
    }
  }
  if (auto it = map.find(flat); it != map.end()) return it->second;
  return std::string(kUnknown);
}

std::string camelot_to_key(std::string_view code) {
  const auto& map = CAMELOT_TO_KEY();
  if (auto it = map.find(code); it != map.end()) return it->second;
  return std::string(kUnknown);
}

std::vector<std::string> keys_for_camelot(std::string_view code) {
  std::vector<std::string> out;
  for (const auto& [key, c] : CAMELOT_MAP()) {
    if (c == code) out.push_back(key);
  }
  std::sort(out.begin(), out.end());
  // Added after the sort so that the code stays last: "8A" gives "A Minor", "8A".
  out.emplace_back(code);
  return out;
}

std::string get_camelot_color(std::string_view code) {
  if (code.size() < 2) return std::string(kGrey);
  const auto parsed = read_code(code);
  if (!parsed) return std::string(kGrey);
  // (number - 1) taken as a 64-bit two's-complement value and reduced as an
  // unsigned one: 13 lands on row 1, 0 on row 4.
  const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(parsed->number) - 1) % 12;
  const std::uint32_t major = kMajorColours[index];
  if (parsed->letter != 'A') return hex_colour(major);
  std::uint32_t minor = 0;
  for (int shift : {16, 8, 0}) {
    // The cast below drops the fraction: 0xFF becomes 178 (0xB2) and 0x88 becomes 95 (0x5F), so
    // "8A" turns 0x0088FF into "#005FB2".
    const float channel = static_cast<float>((major >> shift) & 0xFF) * 0.7f;
    minor |= static_cast<std::uint32_t>(channel) << shift;
  }
  return hex_colour(minor);
}

std::string camelot_to_openkey(std::string_view code) {
  if (code.size() < 2 || !is_ascii(code.back())) return std::string(kUnknown);
  std::string out(code.substr(0, code.size() - 1));
  out.push_back(code.back() == 'A' ? 'm' : 'd');
  return out;
}

// The caller's own text comes first and unchanged, which is how the grading below finds the
// perfect match. For "12A" the list is "12A", "1A", "11A", "12B".
std::vector<std::string> get_harmonic_matches(std::string_view code) {
  const auto parsed = read_code(code);
  if (!parsed || parsed->number < 1 || parsed->number > 12) return {};
  const std::int32_t n = parsed->number;
  const char letter = parsed->letter;
  return {std::string(code), make_code(wrap_wheel(n + 1), letter), make_code(wrap_wheel(n - 1), letter),
          make_code(n, letter == 'A' ? 'B' : 'A')};
}

std::vector<std::pair<std::string, std::string>> get_extended_harmonic_matches(std::string_view code) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& m : get_harmonic_matches(code)) {
    std::string grade;
    if (m == code) {
      grade = "Perfect";
    } else if (!m.empty() && m.back() == code.back()) {
      grade = "Very Compatible";
    } else {
      grade = "Energy Change";
    }
    // The grade has to be settled before this line, since it is read from m, which is moved from
    // here.
    out.emplace_back(std::move(m), std::move(grade));
  }
  // The matches come back as text only, so the code is parsed again for the two-step neighbours:
  // "12A" adds "2A" and "10A".
  const auto parsed = read_code(code);
  if (parsed && parsed->number >= 1 && parsed->number <= 12) {
    out.emplace_back(make_code(wrap_wheel(parsed->number + 2), parsed->letter), "Compatible");
    out.emplace_back(make_code(wrap_wheel(parsed->number - 2), parsed->letter), "Compatible");
  }
  return out;
}

// Equality is tested before any parsing, so equal texts count as the same key even when they are
// no codes. Otherwise only the direct neighbours of a count: "8A" and "9A" are adjacent, "8A" and
// "8B" an energy change, "8A" and "10A" incompatible.
std::string get_key_relationship(std::string_view a, std::string_view b) {
  if (a == b) return "Same key (perfect match)";
  const auto matches = get_harmonic_matches(a);
  if (std::find(matches.begin(), matches.end(), b) != matches.end()) {
    if (!a.empty() && !b.empty() && a.back() == b.back()) return "Adjacent key (smooth transition)";
    return "Energy change (major/minor switch)";
  }
  return "Incompatible keys (may clash)";
}

}  // namespace torvex::camelot
