// The auto-DJ commands on a library in a private data folder.

#include "auto_dj_commands/auto_dj_commands.h"

#include <gtest/gtest.h>

#include "database/database.h"
#include "support/analysable_track.h"
#include "support/run_program.h"
#include "support/test_shell.h"

namespace torvex::auto_dj_commands {
namespace {

// Runs the suggestion, session and play history commands on a library that the fixture fills and
// inspects through its own handle. SetUp must create the library first, since the commands do not
// make a missing one. analysed() adds tracks that can be suggested, while a bare add_track leaves
// one without analysis. Plays enter the history through record_track_play and through the start of
// a session, and the suggestions read them back as a recency penalty.
class AutoDjCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = webshell::open_library(shell_, webshell::kCreatingOpener);
    ASSERT_TRUE(opened) << opened.error();
    // The handle exists only once the opening has succeeded, hence the optional filled here.
    db_.emplace(std::move(*opened));
  }
  // An analysed row (tempo, key and energy).
  std::int64_t analysed(const std::string& title, double bpm, const std::string& key, double energy) {
    const auto id = test::add_track(*db_, shell_.temp() / (title + ".mp3"), title, title);
    // The helper returns a value, so it has to use EXPECT; a failed update is recorded and the id
    // is still returned.
    EXPECT_TRUE(db_->update_bpm(id, bpm));
    EXPECT_TRUE(db_->update_key(id, key));
    EXPECT_TRUE(db_->update_energy(id, energy));
    return id;
  }
  double penalty_of(const nlohmann::ordered_json& suggestions, std::int64_t id) {
    for (const auto& s : suggestions) {
      if (s["track"]["id"] == id) return s["score"]["recency_penalty"];
    }
    ADD_FAILURE() << "no suggestion for " << id;
    // A value of -1.0 would satisfy the "below 1.0" checks, so it is the ADD_FAILURE above that
    // fails a test whose track was not suggested.
    return -1.0;
  }

  // Declared before db_ and therefore destroyed after it, so the handle closes while its shell
  // still exists.
  test::TestShell shell_;
  std::optional<database::Database> db_;
};

TEST_F(AutoDjCommands, SuggestionsUseTheDefaultsOrTheGivenSettings) {
  const auto current = analysed("now", 124.0, "A Minor", 0.6);
  // The library holds just the current track, which is not a candidate for itself.
  EXPECT_EQ(get_auto_dj_suggestions(shell_, current, std::nullopt, std::nullopt).error(),
            "No analyzed tracks available for suggestions");
  // Five candidates at 120 to 124 BPM, with C Major on the even ones and E Minor on the odd ones,
  // so that their scores differ.
  for (int i = 0; i < 5; ++i) analysed("c" + std::to_string(i), 120.0 + i, i % 2 ? "E Minor" : "C Major", 0.5);
  auto defaults = get_auto_dj_suggestions(shell_, current, std::nullopt, std::nullopt);
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->size(), 5u);
  EXPECT_EQ(*defaults, *get_auto_dj_suggestions(shell_, current, auto_dj::AutoDJConfig{}, std::nullopt));
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*defaults)[0]["score"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "harmonic_score", "energy_score", "bpm_score", "genre_score",
                                            "recency_penalty", "reason"}));
  // The settings text names one field and the others fall back to the defaults, so the shorter
  // list must be the head of the default one.
  auto three = auto_dj::read_auto_dj_config(R"({"max_suggestions": 3})");
  ASSERT_TRUE(three);
  auto cut = get_auto_dj_suggestions(shell_, current, *three, std::nullopt);
  ASSERT_EQ(cut->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*cut)[i], (*defaults)[i]);
  EXPECT_EQ(get_auto_dj_suggestions(shell_, 9999, std::nullopt, std::nullopt).error(),
            "Failed to get current track: Query returned no rows");
}

TEST_F(AutoDjCommands, OnlyTheLatestTwentyPlaysOrTheSessionsCountAsRecent) {
  const auto current = analysed("now", 124.0, "A Minor", 0.6);
  const auto early = analysed("early", 124.0, "A Minor", 0.6);
  const auto other = analysed("other", 124.0, "A Minor", 0.6);
  // Starting a session records its first track as a play. The 20 plays that follow, outside the
  // session, push that one to 21st place.
  auto session = start_auto_dj_session(shell_, early);
  ASSERT_TRUE(session) << session.error();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(record_track_play(shell_, other, std::nullopt));
  auto global = get_auto_dj_suggestions(shell_, current, std::nullopt, std::nullopt);
  ASSERT_TRUE(global);
  // 1.0 means no penalty, and a recent play brings the value below it.
  EXPECT_EQ(penalty_of(*global, early), 1.0) << "the 21st latest play does not count";
  EXPECT_LT(penalty_of(*global, other), 1.0);
  const std::string id = *session;
  auto in_session = get_auto_dj_suggestions(shell_, current, std::nullopt, id);
  ASSERT_TRUE(in_session);
  // Within a session its own plays count and the others do not, so the two tracks swap roles
  // compared with the global answer.
  EXPECT_LT(penalty_of(*in_session, early), 1.0);
  EXPECT_EQ(penalty_of(*in_session, other), 1.0);
}

TEST_F(AutoDjCommands, SessionsAndTheHistory) {
  // An empty library answers 0.0 per cent, so the total of 0 must not be divided by.
  EXPECT_EQ(foundation::dump_json(*get_auto_dj_stats(shell_)),
            R"({"total_plays":0,"analyzed_tracks":0,"total_tracks":0,"analysis_percentage":0.0})");
  EXPECT_EQ(start_auto_dj_session(shell_, 77).error(), "Failed to get initial track: Query returned no rows");
  const auto a = analysed("a", 120.0, "A Minor", 0.5);
  // Added without tempo, key or energy, so it counts as a track but not as an analysed one.
  const auto b = test::add_track(*db_, shell_.temp() / "b.mp3", "b");
  auto session = start_auto_dj_session(shell_, a);
  ASSERT_TRUE(session);
  const std::string id = *session;
  EXPECT_EQ(id.size(), 36u);
  // Eight digits, a hyphen, four digits and a hyphen come before index 14, where a UUID keeps its
  // version.
  EXPECT_EQ(id[14], '4') << "a version-4 UUID";
  EXPECT_EQ(foundation::dump_json(*get_auto_dj_session_history(shell_, id)), "[" + std::to_string(a) + "]");
  // Without a session id the whole history goes, including the play that the session's start
  // recorded. That is why the total further down is 2 and not 3.
  ASSERT_TRUE(clear_play_history(shell_, std::nullopt));
  ASSERT_TRUE(record_track_play(shell_, b, std::nullopt));
  ASSERT_TRUE(record_track_play(shell_, b, id));
  EXPECT_EQ(foundation::dump_json(*get_recent_plays(shell_, 2)),
            "[" + std::to_string(b) + "," + std::to_string(b) + "]");
  EXPECT_TRUE(get_recent_plays(shell_, 0)->empty());
  EXPECT_EQ((*db_->get_track(b)).play_count, 2);
  // Just the start of the message is compared: rfind with position 0 answers 0 exactly when the
  // text begins with the pattern.
  EXPECT_EQ(record_track_play(shell_, 555, std::nullopt).error().rfind("Failed to record play: FOREIGN KEY", 0), 0u);
  EXPECT_TRUE(get_auto_dj_session_history(shell_, "never")->empty());
  // The refused play of track 555 left no row behind, and one analysed track out of two gives
  // 50.0.
  EXPECT_EQ(foundation::dump_json(*get_auto_dj_stats(shell_)),
            R"({"total_plays":2,"analyzed_tracks":1,"total_tracks":2,"analysis_percentage":50.0})");
  // With an id, that session's single play goes and the one recorded outside it remains.
  ASSERT_TRUE(clear_play_history(shell_, id));
  EXPECT_EQ((*get_auto_dj_stats(shell_))["total_plays"], 1);
  ASSERT_TRUE(clear_play_history(shell_, std::nullopt));
  EXPECT_EQ((*get_auto_dj_stats(shell_))["total_plays"], 0);
  EXPECT_EQ((*db_->get_track(b)).play_count, 2) << "the play counts stay";

  test::TestShell unresolved("gone");
  EXPECT_EQ(get_auto_dj_stats(unresolved).error(), "Failed to get app data dir: gone");
  test::TestShell empty;  // its data folder does not exist and is not made
  EXPECT_EQ(get_auto_dj_stats(empty).error(), "Failed to open database: unable to open database file");
}

}  // namespace
}  // namespace torvex::auto_dj_commands
