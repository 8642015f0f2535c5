// The engine, MIDI and output-device operations behind the tools: the
// process engine on the test JACK server, input ports opened by
// torvex-midi-send child processes, the library of the core's data folder.

#include <unistd.h>

#include <cfenv>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "ffi_common/core_state.h"
#include "foundation/json.h"
#include "mcp_ops/mcp_ops.h"
#include "midi/midi.h"
#include "midi_learn/midi_learn.h"
#include "midi_runtime/midi_runtime.h"
#include "process_runner/process_runner.h"
#include "support/build_files.h"
#include "support/midi_sender.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;
namespace mp = mcp_params;

// Drives the operations behind the tools against a running engine and real MIDI ports, and checks
// both the JSON they answer and the state they leave behind. The engine tests write through an
// operation and read the parameter or effect frame back. The MIDI tests start child processes that
// hold ports open, wait until the expected number is listed, and then ask for maps, device rows or
// learn steps. The final test makes a series of calls in a separate process with its own engine.
// The engine is shared within this process, so values written by one test can still be there in
// the next.
class EngineOps : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies use `engine_` without
  // checking it.
  void SetUp() override {
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the test JACK server";
  }
  // Returns a copy from one loaded frame, so a value taken before a write can be compared with one
  // taken after it.
  audio_engine::DeckParamFrame deck(EngineDeck d) const { return engine_->params().load().decks[d.index()]; }

  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

TEST_F(EngineOps, EqAndStemWritesAreClampedAndTouchOnlyTheirOwnCell) {
  // Levels are held to 0.0-1.0, so -0.3 is stored as 0.0 and 1.7 as 1.0. The mid band gets a kill
  // and no level: it must stay at 0.5, which shows that the kill is a flag beside the level and
  // does not overwrite it. The 0.5 expected for untouched bands is the engine's starting value, so
  // no earlier test in the process may change it.
  mcp_ops::apply_deck_eq(*engine_, EngineDeck::B, mp::EqBand::Low, -0.3f);
  mcp_ops::apply_deck_eq(*engine_, EngineDeck::B, mp::EqBand::High, 1.7f);
  mcp_ops::apply_deck_eq_kill(*engine_, EngineDeck::B, mp::EqBand::Mid, true);
  EXPECT_EQ(deck(EngineDeck::B).eq_low, 0.0f);
  EXPECT_EQ(deck(EngineDeck::B).eq_mid, 0.5f);
  EXPECT_EQ(deck(EngineDeck::B).eq_high, 1.0f);
  EXPECT_TRUE(deck(EngineDeck::B).mid_kill);
  EXPECT_FALSE(deck(EngineDeck::B).low_kill);
  EXPECT_EQ(deck(EngineDeck::A).eq_low, 0.5f);

  const auto before = deck(EngineDeck::A);
  // The stems have the indices 0 to 3, so 4 is the first one out of range. Both writes must be
  // dropped, and comparing the whole deck frame also shows that they did not land in a
  // neighbouring field.
  mcp_ops::apply_stem_level(*engine_, EngineDeck::A, 4, 0.1f);
  mcp_ops::apply_stem_kill(*engine_, EngineDeck::A, 4, true);
  EXPECT_EQ(deck(EngineDeck::A), before);

  mcp_ops::apply_stem_level(*engine_, EngineDeck::A, 1, 0.8f);
  mcp_ops::apply_stem_kill(*engine_, EngineDeck::A, 3, true);
  const std::string block = foundation::dump_json(mcp_ops::stems_json(*engine_, EngineDeck::A));
  // The level 0.8 is kept as a float and widened to double for the JSON, which is where
  // 0.800000011920929 comes from. Index 1 is drums and index 3 is other, in the order of the
  // names.
  EXPECT_EQ(block, R"({"enabled":true,"gains":[1.0,0.800000011920929,1.0,1.0],"has_stems":false,)"
                   R"("kills":[false,false,false,true],"names":["vocals","drums","bass","other"]})");
  const json status = mcp_ops::read_stem_status(*engine_, EngineDeck::A);
  EXPECT_EQ(foundation::dump_json(status["stems"][1]), R"({"gain":0.800000011920929,"kill":false,"name":"drums"})");
  EXPECT_EQ(status["deck"], "a");
  EXPECT_EQ(status["has_stems"], false);
  EXPECT_EQ(status["stems"][3]["kill"], true);
}

TEST_F(EngineOps, EffectNumbersAreClampedBeforeTheyBecomeFloats) {
  struct Case {
    double time_ms, feedback;
    // The rows show the limits: time runs from 1 to 2000 and feedback from 0 to 0.95. A time of 0
    // becomes 1, 5000 becomes 2000, and a feedback of -2 becomes 0.
    float want_time, want_feedback;
  } cases[] = {{0, 1, 1, 0.95f}, {5000, -2, 2000, 0}, {1e300, 1e300, 2000, 0.95f}, {-1e300, 0.5, 1, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time_ms);
    // Narrowing 1e300 to a float is out of its range; clamping first never
    // lets the conversion overflow.
    std::feclearexcept(FE_ALL_EXCEPT);
    // Both fields are doubles in the request, which is how 1e300 can arrive here at all.
    mp::FxDelayParams delay;
    delay.time_ms = c.time_ms;
    delay.feedback = c.feedback;
    const json answer = mcp_ops::apply_fx_delay(*engine_, delay);
    EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW));
    EXPECT_EQ(engine_->effects().load().delay.time_ms, c.want_time);
    EXPECT_EQ(engine_->effects().load().delay.feedback, c.want_feedback);
    // The answer is read from the stored value, so it shows the clamped time and not the one asked
    // for.
    EXPECT_EQ(answer["delay"]["time_ms"], static_cast<double>(c.want_time));
  }

  // Remembered because the next request sets the filter type alone, and the cutoff must survive
  // it.
  const auto cutoff = engine_->effects().load().filter.cutoff_hz;
  mp::FxFilterParams hpf;
  hpf.filter_type = mp::FilterTypeParam::Hpf;
  const json filter = mcp_ops::apply_fx_filter(*engine_, hpf);
  EXPECT_EQ(filter["filter"]["filter_type"], "highpass");
  EXPECT_EQ(filter["filter"]["cutoff_hz"], static_cast<double>(cutoff));

  mp::FxReverbParams wide;
  wide.enabled = true;
  wide.room_size = 3.0;
  mcp_ops::apply_fx_reverb(*engine_, wide);
  mp::FxReverbParams off;
  off.enabled = false;
  // Switching the reverb off leaves its room size as stored, 3.0 having been clamped to 1.0. The
  // outer "enabled" is a separate flag for the effects as a whole and stays true. The answer holds
  // that flag and the one effect, nothing else.
  const json reverb = mcp_ops::apply_fx_reverb(*engine_, off);
  EXPECT_EQ(reverb["reverb"]["enabled"], false);
  EXPECT_EQ(reverb["reverb"]["room_size"], 1.0);
  EXPECT_EQ(reverb["enabled"], true);
  EXPECT_EQ(reverb.size(), 2u);

  const auto frame = engine_->effects().load();
  // A request with no field set changes nothing, yet it still answers with the current delay
  // block.
  const json unchanged = mcp_ops::apply_fx_delay(*engine_, {});
  EXPECT_EQ(engine_->effects().load(), frame);
  EXPECT_EQ(mcp_ops::effects_state_json(frame)["delay"], unchanged["delay"]);
}

TEST(EngineAnswers, WithoutAnEngineAndForBinsAndHotCues) {
  // Without a frame the answer keeps its keys and sets them to null, with an added error text, so
  // a reader can look up the same members in either case.
  const json none = mcp_ops::effects_state_json(std::nullopt);
  EXPECT_EQ(foundation::dump_json(none),
            R"({"delay":null,"enabled":null,"error":"realtime engine unavailable","filter":null,"flanger":null,)"
            R"("gater":null,"phaser":null,"reverb":null,"roll":null})");
  // An absent number means 400; a given one is held to 16-2000, so 0 is raised to 16 and does not
  // count as absent.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> bins[] = {
      {std::nullopt, 400}, {0, 16}, {17, 17}, {2000, 2000}, {10000, 2000}};
  for (const auto& [asked, want] : bins) EXPECT_EQ(mcp_ops::clamp_waveform_bins(asked), want);
  // No cues give an empty array, not null.
  EXPECT_EQ(mcp_ops::hot_cues_json({}), json::array());
  const std::vector<std::pair<std::uint8_t, double>> cues{{2, 1.5}, {7, 64.25}};
  EXPECT_EQ(foundation::dump_json(mcp_ops::hot_cues_json(cues)),
            R"([{"position_seconds":1.5,"slot":2},{"position_seconds":64.25,"slot":7}])");
}

// A torvex-midi-send child holding one JACK MIDI output open, killed by its
// id when the test is done with it.
class Sender {
 public:
  // Joins client and port with a colon, the form in which JACK names a port and in which the tests
  // expect the device list to show it.
  Sender(const std::string& client, const std::string& port)
      : name_(client + ":" + port), child_(test::build_file(TORVEX_MIDI_SEND), {client, port}) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  test::MidiSender child_;
};

// Uses a new scanner on each call, so ports that came or went since the last call are seen.
std::vector<std::string> listed_ports() {
  midi::MidiInputManager scanner;
  std::vector<std::string> names;
  for (const auto& d : scanner.list_devices()) names.push_back(d.name);
  return names;
}

// The process id keeps the client names of test processes running side by side apart.
std::string client_name(const char* what) { return "torvex-ops-" + std::to_string(::getpid()) + "-" + what; }

class MidiOps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ffi::initialize(dir_.path().string())); }
  // Waits for an exact count, because a child needs time to open its port and because ports of
  // other programs would disturb the answers under test. It gives up after twenty seconds and
  // returns false.
  bool wait_for_ports(std::size_t n) {
    return test::wait_until([&] { return listed_ports().size() == n; }, std::chrono::seconds(20),
                            test::kServerProbeInterval);
  }

  test::TempDir dir_;
};

TEST_F(MidiOps, ABlankPortTakesTheOnlyInputAndTwoInputsAreNamed) {
  // The blank map is refused first: the ports have not been looked at yet, and the message speaks
  // of the map and not of the missing device.
  EXPECT_EQ(mcp_ops::midi_load_map_op(dir_.path(), "  ", std::nullopt).error(),
            "map must not be empty (a device_name/file name, a .toml path, auto, or none)");
  ASSERT_TRUE(wait_for_ports(0)) << "another program's MIDI ports are listed";
  EXPECT_EQ(mcp_ops::midi_load_map_op(dir_.path(), "auto", std::nullopt).error(),
            "no MIDI inputs present \u2014 pass device=<port name>");

  Sender first(client_name("a"), "Pad One");
  ASSERT_TRUE(wait_for_ports(1));
  ASSERT_TRUE(midi_runtime::ensure_started(dir_.path()));
  // A missing device and a blank one are treated alike: with a single input present, that input is
  // taken. "AUTO" is accepted in capitals and echoed as it was given, and nothing is imported
  // because no file was named.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    const auto pinned = mcp_ops::midi_load_map_op(dir_.path(), "AUTO", blank);
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_EQ((*pinned)["device"], first.name());
    EXPECT_EQ((*pinned)["map"], "AUTO");
    EXPECT_EQ((*pinned)["imported"], nullptr);
  }

  Sender second(client_name("b"), "Pad Two");
  ASSERT_TRUE(wait_for_ports(2));
  // The refusal lists the ports in the scanner's order, so the names are read from a scan instead
  // of being assumed to follow the order of starting.
  const auto names = listed_ports();
  EXPECT_EQ(mcp_ops::midi_load_map_op(dir_.path(), "auto", "\t").error(),
            "2 MIDI inputs present \u2014 pass device as one of: " + names[0] + " | " + names[1]);
  // With a device given, the two inputs are no longer ambiguous, and the call gets as far as
  // looking up the map's name.
  EXPECT_EQ(mcp_ops::midi_load_map_op(dir_.path(), "No Such Pad", first.name()).error(),
            "no mapping named \"No Such Pad\" \u2014 see midi_maps_list (or pass auto/none)");
}

TEST_F(MidiOps, AHeldPortShowsTheRuntimesOverrideAndAnotherTheStoredOne) {
  // A port with a built-in map, which the runtime adopts.
  Sender held(client_name("held"), "DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(wait_for_ports(1));
  ASSERT_TRUE(midi_runtime::ensure_started(dir_.path()));
  // The runtime takes up ports on its own time; the override below is meant for a port it already
  // holds.
  ASSERT_TRUE(test::wait_until([] { return !midi_runtime::global_device_states().empty(); }));
  ASSERT_TRUE(midi_runtime::global_set_override(held.name(), std::string("Pioneer DDJ-FLX4")));

  // Asked with another data folder, whose library pins nothing: the held
  // port's override is still the runtime's.
  test::TempDir other;
  const json rows = mcp_ops::midi_device_rows(other.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], held.name());
  EXPECT_EQ(rows[0]["connected"], true);
  EXPECT_EQ(rows[0]["override"], "Pioneer DDJ-FLX4");
  EXPECT_EQ(rows[0]["map"], "Pioneer DDJ-FLX4");

  // A port the runtime does not hold: the override stored for its name.
  Sender loose(client_name("loose"), "Loose Pad");
  ASSERT_TRUE(wait_for_ports(2));
  {
    // The block ends the use of the database before the rows are read. The name is stored with
    // blanks around it, and the row must show it trimmed.
    auto db = ffi::database();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_setting(midi_runtime::override_key(loose.name()), " My Map "));
  }
  for (const json& row : mcp_ops::midi_device_rows(dir_.path())) {
    if (row["name"] != loose.name()) continue;
    // The runtime may take up the new port at any moment, and the row would then show the
    // runtime's state instead of the stored override. The test is skipped in that case, since the
    // situation it needs is gone.
    if (row["connected"] == true) GTEST_SKIP() << "the runtime adopted the port before the rows were read";
    EXPECT_EQ(row["override"], "My Map");
    // The stored override is shown, but no map is in effect on a port that the runtime does not
    // hold.
    EXPECT_EQ(row["map"], nullptr);
  }
}

TEST_F(MidiOps, LearnStepsGoByTheTrimmedModeInItsOwnCase) {
  // " Next " is trimmed to "Next" and is unknown, because modes are matched by case, unlike the
  // map word "AUTO". " next " is recognised and fails for want of a session; the negative waitMs
  // is not what gets reported.
  const json args{{"mode", " Next "}, {"waitMs", -5}};
  EXPECT_EQ(mcp_ops::midi_learn_op(dir_.path(), " Next ", args).error(),
            R"(unknown mode "Next" (start | next | assign | stop | status))");
  EXPECT_EQ(mcp_ops::midi_learn_op(dir_.path(), " next ", args).error(),
            "no learn session \u2014 call mode=start first");
  const auto status = mcp_ops::midi_learn_op(dir_.path(), "status", json::object());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, midi_learn::status());
  // The null label and the unknown member must not influence the error: it has to read as it does
  // for an empty object, which is compared below.
  const auto assign = mcp_ops::midi_learn_op(dir_.path(), "assign", json{{"label", nullptr}, {"other", 1}});
  ASSERT_FALSE(assign);
  EXPECT_EQ(assign.error().rfind("bad assign params: ", 0), 0u) << assign.error();
  EXPECT_EQ(assign.error(),
            "bad assign params: " + midi_learn::AssignRequest::read(json::object()).error().to_string());
}

TEST_F(MidiOps, TheToolsLoadOnlyAbsoluteTomlFilesAndAnswerWithoutTheirLines) {
  const auto secret = dir_ / "notes.toml";
  // The first line is valid TOML holding a password and the second breaks the parse, so an error
  // that quoted the file could give its contents away.
  test::write_file(secret, "password = \"hunter2\"\n[[[broken\n");
  // The first path is absolute but has no .toml ending; the other two have the ending but are
  // relative. Both conditions must hold.
  for (const std::string& path : std::vector<std::string>{"/home/u/.ssh/id_rsa", "maps/pad.toml", "./pad.toml"}) {
    EXPECT_EQ(mcp_ops::midi_load_map_tool(dir_.path(), path, "Pad").error(),
              "map path must be an absolute .toml file: " + path);
  }
  const auto tool = mcp_ops::midi_load_map_tool(dir_.path(), secret.string(), "Pad");
  EXPECT_EQ(tool.error(), secret.string() + " is not a valid Torvex DJ MIDI mapping");
  const auto front_end = mcp_ops::midi_load_map_op(dir_.path(), secret.string(), "Pad");
  ASSERT_FALSE(front_end);
  // The other entry point gives the same sentence followed by a colon and the parser's details.
  // The tool's answer stops before that part.
  EXPECT_EQ(front_end.error().rfind(tool.error() + ": ", 0), 0u) << front_end.error();
}

TEST_F(MidiOps, OutputDevicesAreStoredNormalizedAndSwitchedLive) {
  const auto engine = audio_engine::running_engine();
  ASSERT_NE(engine, nullptr);
  auto db = ffi::database();
  ASSERT_TRUE(db);
  // An old value is stored first, so that its removal can be seen.
  ASSERT_TRUE(db->set_setting(mcp_ops::kMasterOutputDeviceKey, "Old"));
  const auto name = mcp_ops::normalize_device_name(std::string("  "));
  EXPECT_EQ(name, std::nullopt);
  EXPECT_EQ(mcp_ops::normalize_device_name(std::string(" Phones\t")), "Phones");
  // A blank name normalizes to no name, and storing no name removes the row instead of writing an
  // empty text.
  ASSERT_TRUE(mcp_ops::persist_output_device(*db, mcp_ops::OutputTarget::Master, name));
  EXPECT_EQ(*db->get_setting(mcp_ops::kMasterOutputDeviceKey), std::nullopt);
  const auto [applied, error] = mcp_ops::apply_output_device_live(mcp_ops::OutputTarget::Master, name);
  EXPECT_TRUE(applied) << error.value_or("");
  EXPECT_EQ(error, std::nullopt);

  const json devices = mcp_ops::output_devices_json(std::nullopt, std::string("Cue Box"));
  EXPECT_FALSE(devices.contains("error")) << devices.dump();
  EXPECT_EQ(devices["persisted"], (json{{"cue", "Cue Box"}, {"master", nullptr}}));
  // The live device comes from the engine's own figures and is null when the engine reports none.
  // It is independent of the stored names passed in above.
  EXPECT_EQ(devices["live"]["master"], engine->stats().main_device ? json(*engine->stats().main_device) : json());
}

TEST(RegistryCallOnTheEngine, AnswersStemsAndEffectsOfItsOwnEngine) {
  test::TempDir dir;
  process_runner::Command c;
  c.program = test::build_file(TORVEX_REGISTRY_CALL);
  // After `op` the arguments come in pairs of tool name and JSON, run in order against one engine.
  // The extreme numbers repeat the clamping checks through the registry, and feedback "1" is a
  // text that has to be coerced to a number first.
  c.arguments = {"--data-dir",     dir.path().string(),
                 "--engine",       "op",
                 "stem_set_level", R"({"deck": "b", "stem": "bass", "value": 0.8})",
                 "stem_status",    R"({"deck": "b"})",
                 "fx_delay",       R"({"timeMs": 1e300, "feedback": "1"})",
                 "deck_eq",        R"({"deck": "a", "band": "mid", "value": -1e300})",
                 "effects_state",  "{}"};
  c.standard_output.capture = true;
  c.standard_error.capture = true;
  // A child that hangs on its engine is stopped after this time and does not block the test run.
  c.time_limit = std::chrono::seconds(30);
  const auto r = process_runner::run(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->exit_code, 0) << r->standard_error;
  std::vector<json> answers;
  std::istringstream in(r->standard_output);
  // The program prints one JSON answer per line, in the order of the calls.
  for (std::string line; std::getline(in, line);) answers.push_back(json::parse(line));
  // The answers are indexed below, so a missing line has to stop the test here.
  ASSERT_EQ(answers.size(), 5u) << r->standard_output;
  EXPECT_EQ(answers[0], (json{{"ok", true}}));
  EXPECT_EQ(foundation::dump_json(answers[1]["stems"][2]), R"({"gain":0.800000011920929,"kill":false,"name":"bass"})");
  EXPECT_EQ(answers[2]["delay"]["time_ms"], 2000.0);
  // The coerced 1 is clamped to 0.95 as a float and then widened, so the expected value takes the
  // same path; the double 0.95 would differ.
  EXPECT_EQ(answers[2]["delay"]["feedback"], static_cast<double>(0.95f));
  EXPECT_EQ(answers[3], (json{{"ok", true}}));
  // The last call sees the delay set by the third one, so the calls share one engine and its
  // state.
  EXPECT_EQ(answers[4]["delay"], answers[2]["delay"]);
  EXPECT_FALSE(answers[4].contains("error"));
}

}  // namespace
}  // namespace torvex
