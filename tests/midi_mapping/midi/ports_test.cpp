// Real ports on the test JACK server: the controllers are RtMidiOut virtual
// ports opened here.

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/close_on_exec.h"
#include "midi/midi.h"
#include "support/build_files.h"
#include "support/midi_controller.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace torvex::midi {
namespace {

using namespace std::chrono_literals;

// How long a port may take to appear, connect or go (see jack_port_bound).
const auto kJackBound = test::jack_port_bound();

struct Controller : test::VirtualController {
  explicit Controller(const std::string& port)
      : test::VirtualController("torvex-ctl-" + std::to_string(::getpid()) + "-" + std::to_string(counter++), port) {}
  static inline int counter = 0;
};

std::optional<MidiDevice> find_port(MidiInputManager& manager, const std::string& name) {
  for (auto& d : manager.list_devices())
    if (d.name == name) return d;
  return std::nullopt;
}

TEST(MidiPorts, WithoutTheAlsaSequencerJackIsChosen) {
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has an ALSA sequencer";
  MidiInputManager manager;
  (void)manager.list_devices();
  EXPECT_EQ(active_api(), "jack");
  // The JACK client's connections stay out of programs started later.
  EXPECT_EQ(foundation::close_sockets_on_exec(), 0);
}

TEST(MidiPorts, ListOpenReceiveAndClose) {
  Controller controller("DDJ-FLX4 MIDI 1");
  MidiInputManager manager(3);
  std::optional<MidiDevice> device;
  ASSERT_TRUE(test::wait_until([&] { return (device = find_port(manager, controller.full_name)).has_value(); }, kJackBound));
  EXPECT_FALSE(device->connected);
  EXPECT_EQ(device->id.rfind("midi_device_", 0), 0u);

  auto opened = manager.connect_device(device->id);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->name, controller.full_name);
  EXPECT_TRUE(opened->connected);
  EXPECT_TRUE(manager.is_device_connected(device->id));
  ASSERT_EQ(manager.get_connected_devices().size(), 1u);

  auto again = manager.connect_device(device->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Device " + device->id + " is already connected");

  auto receiver = manager.get_event_receiver();
  // JACK connects the ports asynchronously: send until the first arrives.
  std::optional<std::pair<std::string, MidiEvent>> got;
  ASSERT_TRUE(test::wait_until(
      [&] {
        controller.send({0xB0, 0x13, 0x40});
        got = receiver.receive_for(20ms);
        return got.has_value();
      },
      kJackBound));
  EXPECT_EQ(got->first, device->id);
  EXPECT_EQ(got->second, MidiEvent::control_change(0x13, 0x40, 0));
  // The server drops the messages of a cycle the receiving client was too
  // late for (a loaded machine): the three go again, up to ten times, while
  // fewer than two events of one sending arrive.
  std::vector<MidiEvent> heard;
  for (int sent = 0; sent < 10 && heard.size() < 2; ++sent) {
    while (receiver.receive_for(30ms)) {}
    heard.clear();
    controller.send({0x90, 0x3C, 0x00});
    controller.send({0xC0, 0x05});
    controller.send({0xE3, 0x7F, 0x7F});
    while (heard.size() < 2) {
      auto event = receiver.receive_for(1s);
      if (!event) break;
      EXPECT_EQ(event->first, device->id);
      // A first message sent again while the first one was on its way can
      // come after the drain above, however long it waited.
      if (event->second == MidiEvent::control_change(0x13, 0x40, 0)) continue;
      heard.push_back(event->second);
    }
  }
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], MidiEvent::note_off(60, 0, 0));
  EXPECT_EQ(heard[1], MidiEvent::pitch_bend(3, 8191));

  ASSERT_TRUE(manager.disconnect_device(device->id));
  EXPECT_FALSE(manager.is_device_connected(device->id));
  auto gone = manager.disconnect_device(device->id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Device " + device->id + " is not connected");
}

// Another client whose MIDI output ports come and go without a pause, so that
// the server's listing moves under every open. Made before the controller,
// its ports stand ahead of the controller's in the listing.
class PortChurn {
 public:
  PortChurn() {
    auto opened = jack_client::call<jack_client_t*>([]() -> foundation::Result<jack_client_t*> {
      auto* client = jack_client::open_client("torvex-churn-" + std::to_string(::getpid()));
      if (client == nullptr || jack_activate(client) != 0) return foundation::Error("no churning client");
      return client;
    }, {}, kJackBound);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    client_ = *opened;
    register_ports();
    thread_ = std::thread([this] {
      while (!stop_) {
        for (auto* port : ports_)
          if (port != nullptr) jack_port_unregister(client_, port);
        ports_.clear();
        std::this_thread::sleep_for(1ms);
        register_ports();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~PortChurn() {
    stop_ = true;
    thread_.join();
    (void)jack_client::run([client = client_] { jack_client::close_client(client); }, {}, kJackBound);
  }
  PortChurn(const PortChurn&) = delete;
  PortChurn& operator=(const PortChurn&) = delete;

 private:
  void register_ports() {
    for (int i = 0; i < 4; ++i)
      ports_.push_back(jack_port_register(client_, ("out" + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                          JackPortIsOutput, 0));
  }

  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> ports_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(MidiPorts, AnOpenWhilePortsComeAndGoIsFedByItsOwnPortOrRefused) {
  PortChurn churn;
  Controller controller("DDJ-FLX4 MIDI 1");
  MidiInputManager manager;
  auto receiver = manager.get_event_receiver();
  // Each open that stands (under the listed name, as the hot-plug loop
  // keeps it) must hear the controller; one that the moving listing spoils
  // is refused and tried again.
  int kept = 0;
  const auto deadline = std::chrono::steady_clock::now() + kJackBound;
  while (kept < 8 && std::chrono::steady_clock::now() < deadline) {
    auto device = find_port(manager, controller.full_name);
    if (!device) continue;
    auto opened = manager.connect_device(device->id);
    if (!opened) continue;
    if (opened->name != controller.full_name) {
      ASSERT_TRUE(manager.disconnect_device(device->id));
      continue;
    }
    ++kept;
    const auto value = static_cast<unsigned char>(kept);
    EXPECT_TRUE(test::wait_until(
        [&] {
          controller.send({0xB0, 0x13, value});
          auto got = receiver.receive_for(20ms);
          return got && got->first == device->id && got->second == MidiEvent::control_change(0x13, value, 0);
        },
        10s))
        << "open " << kept << " is fed by another port or by none";
    ASSERT_TRUE(manager.disconnect_device(device->id));
    while (receiver.receive_for(30ms)) {}
  }
  EXPECT_EQ(kept, 8);
}

// A program that ends with its ports open (its MIDI manager is never
// destroyed) has its clients deactivated on the way out, so that the server
// lets them go as soon as the process is gone. A process that ends with
// two active clients holds its server up for one client timeout (2 s on the
// run's servers) before the server lets the second go, and the connection
// to the controller stays until then.
TEST(MidiPorts, AProgramEndingWithAPortOpenLeavesNoActiveClientBehind) {
  Controller controller("Left Open");
  MidiInputManager manager;
  ASSERT_TRUE(test::wait_until([&] { return find_port(manager, controller.full_name).has_value(); }, kJackBound));
  const auto ran = test::run_program(test::build_file(TORVEX_MIDI_LEFT_OPEN), {controller.full_name});
  ASSERT_EQ(ran.exit_code, 0) << ran.standard_error;
  ASSERT_EQ(ran.standard_output, "open\n");
  // Within a fraction of the servers' client timeout: a graph change shows
  // in the next cycle or two.
  EXPECT_TRUE(test::wait_until([&] { return controller.connections() == 0; }, 500ms))
      << "the program's input client stayed active and connected after its end";
}

TEST(MidiPorts, ConnectErrors) {
  MidiInputManager manager;
  auto bad = manager.connect_device("midi_device_x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid device ID format: midi_device_x");
  auto missing = manager.connect_device("midi_device_9999");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Device not found: midi_device_9999");
}

TEST(MidiPorts, PlusSignIdOpensThatPosition) {
  Controller first("first");
  Controller second("second");
  MidiInputManager manager;
  std::optional<MidiDevice> device;
  ASSERT_TRUE(test::wait_until([&] { return (device = find_port(manager, second.full_name)).has_value(); }, kJackBound));
  const auto position = parse_port_id(device->id);
  auto opened = manager.connect_device("midi_device_+" + std::to_string(*position));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->name, second.full_name);
}

}  // namespace
}  // namespace torvex::midi
