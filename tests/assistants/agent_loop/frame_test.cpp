/*
 * Pins the rules beneath the tools: how loosely typed JSON arguments are read, how wide counts are
 * narrowed, how text becomes JSON and back, and what the handles answer before an engine or
 * library exists. The readers come in two kinds: arg_str, arg_bool, arg_u64, arg_f64 and arg_id
 * fall back to a default, while arg_uint, arg_num and arg_text return nullopt for the wrong kind.
 * Unknown tool names sent through dispatch_tool close the set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "agent_loop/agent_loop.h"
#include "support/env.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

TEST(ArgReaders, FollowTheirFormsOverEveryKind) {
  // Several readers are asked for the same key to show where they differ: "+12" is 12 to arg_u64,
  // 0 to arg_id and nullopt to arg_uint.
  const json args = json::parse(R"({
    "yes": " Yes ", "maybe": "maybe", "zero_f": 0.0, "two": 2, "off": "OFF",
    "plus": "+12", "minus": "-1", "float3": 3.0, "huge": "18446744073709551616", "max": "18446744073709551615",
    "neg": -4, "sp": "  7 ", "sign": "+",
    "exp": "1e3", "abc": "abc", "t": true, "f": false, "inf": "-Infinity", "nanw": "NaN", "pluswf": "+2.5",
    "five": 5, "half": 1.5, "nul": null, "arr": [1], "obj": {"a": 1}, "s": " text "
  })");
  // Words are trimmed and matched in any case. An unknown word gives the caller's default, as null
  // and an absent key do, so "maybe" is tried with both defaults.
  EXPECT_TRUE(arg_bool(args, "yes", false));
  EXPECT_TRUE(arg_bool(args, "maybe", true));
  EXPECT_FALSE(arg_bool(args, "maybe", false));
  EXPECT_FALSE(arg_bool(args, "zero_f", true));
  EXPECT_TRUE(arg_bool(args, "two", false));
  EXPECT_FALSE(arg_bool(args, "off", true));
  EXPECT_TRUE(arg_bool(args, "absent", true));
  EXPECT_TRUE(arg_bool(args, "nul", true));
  EXPECT_FALSE(arg_bool(args, "arr", false));

  EXPECT_EQ(arg_u64(args, "plus"), 12u);
  EXPECT_EQ(arg_u64(args, "minus"), 0u);
  EXPECT_EQ(arg_u64(args, "float3"), 0u);
  // One above the largest 64-bit value gives 0 rather than the maximum, while the largest itself
  // is still read.
  EXPECT_EQ(arg_u64(args, "huge"), 0u);
  EXPECT_EQ(arg_u64(args, "max"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(arg_u64(args, "neg"), 0u);
  EXPECT_EQ(arg_u64(args, "sp"), 7u);
  EXPECT_EQ(arg_u64(args, "sign"), 0u);
  EXPECT_EQ(arg_u64(args, "five"), 5u);

  EXPECT_EQ(arg_f64(args, "exp"), 1000.0);
  EXPECT_EQ(arg_f64(args, "abc"), 0.0);
  EXPECT_EQ(arg_f64(args, "t"), 1.0);
  EXPECT_EQ(arg_f64(args, "f"), 0.0);
  // Text can yield infinity and NaN, so a caller cannot take a finite result for granted.
  EXPECT_EQ(arg_f64(args, "inf"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(arg_f64(args, "nanw")));
  EXPECT_EQ(arg_f64(args, "pluswf"), 2.5);
  EXPECT_EQ(arg_f64(args, "five"), 5.0);
  EXPECT_EQ(arg_f64(args, "obj"), 0.0);

  EXPECT_EQ(arg_str(args, "five"), "5");
  EXPECT_EQ(arg_str(args, "f"), "false");
  EXPECT_EQ(arg_str(args, "nul"), "");
  // Spaces are kept here, though arg_bool and arg_u64 trim them.
  EXPECT_EQ(arg_str(args, "s"), " text ");
  EXPECT_EQ(arg_str(args, "obj"), "");

  EXPECT_EQ(arg_id(args, "five"), 5);
  EXPECT_EQ(arg_id(args, "neg"), -4);
  EXPECT_EQ(arg_id(args, "half"), 0);
  EXPECT_EQ(arg_id(args, "plus"), 0);
  // The value does not fit a signed 64-bit id; a plain cast would give -1.
  EXPECT_EQ(arg_id(json{{"big", std::numeric_limits<std::uint64_t>::max()}}, "big"), 0);

  EXPECT_EQ(arg_uint(args, "five"), 5u);
  EXPECT_EQ(arg_uint(args, "neg"), std::nullopt);
  EXPECT_EQ(arg_uint(args, "float3"), std::nullopt);
  EXPECT_EQ(arg_uint(args, "plus"), std::nullopt);
  EXPECT_EQ(arg_num(args, "five"), 5.0);
  EXPECT_EQ(arg_num(args, "exp"), std::nullopt);
  EXPECT_EQ(arg_text(args, "s"), " text ");
  EXPECT_EQ(arg_text(args, "five"), std::nullopt);
  EXPECT_EQ(arg_value(args, "arr"), json::array({1}));
  EXPECT_TRUE(arg_value(args, "absent").is_null());
}

TEST(ArgReaders, ArgumentsThatAreNotAnObjectGiveEveryDefault) {
  // None of these has keys, and nlohmann's at and value throw on them, so a reader has to check
  // the kind before it looks up a name.
  for (const json& args : {json(nullptr), json::array({1, 2}), json("deck"), json(3)}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(arg_str(args, "deck"), "");
    EXPECT_TRUE(arg_bool(args, "autoplay", true));
    EXPECT_EQ(arg_f64(args, "rate"), 0.0);
    EXPECT_EQ(arg_u64(args, "slot"), 0u);
    EXPECT_EQ(arg_id(args, "trackId"), 0);
    EXPECT_EQ(arg_uint(args, "bins"), std::nullopt);
    EXPECT_TRUE(arg_value(args, "range").is_null());
  }
}

TEST(ArgReaders, WideCountsSaturateRatherThanWrap) {
  // Wrapping would turn 257 into 1, a valid hot cue slot; 255 stays outside 1-8 and is refused.
  EXPECT_EQ(saturate_u8(257), 255);
  EXPECT_EQ(saturate_u8(8), 8);
  EXPECT_EQ(saturate_u32((std::uint64_t{1} << 32) + 3), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturate_u32(2000), 2000u);
}

TEST(Texts, ParseJsonKeepsWhatIsNotJsonAsRawAndCompactSortsKeys) {
  EXPECT_EQ(parse_json("not json"), (json{{"raw", "not json"}}));
  EXPECT_EQ(parse_json("42"), json(42));
  EXPECT_EQ(parse_json("  {}  "), json::object());
  EXPECT_EQ(parse_json(""), (json{{"raw", ""}}));
  EXPECT_EQ(compact(json{{"b", 1}, {"a", {1, 2}}}), R"({"a":[1,2],"b":1})");
  // The byte 0xFF is not valid UTF-8, on which dump throws by default. It comes out as the
  // replacement character U+FFFD instead.
  EXPECT_EQ(compact(json("\xff")), "\"\xEF\xBF\xBD\"");
}

TEST(Handles, DeckLettersAndTheEngineWithoutOne) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  EXPECT_EQ(parse_engine_deck("C").value(), audio_engine::EngineDeck::C);
  EXPECT_EQ(parse_engine_deck("a").value(), audio_engine::EngineDeck::A);
  for (const char* bad : {"ab", "", "e", " a"})
    EXPECT_EQ(parse_engine_deck(bad).error().text, "deck must be 'a', 'b', 'c', or 'd'") << bad;
  EXPECT_EQ(engine_handle().error().text, "realtime engine not initialized");
  EXPECT_EQ(shared_data_dir().error().text,
            "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations");
  EXPECT_EQ(shared_db().error().text,
            "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations");
}

TEST(NameMatch, UnknownNamesAnswerTheUnwiredTextWithTheNameUnchanged) {
  // The last name is built with its length, 10, to keep the zero byte. Without the length it would
  // end at "deck_play", which is a wired tool.
  const std::vector<std::string> names{"",
                                       "Deck_play",
                                       "deck_plax",
                                       "prep_set_acoustid_key",
                                       "prep_acoustid_key_status",
                                       std::string(300, 'x'),
                                       std::string("deck_play\0", 10)};
  for (const std::string& name : names) {
    auto answer = dispatch_tool(name, json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "tool '" + name + "' is registered but not yet wired for the in-app copilot");
  }
}

}  // namespace
}  // namespace torvex::agent_loop
