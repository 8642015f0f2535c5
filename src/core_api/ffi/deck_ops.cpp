/*
 * Turns text requests for a deck into engine calls and turns their failures into typed errors.
 * Every operation parses the deck letter first and returns on a bad one before touching the
 * database or engine. Play, pause, seek, rate, sync and keylock then hand the letter to a command
 * and translate its result through from_command, while load, tempo scaling and stop fetch the
 * running engine themselves. No state is kept here between calls.
 */
#include "ffi/deck_ops.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "audio_commands/audio_commands.h"
#include "audio_engine/realtime_engine.h"
#include "deck_load/deck_load.h"
#include "ffi/op_errors.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "ffi_common/numbers.h"
#include "ffi_deck_extras/ffi_deck_extras.h"

namespace torvex::ffi {
namespace {

using audio_engine::EngineDeck;

// Every command failure gets the one kind AudioError, so a caller can tell causes apart only by
// the command's text.
FfiResult<void> from_command(const audio_commands::CommandResult& result) {
  if (result) return {};
  return FfiError(FfiErrorKind::AudioError, result.error());
}

}  // namespace

FfiResult<void> ffi_deck_load(std::string_view deck_text, std::string_view path, bool autoplay) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();

  std::error_code ec;
  const std::filesystem::path file{std::string(path)};
  // With ec passed in, a filesystem failure gives false instead of throwing, so an unreadable path
  // is answered like a missing file, and so is a directory.
  if (!std::filesystem::is_regular_file(file, ec)) {
    return FfiError(FfiErrorKind::InvalidArgument, "audio file not found: " + std::string(path));
  }
  // So that the library search finds the file later; its outcome does not
  // decide the load.
  (void)ffi_deck_extras::ffi_library_ensure_path(path);

  // The database is asked for before the engine, so its error wins when both are unavailable. The
  // library step above has already run by then and is not undone.
  auto db = database();
  if (!db) return db.error();
  auto engine = audio_engine::running_engine();
  if (!engine) return engine_unavailable();

  auto hint = audio_commands::resolve_deck_analysis(*db, path);
  auto loaded = audio_engine::load_deck_with_analysis(*engine, *deck, file, autoplay, std::move(hint));
  if (!loaded) return audio_error(loaded.error());
  return {};
}

FfiResult<std::string> ffi_deck_bpm_scale(std::string_view deck_text, double factor) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  // isfinite is needed beside the sign test because NaN <= 0.0 is false and would get through.
  if (!std::isfinite(factor) || factor <= 0.0) {
    return FfiError(FfiErrorKind::InvalidArgument, "factor must be a positive finite number");
  }
  auto engine = audio_engine::running_engine();
  if (!engine) return engine_unavailable();

  const auto loaded = engine->source_audio(*deck);
  if (!loaded || !loaded->bpm) return FfiError(FfiErrorKind::InvalidArgument, "deck has no BPM to scale");
  // Read again for the path: the deck may have been emptied in between.
  std::optional<std::string> path;
  if (auto now = engine->source_audio(*deck)) path = now->path_text();

  // A 128 BPM track with factor 0.5 asks for 64. The row and the answer use the value the engine
  // returns, not this product.
  auto applied = engine->set_source_bpm(*deck, factor * *loaded->bpm);
  if (!applied) return FfiError(FfiErrorKind::InvalidArgument, applied.error().message());

  // From here on nothing fails the call, since the engine already has the new tempo: a missing
  // path, database, row or id, or a failed update, just leaves this false.
  bool persisted = false;
  if (path) {
    if (auto db = database()) {
      // track is a result around an optional row, so a failed query, no row and a row without an
      // id are each ruled out before the dereferences below.
      if (auto track = db->get_track_by_path(*path); track && track->has_value() && (**track).id) {
        persisted = db->update_bpm(*(**track).id, *applied).has_value();
      }
    }
  }
  return to_json_string(nlohmann::json{{"bpm", *applied}, {"persisted", persisted}});
}

FfiResult<void> ffi_deck_play(std::string_view deck_text) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  return from_command(audio_commands::play_deck(deck->letter()));
}

FfiResult<void> ffi_deck_pause(std::string_view deck_text) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  return from_command(audio_commands::pause_deck(deck->letter()));
}

FfiResult<void> ffi_deck_stop(std::string_view deck_text) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  auto engine = audio_engine::running_engine();
  if (!engine) return engine_unavailable();
  // What command returns is not looked at, so success means that the letter was valid and an
  // engine was running, not that the deck has already stopped.
  engine->command(audio_engine::Stop{*deck});
  return {};
}

FfiResult<void> ffi_deck_seek(std::string_view deck_text, double seconds) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  return from_command(audio_commands::seek_deck(deck->letter(), seconds));
}

FfiResult<void> ffi_deck_rate(std::string_view deck_text, double rate) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  // Narrowed by saturating_f32 and not by a cast, because C++ leaves casting a double beyond
  // float's range undefined.
  return from_command(audio_commands::set_deck_rate(deck->letter(), saturating_f32(rate)));
}

FfiResult<void> ffi_deck_sync(std::string_view deck_text, bool enabled) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  return from_command(audio_commands::set_sync_deck(deck->letter(), enabled));
}

FfiResult<void> ffi_deck_keylock(std::string_view deck_text, bool enabled) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  return from_command(audio_commands::set_keylock(deck->letter(), enabled));
}

}  // namespace torvex::ffi
