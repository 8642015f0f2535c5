/*
 * Drives a learn session from the first event to the saved binding. start opens the session, offer
 * hands it events along with their port, next passes on the captured control, and assign writes a
 * binding for it into a user map file. The session is shared by the whole process, so these tests
 * call stop where a leftover capture could reach another test. Most events are handed in directly,
 * but the last test sends MIDI bytes through a real port and lets the runtime make the offer.
 */
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "midi_config/midi_config.h"
#include "midi_learn/midi_learn.h"
#include "midi_runtime/midi_runtime.h"
#include "support/env.h"
#include "support/midi_controller.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::midi_learn {
namespace {

using namespace std::chrono_literals;

// How long a port may take to appear, connect or go (see jack_port_bound).
const auto kJackBound = test::jack_port_bound();
using midi::MidiEvent;

// Turns JSON of a valid shape into a request. A read failure is recorded without ending the test,
// since ASSERT cannot be used in a function that returns a value, and the caller goes on with a
// default request. Tests of malformed shapes call AssignRequest::read directly.
AssignRequest request(const std::string& json) {
  auto r = AssignRequest::read(nlohmann::json::parse(json));
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : AssignRequest{};
}

// Runs a shell command and returns what it printed to standard output. The exit status is dropped
// and a failed start gives an empty string, so callers have to compare the text. Any quoting for
// the shell is up to the caller.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(MidiLearn, CapturesTheFirstEventOfAnAcceptedPort) {
  EXPECT_EQ(status().dump(), R"({"active":false})");
  // Without a session offer returns false: the event was not taken.
  EXPECT_FALSE(offer("midi_device_0", "Pad", MidiEvent::note_on(1, 1, 0)));
  EXPECT_EQ(next(0).error(), "no learn session — call mode=start first");

  EXPECT_EQ(
      start("  pad box  ").dump(),
      R"({"device":"pad box","hint":"move exactly one control on the controller, then call mode=next","status":"listening"})");
  EXPECT_FALSE(offer("midi_device_0", "Other", MidiEvent::note_on(1, 1, 0)));
  // The filter was trimmed at start and is compared without case, so "pad box" accepts the port
  // "PAD BOX".
  EXPECT_TRUE(offer("midi_device_3", "PAD BOX", MidiEvent::note_on(36, 100, 2)));
  EXPECT_TRUE(offer("midi_device_3", "PAD BOX", MidiEvent::note_off(36, 0, 2)));  // dropped, still taken
  auto got = next(0);
  ASSERT_TRUE(got);
  EXPECT_EQ(
      got->dump(),
      R"({"captured":{"channel":2,"device":"PAD BOX","device_id":"midi_device_3","event_type":"note_on","number":36,"value":100,"value_shape":"button"}})");
  // next hands a capture out once. The second call finds nothing, which also shows that the
  // note-off was not queued behind the note-on.
  EXPECT_EQ((*next(0))["captured"], nullptr);

  // Starting again without a stop replaces the session. The filter may also be a device id, which
  // has to match in full: midi_device_50 is refused although it begins with midi_device_5.
  start("midi_device_5");
  EXPECT_TRUE(offer("midi_device_5", "X", MidiEvent::pitch_bend(4, -8192)));
  EXPECT_FALSE(offer("midi_device_50", "Y", MidiEvent::pitch_bend(4, 0)));
  auto bend = next(10);
  // Pitch bend has no note or controller number, so the field is null. Its value is signed, and
  // -8192 is the bottom of the 14-bit range.
  EXPECT_EQ((*bend)["captured"]["number"], nullptr);
  EXPECT_EQ((*bend)["captured"]["value"], -8192);
  EXPECT_EQ((*bend)["captured"]["value_shape"], "bipolar_14bit");
  EXPECT_EQ(status()["active"], true);
  // The control stays current after next has handed it out, which lets a later assign use it
  // without naming it again.
  EXPECT_EQ(status()["current"]["event_type"], "pitch_bend");
  EXPECT_EQ(stop().dump(), R"({"status":"stopped","was_active":true})");
  EXPECT_EQ(stop()["was_active"], false);
}

TEST(MidiLearn, AssignRefusals) {
  test::TempDir dir;
  // The first case expects no captured control, so anything left in the shared session has to go.
  stop();
  struct Case {
    const char* json;
    const char* error;
  };
  // The control is checked before the device: the cases with a bad event type or channel name no
  // device and still get the control's error. Deck and curve are trimmed or lower-cased before the
  // lookup, so " E " is reported as "e" and "S" as "s". A control may also be an array of event
  // type, channel and number.
  const std::vector<Case> cases = {
      {R"({"action":{"type":"Play"}})",
       "no captured control — run mode=start, move a control, mode=next (or pass control={eventType, channel, "
       "number} explicitly)"},
      {R"({"action":{"type":"Play"},"control":{"eventType":"NoteOn","channel":0}})",
       "unknown event_type \"NoteOn\" (note_on | note_off | control_change | pitch_bend)"},
      {R"({"action":{"type":"Play"},"control":{"eventType":"note_on","channel":16}})",
       "channel 16 out of range (0-15)"},
      {R"({"action":{"type":"Play"},"control":["note_on",0,200],"device":"x"})", "note_or_cc 200 out of range (0-127)"},
      {R"({"action":{"type":"Play"},"control":{"eventType":"note_on","channel":0}})",
       "no device — capture a control first or pass device=<port name>"},
      {R"({"action":{"type":"Play"},"control":{"eventType":"note_on","channel":0},"device":"x","deck":" E "})",
       "unknown deck \"e\" (a | b | c | d | focused)"},
      {R"({"action":{"type":"Play"},"control":{"eventType":"note_on","channel":0},"device":"x","valueMapping":{"curve":"S"}})",
       "unknown curve \"s\" (linear | exponential | logarithmic)"},
  };
  for (const auto& c : cases) {
    auto r = assign(dir.path(), request(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // The reader accepts any JSON value as the action, so a plain string is refused only by assign.
  // The parser's own words stand in the middle of the message, so just its start and its hint are
  // compared.
  auto bad =
      assign(dir.path(), request(R"({"action":"Play","control":{"eventType":"note_on","channel":0},"device":"x"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("bad action: ", 0), 0u);
  EXPECT_NE(bad.error().find("(use the map TOML shape, e.g. {\"type\": \"PlayPause\"})"), std::string::npos);
  // Wrong shapes fail in the reader: no action, a fractional channel, an unknown key in control,
  // and an array with four items.
  EXPECT_FALSE(AssignRequest::read(nlohmann::json::parse(R"({"device":"x"})")));
  EXPECT_FALSE(
      AssignRequest::read(nlohmann::json::parse(R"({"action":1,"control":{"eventType":"note_on","channel":1.5}})")));
  EXPECT_FALSE(AssignRequest::read(
      nlohmann::json::parse(R"({"action":1,"control":{"eventType":"note_on","channel":1,"x":1}})")));
  EXPECT_FALSE(AssignRequest::read(nlohmann::json::parse(R"({"action":1,"control":["note_on",1,2,3]})")));
  // Refused requests must not even create the mappings folder.
  EXPECT_FALSE(std::filesystem::exists(midi_config::mappings_dir(dir.path())));
}

// Names are lower-cased, beyond ASCII too, and other characters become dashes. A name with no
// letter or digit leaves nothing, so "controller" stands in for it.
TEST(MidiLearn, FileNames) {
  EXPECT_EQ(file_name_for("Pad Box MIDI 1"), "pad-box-midi-1.toml");
  EXPECT_EQ(file_name_for("--!!--"), "controller.toml");
  EXPECT_EQ(file_name_for("Émile:Pads"), "émile-pads.toml");
}

// Concurrent assigns for one map: both bindings are kept, and the file
// reads back as TOML.
TEST(MidiLearn, ConcurrentAssignsAreBothKept) {
  test::TempDir dir;
  std::vector<std::thread> threads;
  std::vector<bool> ok(8);
  // The same device name sends each thread to one file with its own controller number, 0 to 7.
  // Each assign reads the map, adds a binding and writes it back, so overlapping calls would lose
  // bindings if they were not serialized.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto r = assign(
          dir.path(),
          request(
              R"({"action":{"type":"Play"},"device":"Pad Box MIDI 1","control":{"eventType":"control_change","channel":0,"number":)" +
              std::to_string(i) + "}}"));
      ok[static_cast<std::size_t>(i)] = r.has_value();
    });
  }
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  const auto path = midi_config::mappings_dir(dir.path()) / "pad-box-midi-1.toml";
  // A separate TOML parser reads the file, so a mistake shared by this project's own writer and
  // reader cannot hide. It needs python3 with tomllib on the PATH.
  const auto text =
      run("python3 -c 'import tomllib,sys; d=tomllib.load(open(sys.argv[1],\"rb\")); "
          "print(len(d[\"mappings\"]), d[\"device_name\"], d[\"mappings\"][0][\"value_mapping\"][\"output_max\"])' '" +
          path.string() + "'");
  // Python prints 1.0 only for a TOML float; an integer would show as 1. The request gave no value
  // mapping, so assign supplied this one.
  EXPECT_EQ(text, "8 Pad Box MIDI 1 1.0\n");
  // Assigning one control again replaces its binding.
  auto again = assign(
      dir.path(),
      request(
          R"({"action":{"type":"Stop"},"device":"Pad Box MIDI 1","deck":" B ","control":{"eventType":"control_change","channel":0,"number":3}})"));
  ASSERT_TRUE(again);
  // Event type, channel and number are the same as in an earlier binding, so that one is replaced
  // and the total stays at 8.
  EXPECT_EQ((*again)["replaced_bindings"], 1);
  EXPECT_EQ((*again)["map_mappings"], 8);
  EXPECT_EQ((*again)["target"], "existing_user_map");
  // The reply repeats the deck as it was sent, blanks and capital included, although the lookup
  // accepts it as b.
  EXPECT_EQ((*again)["assigned"]["deck"], " B ");
}

TEST(MidiLearn, ABuiltInMapBecomesAUserCopy) {
  test::TempDir dir;
  // The port resolves to a built-in map, which has no file in this folder yet. The whole map is
  // copied there under its own file name, and the learned binding is added at the end.
  auto r = assign(
      dir.path(),
      request(
          R"({"action":{"type":"Play"},"device":"DDJ-FLX4 MIDI 1","control":{"eventType":"note_on","channel":0,"number":99}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["target"], "user_copy_of_bundled");
  EXPECT_EQ((*r)["file"], "ddj-flx4.toml");
  auto maps = midi_config::load_all(dir.path());
  const auto* flx4 = midi_config::find_map(maps, "Pioneer DDJ-FLX4");
  ASSERT_NE(flx4, nullptr);
  EXPECT_NE(flx4->source, midi_config::MapSource::Bundled);
  EXPECT_EQ(flx4->config.mappings.back().label, "Learned: Play");
}

// Learn through a real port on the test JACK server: a port no map knows is
// opened while learn is open, its note is captured and bound, and the
// runtime applies the new binding... to its learn offer first.
TEST(MidiLearn, ThroughARealPort) {
  // The process id keeps this test to its own port when other runs share the JACK server.
  test::ScopedEnv filter("TORVEX_MIDI_PORT_FILTER", "torvex-learn-" + std::to_string(::getpid()));
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::TempDir dir;
  // With no device given, any port is accepted. The session has to be open before the controller
  // appears, because no map matches that port and only learning gets it opened.
  start(std::nullopt);
  ASSERT_TRUE(midi_runtime::ensure_started(dir.path()));
  test::VirtualController out("torvex-learn-" + std::to_string(::getpid()), "Pad Box MIDI 1");
  const std::string port = out.full_name;
  // Status 0x91 is a note-on with channel index 1, 0x24 is note 36 and 0x7F is velocity 127.
  std::vector<unsigned char> note{0x91, 0x24, 0x7F};
  std::optional<Reply> captured;
  ASSERT_TRUE(test::wait_until(
      [&] {
        // The note is sent again on each try, because one sent before the runtime has connected to
        // the port is lost.
        out.send(note);
        auto r = next(50);
        if (r && !(*r)["captured"].is_null()) captured = *r;
        return captured.has_value();
      },
      kJackBound));
  EXPECT_EQ((*captured)["captured"]["device"], port);
  EXPECT_EQ((*captured)["captured"]["number"], 36);
  // Neither control nor device is given, so both come from the capture.
  auto r = assign(dir.path(), request(R"({"action":{"type":"PlayPause"}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["target"], "new_map");
  EXPECT_EQ((*r)["assigned"]["channel"], 1);
  const auto events = midi_runtime::global_events_since(0).second;
  // Saving the binding has to make the running runtime reload its maps, and that reload is the
  // newest event.
  EXPECT_EQ(events.back()["kind"], "maps_reloaded");
  stop();
}

}  // namespace
}  // namespace torvex::midi_learn
