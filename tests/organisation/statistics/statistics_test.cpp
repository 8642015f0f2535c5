/*
 * Computes library statistics from small in-memory track lists and checks the exact counts, shares
 * and order. Tracks that lack a value are counted apart, and percentages are taken of those that
 * have it, not of the whole library. The last two tests cover the JSON form: to_json_text writes
 * it and read_library_statistics reads it back, tolerant of unknown keys but strict about types,
 * duplicates and required fields.
 */
#include "statistics/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camelot/camelot.h"
#include "foundation/time.h"
#include "support/tracks.h"

namespace torvex::statistics {
namespace {

// The number only makes the path distinct. The 1234 bytes and 180.0 seconds expected further down
// are defaults of minimal_track.
models::Track track(int n) { return test::minimal_track("/music/" + std::to_string(n) + ".wav"); }

// Numbers the tracks by their position in the list, so that no two share a path.
std::vector<models::Track> with_bpms(std::initializer_list<float> bpms) {
  std::vector<models::Track> out;
  for (const float b : bpms) {
    out.push_back(track(static_cast<int>(out.size())));
    out.back().bpm = b;
  }
  return out;
}

TEST(Statistics, AnEmptyLibraryGivesZerosNullsAndTenEmptyEnergyBins) {
  const auto stats = calculate_library_statistics({}, 10.0);
  EXPECT_EQ(stats.total_tracks, 0u);
  EXPECT_EQ(stats.total_size_bytes, 0);
  EXPECT_EQ(stats.bpm_distribution.bin_size, 10.0);
  EXPECT_TRUE(stats.bpm_distribution.bins.empty());
  // Joined with or, so the check passes only if all three values are absent.
  EXPECT_FALSE(stats.bpm_distribution.avg_bpm || stats.bpm_distribution.min_bpm || stats.bpm_distribution.max_bpm);
  EXPECT_FALSE(stats.key_distribution.most_common_key);
  // The energy levels are fixed and present even without tracks, whereas tempo bins appear only
  // where a track falls into them.
  ASSERT_EQ(stats.energy_distribution.bins.size(), 10u);
  for (const auto& bin : stats.energy_distribution.bins) {
    EXPECT_EQ(bin.count, 0u);
    EXPECT_EQ(bin.percentage, 0.0);
  }
  EXPECT_FALSE(stats.energy_distribution.avg_energy);
  EXPECT_TRUE(stats.timeline_stats.monthly_additions.empty());
  EXPECT_FALSE(stats.timeline_stats.first_track_added);
  EXPECT_TRUE(stats.top_tracks.empty());
  // The timestamp depends on when the test runs, so it is only checked to be valid RFC 3339.
  EXPECT_TRUE(foundation::parse_rfc3339(stats.calculated_at));
}

TEST(Statistics, TempoBinsStartOnTheirEdgeAndCarryUnroundedShares) {
  auto tracks = with_bpms({120.0f, 125.5f, 131.0f});
  tracks.push_back(track(9));  // no tempo
  const auto d = calculate_bpm_distribution(tracks, 10.0);
  ASSERT_EQ(d.bins.size(), 2u);
  // Both 120.0 and 125.5 fall into the bin from 120 up to 130. The share is of the three tracks
  // with a tempo, and its last digits come from dividing first: 2 / 3 * 100. Multiplying first
  // would end in 67.
  EXPECT_EQ(d.bins[0], (BpmBin{120.0, 130.0, 2, 66.66666666666666}));
  EXPECT_EQ(d.bins[1], (BpmBin{130.0, 140.0, 1, 33.33333333333333}));
  EXPECT_EQ(d.tracks_with_bpm, 3u);
  EXPECT_EQ(d.tracks_without_bpm, 1u);
  EXPECT_EQ(d.min_bpm, 120.0);
  EXPECT_EQ(d.max_bpm, 131.0);

  // A bin includes its start and excludes its end, so 130.0 opens a new bin and 127.9 stays in the
  // one from 120. The empty bins between 0 and 120 are left out, which leaves three.
  const auto edge = calculate_bpm_distribution(with_bpms({130.0f, 0.0f, 127.9f}), 10.0);
  ASSERT_EQ(edge.bins.size(), 3u);
  EXPECT_EQ(edge.bins[0].range_start, 0.0) << "a tempo of 0 counts";
  EXPECT_EQ(edge.bins[2].range_start, 130.0);
  EXPECT_EQ(edge.max_bpm, 130.0);
  // The tempo is stored as a float, and widening 127.9f to double shows its real value. The mean
  // is not rounded to hide this.
  EXPECT_EQ(calculate_bpm_distribution(with_bpms({127.9f}), 10.0).avg_bpm, 127.9000015258789);
}

TEST(Statistics, EnergiesFallOnTenLevelsAndTheMeanIsOfTheRawValues) {
  std::vector<models::Track> tracks;
  for (const double e : {0.0, 0.04, 0.25, 0.5, 1.3}) {
    tracks.push_back(track(static_cast<int>(tracks.size())));
    tracks.back().energy = e;
  }
  tracks.push_back(track(99));
  const auto d = calculate_energy_distribution(tracks);
  ASSERT_EQ(d.bins.size(), 10u);
  // The energy is scaled by ten and held within 1 to 10: 0.0 and 0.04 give level 1, 0.25 level 3,
  // 0.5 level 5, and 1.3 the top level.
  const std::uint64_t expected[10] = {2, 0, 1, 0, 1, 0, 0, 0, 0, 1};
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(d.bins[k].level, static_cast<std::int32_t>(k + 1));
    EXPECT_EQ(d.bins[k].count, expected[k]) << "level " << k + 1;
  }
  EXPECT_EQ(d.bins[0].percentage, 40.0);
  EXPECT_EQ(d.tracks_without_energy, 1u);
  ASSERT_TRUE(d.avg_energy);
  // The mean uses the values before clamping: 2.09 / 5 = 0.418. With 1.3 cut to 1.0 it would be
  // 0.358.
  EXPECT_NEAR(*d.avg_energy, 0.418, 1e-12);
  tracks.assign(1, track(1));
  tracks[0].energy = 0.15;
  EXPECT_EQ(calculate_energy_distribution(tracks).bins[1].count, 1u) << "0.15 is level 2";
}

TEST(Statistics, KeysAndGenresGroupByExactText) {
  std::vector<models::Track> tracks;
  const char* keys[] = {"A Minor", "A Minor", "Am"};
  const char* genres[] = {"House", "house", ""};
  for (int k = 0; k < 3; ++k) {
    tracks.push_back(track(k));
    tracks.back().key = keys[k];
    tracks.back().genre = genres[k];
    tracks.back().duration = 100.0 + k;
  }
  tracks.push_back(track(3));
  const auto kd = calculate_key_distribution(tracks);
  ASSERT_EQ(kd.keys.size(), 2u);
  // The fourth track has no key and does not enter the share, which is 2 of 3. "Am" stays a
  // separate entry, since texts are compared as written and not as musical keys.
  EXPECT_EQ(kd.keys[0], (KeyEntry{"A Minor", camelot::key_to_camelot("A Minor"), 2, 66.66666666666666}));
  EXPECT_EQ(kd.keys[1].key, "Am");
  EXPECT_EQ(kd.keys[1].camelot, camelot::key_to_camelot("Am"));
  EXPECT_EQ(kd.most_common_key, "A Minor");
  EXPECT_EQ(kd.tracks_without_key, 1u);

  const auto gb = calculate_genre_breakdown(tracks);
  // An empty genre is still a genre that is set; only the fourth track counts as having none.
  ASSERT_EQ(gb.genres.size(), 3u) << "House, house and the empty text";
  EXPECT_EQ(gb.tracks_with_genre, 3u);
  for (const auto& g : gb.genres) EXPECT_EQ(g.count, 1u);
}

TEST(Statistics, TheTimelineGroupsByUtcMonth) {
  std::vector<models::Track> tracks;
  // The first time is still January in its own zone but 01:30 on 1 February in UTC, so it joins
  // the second track's month.
  for (const char* at : {"2024-01-31T23:30:00-02:00", "2024-02-01T10:00:00Z", "not a date", "2023-12-05T00:00:00Z"}) {
    tracks.push_back(track(static_cast<int>(tracks.size())));
    tracks.back().added_at = at;
  }
  const auto t = calculate_timeline_stats(tracks);
  // The unreadable date is skipped without an error, and the months come out in time order, not in
  // track order.
  ASSERT_EQ(t.monthly_additions.size(), 2u);
  EXPECT_EQ(t.monthly_additions[0], (MonthlyEntry{2023, 12, 1, 180.0}));
  EXPECT_EQ(t.monthly_additions[1], (MonthlyEntry{2024, 2, 2, 360.0}));
  EXPECT_EQ(t.first_track_added, "2023-12-05T00:00:00+00:00");
  EXPECT_EQ(t.last_track_added, "2024-02-01T10:00:00+00:00");
  // Removes the 2023 track, so the earliest is now the one with an offset. It is reported
  // converted to UTC, with +00:00 in place of -02:00.
  tracks.erase(tracks.begin() + 3);
  EXPECT_EQ(calculate_timeline_stats(tracks).first_track_added, "2024-02-01T01:30:00+00:00");
}

TEST(Statistics, TopTracksAreStablySortedAndLimited) {
  std::vector<models::Track> tracks;
  for (const int plays : {5, 0, 9, -1, 5}) {
    tracks.push_back(track(static_cast<int>(tracks.size())));
    // The track is already in the list, so ids start at 1 and equal the position plus one.
    tracks.back().id = static_cast<std::int64_t>(tracks.size());
    tracks.back().play_count = plays;
  }
  tracks[4].id.reset();
  auto top = calculate_top_tracks(tracks, 2);
  ASSERT_EQ(top.size(), 2u);
  // Nine plays come first. Two tracks have five, and the earlier one, id 1, keeps its place ahead
  // of the other.
  EXPECT_EQ(top[0].track_id, 3);
  EXPECT_EQ(top[1].track_id, 1);
  top = calculate_top_tracks(tracks, 10);
  // Tracks with zero or negative plays are left out, so three remain although the limit is 10.
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[2].track_id, 0) << "a track without id";
  EXPECT_TRUE(calculate_top_tracks(tracks, 0).empty());
}

TEST(StatisticsJson, WritesDeclaredOrderShortestFloatsAndNonFiniteAsNull) {
  auto stats = calculate_library_statistics(with_bpms({120.0f}), 10.0);
  // Replaces the current time with a fixed one so that the text can be compared.
  stats.calculated_at = "2024-02-01T10:00:00+00:00";
  stats.total_duration_seconds = std::numeric_limits<double>::infinity();
  const std::string text = to_json_text(stats);
  EXPECT_EQ(text.rfind(R"({"total_tracks":1,"total_duration_seconds":null,"total_size_bytes":1234,)"
                       R"("bpm_distribution":{"bin_size":10.0,"bins":[{"range_start":120.0,"range_end":130.0,)"
                       R"("count":1,"percentage":100.0}],"tracks_with_bpm":1,)",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"("top_tracks":[],"calculated_at":"2024-02-01T10:00:00+00:00"})"), std::string::npos);

  stats.total_duration_seconds = 180.0;
  // The text was written while the duration was infinite and still holds null there; setting the
  // field to 180.0 only affects the second text below.
  const auto back = read_library_statistics(text);
  EXPECT_FALSE(back) << "null for a plain f64 does not read";
  const auto good = read_library_statistics(to_json_text(stats));
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(*good, stats);
}

TEST(StatisticsJson, TheReaderTakesExactlyTheWrittenForm) {
  auto stats = calculate_library_statistics(with_bpms({120.0f}), 10.0);
  const std::string text = to_json_text(stats);
  // Returns the written text with the first occurrence of one fragment exchanged. The check on the
  // position matters, because a fragment that is not found would leave the text unchanged and test
  // nothing.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  struct Case {
    std::string text;
    bool reads;
  };
  // An optional average may be absent, but the bins may not. Counts must be unsigned integers, so
  // -1 and 1.5 fail, while a float field accepts the integer 120. A bin may also be an array of
  // its four fields in order, neither shorter nor longer. After the document only whitespace may
  // follow.
  const Case cases[] = {
      {replaced(R"("avg_bpm":120.0,)", ""), true},
      {replaced(R"("total_tracks":1,)", R"("total_tracks":1,"extra":{"deep":[1,{"x":2}]},)"), true},
      {replaced(R"("bins":[{"range_start")", R"("x":1,"bins":[{"range_start")"), true},
      {replaced(R"("bin_size":10.0,"bins":[{"range_start":120.0,"range_end":130.0,"count":1,"percentage":100.0}],)",
                R"("bin_size":10.0,)"),
       false},
      {replaced(R"("total_tracks":1,)", R"("total_tracks":1,"total_tracks":1,)"), false},
      {replaced(R"("total_tracks":1,)", R"("total_tracks":-1,)"), false},
      {replaced(R"("total_tracks":1,)", R"("total_tracks":1.5,)"), false},
      {replaced(R"({"range_start":120.0,"range_end":130.0,"count":1,"percentage":100.0})", "[120,130.0,1,100]"), true},
      {replaced(R"({"range_start":120.0,"range_end":130.0,"count":1,"percentage":100.0})", "[120,130.0,1]"), false},
      {replaced(R"({"range_start":120.0,"range_end":130.0,"count":1,"percentage":100.0})", "[120,130.0,1,100,5]"),
       false},
      {text + " \n", true},
      {text + "{}", false},
  };
  for (const auto& c : cases) {
    const auto back = read_library_statistics(c.text);
    EXPECT_EQ(static_cast<bool>(back), c.reads) << c.text << "\n" << (back ? "" : back.error().message());
  }
  // Reads the first case again to show that the absent average becomes an empty value and not
  // zero.
  const auto missing_avg = read_library_statistics(cases[0].text);
  ASSERT_TRUE(missing_avg);
  EXPECT_FALSE(missing_avg->bpm_distribution.avg_bpm);
}

}  // namespace
}  // namespace torvex::statistics
