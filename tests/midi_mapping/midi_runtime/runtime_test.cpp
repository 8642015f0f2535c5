// The runtime on the test JACK server: controllers are RtMidiOut virtual
// ports opened here; the engine plays into a virtual output.

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "midi_apply/midi_apply.h"
#include "midi_config/midi_config.h"
#include "midi_runtime/midi_runtime.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/midi_controller.h"
#include "support/midi_sender.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::midi_runtime {
namespace {

using namespace std::chrono_literals;

// How long a port may take to appear, connect or go (see jack_port_bound).
const auto kJackBound = test::jack_port_bound();

std::string client_prefix() { return "torvex-rt-" + std::to_string(::getpid()); }

struct Controller : test::VirtualController {
  explicit Controller(const std::string& port)
      : test::VirtualController(client_prefix() + "-" + std::to_string(counter++), port) {}
  static inline int counter = 0;
};

// Events of a kind for a port, from all events so far.
std::vector<Event> events_for(const std::string& kind, const std::string& device) {
  std::vector<Event> out;
  for (auto& e : global_events_since(0).second)
    if (e["kind"] == kind && e.value("device", "") == device) out.push_back(e);
  return out;
}

// Deck A's volume messages (channel 1, control 19) that reach the apply
// thread, counted by a learn hook that takes none of them.
std::atomic<int> offered_a{0};
bool count_offer_a(const std::string&, const std::string&, const midi::MidiEvent& event) {
  if (event.kind == midi::MidiEvent::Kind::ControlChange && event.number == 19 && event.channel == 0) ++offered_a;
  return false;
}

class RuntimeTest : public testing::Test {
 protected:
  void SetUp() override {
    test::use_virtual_output_for_process_engine();
    engine = audio_engine::running_engine();
    ASSERT_TRUE(engine);
  }
  void start() { ASSERT_TRUE(ensure_started(dir.path())); }
  audio_engine::ParamFrame params() const { return engine->params().load(); }
  // Sends until the condition holds: JACK connects a new port a moment
  // after it opened.
  bool drive(Controller& c, std::vector<unsigned char> bytes, const std::function<bool()>& done) {
    return test::wait_until(
        [&] {
          c.send(bytes);
          std::this_thread::sleep_for(10ms);
          return done();
        },
        kJackBound);
  }

  test::ScopedEnv filter{"TORVEX_MIDI_PORT_FILTER", "  " + client_prefix() + "  "};
  test::TempDir dir;
  std::shared_ptr<audio_engine::RealtimeEngine> engine;
};

TEST_F(RuntimeTest, ControllerDrivesTheMixerThroughItsMapAndGoes) {
  start();
  auto c = std::make_unique<Controller>("DDJ-FLX4 MIDI 1");
  const auto name = c->full_name;
  // Within two hot-plug cycles.
  ASSERT_TRUE(test::wait_until([&] { return !events_for("map_loaded", name).empty(); }, kJackBound));
  const auto loaded = events_for("map_loaded", name).front();
  EXPECT_EQ(loaded["map"], "Pioneer DDJ-FLX4");
  EXPECT_EQ(loaded["source"], "bundled");
  EXPECT_EQ(loaded["tested"], true);
  EXPECT_EQ(loaded["overridden"], false);
  EXPECT_EQ(global_connected_devices(), std::vector<std::string>{"Pioneer DDJ-FLX4"});

  // Channel fader A (CC 19, channel 1), crossfader (CC 31, channel 7), tempo A (CC 0).
  EXPECT_TRUE(drive(*c, {0xB0, 19, 127}, [&] { return params().decks[0].volume == 1.0f; }));
  EXPECT_TRUE(drive(*c, {0xB0, 19, 0}, [&] { return params().decks[0].volume == 0.0f; }));
  EXPECT_TRUE(drive(*c, {0xB6, 31, 0}, [&] { return params().crossfader_position == -1.0f; }));
  EXPECT_TRUE(drive(*c, {0xB0, 0, 127}, [&] { return std::abs(params().decks[0].rate - 0.92f) < 1e-5f; }));
  // Deck B's fader leaves deck A's alone.
  EXPECT_TRUE(drive(*c, {0xB1, 19, 127}, [&] { return params().decks[1].volume == 1.0f; }));
  EXPECT_EQ(params().decks[0].volume, 0.0f);

  c.reset();
  ASSERT_TRUE(
      test::wait_until([&] { return !events_for("device_disconnected", name).empty(); }, kJackBound));
  EXPECT_TRUE(global_connected_devices().empty());
}

TEST_F(RuntimeTest, UserMapWithPitchBendBeatsTheBuiltInOne) {
  std::filesystem::create_directories(dir / "midi-mappings");
  std::ofstream(dir / "midi-mappings" / "bend.toml") << R"(version = 3
device_name = "Bend Box"
match_pattern = "flx4"

[[mappings]]
event_type = "pitch_bend"
channel = 2
note_or_cc = 0
action = { type = "SetCrossfader", position = 0.0 }
deck = "a"
value_mapping = { input_min = 0, input_max = 127, output_min = -1.0, output_max = 1.0, curve = "linear" }
)";
  start();
  Controller c("DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(test::wait_until([&] { return !events_for("map_loaded", c.full_name).empty(); }, kJackBound));
  EXPECT_EQ(events_for("map_loaded", c.full_name).front()["map"], "Bend Box");
  EXPECT_EQ(events_for("map_loaded", c.full_name).front()["source"], "user");
  // Fully up: raw 126 of 127, not 1.
  const float top = static_cast<float>(-1.0 + 2.0 * 126.0 / 127.0);
  EXPECT_TRUE(drive(c, {0xE2, 0x7F, 0x7F}, [&] { return params().crossfader_position == top; }));
  EXPECT_TRUE(drive(c, {0xE2, 0x00, 0x00}, [&] { return params().crossfader_position == -1.0f; }));
}

TEST_F(RuntimeTest, OverridesPinAMapOrNone) {
  start();
  Controller c("DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(test::wait_until([&] { return !events_for("map_loaded", c.full_name).empty(); }, kJackBound));
  // Pinning another built-in map reports it at once, as overridden.
  ASSERT_TRUE(global_set_override(c.full_name, "  ddj-rev1.toml "));
  EXPECT_EQ(read_override(dir.path(), c.full_name), "ddj-rev1.toml");
  auto loaded = events_for("map_loaded", c.full_name);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1]["overridden"], true);
  EXPECT_NE(loaded[1]["map"], "Pioneer DDJ-FLX4");
  // "none": the port stays open, its events move nothing.
  ASSERT_TRUE(global_set_override(c.full_name, "None"));
  EXPECT_TRUE(global_connected_devices().empty());
  const float before = params().decks[0].volume;
  // Five of them handled: sent until they have reached the apply thread (a
  // loaded server drops some); the fifth's offer follows the fourth's
  // handling.
  set_learn_hooks(LearnHooks{nullptr, &count_offer_a});
  offered_a = 0;
  ASSERT_TRUE(drive(c, {0xB0, 19, 64}, [] { return offered_a >= 5; }));
  set_learn_hooks({});
  EXPECT_EQ(params().decks[0].volume, before);
  // "auto" clears the pin.
  ASSERT_TRUE(global_set_override(c.full_name, "AUTO"));
  EXPECT_EQ(read_override(dir.path(), c.full_name), std::nullopt);
  EXPECT_EQ(global_connected_devices(), std::vector<std::string>{"Pioneer DDJ-FLX4"});
  global_reload();
  const auto all = global_events_since(0).second;
  EXPECT_EQ(all.back()["kind"], "maps_reloaded");
}

// The id a port of this name has in the port table; empty when absent.
std::vector<std::string> ids_of(const std::string& port_name) {
  std::vector<std::string> out;
  for (const auto& [id, state, map] : global_device_states())
    if (state.port_name == port_name) out.push_back(id);
  return out;
}

TEST_F(RuntimeTest, UnpluggingTheFirstOfTwoNamesItAndTheSecondMovesDownAndPlaysOn) {
  start();
  auto a = std::make_unique<Controller>("DDJ-FLX4 MIDI 1");
  Controller b("DDJ-FLX4 MIDI 2");
  const auto a_name = a->full_name;
  ASSERT_TRUE(test::wait_until(
      [&] { return !events_for("map_loaded", a_name).empty() && !events_for("map_loaded", b.full_name).empty(); }, kJackBound));
  EXPECT_TRUE(drive(b, {0xB0, 19, 127}, [&] { return params().decks[0].volume == 1.0f; }));
  const auto a_id = ids_of(a_name);
  const auto b_id = ids_of(b.full_name);
  ASSERT_EQ(a_id.size(), 1u);
  ASSERT_EQ(b_id.size(), 1u);
  ASSERT_LT(*midi::parse_port_id(a_id[0]), *midi::parse_port_id(b_id[0])) << "A is listed first";
  a.reset();
  // B moves down into A's position: it keeps its connection under A's old id.
  ASSERT_TRUE(test::wait_until(
      [&] {
        return !events_for("device_disconnected", a_name).empty() && ids_of(a_name).empty() &&
               ids_of(b.full_name) == a_id;
      },
      kJackBound));
  EXPECT_EQ(events_for("device_disconnected", a_name).size(), 1u);
  EXPECT_TRUE(events_for("device_disconnected", b.full_name).empty()) << "B stayed plugged in";
  EXPECT_EQ(events_for("map_loaded", b.full_name).size(), 1u) << "B was not opened again";
  EXPECT_EQ(global_connected_devices().size(), 1u);
  // Its messages still reach the mixer, under the new id.
  EXPECT_TRUE(drive(b, {0xB0, 19, 0}, [&] { return params().decks[0].volume == 0.0f; }));
  EXPECT_TRUE(drive(b, {0xB0, 19, 127}, [&] { return params().decks[0].volume == 1.0f; }));
}

// A controller pulled out and plugged in again between two scans comes back
// under the same name as a new port: the runtime opens the new one.
TEST_F(RuntimeTest, APortReplugInsideOneScanIsOpenedAgain) {
  start();
  const std::string client = client_prefix() + "-replug";
  auto first = std::make_unique<test::VirtualController>(client, "DDJ-FLX4 MIDI 1");
  const auto name = first->full_name;
  ASSERT_TRUE(test::wait_until([&] { return !events_for("map_loaded", name).empty(); }, kJackBound));
  ASSERT_TRUE(test::wait_until(
      [&] {
        first->send({0xB0, 19, 127});
        std::this_thread::sleep_for(10ms);
        return params().decks[0].volume == 1.0f;
      },
      kJackBound));
  first.reset();
  test::VirtualController again(client, "DDJ-FLX4 MIDI 1");
  ASSERT_EQ(again.full_name, name);
  EXPECT_TRUE(test::wait_until(
      [&] {
        again.send({0xB0, 19, 0});
        std::this_thread::sleep_for(10ms);
        return params().decks[0].volume == 0.0f;
      },
      kJackBound));
  EXPECT_EQ(events_for("device_disconnected", name).size(), 1u);
  EXPECT_EQ(events_for("map_loaded", name).size(), 2u);
  EXPECT_EQ(ids_of(name).size(), 1u);
}

// Messages that reach the apply thread, counted by a learn hook that takes
// none of them.
std::atomic<int> offered{0};
bool count_offer(const std::string&, const std::string&, const midi::MidiEvent& event) {
  if (event.kind == midi::MidiEvent::Kind::ControlChange && event.number == 19 && event.channel == 1) ++offered;
  return false;
}

// A jog wheel or a fast fader sends hundreds of messages a second on one
// control: a burst of 1000 reaches the engine whole. From a port's message
// callback (its parse, debounce and queue, on a clock of our own) through
// the apply thread to the engine's parameters, without a server between: a
// loaded JACK server drops the messages of a client's cycle that runs late,
// which would make the count the server's, not the runtime's.
TEST_F(RuntimeTest, EveryMessageOfABurstReachesTheEngine) {
  set_learn_hooks(LearnHooks{nullptr, &count_offer});
  offered = 0;
  RuntimeShared shared;
  shared.data_dir = dir.path();
  shared.maps = midi_config::load_all(dir.path());
  const auto* map = midi_config::resolve_for_device(shared.maps, "ctl:DDJ-FLX4 MIDI 1");
  ASSERT_NE(map, nullptr);
  auto queue = std::make_shared<midi::EventQueue>();
  auto routes = std::make_shared<midi::ConnectionRoutes>();
  const auto connection = routes->add("midi_device_0");
  DeviceState port;
  port.map_index = static_cast<std::size_t>(map - shared.maps.data());
  port.port_name = "ctl:DDJ-FLX4 MIDI 1";
  shared.devices["midi_device_0"] = port;
  auto applier = midi_apply::MidiApplier::with_data_dir(dir.path());
  std::thread apply([&] { apply_loop(midi::EventReceiver(queue, routes), shared, *applier); });

  midi::Debounce debounce{std::chrono::milliseconds(kDebounceMs)};
  const std::chrono::steady_clock::time_point t0{std::chrono::seconds(100)};
  constexpr int kBurst = 1000;
  int queued = 0;
  // A message a millisecond, and at the end ten within the same instant.
  for (int i = 0; i < kBurst; ++i) {
    const unsigned char message[] = {0xB1, 19, static_cast<unsigned char>(i % 127)};
    const auto at = t0 + std::chrono::milliseconds(std::min(i, kBurst - 10));
    if (midi::admit_message(message, 3, connection, debounce, *queue, at)) ++queued;
  }
  queue->close();
  apply.join();
  set_learn_hooks({});
  EXPECT_EQ(queued, kBurst);
  EXPECT_EQ(offered.load(), kBurst);
  EXPECT_EQ(params().decks[1].volume, static_cast<float>((kBurst - 1) % 127) / 127.0f);
}

// Matching the known ports to a listing, without a server.
TEST(RuntimePortMatch, KnownPortsAreFollowedByName) {
  auto state = [](const std::string& name, const std::string& identity = {}) {
    DeviceState s;
    s.port_name = name;
    s.identity = identity;
    return s;
  };
  auto port = [](std::size_t position, const std::string& name, const std::string& identity = {}) {
    return midi::MidiDevice{midi::port_id(position), name, false, identity};
  };
  using Moves = std::vector<std::pair<std::string, std::string>>;
  using Ids = std::vector<std::string>;
  struct Case {
    const char* what;
    std::map<std::string, DeviceState> known;
    std::vector<midi::MidiDevice> listed;
    Moves moves;
    Ids vanished;
  };
  const std::vector<Case> cases{
      {"nothing changed",
       {{"midi_device_0", state("A")}, {"midi_device_1", state("B")}},
       {port(0, "A"), port(1, "B")},
       {},
       {}},
      {"the first of two went",
       {{"midi_device_0", state("A")}, {"midi_device_1", state("B")}},
       {port(0, "B")},
       {{"midi_device_1", "midi_device_0"}},
       {"midi_device_0"}},
      {"the first of three went",
       {{"midi_device_0", state("A")}, {"midi_device_1", state("B")}, {"midi_device_2", state("C")}},
       {port(0, "B"), port(1, "C")},
       {{"midi_device_1", "midi_device_0"}, {"midi_device_2", "midi_device_1"}},
       {"midi_device_0"}},
      {"the last went",
       {{"midi_device_0", state("A")}, {"midi_device_1", state("B")}},
       {port(0, "A")},
       {},
       {"midi_device_1"}},
      {"two swapped places",
       {{"midi_device_0", state("A")}, {"midi_device_1", state("B")}},
       {port(0, "B"), port(1, "A")},
       {{"midi_device_0", "midi_device_1"}, {"midi_device_1", "midi_device_0"}},
       {}},
      {"a new port took the freed id", {{"midi_device_0", state("A")}}, {port(0, "N")}, {}, {"midi_device_0"}},
      {"plugged in again under the same name",
       {{"midi_device_0", state("A", "7")}},
       {port(0, "A", "9")},
       {},
       {"midi_device_0"}},
      {"the same name twice: the identity tells which went",
       {{"midi_device_0", state("X", "1")}, {"midi_device_1", state("X", "2")}},
       {port(0, "X", "2")},
       {{"midi_device_1", "midi_device_0"}},
       {"midi_device_0"}},
      {"the same name twice, no identities",
       {{"midi_device_0", state("X")}, {"midi_device_1", state("X")}},
       {port(0, "X")},
       {},
       {"midi_device_1"}},
      {"positions past nine keep their order",
       {{"midi_device_10", state("K")}, {"midi_device_9", state("J")}, {"midi_device_2", state("C")}},
       {port(0, "C"), port(1, "J"), port(2, "K")},
       {{"midi_device_2", "midi_device_0"}, {"midi_device_9", "midi_device_1"}, {"midi_device_10", "midi_device_2"}},
       {}},
      {"an empty listing", {{"midi_device_0", state("A")}}, {}, {}, {"midi_device_0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto match = match_ports(c.known, c.listed);
    EXPECT_EQ(match.moves, c.moves);
    EXPECT_EQ(match.vanished, c.vanished);
  }
}

TEST_F(RuntimeTest, ASenderKilledMidBurstIsForgottenAndFoundAgain) {
  start();
  Controller other("DDJ-FLX4 MIDI 2");
  const std::string client = client_prefix() + "-child";
  const std::string port = client + ":DDJ-FLX4 MIDI 1";
  ASSERT_TRUE(test::wait_until([&] { return !events_for("map_loaded", other.full_name).empty(); }, kJackBound));
  EXPECT_TRUE(drive(other, {0xB1, 19, 127}, [&] { return params().decks[1].volume == 1.0f; }));
  {
    // A burst of crossfader moves, then a note on cut after two bytes.
    test::MidiSender sender(test::build_file(TORVEX_MIDI_SEND),
                            {client, "DDJ-FLX4 MIDI 1", "b6,1f,00", "burst:100000:1"});
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(test::wait_until([&] { return !events_for("map_loaded", port).empty(); }, kJackBound));
    std::this_thread::sleep_for(300ms);
    sender.stop();
  }
  ASSERT_TRUE(
      test::wait_until([&] { return events_for("device_disconnected", port).size() == 1; }, kJackBound));
  bool playing = false;
  {
    test::MidiSender cut(test::build_file(TORVEX_MIDI_SEND), {client, "DDJ-FLX4 MIDI 1", "90,3c"});
    ASSERT_TRUE(test::wait_until([&] { return events_for("map_loaded", port).size() >= 2; }, kJackBound));
    playing = engine->deck_snapshot(audio_engine::EngineDeck::A).playing;
    // The two bytes go out; no event marks a message that never ends.
    std::this_thread::sleep_for(100ms);
    cut.stop();
  }
  // Gone, with whatever it sent handled: the cut message started nothing.
  ASSERT_TRUE(
      test::wait_until([&] { return events_for("device_disconnected", port).size() >= 2; }, kJackBound));
  EXPECT_EQ(engine->deck_snapshot(audio_engine::EngineDeck::A).playing, playing);
  // The other controller went on all along.
  EXPECT_TRUE(drive(other, {0xB1, 19, 0}, [&] { return params().decks[1].volume == 0.0f; }));
  EXPECT_EQ(global_connected_devices(), std::vector<std::string>{"Pioneer DDJ-FLX4"});
}

TEST(RuntimeEventLog, WithoutARuntime) {
  const auto [next, events] = global_events_since(7);
  EXPECT_EQ(next, 7u);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(global_set_override("x", "y"));
  EXPECT_EQ(global_set_override("x", "y").error().message(), "MIDI runtime is not running");
}

TEST(RuntimeEventLog, KeepsTheLast64) {
  RuntimeShared shared;
  for (int i = 0; i < 100; ++i) shared.push_event("maps_reloaded", Event::object());
  auto [next, events] = shared.events_since(0);
  EXPECT_EQ(next, 100u);
  ASSERT_EQ(events.size(), 64u);
  EXPECT_EQ(events.front()["seq"], 36);
  EXPECT_EQ(events.front().dump(), R"({"kind":"maps_reloaded","seq":36})");
  EXPECT_TRUE(shared.events_since(100).second.empty());
}

}  // namespace
}  // namespace torvex::midi_runtime
