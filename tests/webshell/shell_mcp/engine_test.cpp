// The deck, sampler and mixer arms on the run's JACK server: each change's
// notification, with its keys in order, before its answer.

#include <chrono>
#include <thread>

#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "webshell/shell_mcp/shell_mcp_support.h"

namespace torvex::test {
namespace {

using nlohmann::json;

// The server of the controller, started here on a port the system picks,
// with a token of its own: these tests leave the keychain alone.
class OnEngine : public ::testing::Test {
 protected:
  // Puts the mixer and recorder states in place before the server starts, because the tools it
  // serves work on them. An assertion that fails here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    shell.handle().states().put(mixer_commands::init_mixer());
    shell.handle().states().put(recording_commands::init_recorder());
    engine = audio_engine::running_engine();
    ASSERT_NE(engine, nullptr) << "no engine on the JACK server";
    // The samples are generated in memory, 48000 * 4 = 192000 of them; the path is what the deck's
    // snapshot later reports as its track.
    engine->load_deck_audio_direct(audio_engine::EngineDeck::B, sine_audio(440.0, 48000 * 4, 0.2f, "/tmp/b.wav"), false);
    // The lambda holds its own copies of the handle and the registry, and builds a new McpServer
    // from them whenever it is called.
    auto started = mcp_protocol::Server::start(mcp::shell_server_options(0, kShellToken),
                                               [app = shell.handle(), registry = mcp::McpRegistry()] {
                                                 return std::make_shared<const mcp::McpServer>(app, registry);
                                               });
    ASSERT_TRUE(started);
    server = std::move(*started);
  }
  void TearDown() override {
    // The engine comes from running_engine and not from this fixture, so a deck left playing could
    // carry over into the next test. The pointer is null if SetUp stopped early.
    if (engine) (void)engine->command(audio_engine::Stop{audio_engine::EngineDeck::B});
  }
  McpClient client() const {
    McpClient c(server->port(), kShellToken);
    c.initialize();
    return c;
  }
  // A library that does not open, a failed read and a missing row all come back as nullopt.
  std::optional<std::string> stored(std::string_view key) const {
    auto db = database::Database::open(shell.library());
    if (!db) return std::nullopt;
    auto value = db->get_setting(key);
    return value && *value ? std::optional<std::string>(**value) : std::nullopt;
  }
  // The pause outlasts the 10 ms that the limiter wants between writes. The result holds the
  // streamed messages in order: notifications from the front, the answer at the back.
  std::vector<json> write(McpClient& c, const std::string& tool, json args) {
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    return c.stream_call(tool, std::move(args));
  }
  // nlohmann::json keeps object members sorted by key, so this list is alphabetical whatever order
  // the text arrived in.
  static std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }

  TestShell shell;
  std::shared_ptr<audio_engine::RealtimeEngine> engine;
  // Declared last and so destroyed first, while the engine and the shell still exist.
  std::unique_ptr<mcp_protocol::Server> server;
};

TEST_F(OnEngine, DeckTransportAnnouncesTheDeckAndItsSnapshot) {
  auto c = client();
  const auto play = write(c, "deck_play", {{"deck", "b"}});
  // Comparing the whole list also proves that no second notification was sent.
  ASSERT_EQ(events_of(play), std::vector<std::string>{"deck_playing"});
  EXPECT_EQ(keys(play[0]["params"]), (std::vector<std::string>{"deck", "playing", "snapshot"}));
  EXPECT_EQ(play[0]["params"]["deck"], "b");
  EXPECT_EQ(play[0]["params"]["playing"], true);
  EXPECT_EQ(play[0]["params"]["snapshot"]["track_path"], "/tmp/b.wav");
  EXPECT_EQ(play.back()["result"]["structuredContent"], json({{"ok", true}}));

  const auto stop = write(c, "deck_stop", {{"deck", "b"}});
  ASSERT_EQ(events_of(stop), std::vector<std::string>{"deck_stopped"});
  // Unlike the play event, the stop event carries no snapshot.
  EXPECT_EQ(stop[0]["params"], json({{"deck", "b"}, {"playing", false}}));

  const auto seek = write(c, "deck_seek", {{"deck", "b"}, {"positionSeconds", 1.0}});
  // A seek changes the deck without announcing it.
  EXPECT_TRUE(events_of(seek).empty());

  const auto eq = write(c, "deck_eq", {{"deck", "b"}, {"band", "mid"}, {"value", 0.25}});
  EXPECT_EQ(keys(eq.back()["result"]["structuredContent"]), (std::vector<std::string>{"band", "deck", "ok", "value"}));
  EXPECT_EQ(eq[0]["params"], json({{"band", "mid"}, {"deck", "b"}, {"value", 0.25}}));
}

TEST_F(OnEngine, LoopsAndHotCuesNeedSomethingToActOn) {
  auto c = client();
  // The generated tone has no BPM, so a loop counted in beats has no length to work from.
  // Switching the loop off needs no BPM and is announced below.
  const auto loop = write(c, "deck_loop", {{"deck", "b"}, {"enabled", true}, {"beats", "4"}});
  EXPECT_TRUE(events_of(loop).empty());
  EXPECT_EQ(loop.back()["result"]["content"][0]["text"],
            "[state_unavailable] track has no BPM analysis; loop cannot beat-align");
  const auto off = write(c, "deck_loop", {{"deck", "b"}, {"enabled", false}});
  EXPECT_EQ(off[0]["params"], json({{"deck", "b"}, {"enabled", false}}));

  // Must come before the set, while slot 3 is still empty.
  const auto jump = write(c, "deck_hot_cue", {{"deck", "b"}, {"slot", 3}, {"action", "jump"}});
  EXPECT_EQ(jump.back()["result"]["content"][0]["text"], "[state_unavailable] hot cue slot 3 on deck b is empty");
  const auto set = write(c, "deck_hot_cue", {{"deck", "b"}, {"slot", 3}, {"action", "set"}});
  ASSERT_EQ(events_of(set), std::vector<std::string>{"hot_cue_set"});
  const auto clear = write(c, "deck_hot_cue", {{"deck", "b"}, {"slot", 3}, {"action", "clear"}});
  // Clearing is announced too, with a null position where the cue used to be.
  EXPECT_EQ(clear[0]["params"]["position_seconds"], nullptr);
  EXPECT_EQ(clear.back()["result"]["structuredContent"], json({{"cleared", true}, {"ok", true}, {"slot", 3}}));
}

TEST_F(OnEngine, TheSamplerGainIsAnnouncedAsTheEngineStoresIt) {
  auto c = client();
  // The gain is kept as a float. The nearest float to 0.8 widens to 0.800000011920929, and the
  // notification carries that number, not the one sent.
  const auto gain = write(c, "clips_bus_gain", {{"gain", 0.8}});
  ASSERT_EQ(events_of(gain), std::vector<std::string>{"clips_bus_gain_changed"});
  EXPECT_EQ(gain[0]["params"]["gain"].get<double>(), static_cast<double>(0.8f));
  EXPECT_EQ(gain[0]["params"].dump(), R"({"gain":0.800000011920929})");
  // The gain 2 is clamped to 1, and the stored row has it as text with six decimals.
  const auto clamped = write(c, "clips_bus_gain", {{"gain", 2}});
  EXPECT_EQ(clamped.back()["result"]["structuredContent"]["gain"], 1.0);
  EXPECT_EQ(stored("clips.bus_gain"), "1.000000");

  // A missing file is a JSON-RPC error, whereas the BPM and empty slot failures above are results
  // with an error text.
  const auto missing = write(c, "clip_load", {{"slot", 2}, {"path", "/nonexistent.wav"}});
  EXPECT_EQ(missing.back()["error"]["message"], "clip_load: audio file not found: /nonexistent.wav");

  // Here the notification repeats the 1.5 that was asked for, while the engine's own parameter is
  // clamped to 1.
  const auto master = write(c, "mixer_master_volume", {{"volume", 1.5}});
  EXPECT_EQ(master[0]["params"], json({{"volume", 1.5}}));
  EXPECT_EQ(engine->params().load().master_volume, 1.0f);
}

}  // namespace
}  // namespace torvex::test
