// The beat grid commands on a library in a private data folder, the stored
// grids read back with sqlite3.

#include "beatgrid_commands/beatgrid_commands.h"

#include <gtest/gtest.h>

#include "database/database.h"
#include "support/analysable_track.h"
#include "support/run_program.h"
#include "support/test_shell.h"

namespace torvex::beatgrid_commands {
namespace {

namespace fs = std::filesystem;

// Generates beat grids from small audio files and checks them by the commands' answers, the events
// they send and the rows of the beatgrids table. The fixture's own handle prepares what steers the
// commands: a tempo set with update_bpm is used by the next generation, and an empty grid saved by
// hand makes the library run pass over that track. A track added without its file is the failing
// case.
std::string sql(const fs::path& db, const std::string& query) { return test::sqlite3_text(db.string(), query); }

// Holds the library open for preparing rows while the commands reach it through shell_. As the
// later member, db_ closes before shell_ is destroyed.
class BeatgridCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = webshell::open_library(shell_, webshell::kCreatingOpener);
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
  }
  std::int64_t track(const std::string& title, bool with_file = true) {
    const auto path = shell_.temp() / (title + ".wav");
    // Eight seconds at 120 BPM hold about 16 beats. Without the file the row still names a path,
    // at which nothing exists.
    if (with_file) test::write_analysable_track(path, 120.0, 8.0);
    // Artists in title order keep the library order the same as ours.
    return test::add_track(*db_, path, title, title);
  }

  test::TestShell shell_;
  std::optional<database::Database> db_;
};

TEST_F(BeatgridCommands, AGridIsGeneratedStoredReplacedAndReadBack) {
  // An unknown track and a track without a grid give the same null answer; neither is an error.
  EXPECT_TRUE(get_beatgrid_cmd(shell_, 42)->is_null()) << "no track";
  const auto id = track("a");
  EXPECT_TRUE(get_beatgrid_cmd(shell_, id)->is_null()) << "no grid yet";
  auto grid = generate_beatgrid_cmd(shell_, id);
  ASSERT_TRUE(grid) << grid.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : grid->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"beats", "phrases", "bpm", "confidence", "time_signature"}));
  // This first tempo is detected from the audio, so it is allowed to be off by 1 BPM.
  EXPECT_NEAR((*grid)["bpm"].get<double>(), 120.0, 1.0);
  EXPECT_GT((*grid)["beats"].size(), 10u);
  EXPECT_EQ(*get_beatgrid_cmd(shell_, id), *grid);
  // The stored tempo is used as it is the second time.
  ASSERT_TRUE(db_->update_bpm(id, 100.0));
  // The audio still runs at 120, so an answer of exactly 100.0 can only come from the stored
  // tempo.
  auto again = generate_beatgrid_cmd(shell_, id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["bpm"], 100.0);
  // One row after two generations shows that the second grid replaced the first.
  EXPECT_EQ(sql(shell_.library(), "SELECT count(*), bpm FROM beatgrids"), "1|100.0");
}

TEST_F(BeatgridCommands, RefusalsNameTheirStep) {
  // A missing row passes its message on unchanged, whereas a missing file below gets the
  // generation prefix.
  EXPECT_EQ(generate_beatgrid_cmd(shell_, 7).error(), "Query returned no rows");
  const auto id = track("missing", false);
  EXPECT_EQ(generate_beatgrid_cmd(shell_, id).error().rfind("Failed to generate beatgrid: ", 0), 0u);
  test::TestShell unresolved("resolver down");
  EXPECT_EQ(get_beatgrid_cmd(unresolved, 1).error(), "resolver down");
  EXPECT_EQ(get_db_path(unresolved).error(), "resolver down");
}

TEST_F(BeatgridCommands, TheLibraryRunCountsPositionsAmongAllTracks) {
  const auto a = track("a");
  const auto b = track("b");
  track("c");
  const auto d = track("d", false);
  track("e");
  // Any stored grid marks a track as done, even this empty one, so a and b are not generated
  // again.
  ASSERT_TRUE(db_->save_beatgrid(a, models::BeatgridResult{}));
  ASSERT_TRUE(db_->save_beatgrid(b, models::BeatgridResult{}));
  auto answer = generate_library_beatgrids(shell_);
  ASSERT_TRUE(answer) << answer.error();
  // The command itself answers null; the outcome of the run travels in the events.
  EXPECT_TRUE(answer->is_null());
  const auto progress = shell_.payloads("beatgrid:progress");
  ASSERT_EQ(progress.size(), 3u);
  // The tracks a and b send no progress but keep their places, so the first event says 3 of 5. The
  // names come in alphabetical order here.
  EXPECT_EQ(foundation::dump_json(progress[0]), R"({"current":3,"current_track":"c","total":5})");
  EXPECT_EQ(progress[1]["current"], 4);
  EXPECT_EQ(progress[2]["current"], 5);
  const auto complete = shell_.payloads("beatgrid:complete");
  ASSERT_EQ(complete.size(), 1u);
  // The successes are a and b, done before the run, plus c and e. Only d fails, and its failure
  // does not stop e.
  EXPECT_EQ(complete[0]["success"], 4);
  EXPECT_EQ(complete[0]["failed"], 1);
  EXPECT_EQ(complete[0]["total"], 5);
  ASSERT_EQ(complete[0]["errors"].size(), 1u);
  // Each error is a pair of track id and message.
  EXPECT_EQ(complete[0]["errors"][0][0], d);
  EXPECT_EQ(complete[0]["errors"][0][1].get<std::string>().rfind("Generation failed: ", 0), 0u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : complete[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"errors", "failed", "success", "total"}));
  EXPECT_EQ(sql(shell_.library(), "SELECT count(*) FROM beatgrids"), "4");

  auto stats = get_beatgrid_stats(shell_);
  ASSERT_TRUE(stats);
  // Four grids for five tracks make 80.0 per cent.
  EXPECT_EQ(foundation::dump_json(*stats), R"({"total_tracks":5,"beatgrids_generated":4,"coverage_percentage":80.0})");
}

TEST_F(BeatgridCommands, AFullyGriddedOrEmptyLibrarySendsOnlyTheCompletion) {
  EXPECT_EQ(foundation::dump_json(*get_beatgrid_stats(shell_)),
            R"({"total_tracks":0,"beatgrids_generated":0,"coverage_percentage":0.0})");
  // The file is missing on purpose: a run that tried this track would count a failure.
  const auto a = track("a", false);
  ASSERT_TRUE(db_->save_beatgrid(a, models::BeatgridResult{}));
  ASSERT_TRUE(generate_library_beatgrids(shell_));
  EXPECT_TRUE(shell_.payloads("beatgrid:progress").empty());
  const auto complete = shell_.payloads("beatgrid:complete");
  ASSERT_EQ(complete.size(), 1u);
  // The track passed over counts as a success, so success and failed still add up to the total.
  EXPECT_EQ(foundation::dump_json(complete[0]), R"({"errors":[],"failed":0,"success":1,"total":1})");
}

}  // namespace
}  // namespace torvex::beatgrid_commands
