/*
 * Checks how the preparation records read JSON, write it back and turn raw values into display
 * labels. Most tests build an object from a shared fragment, pass it through decodeText and look
 * at whether a record comes back, since a refused text yields an empty optional and not an
 * exception. Table cases go through expectDecodes, which also feeds the encoded form of an
 * accepted record back into the decoder. The label tests skip JSON and set one field on a default
 * record. The tests share constant text and no mutable state, so their order does not matter.
 */
#include "shell/prep_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace torvex::models {
namespace {

// The five required track fields without braces, so that a test can append further keys before
// closing the object. It has no id, which makes it the baseline for a track whose optional keys
// are absent.
constexpr const char* kBase = R"("path":"/m/a.mp3","title":"T","artist":"A","album":"L","duration":241.6)";

// A record read from its text. The records read a JSON value too, which a
// string converts to as readily as to a string_view: the text is named as
// such here.
template <class Record>
std::optional<Record> decodeText(std::string_view text) {
  return Record::decode(text);
}

// Builds one object from kBase plus extra. The comma is added only when extra has text, because a
// trailing comma would make the JSON invalid and fail the baseline for the wrong reason.
std::optional<PrepTrack> decode(const std::string& extra) {
  return decodeText<PrepTrack>("{" + std::string(kBase) + (extra.empty() ? "" : "," + extra) + "}");
}

TEST(PrepTrack, DecodesTheListedKeysAndDropsTheOthers) {
  const auto t = decodeText<PrepTrack>(
      R"({"id":7,"path":"/m/a.mp3","title":"T","artist":"A","album":"L","duration":241.6,"bitrate":320,"bpm":128,)"
      R"("key":"Am","fingerprint":"AQAA","musicbrainz_id":"mb","artwork_path":"/art.jpg","stems_model":"v1",)"
      R"("energy":0.7,"added_at":"2026-01-01T00:00:00+00:00","color_label":3})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->trackId, 7);
  EXPECT_EQ(t->id(), 7);
  EXPECT_EQ(t->bitrate, 320);
  EXPECT_EQ(t->bpm, 128.0);
  EXPECT_EQ(t->stemsModel, "v1");
  // Compares two optionals, so a failed second decode would show up as unequal instead of being
  // dereferenced.
  EXPECT_EQ(decodeText<PrepTrack>(t->encode()), t);
}

TEST(PrepTrack, RequiredAndOptionalFieldsByTheRules) {
  struct Case {
    std::string json;
    bool decodes;
  };
  // Each text breaks one thing: a null album, a missing artist, a duration sent as text, a missing
  // duration, an array in place of an object, and text that is not JSON. Null does not count as a
  // value for a required field.
  const std::vector<Case> cases = {
      {R"({"path":"/p","title":"T","artist":"A","album":null,"duration":1})", false},
      {R"({"path":"/p","title":"T","album":"L","duration":1})", false},
      {R"({"path":"/p","title":"T","artist":"A","album":"L","duration":"1"})", false},
      {R"({"path":"/p","title":"T","artist":"A","album":"L"})", false},
      {R"([1,2])", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeText<PrepTrack>(c.json).has_value(), c.decodes) << c.json;

  // Integers are judged by value, not spelling: 320.0 is taken as a bitrate and 320.5 is refused.
  // The id runs to the signed 64-bit maximum, and one more is refused rather than wrapped. A wrong
  // type fails the whole record; it is not treated as absent.
  const std::vector<std::pair<std::string, bool>> extras = {
      {R"("id":null)", true},          {R"("bitrate":320.5)", false}, {R"("bitrate":320.0)", true},
      {R"("bitrate":"320")", false},   {R"("bpm":"128")", false},     {R"("key":5)", false},
      {R"("key":null)", true},         {R"("id":9223372036854775807)", true},
      {R"("id":9223372036854775808)", false},                        {R"("id":-3)", true},
      {R"("stems_model":false)", false}};
  for (const auto& [extra, ok] : extras) EXPECT_EQ(decode(extra).has_value(), ok) << extra;

  const auto without = decode("");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->trackId, std::nullopt);
  // trackId keeps absence apart as nullopt, while id() folds an absent or null id into -1.
  EXPECT_EQ(without->id(), -1);
  EXPECT_EQ(decode(R"("id":null)")->id(), -1);
}

TEST(PrepTrack, EqualityAndHashCoverEveryField) {
  const PrepTrack a = *decode(R"("id":1,"key":"Am")");
  PrepTrack b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<PrepTrack>{}(a), std::hash<PrepTrack>{}(b));
  b.key.reset();
  EXPECT_NE(a, b);
  PrepTrack c = a;
  // An empty string is a value, so it must differ from the unset stemsModel in a.
  c.stemsModel = "";
  EXPECT_NE(a, c);
  // Four insertions, with a given twice, leave three entries. The size rests on equality:
  // colliding hashes would still give three.
  std::unordered_set<PrepTrack> set{a, b, c, a};
  EXPECT_EQ(set.size(), 3u);
}

TEST(PrepTrack, DurationLabels) {
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative and non-finite durations give a dash, and that choice comes before rounding:
  // 0.4 is positive, so it shows 0:00. Otherwise seconds are rounded first and then split, so 59.5
  // becomes 60 and reads 1:00, not 0:60. Minutes are not carried into hours: 3725 is 62 * 60 + 5.
  // The saturated case is 9223372036854775807 split by 60, which leaves 7 seconds.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "—"},   {-3.0, "—"},  {inf, "—"},   {std::nan(""), "—"}, {0.4, "0:00"},
      {59.5, "1:00"}, {61.0, "1:01"}, {3725.0, "62:05"}, {241.6, "4:02"},
      // Past what a 64-bit count of seconds holds: saturated, never undefined.
      {1e300, "153722867280912930:07"}};
  for (const auto& [seconds, label] : cases) {
    PrepTrack t;
    t.duration = seconds;
    EXPECT_EQ(t.durationLabel(), label) << seconds;
  }
}

// Whether each text decodes as the record, and the encoded form reads back.
template <class Record>
void expectDecodes(const std::vector<std::pair<std::string, bool>>& cases) {
  for (const auto& [text, ok] : cases) {
    const auto record = decodeText<Record>(text);
    EXPECT_EQ(record.has_value(), ok) << text;
    if (record) {
      // Asks only that the encoded text decodes again. Tests that need the same values back
      // compare the records themselves.
      EXPECT_TRUE(decodeText<Record>(record->encode()).has_value()) << record->encode();
    }
  }
}

TEST(PrepRecords, ListsFailWholeOnOneBadElementAndTakeCountAsSent) {
  const std::string good = "{" + std::string(kBase) + "}";
  const std::string bad = R"({"path":"/p","title":"T","artist":"A","album":null,"duration":1})";
  expectDecodes<PrepTrackList>({
      {R"({"count":10,"tracks":[)" + good + "," + good + "," + good + "]}", true},
      {R"({"count":2,"tracks":[)" + good + "," + bad + "]}", false},
      {R"({"tracks":[]})", false},
      {R"({"count":0,"tracks":null})", false},
      {R"({"count":0.5,"tracks":[]})", false},
  });
  const auto list = decodeText<PrepTrackList>(R"({"count":10,"tracks":[)" + good + "," + good + "," + good + "]}");
  // The count is kept as sent and not checked against the array: 10 stands beside three tracks.
  EXPECT_EQ(list->count, 10);
  EXPECT_EQ(list->tracks.size(), 3u);

  expectDecodes<CrateQueryPreview>({
      {R"({"total":120,"count":1,"limit":50,"tracks":[)" + good + "]}", true},
      {R"({"count":1,"tracks":[]})", false},
  });
}

TEST(PrepRecords, LibraryStatsKeyStatusAndActiveJob) {
  // Five of the six required counts; missing_art is left for each case to add or omit.
  const std::string six = R"("total":5,"missing_bpm":1,"missing_key":2,"missing_fingerprint":3,"unenriched":4)";
  expectDecodes<PrepLibraryStats>({
      {"{" + six + R"(,"missing_art":0})", true},
      {"{" + six + "}", false},
      {"{" + six + R"(,"missing_art":0,"separated":null,"crates":"3"})", false},
  });
  const auto stats = decodeText<PrepLibraryStats>("{" + six + R"(,"missing_art":0,"tags":7})");
  EXPECT_EQ(stats->separated, std::nullopt);
  EXPECT_EQ(stats->missingLoudness, std::nullopt);
  EXPECT_EQ(stats->tags, 7);

  expectDecodes<PrepKeyStatus>({{R"({"present":true,"source":"keychain"})", true},
                                {R"({"present":false,"source":null})", true},
                                {R"({"present":"yes"})", false},
                                {R"({"source":"env"})", false}});
  // A null job_id and a missing one both mean no job, but -1 fails the decode instead of reading
  // as none. The id is unsigned, up to 2^64 - 1.
  EXPECT_EQ(decodeText<PrepActiveJob>(R"({"job_id":null})")->jobId, std::nullopt);
  EXPECT_EQ(decodeText<PrepActiveJob>("{}")->jobId, std::nullopt);
  EXPECT_EQ(decodeText<PrepActiveJob>(R"({"job_id":18446744073709551615})")->jobId, 18446744073709551615u);
  EXPECT_FALSE(decodeText<PrepActiveJob>(R"({"job_id":-1})"));
}

TEST(PrepRecords, JobStatusFieldsAreAllRequired) {
  // job_id has to stay first: a case below cuts the text after its first comma to put -1 in its
  // place.
  const std::string base =
      R"("job_id":7,"kind":"import","state":"running","done":3,"total":10,"current":"/m/a.flac",)"
      R"("error_count":1,"succeeded":2,"skipped":0)";
  expectDecodes<PrepJobStatus>({
      {"{" + base + R"(,"errors":["bad file"]})", true},
      {"{" + base + "}", false},
      {"{" + base + R"(,"errors":[1]})", false},
      {"{" + std::string(R"("job_id":-1,)") + base.substr(base.find(',') + 1) + R"(,"errors":[]})", false},
  });
  // A negative error count.
  std::string negative = base;
  // 15 is the length of the matched text "error_count":1, so the replacement leaves the following
  // comma alone.
  negative.replace(negative.find(R"("error_count":1)"), 15, R"("error_count":-2)");
  EXPECT_FALSE(decodeText<PrepJobStatus>("{" + negative + R"(,"errors":[]})"));
  const auto status = decodeText<PrepJobStatus>("{" + base + R"(,"errors":["bad file"]})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->errors, std::vector<std::string>{"bad file"});
  EXPECT_EQ(status, decodeText<PrepJobStatus>(status->encode()));
}

TEST(PrepRecords, KindAndClassificationLabels) {
  // Known kinds match by exact case, so IMPORT falls to the general rule: the first letter of each
  // word is raised and the rest lowered. Only whitespace starts a new word, so bulk_tag and
  // re-index get one capital each, and the double space and tab survive as they are. The rule
  // reaches past ASCII, as the accented letter shows.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"import", "Importing"},
      {"analyze", "Analyzing (BPM \u00B7 Key \u00B7 Energy \u00B7 Loudness)"},
      {"fingerprint", "Fingerprinting"},
      {"enrich", "Enriching (AcoustID \u2192 MusicBrainz)"},
      {"separate", "Separating Stems"},
      {"duplicate_scan", "Scanning for Duplicates"},
      {"IMPORT", "Import"},
      {"bulk_tag", "Bulk_tag"},
      {"re-index  all\tnow", "Re-index  All\tNow"},
      {"\u00E9tude", "\u00C9tude"},
      {"", ""},
  };
  for (const auto& [kind, label] : kinds) {
    PrepJobStatus s;
    s.kind = kind;
    EXPECT_EQ(s.kindLabel(), label) << kind;
  }
  // Names match exactly; a different case or an empty name falls back to Uncertain.
  const std::vector<std::pair<std::string, std::string>> classes = {
      {"ExactCopy", "Exact copy"},
      {"LikelyDuplicate", "Likely duplicate"},
      {"RemixOrVersion", "Remix / version"},
      {"LiveVsStudio", "Live vs studio"},
      {"PossiblyDifferentVersion", "Possibly different version"},
      {"exactcopy", "Uncertain"},
      {"", "Uncertain"},
  };
  for (const auto& [name, label] : classes) {
    PrepDuplicateGroup g;
    g.classification = name;
    EXPECT_EQ(g.classificationLabel(), label) << name;
  }
}

TEST(PrepRecords, GroupsPlaylistsCratesAndTags) {
  const std::string track = "{" + std::string(kBase) + "}";
  // The representative id is 2^53 + 1, the first whole number a double cannot hold; a detour
  // through double would give ...992. The group decodes although its one track carries no id to
  // match it.
  const std::string group = R"({"id":3,"status":"pending","classification":"ExactCopy","confidence":"High",)"
                            R"("similarity":1,"representative_track_id":9007199254740993,"tracks":[)" +
                            track + "]}";
  expectDecodes<PrepDuplicateGroupList>({
      {R"({"count":1,"groups":[)" + group + "]}", true},
      {R"({"count":1,"groups":[{"id":3}]})", false},
  });
  // 64-bit ids stay exact.
  EXPECT_EQ(decodeText<PrepDuplicateGroup>(group)->representativeTrackId, 9007199254740993LL);

  // A description may be missing or null, but is_smart has to be sent.
  expectDecodes<PrepPlaylistList>({
      {R"({"count":1,"playlists":[{"id":1,"name":"Warm-up","is_smart":false,"track_count":4}]})", true},
      {R"({"count":1,"playlists":[{"id":1,"name":"W","description":null,"is_smart":true,"track_count":4}]})", true},
      {R"({"count":1,"playlists":[{"id":1,"name":"W","track_count":4}]})", false},
  });
  // A top-level crate simply omits parent_id and color. Depth is required, and a color of 2.5 is
  // refused, not rounded, which fails the list.
  expectDecodes<PrepCrateList>({
      {R"({"count":2,"crates":[{"id":1,"name":"House","depth":0,"is_smart":false,"track_count":3,"has_rules":false},)"
       R"({"id":2,"name":"Deep","parent_id":1,"depth":1,"color":4,"is_smart":true,"track_count":0,"has_rules":true}]})",
       true},
      {R"({"count":1,"crates":[{"id":1,"name":"House","is_smart":false,"track_count":3,"has_rules":false}]})", false},
      {R"({"count":1,"crates":[{"id":1,"name":"H","depth":0,"color":2.5,"is_smart":false,"track_count":3,)"
       R"("has_rules":false}]})",
       false},
  });
  const auto crates = decodeText<PrepCrateList>(
      R"({"count":1,"crates":[{"id":2,"name":"Deep","parent_id":1,"depth":1,"color":4,"is_smart":true,)"
      R"("track_count":0,"has_rules":true}]})");
  // Stops the test here on a failed decode, before crates[0] is read.
  ASSERT_TRUE(crates);
  EXPECT_EQ(crates->crates[0].parentId, 1);
  EXPECT_EQ(crates->crates[0].color, 4);
  EXPECT_EQ(decodeText<PrepCrateList>(crates->encode()), crates);

  // A null color is accepted, while a tag with neither color nor track_count is refused.
  expectDecodes<PrepTagList>({
      {R"({"count":1,"tags":[{"id":5,"name":"peak","color":null,"track_count":12}]})", true},
      {R"({"count":1,"tags":[{"id":5,"name":"peak"}]})", false},
  });
}

}  // namespace
}  // namespace torvex::models
