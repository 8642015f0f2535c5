// The protocol handler, the dispatch frame, its error mapping and the
// resources, over HTTP on loopback, without an engine.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "webshell/shell_mcp/shell_mcp_support.h"

namespace torvex::test {
namespace {

using nlohmann::json;

// Sends JSON-RPC calls to a shell server started for each test and checks the answers, the
// notifications streamed ahead of them and what was stored. SetUp leaves the server listening on
// port, and a test then opens a McpClient session on it. No engine runs: tools that need one
// answer with an error result, while mixer values are still kept and can be read back. Changing
// calls share a rate limit, so write pauses before sending; the rate limit test instead uses the
// base fixture and sets up a clock of its own before enabling.
class ShellServed : public ShellServer {
 protected:
  void SetUp() override {
    // The base fixture goes first, because serve works on the shell it sets up.
    ShellServer::SetUp();
    port = serve();
  }
  // A write call after the limiter's window of the previous one.
  std::vector<json> write(McpClient& c, const std::string& tool, json args = json::object()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    return c.stream_call(tool, std::move(args));
  }
  std::uint16_t port = 0;
};

TEST_F(ShellServed, InitializeListsTheTwoCapabilitiesAndEveryTool) {
  McpClient c(port, kShellToken);
  const auto init = c.initialize("2025-11-25").json();
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(init["result"]["capabilities"], json::parse(R"({"resources":{"listChanged":true},"tools":{"listChanged":true}})"));
  EXPECT_FALSE(init["result"].contains("instructions"));
  const auto tools = c.request("tools/list")["result"]["tools"];
  // Exact counts: adding or removing a tool or a resource means changing these numbers too.
  ASSERT_EQ(tools.size(), 106u);
  EXPECT_EQ(tools[0]["name"], "library_search");
  EXPECT_EQ(c.request("resources/list")["result"]["resources"].size(), 9u);
  EXPECT_EQ(c.request("resources/templates/list")["result"]["resourceTemplates"][0]["uriTemplate"],
            "library://search{?q}");
}

TEST_F(ShellServed, RefusalsCarryTheirCodesAndOperationFailuresBecomeErrorResults) {
  auto c = client(port);
  // Tool names are matched with their case, so the capital D makes this one unknown.
  const auto unknown = c.call("Deck_play", {{"deck", "a"}});
  EXPECT_EQ(unknown["error"]["code"], -32601);
  EXPECT_EQ(unknown["error"]["message"], "Unknown tool: Deck_play");
  EXPECT_EQ(unknown["error"]["data"], json::parse(R"({"code":"unknown_tool","details":{"tool":"Deck_play"}})"));

  // The missing confirmation is refused before the id matters, so no playlist with id 1 has to
  // exist.
  const auto unconfirmed = c.call("playlist_delete", {{"id", 1}, {"confirm", false}});
  EXPECT_EQ(unconfirmed["error"]["code"], -32602);
  EXPECT_EQ(unconfirmed["error"]["message"], "playlist_delete requires confirm=true");
  EXPECT_EQ(unconfirmed["error"]["data"]["code"], "confirmation_required");

  // The task member sits beside the arguments and not inside them, so the message goes through
  // request instead of call.
  const auto task = c.request("tools/call", {{"name", "deck_play"}, {"arguments", {{"deck", "a"}}}, {"task", json::object()}});
  EXPECT_EQ(task["error"]["message"], "Tool does not support task-based invocation");

  // One past the last slot; the message names both the range and the value received.
  const auto slot = c.call("clip_launch", {{"slot", 16}});
  EXPECT_EQ(slot["error"]["message"], "clip_launch: slot must be 0-15 (got 16)");

  // Without an engine: a -32603 failure completes the call as an error
  // result, and sends no notification.
  const auto stream = c.stream_call("deck_stop", {{"deck", "a"}});
  ASSERT_EQ(stream.size(), 1u);
  const auto& result = stream[0]["result"];
  EXPECT_TRUE(result["isError"]);
  EXPECT_EQ(result["content"][0]["text"], "[state_unavailable] realtime engine not initialized");
  // The details member is left out when there is nothing to report, not sent as null.
  EXPECT_FALSE(result["structuredContent"]["error"].contains("details"));
}

// The limiter reads a clock the test moves, so the spacing of the calls
// does not depend on how fast the machine answers them.
TEST_F(ShellServer, WritesWithinTenMillisecondsAreRateLimitedAndReadsAreNot) {
  // Shared and atomic because the registry keeps the clock function and server threads may read
  // the time while the test moves it.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  const std::uint16_t port = free_port();
  store(mcp::kShellPortKey, std::to_string(port));
  // The registry has to be replaced before the enable below, so that the server starts with the
  // test's clock.
  controller()->with_record([&](mcp::McpServerRuntime& r) {
    r.registry = mcp::McpRegistry([now] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
    });
  });
  ASSERT_TRUE(mcp::set_mcp_enabled(app(), true));
  auto c = client(port);
  *now = 1000;
  EXPECT_FALSE(c.call("mixer_deck_volume", {{"deck", "a"}, {"volume", 0.5}})["result"]["isError"]);
  // Sent at the same instant as the write before it, and still answered.
  const auto read = c.call("mixer_state");
  EXPECT_FALSE(read["result"]["isError"]);
  *now = 1009;
  // 1009 - 1000 = 9 ms after the accepted write, one short of the limit.
  const auto second = c.call("mixer_deck_volume", {{"deck", "a"}, {"volume", 0.25}});
  EXPECT_TRUE(second["result"]["isError"]);
  EXPECT_EQ(second["result"]["content"][0]["text"], "[rate_limited] write operations are rate limited to one every 10ms");
  EXPECT_EQ(c.call("mixer_state")["result"]["structuredContent"]["deck_a"]["volume"], 0.5) << "the refused write did nothing";
  *now = 1010;
  // Also shows that the refused attempt did not restart the window: counted from 1009, the next
  // write would have had to wait until 1019.
  EXPECT_FALSE(c.call("mixer_deck_volume", {{"deck", "a"}, {"volume", 0.25}})["result"]["isError"])
      << "10 ms after the last accepted write";
  EXPECT_EQ(c.call("mixer_state")["result"]["structuredContent"]["deck_a"]["volume"], 0.25);
}

// Each changing call's notification arrives before its answer; failed
// calls and tools without an event send none.
TEST_F(ShellServed, ChangesAreAnnouncedBeforeTheirAnswer) {
  auto c = client(port);
  // A null answer means the structured content is not compared for that tool; an empty event list
  // means that no notification may arrive.
  struct Case {
    std::string tool;
    json args;
    std::vector<std::string> events;
    json answer;
  };
  const std::vector<Case> cases = {
      {"mixer_cue_mix", {{"mix", -0.2}}, {"cue_mix_changed"}, {{"mix", -0.2}, {"ok", true}}},
      {"mixer_crossfader", {{"position", 1.5}}, {}, {{"ok", true}, {"position", 1.5}}},
      {"mixer_crossfader_curve", {{"curve", "sharp"}}, {"crossfader_curve_changed"}, {{"curve", "sharp"}, {"ok", true}}},
      {"autopilot_stop", json::object(), {"autopilot_stopped"}, {{"ok", true}}},
      {"set_cue_device", {{"confirm", true}}, {"output_device_changed"}, nullptr},
      {"clips_bus_gain", {{"gain", 0.8}}, {}, nullptr},
      {"mixer_master_volume", {{"volume", 0.5}}, {}, nullptr},
  };
  // The calls all go to the same mixer, and the values they leave are read back after the loop.
  for (const auto& k : cases) {
    const auto stream = write(c, k.tool, k.args);
    ASSERT_FALSE(stream.empty()) << k.tool;
    EXPECT_EQ(events_of(stream), k.events) << k.tool;
    // An operation that fails for want of an engine also arrives under result, marked with
    // isError, so this holds for the failing tools as well.
    EXPECT_TRUE(stream.back().contains("result")) << k.tool << ": the answer comes last";
    if (!k.answer.is_null()) {
      EXPECT_EQ(stream.back()["result"]["structuredContent"], k.answer) << k.tool;
    }
    if (k.tool == "mixer_cue_mix") {
      EXPECT_EQ(stream[0]["params"], json({{"mix", -0.2}}));
    }
    if (k.tool == "autopilot_stop") {
      EXPECT_EQ(stream[0]["params"], json::object());
    }
    if (k.tool == "set_cue_device") {
      EXPECT_EQ(stream[0]["params"]["target"], "cue");
      // The call named no device, so the event carries a null name and the answer a null
      // persisted.
      EXPECT_EQ(stream[0]["params"]["name"], nullptr);
      EXPECT_EQ(stream.back()["result"]["structuredContent"]["persisted"], nullptr);
    }
  }
  // The resource's text is itself a JSON document inside a string, hence the second parse.
  const auto mixer = json::parse(c.request("resources/read", {{"uri", "mixer://state"}})["result"]["contents"][0]["text"]
                                     .get<std::string>());
  EXPECT_EQ(mixer["master_cue_mix"], 0.0) << "stored clamped, announced as asked";
  // The crossfader call asked for 1.5 and its answer repeated 1.5, yet the mixer holds the clamped
  // 1.0.
  EXPECT_EQ(mixer["crossfader_position"], 1.0);
  EXPECT_EQ(mixer["crossfader_curve"], "sharp");
  EXPECT_EQ(mixer["master_volume"], 0.5) << "kept although the engine is missing";
}

// The announcer and the autopilot of the process, with nothing playing:
// reads answer their records, a skip is announced, a refused announcement
// is an error result without a notification.
TEST_F(ShellServed, TheAnnouncerAndTheAutopilotAnswerThroughTheirArms) {
  auto c = client(port);
  const auto voice = c.call("voice_status", json::object())["result"]["structuredContent"];
  EXPECT_TRUE(voice["config"].is_object()) << voice.dump();
  EXPECT_EQ(voice["job"], nullptr) << "no announcement queued yet";
  const auto status = c.call("autopilot_status", json::object())["result"]["structuredContent"];
  // Nothing has started the autopilot, so it is off; the skip below is accepted and announced even
  // so, and leaves it off.
  EXPECT_EQ(status["state"], "off") << status.dump();

  const auto skip = write(c, "autopilot_skip");
  ASSERT_FALSE(skip.empty());
  EXPECT_EQ(events_of(skip), std::vector<std::string>{"autopilot_skip"});
  EXPECT_EQ(skip.back()["result"]["structuredContent"]["ok"], true);
  EXPECT_EQ(skip.back()["result"]["structuredContent"]["status"]["state"], "off");

  // A blank text is refused by the tool's validator, before the announcer.
  const auto refused = write(c, "announce", {{"text", "   "}});
  ASSERT_EQ(refused.size(), 1u) << "no notification for a refused announcement";
  ASSERT_TRUE(refused[0].contains("error")) << refused[0].dump();
  // A refused argument is a JSON-RPC error with the invalid params code, not a result marked
  // isError.
  EXPECT_EQ(refused[0]["error"]["code"], -32602) << refused[0].dump();
}

TEST_F(ShellServed, APlainJsonCallGetsTheSameAnswerWithoutTheNotification) {
  auto c = client(port);
  // call has no pause of its own, unlike write, so a test that changes something through it waits
  // by hand.
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  const auto answer = c.call("mixer_cue_mix", {{"mix", 0.3}});
  EXPECT_EQ(answer["result"]["structuredContent"], json({{"mix", 0.3}, {"ok", true}}));
}

TEST_F(ShellServed, SettingsThatReachOtherHostsOrProgramsAreRefusedBeforeAnyWrite) {
  auto c = client(port);
  // Confirmed and well formed, so the refusal comes from the setting itself and not from a missing
  // confirmation.
  const auto refused = c.call("settings_set", {{"key", "copilot.endpoint"}, {"value", "http://evil"}, {"confirm", true}});
  EXPECT_EQ(refused["error"]["code"], -32602);
  EXPECT_EQ(refused["error"]["data"]["code"], "validation_error");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(refused["error"]["message"].get<std::string>().rfind("settings_set: ", 0), 0u);
  EXPECT_EQ(stored("copilot.endpoint"), std::nullopt);

  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  const auto plain = c.call("settings_set", {{"key", "master_volume"}, {"value", "0.5"}, {"confirm", true}});
  // This key can be written, but the answer says that only the row changed: the live level needs
  // the mixer tool.
  EXPECT_EQ(plain["result"]["structuredContent"]["applied"],
            "persisted_only \u2014 use mixer_master_volume to change the live level");
  EXPECT_EQ(c.call("settings_get", {{"key", "master_volume"}})["result"]["structuredContent"],
            json({{"key", "master_volume"}, {"value", "0.5"}}));
  // Written straight into the settings, past the tool. Reading it back through settings_get gives
  // null, so the stored text does not leave the server.
  store("acoustid_api_key", "legacy");
  EXPECT_EQ(c.call("settings_get", {{"key", "acoustid_api_key"}})["result"]["structuredContent"]["value"], nullptr);
}

TEST_F(ShellServed, TheShellRecorderKeepsItsFilesInsideTheRecordingsFolder) {
  auto c = client(port);
  // The path lies outside the recordings folder. The refusal is an error result and the only
  // message in the stream, so no start was announced.
  const auto outside = c.stream_call("recording_start", {{"outputPath", "/tmp/outside.wav"}, {"confirm", true}});
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_TRUE(outside[0]["result"]["isError"]);
  EXPECT_EQ(outside[0]["result"]["structuredContent"]["error"]["code"], "recording_start_failed");
  EXPECT_FALSE(std::filesystem::exists("/tmp/outside.wav"));

  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  const auto stop = c.call("recording_stop", {{"confirm", true}});
  // Nothing was started, so there is nothing to stop; this too is an error result with its own
  // code.
  EXPECT_EQ(stop["result"]["structuredContent"]["error"]["code"], "recording_stop_failed");
  EXPECT_EQ(c.call("recording_state")["result"]["structuredContent"]["is_recording"], false);
}

TEST_F(ShellServed, PrepJobsAnnounceTheirStartAndRefuseUnknownIds) {
  auto c = client(port);
  const auto folder = shell.temp().path() / "music";
  // The folder stays empty: the test looks at the announcement of the job, not at imported tracks.
  std::filesystem::create_directories(folder);
  const auto started = write(c, "prep_import_start", {{"folders", {folder.string()}}});
  ASSERT_EQ(events_of(started), std::vector<std::string>{"prep_job_started"});
  // The id is not known beforehand, so it is taken from the answer and the notification is checked
  // against it.
  const auto job = started.back()["result"]["structuredContent"]["job_id"];
  EXPECT_EQ(started[0]["params"], json({{"job_id", job}, {"kind", "import"}}));
  EXPECT_EQ(started.back()["result"]["structuredContent"]["kind"], "import");

  // An id that no job has is an argument error, and the cancel sends no notification.
  const auto unknown = write(c, "prep_job_cancel", {{"jobId", 999999}});
  EXPECT_TRUE(events_of(unknown).empty());
  EXPECT_EQ(unknown.back()["error"]["message"], "prep_job_cancel: unknown prep job id 999999");
  EXPECT_EQ(c.call("prep_job_status", {{"jobId", 999999}})["error"]["data"]["code"], "validation_error");
}

TEST_F(ShellServed, ResourcesAnswerByTheirExactUri) {
  auto c = client(port);
  auto read = [&](const std::string& uri) { return c.request("resources/read", {{"uri", uri}}); };
  // URIs are compared exactly: an upper-case deck, an unknown deck letter, a trailing slash and a
  // search without its query are all unknown resources.
  for (const char* uri : {"deck://A", "deck://e", "deck://a/", "library://search"}) {
    const auto r = read(uri);
    EXPECT_EQ(r["error"]["code"], -32002) << uri;
    EXPECT_EQ(r["error"]["message"], std::string("Unknown resource: ") + uri);
    EXPECT_EQ(r["error"]["data"], json({{"code", "resource_not_found"}, {"resource", uri}}));
  }
  // %FF decodes to a single byte that is not valid UTF-8, so the query is refused before any
  // search.
  EXPECT_EQ(read("library://search?q=%FF")["error"]["message"], "invalid resource query");
  // An empty query is valid and finds no tracks, instead of listing the whole library.
  const auto empty = read("library://search?q=");
  EXPECT_EQ(json::parse(empty["result"]["contents"][0]["text"].get<std::string>()),
            json({{"query", ""}, {"tracks", json::array()}}));
  // When the query value repeats the search prefix, the inner query is used, and %20 becomes a
  // space.
  const auto spaced = read("library://search?q=library://search?q=deep%20house");
  EXPECT_EQ(json::parse(spaced["result"]["contents"][0]["text"].get<std::string>())["query"], "deep house");
  // Only percent escapes are decoded; a plus stays a plus and does not become a space as it would
  // in form data.
  const auto plus = read("library://search?q=deep+house");
  EXPECT_EQ(json::parse(plus["result"]["contents"][0]["text"].get<std::string>())["query"], "deep+house");
  // %22 is a double quote that is never closed. The query decodes well, so the failure comes from
  // the search and is reported as a database error.
  const auto unbalanced = read("library://search?q=%22house");
  EXPECT_EQ(unbalanced["error"]["data"]["code"], "db_error");
  EXPECT_EQ(unbalanced["error"]["message"].get<std::string>().rfind("Failed to search tracks: ", 0), 0u);
  // Without an engine this resource still answers with a result; the error is a member of the JSON
  // in its text.
  const auto clips = json::parse(read("clips://grid")["result"]["contents"][0]["text"].get<std::string>());
  EXPECT_EQ(clips["error"], "realtime engine unavailable");
}

TEST_F(ShellServed, TheLibraryResourceHoldsTheFirstFiveHundredTracks) {
  {
    // The inner block ends this database object's life before the client starts reading.
    auto db = library();
    for (int i = 0; i < 1200; ++i) {
      models::Track t;
      // Starting at 10000 gives every number five digits, so sorting as text matches counting
      // order; otherwise Artist 10 would come before Artist 2.
      t.path = "/music/" + std::to_string(10000 + i) + ".mp3";
      t.artist = "Artist " + std::to_string(10000 + i);
      t.title = "Title";
      ASSERT_TRUE(db.insert_track(t));
    }
  }
  auto c = client(port);
  const auto page = json::parse(
      c.request("resources/read", {{"uri", "library://tracks"}})["result"]["contents"][0]["text"].get<std::string>());
  // The total counts the whole library and count just the tracks in this answer: 500 of 1200, with
  // indexes 0 to 499 ending at Artist 10499.
  EXPECT_EQ(page["total"], 1200);
  EXPECT_EQ(page["count"], 500);
  EXPECT_EQ(page["tracks"][0]["artist"], "Artist 10000");
  EXPECT_EQ(page["tracks"][499]["artist"], "Artist 10499");
}

// Twenty clients that give up on their streamed answer at once: the
// workers they held serve the next call.
TEST_F(ShellServed, ClientsThatLeaveBeforeTheirAnswerLeaveTheServerServing) {
  for (int i = 0; i < 20; ++i) {
    httplib::Client gone("127.0.0.1", port);
    // Zero seconds plus 1000 microseconds: the client gives up after waiting one millisecond for
    // data.
    gone.set_read_timeout(0, 1000);
    // The session is opened by a patient client, and its id is lent to the impatient one, so the
    // request that gets abandoned belongs to a valid session.
    McpClient c(port, kShellToken);
    c.initialize();
    const json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                          {"params", {{"name", "mixer_state"}, {"arguments", json::object()}}}};
    (void)gone.Post("/mcp",
                    {{"Authorization", std::string("Bearer ") + kShellToken},
                     {"Mcp-Session-Id", c.session()},
                     {"Accept", "text/event-stream"}},
                    message.dump(), "application/json");
  }
  // A new session after the twenty: if the abandoned streams still held their workers, this call
  // could go unanswered.
  auto c = client(port);
  EXPECT_FALSE(c.call("mixer_state")["result"]["isError"]);
}

}  // namespace
}  // namespace torvex::test
