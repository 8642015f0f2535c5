// The duplicate commands on a library in a private data folder.

#include "duplicate_commands/duplicate_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/audio_files.h"
#include "shell_library.h"
#include "support/test_shell.h"
#include "support/tracks.h"

namespace torvex::duplicate_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Holds a library with tracks that look like copies of each other. Tests either let the scan build
// the groups or save a group and its pairs directly, and then resolve it through the command.
class DuplicateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_shell_library(shell_);
    ASSERT_TRUE(db_);
  }
  // A track of the file at path, with one fingerprint and tag set for every copy.
  std::int64_t add_copy(const fs::path& path, std::int64_t size = 1000) {
    // The title, fingerprint and energy are fixed while path and size vary, so two such tracks are
    // found as duplicates of each other. The size is just the number stored in the row and need
    // not match the file on disk.
    auto t = test::minimal_track(path.string(), "Same Song");
    t.fingerprint = "AQAAT0mUaEkSRZEGAA";
    t.file_size = size;
    t.energy = 0.55;
    return *db_->insert_track(t);
  }
  // Creates a real file, since resolving a group acts on the files as well as on the rows.
  fs::path noise_file(const std::string& name) {
    const fs::path path = shell_.temp() / name;
    test::write_tone_wav(path, 0.5);
    return path;
  }

  test::TestShell shell_;
  std::optional<database::Database> db_;
};

TEST_F(DuplicateCommands, AnEmptyScanSendsTwoEvents) {
  auto groups = scan_for_duplicates(shell_, std::nullopt);
  ASSERT_TRUE(groups) << groups.error();
  EXPECT_EQ(*groups, ordered_json::array());
  const auto events = shell_.payloads("duplicate-scan-progress");
  // An empty library skips the scanning stage. The total of 3 is therefore not a track count; it
  // is the same for any number of tracks shown here.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"current":0,"message":"Starting duplicate scan of 0 tracks...","stage":"starting","total":3})");
  EXPECT_EQ(events[1].dump(), R"({"current":3,"message":"Found 0 duplicate groups","stage":"complete","total":3})");
  EXPECT_EQ(get_duplicate_stats(shell_)->dump(),
            R"({"total_groups":0,"pending_groups":0,"reviewed_groups":0,"resolved_groups":0,"dismissed_groups":0,)"
            R"("total_duplicate_tracks":0,"potential_space_savings_mb":0.0})");
}

TEST_F(DuplicateCommands, ScannedGroupsAreStoredWithTheirMembersAndResolvedIntoTheTrash) {
  // The rows claim 3 MiB and 1 MiB for two files of identical content, so the reported savings
  // reveal which member counts as the spare one.
  const fs::path original = noise_file("song.wav");
  const fs::path copy = shell_.temp() / "song copy.wav";
  fs::copy_file(original, copy);
  const auto keep = add_copy(original, 3 * 1048576);
  const auto other = add_copy(copy, 1048576);

  auto groups = scan_for_duplicates(shell_, std::nullopt);
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 1u);
  // The scan's answer carries an empty id; the real one has to be read from the stored groups
  // below.
  EXPECT_EQ((*groups)[0]["id"], "");
  // The stored energy of 0.55 is shown as level 6.
  EXPECT_EQ((*groups)[0]["primaryTrack"]["energy_level"], 6);
  const auto events = shell_.payloads("duplicate-scan-progress");
  // One starting event, four scanning events with current running from 0 to 3, and one complete
  // event make six.
  ASSERT_EQ(events.size(), 6u);
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(events[i]["stage"], "scanning");
    EXPECT_EQ(events[i]["current"], i - 1);
  }

  const auto stored = *get_duplicate_groups(shell_, std::nullopt);
  ASSERT_EQ(stored.size(), 1u);
  const std::string id = stored[0]["id"];
  EXPECT_FALSE(id.empty());
  // A group of two has one candidate, because the representative is reported apart as the primary
  // track.
  ASSERT_EQ(stored[0]["candidates"].size(), 1u);
  EXPECT_EQ(stored[0]["candidates"][0]["reasons"].size(), 2u);
  EXPECT_EQ(get_duplicate_groups(shell_, std::string("dismissed"))->size(), 0u);
  const auto details = *get_duplicate_group_details(shell_, id);
  EXPECT_EQ(details["candidates"], details["group"]["candidates"]);
  const auto stats = *get_duplicate_stats(shell_);
  EXPECT_EQ(stats["pending_groups"], 1);
  EXPECT_EQ(stats["total_duplicate_tracks"], 1);

  // The scan picks the representative, so the test reads it back and derives the removed member
  // from it. Ids are text in the JSON and need converting.
  const std::int64_t rep = std::stoll(stored[0]["primaryTrack"]["id"].get<std::string>());
  const std::int64_t removed = rep == keep ? other : keep;
  const fs::path removed_path = rep == keep ? copy : original;
  // The savings are the size of the member that is not the representative, in units of 1048576
  // bytes: 1.0 for the copy and 3.0 for the original.
  EXPECT_DOUBLE_EQ(stats["potential_space_savings_mb"].get<double>(), removed == other ? 1.0 : 3.0);

  // Membership is checked before anything is removed, so a wrong track id leaves files and rows as
  // they were.
  EXPECT_EQ(resolve_duplicate_group(shell_, id, "4242").error(),
            "Track 4242 is not a member of group " + id);
  ASSERT_TRUE(fs::exists(removed_path)) << "a refused resolution removes nothing";
  const auto resolved = resolve_duplicate_group(shell_, id, std::to_string(rep));
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE(resolved->is_null());
  EXPECT_FALSE(fs::exists(removed_path));
  std::vector<fs::path> trashed;
  // The search is recursive and compares file names alone, so the test does not depend on how the
  // trash is laid out inside.
  for (const auto& e : fs::recursive_directory_iterator(shell_.data_dir() / ".torvex-trash")) {
    if (e.is_regular_file()) trashed.push_back(e.path());
  }
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].filename(), removed_path.filename());
  EXPECT_FALSE(db_->get_track(removed));
}

TEST_F(DuplicateCommands, KeepingAMemberOtherThanTheRepresentativeStillAnswersNull) {
  const auto a = add_copy(noise_file("a.wav"));
  const auto b = add_copy(noise_file("b.wav"));
  // The group and its pair are saved by hand so that the representative is known to be a, and the
  // test can keep b instead.
  models::DuplicateGroup group;
  group.track_ids = {a, b};
  group.representative_track_id = a;
  group.highest_similarity = 0.95;
  const auto id = *db_->save_duplicate_group(group);
  models::DuplicatePair pair;
  pair.track_id_1 = a;
  pair.track_id_2 = b;
  ASSERT_TRUE(db_->save_duplicate_pair(id, pair));
  // The leading plus sign is accepted as part of the group id.
  const auto answer = resolve_duplicate_group(shell_, "+" + std::to_string(id), std::to_string(b));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(db_->get_track(a));
  EXPECT_TRUE(db_->get_track(b));
  // Here the group no longer appears once its representative is deleted. When the representative
  // is kept, the group stays and is marked resolved, as the next test shows.
  EXPECT_TRUE(db_->get_duplicate_groups(std::nullopt)->empty());
}

TEST_F(DuplicateCommands, AMissingFileWarnsAndTheRowsStillGo) {
  const auto a = add_copy(noise_file("a.wav"));
  // This row points to a path where no file was written.
  const auto b = add_copy(shell_.temp() / "gone.wav");
  const auto c = add_copy(noise_file("c.wav"));
  models::DuplicateGroup group;
  group.track_ids = {a, b, c};
  group.representative_track_id = a;
  const auto id = *db_->save_duplicate_group(group);
  // Each pair links the representative to one other member; b and c are not paired with each
  // other.
  for (const auto member : {b, c}) {
    models::DuplicatePair pair;
    pair.track_id_1 = a;
    pair.track_id_2 = member;
    ASSERT_TRUE(db_->save_duplicate_pair(id, pair));
  }
  ::testing::internal::CaptureStderr();
  const auto answer = resolve_duplicate_group(shell_, std::to_string(id), std::to_string(a));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error();
  // The message names the full path and ends in a reason that is left open. The single line break
  // counted next shows that removing c printed no warning.
  EXPECT_EQ(err.rfind("Warning: Failed to delete file " + (shell_.temp() / "gone.wav").string() + ": ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(db_->get_track(b));
  EXPECT_FALSE(db_->get_track(c));
  EXPECT_EQ(db_->get_duplicate_groups(std::nullopt)->at(0).status, "resolved");
}

TEST_F(DuplicateCommands, IdsAreDecimalTextAndNamedAsGiven) {
  // Refused are a leading space, empty text, trailing letters and a number too large for 64 bits.
  // Group 1 does not exist, yet the bad track id is what gets reported, so both ids are parsed
  // before any lookup.
  for (const char* bad : {" 12", "", "12a", "99999999999999999999"}) {
    EXPECT_EQ(dismiss_duplicate_group(shell_, bad).error(), std::string("Invalid group_id: ") + bad);
    EXPECT_EQ(resolve_duplicate_group(shell_, "1", bad).error(), std::string("Invalid keep_track_id: ") + bad);
  }
  EXPECT_EQ(parse_id("+12"), 12);
  // The smallest 64-bit value is accepted, while one above the largest gives no value.
  EXPECT_EQ(parse_id("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_id("9223372036854775808"), std::nullopt);
  // The details command repeats the id as it was typed, whereas resolving prints the parsed
  // number, so 0099 becomes 99.
  EXPECT_EQ(get_duplicate_group_details(shell_, "0099").error(), "Group 0099 not found");
  EXPECT_EQ(resolve_duplicate_group(shell_, "0099", "1").error(), "Group 99 not found");
  EXPECT_EQ(dismiss_duplicate_group(shell_, "99").error(), "Failed to dismiss group: Query returned no rows");
  EXPECT_TRUE(clear_duplicate_results(shell_)->is_null());
}

TEST(DuplicateEnergyLevels, EnergyIsScaledToOneToTen) {
  // The energy is multiplied by ten, rounded and held within 1 to 10: 0.55 gives 5.5 and so 6,
  // 0.04 rounds to 0 and is raised to 1, and 3.0 gives 30 and is cut to 10.
  for (const auto& [energy, level] : std::vector<std::pair<double, int>>{
           {0.04, 1}, {0.05, 1}, {0.15, 2}, {0.55, 6}, {0.0, 1}, {1.0, 10}, {3.0, 10}, {-1.0, 1}}) {
    EXPECT_EQ(energy_level(energy), level) << energy;
  }
}

TEST(DuplicateConfigReader, NeedsAllFiveSettings) {
  // The file hashing switch is absent, and no default fills the gap.
  EXPECT_FALSE(read_config(R"({"fingerprint_threshold":0.9,"metadata_threshold":0.8,)"
                           R"("audio_characteristics_threshold":0.8,"duration_tolerance":5})"));
  // The settings may also come as an array, taken by position, with the switch in fifth place.
  auto config = read_config("[0.9, 0.8, 0.7, 3, true]");
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(config->use_file_hashing);
  EXPECT_EQ(default_config(), (duplicates::DuplicateConfig{0.92, 0.85, 0.80, 5.0, false}));
}

}  // namespace
}  // namespace torvex::duplicate_commands
