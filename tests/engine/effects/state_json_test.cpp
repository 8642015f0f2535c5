/*
 * Fixes the JSON form of the effect settings: the text and the value tree they are written as,
 * what the readers accept, and the wording of their errors. A record can go out as text or as a
 * tree, and the two differ in key order and in how floats look, so both paths are tested. Errors
 * are compared as whole strings, which makes their wording part of what must not change by
 * accident. The last test covers the names of the effect types themselves, whose reader throws
 * instead of returning a result.
 */
#include <gtest/gtest.h>

#include "effects/effects.h"
#include "foundation/json.h"

namespace torvex::effects {
namespace {

using foundation::from_json;
using foundation::from_json_text;
using foundation::to_json_text;
using foundation::to_json_value;

// Whole strings are compared, so key order counts: enabled is written first, although the
// initialisers in these tests give it last. Floats appear in short form (0.6, not its widened
// double) and whole values keep their .0.
TEST(EffectStateJson, DefaultRecordsWriteTheirKeysInOutputOrder) {
  EXPECT_EQ(to_json_text(filter::FilterState{}),
            R"({"enabled":false,"filter_type":"lowpass","cutoff_hz":1000.0,"resonance":0.5})");
  EXPECT_EQ(to_json_text(flanger::FlangerState{}),
            R"({"enabled":false,"rate_hz":0.25,"depth_ms":2.5,"feedback":0.2,"mix":0.25})");
  EXPECT_EQ(to_json_text(phaser::PhaserState{}),
            R"({"enabled":false,"rate_hz":0.2,"depth":0.6,"feedback":0.15,"mix":0.3})");
  EXPECT_EQ(to_json_text(roll::RollState{}), R"({"enabled":false,"period_ms":250.0,"mix":1.0})");
  EXPECT_EQ(to_json_text(gater::GaterState{}),
            R"({"enabled":false,"rate_hz":4.0,"depth":0.8,"duty_cycle":0.5,"smoothness":0.15})");
  EXPECT_EQ(to_json_text(delay::DelayState{}), R"({"enabled":false,"time_ms":320.0,"feedback":0.35,"mix":0.2})");
  EXPECT_EQ(to_json_text(reverb::ReverbState{}), R"({"enabled":false,"mix":0.2,"room_size":0.5,"damping":0.4})");
}

TEST(EffectStateJson, FilterTypeIsWrittenAsItsName) {
  filter::FilterState s;
  s.filter_type = filter::FilterType::Bandpass;
  s.enabled = true;
  EXPECT_EQ(to_json_text(s), R"({"enabled":true,"filter_type":"bandpass","cutoff_hz":1000.0,"resonance":0.5})");
  s.filter_type = filter::FilterType::Highpass;
  EXPECT_EQ(to_json_value(s)["filter_type"], "highpass");
}

// A tree stores numbers as doubles, so 0.8f shows its float rounding as 0.800000011920929, while
// 0.5 and 4.0 are exact in binary and look the same. Its keys come out in alphabetical order,
// unlike the text form.
TEST(EffectStateJson, GaterValueTreeHasSortedKeysAndWidenedFloats) {
  const auto j = to_json_value(gater::GaterState{});
  EXPECT_EQ(foundation::dump_json(j), R"({"depth":0.800000011920929,"duty_cycle":0.5,"enabled":false,"rate_hz":4.0,)"
                                      R"("smoothness":0.15000000596046448})");
}

// Writes the value and reads it back, once through text and once through the tree, and needs
// equality both times. A failed ASSERT leaves just this helper, so the caller still goes on to its
// next record.
template <class T>
void expect_round_trip(const T& value) {
  auto from_text = from_json_text<T>(to_json_text(value));
  ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
  EXPECT_EQ(*from_text, value);
  auto from_tree = from_json<T>(to_json_value(value));
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().to_string();
  EXPECT_EQ(*from_tree, value);
}

TEST(EffectStateJson, EveryRecordRoundTripsThroughBothForms) {
  // 0.1f and 0.333f have no exact binary form, so the text must carry enough digits to restore the
  // same float.
  expect_round_trip(eq::EqState{0.1f, 0.9f, 0.333f, true, false, true});
  // From here on the values differ from the defaults checked in the first test, so a field that
  // the reader left untouched would show up as unequal.
  expect_round_trip(filter::FilterState{123.456f, 0.7f, filter::FilterType::Highpass, true});
  expect_round_trip(flanger::FlangerState{1.5f, 7.0f, -0.5f, 0.9f, true});
  expect_round_trip(phaser::PhaserState{3.0f, 0.1f, -0.9f, 0.4f, true});
  expect_round_trip(roll::RollState{125.0f, 0.5f, true});
  expect_round_trip(gater::GaterState{16.0f, 0.3f, 0.25f, 0.0f, true});
  expect_round_trip(delay::DelayState{1999.5f, 0.9f, 0.6f, true});
  expect_round_trip(reverb::ReverbState{0.7f, 1.0f, 0.0f, true});
}

TEST(EffectStateJson, EqStateReadsItsSixFields) {
  // This record has three kill switches and no enabled key. The integer 1 for mid must be accepted
  // as a float.
  auto s = from_json_text<eq::EqState>(
      R"({"low":0.25,"mid":1,"high":0.5,"low_kill":true,"mid_kill":false,"high_kill":false})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (eq::EqState{0.25f, 1.0f, 0.5f, true, false, false}));
}

TEST(EffectStateJson, ReadersNameTheRecordTheyExpect) {
  struct Case {
    std::string error;
    std::string expected;
  };
  // Turns success into "ok", so an input that is wrongly accepted fails the comparison instead of
  // being read for an error it lacks. The parameter is generic because each record has its own
  // result type.
  const auto err = [](auto result) { return result.has_value() ? std::string("ok") : result.error().to_string(); };
  // The inputs cover the kinds of JSON value that are not objects. The message quotes the value
  // for numbers, booleans and strings, but not for null or a sequence.
  for (const Case& c : {
           Case{err(from_json_text<eq::EqState>("5")), "invalid type: integer `5`, expected struct EqState"},
           Case{err(from_json_text<filter::FilterState>("[]")), "invalid type: sequence, expected struct FilterState"},
           Case{err(from_json_text<flanger::FlangerState>("true")),
                "invalid type: boolean `true`, expected struct FlangerState"},
           Case{err(from_json_text<phaser::PhaserState>("\"x\"")),
                "invalid type: string \"x\", expected struct PhaserState"},
           Case{err(from_json_text<roll::RollState>("null")), "invalid type: null, expected struct RollState"},
           Case{err(from_json_text<gater::GaterState>("1.5")),
                "invalid type: floating point `1.5`, expected struct GaterState"},
           Case{err(from_json_text<delay::DelayState>("0")), "invalid type: integer `0`, expected struct DelayState"},
           Case{err(from_json_text<reverb::ReverbState>("7")),
                "invalid type: integer `7`, expected struct ReverbState"},
       }) {
    EXPECT_EQ(c.error, c.expected);
  }
}

TEST(EffectStateJson, FilterTypeReaderAcceptsOnlyTheThreeNames) {
  // Gives back the parsed name or the error text, so accepted and refused inputs share one form of
  // check.
  const auto read = [](const char* text) {
    auto r = from_json_text<filter::FilterState>(text);
    return r.has_value() ? std::string(filter::to_string(r->filter_type)) : r.error().to_string();
  };
  EXPECT_EQ(read(R"({"enabled":true,"filter_type":"bandpass","cutoff_hz":1,"resonance":0})"), "bandpass");
  EXPECT_EQ(read(R"({"enabled":true,"filter_type":"notch","cutoff_hz":1,"resonance":0})"),
            "unknown variant `notch`, expected one of `lowpass`, `highpass`, `bandpass`");
  // Names are matched with their case, so "LowPass" is as unknown as "notch". A number instead of
  // a string is a type error and gets a different message.
  EXPECT_EQ(read(R"({"enabled":true,"filter_type":"LowPass","cutoff_hz":1,"resonance":0})"),
            "unknown variant `LowPass`, expected one of `lowpass`, `highpass`, `bandpass`");
  EXPECT_EQ(read(R"({"enabled":true,"filter_type":1,"cutoff_hz":1,"resonance":0})"),
            "invalid type: integer `1`, expected enum FilterType");
}

TEST(EffectStateJson, MissingFieldsAreNamedAndUnknownKeysIgnored) {
  // Without feedback the read fails, although the record has a default of 0.35: defaults do not
  // stand in for missing keys.
  auto missing = from_json_text<delay::DelayState>(R"({"enabled":true,"time_ms":5,"mix":0.5})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "missing field `feedback`");
  // The extra key "bars" is skipped, and the known fields are still read.
  auto extra = from_json_text<roll::RollState>(R"({"enabled":true,"period_ms":40,"mix":0.5,"bars":2})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(*extra, (roll::RollState{40.0f, 0.5f, true}));
}

TEST(EffectType, NamesAndJson) {
  EXPECT_EQ(to_string(EffectType::Reverb), "reverb");
  EXPECT_EQ(effect_type_from_string("delay"), EffectType::Delay);
  EXPECT_EQ(effect_type_from_string("filter"), EffectType::Filter);
  EXPECT_FALSE(effect_type_from_string("Delay").has_value());
  EffectType t{};
  read_json_value(nlohmann::json("gater"), t);
  EXPECT_EQ(t, EffectType::Gater);
  std::string out;
  write_json_text(out, EffectType::Flanger);
  EXPECT_EQ(out, "\"flanger\"");
  // Without ADD_FAILURE a reader that accepted the number 3 would let the test pass, as the check
  // in the handler would not run.
  try {
    read_json_value(nlohmann::json(3), t);
    ADD_FAILURE();
  } catch (const foundation::JsonReadError& e) {
    EXPECT_STREQ(e.what(), "invalid type: integer `3`, expected enum EffectType");
  }
}

}  // namespace
}  // namespace torvex::effects
