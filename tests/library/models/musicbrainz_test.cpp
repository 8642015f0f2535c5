/*
 * These tests turn JSON text into recording and release records, ask them for artist, primary
 * release, label and catalog number, and write one recording back to text. Reading goes through
 * foundation::from_json_text, which yields either a record or an error, and the getters then work
 * on the parsed record alone. The common thread is first-entry selection: the first credit,
 * release or label entry decides the answer, and absent, null and empty lists give no value. The
 * tests share no state.
 */
#include "models/musicbrainz.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace torvex::models {
namespace {

// A parse failure is recorded as a test failure and a default record is handed back, so the
// calling test runs on. The error is evaluated only when the expectation fails, so a good result
// is not asked for one.
MusicBrainzRecording read(const char* text) {
  auto r = foundation::from_json_text<MusicBrainzRecording>(text);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : MusicBrainzRecording{};
}

TEST(MusicBrainzRecording, TheArtistIsTheFirstCreditWithItsSortNameOrItsName) {
  const auto rec = read(R"({"id":"r1","title":"T","artist-credit":[
      {"artist":{"id":"a1","name":"Kavra"},"joinphrase":" & "},
      {"artist":{"id":"a2","name":"Second","sort-name":"Second, The"}}]})");
  const auto artist = rec.get_artist();
  ASSERT_TRUE(artist);
  EXPECT_EQ(artist->id, "a1");
  EXPECT_EQ(artist->name, "Kavra");
  // The first credit has no sort-name, so its plain name stands in; the second credit's "Second,
  // The" must not leak into the answer.
  EXPECT_EQ(artist->sort_name, "Kavra");
  const auto sorted = read(R"({"id":"r1","title":"T","artist-credit":[
      {"artist":{"id":"a2","name":"The Band","sort-name":"Band, The"}}]})");
  EXPECT_EQ(sorted.get_artist()->sort_name, "Band, The");
}

TEST(MusicBrainzRecording, NoOrEmptyCreditsGiveNoArtistAndNoOrEmptyReleasesNoRelease) {
  // The three texts cover a missing key, an empty list and an explicit null.
  for (const char* text : {R"({"id":"r","title":"T"})", R"({"id":"r","title":"T","artist-credit":[],"releases":[]})",
                           R"({"id":"r","title":"T","artist-credit":null,"releases":null})"}) {
    const auto rec = read(text);
    EXPECT_EQ(rec.get_artist(), std::nullopt) << text;
    EXPECT_EQ(rec.get_primary_release(), std::nullopt) << text;
  }
}

TEST(MusicBrainzRecording, ThePrimaryReleaseIsTheFirstEvenWhenALaterOneIsOlder) {
  const auto rec = read(R"({"id":"r","title":"T","releases":[
      {"id":"x","title":"Later","date":"2005-03-01","country":"GB",
       "label-info":[{"catalog-number":"CAT1"},{"label":{"name":"L"}}]},
      {"id":"y","title":"Earlier","date":"1990"}]})");
  const auto release = rec.get_primary_release();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->title, "Later");
  EXPECT_EQ(release->date, "2005-03-01");
  EXPECT_EQ(release->country, "GB");
  ASSERT_TRUE(release->label_info);
  EXPECT_EQ((*release->label_info)[0].catalog_number, "CAT1");
  // The first entry carries just a catalog number, and the label of the second entry is not merged
  // into it.
  EXPECT_EQ((*release->label_info)[0].label, std::nullopt);
  EXPECT_EQ(*release, (*rec.releases)[0]);
}

TEST(MusicBrainzRecording, IsWrittenWithTheServicesKeysInOrderAndNullForEmptyFields) {
  MusicBrainzRecording rec;
  rec.id = "r";
  rec.title = "T";
  rec.isrcs = std::vector<std::string>{"GBAAA0000001"};
  // The text is compared whole, so key order matters and unset optionals must appear as null
  // instead of being left out.
  EXPECT_EQ(foundation::to_json_text(rec),
            R"({"id":"r","title":"T","artist-credit":null,"releases":null,"length":null,"isrcs":["GBAAA0000001"]})");
  rec.length = 215000;
  rec.artist_credit =
      std::vector<MusicBrainzArtistCredit>{MusicBrainzArtistCredit{MusicBrainzArtistInfo{"a", "N", std::nullopt}}};
  // The round trip includes a credit without a sort name, so an empty optional nested inside a
  // list must survive as well.
  const auto back = foundation::from_json_text<MusicBrainzRecording>(foundation::to_json_text(rec));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rec);
}

TEST(MusicBrainzRecording, AMissingTitleFailsAndUnknownKeysAreSkipped) {
  auto missing = foundation::from_json_text<MusicBrainzRecording>(R"({"id":"r"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `title`");
  const auto extra = read(R"({"id":"r","title":"T","score":100,"video":false,"length":null})");
  EXPECT_EQ(extra.length, std::nullopt);
}

TEST(MusicBrainzRelease, LabelAndCatalogNumberComeFromTheFirstLabelEntryOnly) {
  struct Case {
    const char* label_info;
    std::optional<std::string> label, catalog;
  };
  // In the first case the label stays empty although the second entry has one.
  const Case cases[] = {
      {R"([{"catalog-number":"CAT1"},{"label":{"name":"Second"}}])", std::nullopt, "CAT1"},
      {R"([{"catalog-number":"CAT2","label":{"name":"First"}}])", "First", "CAT2"},
      {R"([{"label":{"name":"Only"},"catalog-number":null}])", "Only", std::nullopt},
      {"[]", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"id":"x","title":"T","label-info":)") + c.label_info + "}";
    auto release = foundation::from_json_text<MusicBrainzRelease>(text);
    ASSERT_TRUE(release) << text;
    EXPECT_EQ(release->get_label(), c.label) << text;
    EXPECT_EQ(release->get_catalog_number(), c.catalog) << text;
  }
}

}  // namespace
}  // namespace torvex::models
