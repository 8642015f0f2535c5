// The shell's application and its set-up task on a private data home: the
// states a broken library leaves, the earlier build's library, the folder's
// mode, the MCP setting, the mixer's start, the meter's rate and controller
// input as events, on the run's JACK server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "album_art_commands/album_art_commands.h"
#include "database/database.h"
#include "effects_commands/effects_commands.h"
#include "export_commands/export_commands.h"
#include "loop_commands/loop_commands.h"
#include "mcp_commands/mcp_commands.h"
#include "midi_commands/midi_commands.h"
#include "mixer_commands/mixer_commands.h"
#include "musicbrainz_commands/musicbrainz_commands.h"
#include "recording_commands/recording_commands.h"
#include "search_commands/search_commands.h"
#include "secret_store/secret_store.h"
#include "shell_mcp/shell_mcp.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/held_port.h"
#include "support/midi_controller.h"
#include "support/midi_sender.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vu_meter_service/vu_meter_service.h"
#include "webshell/app.h"

namespace torvex::webshell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test fills a private data home, calls start() to build an App on it and waits for the
// set-up to end. It then looks at the states the shell holds, at the answers to calls, or at the
// events sent. The App's sink parses each payload into a log shared with the fixture, so events
// are read from there. Settings and library files have to be in place before start(). Tests that
// run several cases drop the App at the end of a round, before the next one clears the folder.
struct Event {
  std::string name;
  nlohmann::json payload;
};

// The sink appends while the test thread reads, so the list is touched only under the mutex.
struct Events {
  std::mutex mutex;
  std::vector<Event> list;

  // Returns copies, so a test can go through them without the lock while more events arrive.
  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Event> out;
    for (const auto& e : list) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
};

// The time the set-up may take: it opens the library and the controller
// runtime's JACK client, which waits behind a loaded server.
std::chrono::milliseconds setup_bound() { return test::jack_port_bound() + 30s; }

class ShellSetup : public ::testing::Test {
 protected:
  // The shared data folder of the shell's own folder in the data home.
  fs::path data_dir() const { return home_.path() / "app.torvex.dj"; }
  fs::path library() const { return data_dir() / "music_library.db"; }

  void start() {
    AppOptions options;
    options.data_home = home_.path();
    // The sink captures its own shared pointer to the log and not the fixture, so the log lives as
    // long as the sink does.
    options.sink = [events = events_](const std::string& name,
                                      const std::string& payload) -> foundation::Result<void, std::string> {
      std::lock_guard lock(events->mutex);
      events->list.push_back({name, nlohmann::json::parse(payload)});
      return {};
    };
    // The new App is built before the assignment destroys an old one. A test that starts twice
    // therefore resets app_ first, or two shells would share one data home.
    app_ = std::make_unique<App>(std::move(options));
    app_->start();
    // A failed ASSERT leaves start() only, not the test that called it, so tests that go on to use
    // a state assert its presence themselves.
    ASSERT_TRUE(app_->wait_setup(setup_bound())) << "the set-up did not end";
  }

  // Writes one settings row into a library made in the shared data folder.
  void store_setting(const std::string& key, const std::string& value) {
    // Does nothing when the folder is there, so several settings can be stored one after another
    // in the same library. The connection closes on return, before the shell opens the file.
    fs::create_directories(data_dir());
    auto db = database::Database::open(library());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_setting(key, value));
  }

  // The answer of one call through the application.
  CommandAnswer call(const std::string& command, const std::string& args) {
    // Shared with the callback, so the promise still exists while set_value finishes on another
    // thread, even if this function has already returned. A promise takes one value, so a call
    // must be answered once.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answered = promise->get_future();
    app_->invoke(Invocation(command, args, "main", [promise](CommandAnswer a) { promise->set_value(std::move(a)); }));
    EXPECT_EQ(answered.wait_for(60s), std::future_status::ready) << command;
    return answered.get();
  }

  template <class S>
  bool managed() const {
    return app_->shell().states().get<S>() != nullptr;
  }

  // Members are destroyed in reverse order: app_ goes first, while its data home and this variable
  // are still in place.
  test::ScopedEnv headless_{"TORVEX_HEADLESS", "1"};
  test::TempDir home_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::unique_ptr<App> app_;
};

TEST_F(ShellSetup, ABrokenLibraryLeavesItsStatesOutAndTheShellStarts) {
  fs::create_directories(data_dir());
  // The text has to be non-empty and lack SQLite's file header: SQLite takes an empty file for a
  // new database and would open it.
  const std::string garbage = "this is not an SQLite database, just text in its place\n";
  test::write_file(library(), garbage);
  start();

  // These five states need the opened library. The ones checked after them are present without it.
  EXPECT_FALSE(managed<export_commands::ExportDatabaseState>());
  EXPECT_FALSE(managed<album_art_commands::AlbumArtState>());
  EXPECT_FALSE(managed<search_commands::SearchState>());
  EXPECT_FALSE(managed<loop_commands::LoopState>());
  EXPECT_FALSE(managed<effects_commands::EffectsEngineState>());

  EXPECT_TRUE(managed<musicbrainz_commands::MusicBrainzState>());
  EXPECT_TRUE(managed<mixer_commands::MixerState>());
  EXPECT_TRUE(managed<vu_meter_service::VuMeterServiceState>());
  EXPECT_TRUE(managed<recording_commands::RecordingState>());
  EXPECT_TRUE(managed<mcp::McpController>());
  ASSERT_TRUE(managed<mcp_commands::McpController>());
  // Only the success of the call counts here; an empty device list passes too.
  EXPECT_TRUE(midi_commands::get_connected_devices()) << "the MIDI subsystem is initialised";

  // The commands that take the library's states are refused.
  struct Refused {
    const char* command;
    const char* args;
    const char* error;
  };
  // Five rows expect the general text, in which the field name varies by command (`searchState`,
  // `dbState`, `state`). The album art command answers with a text of its own.
  for (const Refused& r : {
           Refused{"execute_search", R"({"query":"bpm > 100"})",
                   "state not managed for field `searchState` on command `execute_search`"},
           Refused{"clear_search_cache", "{}", "state not managed for field `searchState` on command `clear_search_cache`"},
           Refused{"export_library", R"({"config":{"format":"traktor","output_path":"/tmp/x.nml"}})",
                   "state not managed for field `dbState` on command `export_library`"},
           Refused{"get_loop_state", "{}", "state not managed for field `state` on command `get_loop_state`"},
           Refused{"get_effects_state", "{}", "state not managed for field `state` on command `get_effects_state`"},
           Refused{"get_album_art_stats", "{}", "Album art cache not initialized"},
       }) {
    const auto answer = call(r.command, r.args);
    // A call that succeeds by mistake puts its JSON on the left side, so the comparison fails and
    // shows the answer.
    EXPECT_EQ(answer ? answer->dump() : answer.error(), r.error) << r.command;
  }
  const auto mixer = call("get_mixer_state", "{}");
  EXPECT_TRUE(mixer) << mixer.error();

  // The MCP commands find the shell's controller, stopped.
  auto status = call("get_mcp_status", "{}");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["running"], false);
  EXPECT_EQ((*status)["server_state"], nlohmann::ordered_json::parse(R"({"state":"disabled"})"));

  // Read in binary and compared whole, so a repair, a replacement or an added byte would show.
  std::ifstream in(library(), std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), garbage) << "the broken file is left as it was";
}

// A library of an earlier build ("app.torvex.studio" beside the folder).
TEST_F(ShellSetup, TheEarlierBuildsLibraryIsCopiedInOnlyWhenThereIsNone) {
  struct Case {
    const char* what;
    bool present;
    const char* expected;
  };
  for (const Case& c : {Case{"no library: the earlier one copied in", false, "earlier"},
                        Case{"a library: left as it is", true, "present"}}) {
    SCOPED_TRACE(c.what);
    const fs::path legacy = home_.path() / "app.torvex.studio";
    // Both folders go, or the second case would find the library that the first one had copied in.
    fs::remove_all(legacy);
    fs::remove_all(data_dir());
    fs::create_directories(legacy);
    {
      // The inner scope closes this library before the shell starts, so no connection of the test
      // is open on it during the copy.
      auto db = database::Database::open(legacy / "music_library.db");
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->set_setting("which_library", "earlier"));
    }
    if (c.present) store_setting("which_library", "present");
    start();
    ASSERT_TRUE(managed<export_commands::ExportDatabaseState>()) << "the library opened";
    const auto state = app_->shell().states().get<export_commands::ExportDatabaseState>();
    // Read through the shell's own connection, which shows the library it really opened and not
    // just what lies in the folder.
    auto lease = state->db->lock();
    ASSERT_TRUE(lease);
    auto value = (*lease)->get_setting("which_library");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->value_or(""), c.expected);
    EXPECT_TRUE(fs::exists(legacy / "music_library.db")) << "the earlier library stays";
    app_.reset();
  }
}

TEST_F(ShellSetup, TheDataFolderIsMadePrivateAndAnExistingOneKeepsItsMode) {
  struct Case {
    const char* what;
    // No value means that the test leaves the folder for the shell to make.
    std::optional<fs::perms> existing;
    unsigned expected;
  };
  for (const Case& c : {Case{"made", std::nullopt, 0700u}, Case{"existing", fs::perms(0755), 0755u}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_dir());
    if (c.existing) {
      fs::create_directories(data_dir());
      // Set explicitly because the umask cuts the mode of a new folder: under 077 it would be
      // 0700, and the two cases would look alike.
      fs::permissions(data_dir(), *c.existing);
    }
    start();
    struct stat st {};
    ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits: a folder's 040755
    // becomes 0755.
    EXPECT_EQ(st.st_mode & 07777u, c.expected);
    EXPECT_TRUE(managed<export_commands::ExportDatabaseState>()) << "the library was made inside";
    app_.reset();
  }
}

TEST_F(ShellSetup, TheMixerStartsAtItsStartValues) {
  start();
  const auto mixer = app_->shell().states().get<mixer_commands::MixerState>();
  ASSERT_TRUE(mixer);
  auto snapshot = mixer_commands::get_mixer_state(*mixer);
  ASSERT_TRUE(snapshot) << snapshot.error();
  const auto deck = R"({"volume":0.75,"gain_db":0.0,"trim_db":0.0,"cue_enabled":false})";
  // Compared as text, so the order of the keys and the form of the numbers (0.0, not 0) are part
  // of the check.
  EXPECT_EQ(snapshot->dump(), std::string(R"({"crossfader_position":0.0,"crossfader_curve":"smooth",)") +
                                  R"("master_volume":0.85,"master_cue_mix":1.0,"deck_a":)" + deck +
                                  R"(,"deck_b":)" + deck + "}");
  auto levels = mixer_commands::get_vu_levels(*mixer);
  ASSERT_TRUE(levels) << levels.error();
  EXPECT_EQ(levels->dump(), R"({"deck_a_level":0.0,"deck_a_peak":0.0,"deck_b_level":0.0,"deck_b_peak":0.0})");
}

TEST_F(ShellSetup, TheMeterSendsAboutTwentyUpdatesASecond) {
  start();
  // Twenty-one updates enclose twenty intervals, from index 0 to index 20.
  ASSERT_TRUE(test::wait_until([&] { return events_->named("vu-meter-update").size() >= 21; }, 30s));
  const auto updates = events_->named("vu-meter-update");
  // The times come from the payloads and not from their arrival, so a late look by the test
  // doesn't stretch the measured span.
  const auto first = updates.front().payload["timestamp"].get<std::uint64_t>();
  const auto twentieth_after = updates[20].payload["timestamp"].get<std::uint64_t>();
  // Twenty ticks of 50 ms: not faster, and not far slower on a loaded machine.
  EXPECT_GE(twentieth_after - first, 950u);
  // Allows an average of 200 ms per interval, four times the nominal one. The values are unsigned,
  // so a timestamp running backwards would wrap to a huge number and fail here.
  EXPECT_LE(twentieth_after - first, 4000u);
  EXPECT_EQ(updates.front().payload["master_level"], 0.0) << "the mixer's silent meters";
}

// Only the exact text "true" of "mcp_server_enabled" starts the server.
TEST_F(ShellSetup, OnlyTheExactTextTrueStartsTheMcpServer) {
  // A stored token keeps the port setting (a first token resets it).
  auto token = secret_store::get_mcp_bearer_token();
  // A failed read of the store ends the test, while a successful read without a token leads to one
  // being stored below.
  ASSERT_TRUE(token) << token.error().to_string();
  if (!*token) {
    ASSERT_TRUE(secret_store::set_mcp_bearer_token("shell-setup-test-token"));
  }

  struct Case {
    const char* value;
    bool starts;
  };
  for (const Case& c : {Case{"TRUE", false}, Case{"1", false}, Case{"true", true}}) {
    SCOPED_TRACE(c.value);
    // Each value gets a new library, so no setting is left over from the round before.
    fs::remove_all(data_dir());
    test::HeldPort port;
    // Holding the port and letting it go yields a number that was free a moment ago, for the
    // server to bind.
    port.release();
    store_setting("mcp_server_port", std::to_string(port.port()));
    store_setting("mcp_server_enabled", c.value);
    start();
    const auto controller = app_->shell().states().get<mcp::McpController>();
    ASSERT_TRUE(controller);
    const auto status = mcp::runtime_status(*controller);
    // The port setting is taken over even when the server isn't started.
    EXPECT_EQ(status.port, port.port());
    EXPECT_EQ(status.running, c.starts);
    const auto answered = call("get_mcp_status", "{}");
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ((*answered)["running"], c.starts) << "the MCP commands see the same controller";
    // Asks from outside the process, independent of the reported status. With -f an HTTP error
    // also makes curl fail, so success means that the server answered /health properly.
    const auto health = test::run_program(
        "/usr/bin/curl", {"-s", "-f", "-o", "/dev/null", "http://127.0.0.1:" + std::to_string(port.port()) + "/health"});
    EXPECT_EQ(health.success(), c.starts) << health.describe();
    app_.reset();
  }
}

TEST_F(ShellSetup, ControllerInputArrivesAsMidiEvents) {
  start();
  // The process id keeps the client names of test programs running at the same time apart.
  const std::string client = "torvex-shell-ctl-" + std::to_string(::getpid());
  // Control change 7 on channel 0, sent again every 50 ms once connected.
  test::MidiSender sender(test::build_file(TORVEX_MIDI_SEND),
                          {client, "out", "linked:60000", "b0,07,40", "burst:100000:50"});
  ASSERT_TRUE(sender.started());
  std::string device;
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto listed = midi_commands::list_midi_devices();
        // A failed listing counts as "not there yet", and the wait tries again.
        if (!listed) return false;
        for (const auto& d : (*listed)["devices"]) {
          // The device is found by its name, client and port joined by a colon, but connected by
          // the id the listing gives it.
          if (d["name"].get<std::string>() == client + ":out") device = d["id"].get<std::string>();
        }
        return !device.empty();
      },
      test::jack_port_bound()));
  auto connected = midi_commands::connect_midi_device(app_->shell(), device);
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(test::wait_until([&] { return !events_->named("midi:event").empty(); }, test::jack_port_bound()));
  const auto event = events_->named("midi:event").front().payload;
  // The event has to carry the same id that was used to connect.
  EXPECT_EQ(event["device_id"], device);
  EXPECT_EQ(event["event"]["type"], "ControlChange");
}

}  // namespace
}  // namespace torvex::webshell
