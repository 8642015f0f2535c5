/*
 * Checks how flat smart playlist rules turn into SQL and which tracks they select. The FlatRules
 * fixture fills a database in a temporary directory with four tracks, and its tests compare the
 * artists selected by each rule set. A separate test needs no database and looks at the composed
 * WHERE text and the values bound to it.
 */
#include "playlist/playlist.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::playlist {
namespace {

class FlatRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = database::Database::open(dir_ / "music_library.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_.emplace(std::move(opened).value());
    struct Row {
      const char* artist;
      std::optional<float> bpm;
      std::optional<std::string> key;
      std::optional<std::string> genre;
      std::optional<std::int32_t> year;
      std::optional<std::string> fingerprint;
      std::optional<std::string> mbid;
    };
    // The rows mix NULL, empty and filled values, and vary the case of "8A" and "House", so that
    // each criterion has a near miss to reject.
    const Row rows[] = {
        {"A", 120.0f, "8A", "House", 1999, "AQAA", std::nullopt},
        {"B", 124.0f, "9A", "house", 2005, "", "mbid-b"},
        {"C", 128.0f, "8a", "Techno", std::nullopt, std::nullopt, ""},
        {"D", std::nullopt, std::nullopt, std::nullopt, 2010, "AQBB", "mbid-d"},
    };
    int n = 0;
    for (const auto& r : rows) {
      auto t = test::minimal_track("/m/" + std::to_string(n++) + ".wav");
      t.artist = r.artist;
      t.bpm = r.bpm;
      t.key = r.key;
      t.genre = r.genre;
      t.year = r.year;
      t.fingerprint = r.fingerprint;
      t.musicbrainz_id = r.mbid;
      ASSERT_TRUE(db_->insert_track(t));
    }
  }

  // Joins the one-letter artists in result order, so an expected "BC" pins order as well as
  // membership. A failed evaluation is recorded as a test failure and gives an empty string.
  std::string artists(const models::SmartPlaylistRules& rules) const {
    const auto tracks = evaluate_smart_playlist(rules, *db_);
    EXPECT_TRUE(tracks) << tracks.error().to_string();
    std::string out;
    if (tracks) {
      for (const auto& t : *tracks) out += t.artist;
    }
    return out;
  }

  // Declared before db_, so the database is destroyed before the directory that holds its file.
  test::TempDir dir_;
  std::optional<database::Database> db_;
};

TEST_F(FlatRules, EveryPresentCriterionNarrowsTheSelection) {
  using R = models::SmartPlaylistRules;
  auto with = [](auto set) {
    R r;
    set(r);
    return r;
  };
  const std::vector<std::string> none;
  struct Case {
    const char* name;
    R rules;
    const char* artists;
  };
  // Bounds are inclusive: 121 to 128 keeps B at 124 and C at 128, while D has no bpm and drops
  // out. Keys and genres match case exactly, so "8a" and "house" are left out. NULL and the empty
  // string both count as having no fingerprint or MusicBrainz id.
  const Case cases[] = {
      {"no criteria", R{}, "ABCD"},
      {"empty lists add nothing", with([&](R& r) {
         r.keys = none;
         r.genres = none;
       }),
       "ABCD"},
      {"bpm range", with([](R& r) {
         r.bpm_min = 121.0;
         r.bpm_max = 128.0;
       }),
       "BC"},
      {"min above max", with([](R& r) {
         r.bpm_min = 130.0;
         r.bpm_max = 120.0;
       }),
       ""},
      {"exact keys", with([](R& r) {
         r.keys = std::vector<std::string>{"8A", "9A"};
       }),
       "AB"},
      {"exact genres", with([](R& r) { r.genres = std::vector<std::string>{"House"}; }), "A"},
      {"years skip NULL", with([](R& r) { r.year_min = 2000; }), "BD"},
      {"without fingerprint", with([](R& r) { r.has_fingerprint = false; }), "BC"},
      {"with fingerprint", with([](R& r) { r.has_fingerprint = true; }), "AD"},
      {"without MusicBrainz", with([](R& r) { r.has_musicbrainz = false; }), "AC"},
      {"with MusicBrainz", with([](R& r) { r.has_musicbrainz = true; }), "BD"},
      {"all together", with([](R& r) {
         r.bpm_min = 120.0;
         r.keys = std::vector<std::string>{"8A", "9A"};
         r.has_fingerprint = false;
       }),
       "B"},
  };
  for (const auto& c : cases) EXPECT_EQ(artists(c.rules), c.artists) << c.name;
}

TEST(FlatRuleText, ComposesFixedFragmentsAndBindsTheValues) {
  models::SmartPlaylistRules r;
  r.bpm_min = 120.0;
  r.keys = std::vector<std::string>{"8A", "9A"};
  r.has_fingerprint = false;
  const auto q = compose_flat_rules(r);
  EXPECT_EQ(q.filter.text(), "WHERE bpm >= ? AND key IN (?, ?) AND (fingerprint IS NULL OR fingerprint = '')");
  // Values follow the order of the placeholders. The fingerprint test is fixed text and binds
  // nothing, so three values serve three question marks.
  EXPECT_EQ(q.values, (std::vector<database::SqlValue>{120.0, std::string("8A"), std::string("9A")}));
  EXPECT_EQ(compose_flat_rules({}).filter.text(), "");
}

}  // namespace
}  // namespace torvex::playlist
