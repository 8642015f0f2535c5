#include "audio_commands/audio_commands.h"

#include <memory>
#include <utility>

#include "app_paths/app_paths.h"
#include "deck_load/deck_load.h"
#include "foundation/app_identity.h"
#include "foundation/ascii.h"
#include "foundation/numbers.h"

namespace torvex::audio_commands {
namespace {

using audio_engine::EngineDeck;
using audio_engine::RealtimeEngine;
using audio_engine::TempoRange;

struct Target {
  EngineDeck deck;
  std::shared_ptr<RealtimeEngine> engine;
};

// The deck is checked before the engine, so a bad letter is reported even
// without an engine.
foundation::Result<Target, std::string> target(std::string_view deck_text) {
  const auto deck = EngineDeck::parse(deck_text);
  if (!deck) return std::string(kInvalidDeckMessage);
  auto engine = audio_engine::running_engine();
  if (!engine) return std::string(kNoEngineMessage);
  return Target{*deck, std::move(engine)};
}

std::optional<TempoRange> parse_tempo_range(std::string_view text) {
  const std::string lower = foundation::ascii_lower(text);
  if (lower == "8" || lower == "8%" || lower == "eight") return TempoRange::Eight;
  if (lower == "16" || lower == "16%" || lower == "sixteen") return TempoRange::Sixteen;
  if (lower == "50" || lower == "50%" || lower == "fifty") return TempoRange::Fifty;
  return std::nullopt;
}

}  // namespace

CommandResult play_deck(std::string_view deck) {
  auto t = target(deck);
  if (!t) return t.error();
  t->engine->command(audio_engine::Play{t->deck});
  return {};
}

CommandResult pause_deck(std::string_view deck) {
  auto t = target(deck);
  if (!t) return t.error();
  t->engine->command(audio_engine::Pause{t->deck});
  return {};
}

CommandResult seek_deck(std::string_view deck, double position_seconds) {
  auto t = target(deck);
  if (!t) return t.error();
  t->engine->command(audio_engine::Seek{t->deck, foundation::seconds_to_frames(position_seconds)});
  return {};
}

CommandResult set_deck_rate(std::string_view deck, float rate) {
  auto t = target(deck);
  if (!t) return t.error();
  // Clamped into the deck's current range; a keylocked deck without sync
  // then gets its time-stretched copy rebuilt for the stored rate, here on
  // the caller's thread.
  t->engine->set_deck_rate(t->deck, rate);
  return {};
}

CommandResult set_keylock(std::string_view deck, bool enabled) {
  auto t = target(deck);
  if (!t) return t.error();
  // On and off alike, the deck's audio is refreshed for the ratio it plays
  // at: stretched while keylock is on, the plain source once it is off.
  t->engine->set_keylock(t->deck, enabled);
  return {};
}

CommandResult set_sync_deck(std::string_view deck, bool enabled) {
  auto t = target(deck);
  if (!t) return t.error();
  t->engine->set_sync(t->deck, enabled);
  return {};
}

CommandResult sync_deck(std::string_view deck) {
  auto t = target(deck);
  if (!t) return t.error();
  t->engine->toggle_sync(t->deck);
  return {};
}

CommandResult set_tempo_range(std::string_view deck, std::string_view range) {
  const auto parsed_deck = EngineDeck::parse(deck);
  if (!parsed_deck) return std::string(kInvalidDeckMessage);
  const auto parsed_range = parse_tempo_range(range);
  if (!parsed_range) return std::string(kInvalidTempoRangeMessage);
  auto engine = audio_engine::running_engine();
  if (!engine) return std::string(kNoEngineMessage);
  engine->set_tempo_range(*parsed_deck, *parsed_range);
  return {};
}

CommandResult load_deck_audio(std::string_view deck, std::string_view path, bool autoplay,
                              const std::filesystem::path& host_data_dir) {
  auto t = target(deck);
  if (!t) return t.error();
  std::optional<DeckAnalysisHint> hint;
  const auto library = app_paths::shared_app_data_dir(host_data_dir) / foundation::kLibraryFileName;
  // Trouble with the library only costs the hint, never the load.
  if (auto db = database::Database::open(library)) hint = resolve_deck_analysis(*db, path);
  auto loaded = audio_engine::load_deck_with_analysis(*t->engine, t->deck, std::filesystem::path(std::string(path)),
                                                      autoplay, std::move(hint));
  if (!loaded) return loaded.error().message();
  return {};
}

std::optional<DeckAnalysisHint> resolve_deck_analysis(const database::Database& db, std::string_view path) {
  auto track = db.get_track_by_path(path);
  if (!track || !track->has_value()) return std::nullopt;
  const models::Track& row = **track;
  std::optional<models::BeatgridResult> grid;
  if (row.id) {
    // A grid that cannot be read counts as no grid.
    if (auto stored = db.get_beatgrid(*row.id)) grid = std::move(*stored);
  }
  DeckAnalysisHint hint;
  if (row.bpm) {
    hint.bpm = static_cast<double>(*row.bpm);
  } else if (grid) {
    hint.bpm = grid->bpm;
  }
  if (grid && !grid->beats.empty()) hint.first_beat_offset_seconds = grid->beats.front().position;
  return hint;
}

}  // namespace torvex::audio_commands
