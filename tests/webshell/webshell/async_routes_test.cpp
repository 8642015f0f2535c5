// The shell's asynchronous commands through its router: each call runs on
// an executor task, reads its states and arguments in declared order, and
// answers its command layer's value or text; long ones send their progress
// events first, and calls run side by side.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "album_art_commands/album_art_commands.h"
#include "database/database.h"
#include "effects_commands/effects_commands.h"
#include "export_commands/export_commands.h"
#include "loop_commands/loop_commands.h"
#include "mixer_commands/mixer_commands.h"
#include "musicbrainz_commands/musicbrainz_commands.h"
#include "recording_commands/recording_commands.h"
#include "search_commands/search_commands.h"
#include "secret_store/secret_store.h"
#include "shell_mcp/shell_mcp.h"
#include "support/analysable_track.h"
#include "support/env.h"
#include "support/http_stand_in.h"
#include "support/test_shell.h"
#include "support/wait.h"
#include "webshell/executor.h"
#include "webshell/invocation.h"
#include "webshell/legacy_invoke.h"

namespace torvex::webshell {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Upper limit for one answer. Waiting ends as soon as the answer is there, so only a call that
// does not answer costs the full time.
constexpr auto kAnswerWait = std::chrono::seconds(60);

// A recording as the stand-in MusicBrainz service answers it.
constexpr const char* kRecording = R"({"id":"rec-1","title":"Real Song","length":215000,
  "artist-credit":[{"artist":{"id":"a1","name":"Real Band"}}],
  "releases":[{"id":"rel-1","title":"Real Album","date":"2001-02-03"}]})";

// What a call answered, as the page would see it.
struct Seen {
  // A default Seen, false with a null value, is also what answer_of returns when no answer came in
  // time.
  bool ok = false;
  ordered_json value;  // the value, or the rejection text
};

// Brings both outcomes into one shape, with the rejection text as a JSON string, so that a single
// comparison serves values and rejections.
Seen seen(const CommandAnswer& answer) {
  if (answer) return {true, *answer};
  return {false, ordered_json(answer.error())};
}

// The leading word keeps a value and a rejection with the same text apart. Comparing the dumped
// text is stricter than comparing JSON values: 0 and 0.0 differ, and so does the order of an
// object's members, which ordered_json preserves.
std::string show(const Seen& s) { return (s.ok ? "value " : "rejection ") + s.value.dump(); }

// One call and what its answer holds at `pointer` ("" the whole answer).
struct Step {
  const char* command;
  const char* args;
  // Whether a value is expected; false stands for a rejection.
  bool ok;
  const char* pointer;
  // Parsed and dumped again before the comparison, so spacing is free, but member order and number
  // form count: 1000.0 does not match 1000. A text, and thus every rejection, needs its own JSON
  // quotes.
  const char* expected;  // JSON
};

class AsyncRoutes : public ::testing::Test {
 protected:
  // Sends the call through the router; its answer once it comes.
  std::future<CommandAnswer> start(const std::string& command, std::variant<std::string, RawBytes> args) {
    // The answer may come from an executor task after this function has returned, so the callback
    // shares ownership of the promise. The promise takes one answer: a second set_value would
    // throw. If the callback were destroyed without an answer, the future would become ready and
    // get() would throw a broken-promise error.
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answered->get_future();
    Invocation call(command, std::move(args), "main",
                    [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); });
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(handler_.handle(call)) << command << " is not routed";
    return future;
  }
  Seen answer_of(const std::string& command, std::variant<std::string, RawBytes> args) {
    auto future = start(command, std::move(args));
    // On a timeout the failure is recorded and the caller goes on with a default Seen. Dropping
    // the future does not block, since it belongs to a promise and was not made by std::async.
    if (future.wait_for(kAnswerWait) != std::future_status::ready) {
      ADD_FAILURE() << command << " never answered";
      return {};
    }
    return seen(future.get());
  }
  // JSON text goes through with_temp first; the bytes variant below sends its payload untouched.
  Seen invoke(const std::string& command, const std::string& args) { return answer_of(command, with_temp(args)); }
  Seen invoke_bytes(const std::string& command, std::string bytes) {
    return answer_of(command, RawBytes{std::move(bytes)});
  }

  // Runs the steps in order, each checked at its pointer.
  void run_steps(std::span<const Step> steps) {
    for (const Step& s : steps) {
      // Every step is a call on the fixture's one shell, so a step sees what the earlier ones have
      // set.
      const Seen got = invoke(s.command, s.args);
      const ordered_json::json_pointer pointer(s.pointer);
      // A member missing from a value becomes the text "<absent>", so the step fails with a
      // readable difference where at() would throw. The rejecting steps use the empty pointer,
      // which selects the whole text.
      const ordered_json at = !got.ok || got.value.contains(pointer) ? got.value.at(pointer) : ordered_json("<absent>");
      EXPECT_EQ(show({got.ok, at}), show({s.ok, ordered_json::parse(s.expected)})) << s.command << " " << s.args;
    }
  }

  // "$TMP" in a call's arguments names the test's private folder.
  std::string with_temp(std::string text) const {
    const std::string folder = shell_.temp().path().string();
    // The search resumes behind the inserted folder: with a match at 10 and a folder of 20
    // characters it goes on at 30. Inserted text is therefore not searched again, and the loop
    // ends even if the folder's own name held the placeholder.
    for (auto at = text.find("$TMP"); at != std::string::npos; at = text.find("$TMP", at + folder.size())) {
      text.replace(at, 4, folder);
    }
    return text;
  }

  // The states the shell's set-up registers, over a library in the shared
  // data folder (the MCP controller aside: it needs the keychain).
  void manage_states() {
    auto opened = open_library(shell_, kCreatingOpener);
    ASSERT_TRUE(opened) << opened.error();
    // Export, album art, search, loops and effects are all set up on this one handle, so they work
    // on the same library.
    auto shared = std::make_shared<SharedDatabaseHandle>(std::move(*opened));
    auto& states = shell_.handle().states();
    // States are asked for by their type, as CallsRunSideBySide does with RecordingState, so each
    // has to be put under the type its commands read.
    states.put(std::make_shared<export_commands::ExportDatabaseState>(export_commands::ExportDatabaseState{shared}));
    auto art = album_art_commands::init_album_art_manager(shell_.data_dir(), shared);
    ASSERT_TRUE(art) << art.error();
    states.put(*art);
    auto search = search_commands::init_search_executor(*shared);
    ASSERT_TRUE(search) << search.error();
    states.put(*search);
    states.put(loop_commands::init_loop_engine(shared));
    auto effects = effects_commands::init_effects_engine(44100);
    // The engine is made without a database and gets the handle before it is registered, so no
    // command can reach it in between.
    effects_commands::set_effects_database(*effects, shared);
    states.put(effects);
    musicbrainz::ClientSettings settings;
    settings.base_url = musicbrainz_.url() + "/ws/2";
    // No pause between requests is needed against a local server.
    settings.request_spacing = std::chrono::milliseconds(0);
    auto client = musicbrainz_commands::init_musicbrainz_state(settings);
    ASSERT_TRUE(client) << client.error().to_string();
    states.put(*client);
    states.put(mixer_commands::init_mixer());
    states.put(recording_commands::init_recorder());
  }

  // A library row; its id.
  std::int64_t add_track(const fs::path& file, const std::string& title, const std::string& artist) {
    // Opens the library itself and does not use the registered states, so it works with or without
    // manage_states. It returns 0 if the library cannot be opened, which the callers refuse with
    // ASSERT_NE.
    auto db = open_library(shell_, kCreatingOpener);
    EXPECT_TRUE(db) << db.error();
    return db ? test::add_track(*db, file, title, artist) : 0;
  }

  test::ScopedEnv headless_{"TORVEX_HEADLESS", "1"};
  test::HttpStandIn musicbrainz_{[](const test::RecordedRequest& r) {
    test::StandInAnswer a;
    // The path compared here is without the query; the test that checks the limit looks at the
    // request's target. Any other path gets a 404, so a request sent to the wrong place does not
    // pass as an empty result.
    if (r.path == "/ws/2/recording") {
      a.body = std::string(R"({"recordings":[)") + kRecording + "]}";
    } else {
      a.status = 404;
      a.body = R"({"error":"Not Found"})";
    }
    return a;
  }};
  test::TestShell shell_;
  // Held by the fixture as well as by the handler, so that a test can watch how many calls are
  // running.
  std::shared_ptr<Executor> executor_ = std::make_shared<Executor>();
  LegacyInvokeHandler handler_{shell_.handle(), executor_};
};

// ---- rejections before the operation runs ----------------------------------------

struct Refusal {
  // Each row belongs to one of the two tests below, chosen by its managed flag.
  const char* command;
  const char* args;
  bool managed;  // with the set-up's states registered
  const char* text;
};

// The false rows show the order of reading: export_library with no config fails at the config, and
// with a good one at dbState. A true row has its states registered, so that a missing state cannot
// hide the argument's own rejection. 4294967296 is one more than the largest u32. The column in
// the duplicate-field text counts within the config object alone, which is 55 characters long, so
// it points at its closing brace. The last two texts have no frame, because those commands look up
// their state in their own bodies.
const Refusal kRefusals[] = {
    {"get_mixer_state", "{}", false, "state not managed for field `state` on command `get_mixer_state`"},
    // The state comes first: a bad argument is not looked at.
    {"set_deck_volume", R"({"deck":1})", false, "state not managed for field `state` on command `set_deck_volume`"},
    {"execute_search", R"({"query":"x"})", false,
     "state not managed for field `searchState` on command `execute_search`"},
    {"export_library", R"({"config":{"format":"rekordbox","output_path":"x.xml"}})", false,
     "state not managed for field `dbState` on command `export_library`"},
    // The configuration comes before the library.
    {"export_library", "{}", false,
     "invalid args `config` for command `export_library`: command export_library missing required key config"},
    {"get_recent_plays", R"({"limit":-1})", false,
     "invalid args `limit` for command `get_recent_plays`: invalid value: integer `-1`, expected u64"},
    {"get_search_history", R"({"limit":-1})", false,
     "invalid args `limit` for command `get_search_history`: invalid value: integer `-1`, expected u64"},
    {"get_top_tracks", R"({"limit":2.5})", false,
     "invalid args `limit` for command `get_top_tracks`: invalid type: floating point `2.5`, expected u64"},
    {"search_musicbrainz", R"({"query":"x","limit":3.5})", true,
     "invalid args `limit` for command `search_musicbrainz`: invalid type: floating point `3.5`, expected u32"},
    {"set_auto_loop", R"({"trackId":"1","beats":4294967296,"currentPosition":0,"bpm":120})", true,
     "invalid args `beats` for command `set_auto_loop`: invalid value: integer `4294967296`, expected u32"},
    {"cache_beatgrid_for_loop", R"({"trackId":7})", true,
     "invalid args `trackId` for command `cache_beatgrid_for_loop`: invalid type: integer `7`, expected a string"},
    {"analyze_track", R"({"trackId":"7"})", false,
     "invalid args `trackId` for command `analyze_track`: invalid type: string \"7\", expected i64"},
    {"resolve_duplicate_group", R"({"groupId":"1","keepTrackId":2})", false,
     "invalid args `keepTrackId` for command `resolve_duplicate_group`: invalid type: integer `2`, expected a string"},
    {"set_crossfader_position", R"({"position":null})", true,
     "invalid args `position` for command `set_crossfader_position`: invalid type: unit value, expected f32"},
    {"analyze_library", R"({"forceReanalyze":"yes"})", false,
     "invalid args `forceReanalyze` for command `analyze_library`: invalid type: string \"yes\", expected a boolean"},
    {"set_loop_region", R"({"trackId":"1","startTime":0,"enabled":true})", true,
     "invalid args `endTime` for command `set_loop_region`: command set_loop_region missing required key endTime"},
    // Records: their own snake_case fields, strictly.
    {"scan_for_duplicates", R"({"config":{"fingerprint_threshold":0.9}})", false,
     "invalid args `config` for command `scan_for_duplicates`: missing field `metadata_threshold`"},
    {"update_track_tags", R"({"request":{"title":"x"}})", false,
     "invalid args `request` for command `update_track_tags`: missing field `path`"},
    {"export_library", R"({"config":{"format":"serato","output_path":"x","output_path":"y"}})", true,
     "invalid args `config` for command `export_library`: duplicate field `output_path` at line 1 column 55"},
    {"get_auto_dj_suggestions", R"({"currentTrackId":1,"config":{"energy_flow":7}})", false,
     "invalid args `config` for command `get_auto_dj_suggestions`: invalid type: integer `7`, expected enum "
     "EnergyFlow"},
    // States the commands find themselves.
    {"get_mcp_status", "{}", false, "MCP controller not initialized"},
    {"get_album_art_stats", "{}", false, "Album art cache not initialized"},
};

// Takes the rows that need registered states and leaves the others to the next test. All rows
// share one shell, which works because each is refused.
TEST_F(AsyncRoutes, RefusesWhatTheCommandCannotTake) {
  manage_states();
  for (const Refusal& c : kRefusals) {
    if (!c.managed) continue;
    const Seen got = invoke(c.command, c.args);
    EXPECT_EQ(show(got), show({false, c.text})) << c.command << " " << c.args;
  }
}

// Here manage_states is left out on purpose: the rows about states are refused only because
// nothing was registered.
TEST_F(AsyncRoutes, RefusesWhatTheCommandCannotTakeOnAShellWithoutStates) {
  for (const Refusal& c : kRefusals) {
    if (c.managed) continue;
    const Seen got = invoke(c.command, c.args);
    EXPECT_EQ(show(got), show({false, c.text})) << c.command << " " << c.args;
  }
}

// With the states registered, a refusal can come only from the payload. The second call depends on
// them as well, since get_mixer_state without its state is refused whatever the payload.
TEST_F(AsyncRoutes, ABytesPayloadIsRefusedUnderTheFirstKey) {
  manage_states();
  EXPECT_EQ(show(invoke_bytes("search_musicbrainz", "abc")),
            show({false,
                  "invalid args `query` for command `search_musicbrainz`: command search_musicbrainz expected "
                  "a value for key query but the IPC call used a bytes payload"}));
  // A command that reads nothing takes any payload.
  EXPECT_TRUE(invoke_bytes("get_mixer_state", "abc").ok);
}

// ---- answers ------------------------------------------------------------------------

// Run in order on one shell: setters are checked through their readers.
const Step kSteps[] = {
    // mixer
    {"set_deck_volume", R"({"deck":"B","volume":0.5,"app":"ignored"})", true, "", "null"},
    {"set_crossfader_curve", R"({"curve":"sharp"})", true, "", "null"},
    {"toggle_headphone_cue", R"({"deck":"a","enabled":true})", true, "", "null"},
    {"get_mixer_state", "{}", true, "/deck_b/volume", "0.5"},
    {"get_mixer_state", "{}", true, "/crossfader_curve", R"("sharp")"},
    {"get_mixer_state", "{}", true, "/deck_a/cue_enabled", "true"},
    {"set_deck_gain", R"({"deck":"c","gainDb":1})", false, "", R"("Invalid deck: c. Must be 'a' or 'b'")"},
    {"get_vu_levels", "{}", true, "/deck_a_level", "0.0"},
    // effects: every value of set_reverb and set_delay is optional
    {"set_reverb", "{}", true, "", "null"},
    {"set_delay", R"({"time":null,"feedback":0.5})", true, "", "null"},
    {"set_filter", R"({"filterType":"highpass","cutoff":1000,"resonance":0.25})", true, "", "null"},
    {"get_effects_state", "{}", true, "/filter",
     R"({"enabled":false,"filter_type":"highpass","cutoff_hz":1000.0,"resonance":0.25})"},
    {"get_effects_state", "{}", true, "/delay/feedback", "0.5"},
    {"toggle_effect", R"({"effect":"chorus","enabled":true})", false, "", R"("Unknown effect: chorus")"},
    {"save_effects_preset", R"({"name":"warm"})", true, "", "null"},
    {"list_effects_presets", "{}", true, "/0/name", R"("warm")"},
    {"load_effects_preset", R"({"name":"cold"})", false, "", R"("Failed to load preset: Query returned no rows")"},
    // loops: the track id is a text
    {"set_loop_region", R"({"trackId":"7","startTime":1.0,"endTime":3.0,"enabled":true})", true, "", "null"},
    {"get_loop_state", "{}", true, "",
     R"({"active":true,"track_id":"7","start_time":1.0,"end_time":3.0,"loop_size_beats":null,"auto_loop":false})"},
    {"toggle_loop", R"({"enabled":false,"deck":"z"})", false, "", R"("deck must be 'a', 'b', 'c', or 'd'")"},
    {"set_auto_loop", R"({"trackId":"7","beats":5,"currentPosition":0,"bpm":120,"deck":null})", false, "",
     R"("Loop size must be 4, 8, 16, or 32 beats, got 5")"},
    {"clear_loop", "{}", true, "", "null"},
    {"get_loop_state", "{}", true, "/active", "false"},
    // recording
    {"get_recording_state", "{}", true, "/is_recording", "false"},
    {"stop_recording", "{}", false, "", R"("Failed to stop recording: Not recording. Nothing to stop.")"},
    // analysis, beat grids, cues (track 1 has no file)
    {"get_analysis_stats", "{}", true, "/total_tracks", "1"},
    {"get_tracks_by_bpm_range", R"({"minBpm":100,"maxBpm":140})", true, "", "[]"},
    {"get_beatgrid_stats", "{}", true, "", R"({"total_tracks":1,"beatgrids_generated":0,"coverage_percentage":0.0})"},
    {"get_beatgrid_cmd", R"({"trackId":1})", true, "", "null"},
    // auto-DJ
    {"record_track_play", R"({"trackId":1,"sessionId":null})", true, "", "null"},
    {"get_recent_plays", R"({"limit":5})", true, "", "[1]"},
    {"get_auto_dj_stats", "{}", true, "/total_plays", "1"},
    {"clear_play_history", "{}", true, "", "null"},
    {"get_recent_plays", R"({"limit":5})", true, "", "[]"},
    // search
    {"execute_search", R"({"query":"artist:Nobody"})", true, "", "[]"},
    {"save_search", R"({"name":"mine","query":"bpm:>120"})", true, "", "1"},
    {"get_saved_searches", "{}", true, "/0/name", R"("mine")"},
    {"get_search_history", R"({"limit":10})", true, "/0/query", R"("artist:Nobody")"},
    {"clear_search_cache", "{}", true, "", "null"},
    // duplicates: ids are texts
    {"get_duplicate_groups", R"({"statusFilter":null})", true, "", "[]"},
    {"dismiss_duplicate_group", R"({"groupId":"x"})", false, "", R"("Invalid group_id: x")"},
    // album art, statistics, MusicBrainz
    {"get_album_art_stats", "{}", true, "/total_images", "0"},
    {"get_top_tracks", "{}", true, "/0/play_count", "1"},
    {"get_top_tracks", R"({"limit":0})", true, "", "[]"},
    {"is_statistics_cache_valid", "{}", true, "", "false"},
    {"get_enrichment_stats", "{}", true, "/total_tracks", "1"},
    {"search_musicbrainz", R"({"query":"Real Song","limit":3})", true, "/0/title", R"("Real Song")"},
    // export and tags
    {"get_export_formats", "{}", true, "/2/id", R"("traktor")"},
    {"get_suggested_filename", R"({"format":"serato"})", true, "", R"("Torvex DJ - All Tracks")"},
    {"export_library", R"({"config":{"format":"traktor","output_path":"$TMP/collection.nml"}})", true,
     "/exported_tracks", "1"},
    {"update_track_tags", R"({"request":{"path":"$TMP/none.mp3","title":"x"}})", true, "/success", "false"},
};

TEST_F(AsyncRoutes, EachCommandAnswersItsOperationsValue) {
  manage_states();
  // The steps count on this being the only row of a new library: they address it as track 1 and
  // expect totals of 1. The audio file is never written; the row alone is enough for them.
  ASSERT_NE(add_track(shell_.temp() / "absent.wav", "absent", "Artist"), 0);
  // Many steps depend on earlier ones. record_track_play makes get_recent_plays answer [1], and
  // clear_play_history makes it answer [] again. The later get_top_tracks still expects a play
  // count of 1, so clearing the history must leave that count alone.
  run_steps(kSteps);
  // The last recorded request belongs to search_musicbrainz, as the steps after it only export and
  // write tags. The answer is canned and the same for any limit, so only the request can show that
  // the limit was passed on.
  EXPECT_NE(musicbrainz_.requests().back().target.find("limit=3"), std::string::npos);
  // The step named this file through the placeholder, so its presence shows both that the folder
  // was filled in and that the export wrote to disk.
  EXPECT_TRUE(fs::exists(shell_.temp() / "collection.nml"));
}

// The first two rows read the starting status before the third changes it. The third leaves the
// token revealed, and the test relies on that after the steps; the refused "yes" that follows must
// not undo it. set_mcp_enabled is tried only without its key, so these steps do not enable the
// controller.
const Step kMcpSteps[] = {
    {"get_mcp_status", "{}", true, "/enabled", "false"},
    {"get_mcp_status", "{}", true, "/token_revealed", "false"},
    {"set_mcp_token_revealed", R"({"revealed":true})", true, "/token_revealed", "true"},
    {"set_mcp_token_revealed", R"({"revealed":"yes"})", false, "",
     R"("invalid args `revealed` for command `set_mcp_token_revealed`: invalid type: string \"yes\", expected a boolean")"},
    {"set_mcp_enabled", "{}", false, "",
     R"("invalid args `enabled` for command `set_mcp_enabled`: command set_mcp_enabled missing required key enabled")"},
};

TEST_F(AsyncRoutes, TheMcpCommandsAnswerTheRegisteredControllersStatus) {
  // A known token is stored before the controller is made, so the test can look for exactly this
  // text in the snippet.
  ASSERT_TRUE(secret_store::set_mcp_bearer_token("0123456789abcdef0123456789abcdef"));
  // The only state this test needs. manage_states leaves the controller out, so it is registered
  // here.
  shell_.handle().states().put(mcp::init_controller(shell_.handle()));
  run_steps(kMcpSteps);
  const Seen status = invoke("get_mcp_status", "{}");
  EXPECT_NE(status.value["claude_code_snippet"].get<std::string>().find("0123456789abcdef0123456789abcdef"),
            std::string::npos)
      << "revealed, the snippet carries the token";
  // Takes the token out of the store again, so that it does not stay behind after the test.
  EXPECT_TRUE(secret_store::delete_mcp_bearer_token());
}

// ---- events and concurrency ---------------------------------------------------------

TEST_F(AsyncRoutes, ALibraryAnalysisSendsOneProgressEventPerTrackAndAClosingOneBeforeItsAnswer) {
  // Real audio is written for each row, as all three tracks have to be analysed successfully. No
  // states are registered: the command works without them.
  for (const char* name : {"a", "b", "c"}) {
    const fs::path file = shell_.temp() / (std::string(name) + ".wav");
    test::write_analysable_track(file, 120.0, 6.0);
    ASSERT_NE(add_track(file, name, name), 0);
  }
  const Seen answer = invoke("analyze_library", "{}");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.dump(),
            R"({"current":3,"total":3,"current_track":"","status":"completed","completed_count":3,"failed_count":0})");
  const auto events = shell_.payloads("analysis:progress");
  // Must stop the test on another count, because the events are indexed below. Three tracks give
  // three events, and the closing one makes four.
  ASSERT_EQ(events.size(), 4u);
  // Each event is sent before its track is finished: current counts from 1 and completed_count
  // holds the tracks already done, so the pairs are 1 and 0, 2 and 1, 3 and 2.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["current"], i + 1);
    EXPECT_EQ(events[i]["status"], "analyzing");
    EXPECT_EQ(events[i]["completed_count"], i);
  }
  // The second event names the second track added, so the tracks are taken in the order of their
  // rows.
  EXPECT_EQ(events[1]["current_track"], "b");
  // The closing event and the answer are the same object, so a page may take the final counts from
  // either.
  EXPECT_EQ(events[3], answer.value);
  // Analysed now, nothing is left to do unless forced.
  EXPECT_EQ(invoke("analyze_library", R"({"forceReanalyze":false})").value["total"], 0);
  // Forcing takes all three again, although the unforced call just before found nothing to do.
  EXPECT_EQ(invoke("analyze_library", R"({"forceReanalyze":true})").value["completed_count"], 3);
}

TEST_F(AsyncRoutes, CallsRunSideBySide) {
  manage_states();
  // The same recorder that the commands use, so locking it here holds them up.
  auto recorder = shell_.handle().states().get<recording_commands::RecordingState>();
  ASSERT_TRUE(recorder);
  // Declared outside the block, so that the futures outlive the lock and can be read after it is
  // released.
  std::future<CommandAnswer> first;
  std::future<CommandAnswer> second;
  {
    // Both calls wait inside their bodies for the recorder while a third,
    // on another state, answers.
    auto held = recorder->mutex.lock();
    // Both calls need the recorder's lock, which this thread holds until the block ends. Inside
    // the block only commands that do without the recorder may be invoked and waited for; any
    // other would use up the whole answer wait.
    first = start("get_recording_state", std::string("{}"));
    second = start("get_recording_state", std::string("{}"));
    // Waits until both tasks have started. Neither can finish while the lock is held, so the count
    // stays at 2, and the next call is certain to overlap with them.
    ASSERT_TRUE(test::wait_until([&] { return executor_->running() == 2; })) << executor_->running();
    EXPECT_TRUE(invoke("get_mixer_state", "{}").ok);
    // A wait of zero seconds only polls: timeout means that there is no answer yet. With this the
    // third call is known to have overtaken the first two.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  // The lock was released at the end of the block, so both calls can now finish, in either order.
  for (auto* f : {&first, &second}) {
    ASSERT_EQ(f->wait_for(kAnswerWait), std::future_status::ready);
    const auto answer = f->get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["is_recording"], false);
  }
  // The two waiting calls and the mixer call were running at the same moment. An executor that ran
  // calls one after another would not reach 3.
  EXPECT_GE(executor_->peak_running(), 3u);
}

}  // namespace
}  // namespace torvex::webshell
