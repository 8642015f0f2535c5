// The fingerprint and MusicBrainz commands: real fpcalc, loopback stand-ins
// for AcoustID and MusicBrainz, the key in the keyring of the run's private
// session bus or in the environment.

#include <gtest/gtest.h>

#include "database/database.h"
#include "fingerprint_commands/fingerprint_commands.h"
#include "musicbrainz_commands/musicbrainz_commands.h"
#include "secret_store/secret_store.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/http_stand_in.h"
#include "shell_library.h"
#include "support/test_shell.h"
#include "support/tracks.h"

namespace torvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kRecording = R"({"id":"rec-1","title":"Real Song","length":215000,
  "artist-credit":[{"artist":{"id":"a1","name":"Real Band"}}],
  "releases":[{"id":"rel-1","title":"Real Album","date":"2001-02-03"}]})";

// Cuts one value out of a form body without decoding it. For "client=abc&fingerprint=XY" and the
// key client, the key is found at 0 and the & at 10, so 10 - 0 - 6 - 1 = 3 characters are taken
// from position 7, giving "abc". The last value runs to the end of the body, and a missing key
// gives empty text.
std::string form_value(const std::string& body, const std::string& key) {
  const auto at = body.find(key + "=");
  if (at == std::string::npos) return {};
  const auto end = body.find('&', at);
  return body.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

class Identification : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keyring is shared by the tests of a run, so a key left by another test has to go first.
    // Deleting must succeed even if there is none.
    ASSERT_TRUE(secret_store::delete_password(secret_store::kAcoustidApiKey));
    db_ = test::open_shell_library(shell_);
    ASSERT_TRUE(db_);
    // Short waits keep spaced and retried requests down to milliseconds.
    musicbrainz::ClientSettings fast;
    fast.request_spacing = std::chrono::milliseconds(5);
    fast.first_retry_wait = std::chrono::milliseconds(5);
    state_ = *musicbrainz_commands::init_musicbrainz_state(fast);
  }
  // The result is dropped on purpose, since the next SetUp deletes again and checks.
  void TearDown() override { (void)secret_store::delete_password(secret_store::kAcoustidApiKey); }

  std::int64_t add(const std::string& path, const std::string& title, std::optional<std::string> fingerprint = {}) {
    auto t = test::minimal_track(path, title);
    t.fingerprint = std::move(fingerprint);
    return *db_->insert_track(t);
  }

  // AcoustID answers rec-1 for every fingerprint but "AQAAnone", which has a
  // match without recordings.
  test::HttpStandIn acoustid_{[](const test::RecordedRequest& r) {
    test::StandInAnswer a;
    a.body = form_value(r.body, "fingerprint") == "AQAAnone"
                 ? R"({"status":"ok","results":[{"id":"aid","score":0.5,"recordings":[]}]})"
                 : R"({"status":"ok","results":[{"id":"aid","score":0.97,"recordings":[{"id":"rec-1"},{"id":"rec-2"}]}]})";
    return a;
  }};
  test::HttpStandIn musicbrainz_{[](const test::RecordedRequest& r) {
    test::StandInAnswer a;
    // The path is compared without the query string, so a search and a lookup by id are told apart
    // here; the search terms are in the target.
    if (r.path == "/ws/2/recording/rec-1") {
      a.body = kRecording;
    } else if (r.path == "/ws/2/recording") {
      a.body = r.target.find("Nothing") != std::string::npos ? R"({"recordings":[]})"
                                                              : std::string(R"({"recordings":[)") + kRecording + "]}";
    } else {
      // Other recording ids get this answer, which the tests use for a failing lookup.
      a.status = 404;
      a.body = R"({"error":"Not Found"})";
    }
    return a;
  }};
  test::ScopedEnv acoustid_url_{"TORVEX_DJ_ACOUSTID_URL", acoustid_.url()};
  // This address includes the /ws/2 prefix, while the AcoustID one is the bare server address.
  test::ScopedEnv musicbrainz_url_{"TORVEX_DJ_MUSICBRAINZ_URL", musicbrainz_.url() + "/ws/2"};
  // Hides a key set in the surrounding environment, which would otherwise defeat the tests that
  // expect none.
  test::ScopedEnv no_key_{"ACOUSTID_API_KEY", std::nullopt};
  test::TestShell shell_;
  std::optional<database::Database> db_;
  // Holds the client state with the short waits. The tests pass it to the commands directly
  // instead of registering it in the shell.
  std::shared_ptr<musicbrainz_commands::MusicBrainzState> state_;
};

TEST_F(Identification, TheLibraryIsFingerprintedTrackByTrack) {
  test::write_tone_wav(shell_.temp() / "a.wav", 8.0);
  test::write_tone_wav(shell_.temp() / "c.wav", 8.0);
  // Library order is by artist: name the artists to fix the order.
  auto make = [&](const std::string& file, const std::string& artist) {
    auto t = test::minimal_track((shell_.temp() / file).string(), file);
    t.artist = artist;
    return *db_->insert_track(t);
  };
  const auto a = make("a.wav", "A");
  // No file is written for b.wav, so this is the track that fails.
  make("b.wav", "B");
  make("c.wav", "C");
  auto final_record = fingerprint_commands::fingerprint_library(shell_);
  ASSERT_TRUE(final_record) << final_record.error();
  EXPECT_EQ(final_record->dump(),
            R"({"current":3,"total":3,"current_track":"Complete","status":"complete","fingerprinted_count":2,)"
            R"("failed_count":1})");
  const auto events = shell_.payloads("fingerprint:progress");
  ASSERT_EQ(events.size(), 4u);
  // The columns are current, fingerprinted and failed. An event is sent before its track is
  // processed, so the counts lag by one: the third event shows one success and one failure, and
  // the success of c appears first in the final record.
  const int counts[3][3] = {{1, 0, 0}, {2, 1, 0}, {3, 1, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["current"], counts[i][0]);
    EXPECT_EQ(events[i]["fingerprinted_count"], counts[i][1]);
    EXPECT_EQ(events[i]["failed_count"], counts[i][2]);
    EXPECT_EQ(events[i]["status"], "processing");
  }
  EXPECT_EQ(events[1]["current_track"], "B - b.wav");
  EXPECT_EQ(events[3], *final_record);
  // The pair is the number of fingerprinted tracks followed by the number of tracks.
  EXPECT_EQ(*fingerprint_commands::get_fingerprint_stats(shell_), ordered_json::array({2, 3}));
  // Running a single track again answers the same fingerprint that is stored in its row.
  EXPECT_EQ((*fingerprint_commands::fingerprint_track(shell_, a)).get<std::string>(), *db_->get_track(a)->fingerprint);
  EXPECT_EQ(fingerprint_commands::fingerprint_track(shell_, 999).error(), "Failed to get track: Query returned no rows");
}

TEST_F(Identification, ANothingToDoRunSendsOneEvent) {
  // The track already has a fingerprint, so it is not visited, and its missing file does no harm.
  add("/m/x.mp3", "x", "AQAAdone");
  EXPECT_EQ(fingerprint_commands::fingerprint_library(shell_)->dump(),
            R"({"current":0,"total":0,"current_track":"Complete","status":"complete","fingerprinted_count":0,)"
            R"("failed_count":0})");
  EXPECT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(*fingerprint_commands::validate_fingerprint_deps(),
            "All fingerprinting dependencies are installed and configured");
}

TEST_F(Identification, TheKeyGoesOnlyToAcoustIDAndIsResolvedFirst) {
  // The fingerprint is empty too, but the missing key is reported first, and no request goes out.
  const auto refused = fingerprint_commands::lookup_acoustid(shell_, "", 0.0);
  EXPECT_EQ(refused.error(), "AcoustID API key not configured. Add it in Settings or set ACOUSTID_API_KEY.");
  EXPECT_EQ(acoustid_.request_count(), 0u);

  ASSERT_TRUE(secret_store::set_password(secret_store::kAcoustidApiKey, "secret-key-1"));
  test::write_tone_wav(shell_.temp() / "id.wav", 8.0);
  const auto id = add((shell_.temp() / "id.wav").string(), "Old");
  auto match = fingerprint_commands::fingerprint_and_identify(shell_, id);
  ASSERT_TRUE(match) << match.error();
  EXPECT_EQ(match->dump(), R"({"acoustid":"aid","score":0.97,"recording_ids":["rec-1","rec-2"]})");
  // The first of the two recording ids in the match is written to the track.
  EXPECT_EQ(db_->get_track(id)->musicbrainz_id, "rec-1");
  ASSERT_EQ(acoustid_.request_count(), 1u);
  EXPECT_EQ(form_value(acoustid_.requests()[0].body, "client"), "secret-key-1");
  for (const auto& r : musicbrainz_.requests()) EXPECT_EQ(r.body.find("secret-key-1"), std::string::npos);

  // With a key in place, the same empty fingerprint is now the reported error.
  EXPECT_EQ(fingerprint_commands::lookup_acoustid(shell_, "", 10.0).error(),
            "AcoustID lookup failed: Fingerprint cannot be empty");
  // A match without recordings is a success with an empty list, not an error.
  auto none = fingerprint_commands::lookup_acoustid(shell_, "AQAAnone", 10.0);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["recording_ids"], ordered_json::array());
}

TEST_F(Identification, EnrichmentNeedsTheSwitchExactlyOnThenAKey) {
  // The values are tried in order on one database. The unset case has to come first, because a
  // setting stays stored once it is written. The rest show that neither upper case nor surrounding
  // spaces pass for "true".
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("false"),
                                                  std::optional<std::string>("TRUE"),
                                                  std::optional<std::string>(" true ")}) {
    if (value) {
      ASSERT_TRUE(db_->set_setting("enable_metadata_lookup", *value));
    }
    EXPECT_EQ(musicbrainz_commands::enrich_library(shell_, *state_).error(),
              "Metadata lookup is not enabled. Please enable it in Settings.");
  }
  ASSERT_TRUE(db_->set_setting("enable_metadata_lookup", "true"));
  // With the switch on, the key is the next thing missing; the command puts its own sentence
  // before the text of the key error.
  EXPECT_EQ(musicbrainz_commands::enrich_library(shell_, *state_).error(),
            "AcoustID API key not configured. Please add your API key in Settings. AcoustID API key not configured. "
            "Add it in Settings or set ACOUSTID_API_KEY.");
  // Replaces the fixture's unset variable until the end of the test. A key from the environment
  // serves as well as one in the keyring.
  test::ScopedEnv key("ACOUSTID_API_KEY", "env-key");
  EXPECT_EQ(musicbrainz_commands::enrich_library(shell_, *state_)->dump(),
            R"({"current":0,"total":0,"current_track":"Completed","status":"completed","completed_count":0,)"
            R"("failed_count":0})");
  EXPECT_EQ(shell_.payloads("musicbrainz:progress").size(), 1u);
}

TEST_F(Identification, EnrichmentVisitsFingerprintedTracksWithoutAnId) {
  ASSERT_TRUE(db_->set_setting("enable_metadata_lookup", "true"));
  test::ScopedEnv key("ACOUSTID_API_KEY", "env-key");
  // Of the four tracks, two qualify: the third has no fingerprint and the fourth already has an
  // id. "AQAAnone" then fails, because its match lists no recording.
  const auto good = add("/m/1.mp3", "One", "AQAAgood");
  const auto bare = add("/m/2.mp3", "Two", "AQAAnone");
  add("/m/3.mp3", "Three");
  const auto known = add("/m/4.mp3", "Four", "AQAAgood");
  ASSERT_TRUE(db_->update_musicbrainz_id(known, "rec-9"));
  auto final_record = musicbrainz_commands::enrich_library(shell_, *state_);
  ASSERT_TRUE(final_record) << final_record.error();
  EXPECT_EQ((*final_record)["total"], 2);
  EXPECT_EQ((*final_record)["completed_count"], 1);
  EXPECT_EQ((*final_record)["failed_count"], 1);
  const auto events = shell_.payloads("musicbrainz:progress");
  // Two visited tracks send one event each, and the final record makes the third.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["completed_count"], 1) << "the counts stand as before the track";
  EXPECT_EQ(db_->get_track(good)->title, "Real Song");
  EXPECT_EQ(db_->get_track(bare)->title, "Two");
  // The first track gained an id from the run and the fourth had one before, so 2 of 4 gives 50.0.
  EXPECT_EQ(musicbrainz_commands::get_enrichment_stats(shell_)->dump(),
            R"({"total_tracks":4,"verified_count":2,"unverified_count":2,"percentage":50.0})");

  ASSERT_TRUE(musicbrainz_commands::clear_musicbrainz_id(shell_, good));
  // Clearing the id of a track that does not exist still succeeds and answers null.
  EXPECT_TRUE(musicbrainz_commands::clear_musicbrainz_id(shell_, 999)->is_null());
  EXPECT_FALSE(db_->get_track(good)->musicbrainz_id);
}

TEST_F(Identification, LookupsGoDirectByIdElseBySearch) {
  // The stored id decides the route, so a title that matches nothing does no harm here.
  const auto known = add("/m/1.mp3", "Whatever");
  ASSERT_TRUE(db_->update_musicbrainz_id(known, "rec-1"));
  auto direct = musicbrainz_commands::lookup_musicbrainz(shell_, *state_, known);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ((*direct)["source"], "direct");
  EXPECT_EQ((*direct)["confidence"], 1.0);

  auto t = test::minimal_track("/m/2.mp3", "Real Song");
  t.artist = "Real Band";
  const auto unknown = *db_->insert_track(t);
  auto searched = musicbrainz_commands::lookup_musicbrainz(shell_, *state_, unknown);
  ASSERT_TRUE(searched) << searched.error();
  EXPECT_EQ((*searched)["source"], "search");
  EXPECT_EQ((*searched)["confidence"], 1.0);
  // The last request is the search just made; it asks for at most five candidates.
  const auto query = musicbrainz_.requests().back().target;
  EXPECT_NE(query.find("limit=5"), std::string::npos) << query;

  auto n = test::minimal_track("/m/3.mp3", "Nothing");
  n.artist = "Nobody";
  const auto nothing = *db_->insert_track(n);
  EXPECT_EQ(musicbrainz_commands::lookup_musicbrainz(shell_, *state_, nothing).error(),
            "No recordings found for Nobody - Nothing");
  EXPECT_EQ(musicbrainz_commands::lookup_musicbrainz(shell_, *state_, 999).error(), "Query returned no rows");

  auto updated = musicbrainz_commands::update_track_from_musicbrainz(shell_, *state_, known, "rec-1");
  ASSERT_TRUE(updated) << updated.error();
  // The album title comes from the recording's first release.
  EXPECT_EQ((*updated)["album"], "Real Album");
  // The recording is fetched before the track is looked up, so even an unknown track costs one
  // request.
  const auto before = musicbrainz_.request_count();
  EXPECT_EQ(musicbrainz_commands::update_track_from_musicbrainz(shell_, *state_, 999, "rec-1").error(),
            "Query returned no rows");
  EXPECT_EQ(musicbrainz_.request_count(), before + 1) << "the lookup still ran";
  EXPECT_EQ(musicbrainz_commands::lookup_recording_by_id(*state_, "rec-x").error().rfind("Max retries exceeded: ", 0),
            0u);
  EXPECT_EQ(musicbrainz_commands::search_musicbrainz(*state_, "x", 3)->size(), 1u);
  // An existing track answers null although it was just updated from MusicBrainz, whereas a
  // missing track is an error.
  EXPECT_TRUE(musicbrainz_commands::get_musicbrainz_metadata(shell_, known)->is_null());
  EXPECT_EQ(musicbrainz_commands::get_musicbrainz_metadata(shell_, 999).error(), "Query returned no rows");
}

}  // namespace
}  // namespace torvex
