/*
 * Checks how the library database stores duplicate groups, the pairs that prove them and the audio
 * hashes used to find them. A group is saved first and its id is then passed along with each pair;
 * listing a group rebuilds its members from those pairs. Most tests write through the handle and
 * use a raw connection to count rows or to store texts and numbers the handle would not write. The
 * hash tests pass in the hash function, which lets them see when a stored hash is used instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "library/database/db_fixture.h"
#include "models/duplicates.h"
#include "similarity/similarity.h"
#include "support/audio_files.h"

namespace torvex::database {
namespace {

using models::ConfidenceLevel;
using models::DuplicateClassification;
using models::DuplicateGroup;
using models::DuplicatePair;

// Starts every test with eight tracks, so that groups, pairs and hashes have real rows to refer
// to. The helpers only build records in memory; a test saves them itself and overrides the fields
// it cares about.
class DuplicateRows : public test::LibraryTest {
 protected:
  // The base class has to run first, because it opens the database that the inserts go into.
  void SetUp() override {
    LibraryTest::SetUp();
    for (int k = 0; k < 8; ++k) ids_.push_back(insert(test::minimal_track("/m/" + std::to_string(k) + ".wav")));
  }

  // The first member becomes the representative, so the list must not be empty, and its order
  // decides which track's deletion takes the group along.
  DuplicateGroup group(std::vector<std::int64_t> members, double similarity, std::string status = "pending") const {
    DuplicateGroup g;
    g.track_ids = std::move(members);
    g.representative_track_id = g.track_ids.front();
    g.highest_similarity = similarity;
    g.status = std::move(status);
    g.confidence = ConfidenceLevel::Medium;
    g.classification = DuplicateClassification::LikelyDuplicate;
    return g;
  }

  // Leaves fingerprint, metadata, file hash and audio evidence unset, which the evidence test
  // relies on for its bare pair.
  DuplicatePair pair(std::int64_t a, std::int64_t b) const {
    DuplicatePair p;
    p.track_id_1 = a;
    p.track_id_2 = b;
    p.similarity_score = 0.9;
    p.detection_method = "fingerprint";
    p.confidence = ConfidenceLevel::High;
    p.classification = DuplicateClassification::ExactCopy;
    return p;
  }

  std::vector<std::int64_t> ids_;
};

// The duplicate tables are not part of a newly opened library; each operation creates them on
// demand. An operation may fail for its own reason here, but never because a table is missing.
TEST_F(DuplicateRows, EveryOperationWorksOnALibraryThatNeverHadTheTables) {
  using Op = std::function<bool(const Database&)>;
  const std::pair<const char*, Op> ops[] = {
      {"clear", [](const Database& db) { return static_cast<bool>(db.clear_duplicate_data()); }},
      {"pairs", [](const Database& db) { return static_cast<bool>(db.get_duplicate_pairs_for_group(1)); }},
      {"status",
       [](const Database& db) {
         // The error has to be the one for a missing row: a missing table would give a different
         // message.
         const auto r = db.update_duplicate_group_status(1, "resolved");
         return !r && r.error().to_string() == "Query returned no rows";
       }},
      {"pair",
       [&](const Database& db) {
         const auto r = db.save_duplicate_pair(1, pair(ids_[0], ids_[1]));
         return !r && r.error().is_constraint();  // the group does not exist
       }},
      {"hash",
       [](const Database& db) {
         // The file does not exist, so the hash function fails, and its error comes back as a
         // conversion failure.
         const auto r = db.get_or_create_file_hash(1, "/nowhere/missing.wav", similarity::calculate_audio_hash);
         return !r && r.error().kind() == DbErrorKind::ConversionFailure;
       }},
  };
  // Every operation gets a library of its own, because the first one to run would create the
  // tables for the rest.
  for (const auto& [name, op] : ops) {
    torvex::test::TempDir dir;
    auto fresh = Database::open(dir / "music_library.db").value();
    ASSERT_TRUE(fresh.insert_track(test::minimal_track("/m/x.wav")));
    ASSERT_TRUE(fresh.insert_track(test::minimal_track("/m/y.wav")));
    test::RawConnection conn(dir / "music_library.db");
    // Opening the library and inserting tracks must not have created the tables yet, otherwise the
    // check after the operation would prove nothing.
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'duplicate_groups'"), 0);
    EXPECT_TRUE(op(fresh)) << name;
    // Expects three tables and three indexes, also after the operations that returned an error.
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('duplicate_groups', 'duplicate_pairs', "
                          "'file_hashes', 'idx_duplicate_groups_status', 'idx_duplicate_pairs_group', "
                          "'idx_duplicate_pairs_tracks')"),
              6)
        << name;
  }
}

TEST_F(DuplicateRows, AGroupIsKeyedByItsMemberSet) {
  // Members are sorted as numbers, not as text, where 12 would come before 3.
  EXPECT_EQ(Database::duplicate_group_hash(std::vector<std::int64_t>{12, 3, 7}), "[3, 7, 12]");
  EXPECT_EQ(Database::duplicate_group_hash({}), "[]");
  const auto first = db().save_duplicate_group(group({ids_[5], ids_[2]}, 0.9)).value();
  ASSERT_TRUE(db().save_duplicate_pair(first, pair(ids_[5], ids_[2])));
  // The same two members in the other order give the same key, so this save replaces the stored
  // group instead of adding a second one.
  auto again = group({ids_[2], ids_[5]}, 0.8, "resolved");
  again.representative_track_id = ids_[2];
  const auto second = db().save_duplicate_group(again).value();
  // The replacement gets a new id, so an id kept from the earlier save no longer finds a group.
  EXPECT_NE(second, first);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM duplicate_groups"), 1);
  EXPECT_EQ(raw().text("SELECT group_hash || ' ' || status || ' ' || track_count FROM duplicate_groups"),
            "[" + std::to_string(ids_[2]) + ", " + std::to_string(ids_[5]) + "] resolved 2");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM duplicate_pairs"), 0) << "the first group's pairs went with it";
}

TEST_F(DuplicateRows, GroupsListByStatusWithTheirMembersHighestFirst) {
  const auto low = db().save_duplicate_group(group({ids_[0], ids_[1]}, 0.7)).value();
  const auto high = db().save_duplicate_group(group({ids_[2], ids_[3], ids_[4]}, 0.95)).value();
  // This group has the highest similarity of all, so it would come first in the pending list if
  // the status filter let it through. Its status also holds a quote, which must reach the query as
  // part of the value.
  const auto quoted = db().save_duplicate_group(group({ids_[5], ids_[6]}, 0.99, "it's done")).value();
  // No pairs are saved for this group, to show that the member list passed to the save is not what
  // a listing returns.
  ASSERT_TRUE(db().save_duplicate_group(group({ids_[6], ids_[7]}, 0.5)));
  ASSERT_TRUE(db().save_duplicate_pair(low, pair(ids_[0], ids_[1])));
  ASSERT_TRUE(db().save_duplicate_pair(high, pair(ids_[2], ids_[3])));
  // Both pairs of this group contain ids_[3], so its members have to be merged: four ids in two
  // pairs make three tracks.
  ASSERT_TRUE(db().save_duplicate_pair(high, pair(ids_[3], ids_[4])));

  const auto pending = db().get_duplicate_groups(std::string_view("pending")).value();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].id, high);
  EXPECT_EQ(pending[1].id, low);
  auto members = pending[0].track_ids;
  // The order of the members is not part of the contract, so a sorted copy is compared.
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::int64_t>{ids_[2], ids_[3], ids_[4]}));
  EXPECT_TRUE(pending[2].track_ids.empty()) << "a group without pairs has no members";
  EXPECT_EQ(pending[0].classification, DuplicateClassification::LikelyDuplicate);
  EXPECT_EQ(pending[0].confidence, ConfidenceLevel::Medium);

  const auto odd = db().get_duplicate_groups(std::string_view("it's done")).value();
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].id, quoted);
  // Pasted into the SQL text this status would match every row; taken as a plain value it matches
  // none.
  EXPECT_TRUE(db().get_duplicate_groups(std::string_view("' OR '1'='1")).value().empty());
  // Without a status the filter is dropped, and all four groups are listed.
  EXPECT_EQ(db().get_duplicate_groups(std::nullopt).value().size(), 4u);

  ASSERT_TRUE(db().update_duplicate_group_status(low, "dismissed"));
  EXPECT_EQ(db().get_duplicate_groups(std::string_view("dismissed")).value().at(0).id, low);
  EXPECT_EQ(db().update_duplicate_group_status(9999, "resolved").error().to_string(), "Query returned no rows");

  // Texts that match no known value do not fail the listing. 'Remix' is read as Uncertain, and
  // 'high' in lower case is read as Low, not as High.
  raw().exec("UPDATE duplicate_groups SET classification = 'Remix', confidence = 'high' WHERE id = " +
             std::to_string(low));
  const auto dismissed = db().get_duplicate_groups(std::string_view("dismissed")).value().at(0);
  EXPECT_EQ(dismissed.classification, DuplicateClassification::Uncertain);
  EXPECT_EQ(dismissed.confidence, ConfidenceLevel::Low);

  // ids_[2] was the first member given for this group and is therefore its representative.
  ASSERT_TRUE(db().delete_track(ids_[2]));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM duplicate_groups WHERE id = " + std::to_string(high)), 0)
      << "a group goes with its representative";
}

TEST_F(DuplicateRows, PairsKeepTheirEvidence) {
  const auto g = db().save_duplicate_group(group({ids_[0], ids_[1], ids_[2]}, 0.9)).value();
  auto full = pair(ids_[0], ids_[1]);
  full.fingerprint_similarity = 0.97;
  full.metadata_similarity = models::MetadataSimilarity{1.0, 0.5, 0.25, 0.65};
  // An explicit false differs from no answer: it must be stored as a value and come back as false,
  // not as unset.
  full.file_hash_match = false;
  full.audio_similarity = 0.8;
  const auto bare = pair(ids_[1], ids_[2]);
  ASSERT_TRUE(db().save_duplicate_pair(g, full));
  ASSERT_TRUE(db().save_duplicate_pair(g, bare));
  // Exactly one row may have all five columns null. That is the bare pair; the full one has its
  // metadata parts and a stored false.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM duplicate_pairs WHERE metadata_similarity_title IS NULL AND "
                         "metadata_similarity_artist IS NULL AND metadata_similarity_album IS NULL AND "
                         "metadata_similarity_combined IS NULL AND file_hash_match IS NULL"),
            1);
  auto pairs = db().get_duplicate_pairs_for_group(g).value();
  // The pairs are sorted here because the test does not rely on the order of the query.
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.track_id_1 < b.track_id_1; });
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], full);
  EXPECT_EQ(pairs[1], bare);

  // Gives the bare pair a title part while artist, album and combined stay null, and a match flag
  // that is neither 0 nor 1. The flag is read as true because it is not zero.
  raw().exec("UPDATE duplicate_pairs SET metadata_similarity_title = 0.5, file_hash_match = 7 WHERE track_id_1 = " +
             std::to_string(ids_[1]));
  pairs = db().get_duplicate_pairs_for_group(g).value();
  for (const auto& p : pairs) {
    if (p.track_id_1 != ids_[1]) continue;
    EXPECT_FALSE(p.metadata_similarity) << "one part alone is no metadata similarity";
    EXPECT_EQ(p.file_hash_match, true);
  }
}

TEST_F(DuplicateRows, AFileHashIsComputedOnceUntilTheNextClear) {
  const auto file = dir_ / "track.wav";
  torvex::test::write_tone_wav(file, 0.5);
  const auto first = db().get_or_create_file_hash(ids_[0], file, similarity::calculate_audio_hash);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, similarity::calculate_audio_hash(file).value());
  EXPECT_EQ(raw().text("SELECT hash_algorithm FROM file_hashes"), "SHA256");

  // The stored hash is looked up by track alone, so a changed file goes unnoticed until the
  // duplicate data is cleared.
  torvex::test::write_tone_wav(file, 0.25);  // other audio at the same path
  EXPECT_EQ(db().get_or_create_file_hash(ids_[0], file, similarity::calculate_audio_hash).value(), *first)
      << "the stored hash is reused";
  // Clearing drops the file hashes along with the groups and pairs, which forces the next call to
  // read the file again.
  ASSERT_TRUE(db().clear_duplicate_data());
  const auto recomputed = db().get_or_create_file_hash(ids_[0], file, similarity::calculate_audio_hash).value();
  EXPECT_NE(recomputed, *first);
  EXPECT_EQ(recomputed, similarity::calculate_audio_hash(file).value());

  const auto failed = db().get_or_create_file_hash(ids_[1], dir_ / "missing.wav", similarity::calculate_audio_hash);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DbErrorKind::ConversionFailure);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(failed.error().to_string().rfind("Failed to open audio file", 0), 0u) << failed.error().to_string();
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file_hashes"), 1) << "a failed computation stores nothing";
  ASSERT_TRUE(db().delete_track(ids_[0]));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file_hashes"), 0) << "the hash goes with its track";
}

TEST_F(DuplicateRows, TheGivenHashFunctionRunsOnlyForATrackWithoutAStoredHash) {
  // Collects the path of every call to the hash function, so a result served from the table leaves
  // no entry.
  std::vector<std::filesystem::path> asked;
  const AudioHashFunction naming = [&](const std::filesystem::path& path) -> foundation::Result<std::string> {
    asked.push_back(path);
    return "hash of " + path.filename().string();
  };
  EXPECT_EQ(db().get_or_create_file_hash(ids_[0], "/m/0.wav", naming).value(), "hash of 0.wav");
  EXPECT_EQ(db().get_or_create_file_hash(ids_[0], "/m/moved.wav", naming).value(), "hash of 0.wav")
      << "the stored hash answers whatever the path";
  // Two requests but one recorded path: the second was answered without calling the function.
  EXPECT_EQ(asked, std::vector<std::filesystem::path>{"/m/0.wav"});
  EXPECT_EQ(raw().text("SELECT audio_hash FROM file_hashes WHERE track_id = " + std::to_string(ids_[0])),
            "hash of 0.wav");

  const AudioHashFunction refusing = [](const std::filesystem::path&) -> foundation::Result<std::string> {
    return foundation::Error("No audio track found");
  };
  const auto failed = db().get_or_create_file_hash(ids_[1], "/m/1.wav", refusing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DbErrorKind::ConversionFailure);
  // The function's own message is passed on unchanged; only the error kind is added by the
  // database.
  EXPECT_EQ(failed.error().to_string(), "No audio track found");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file_hashes"), 1) << "a refusal stores nothing";
}

}  // namespace
}  // namespace torvex::database
