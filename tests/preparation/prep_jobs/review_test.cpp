/*
 * Runs the job functions on a real library database in a temporary folder, then checks both their
 * answers and what they leave behind in rows, files and the secret store. A test opens its
 * database with open_db and inserts tracks; for duplicates, save_group then writes a group and its
 * pairs before the call under test. The resolution tests go through Library, which ties a data
 * folder, a music folder and the open database together so that rows and files can be compared
 * afterwards. The forced-copy switch and the replaced secret store backends do not belong to a
 * test's folder, so the tests that set them also reset them, before their first check.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>

#include "database/database.h"
#include "prep_jobs/detail/seams.h"
#include "prep_jobs/prep_jobs.h"
#include "preparation/prep_jobs/library_helpers.h"
#include "secret_backend/secret_backend.h"
#include "secret_store/secret_store.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::prep_jobs {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using test_library::insert;
using test_library::open_db;

// The first member becomes the representative and is paired with each later one, so n members give
// n - 1 pairs: {a, b, c} saves a-b and a-c, not b-c. `members` must not be empty, because front()
// is read.
std::int64_t save_group(const database::Database& db, std::vector<std::int64_t> members,
                        std::string status = "pending") {
  models::DuplicateGroup g;
  g.track_ids = members;
  g.representative_track_id = members.front();
  g.highest_similarity = 0.97;
  g.confidence = models::ConfidenceLevel::High;
  g.classification = models::DuplicateClassification::ExactCopy;
  g.status = std::move(status);
  // The group is saved before its pairs because they are stored under the id it returns.
  const auto id = db.save_duplicate_group(g).value();
  for (std::size_t i = 1; i < members.size(); ++i) {
    models::DuplicatePair p;
    p.track_id_1 = members[0];
    p.track_id_2 = members[i];
    p.detection_method = "group";
    // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(db.save_duplicate_pair(id, p));
  }
  return id;
}

// Sorted, because directory iteration has no defined order and callers pick files by index.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  // The iterator would throw on a missing folder. Answering an empty list lets a test ask for
  // "nothing in the trash" whether or not the trash folder was ever created.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- readiness -------------------------------------------------------------------

TEST(LibraryStats, CountsWhatEachTrackLacks) {
  test::TempDir data;
  auto db = open_db(data.path());
  // The whole text is compared, so a renamed, added or dropped field fails here, and an empty
  // library must answer zeros rather than an error.
  EXPECT_EQ(library_stats(db).value().dump(),
            R"({"crates":0,"missing_art":0,"missing_bpm":0,"missing_fingerprint":0,"missing_key":0,)"
            R"("missing_loudness":0,"separated":0,"tags":0,"total":0,"unenriched":0})");

  auto bare = test::minimal_track("/m/bare.mp3");
  auto rich = test::minimal_track("/m/rich.mp3");
  rich.fingerprint = "FP";
  rich.musicbrainz_id = "";  // an empty id counts as enriched
  rich.artwork_path = "/art.jpg";
  // This track holds empty strings where `bare` holds nothing, which separates the counters that
  // treat empty as missing from those that treat it as present.
  auto empty_key = test::minimal_track("/m/empty.mp3");
  empty_key.fingerprint = "";
  insert(db, bare);
  const auto r = insert(db, rich);
  const auto e = insert(db, empty_key);
  ASSERT_TRUE(db.update_bpm(r, 120));
  ASSERT_TRUE(db.update_key(r, "A Minor"));
  ASSERT_TRUE(db.update_key(e, ""));
  ASSERT_TRUE(db.update_track_loudness(r, -8, -1));
  ASSERT_TRUE(db.update_stems_model(e, std::string_view("")));
  ASSERT_TRUE(db.create_crate("c", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(db.find_or_create_tag("house"));

  const json s = library_stats(db).value();
  EXPECT_EQ(s["total"], 3);
  EXPECT_EQ(s["missing_bpm"], 2);
  // `rich` alone has a real key, so the 2 is `bare` plus the track whose key is "". The
  // fingerprint count comes out the same way: an empty value counts as missing in both.
  EXPECT_EQ(s["missing_key"], 2);
  EXPECT_EQ(s["missing_fingerprint"], 2);
  EXPECT_EQ(s["unenriched"], 2);
  EXPECT_EQ(s["missing_art"], 2);
  EXPECT_EQ(s["missing_loudness"], 2);
  EXPECT_EQ(s["separated"], 1);  // an empty stems model counts
  EXPECT_EQ(s["crates"], 1);
  EXPECT_EQ(s["tags"], 1);
}

// ---- the review list -------------------------------------------------------------------

TEST(DuplicateReview, ListsPendingGroupsWithTwoReadableMembers) {
  test::TempDir data;
  auto db = open_db(data.path());
  const auto a = insert(db, test::minimal_track("/m/a.mp3", "a"));
  const auto b = insert(db, test::minimal_track("/m/b.mp3", "b"));
  const auto c = insert(db, test::minimal_track("/m/c.mp3", "c"));
  const auto d = insert(db, test::minimal_track("/m/d.mp3", "d"));
  const auto shown = save_group(db, {a, b});
  save_group(db, {c, d}, "dismissed");
  // This group stays pending but drops to one member, so it is left out for a different reason
  // than the dismissed one above.
  const auto e = insert(db, test::minimal_track("/m/e.mp3", "e"));
  save_group(db, {c, e});
  ASSERT_TRUE(db.delete_track(e));  // one of its two members is gone

  const json list = duplicate_groups_json(db).value();
  ASSERT_EQ(list["count"], 1);
  const json& g = list["groups"][0];
  EXPECT_EQ(g["id"], shown);
  EXPECT_EQ(g["status"], "pending");
  EXPECT_EQ(g["classification"], "ExactCopy");
  EXPECT_EQ(g["confidence"], "High");
  EXPECT_DOUBLE_EQ(g["similarity"].get<double>(), 0.97);
  EXPECT_EQ(g["representative_track_id"], a);
  ASSERT_EQ(g["tracks"].size(), 2u);
  EXPECT_EQ(g["tracks"][0]["path"], "/m/a.mp3");
}

// ---- resolution -------------------------------------------------------------------

struct Library {
  test::TempDir data;
  test::TempDir music;
  // Must stay below `data`: members are initialised in order of declaration and this one opens a
  // file in that folder. Destruction runs in reverse, so the database goes before the folder
  // object.
  database::Database db = open_db(data.path());

  // Adds a row for `path` and writes the file only when `body` is not empty. An empty body leaves
  // the disk alone, which gives a row whose file is missing, or a row for a link the test made
  // itself.
  std::int64_t track_at(const fs::path& path, const std::string& body = "audio") {
    if (!body.empty()) test::write_file(path, body);
    return insert(db, test::minimal_track(path.string(), path.filename().string()));
  }
  // Only works out the path and creates nothing, so a test can check that the folder does not
  // exist.
  fs::path trash() const { return data.path() / ".torvex-trash"; }
};

TEST(ResolveDuplicates, RefusalsChangeNothing) {
  Library lib;
  const auto a = lib.track_at(lib.music / "a.mp3");
  const auto b = lib.track_at(lib.music / "b.mp3");
  const auto g = save_group(lib.db, {a, b});
  const auto done = save_group(lib.db, {a, lib.track_at(lib.music / "c.mp3")}, "resolved");

  struct Case {
    std::int64_t group, keep;
    std::string message;
  };
  // Each case has one thing wrong: an unknown group, a finished group, or a keeper from outside
  // the group. Files are to be deleted in all three, so a check made too late would show as a lost
  // row or a trash folder.
  const std::vector<Case> cases = {
      {999, a, "duplicate group 999 not found"},
      {done, a, fmt::format("duplicate group {} is already resolved", done)},
      {g, 12345, fmt::format("track 12345 is not a member of duplicate group {}", g)},
  };
  for (const auto& c : cases) {
    auto r = resolve_duplicate_group(lib.db, lib.data.path(), c.group, c.keep, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The three rows are a, b and the c.mp3 added inside the save_group call for the finished group.
  EXPECT_EQ(lib.db.get_all_tracks()->size(), 3u);
  EXPECT_FALSE(fs::exists(lib.trash()));
}

TEST(ResolveDuplicates, AResolutionInterruptedAfterItsLastRowIsFinishedByTheNext) {
  Library lib;
  const auto a = lib.track_at(lib.music / "a.mp3");
  const auto b = lib.track_at(lib.music / "b.mp3");
  const auto g = save_group(lib.db, {a, b});
  // Killed after the member's row went, before the group was marked: its
  // pairs went with the row, and the group has no member left.
  ASSERT_TRUE(lib.db.delete_track(b));
  // No pair names track a any more, yet the call must not refuse it as a non-member, or the group
  // would stay pending. The zero counts show that only the marking was left to do.
  const json r = resolve_duplicate_group(lib.db, lib.data.path(), g, a, true).value();
  EXPECT_EQ(r.dump(),
            fmt::format(R"({{"delete_files":true,"errors":[],"files_trashed":0,"group_id":{},"kept_track_id":{},)"
                        R"("removed_from_library":0,"resolved":true}})",
                        g, a));
  // Asked for without a status, since the group is expected to be no longer pending.
  const auto groups = lib.db.get_duplicate_groups(std::nullopt).value();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].status, "resolved");
  EXPECT_TRUE(fs::exists(lib.music / "a.mp3"));
  EXPECT_TRUE(lib.db.get_track(a));
}

TEST(ResolveDuplicates, WithoutDeleteFilesOnlyTheRowsGo) {
  Library lib;
  const auto a = lib.track_at(lib.music / "a.mp3");
  const auto b = lib.track_at(lib.music / "b.mp3");
  const auto g = save_group(lib.db, {a, b});
  const json r = resolve_duplicate_group(lib.db, lib.data.path(), g, a, false).value();
  EXPECT_EQ(r.dump(),
            fmt::format(R"({{"delete_files":false,"errors":[],"files_trashed":0,"group_id":{},"kept_track_id":{},)"
                        R"("removed_from_library":1,"resolved":true}})",
                        g, a));
  // b.mp3 stays on disk with no row pointing to it, and the group still counts as resolved and
  // leaves the review list.
  EXPECT_TRUE(fs::exists(lib.music / "b.mp3"));
  EXPECT_FALSE(lib.db.get_track(b));
  EXPECT_TRUE(duplicate_groups_json(lib.db).value()["groups"].empty());
}

TEST(ResolveDuplicates, MovesFilesIntoOneDatedFolderWithoutReplacingAny) {
  Library lib;
  fs::create_directories(lib.music / "x");
  fs::create_directories(lib.music / "y");
  const auto keep = lib.track_at(lib.music / "keep.mp3", "kept");
  // Two different files share the name song.mp3, so moving both into one folder under their own
  // names would lose the first.
  const auto one = lib.track_at(lib.music / "x/song.mp3", "first");
  const auto two = lib.track_at(lib.music / "y/song.mp3", "second");
  const auto gone = lib.track_at(lib.music / "gone.mp3", "");  // its file is already missing
  const auto g = save_group(lib.db, {keep, one, two, gone});

  const json r = resolve_duplicate_group(lib.db, lib.data.path(), g, keep, true).value();
  // Two files move, x/song.mp3 and y/song.mp3, but three rows go: a member whose file is already
  // missing is removed from the library without being reported as an error.
  EXPECT_EQ(r["files_trashed"], 2);
  EXPECT_EQ(r["removed_from_library"], 3);
  EXPECT_EQ(r["resolved"], true);
  EXPECT_EQ(r["errors"], json::array());

  const auto moved = files_in(lib.trash());
  ASSERT_EQ(moved.size(), 2u);
  const std::string folder = moved[0].parent_path().filename().string();
  // Eight date digits, a hyphen and six time digits make 15 characters, which puts the hyphen at
  // index 8.
  EXPECT_EQ(folder.size(), 15u);  // %Y%m%d-%H%M%S
  EXPECT_EQ(folder[8], '-');
  // '1' sorts before 's', so moved[0] is the file that came second and had to take the prefix,
  // while the first one kept its plain name.
  EXPECT_EQ(moved[0].filename(), "1-song.mp3");
  EXPECT_EQ(moved[1].filename(), "song.mp3");
  EXPECT_EQ(test::read_file(moved[1]), "first");
  EXPECT_EQ(test::read_file(moved[0]), "second");
  EXPECT_EQ(test::read_file(lib.music / "keep.mp3"), "kept");
  EXPECT_EQ(lib.db.get_all_tracks()->size(), 1u);
}

TEST(ResolveDuplicates, AMemberThatLeadsToTheKeptFileLosesOnlyItsRow) {
  Library lib;
  const auto keep = lib.track_at(lib.music / "keep.mp3", "the only copy");
  fs::create_symlink(lib.music / "keep.mp3", lib.music / "alias.mp3");
  // A hard link is an ordinary file with a path of its own, so comparing paths, even with symlinks
  // resolved, would not show that it is the kept file.
  fs::create_hard_link(lib.music / "keep.mp3", lib.music / "hard.mp3");
  // The empty body matters for both links: writing through either name could overwrite the content
  // of keep.mp3.
  const auto alias = lib.track_at(lib.music / "alias.mp3", "");
  const auto hard = lib.track_at(lib.music / "hard.mp3", "");
  // The keeper stands in the middle and the alias is the representative, so the call must follow
  // the id it is given and not the group's first member.
  const auto g = save_group(lib.db, {alias, keep, hard});

  auto resolved = resolve_duplicate_group(lib.db, lib.data.path(), g, keep, true);
  ASSERT_TRUE(resolved) << resolved.error().message();
  const json r = *resolved;
  EXPECT_EQ(r["files_trashed"], 0);
  EXPECT_EQ(r["removed_from_library"], 2);
  EXPECT_EQ(r["resolved"], true);
  EXPECT_EQ(test::read_file(lib.music / "keep.mp3"), "the only copy");
  EXPECT_TRUE(files_in(lib.trash()).empty());
}

TEST(ResolveDuplicates, AFileThatCannotMoveStaysInTheLibraryAndTheGroupPending) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  Library lib;
  fs::create_directories(lib.music / "ro");
  const auto keep = lib.track_at(lib.music / "keep.mp3");
  // Written while the folder still accepts new files; the mode changes only afterwards.
  const auto stuck = lib.track_at(lib.music / "ro/stuck.mp3");
  ::chmod((lib.music / "ro").c_str(), 0500);  // the source cannot be unlinked
  const auto g = save_group(lib.db, {keep, stuck});
  // The mode is restored straight after this call and before any check, so a failing ASSERT cannot
  // leave behind a folder whose content cannot be removed.
  const json r = resolve_duplicate_group(lib.db, lib.data.path(), g, keep, true).value();
  ::chmod((lib.music / "ro").c_str(), 0700);
  EXPECT_EQ(r["resolved"], false);
  ASSERT_EQ(r["errors"].size(), 1u);
  // rfind(prefix, 0) == 0 means "starts with". The system's own reason follows the prefix and is
  // left out of the comparison.
  EXPECT_EQ(r["errors"][0].get<std::string>().rfind((lib.music / "ro/stuck.mp3").string() + ": could not move to trash: ", 0), 0u);
  EXPECT_TRUE(lib.db.get_track(stuck));
  EXPECT_TRUE(fs::exists(lib.music / "ro/stuck.mp3"));
  // A copy that reached the trash before the unlink failed must be gone too, or the file would
  // exist twice.
  EXPECT_TRUE(files_in(lib.trash()).empty());
  EXPECT_EQ(duplicate_groups_json(lib.db).value()["count"], 1);
}

TEST(TrashMove, AcrossFileSystemsTheFileArrivesWholeAndTheSourceGoes) {
  test::TempDir folder;
  // /dev/shm is a memory file system on Linux, normally apart from the one that holds temporary
  // folders. A rename cannot cross between the two, so the bytes have to be copied. The process id
  // keeps parallel runs apart.
  const fs::path shm = fs::path("/dev/shm") / ("torvex-trash-test-" + std::to_string(::getpid()));
  fs::create_directories(shm);
  std::string big(3 << 20, '\0');
  // The 3 MiB pattern repeats every 251 bytes, a prime, so it never lines up with power-of-two
  // buffers: a block that is lost, doubled or swapped changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  test::write_file(shm / "big.flac", big);
  // Takes the plain name, so the moved file must become 1-big.flac and leave this one untouched.
  test::write_file(folder / "big.flac", "already here");

  auto moved = detail::move_into_folder(shm / "big.flac", folder.path());
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, folder / "1-big.flac");
  EXPECT_EQ(test::read_file(*moved), big);
  EXPECT_EQ(test::read_file(folder / "big.flac"), "already here");
  EXPECT_FALSE(fs::exists(shm / "big.flac"));
  EXPECT_EQ(files_in(folder.path()).size(), 2u);  // no part left behind
  fs::remove_all(shm);
}

TEST(TrashMove, ACopyThatFailsRemovesItsPartAndKeepsTheSource) {
  test::TempDir folder;
  test::TempDir src;
  test::write_file(src / "song.mp3", "data");
  ::chmod((src / "song.mp3").c_str(), 0);  // cannot be read for the copy
  // Both folders may lie on one file system, where a rename would succeed even for an unreadable
  // file, since it needs rights on the folders and not on the file. Forcing the copy is what makes
  // the missing read permission count.
  detail::set_force_copy(true);
  auto moved = detail::move_into_folder(src / "song.mp3", folder.path());
  detail::set_force_copy(false);
  ::chmod((src / "song.mp3").c_str(), 0600);
  // Root can read a file of mode 0, so the copy does not fail there and nothing is checked.
  if (::geteuid() != 0) {
    EXPECT_FALSE(moved);
    EXPECT_TRUE(fs::exists(src / "song.mp3"));
    EXPECT_TRUE(files_in(folder.path()).empty());
  }
}

// ---- the AcoustID key -------------------------------------------------------------------

// A secret store tier that refuses to store anything.
class RefusingTier final : public secret_store::SecretBackend {
 public:
  // Answers "nothing stored" rather than an error, so the lookup goes on to the legacy row.
  foundation::Result<std::optional<std::string>> get(std::string_view, std::string_view) const override {
    return std::optional<std::string>();
  }
  foundation::Result<void> set(std::string_view, std::string_view, std::string_view) const override {
    return foundation::Error("keychain is locked");
  }
  foundation::Result<void> remove(std::string_view, std::string_view) const override { return {}; }
};

TEST(AcoustidKey, TheLegacyRowIsTrimmedMovedAndThenServedFromTheKeychain) {
  // Set from the start, so the first two lookups also show that the legacy row and the keychain
  // both win over the environment.
  test::ScopedEnv env("ACOUSTID_API_KEY", "envkey");
  test::TempDir data;
  auto db = open_db(data.path());
  (void)secret_store::delete_password(kAcoustidAccount);
  ASSERT_TRUE(db.set_setting(kAcoustidAccount, "  legacykey1 \n"));

  auto first = resolve_acoustid_key(db);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, "legacykey1");
  EXPECT_EQ(first->source, "legacy_db");
  // The move has two halves: the row is gone and the trimmed key is in the store. The next lookup
  // can therefore only find it there.
  EXPECT_EQ(db.get_setting(kAcoustidAccount).value(), std::nullopt);
  EXPECT_EQ(secret_store::get_password(kAcoustidAccount).value(), std::optional<std::string>("legacykey1"));

  auto second = resolve_acoustid_key(db);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->source, "keychain");
  ASSERT_TRUE(secret_store::delete_password(kAcoustidAccount));

  // With the row moved and the stored key deleted, the environment is the next source to answer.
  auto third = resolve_acoustid_key(db);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->source, "env");
  EXPECT_EQ(third->key, "envkey");
}

TEST(AcoustidKey, AStoreThatRefusesKeepsTheLegacyRow) {
  test::ScopedEnv env("ACOUSTID_API_KEY", std::nullopt);
  test::TempDir data;
  auto db = open_db(data.path());
  ASSERT_TRUE(db.set_setting(kAcoustidAccount, "legacykey2"));
  RefusingTier refusing;
  // Both tiers refuse, so neither can take the key. The pointers lead to a local object and must
  // be reset before it goes out of scope, hence before the first ASSERT that could return.
  secret_store::test_hooks::set_backends(&refusing, &refusing);
  auto key = resolve_acoustid_key(db);
  secret_store::test_hooks::set_backends(nullptr, nullptr);
  ASSERT_TRUE(key);
  // The key is still served although it could not be moved, and its row stays because it is the
  // only stored copy.
  EXPECT_EQ(key->source, "legacy_db");
  EXPECT_EQ(db.get_setting(kAcoustidAccount).value(), std::optional<std::string>("legacykey2"));
}

TEST(AcoustidKey, NoSourceAnswersNoneWhenTheBuildHasNoKey) {
  if (!builtin_acoustid_key().empty()) GTEST_SKIP() << "this build carries a key";
  // A value of nothing but blanks counts as no key.
  test::ScopedEnv env("ACOUSTID_API_KEY", "   ");
  test::TempDir data;
  auto db = open_db(data.path());
  (void)secret_store::delete_password(kAcoustidAccount);
  EXPECT_FALSE(resolve_acoustid_key(db).has_value());
}

// ---- playlist order -------------------------------------------------------------------

TEST(PlaylistOrder, TakesOnlyTheFullSetOnce) {
  test::TempDir data;
  auto db = open_db(data.path());
  const auto a = insert(db, test::minimal_track("/m/a.mp3", "a"));
  const auto b = insert(db, test::minimal_track("/m/b.mp3", "b"));
  const auto c = insert(db, test::minimal_track("/m/c.mp3", "c"));
  const auto p = db.create_playlist("set", std::nullopt).value();
  const std::vector<std::int64_t> ids = {a, b, c};
  ASSERT_TRUE(db.add_tracks_to_playlist(p, ids));

  // The first order has the right length but names a twice and leaves out b, so comparing counts
  // is not enough. The fourth holds the full set plus a foreign id.
  const std::vector<std::pair<std::vector<std::int64_t>, std::string>> refused = {
      {{a, a, c}, "(playlist has 3 tracks, got 3)"},
      {{a, b}, "(playlist has 3 tracks, got 2)"},
      {{a, b, c, 77}, "(playlist has 3 tracks, got 4)"},
      {{}, "(playlist has 3 tracks, got 0)"},
  };
  for (const auto& [order, tail] : refused) {
    auto r = apply_playlist_order(db, p, order);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "reorder must pass the playlist's full track set exactly once " + tail);
  }
  // From a, b, c to c, a, b no track keeps its place, so an order applied only in part would show.
  ASSERT_TRUE(apply_playlist_order(db, p, {c, a, b}));
  const auto tracks = db.get_playlist_tracks(p).value();
  EXPECT_EQ(tracks[0].id, c);
  EXPECT_EQ(tracks[1].id, a);
  EXPECT_EQ(tracks[2].id, b);
}

}  // namespace
}  // namespace torvex::prep_jobs
