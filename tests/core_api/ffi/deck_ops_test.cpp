// Deck load and transport operations: argument checks without an engine, and
// load / play / pause / seek / rate / sync / keylock on the live engine, on
// the virtual output.

#include "ffi/deck_ops.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_commands/audio_commands.h"
#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "core_api/ffi/error_texts.h"
#include "deck_load/deck_load.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi_common/core_state.h"
#include "ffi/library.h"
#include "ffi_deck_extras/ffi_deck_extras.h"
#include "models/beatgrid.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/no_permission_override.h"
#include "support/temp_dir.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::ffi {
namespace {

namespace fs = std::filesystem;
using audio_engine::EngineDeck;

// Most transport operations answer with this text, while stop, load and BPM scaling answer with
// kNoEngine; the tests keep the two apart.
constexpr const char* kNoEngineAudio = "[audio_error] Realtime engine not initialized";

// Success becomes "ok", so one string comparison covers both outcomes and a failure prints the
// actual error.
std::string error_text(const FfiResult<void>& r) { return r ? std::string("ok") : r.error().to_string(); }

using test::wait_until;

// Every operation with a deck argument, called with `deck`.
std::vector<std::pair<std::string, std::function<FfiResult<void>(std::string_view)>>> all_operations(
    const std::string& path) {
  // The path is captured by value because the table outlives the string it was built from.
  return {
      {"load", [path](std::string_view d) { return ffi_deck_load(d, path, false); }},
      {"play", [](std::string_view d) { return ffi_deck_play(d); }},
      {"pause", [](std::string_view d) { return ffi_deck_pause(d); }},
      {"stop", [](std::string_view d) { return ffi_deck_stop(d); }},
      {"seek", [](std::string_view d) { return ffi_deck_seek(d, 1.0); }},
      {"rate", [](std::string_view d) { return ffi_deck_rate(d, 1.0); }},
      {"sync", [](std::string_view d) { return ffi_deck_sync(d, true); }},
      {"keylock", [](std::string_view d) { return ffi_deck_keylock(d, true); }},
  };
}

// The file doesn't exist and there is no engine, so getting the deck error each time shows that
// the letter is checked before either.
TEST(DeckOps, EveryOperationRejectsAnythingButOneDeckLetter) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  for (const auto& [name, op] : all_operations("/nonexistent.wav")) {
    // Letters with a space before or after are refused, so nothing is trimmed. Upper case is
    // accepted, as the next test shows.
    for (const char* deck : {"e", "ab", "", " a", "a ", "1"}) {
      EXPECT_EQ(error_text(op(deck)), kBadDeck) << name << " with '" << deck << "'";
    }
  }
}

TEST(DeckOps, TransportWithoutEngineIsAnAudioErrorButStopIsEngineUnavailable) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  for (const char* deck : {"a", "C"}) {
    EXPECT_EQ(error_text(ffi_deck_play(deck)), kNoEngineAudio);
    EXPECT_EQ(error_text(ffi_deck_pause(deck)), kNoEngineAudio);
    // A NaN position isn't refused as an argument; the missing engine is what gets reported.
    EXPECT_EQ(error_text(ffi_deck_seek(deck, std::nan(""))), kNoEngineAudio);
    EXPECT_EQ(error_text(ffi_deck_rate(deck, 1.2)), kNoEngineAudio);
    EXPECT_EQ(error_text(ffi_deck_sync(deck, true)), kNoEngineAudio);
    EXPECT_EQ(error_text(ffi_deck_keylock(deck, false)), kNoEngineAudio);
    EXPECT_EQ(error_text(ffi_deck_stop(deck)), kNoEngine);
  }
}

TEST(DeckOps, LoadChecksTheFileThenTheDataFolderThenTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::TempDir tmp;
  // A folder exists but isn't a file, so it gets the same answer as a missing path.
  EXPECT_EQ(error_text(ffi_deck_load("a", tmp.path().string(), false)),
            "[invalid_argument] audio file not found: " + tmp.path().string());
  const std::string missing = (tmp.path() / "missing.wav").string();
  EXPECT_EQ(error_text(ffi_deck_load("a", missing, false)), "[invalid_argument] audio file not found: " + missing);

  const fs::path wav = tmp.path() / "tone.wav";
  test::write_tone_wav(wav, 1.0);
  // With the file present, the next thing missing is the data folder, which is reported ahead of
  // the engine.
  auto before = ffi_deck_load("b", wav.string(), true);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), FfiErrorKind::NotInitialized);

  const fs::path data = tmp.path() / "data";
  ASSERT_TRUE(initialize(data.string()));
  EXPECT_EQ(error_text(ffi_deck_load("B", wav.string(), true)), kNoEngine);
  // The file reached the library even though the engine was missing.
  auto db = database();
  ASSERT_TRUE(db);
  auto row = db->get_track_by_path(wav.string());
  // Two checks are needed: the first says that the query worked, the second that it found a row.
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->has_value());
}

TEST(DeckCommands, TempoRangeIsCheckedAfterTheDeckAndBeforeTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  using audio_commands::set_tempo_range;
  // Both arguments are wrong here, and the deck is the one reported.
  EXPECT_EQ(set_tempo_range("x", "32").error(), "deck must be 'a', 'b', 'c', or 'd'");
  for (const char* bad : {" 16", "16 ", "32", "", "16 %", "sixteen%"}) {
    EXPECT_EQ(set_tempo_range("a", bad).error(), "tempo range must be 8, 16, or 50") << "'" << bad << "'";
  }
  // Accepted forms are the number, the number with a percent sign and the English word in any
  // case. They pass the argument check and stop at the missing engine, which is how acceptance is
  // seen.
  for (const char* good : {"8", "8%", "EIGHT", "16", "16%", "SIXTEEN", "50", "50%", "Fifty"}) {
    EXPECT_EQ(set_tempo_range("a", good).error(), "Realtime engine not initialized") << good;
  }
  EXPECT_EQ(audio_commands::sync_deck("d").error(), "Realtime engine not initialized");
}

TEST(DeckCommands, StoredAnalysisHintCarriesTheTracksBpmAndNothingForUnknownPaths) {
  test::TempDir tmp;
  ASSERT_TRUE(initialize(tmp.path().string()));
  auto db = database();
  ASSERT_TRUE(db);
  models::Track track = test::minimal_track("/music/with_bpm.wav");
  track.bpm = 87.5f;
  ASSERT_TRUE(db->insert_track(track));
  track.path = "/music/without_bpm.wav";
  track.bpm.reset();
  ASSERT_TRUE(db->insert_track(track));

  auto with_bpm = audio_commands::resolve_deck_analysis(*db, "/music/with_bpm.wav");
  ASSERT_TRUE(with_bpm.has_value());
  // 87.5 has an exact float form, so the float put in can be compared for equality with the double
  // that comes back.
  EXPECT_EQ(with_bpm->bpm, 87.5);
  auto without = audio_commands::resolve_deck_analysis(*db, "/music/without_bpm.wav");
  // A known track without a tempo still yields a hint, just without a BPM; an unknown path yields
  // no hint at all.
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->bpm.has_value());
  EXPECT_FALSE(audio_commands::resolve_deck_analysis(*db, "/music/unknown.wav").has_value());
}

TEST(DeckCommands, StoredBeatGridGivesTheFirstBeatAndStandsInForAMissingBpm) {
  test::TempDir tmp;
  ASSERT_TRUE(initialize(tmp.path().string()));
  auto db = database();
  ASSERT_TRUE(db);
  models::BeatgridResult grid;
  grid.bpm = 124.0;
  // The 0.37 s of this first beat is what has to come back as the first beat offset.
  grid.beats.push_back(models::Beat{0.37, 1, true, 0.9});
  grid.beats.push_back(models::Beat{0.85, 2, false, 0.9});

  // A track's own tempo wins over the grid's, so 87.5 stands against 124. A grid without beats
  // still lends its tempo but gives no offset. A damaged grid must not lose the track's own 90.
  const struct {
    const char* path;
    std::optional<float> own_bpm;
    int grid_kind;  // 0 none, 1 with beats, 2 without beats, 3 damaged
    std::optional<double> bpm;
    std::optional<double> first_beat;
  } cases[] = {
      {"/music/grid_only.wav", std::nullopt, 1, 124.0, 0.37},
      {"/music/own_and_grid.wav", 87.5f, 1, 87.5, 0.37},
      {"/music/empty_grid.wav", std::nullopt, 2, 124.0, std::nullopt},
      {"/music/damaged_grid.wav", 90.0f, 3, 90.0, std::nullopt},
  };
  for (const auto& c : cases) {
    models::Track track = test::minimal_track(c.path);
    track.bpm = c.own_bpm;
    auto id = db->insert_track(track);
    ASSERT_TRUE(id);
    if (c.grid_kind != 0) {
      auto g = grid;
      if (c.grid_kind == 2) g.beats.clear();
      ASSERT_TRUE(db->save_beatgrid(*id, g));
    }
    if (c.grid_kind == 3) {
      // The damage is done through a separate SQLite connection, since the database class is given
      // well-formed grids to save. A good grid is stored first, and then its beats are
      // overwritten.
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open((tmp.path() / "music_library.db").c_str(), &raw), SQLITE_OK);
      const std::string sql = "UPDATE beatgrids SET beats = 'garbage' WHERE track_id = " + std::to_string(*id);
      EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    }
    auto hint = audio_commands::resolve_deck_analysis(*db, c.path);
    ASSERT_TRUE(hint.has_value()) << c.path;
    EXPECT_EQ(hint->bpm, c.bpm) << c.path;
    EXPECT_EQ(hint->first_beat_offset_seconds, c.first_beat) << c.path;
  }
}

TEST(DeckOps, BpmScaleChecksTheDeckThenTheFactorThenTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  auto text = [](const FfiResult<std::string>& r) { return r ? *r : r.error().to_string(); };
  // The factor is bad as well, yet the deck error comes first.
  EXPECT_EQ(text(ffi_deck_bpm_scale("e", std::nan(""))), kBadDeck);
  // Zero, negative, infinite and NaN factors are all refused; the check has to name them apart
  // from plain comparison, because NaN compares false with everything.
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(text(ffi_deck_bpm_scale("a", bad)), "[invalid_argument] factor must be a positive finite number") << bad;
  }
  EXPECT_EQ(text(ffi_deck_bpm_scale("D", 2.0)), kNoEngine);
}

TEST(DeckCommands, WebShellLoadChecksTheDeckThenTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  EXPECT_EQ(audio_commands::load_deck_audio("x", "/a.wav", false, "/host/app").error(),
            "deck must be 'a', 'b', 'c', or 'd'");
  // The path isn't looked at yet: the missing engine is reported, not the missing file.
  EXPECT_EQ(audio_commands::load_deck_audio("a", "/a.wav", false, "/host/app").error(),
            "Realtime engine not initialized");
}

// Gives each test the process engine on the virtual output, a data folder and a six-second tone.
// This engine moves on by itself, so positions and loaded tracks are waited for rather than read
// once.
class LiveDeck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before running_engine(), so that the engine it returns uses the virtual output.
    test::use_virtual_output_for_process_engine();
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the virtual output";
    ASSERT_TRUE(initialize((tmp_.path() / "data").string()));
    wav_ = tmp_.path() / "tone.wav";
    test::write_tone_wav(wav_, 6.0);
  }

  // What the engine reports about deck A; it follows a command with some delay, so tests poll it.
  audio_engine::DeckRuntimeSnapshot snap() const { return engine_->deck_snapshot(EngineDeck::A); }
  // The stored control values of deck A, which already hold a command's result when the command
  // returns, so tests read them without waiting.
  audio_engine::DeckParamFrame params() const { return engine_->params().load().decks[EngineDeck::A]; }

  // Loads the tone onto deck a and waits for the decode to land.
  void load() {
    ASSERT_EQ(error_text(ffi_deck_load("a", wav_.string(), false)), "ok");
    // The load answers before the track is on the deck; anything that needs the track has to wait
    // for its path to appear.
    ASSERT_TRUE(wait_until([&] { return snap().track_path == wav_.string(); }));
  }

  // Declared before the engine pointer, so the folder is removed after this fixture has let go of
  // the engine.
  test::TempDir tmp_;
  fs::path wav_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

// A file that holds no audio is refused by the load itself, with the reason
// the front end shows on the deck; the deck keeps the track it had.
TEST_F(LiveDeck, ALoadOfAFileWithoutAudioAnswersWhyAndTheDeckKeepsItsTrack) {
  load();
  const fs::path notes = tmp_.path() / "notes.wav";
  // The name ends in .wav but the content is plain letters, so the refusal comes from the content.
  // The second file is a proper WAV with no frames and gets a different reason.
  test::write_file(notes, std::string(2000, 'n'));
  EXPECT_EQ(error_text(ffi_deck_load("a", notes.string(), false)), "[audio_error] not an audio file");
  const fs::path empty = tmp_.path() / "empty.wav";
  test::write_wav(empty, {}, 2, 48000);
  EXPECT_EQ(error_text(ffi_deck_load("a", empty.string(), false)),
            "[audio_error] no audio could be decoded from the file");
  EXPECT_EQ(snap().track_path, wav_.string());
  // The snapshot and the held audio are both checked, so a failed load that replaced one of them
  // would be noticed.
  EXPECT_EQ(engine_->source_audio(EngineDeck::A)->path, wav_);
}

TEST_F(LiveDeck, LoadPlayPauseAndSeekMoveTheDeck) {
  load();
  EXPECT_FALSE(snap().playing);
  auto row = database()->get_track_by_path(wav_.string());
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->has_value()) << "the load adds the file to the library";

  ASSERT_EQ(error_text(ffi_deck_play("A")), "ok");
  // Waiting for a position above zero shows that the deck really moves, not merely that its flag
  // is set.
  ASSERT_TRUE(wait_until([&] { return snap().playing && snap().position_frames > 0.0; }));
  ASSERT_EQ(error_text(ffi_deck_pause("a")), "ok");
  ASSERT_TRUE(wait_until([&] { return !snap().playing; }));

  // A seek also starts the deck from the new place, so the position is
  // looked for in the half second after it.
  const struct {
    double seconds;
    double frame;
  } cases[] = {{1.5, 72000.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}, {3.0, 144000.0}, {-3.2, 0.0}};
  for (const auto& c : cases) {
    ASSERT_EQ(error_text(ffi_deck_seek("a", c.seconds)), "ok");
    EXPECT_TRUE(wait_until([&] {
      const double at = snap().position_frames;
      // The deck keeps playing while it is polled, so a span of 24000 frames, half a second, is
      // accepted after the target.
      return at >= c.frame && at < c.frame + 24000.0;
    })) << c.seconds
        << " s: at " << snap().position_frames << " of " << snap().track_length_frames.value_or(-1);
  }
  ASSERT_EQ(error_text(ffi_deck_pause("a")), "ok");
  ASSERT_TRUE(wait_until([&] { return !snap().playing; }));
  EXPECT_EQ(error_text(ffi_deck_stop("a")), "ok");
}

TEST_F(LiveDeck, RateIsClampedIntoTheTempoRangeAndSyncAndKeylockAreStored) {
  ASSERT_EQ(error_text(ffi_deck_rate("a", 1.5)), "ok");
  // The range starts at 8 percent, so 1.5 is held at 1.08.
  EXPECT_FLOAT_EQ(params().rate, 1.08f);
  ASSERT_TRUE(audio_commands::set_tempo_range("a", "16%"));
  ASSERT_EQ(error_text(ffi_deck_rate("a", 1.30)), "ok");
  EXPECT_FLOAT_EQ(params().rate, 1.16f);
  ASSERT_EQ(error_text(ffi_deck_rate("a", 0.70)), "ok");
  EXPECT_FLOAT_EQ(params().rate, 0.84f);
  ASSERT_TRUE(audio_commands::set_tempo_range("a", "fifty"));
  ASSERT_EQ(error_text(ffi_deck_rate("a", 1.30)), "ok");
  EXPECT_FLOAT_EQ(params().rate, 1.30f);
  ASSERT_TRUE(audio_commands::set_tempo_range("a", "8"));
  // No new rate is sent: narrowing the range pulls the stored 1.30 back to 1.08.
  EXPECT_FLOAT_EQ(params().rate, 1.08f);

  ASSERT_EQ(error_text(ffi_deck_sync("a", true)), "ok");
  EXPECT_TRUE(params().sync_enabled);
  // Sending true twice leaves sync on, because this operation sets a value, whereas sync_deck
  // below flips it and so turns it off.
  ASSERT_EQ(error_text(ffi_deck_sync("a", true)), "ok");
  EXPECT_TRUE(params().sync_enabled);
  ASSERT_TRUE(audio_commands::sync_deck("a"));
  EXPECT_FALSE(params().sync_enabled);

  ASSERT_EQ(error_text(ffi_deck_keylock("A", true)), "ok");
  EXPECT_TRUE(params().keylock);
  ASSERT_EQ(error_text(ffi_deck_keylock("a", false)), "ok");
  EXPECT_FALSE(params().keylock);
  // Deck c is untouched by deck a's changes.
  EXPECT_FLOAT_EQ(engine_->params().load().decks[EngineDeck::C].rate, 1.0f);
}

TEST_F(LiveDeck, BpmScaleHalvesAndDoublesWithinTheEnginesRangeAndWritesTheLibraryRow) {
  auto text = [](const FfiResult<std::string>& r) { return r ? *r : r.error().to_string(); };
  // No track is loaded yet, so a valid deck and factor still find nothing to scale.
  EXPECT_EQ(text(ffi_deck_bpm_scale("a", 2.0)), "[invalid_argument] deck has no BPM to scale");
  EXPECT_EQ(engine_->set_source_bpm(EngineDeck::A, 120.0).error().message(), "deck has no loaded track");

  auto db = database();
  ASSERT_TRUE(db);
  // Puts the file into the library first, so that there is a row to carry the tempo.
  ASSERT_TRUE(ffi_deck_extras::ffi_library_ensure_path(wav_.string()));
  const auto id = db->get_track_by_path(wav_.string()).value().value().id.value();
  // The tempo must be in the row before load(), because the deck takes it from there while
  // loading.
  ASSERT_TRUE(db->update_bpm(id, 87.0));
  load();
  ASSERT_EQ(snap().bpm, 87.0);

  // Each step works on the result of the one before: 87 * 2 = 174, then 174 * 0.25 = 43.5. Half of
  // that is 21.75, held at the lower limit of 40, and 40 * 10 = 400 is held at 300.
  const struct {
    double factor;
    const char* answer;
    double stored;
  } steps[] = {
      {2.0, R"({"bpm":174.0,"persisted":true})", 174.0},
      {0.25, R"({"bpm":43.5,"persisted":true})", 43.5},
      {0.5, R"({"bpm":40.0,"persisted":true})", 40.0},
      {10.0, R"({"bpm":300.0,"persisted":true})", 300.0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(text(ffi_deck_bpm_scale("a", step.factor)), step.answer) << step.factor;
    EXPECT_EQ(snap().bpm, step.stored);
    // The deck and the library must both hold the clamped value, not the raw product.
    EXPECT_EQ(db->get_track(id).value().bpm, static_cast<float>(step.stored));
  }

  // A track outside the library changes on the deck only.
  const fs::path outside = tmp_.path() / "outside.wav";
  test::write_tone_wav(outside, 2.0);
  // Loads through the engine directly, because ffi_deck_load would add the file to the library and
  // the case would be lost.
  ASSERT_TRUE(audio_engine::load_deck_with_analysis(*engine_, EngineDeck::B, outside, false,
                                                    audio_engine::AnalysisHint{100.0, 0.0}));
  ASSERT_TRUE(wait_until([&] { return engine_->deck_snapshot(EngineDeck::B).track_path == outside.string(); }));
  // 100 * 0.5 = 50 reaches the deck, and persisted is false because there is no row to write.
  EXPECT_EQ(text(ffi_deck_bpm_scale("b", 0.5)), R"({"bpm":50.0,"persisted":false})");
  EXPECT_EQ(engine_->deck_snapshot(EngineDeck::B).bpm, 50.0);
}

TEST_F(LiveDeck, WebShellLoadTakesItsHintFromTheSharedLibraryAndLoadsWithoutOne) {
  // The shared library lies in a sibling of the host application's folder, under the same parent.
  // The host folder itself is never created; its path alone leads to the sibling.
  const fs::path host = tmp_.path() / "host" / "app.other.shell";
  const fs::path shared = tmp_.path() / "host" / "app.torvex.dj";
  fs::create_directories(shared);
  {
    // Opened in its own block, so the handle is closed again before the load reads the same file.
    auto shared_db = database::Database::open(shared / "music_library.db");
    ASSERT_TRUE(shared_db);
    models::Track track = test::minimal_track(wav_.string());
    track.bpm = 99.0f;
    ASSERT_TRUE(shared_db->insert_track(track));
  }
  ASSERT_TRUE(audio_commands::load_deck_audio("C", wav_.string(), false, host));
  auto deck_c = [&] { return engine_->deck_snapshot(EngineDeck::C); };
  ASSERT_TRUE(wait_until([&] { return deck_c().track_path == wav_.string(); }));
  // No tempo was stored in the test's own data folder, so 99 can only come from the shared
  // library.
  EXPECT_EQ(deck_c().bpm, 99.0);

  // No shared library at all: the load goes ahead without a hint.
  ASSERT_TRUE(audio_commands::load_deck_audio("d", wav_.string(), false, tmp_.path() / "nowhere" / "x"));
  EXPECT_TRUE(wait_until([&] { return engine_->deck_snapshot(EngineDeck::D).track_path == wav_.string(); }));
}

TEST(ReadOnlyLibrary, ListsSearchesAndLoadsDecksWhileItsWritesAreRefused) {
  test::use_virtual_output_for_process_engine();
  auto engine = audio_engine::running_engine();
  ASSERT_NE(engine, nullptr) << "no engine on the virtual output";
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path wav = tmp / "tone.wav";
  const fs::path other = tmp / "other.wav";
  test::write_tone_wav(wav, 4.0);
  test::write_tone_wav(other, 1.0);
  fs::create_directories(data);
  {
    // The library is written and closed while the folder still allows it; the permissions are
    // taken away afterwards.
    auto db = database::Database::open(data / "music_library.db");
    ASSERT_TRUE(db) << db.error().to_string();
    auto track = test::minimal_track(wav.string(), "Night Drive");
    track.bpm = 123.0f;
    ASSERT_TRUE(db->insert_track(track));
  }
  // The folder and the file, as on a read-only medium.
  fs::permissions(data / "music_library.db", fs::perms::owner_read);
  // The folder loses its write permission too, because SQLite creates its journal files next to
  // the database.
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores permission bits, so under root the library would still be writable and the
  // refusals below wouldn't occur. If the override can't be given up, the test skips.
  test::NoPermissionOverride no_override;
  if (!no_override.effective()) GTEST_SKIP() << "cannot give up root's permission override";

  // Opening a library that can't be written counts as success; the refusal comes later, from the
  // writes.
  ASSERT_EQ(error_text(initialize(data.string())), "ok");
  auto found = ffi_library_search("Night");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(nlohmann::json::parse(*found)["count"], 1);
  auto all = ffi_library_all();
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(nlohmann::json::parse(*all)["tracks"][0]["title"], "Night Drive");

  // The deck takes the stored tempo, as from any library.
  ASSERT_EQ(error_text(ffi_deck_load("a", wav.string(), false)), "ok");
  ASSERT_TRUE(wait_until([&] {
    // Path and tempo are taken from one snapshot, so they belong to the same moment.
    const auto s = engine->deck_snapshot(EngineDeck::A);
    return s.track_path == wav.string() && s.bpm == 123.0;
  })) << "bpm " << engine->deck_snapshot(EngineDeck::A).bpm.value_or(-1);

  // Asked for directly, adding a file reports the refused write. The deck load below meets the
  // same closed library but must still bring the file to the deck.
  auto added = ffi_deck_extras::ffi_library_ensure_path(other.string());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().to_string(),
            "[database_error] library index failed for " + other.string() + ": library is read-only");
  // Loading a file the library does not hold still plays it.
  ASSERT_EQ(error_text(ffi_deck_load("b", other.string(), false)), "ok");
  ASSERT_TRUE(wait_until([&] { return engine->deck_snapshot(EngineDeck::B).track_path == other.string(); }));
}

}  // namespace
}  // namespace torvex::ffi
