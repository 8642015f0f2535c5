/*
 * Checks how JSON arguments for the effect tools become typed parameter structs and go back to
 * JSON, and pins the exact wording of the refusals. Two helpers parse a text, deserialize it and
 * flatten the outcome to "ok" or the error message, so that a test can compare plain strings. The
 * later tests hold the enums to their wire names and beat lengths, and the scratch patterns to the
 * engine's own names and schema. The tests share no state and can run in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp_params/mcp_params.h"
#include "scratch/scratch.h"

namespace torvex::mcp_params {
namespace {

using nlohmann::json;

// json::parse throws on malformed text, so the argument must be valid JSON; what comes back as a
// message is the deserializer's refusal alone.
std::string set_error(const char* text) {
  auto r = deserialize<FxSetParams>(json::parse(text));
  return r ? std::string("ok") : r.error().message();
}

std::string trigger_error(const char* text) {
  auto r = deserialize<FxTriggerParams>(json::parse(text));
  return r ? std::string("ok") : r.error().message();
}

TEST(FxSetParams, ReadsEveryKeyAndLeavesAbsentOnesEmpty) {
  const auto p = deserialize<FxSetParams>(json::parse(
      R"({"deck":"a","effect":"echo","beatSync":true,"beats":"1/8","mix":0.5,"filterType":"bpf","cutoffHz":50000,
          "dutyCycle":null})"));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->deck, DeckId::A);
  EXPECT_EQ(p->effect, FxUnitParam::Echo);
  EXPECT_EQ(p->beat_sync, true);
  EXPECT_EQ(p->beats, FxBeatDiv::Eighth);
  EXPECT_EQ(p->mix, 0.5);
  EXPECT_EQ(p->filter_type, FilterTypeParam::Bpf);
  EXPECT_EQ(p->cutoff_hz, 50000.0) << "numbers are clamped later, by the effect suite";
  EXPECT_FALSE(p->duty_cycle) << "null reads as none";
  EXPECT_FALSE(p->enabled);
  EXPECT_FALSE(p->time_ms);
  // Writing and reading again catches a key that to_json spells differently or drops, because the
  // struct read back would then differ from the first.
  const auto back = deserialize<FxSetParams>(to_json(*p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *p) << "the written form reads back";
}

TEST(FxSetParams, RefusalsNameTheFault) {
  struct Case {
    const char* args;
    const char* message;
  };
  // Each text has a single fault, except `{}`, which lacks both required fields and is refused for
  // `deck`, the first of them.
  const std::vector<Case> cases = {
      {R"({"effect":"echo"})", "missing field `deck`"},
      {R"({})", "missing field `deck`"},
      {R"({"deck":"a"})", "missing field `effect`"},
      {R"({"deck":"e","effect":"echo"})", "unknown variant `e`, expected one of `a`, `b`, `c`, `d`"},
      {R"({"deck":"a","effect":"echo","beats":"1/3"})",
       "unknown variant `1/3`, expected one of `1/16`, `1/8`, `1/4`, `1/2`, `1`, `2`, `4`"},
      {R"({"deck":"a","effect":"echo","beats":0.125})", "invalid type: floating point `0.125`, expected string or map"},
      {R"({"deck":"a","effect":"filter","filterType":"lowpass"})",
       "unknown variant `lowpass`, expected one of `lpf`, `hpf`, `bpf`"},
      {R"({"deck":"a","effect":"echo","Mix":1})",
       "unknown field `Mix`, expected one of `deck`, `effect`, `enabled`, `beatSync`, `beats`, `timeMs`, `feedback`, "
       "`mix`, `filterType`, `cutoffHz`, `resonance`, `rateHz`, `depthMs`, `depth`, `roomSize`, `damping`, "
       "`dutyCycle`"},
      {R"({"deck":"a","effect":"echo","mix":"0,5"})", "invalid type: string \"0,5\", expected f64"},
      {R"({"deck":"a","effect":"echo","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"("a")", "invalid type: string \"a\", expected struct FxSetParams"},
  };
  for (const Case& c : cases) EXPECT_EQ(set_error(c.args), c.message) << c.args;
  EXPECT_EQ(set_error(R"({"deck":"a","effect":"gater"})"), "ok") << "the validator, not the reader, wants a field";
}

TEST(FxSetParams, KeysAreVisitedInByteOrder) {
  // `deck` comes before `effect` whatever the text's order, and an upper-case
  // key before both.
  EXPECT_EQ(set_error(R"({"effect":"nope","deck":"z"})"), "unknown variant `z`, expected one of `a`, `b`, `c`, `d`");
  // rfind from position 0 matches only at the very start, so the long list of expected keys need
  // not be repeated. `D` is 0x44 and `e` is 0x65, so the unknown key is met before the bad effect.
  EXPECT_EQ(set_error(R"({"effect":"nope","Deck":"z"})").rfind("unknown field `Deck`", 0), 0u);
}

TEST(FxSetParams, AnArrayIsReadInDeclarationOrder) {
  // The elements fill `deck`, `effect` and `enabled` by position, and an array shorter than the
  // field list is accepted.
  const auto p = deserialize<FxSetParams>(json::parse(R"(["b","reverb",true])"));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->deck, DeckId::B);
  EXPECT_EQ(p->effect, FxUnitParam::Reverb);
  EXPECT_EQ(p->enabled, true);
}

TEST(FxTriggerParams, ReadsWithOptionalBeatsAndEnabled) {
  const auto p = deserialize<FxTriggerParams>(json::parse(R"({"deck":"b","trigger":"echo_out"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->deck, DeckId::B);
  EXPECT_EQ(p->trigger, FxTriggerParam::EchoOut);
  EXPECT_FALSE(p->beats);
  EXPECT_FALSE(p->enabled);
  EXPECT_EQ(trigger_error(R"({"deck":"b","trigger":"echo"})"),
            "unknown variant `echo`, expected one of `echo_out`, `filter_sweep_in`, `punch_out`, `roll_fill`, "
            "`gate_chop`");
  EXPECT_EQ(trigger_error(R"({"deck":"b","trigger":{"roll_fill":null}})"), "ok") << "a one-key map names a value";
  // The value beside the name has to be null, as these triggers carry no data of their own.
  EXPECT_EQ(trigger_error(R"({"deck":"b","trigger":{"roll_fill":1}})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(trigger_error(R"({"deck":"b","trigger":{}})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(trigger_error(R"({"deck":"b","trigger":"gate_chop","x":1})"),
            "unknown field `x`, expected one of `deck`, `trigger`, `beats`, `enabled`");
}

TEST(FxEnums, WriteAsTheirWireStringsAndDivisionsCountBeats) {
  EXPECT_EQ(to_json(FxUnitParam::Gater), json("gater"));
  EXPECT_EQ(to_json(FxTriggerParam::FilterSweepIn), json("filter_sweep_in"));
  // The casts below need this table to follow the numeric order of FxBeatDiv, so a reordered or
  // inserted division breaks the pairing. Divisions are fractions of a four-beat whole note: `1/8`
  // is 0.5 beats, `1` is 4 and `4` is 16.
  const std::vector<double> beats = {0.25, 0.5, 1, 2, 4, 8, 16};
  for (std::size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats_of(static_cast<FxBeatDiv>(i)), beats[i]) << wire_name(static_cast<FxBeatDiv>(i));
  }
  EXPECT_EQ(filter_code(FilterTypeParam::Hpf), 1);
  EXPECT_EQ(read_enum<FilterTypeParam>(json("bpf")).value(), FilterTypeParam::Bpf);
}

TEST(ScratchPatternParams, PatternsAreTheEnginesOwnNamesAndSchema) {
  // Covers the values 0 to 3; a pattern added after them is compared only once this bound is
  // raised.
  for (std::uint8_t i = 0; i < 4; ++i) {
    const auto pattern = static_cast<scratch::ScratchPattern>(i);
    EXPECT_EQ(wire_name(pattern), scratch::to_string(pattern));
  }
  const json schema = root_schema<ScratchPatternParams>();
  // The definition is looked up under the engine's schema name, and at() throws when the key is
  // absent, so a renamed definition fails here as well as a changed one.
  EXPECT_EQ(schema.at("$defs").at(std::string(scratch::kScratchPatternSchemaName)), scratch::scratch_pattern_schema());
}

}  // namespace
}  // namespace torvex::mcp_params
