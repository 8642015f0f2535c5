#include "musicbrainz/musicbrainz.h"

#include <gtest/gtest.h>

namespace torvex::musicbrainz {
namespace {

Recording read(const char* text) {
  auto r = foundation::from_json_text<Recording>(text);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : Recording{};
}

TEST(Recording, TheArtistIsTheFirstCreditWithItsSortNameOrItsName) {
  const auto rec = read(R"({"id":"r1","title":"T","artist-credit":[
      {"artist":{"id":"a1","name":"Kavra"},"joinphrase":" & "},
      {"artist":{"id":"a2","name":"Second","sort-name":"Second, The"}}]})");
  const auto artist = rec.get_artist();
  ASSERT_TRUE(artist);
  EXPECT_EQ(artist->id, "a1");
  EXPECT_EQ(artist->name, "Kavra");
  EXPECT_EQ(artist->sort_name, "Kavra");
  const auto sorted = read(R"({"id":"r1","title":"T","artist-credit":[
      {"artist":{"id":"a2","name":"The Band","sort-name":"Band, The"}}]})");
  EXPECT_EQ(sorted.get_artist()->sort_name, "Band, The");
}

TEST(Recording, NoOrEmptyCreditsGiveNoArtistAndNoOrEmptyReleasesNoRelease) {
  for (const char* text : {R"({"id":"r","title":"T"})", R"({"id":"r","title":"T","artist-credit":[],"releases":[]})",
                           R"({"id":"r","title":"T","artist-credit":null,"releases":null})"}) {
    const auto rec = read(text);
    EXPECT_EQ(rec.get_artist(), std::nullopt) << text;
    EXPECT_EQ(rec.get_primary_release(), std::nullopt) << text;
  }
}

TEST(Recording, ThePrimaryReleaseIsTheFirstEvenWhenALaterOneIsOlder) {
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
  EXPECT_EQ((*release->label_info)[0].label, std::nullopt);
  EXPECT_EQ(*release, (*rec.releases)[0]);
}

TEST(Recording, IsWrittenWithTheServicesKeysInOrderAndNullForEmptyFields) {
  Recording rec;
  rec.id = "r";
  rec.title = "T";
  rec.isrcs = std::vector<std::string>{"GBAAA0000001"};
  EXPECT_EQ(foundation::to_json_text(rec),
            R"({"id":"r","title":"T","artist-credit":null,"releases":null,"length":null,"isrcs":["GBAAA0000001"]})");
  rec.length = 215000;
  rec.artist_credit = std::vector<ArtistCredit>{ArtistCredit{ArtistInfo{"a", "N", std::nullopt}}};
  const auto back = foundation::from_json_text<Recording>(foundation::to_json_text(rec));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rec);
}

TEST(Recording, AMissingTitleFailsAndUnknownKeysAreSkipped) {
  auto missing = foundation::from_json_text<Recording>(R"({"id":"r"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `title`");
  const auto extra = read(R"({"id":"r","title":"T","score":100,"video":false,"length":null})");
  EXPECT_EQ(extra.length, std::nullopt);
}

}  // namespace
}  // namespace torvex::musicbrainz
