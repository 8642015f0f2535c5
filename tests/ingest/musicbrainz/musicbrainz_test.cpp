/*
 * Checks, on literal JSON and without HTTP, that the readers accept or refuse MusicBrainz answers
 * as they should and that an enriched result is written in a fixed form.
 */
#include "musicbrainz/musicbrainz.h"

#include <gtest/gtest.h>

namespace torvex::musicbrainz {
namespace {

TEST(StrictReaders, RefuseRepeatedKeysWrongTypesAndLengthsOutsideThirtyTwoBits) {
  struct Case {
    const char* text;
    const char* error;  // start of the message; nullptr: reads
  };
  // Unknown keys are skipped and a null length reads, but a repeated key is refused, even inside a
  // nested release. 4294967296 is one past the largest unsigned 32-bit value.
  const Case cases[] = {
      {R"({"id":"r","title":"T","length":215000,"isrcs":["X"],"extra":{"deep":[1,2]}})", nullptr},
      {R"({"id":"r","title":"T","length":null})", nullptr},
      {R"({"id":"r","title":"T","title":"U"})", "duplicate field `title`"},
      {R"({"id":"r","title":"T","releases":[{"id":"x","id":"y","title":"R"}]})", "duplicate field `id`"},
      {R"({"id":"r","title":"T","length":4294967296})", "invalid value"},
      {R"({"id":"r","title":"T","length":-1})", "invalid value"},
      {R"({"id":"r","title":"T","length":2.5})", "invalid type"},
      {R"({"id":"r","title":7})", "invalid type"},
      {R"({"id":"r"})", "missing field `title`"},
  };
  for (const auto& c : cases) {
    auto rec = read_recording(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(rec) << c.text << ": " << rec.error().to_string();
    } else {
      ASSERT_FALSE(rec) << c.text;
      // Only the start is compared, because a position in the text may follow the message.
      EXPECT_EQ(rec.error().message().rfind(c.error, 0), 0u) << c.text << ": " << rec.error().message();
    }
  }
}

TEST(StrictReaders, ASearchAnswerNeedsItsRecordingsInOrder) {
  auto missing = read_recording_response(R"({"count":0,"offset":0})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("missing field `recordings`", 0), 0u);
  auto answer = read_recording_response(
      R"({"created":"x","count":2,"recordings":[{"id":"b","title":"B","score":100},{"id":"a","title":"A"}]})");
  ASSERT_TRUE(answer) << answer.error().to_string();
  ASSERT_EQ(answer->recordings.size(), 2u);
  // The order of the answer is kept; sorting by id would put "a" first.
  EXPECT_EQ(answer->recordings[0].id, "b");
  EXPECT_EQ(answer->recordings[1].id, "a");
}

TEST(EnrichedMetadata, IsWrittenAsRecordingConfidenceSource) {
  EnrichedMetadata meta;
  meta.recording.id = "r";
  meta.recording.title = "T";
  meta.confidence = 0.75;
  meta.source = "search";
  // Unset fields are written as null, not left out, and the text comparison fixes the key order as
  // well.
  EXPECT_EQ(foundation::to_json_text(meta),
            R"({"recording":{"id":"r","title":"T","artist-credit":null,"releases":null,"length":null,"isrcs":null},)"
            R"("confidence":0.75,"source":"search"})");
}

}  // namespace
}  // namespace torvex::musicbrainz
