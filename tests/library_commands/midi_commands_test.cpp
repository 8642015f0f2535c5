// The MIDI commands: the presets and stored mappings on a library in a
// private data folder, and the event thread fed by a controller port on the
// run's JACK server. Each test runs in a process of its own, so the
// process-wide slots start empty in every test.

#include "midi_commands/midi_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "database/database.h"
#include "support/midi_controller.h"
#include "support/test_shell.h"
#include "support/wait.h"

namespace torvex::midi_commands {
namespace {

using nlohmann::ordered_json;

TEST(MidiPresets, BothPresetsReadAsMappings) {
  EXPECT_EQ(*list_presets(), ordered_json::array({"pioneer-ddj-400", "traktor-s2"}));
  EXPECT_EQ(import_preset("Traktor-S2").error(), "Unknown preset: Traktor-S2");
  EXPECT_EQ(import_preset("traktor-s2").error(), kNotInitialized) << "known presets need the dispatcher";
  for (const auto& [name, device, count] : std::vector<std::tuple<std::string, std::string, std::size_t>>{
           {"pioneer-ddj-400", "Pioneer DDJ-400", 19}, {"traktor-s2", "Native Instruments Traktor Kontrol S2", 27}}) {
    auto config = read_mapping(*preset_text(name));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->device_name, device);
    EXPECT_EQ(config->version, 1u);
    EXPECT_EQ(config->mappings.size(), count);
    for (const auto& m : config->mappings) {
      EXPECT_EQ(m.channel, 0);
      EXPECT_TRUE(m.enabled);
    }
  }
  test::TestShell shell;
  EXPECT_EQ(save_mapping_config(shell, *read_mapping(*preset_text("traktor-s2")), std::nullopt).error(),
            kNotInitialized);
  EXPECT_EQ(get_midi_learn_state().error(), kNotInitialized);
}

class MidiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = init_midi_subsystem(shell_);
    ASSERT_TRUE(started) << started.error();
  }

  test::TestShell shell_;
};

TEST_F(MidiCommands, StoredMappingsAreTheLibrarysWhateverPathIsGiven) {
  auto imported = import_preset("traktor-s2");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*get_active_mappings(), *imported);
  EXPECT_EQ((*imported)["mappings"].size(), 27u);

  auto pioneer = *read_mapping(*preset_text("pioneer-ddj-400"));
  EXPECT_TRUE(save_mapping_config(shell_, pioneer, std::nullopt)->is_null());
  EXPECT_FALSE(std::filesystem::exists(shell_.data_dir())) << "no path, nothing stored";

  std::filesystem::create_directories(shell_.data_dir());
  const std::string elsewhere = (shell_.temp() / "elsewhere.db").string();
  ASSERT_TRUE(save_mapping_config(shell_, *read_mapping(*preset_text("traktor-s2")), elsewhere));
  ASSERT_TRUE(save_mapping_config(shell_, pioneer, elsewhere));
  EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "the named file is never opened";
  auto loaded = load_mapping_config(shell_, "default", elsewhere);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["device_name"], "Pioneer DDJ-400");
  EXPECT_EQ(load_mapping_config(shell_, "Pioneer DDJ-400", elsewhere).error(), "Query returned no rows");

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(shell_.library().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM midi_mappings WHERE device_id = 'default' AND is_active = 1", -1, &st,
                     nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A controller port on the run's JACK server, connected through the commands.
class MidiOnJack : public MidiCommands {
 protected:
  void SetUp() override {
    MidiCommands::SetUp();
    controller_ = std::make_unique<test::VirtualController>("torvex-ctl-" + std::to_string(::getpid()), "out");
    ASSERT_TRUE(test::wait_until(
        [&] {
          const auto listed = list_midi_devices().value();
          for (const auto& d : listed["devices"]) {
            if (d["name"].get<std::string>() == controller_->full_name) device_ = d["id"].get<std::string>();
          }
          return !device_.empty();
        },
        test::jack_port_bound()))
        << list_midi_devices()->dump() << " has no " << controller_->full_name;
    auto connected = connect_midi_device(shell_, device_);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE((*connected)["connected"].get<bool>());
    // JACK connects the ports asynchronously: send until the first arrives.
    ASSERT_TRUE(test::wait_until(
        [&] {
          controller_->send({0xB0, 0x7F, 0x01});
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return !shell_.payloads("midi:event").empty();
        },
        test::jack_port_bound()));
    ASSERT_TRUE(handled());
  }
  // The marker: a control change no mapping here binds (channel 16,
  // controller 126). The tests never see its events.
  static bool is_marker(const test::ShellEvent& e) {
    return e.name == "midi:event" && e.payload["event"]["type"] == "ControlChange" &&
           e.payload["event"]["channel"] == 15 && e.payload["event"]["controller"] == 126;
  }
  // Every message sent so far has been handled, its events and actions
  // given: a marker sent after them has come back as an event (the port
  // delivers in order, and the event thread handles one message at a time).
  // The server drops the messages of a cycle the receiving client was too
  // late for (a loaded machine): the marker goes again until one is back.
  bool handled() {
    const std::size_t from = shell_.events().size();
    return test::wait_until(
        [&] {
          const auto all = shell_.events();
          if (std::any_of(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), is_marker)) return true;
          controller_->send({0xBF, 126, 0});
          return false;
        },
        test::jack_port_bound(), std::chrono::milliseconds(20));
  }
  // The events from the index on, the markers' left out.
  std::vector<test::ShellEvent> events_since(std::size_t from) {
    const auto all = shell_.events();
    std::vector<test::ShellEvent> out;
    for (std::size_t i = from; i < all.size(); ++i) {
      if (!is_marker(all[i])) out.push_back(all[i]);
    }
    return out;
  }
  // The events from the index on, once `count` of them are there.
  std::vector<test::ShellEvent> events_after(std::size_t from, std::size_t count) {
    EXPECT_TRUE(test::wait_until([&] { return events_since(from).size() >= count; }));
    return events_since(from);
  }

  std::unique_ptr<test::VirtualController> controller_;
  std::string device_;
};

TEST_F(MidiOnJack, MessagesBecomeEventsAndActionsOfTheActivePreset) {
  EXPECT_EQ(shell_.payloads("midi:device_connected").size(), 1u);
  EXPECT_EQ(shell_.payloads("midi:action").size(), 0u) << "no mapping, no action";
  ASSERT_TRUE(import_preset("pioneer-ddj-400"));

  std::size_t from = shell_.events().size();
  controller_->send({0xB0, 8, 64});  // control change 8, channel 0
  auto events = events_after(from, 2);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "midi:event");
  EXPECT_EQ(events[0].payload["device_id"], device_);
  EXPECT_EQ(events[0].payload["event"]["type"], "ControlChange");
  EXPECT_EQ(events[1].name, "midi:action");
  EXPECT_EQ(events[1].payload["type"], "SetCrossfader");
  EXPECT_EQ(events[1].payload["position"], 0.0) << "as stored, without the message's value";

  ASSERT_TRUE(handled());
  from = shell_.events().size();
  controller_->send({0xB1, 8, 64});  // channel 1: no binding
  controller_->send({0x90, 13, 100});  // note 13: the second hot cue
  events_after(from, 3);
  ASSERT_TRUE(handled());
  events = events_since(from);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "midi:event");
  EXPECT_EQ(events[1].name, "midi:event");
  EXPECT_EQ(events[2].name, "midi:action");
  EXPECT_EQ(events[2].payload["type"], "TriggerCue");
  EXPECT_EQ(events[2].payload["number"], 2);

  // Listed last: a listing can give the ports new ids when others came or
  // went on the server meanwhile.
  const auto listed = list_midi_devices().value();
  for (const auto& d : listed["devices"]) {
    if (d["name"].get<std::string>() == controller_->full_name) {
      EXPECT_TRUE(d["connected"].get<bool>());
      device_ = d["id"].get<std::string>();
    }
  }
  ASSERT_TRUE(disconnect_midi_device(shell_, device_)->is_null());
  EXPECT_EQ(shell_.payloads("midi:device_disconnected").back(), device_);
  EXPECT_EQ(disconnect_midi_device(shell_, device_).error(), "Device " + device_ + " is not connected");
}

TEST_F(MidiOnJack, ALearnedMessageIsCapturedInsteadOfDispatched) {
  ASSERT_TRUE(import_preset("pioneer-ddj-400"));
  ASSERT_TRUE(start_midi_learn("deck_a_play"));
  EXPECT_EQ(*get_midi_learn_state(), "listening");
  const std::size_t from = shell_.events().size();
  controller_->send({0x90, 11, 90});
  events_after(from, 2);
  ASSERT_TRUE(handled());
  const auto events = events_since(from);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "midi:event");
  EXPECT_EQ(events[1].name, "midi:learn_captured");
  EXPECT_EQ(events[1].payload["action_id"], "deck_a_play");
  EXPECT_EQ(events[1].payload["event"], events[0].payload["event"]);
  EXPECT_EQ(*get_midi_learn_state(), "inactive");
  ASSERT_TRUE(start_midi_learn("x"));
  ASSERT_TRUE(cancel_midi_learn());
  EXPECT_EQ(*get_midi_learn_state(), "inactive");
}

TEST_F(MidiCommands, ASecondStartEndsTheFirstThread) {
  ASSERT_TRUE(init_midi_subsystem(shell_));
  ASSERT_TRUE(import_preset("traktor-s2"));
  EXPECT_EQ((*get_active_mappings())["device_name"], "Native Instruments Traktor Kontrol S2");
}

}  // namespace
}  // namespace torvex::midi_commands
