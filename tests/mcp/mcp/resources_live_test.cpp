// The web-view shell's readers on the process-wide engine, on a virtual
// output, with decks holding audio in and out of the shell's library.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "engine/audio_engine/engine_test_support.h"
#include "mcp/registry.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;
namespace fs = std::filesystem;

// Reads decks and the session through the registry while a real engine runs on a virtual output.
// The shell here supplies a fixed data folder and no mixer values, so the deck data comes from the
// engine and the track data from the library. The fixture chooses the virtual output, takes the
// engine and creates the library's folder; a test then loads audio and compares what the registry
// reports. The engine belongs to the whole process, so decks loaded by one test can still be
// loaded in the next.
class Shell : public mcp::ShellHandle {
 public:
  explicit Shell(fs::path folder) : folder_(std::move(folder)) {}
  std::optional<fs::path> framework_data_dir() const override { return folder_; }
  std::optional<mcp::ShellMixerValues> mixer_values() const override { return std::nullopt; }

 private:
  fs::path folder_;
};

class ResourcesLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before running_engine(), which would otherwise have to do with whatever output is
    // set.
    test::use_virtual_output_for_process_engine();
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the virtual output";
    // The library is kept in this sibling of the shell's own folder "org.shell", and not inside
    // it.
    fs::create_directories(dir_ / "app.torvex.dj");
  }

  // Members are built in the order they are declared, so the variable is dealt with before SetUp
  // asks for the engine.
  test::ScopedEnv not_headless_{"TORVEX_HEADLESS", std::nullopt};
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  test::TempDir dir_;
  // Uses dir_ in its initializer, so it has to stay declared after it.
  Shell shell_{dir_ / "org.shell"};
  mcp::McpRegistry registry_;
};

TEST_F(ResourcesLive, ADeckShowsItsLibraryTrackOrNullForAFileOutsideIt) {
  auto db = registry_.open_db(shell_);
  ASSERT_TRUE(db) << db.error().message;
  models::Track known;
  known.path = "/music/Known.wav";
  known.title = "Known";
  known.artist = "Someone";
  ASSERT_TRUE(db->insert_track(known));

  // The path is what ties a deck to the library: this one equals the path of the row inserted
  // above, the one on deck B has no row.
  engine_->load_deck_audio_direct(EngineDeck::A, test::sine_audio(440.0, 48000, 0.1f, "/music/Known.wav"), false);
  engine_->load_deck_audio_direct(EngineDeck::B, test::sine_audio(440.0, 48000, 0.1f, "/music/Stranger.wav"),
                                  false);

  const json a = registry_.read_deck_resource(shell_, 0);
  EXPECT_EQ(a["deck"], "a");
  EXPECT_EQ(a["track"]["title"], "Known");
  EXPECT_EQ(a["track"]["path"], "/music/Known.wav");
  EXPECT_EQ(a["snapshot"]["track_path"], "/music/Known.wav");
  EXPECT_EQ(a["stems"]["has_stems"], false);

  const json b = registry_.read_deck_resource(shell_, 1);
  // The track is null because the library has no such path; the snapshot still tells which file is
  // loaded.
  EXPECT_TRUE(b["track"].is_null());
  EXPECT_EQ(b["snapshot"]["track_path"], "/music/Stranger.wav");
  EXPECT_TRUE(b["stems"].is_object());

  // An empty deck still has a snapshot object while an engine runs; it is the path inside that is
  // null.
  const json d = registry_.read_deck_resource(shell_, 3);
  EXPECT_TRUE(d["track"].is_null());
  EXPECT_TRUE(d["snapshot"]["track_path"].is_null());
}

TEST_F(ResourcesLive, TheSessionHasFourDecksStemsOfTheFirstTwoAndTheStatistics) {
  const json s = registry_.read_session_now(shell_);
  std::vector<std::string> keys;
  // The keys come out sorted, so the expected list is alphabetical and says nothing about the
  // order in which they were added.
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"deck_a", "deck_b", "deck_c", "deck_d", "mixer", "realtime_stats",
                                            "stems"}));
  EXPECT_EQ(s["deck_c"]["deck"], "c");
  EXPECT_EQ(s["stems"].size(), 2u);
  EXPECT_TRUE(s["stems"].contains("deck_a") && s["stems"].contains("deck_b"));
  EXPECT_EQ(s["realtime_stats"]["sample_rate"], 48000);
  // Empty and not null, since this shell returns no mixer values.
  EXPECT_EQ(s["mixer"], json::object());
}

}  // namespace
}  // namespace torvex
