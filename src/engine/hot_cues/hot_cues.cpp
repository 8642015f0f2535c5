/*
 * Saves deck positions as text settings and turns them back into seeks. Storing multiplies the
 * playhead by the stretch ratio to get track seconds; jumping divides by the ratio the deck has at
 * that moment. For example, frame 96000 at ratio 1.25 is stored as 2.5 s, and at ratio 1 it seeks
 * to frame 120000. Nothing is cached here, so each read goes to the database.
 */
#include "hot_cues/hot_cues.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "audio_engine/render_command.h"
#include "foundation/numbers.h"

namespace torvex::hot_cues {

// Reads, writes and deletes share this text, so changing its form would orphan points already
// saved. to_string widens the slot to an int and writes digits, not a character.
std::string key(EngineDeck deck, std::uint8_t slot) {
  return "hot_cue." + std::string(deck.letter()) + "." + std::to_string(slot);
}

double stretch_ratio_of(const audio_engine::DeckRuntimeSnapshot& snapshot) noexcept {
  if (!snapshot.stretch_ratio) return 1.0;
  // The floor matters to jump, which divides by this ratio.
  return std::max(static_cast<double>(*snapshot.stretch_ratio), 0.01);
}

std::string value_text(double seconds) { return foundation::format_decimal(seconds); }

std::optional<double> parse_value(std::string_view text) noexcept {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be consumed, so "2.5s" is refused, as is a leading space, which from_chars
  // does not skip.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

database::DbResult<double> store(const database::Database& db, EngineDeck deck, std::uint8_t slot,
                                 double position_frames, double ratio) {
  const double seconds = position_frames * ratio / audio_engine::kEngineSampleRate;
  if (auto written = db.set_setting(key(deck, slot), value_text(seconds)); !written) return written.error();
  return seconds;
}

database::DbResult<std::optional<double>> set(const audio_engine::RealtimeEngine& engine, const database::Database& db,
                                              EngineDeck deck, std::uint8_t slot) {
  // Position and ratio come from one snapshot, so they describe the same audio.
  const auto snapshot = engine.deck_snapshot(deck);
  // An empty value inside a successful result means "nothing to store", distinct from a database
  // error.
  if (!snapshot.track_path) return std::optional<double>();
  auto seconds = store(db, deck, slot, snapshot.position_frames, stretch_ratio_of(snapshot));
  if (!seconds) return seconds.error();
  return std::optional<double>(*seconds);
}

database::DbResult<std::optional<double>> stored(const database::Database& db, EngineDeck deck, std::uint8_t slot) {
  auto text = db.get_setting(key(deck, slot));
  if (!text) return text.error();
  if (!*text) return std::optional<double>();
  return parse_value(**text);
}

database::DbResult<std::optional<double>> jump(audio_engine::RealtimeEngine& engine, const database::Database& db,
                                               EngineDeck deck, std::uint8_t slot) {
  auto seconds = stored(db, deck, slot);
  // Passes on both a database error and an empty slot before the engine is touched.
  if (!seconds || !*seconds) return seconds;
  // The ratio is read now, not remembered from when the point was set, since the deck may have
  // been stretched since.
  const double ratio = stretch_ratio_of(engine.deck_snapshot(deck));
  const std::uint64_t frame = foundation::seconds_to_frames(**seconds / ratio);
  engine.command(audio_engine::Seek{deck, frame});
  return seconds;
}

database::DbResult<void> clear(const database::Database& db, EngineDeck deck, std::uint8_t slot) {
  return db.delete_setting(key(deck, slot));
}

database::DbResult<std::vector<std::pair<std::uint8_t, double>>> all_stored(const database::Database& db,
                                                                            EngineDeck deck) {
  // One read of the settings for all eight slots: the deck views ask for
  // every deck's points about once a second, and a statement per slot costs
  // eight times the parsing and stepping of one.
  auto settings = db.get_all_settings();
  if (!settings) return settings.error();
  std::vector<std::pair<std::uint8_t, double>> out;
  for (std::uint8_t slot = 1; slot <= kSlots; ++slot) {
    auto text = settings->find(key(deck, slot));
    if (text == settings->end()) continue;
    // A slot whose text does not parse is left out like an absent one, and the rest are still
    // returned.
    if (const std::optional<double> seconds = parse_value(text->second)) out.emplace_back(slot, *seconds);
  }
  return out;
}

}  // namespace torvex::hot_cues
