/*
 * Pins down the JSON form of beat grids: the exact text written, and what the readers of beats and
 * phrases accept or refuse. Written lists are fed back into the list readers, while hand-written
 * text covers key order, unknown keys and the error messages for bad input.
 */
#include "models/beatgrid.h"

#include <gtest/gtest.h>

namespace torvex::models {
namespace {

// The time signature is not set here, so the "4/4" in the text is the default of BeatgridResult.
// Whole doubles keep their fraction, as in 120.0.
TEST(BeatgridJson, WritesKeysInDeclaredOrder) {
  BeatgridResult grid;
  grid.beats = {Beat{0.5, 1, true, 0.9}};
  grid.phrases = {Phrase{0.5, 4.0, 1, 8, 8, "8-bar", 0.75}};
  grid.bpm = 120.0;
  grid.confidence = 0.9;
  EXPECT_EQ(to_json_text(grid),
            R"({"beats":[{"position":0.5,"beat_number":1,"is_downbeat":true,"confidence":0.9}],)"
            R"("phrases":[{"start":0.5,"end":4.0,"start_beat":1,"end_beat":8,"length_beats":8,)"
            R"("phrase_type":"8-bar","energy":0.75}],"bpm":120.0,"confidence":0.9,"time_signature":"4/4"})");
  auto beats = read_beats_json(beats_to_json_text(grid.beats));
  ASSERT_TRUE(beats) << beats.error().to_string();
  EXPECT_EQ(beats->at(0).position, 0.5);
  auto phrases = read_phrases_json(phrases_to_json_text(grid.phrases));
  ASSERT_TRUE(phrases) << phrases.error().to_string();
  EXPECT_EQ(phrases->at(0).phrase_type, "8-bar");
  EXPECT_EQ(to_json_value(grid)["beats"][0]["beat_number"], 1);
}

TEST(BeatgridJson, ReadsBeatsStrictly) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // A beat may be an object with its keys in any order or an array of its four values by position.
  // Unknown keys are skipped, even when repeated, but a repeated known key is an error. With
  // position and confidence both missing, the error names position, the earlier field.
  const Case cases[] = {
      {R"({"confidence":0.6,"is_downbeat":false,"beat_number":2,"position":1.5,"extra":[1,{"x":2}]})", nullptr},
      {R"([1.5,2,false,0.6])", nullptr},
      {R"({"position":1.5,"beat_number":2,"is_downbeat":false})", "missing field `confidence`"},
      {R"({"beat_number":2,"is_downbeat":false})", "missing field `position`"},
      {R"({"position":1.5,"beat_number":2,"is_downbeat":false,"confidence":0.6,"position":2})",
       "duplicate field `position`"},
      {R"({"position":1.5,"beat_number":2,"is_downbeat":false,"confidence":0.6,"x":1,"x":2})", nullptr},
      {R"([1.5,2])", "invalid length 2, expected struct Beat with 4 elements"},
      {R"("beat")", "invalid type: string \"beat\", expected struct Beat"},
      {R"({"position":"1.5","beat_number":2,"is_downbeat":false,"confidence":0.6})",
       "invalid type: string \"1.5\", expected f64"},
      {R"({"position":1.5,"beat_number":-2,"is_downbeat":false,"confidence":0.6})",
       "invalid value: integer `-2`, expected u32"},
  };
  for (const Case& c : cases) {
    auto r = read_beat_json(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(r->position, 1.5);
      EXPECT_EQ(r->beat_number, 2u);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
  // The repeated key sits in the second beat, and one bad beat fails the whole list. The first
  // beat is valid: an integer 1 is accepted as a position.
  auto list = read_beats_json(R"([{"position":1,"beat_number":1,"is_downbeat":true,"confidence":0.9},)"
                              R"({"position":1,"position":2,"beat_number":1,"is_downbeat":true,"confidence":0.9}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().to_string(), "duplicate field `position`");
  EXPECT_FALSE(read_beats_json("[1,2"));
}

TEST(BeatgridJson, ReadsPhrasesStrictly) {
  // A number in quotes is not converted, so the string "0.0" is refused as a start.
  auto ok = read_phrase_json(R"(["0.0",1,1,9,8,"8-bar",0.5])");
  EXPECT_FALSE(ok);
  auto arr = read_phrase_json(R"([0.0,4.0,1,9,8,"8-bar",0.5])");
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(arr->end_beat, 9u);
  auto short_arr = read_phrase_json(R"([0.0,4.0])");
  ASSERT_FALSE(short_arr);
  EXPECT_EQ(short_arr.error().to_string(), "invalid length 2, expected struct Phrase with 7 elements");
  // length_beats must be given; it is not worked out from start_beat 1 and end_beat 9.
  auto missing =
      read_phrase_json(R"({"start":0,"end":4,"start_beat":1,"end_beat":9,"phrase_type":"8-bar","energy":1})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `length_beats`");
}

}  // namespace
}  // namespace torvex::models
