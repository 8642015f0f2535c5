// Bounded fuzzing of the readers with fixed seeds: random bytes, mutated
// built-in maps and hostile shapes. Every input ends in a record or in an
// error that names a line and a column; nothing crashes, hangs or throws.

#include <gtest/gtest.h>

#include <random>

#include "midi_config/midi_config.h"
#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_mapping {
namespace {

// Either outcome is fine. A successful read is not looked at further, and a failure has to render
// with its position.
void expect_toml_outcome(const std::string& text) {
  auto read = read_mapping_toml(text);
  if (read) return;
  const std::string rendered = read.error().render();
  EXPECT_EQ(rendered.rfind("TOML parse error at line ", 0), 0u) << rendered;
  EXPECT_NE(rendered.find(", column "), std::string::npos) << rendered;
}

// The same text goes to both JSON readers, as a whole map and as a single action, so each input
// exercises two entry points.
void expect_json_outcome(const std::string& text) {
  auto map = read_mapping_json(text);
  if (!map) {
    EXPECT_NE(map.error().message().find(" at line "), std::string::npos) << map.error().message();
    EXPECT_NE(map.error().message().find(" column "), std::string::npos) << map.error().message();
  }
  auto action = read_action_json(text);
  if (!action) {
    EXPECT_NE(action.error().message().find(" at line "), std::string::npos) << action.error().message();
  }
}

TEST(Fuzz, RandomBytes) {
  // The standard fixes the numbers mt19937 produces but not how the distributions use them, so one
  // seed can give different texts with another standard library.
  std::mt19937 rng(20261217);
  const std::string alphabet = "[]{}=.,\"'#\n \t abcdtype=kind0123456789-+e_:";
  for (int round = 0; round < 3000; ++round) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 200)(rng), '\0');
    // Even rounds draw from characters that TOML and JSON use, which gets past the first few
    // tokens more often. Odd rounds use any byte value. Lengths run from 0 to 200, so empty text
    // is covered too.
    const bool structured = round % 2 == 0;
    for (char& c : text) {
      c = structured ? alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)]
                     : static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    }
    expect_toml_outcome(text);
    expect_json_outcome(text);
  }
}

TEST(Fuzz, MutatedBuiltInMaps) {
  std::mt19937 rng(36);
  const auto& maps = midi_config::bundled_maps();
  std::vector<std::string> jsons;
  // The JSON inputs are the built-in maps written out again, so each mutation starts from text the
  // reader should know.
  for (const auto& m : midi_config::bundled_defaults()) jsons.push_back(write_mapping_json(m));
  // The null byte is built with an explicit length, because a "\0" literal would arrive as an
  // empty string.
  const std::string pieces[] = {"[",    "]",
                                "{",    "}",
                                "=",    ".",
                                "\"",   "'''",
                                "\n",   "1979-05-27",
                                "inf",  "-",
                                "\xff", std::string(1, '\0'),
                                "é",    "type",
                                "kind", "[[mappings]]",
                                "0x",   "1e400"};
  for (int round = 0; round < 1500; ++round) {
    // Every third round uses JSON. With seven maps this still reaches all of them, since 3 and 7
    // share no factor: rounds 0, 3, 6 and 9 take maps 0, 3, 6 and 2.
    const bool json = round % 3 == 0;
    std::string text = json ? jsons[static_cast<std::size_t>(round) % jsons.size()]
                            : std::string(maps[static_cast<std::size_t>(round) % maps.size()].text);
    if (text.empty()) continue;
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
      switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:
          // erase stops at the end of the text, so a count that reaches past it is harmless.
          text.erase(at, std::uniform_int_distribution<std::size_t>(1, 20)(rng));
          break;
        case 1:
          text.insert(at, pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)]);
          break;
        default:
          text[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
          break;
      }
      // The next edit picks a position up to size() - 1, which would wrap around on empty text.
      if (text.empty()) text = "x";
    }
    if (json) {
      expect_json_outcome(text);
    } else {
      expect_toml_outcome(text);
    }
  }
}

TEST(Fuzz, HostileShapes) {
  std::string long_key = "a";
  // Gives a dotted key of 100001 parts. As a key and as a table header, each part can nest one
  // level deeper, so code that recursed once per level could exhaust the stack.
  for (int k = 0; k < 100000; ++k) long_key += ".b";
  const std::string head = "device_name = \"X\"\nmappings = []\n";
  // These go past limits one at a time: nesting of 300, an integer one above the largest 64-bit
  // value, a number too large for a double, a broken UTF-8 pair, a null byte, a byte order mark
  // and a very wide table.
  const std::vector<std::string> tomls{
      head + long_key + " = 1\n",
      head + "[" + long_key + "]\n",
      head + "[[" + long_key + "]]\n",
      head + "x = " + std::string(300, '[') + std::string(300, ']') + "\n",
      head + "x = " +
          [] {
            std::string s;
            for (int k = 0; k < 300; ++k) s += "{ a = ";
            s += "1";
            for (int k = 0; k < 300; ++k) s += " }";
            return s;
          }() +
          "\n",
      head + "version = 18446744073709551616\n",
      head + "author = 1e400\n",
      head + "author = \"\xc3\x28\"\n",
      head + "author = \"a\0b\"\n",
      std::string("device_name = \"X\"\0\nmappings = []\n", 32),
      "\xef\xbb\xbf" + head,
      head + "[wide]\n" +
          [] {
            std::string s;
            // 7919 and 20000 share no factor, so the 20000 keys are all different but come in
            // scattered order: k0, k7919, k15838, k3757. A repeated key would end the read early
            // with an error.
            for (int k = 0; k < 20000; ++k) s += "k" + std::to_string((k * 7919) % 20000) + " = 1\n";
            return s;
          }(),
  };
  for (const auto& t : tomls) expect_toml_outcome(t);

  // The text with the null byte is given its length, 34, because a plain character pointer would
  // end at the null: 18 characters before it, the null, and 15 after.
  const std::vector<std::string> jsons{
      std::string(1000000, '[') + std::string(1000000, ']'),
      std::string(300, '[') + std::string(300, ']'),
      R"({"device_name":"X","mappings":[],"version":18446744073709551616})",
      R"({"device_name":"X","mappings":[],"version":1e400})",
      "{\"device_name\":\"\xc3\x28\",\"mappings\":[]}",
      std::string("{\"device_name\":\"X\"\0,\"mappings\":[]}", 34),
      R"({"device_name":"X","mappings":[{"event_type":"note_on","channel":0,"note_or_cc":0,"action":)" +
          std::string(200, '[') + std::string(200, ']') + "}]}",
  };
  for (const auto& j : jsons) expect_json_outcome(j);

  // Parsed values: deep nesting is refused without recursing through it.
  nlohmann::json deep = nlohmann::json::parse(std::string(100000, '[') + std::string(100000, ']'));
  auto read = read_mapping_json_value(deep);
  ASSERT_FALSE(read);
  // The input is an already parsed value with no source text, so this error names no line or
  // column.
  EXPECT_EQ(read.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace torvex::midi_mapping
