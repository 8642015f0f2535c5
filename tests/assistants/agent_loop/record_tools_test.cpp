// The set recording, MIDI, voice and autopilot tools through the executor:
// the process engine on the test JACK server, an input port of a stand-in
// controller on it, and the core's data folder in a temporary folder (once
// per process: every test runs in its own).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"
#include "assistants/agent_loop/tool_answers.h"
#include "ffi_common/core_state.h"
#include "midi_runtime/midi_runtime.h"
#include "support/env.h"
#include "support/midi_controller.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds the full text the four older recording tools share, in which only the tool's name
// differs. Comparing it whole also pins the three tools it points to.
std::string refusal(const std::string& name) {
  return name +
         " is not available from the in-app copilot: the recorder behind this tool lives in the web-view shell's "
         "process and has no surface here yet; use record_start, record_stop and record_status";
}

// Initialises the core on a temporary folder before the test body, which is skipped if that fails.
// The MIDI runtime is not started here; the one test that needs it does so itself.
class RecordTools : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ffi::initialize(dir_.path().string())); }

  test::TempDir dir_;
};

// One call and the exact error it should give. In the braces of a case, pairs such as {{"mode",
// "status"}} build a JSON object, and nullptr builds a JSON null.
struct ErrorCase {
  const char* tool;
  json args;
  std::string error;
};

// Runs the cases in order against the same process, so whatever one of them changed would be met
// by the next. A mismatch does not stop the list, and the trace names the call it belongs to.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    EXPECT_EQ(test::tool_error_text(dispatch_tool(c.tool, c.args)), c.error);
  }
}

// The unknown mode "dance" is answered with the not-initialised text too, so the data folder is
// asked for before the mode is looked at. record_stop needs no folder to know that nothing is
// recording.
TEST(RecordToolsUninitialised, DataFolderToolsAnswerNotInitializedAndTheRecorderIdles) {
  expect_errors({
      {"midi_status", json::object(), test::kToolNotInitialized},
      {"midi_devices", json::object(), test::kToolNotInitialized},
      {"midi_maps_list", nullptr, test::kToolNotInitialized},
      {"midi_load_map", {{"map", "auto"}, {"device", "Pad"}}, test::kToolNotInitialized},
      {"midi_learn", {{"mode", "status"}}, test::kToolNotInitialized},
      {"midi_learn", {{"mode", "dance"}}, test::kToolNotInitialized},
      {"autopilot_start", {{"energyArc", "peak"}}, test::kToolNotInitialized},
      {"record_start", {{"title", "Early"}}, test::kToolNotInitialized},
      {"record_stop", json::object(), "not recording"},
  });
  // The refused record_start must not have left a recording behind.
  EXPECT_EQ(test::tool_value(dispatch_tool("record_status", json::object())), json({{"is_recording", false}}));
}

TEST(RecordToolsUninitialised, TheFourOlderRecordingToolsOnlyRefuse) {
  for (const char* name : {"recording_start", "recording_stop", "recording_cancel", "recording_state"}) {
    // Null, an array and a confirmed call with a path get the same refusal as an empty object:
    // nothing in the arguments gets past it.
    for (const json& args :
         {json::object(), json(nullptr), json::array({1}), json({{"confirm", true}, {"path", "/tmp/set.wav"}})}) {
      SCOPED_TRACE(std::string(name) + " " + args.dump());
      EXPECT_EQ(test::tool_error_text(dispatch_tool(name, args)), refusal(name));
    }
  }
  // Sixteen refused calls later, the recorder that does exist is still idle.
  EXPECT_EQ(test::tool_value(dispatch_tool("record_status", json::object())), json({{"is_recording", false}}));
}

TEST_F(RecordTools, TheAutopilotToolsStartSkipReportAndStopTheProcessAutopilot) {
  // Options are read strictly before anything starts.
  expect_errors({
      {"autopilot_start", {{"tempo", 120}},
       "bad options: unknown field `tempo`, expected one of `energyArc`, `announce`, `announceStyle`, "
       "`queueTrackIds`"},
      {"autopilot_start", {{"announce", "yes"}}, "bad options: invalid type: string \"yes\", expected a boolean"},
      {"autopilot_start", {{"energyArc", "sunrise"}}, "unknown energy arc 'sunrise'"},
  });
  // None of the refused options may have set the autopilot going. Stopping it while it is off, on
  // the next line, is no error either.
  EXPECT_EQ(test::tool_value(dispatch_tool("autopilot_status", nullptr))["state"], "off");
  EXPECT_EQ(test::tool_value(dispatch_tool("autopilot_stop", json::object())), json({{"ok", true}}));

  // The arc is matched without regard to case: "Peak" goes in and "peak" is reported.
  const json started = test::tool_value(dispatch_tool("autopilot_start", {{"energyArc", "Peak"}, {"queueTrackIds", {7}}}));
  EXPECT_EQ(started["ok"], true);
  EXPECT_EQ(started["status"]["energy_arc"], "peak");
  EXPECT_EQ(started["status"]["state"], "planning");
  // There is one autopilot for the process, so a second start is refused and does not replace the
  // first.
  EXPECT_EQ(test::tool_error_text(dispatch_tool("autopilot_start", json::object())), "autopilot is already running");

  const json skipped = test::tool_value(dispatch_tool("autopilot_skip", nullptr));
  EXPECT_EQ(skipped["ok"], true);
  EXPECT_TRUE(skipped["status"]["log"].is_array());
  EXPECT_EQ(test::tool_value(dispatch_tool("autopilot_stop", json::object())), json({{"ok", true}}));
  // The stop answers before the autopilot has wound down, so "off" is polled for and not expected
  // at once.
  EXPECT_TRUE(test::wait_until([] { return test::tool_value(dispatch_tool("autopilot_status", nullptr))["state"] == "off"; }));
  const json status = test::tool_value(dispatch_tool("autopilot_status", nullptr));
  EXPECT_EQ(status["log"].back()["event"], "stopped");
  // The last log entry names the state the stop interrupted: the run was still planning and had
  // not got further.
  EXPECT_EQ(status["log"].back()["detail"], json({{"during", "planning"}}));
}

// The job's status as voice_status reports it, once the job has ended.
json ended_job(std::uint64_t job) {
  // Polls until the phase is one of the three that end a job. The result of the wait is not
  // checked: on a timeout the last report is returned, and the caller's comparison fails with it.
  json reported;
  test::wait_until([&] {
    reported = test::tool_value(dispatch_tool("voice_status", {{"jobId", job}}))["job"];
    return reported["phase"] == "done" || reported["phase"] == "failed" || reported["phase"] == "cancelled";
  });
  return reported;
}

// Runs without a data folder: the settings are still reported, with "system" as the provider. For
// key_present only the type is checked, not the value. A jobId of 0 asks for the most recent job,
// and as there is none yet the answer is null.
TEST(RecordToolsUninitialised, VoiceStatusBeforeAnyAnnouncementHasNoJobAndTheSettings) {
  const json status = test::tool_value(dispatch_tool("voice_status", json::object()));
  EXPECT_EQ(status["job"], nullptr);
  EXPECT_EQ(status["config"]["provider"], "system");
  EXPECT_TRUE(status["config"]["key_present"].is_boolean());
  EXPECT_TRUE(status["config"]["wake"].is_object());
  EXPECT_EQ(test::tool_value(dispatch_tool("voice_status", {{"jobId", 0}}))["job"], nullptr);
}

TEST_F(RecordTools, AnnounceStartsAJobThatVoiceStatusReports) {
  // A provider that does not exist: the job ends as soon as it starts.
  auto db = ffi::database();
  ASSERT_TRUE(db);
  // Has to be stored before the first announcement. The name comes back in the failed job's error,
  // which shows that the job reads this setting.
  ASSERT_TRUE(db->set_setting("voice.provider", "sapi"));
  // Blank text counts as empty once trimmed, and 501 characters are one more than the limit
  // allows.
  expect_errors({
      {"announce", {{"text", ""}}, "announce_error: announcement text must not be empty"},
      {"announce", {{"text", " \t "}}, "announce_error: announcement text must not be empty"},
      {"announce",
       {{"text", std::string(501, 'x')}},
       "announce_error: announcement text is too long (501 chars, max 500) \u2014 MC lines are short"},
  });

  const json started = test::tool_value(dispatch_tool("announce", {{"text", "Up next: the last one"}}));
  ASSERT_TRUE(started.is_object()) << started.dump();
  // The three refused announcements took no number: the first one accepted is job 1.
  EXPECT_EQ(started["job"], 1);
  EXPECT_EQ(started["hint"], "poll voice_status {jobId} until phase is done/failed");
  const std::vector<std::string> phases{"queued", "synthesizing", "playing", "done", "failed", "cancelled"};
  // The job moves on by itself while the answer is being built, so the phase reported here may be
  // any of the six.
  EXPECT_NE(std::find(phases.begin(), phases.end(), started["phase"].get<std::string>()), phases.end());
  const json failed = ended_job(1);
  EXPECT_EQ(failed, json({{"error", "unknown voice provider 'sapi' (expected system, openai, or elevenlabs)"},
                          {"job", 1},
                          {"phase", "failed"},
                          {"slot", nullptr}}));

  // Without a job id, and with 0, the most recent job; the settings beside it.
  for (const json& args : {json::object(), json({{"jobId", 0}}), json({{"jobId", nullptr}})}) {
    // Leaving jobId out, 0 and null are three ways to ask for the latest job, and they must give
    // the same report.
    const json status = test::tool_value(dispatch_tool("voice_status", args));
    EXPECT_EQ(status["job"], failed) << args.dump();
    EXPECT_EQ(status["config"]["provider"], "sapi");
    EXPECT_EQ(status["config"]["key_present"].is_boolean(), true);
  }
  // An id that was never given out is not an error: it is reported under its own number with the
  // phase "unknown".
  EXPECT_EQ(test::tool_value(dispatch_tool("voice_status", {{"jobId", 7}}))["job"],
            json({{"error", nullptr}, {"job", 7}, {"phase", "unknown"}, {"slot", nullptr}}));

  // Loose arguments read as the record's schema says.
  const json loud =
      test::tool_value(dispatch_tool("announce", {{"text", "Loud"}, {"gain", 3}, {"duck", "no"}, {"voice", "  "}}));
  // The number 2 shows that the call was accepted: a whole number for gain, "no" for duck and a
  // blank voice were all read.
  ASSERT_EQ(loud["job"], 2) << loud.dump();
  EXPECT_EQ(ended_job(2)["phase"], "failed");
  // The latest job is now the second, so a status call without an id has moved on from the first.
  EXPECT_EQ(test::tool_value(dispatch_tool("voice_status", json::object()))["job"]["job"], 2);
}

// The limits of the loose reading: "no" passes for a boolean in the test above, but "maybe" does
// not, and "loud" is no number. {"a", "b"} is an array, hence the word sequence in its message.
// The prefix tells the assistant which tool refused.
TEST_F(RecordTools, AnnounceArgumentsThatDoNotReadAreRefusedWithTheToolsPrefix) {
  expect_errors({
      {"announce", json::object(), "invalid announce args: missing field `text`"},
      {"announce", nullptr, "invalid announce args: invalid type: null, expected struct AnnounceParams"},
      {"announce", {{"text", {"a", "b"}}}, "invalid announce args: invalid type: sequence, expected a string"},
      {"announce",
       {{"text", "hi"}, {"duck", "maybe"}},
       "invalid announce args: invalid type: string \"maybe\", expected a boolean"},
      {"announce",
       {{"text", "hi"}, {"gain", "loud"}},
       "invalid announce args: invalid type: string \"loud\", expected f64"},
  });
}

TEST_F(RecordTools, HeadlessTheRecorderRefusesToStartAndMidiStillReads) {
  // Set before the first tool call of the test, so that no engine has been started by then.
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  expect_errors({
      {"record_start", json::object(), "realtime engine not initialized"},
      {"record_start", {{"format", "wav+aac"}, {"title", "Nobody hears"}}, "realtime engine not initialized"},
      {"record_stop", {{"title", "Nothing"}}, "not recording"},
  });
  EXPECT_EQ(test::tool_value(dispatch_tool("record_status", json::object())), json({{"is_recording", false}}));
  // The start is refused before anything is written: not even the folder for recordings is made.
  EXPECT_FALSE(fs::exists(dir_.path() / "Recordings"));
  // The MIDI maps depend on the data folder alone, so they can be listed without an engine.
  EXPECT_EQ(test::tool_value(dispatch_tool("midi_maps_list", json::object()))["mappings_dir"],
            (dir_.path() / "midi-mappings").string());
}

TEST_F(RecordTools, MidiMapsAndStatusReadTheMappingFilesOfTheDataFolder) {
  const fs::path folder = dir_.path() / "midi-mappings";
  fs::create_directories(folder);
  // The file name and the device name differ on purpose, so that a mix-up of the two in the list
  // would show. The file holds a single mapping, which the row reports as a count of 1.
  test::write_file(folder / "tool-pad.toml",
                   "device_name = \"Tool Pad Test\"\n\n[[mappings]]\nevent_type = \"note_on\"\nchannel = 0\n"
                   "note_or_cc = 1\naction = { type = \"Play\" }\n");

  const json list = test::tool_value(dispatch_tool("midi_maps_list", json::object()));
  EXPECT_EQ(list["mappings_dir"], folder.string());
  // The list may hold other maps, so ours is looked up by its device name. Null stands for not
  // found and fails the is_object check below.
  const auto ours = [](const json& maps) {
    for (const json& row : maps)
      if (row["device_name"] == "Tool Pad Test") return row;
    return json(nullptr);
  };
  const json row = ours(list["maps"]);
  ASSERT_TRUE(row.is_object()) << list.dump();
  EXPECT_EQ(row["file"], "tool-pad.toml");
  EXPECT_EQ(row["mappings"], 1);

  const json status = test::tool_value(dispatch_tool("midi_status", json::object()));
  ASSERT_TRUE(status.is_object()) << status.dump();
  for (const char* key : {"available", "bundled", "connected", "devices", "learn", "maps", "mappings_dir"})
    EXPECT_TRUE(status.contains(key)) << key;
  EXPECT_EQ(status["mappings_dir"], folder.string());
  // Both tools must give the same rows for the same folder.
  EXPECT_EQ(status["maps"], list["maps"]);
  // available holds the names a map can be called by, here the device name and not the file name.
  // The needle is wrapped in json because the elements are json values.
  EXPECT_NE(std::find(status["available"].begin(), status["available"].end(), json("Tool Pad Test")),
            status["available"].end());
  EXPECT_FALSE(status["bundled"].empty());
}

TEST_F(RecordTools, MidiLoadMapAndLearnPassTheirOperationsErrorsOn) {
  // A file that is no map, with a line an assistant must not get to read.
  const fs::path bad = dir_.path() / "bad.toml";
  // The second value has no quotes, so the file is not valid TOML. A parser's own message might
  // repeat that line, which is what the last check of this test guards against.
  test::write_file(bad, "device_name = \"Pad\"\napi_key = sk-do-not-quote\n");
  // A map that looks like a path must be both absolute and .toml: notes/pad.toml fails the first,
  // /etc/hostname the second, with the same text. Other words are looked up as names. Only a map
  // that passes, here auto, gets as far as the check for a running MIDI runtime.
  expect_errors({
      {"midi_load_map",
       {{"map", "  "}, {"device", "Pad"}},
       "map must not be empty (a device_name/file name, a .toml path, auto, or none)"},
      {"midi_load_map",
       {{"map", "notes/pad.toml"}, {"device", "Pad"}},
       "map path must be an absolute .toml file: notes/pad.toml"},
      {"midi_load_map",
       {{"map", "/etc/hostname"}, {"device", "Pad"}},
       "map path must be an absolute .toml file: /etc/hostname"},
      {"midi_load_map",
       {{"map", "Nope Controller"}, {"device", "Pad"}},
       "no mapping named \"Nope Controller\" \u2014 see midi_maps_list (or pass auto/none)"},
      {"midi_load_map", {{"map", "auto"}, {"device", "Pad"}}, "MIDI runtime is not running"},
      {"midi_learn", {{"mode", "dance"}}, "unknown mode \"dance\" (start | next | assign | stop | status)"},
      {"midi_learn", json::object(), "unknown mode \"\" (start | next | assign | stop | status)"},
      {"midi_learn", {{"mode", "assign"}}, "bad assign params: missing field `action`"},
  });
  const std::string imported =
      test::tool_error_text(dispatch_tool("midi_load_map", {{"map", bad.string()}, {"device", "Pad"}}));
  // The whole text is compared, so it may hold the path and nothing from inside the file. The
  // runtime is not running here either, yet the file's own error comes first.
  EXPECT_EQ(imported, bad.string() + " is not a valid Torvex DJ MIDI mapping");
}

TEST_F(RecordTools, MidiLearnStartsReportsAndStopsASession) {
  // The mode is trimmed by the learn operation; the whole arguments reach it.
  const json started = test::tool_value(dispatch_tool("midi_learn", {{"mode", " start "}, {"device", "Pad"}}));
  // Learning starts although this test has not started the MIDI runtime, and for a device that
  // need not be plugged in.
  EXPECT_EQ(started["status"], "listening");
  EXPECT_EQ(started["device"], "Pad");
  const json during = test::tool_value(dispatch_tool("midi_learn", {{"mode", "status"}}));
  EXPECT_EQ(during["active"], true);
  EXPECT_EQ(during["device"], "Pad");
  EXPECT_EQ(during["pending"], nullptr);
  // The same session is seen through midi_devices, so the two tools share its state.
  EXPECT_EQ(test::tool_value(dispatch_tool("midi_devices", json::object()))["learn"]["active"], true);
  EXPECT_EQ(test::tool_value(dispatch_tool("midi_learn", {{"mode", "stop"}})),
            json({{"status", "stopped"}, {"was_active", true}}));
  // After the stop the status shrinks to the one field; device and pending go with the session.
  EXPECT_EQ(test::tool_value(dispatch_tool("midi_learn", {{"mode", "status"}})), json({{"active", false}}));
}

TEST_F(RecordTools, MidiDevicesListAPortOfTheTestServerAndPinAMapToIt) {
  // The process id keeps the port's name apart from that of another test process on the same
  // server.
  test::VirtualController pad("torvex-record-tools-" + std::to_string(::getpid()), "Pad");
  const auto our_row = [&](const json& rows) {
    for (const json& row : rows)
      if (row["name"] == pad.full_name) return row;
    return json(nullptr);
  };
  json devices;
  // A new port need not show up in the first listing, so the devices are read again until its row
  // appears.
  ASSERT_TRUE(test::wait_until(
      [&] {
        devices = test::tool_value(dispatch_tool("midi_devices", json::object()));
        return our_row(devices["devices"]).is_object();
      },
      test::jack_port_bound()))
      << devices.dump();
  const json row = our_row(devices["devices"]);
  // The runtime has not been started yet: the port is listed, but nothing is connected to it and
  // no map is in force.
  EXPECT_EQ(row["connected"], false);
  EXPECT_EQ(row["override"], nullptr);
  EXPECT_EQ(row["map"], nullptr);
  EXPECT_TRUE(row["id"].get<std::string>().starts_with("midi_device_")) << row.dump();
  EXPECT_TRUE(devices.contains("learn"));
  EXPECT_TRUE(our_row(test::tool_value(dispatch_tool("midi_status", json::object()))["devices"]).is_object());

  // The same call is made before and after ensure_started, so the runtime alone accounts for the
  // change from refusal to success.
  EXPECT_EQ(test::tool_error_text(dispatch_tool("midi_load_map", {{"map", "none"}, {"device", pad.full_name}})),
            "MIDI runtime is not running");
  ASSERT_TRUE(midi_runtime::ensure_started(dir_.path()));
  // The spaces before the name are trimmed, as the plain full_name in the answer shows.
  const json pinned =
      test::tool_value(dispatch_tool("midi_load_map", {{"map", "none"}, {"device", "  " + pad.full_name}}));
  EXPECT_EQ(pinned["ok"], true);
  EXPECT_EQ(pinned["device"], pad.full_name);
  EXPECT_EQ(pinned["map"], "none");
  // The word none refers to no file, so there is nothing to import.
  EXPECT_EQ(pinned["imported"], nullptr);
  // The pin shows in the device list as the text "none", which is not the same as the null seen
  // before: null means that nothing was pinned. It may take a moment to appear, hence the polling.
  EXPECT_TRUE(test::wait_until(
      [&] {
        return our_row(test::tool_value(dispatch_tool("midi_devices", json::object()))["devices"])["override"] ==
               "none";
      },
      test::jack_port_bound()));
}

TEST_F(RecordTools, RecordsTheEngineOutputIntoTheDataFolder) {
  // A format that is not text is passed over and "wav" is used, while a text that names no known
  // format is refused at the end of this test. The title is stored without its outer spaces.
  const json started = test::tool_value(dispatch_tool("record_start", {{"title", "  Tool Set  "}, {"format", 7}}));
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["format"], "wav");
  const fs::path output = started["output_path"].get<std::string>();
  EXPECT_EQ(output.parent_path(), dir_.path() / "Recordings");
  EXPECT_EQ(output.extension(), ".wav");
  const std::string session = started["session_id"];

  json status = test::tool_value(dispatch_tool("record_status", json::object()));
  for (const char* key : {"is_recording", "session_id", "title", "output_path", "format", "elapsed_ms", "frames",
                          "dropped_frames", "level", "chapter_count"})
    EXPECT_TRUE(status.contains(key)) << key << " in " << status.dump();
  EXPECT_EQ(status["is_recording"], true);
  EXPECT_EQ(status["session_id"], session);
  EXPECT_EQ(status["title"], "Tool Set");
  EXPECT_EQ(status["format"], "wav");
  EXPECT_EQ(status["output_path"], output.string());
  // Waits for real frames from the engine. The count gives the checks on the summary and on the
  // file size a floor they can rely on.
  ASSERT_TRUE(test::wait_until([&] {
    status = test::tool_value(dispatch_tool("record_status", json::object()));
    return status["frames"].get<std::uint64_t>() >= 4800;
  })) << status.dump();

  expect_errors({
      {"record_start", {{"title", "Second"}}, "already recording \u2014 call record_stop first"},
      {"recording_stop", {{"confirm", true}}, refusal("recording_stop")},
      {"recording_cancel", {{"confirm", true}}, refusal("recording_cancel")},
  });
  // Neither the refused second start nor the older stop and cancel tools may touch the running
  // session.
  EXPECT_EQ(test::tool_value(dispatch_tool("record_status", json::object()))["session_id"], session);

  // The title given at the stop replaces the one from the start, but the file keeps the path it
  // was opened under.
  const json summary = test::tool_value(dispatch_tool("record_stop", {{"title", "Closing Set"}}));
  EXPECT_EQ(summary["ok"], true) << summary.dump();
  EXPECT_EQ(summary["session_id"], session);
  EXPECT_EQ(summary["title"], "Closing Set");
  EXPECT_EQ(summary["output_path"], output.string());
  // Null because the format was plain wav, which also explains why no .m4a file may turn up in the
  // folder below.
  EXPECT_EQ(summary["aac"], nullptr);
  // At least 4800 frames were seen before the stop, so the total cannot be lower. On disk they
  // take at least 4800 * 6 = 28800 bytes.
  EXPECT_GE(summary["frames"].get<std::uint64_t>(), 4800u);
  ASSERT_TRUE(fs::exists(output));
  // 24-bit stereo: three bytes a sample, two samples a frame, past the header.
  EXPECT_GE(fs::file_size(output), 4800u * 6u);
  // A WAV file opens with "RIFF" in bytes 0 to 3, a size in bytes 4 to 7 and "WAVE" in bytes 8 to
  // 11, so twelve bytes are enough.
  const std::string header = test::read_file(output).substr(0, 12);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(header.substr(8, 4), "WAVE");
  EXPECT_TRUE(fs::exists(summary["cue_path"].get<std::string>()));
  for (const auto& entry : fs::directory_iterator(dir_.path() / "Recordings")) {
    // A finished recording must not leave a .partial file next to the result.
    EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    EXPECT_NE(entry.path().extension(), ".m4a") << entry.path();
  }

  EXPECT_EQ(test::tool_value(dispatch_tool("record_status", json::object())), json({{"is_recording", false}}));
  expect_errors({
      {"record_stop", json::object(), "not recording"},
      {"record_start", {{"format", "flac"}}, "format must be 'wav' or 'wav+aac' (got 'flac')"},
  });
  // A refused format leaves the recorder idle, just as it was after the stop.
  EXPECT_EQ(test::tool_value(dispatch_tool("record_status", json::object())), json({{"is_recording", false}}));
}

}  // namespace
}  // namespace torvex::agent_loop
