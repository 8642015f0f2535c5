/*
 * Drives the prep tools by name through dispatch_tool and holds their JSON answers and error texts
 * against the prep_jobs layer, the database and the files on disk. error_of and value_of split an
 * answer into its two outcomes, and status_at_end polls a job through the tools until it has left
 * the running state. The PrepTools fixture initialises the core on a temporary folder; the plain
 * tests go without and look at names and refusals. A start is refused while a job runs, so tests
 * wait for one job to end before they start the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent_loop/agent_loop.h"
#include "assistants/agent_loop/tool_answers.h"
#include "database/database.h"
#include "ffi_common/core_state.h"
#include "mcp_params/mcp_params.h"
#include "models/models.h"
#include "prep_jobs/prep_jobs.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Granted to a single job, not to a whole test: a test that waits for seven jobs in turn may use
// it seven times over.
constexpr auto kJobDeadline = std::chrono::seconds(90);

// Expects a refusal and returns its text. An answer that succeeds instead is recorded as a failure
// with its JSON, and the empty string then makes the caller's comparison fail too, without
// touching an error that does not exist.
std::string error_of(std::string_view tool, const json& args) {
  auto answer = dispatch_tool(tool, args);
  EXPECT_FALSE(answer) << tool << " answered " << (answer ? answer->dump() : "");
  return answer ? std::string() : answer.error().text;
}

// The counterpart of error_of. A refusal fails the test without stopping it and yields a null
// json, so a caller that goes on to read fields has to reckon with null.
json value_of(std::string_view tool, const json& args) {
  auto answer = dispatch_tool(tool, args);
  EXPECT_TRUE(answer) << tool << ": " << (answer ? "" : answer.error().text);
  return answer ? *answer : json();
}

// The job's status, read through the tool, once it is no longer running.
json status_at_end(std::uint64_t job_id) {
  // Declared outside the lambda, so that the failure message and the return value both see the
  // last answer polled.
  json status;
  // EXPECT rather than ASSERT: gtest's fatal assertions work only in functions that return void,
  // and this one hands back a json.
  EXPECT_TRUE(test::wait_until(
      [&] {
        // A refused poll gives null, which counts as not ended yet. An unknown id therefore runs
        // into the deadline and does not pass for a finished job.
        status = value_of("prep_job_status", json{{"jobId", job_id}});
        return status.is_object() && status["state"] != "running";
      },
      kJobDeadline))
      << "job " << job_id << " still running: " << status.dump();
  return status;
}

// A stereo click track of the given length at 120 BPM.
void write_clicks(const fs::path& path, double seconds) {
  // Makes the parent folders a caller names in passing, such as "first" or "a"; for a folder that
  // exists already the call changes nothing.
  fs::create_directories(path.parent_path());
  const auto mono = test::click_track(120.0, 44100, seconds);
  std::vector<float> stereo;
  // Interleaves the one channel into left and right: the samples a, b become a, a, b, b, hence
  // twice the size.
  stereo.reserve(mono.size() * 2);
  for (float s : mono) {
    stereo.push_back(s);
    stereo.push_back(s);
  }
  test::write_wav(path, stereo, 2, 44100);
}

// Gives a test an initialised core whose library starts empty. The assertion in SetUp is fatal, so
// gtest skips the test body when initialisation fails. Nothing shuts the core down again, which
// suits a runner that gives a test a process of its own.
class PrepTools : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ffi::initialize(data_.path().string())); }

  // Asks the core for its database at the time of the call, so assertions look at the same library
  // the tools write to. Without a database value() throws, which gtest reports as a failure of the
  // test.
  database::Database db() const { return ffi::database().value(); }

  // The core's data folder, built with the fixture and so before SetUp reads its path. Tests reach
  // into it for music_library.db and .torvex-trash.
  test::TempDir data_;
};

// A count of exactly 1 catches both a name that is missing and one that is registered twice. The
// two key tools must be absent from the wired names and still answer with a text of their own; the
// key and the confirmation sent along do not alter it.
TEST(PrepToolNames, ThirteenAreWiredAndTheAcoustidKeyToolsAnswerTheUnwiredText) {
  const std::vector<std::string_view> wired{"prep_job_status",        "prep_active_job",
                                            "prep_library_stats",     "prep_duplicate_groups",
                                            "prep_import_start",      "prep_analyze_start",
                                            "prep_separate_start",    "prep_fingerprint_start",
                                            "prep_enrich_start",      "prep_duplicates_scan_start",
                                            "prep_job_cancel",        "prep_duplicates_dismiss",
                                            "prep_duplicates_resolve"};
  const auto names = wired_tool_names();
  for (std::string_view name : wired) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  for (std::string_view name : {"prep_set_acoustid_key", "prep_acoustid_key_status"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    EXPECT_EQ(error_of(name, json{{"key", "abc"}, {"confirm", true}}),
              "tool '" + std::string(name) + "' is registered but not yet wired for the in-app copilot");
  }
}

// ---- without the core's initialisation ---------------------------------------

TEST(PrepToolsUninitialised, ToolsOfTheDataFolderAnswerNotInitialisedAndTheJobTableStillAnswers) {
  // Complete and confirmed, so the call gets past the reading of its arguments and the refusal
  // comes from the uninitialised core.
  const json resolve{{"groupId", 1}, {"keepTrackId", 1}, {"confirm", true}};
  // In these braces {"/music"} builds a JSON array of one string, so the import gets a proper list
  // here; the bare "/music" further down is a string and is refused for its shape.
  const std::vector<std::pair<std::string_view, json>> cases{
      {"prep_import_start", json{{"folders", {"/music"}}}},
      {"prep_analyze_start", json::object()},
      {"prep_separate_start", json::object()},
      {"prep_fingerprint_start", json{{"onlyMissing", false}}},
      {"prep_enrich_start", json::object()},
      {"prep_duplicates_scan_start", json::object()},
      {"prep_library_stats", json::object()},
      {"prep_duplicate_groups", json::object()},
      {"prep_duplicates_dismiss", json{{"groupId", 3}}},
      {"prep_duplicates_resolve", resolve},
  };
  for (const auto& [tool, args] : cases) EXPECT_EQ(error_of(tool, args), test::kToolNotInitialized) << tool;

  // The arguments are read before any handle is taken.
  EXPECT_EQ(error_of("prep_import_start", json{{"folders", "/music"}}), "folders must be an array of absolute paths");
  EXPECT_TRUE(
      error_of("prep_duplicates_resolve", json::object()).starts_with("invalid prep_duplicates_resolve args: "));

  // No job was started by any of them.
  EXPECT_EQ(value_of("prep_active_job", json::object()), (json{{"job_id", nullptr}}));
  // Status and cancel look the id up in the job table, which exists without a data folder, so they
  // answer with their own text and not with the not-initialised one.
  EXPECT_EQ(error_of("prep_job_status", json{{"jobId", 1}}), "unknown prep job id 1");
  EXPECT_EQ(error_of("prep_job_cancel", json{{"jobId", 1}}), "unknown prep job id 1");
}

// ---- arguments and errors ---------------------------------------------------------

TEST_F(PrepTools, JobIdsThatAreNotInTheTableOrNotNumbersAreNamedAsTheyWereRead) {
  // An id that cannot be read becomes 0, which the table does not hold. So -3 does not wrap round,
  // 2.5 is not cut to 2, and a bare array is not taken by position. Text is trimmed and may carry
  // a plus sign: " +77 " gives 77. The largest 64-bit value, 18446744073709551615, survives whole,
  // while the text one higher no longer fits and falls back to 0.
  const std::vector<std::pair<json, std::string>> cases{
      {json::object(), "0"},
      {json{{"jobId", 0}}, "0"},
      {json{{"jobId", "abc"}}, "0"},
      {json{{"jobId", -3}}, "0"},
      {json{{"jobId", 2.5}}, "0"},
      {json{{"jobId", nullptr}}, "0"},
      {json{{"jobId", " +77 "}}, "77"},
      {json{{"jobId", "18446744073709551616"}}, "0"},
      {json{{"jobId", 18446744073709551615ull}}, "18446744073709551615"},
      {json::array({5}), "0"},
  };
  for (const auto& [args, id] : cases) {
    EXPECT_EQ(error_of("prep_job_status", args), "unknown prep job id " + id) << args.dump();
    EXPECT_EQ(error_of("prep_job_cancel", args), "unknown prep job id " + id) << args.dump();
  }
}

TEST_F(PrepTools, ImportFoldersMustBeAListOfAbsolutePaths) {
  const std::string not_a_list = "folders must be an array of absolute paths";
  // The shape comes first, then emptiness, then the paths. {"/music", 4} is an array whose one
  // number spoils the list, and {{"path", "/music"}} is an object. Of two relative paths the first
  // in the list is named. Paths are not trimmed: " /music" starts with a space, counts as
  // relative, and shows up in the text with that space.
  const std::vector<std::pair<json, std::string>> cases{
      {json::object(), not_a_list},
      {json{{"folders", "/music"}}, not_a_list},
      {json{{"folders", {"/music", 4}}}, not_a_list},
      {json{{"folders", {{"path", "/music"}}}}, not_a_list},
      {json{{"folders", nullptr}}, not_a_list},
      {json::array({"/music"}), not_a_list},
      {json{{"folders", json::array()}}, "folders must not be empty \u2014 pass at least one absolute path"},
      {json{{"folders", {"/music", "music", "also/relative"}}}, "library folder must be an absolute path: music"},
      {json{{"folders", {" /music"}}}, "library folder must be an absolute path:  /music"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(error_of("prep_import_start", args), text) << args.dump();
  // None of the refused imports may leave a job behind, or later starts would be turned away.
  EXPECT_EQ(value_of("prep_active_job", json::object()), (json{{"job_id", nullptr}}));
}

TEST_F(PrepTools, DismissAndResolveOfGroupsThatDoNotExistAnswerTheDuplicatesError) {
  // Without a groupId the call still reaches the lookup and ends in the same missing-row text as
  // an id that matches nothing. Resolve has a text of its own that names the group.
  EXPECT_EQ(error_of("prep_duplicates_dismiss", json::object()), "duplicates_error: Query returned no rows");
  EXPECT_EQ(error_of("prep_duplicates_dismiss", json{{"groupId", "4"}}), "duplicates_error: Query returned no rows");
  EXPECT_EQ(error_of("prep_duplicates_dismiss", json{{"groupId", 999}}), "duplicates_error: Query returned no rows");
  EXPECT_EQ(error_of("prep_duplicates_resolve", json{{"groupId", 999}, {"keepTrackId", 1}, {"confirm", true}}),
            "duplicates_error: duplicate group 999 not found");
  EXPECT_EQ(value_of("prep_duplicate_groups", json::object()), (json{{"count", 0}, {"groups", json::array()}}));
}

TEST_F(PrepTools, ResolveArgumentsThatTheRecordRefusesAnswerTheReadersTextWithTheToolsPrefix) {
  // Refused in turn: null, values given by position, an empty object, a missing confirm, a word
  // for a number, "yes" for a boolean, and a field the record does not know. The expected text
  // comes from the same reader the record uses, so its wording may change there while this test
  // still holds the prefix and the passing on.
  const std::vector<json> cases{
      json(nullptr),
      json::array({1, 2, false, true}),
      json::object(),
      json{{"groupId", 1}, {"keepTrackId", 2}},
      json{{"groupId", "one"}, {"keepTrackId", 2}, {"confirm", true}},
      json{{"groupId", 1}, {"keepTrackId", 2}, {"confirm", true}, {"deleteFiles", "yes"}},
      json{{"groupId", 1}, {"keepTrackId", 2}, {"confirm", true}, {"extra", 1}},
  };
  for (const json& args : cases) {
    const auto read = mcp_params::deserialize<mcp_params::PrepDuplicateResolveParams>(args);
    // Fatal, because the next line reads read.error(), which exists only when the reading failed.
    ASSERT_FALSE(read) << args.dump();
    EXPECT_EQ(error_of("prep_duplicates_resolve", args),
              "invalid prep_duplicates_resolve args: " + read.error().message())
        << args.dump();
  }
}

TEST_F(PrepTools, StatsCountTheLibraryAndAnUnreadableLibraryIsADatabaseError) {
  const json stats = value_of("prep_library_stats", json::object());
  // Compared whole with the function underneath, so a field added, dropped or renamed by the tool
  // would show.
  EXPECT_EQ(stats, prep_jobs::library_stats(db()).value());
  EXPECT_EQ(stats["total"], 0);

  // The library file replaced by a folder: the connection cannot open.
  fs::remove(data_.path() / "music_library.db");
  // The swap comes after a successful initialisation, so the error has to arise when a tool opens
  // the library and not at start-up.
  fs::create_directory(data_.path() / "music_library.db");
  // groupId is there for dismiss; the other two get it as well and end in the same kind of error,
  // so one argument object serves the three.
  for (std::string_view tool : {"prep_library_stats", "prep_duplicate_groups", "prep_duplicates_dismiss"})
    EXPECT_TRUE(error_of(tool, json{{"groupId", 1}}).starts_with("[database_error] ")) << tool;
}

// ---- jobs on a real library ------------------------------------------------------

// A job held open by the test, so that what the tools answer while one runs
// does not depend on how fast a real job ends.
TEST_F(PrepTools, WhileAJobRunsStartsAreRefusedAndACancelEndsIt) {
  // The body loops until its context reports a cancel, so the job lasts exactly as long as the
  // test needs it: prep_job_cancel further down is what ends it.
  auto held = prep_jobs::start_job(prep_jobs::JobKind::Import, [](const prep_jobs::JobCtx& ctx) {
    // These three values come back in the status as done, total and current; "holding" is the mark
    // the test waits for.
    ctx.set_progress(1, 4, "holding");
    while (!ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An ordinary outcome, yet the job is expected to end as cancelled and not as done: the
    // request decides the final state, not what the body returns.
    return prep_jobs::JobOutcome{};
  });
  ASSERT_TRUE(held) << held.error();
  const std::uint64_t id = *held;

  // No wait is needed here: the job counts as active as soon as start_job has returned its id.
  EXPECT_EQ(value_of("prep_active_job", json::object()), (json{{"job_id", id}}));
  // The refusal names the job that holds the slot, by id and kind, and not the tool that was
  // turned away.
  const std::string refusal = "a prep job is already running (job " + std::to_string(id) +
                              " \u2014 import); wait for it to finish or cancel it";
  // A list that reads well, so the refusal can only be due to the running job and not to the
  // arguments.
  const json folders{{"folders", {data_.path().string()}}};
  // These five need no argument, so an empty object takes them as far as the check for a running
  // job.
  for (std::string_view tool : {"prep_analyze_start", "prep_separate_start", "prep_fingerprint_start",
                                "prep_enrich_start", "prep_duplicates_scan_start"})
    EXPECT_EQ(error_of(tool, json::object()), refusal) << tool;
  EXPECT_EQ(error_of("prep_import_start", folders), refusal);

  // The body publishes its progress on its own thread.
  json running;
  ASSERT_TRUE(test::wait_until([&] {
    running = value_of("prep_job_status", json{{"jobId", id}});
    return running["current"] == "holding";
  })) << running.dump();
  // Two separate reads can be compared whole because the body no longer changes its progress once
  // it loops.
  EXPECT_EQ(running, *prep_jobs::job_status(id));
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["done"], 1);
  EXPECT_EQ(running["total"], 4);
  EXPECT_EQ(running["kind"], "import");

  // The id goes in as text and comes back as a number, which shows the loose reading at work on a
  // real job.
  EXPECT_EQ(value_of("prep_job_cancel", json{{"jobId", std::to_string(id)}}), (json{{"ok", true}, {"job_id", id}}));
  // The cancel answers before the body has noticed it, so the end has to be polled for before
  // prep_active_job can be expected to be null.
  EXPECT_EQ(status_at_end(id)["state"], "cancelled");
  EXPECT_EQ(value_of("prep_active_job", json::object()), (json{{"job_id", nullptr}}));
  // A finished job can still be cancelled, to no effect.
  EXPECT_EQ(value_of("prep_job_cancel", json{{"jobId", id}}), (json{{"ok", true}, {"job_id", id}}));
  EXPECT_EQ(status_at_end(id)["state"], "cancelled");
}

TEST_F(PrepTools, TheLibraryJobsStartWithTheirKindAndFlag) {
  struct Case {
    std::string_view tool;
    json args;
    std::string kind;
    // The flag as the tool should report it, after reading whatever args holds.
    bool only_missing;
  };
  // Left out, onlyMissing is true. The text "false" and the number 0 turn it off, and " Yes "
  // counts as true despite its spaces and capital. A word that is no boolean, and an array given
  // by position, fall back to true and are not refused.
  const std::vector<Case> cases{
      {"prep_analyze_start", json::object(), "analyze", true},
      {"prep_analyze_start", json{{"onlyMissing", "false"}}, "analyze", false},
      {"prep_separate_start", json{{"onlyMissing", 0}}, "separate", false},
      {"prep_fingerprint_start", json{{"onlyMissing", " Yes "}}, "fingerprint", true},
      {"prep_enrich_start", json{{"onlyMissing", "maybe"}}, "enrich", true},
      {"prep_enrich_start", json::array({false}), "enrich", true},
  };
  // Ids must rise strictly. Starting from 0 also rules out 0 itself, the value an unreadable id is
  // turned into.
  std::uint64_t previous = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    const json started = value_of(c.tool, c.args);
    ASSERT_TRUE(started.contains("job_id")) << started.dump();
    const std::uint64_t id = started["job_id"].get<std::uint64_t>();
    EXPECT_GT(id, previous);
    previous = id;
    EXPECT_EQ(started, (json{{"job_id", id}, {"kind", c.kind}, {"only_missing", c.only_missing}}));
    // The wait is needed as well as the check: the next start would be refused while this job
    // runs. How the job ended is left open; only its kind is compared.
    EXPECT_EQ(status_at_end(id)["kind"], c.kind);
  }
  const json scan = value_of("prep_duplicates_scan_start", json{{"onlyMissing", true}});
  // The id is copied from the answer, so this compares the kind and the set of fields: the scan
  // takes no onlyMissing and does not echo the one it was sent.
  EXPECT_EQ(scan, (json{{"job_id", scan["job_id"]}, {"kind", "duplicate_scan"}}));
  EXPECT_EQ(status_at_end(scan["job_id"].get<std::uint64_t>())["state"], "done");
}

// Two copies of one generated file and one other track: imported, analysed,
// scanned, and the copies' group resolved by the tools alone.
TEST_F(PrepTools, ImportScanAndResolutionOfTwoCopiesMoveTheRemovedFileIntoTheDatedTrash) {
  test::TempDir music;
  // Both tracks have the same tempo and sample rate, so the length, 3 seconds against 14, is what
  // sets the other one apart from the copies.
  write_clicks(music / "first/copy.wav", 3.0);
  // copy_file does not make folders, so the second one has to exist first. The copy is identical
  // byte for byte, on which the size comparison at the end relies.
  fs::create_directories(music / "second");
  fs::copy_file(music / "first/copy.wav", music / "second/copy.wav");
  write_clicks(music / "other.wav", 14.0);

  // One folder is named and three files are expected: the import has to go down into first and
  // second as well.
  const json import = value_of("prep_import_start", json{{"folders", {music.path().string()}}});
  ASSERT_TRUE(import.contains("job_id")) << import.dump();
  const std::uint64_t import_id = import["job_id"].get<std::uint64_t>();
  EXPECT_EQ(import, (json{{"job_id", import_id}, {"kind", "import"}}));
  const json imported = status_at_end(import_id);
  EXPECT_EQ(imported["state"], "done") << imported.dump();
  EXPECT_EQ(imported["succeeded"], 3);
  EXPECT_EQ(imported["error_count"], 0);
  EXPECT_EQ(value_of("prep_library_stats", json::object())["total"], 3);

  const json analyze = value_of("prep_analyze_start", json::object());
  const json analysed = status_at_end(analyze["job_id"].get<std::uint64_t>());
  EXPECT_EQ(analysed["state"], "done") << analysed.dump();
  EXPECT_EQ(analysed["succeeded"], 3);
  EXPECT_EQ(value_of("prep_library_stats", json::object())["missing_bpm"], 0);
  // The flag reaches the job: limited to what is missing, nothing is left to
  // measure; over the whole library every track is measured again.
  for (const auto& [args, measured] : {std::pair{json::object(), 0}, std::pair{json{{"onlyMissing", "off"}}, 3}}) {
    const json again = value_of("prep_analyze_start", args);
    const json end = status_at_end(again["job_id"].get<std::uint64_t>());
    EXPECT_EQ(end["state"], "done") << end.dump();
    EXPECT_EQ(end["succeeded"], measured) << args.dump() << " " << end.dump();
  }

  // Runs a scan to its end and then lists the pending groups. Listed earlier, the groups could
  // still be incomplete.
  const auto scan = [&] {
    const json started = value_of("prep_duplicates_scan_start", json::object());
    EXPECT_EQ(status_at_end(started["job_id"].get<std::uint64_t>())["state"], "done");
    return value_of("prep_duplicate_groups", json::object());
  };
  json groups = scan();
  ASSERT_EQ(groups["count"], 1) << groups.dump();
  json group = groups["groups"][0];
  EXPECT_EQ(group["status"], "pending");
  ASSERT_EQ(group["tracks"].size(), 2u) << group.dump();
  EXPECT_EQ(groups, prep_jobs::duplicate_groups_json(db()).value());

  // Dismissed, the group leaves the pending list; a new scan finds it again.
  const std::int64_t dismissed_id = group["id"].get<std::int64_t>();
  EXPECT_EQ(value_of("prep_duplicates_dismiss", json{{"groupId", dismissed_id}}),
            (json{{"ok", true}, {"group_id", dismissed_id}, {"status", "dismissed"}}));
  EXPECT_EQ(value_of("prep_duplicate_groups", json::object())["count"], 0);
  groups = scan();
  ASSERT_EQ(groups["count"], 1) << groups.dump();
  group = groups["groups"][0];
  // Read afresh from the second scan; nothing here assumes that the group found again has the id
  // it had when it was dismissed.
  const std::int64_t group_id = group["id"].get<std::int64_t>();

  // Which copy comes first is left to the scan, so the test takes the order as given and looks the
  // paths up by id.
  const std::int64_t keep = group["tracks"][0]["id"].get<std::int64_t>();
  const std::int64_t removed = group["tracks"][1]["id"].get<std::int64_t>();
  const fs::path kept_path = db().get_track(keep).value().path;
  // Read before the resolution, because that deletes the row the path comes from.
  const fs::path removed_path = db().get_track(removed).value().path;
  ASSERT_NE(kept_path, removed_path);

  // A track outside the group is refused and the group stays pending.
  std::int64_t other = 0;
  for (const models::Track& track : db().get_all_tracks().value())
    if (*track.id != keep && *track.id != removed) other = *track.id;
  // Three tracks less the two copies leave other.wav; 0 stands for none found. The refusal below
  // needs a track that exists but belongs to no group.
  ASSERT_NE(other, 0);
  EXPECT_EQ(error_of("prep_duplicates_resolve",
                     json{{"groupId", group_id}, {"keepTrackId", other}, {"confirm", true}, {"deleteFiles", true}}),
            "duplicates_error: track " + std::to_string(other) + " is not a member of duplicate group " +
                std::to_string(group_id));
  EXPECT_EQ(value_of("prep_duplicate_groups", json::object())["count"], 1);

  const json resolved =
      value_of("prep_duplicates_resolve",
               json{{"groupId", group_id}, {"keepTrackId", keep}, {"deleteFiles", true}, {"confirm", true}});
  EXPECT_EQ(resolved["resolved"], true) << resolved.dump();
  EXPECT_EQ(resolved["group_id"], group_id);
  EXPECT_EQ(resolved["kept_track_id"], keep);
  // Two members less the one kept: one row leaves the library and one file goes to the trash.
  EXPECT_EQ(resolved["removed_from_library"], 1);
  EXPECT_EQ(resolved["files_trashed"], 1);
  EXPECT_EQ(resolved["delete_files"], true);

  EXPECT_TRUE(fs::exists(kept_path));
  EXPECT_FALSE(fs::exists(removed_path));
  std::vector<fs::path> trashed;
  for (const auto& stamp : fs::directory_iterator(data_.path() / ".torvex-trash")) {
    EXPECT_TRUE(stamp.is_directory());
    // <UTC %Y%m%d-%H%M%S>
    const std::string name = stamp.path().filename().string();
    // Eight digits of date, the dash at index 8 and six digits of time make 8 + 1 + 6 = 15
    // characters.
    EXPECT_EQ(name.size(), 15u) << name;
    EXPECT_EQ(name[8], '-') << name;
    for (const auto& file : fs::directory_iterator(stamp.path())) trashed.push_back(file.path());
  }
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].filename(), "copy.wav");
  // The copies were identical, so an equal size shows that the file arrived whole.
  EXPECT_EQ(fs::file_size(trashed[0]), fs::file_size(kept_path));

  EXPECT_FALSE(db().get_track(removed));
  EXPECT_TRUE(db().get_track(keep));
  EXPECT_EQ(value_of("prep_library_stats", json::object())["total"], 2);
  EXPECT_EQ(value_of("prep_duplicate_groups", json::object())["count"], 0);
  // A settled group cannot be resolved a second time. Only the start of the text is compared, up
  // to the group's id.
  EXPECT_TRUE(error_of("prep_duplicates_resolve", json{{"groupId", group_id}, {"keepTrackId", keep}, {"confirm", true}})
                  .starts_with("duplicates_error: duplicate group " + std::to_string(group_id)));
}

// Two copies of one generated file in two folders, imported and scanned by
// the tools: the one pending group they make.
json scanned_copies(const test::TempDir& music) {
  write_clicks(music / "a/copy.wav", 3.0);
  fs::create_directories(music / "b");
  fs::copy_file(music / "a/copy.wav", music / "b/copy.wav");
  // Two strings in braces make an array of two paths here, not a key with its value. Unlike the
  // longer test above, no analysis runs between import and scan: the copies are found without it.
  const json import =
      value_of("prep_import_start", json{{"folders", {(music / "a").string(), (music / "b").string()}}});
  EXPECT_EQ(status_at_end(import["job_id"].get<std::uint64_t>())["succeeded"], 2);
  const json scan = value_of("prep_duplicates_scan_start", json::object());
  EXPECT_EQ(status_at_end(scan["job_id"].get<std::uint64_t>())["state"], "done");
  const json groups = value_of("prep_duplicate_groups", json::object());
  EXPECT_EQ(groups["count"], 1) << groups.dump();
  // Null when there is not exactly one group, so callers check is_object before they read its
  // tracks.
  return groups["count"] == 1 ? groups["groups"][0] : json();
}

TEST_F(PrepTools, AResolutionWithoutDeleteFilesKeepsEveryFileOnDisk) {
  test::TempDir music;
  const json group = scanned_copies(music);
  ASSERT_TRUE(group.is_object());
  // Keeps the second member, where the other tests keep the first: either one may be chosen.
  const std::int64_t keep = group["tracks"][1]["id"].get<std::int64_t>();

  // deleteFiles is left out and must be read, and reported back, as false.
  const json resolved =
      value_of("prep_duplicates_resolve", json{{"groupId", group["id"]}, {"keepTrackId", keep}, {"confirm", true}});
  EXPECT_EQ(resolved["resolved"], true) << resolved.dump();
  EXPECT_EQ(resolved["removed_from_library"], 1);
  EXPECT_EQ(resolved["files_trashed"], 0);
  EXPECT_EQ(resolved["delete_files"], false);
  EXPECT_TRUE(fs::exists(music / "a/copy.wav"));
  EXPECT_TRUE(fs::exists(music / "b/copy.wav"));
  // With nothing to move, not even an empty trash folder may appear.
  EXPECT_FALSE(fs::exists(data_.path() / ".torvex-trash"));
  EXPECT_EQ(db().get_all_tracks()->size(), 1u);
}

TEST_F(PrepTools, AFileThatCannotReachTheTrashKeepsItsRowAndTheGroupPending) {
  test::TempDir music;
  const json group = scanned_copies(music);
  ASSERT_TRUE(group.is_object());
  const std::int64_t keep = group["tracks"][0]["id"].get<std::int64_t>();
  // A file where the trash folder belongs: nothing can be moved into it.
  test::write_file(data_.path() / ".torvex-trash", "in the way");

  const json resolved =
      value_of("prep_duplicates_resolve",
               json{{"groupId", group["id"]}, {"keepTrackId", keep}, {"deleteFiles", true}, {"confirm", true}});
  // The tool still answers with a value. The failure is told inside it: resolved is false and
  // errors has one entry for the one file that could not be moved.
  EXPECT_EQ(resolved["resolved"], false) << resolved.dump();
  EXPECT_EQ(resolved["removed_from_library"], 0);
  EXPECT_EQ(resolved["files_trashed"], 0);
  ASSERT_EQ(resolved["errors"].size(), 1u) << resolved.dump();
  EXPECT_TRUE(fs::exists(music / "a/copy.wav"));
  EXPECT_TRUE(fs::exists(music / "b/copy.wav"));
  // Both rows stay, so the library does not lose sight of a file that is still on disk.
  EXPECT_EQ(db().get_all_tracks()->size(), 2u);
  const json pending = value_of("prep_duplicate_groups", json::object());
  // Still pending, the group stays on the list and can be resolved again once the trash folder can
  // be used.
  EXPECT_EQ(pending["count"], 1);
  EXPECT_EQ(pending["groups"][0]["status"], "pending");
}

}  // namespace
}  // namespace torvex::agent_loop
