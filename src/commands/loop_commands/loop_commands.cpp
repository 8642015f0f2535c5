/*
 * Keeps one loop region in the shell's loop engine and mirrors each accepted change to a playback
 * deck as a render command. The region commands check their numbers first, then go through
 * with_loops, which takes the lock, reads the deck and runs the change; the render command follows
 * only if the loop engine accepted it. Reading the state takes the same lock but sends nothing.
 * Caching a beat grid touches the database first and the loop engine afterwards, and it has to
 * happen before an automatic loop is set if that loop is to snap to the grid.
 */
#include "loop_commands/loop_commands.h"

#include <charconv>
#include <functional>
#include <string>
#include <utility>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "foundation/numbers.h"

namespace torvex::loop_commands {
namespace {

using audio_engine::EngineDeck;
using nlohmann::ordered_json;

constexpr std::string_view kInvalidDeck = "deck must be 'a', 'b', 'c', or 'd'";

// Under the loop lock with the deck read: `body` answers. The lock is held
// until the answer, render command included.
CommandAnswer with_loops(const LoopState& state, std::optional<std::string_view> deck_text,
                         const std::function<CommandAnswer(loop_engine::LoopEngine&, EngineDeck)>& body) {
  auto& locked = *state.loops;
  auto guard = locked.mutex.lock();
  if (locked.mutex.poisoned()) return "Failed to lock loop engine: " + std::string(webshell::kPoisonedLockText);
  // The deck is parsed after the lock check, so with both a broken lock and a bad deck the caller
  // sees the lock error. An absent deck counts as "a", but an empty text is handed to the parser
  // as it is.
  const auto deck = EngineDeck::parse(deck_text.value_or("a"));
  if (!deck) return std::string(kInvalidDeck);
  return body(locked.engine, *deck);
}

void send(const audio_engine::RenderCommand& command) {
  // Without a running engine the command is dropped and not queued; the change stays in the loop
  // engine alone.
  if (auto engine = audio_engine::running_engine()) engine->command(command);
}

void send_region(EngineDeck deck, const loop_engine::LoopRegion& region) {
  // The flag travels with the times, so switching a loop off is a SetLoop with enabled false, not
  // a ClearLoop.
  send(audio_engine::SetLoop{deck, region.enabled, foundation::seconds_to_frames(region.start),
                             foundation::seconds_to_frames(region.end)});
}

// A signed 64-bit whole number: an optional sign, then digits only.
std::optional<std::int64_t> parse_track_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // The sign is taken off because from_chars accepts no leading plus: "+7" leaves "7" and gives
    // 7, while a lone "-" leaves nothing and is refused.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with its sign, so that the most negative id fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), id);
  // Digits alone don't guarantee a fit: 9223372036854775808 is out of range and refused, while
  // -9223372036854775808 is accepted.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return id;
}

}  // namespace

std::shared_ptr<LoopState> init_loop_engine(std::shared_ptr<webshell::SharedDatabaseHandle> database) {
  auto state = std::make_shared<LoopState>();
  // Must not be null, since cache_beatgrid_for_loop locks it without a check.
  state->database = std::move(database);
  return state;
}

CommandAnswer set_loop_region(const LoopState& state, std::string_view track_id, double start_time, double end_time,
                              bool enabled, std::optional<std::string_view> deck) {
  // A time that is not a number passes this test, because its comparisons are false; the next
  // check catches it.
  if (start_time < 0.0 || end_time < 0.0) return std::string("Loop times must be non-negative");
  // Negated so that a time that is not a number is refused here too.
  if (!(start_time < end_time)) return std::string("Loop start time must be before end time");
  return with_loops(state, deck, [&](loop_engine::LoopEngine& loops, EngineDeck d) -> CommandAnswer {
    auto region = loops.set_loop(std::string(track_id), enabled, start_time, end_time);
    if (!region) return region.error().to_string();
    send_region(d, *region);
    return ordered_json(nullptr);
  });
}

CommandAnswer set_auto_loop(const LoopState& state, std::string_view track_id, std::uint32_t beats,
                            double current_position, double bpm, std::optional<std::string_view> deck) {
  if (current_position < 0.0) return std::string("Current position must be non-negative");
  // Stated as the accepted range and negated, so a tempo that is not a number is refused as well.
  // 300 is accepted, 0 is not.
  if (!(bpm > 0.0 && bpm <= 300.0)) return std::string("BPM must be between 0 and 300");
  return with_loops(state, deck, [&](loop_engine::LoopEngine& loops, EngineDeck d) -> CommandAnswer {
    auto region = loops.set_auto_loop(std::string(track_id), beats, current_position, bpm);
    if (!region) return region.error().to_string();
    send_region(d, *region);
    return webshell::to_ordered_json(*region);
  });
}

CommandAnswer toggle_loop(const LoopState& state, bool enabled, std::optional<std::string_view> deck) {
  return with_loops(state, deck, [&](loop_engine::LoopEngine& loops, EngineDeck d) -> CommandAnswer {
    if (auto toggled = loops.toggle_loop(enabled); !toggled) return toggled.error().to_string();
    // The dereference relies on toggle_loop having failed above when there is no region.
    send_region(d, *loops.region());
    return ordered_json(nullptr);
  });
}

CommandAnswer clear_loop(const LoopState& state, std::optional<std::string_view> deck) {
  return with_loops(state, deck, [&](loop_engine::LoopEngine& loops, EngineDeck d) -> CommandAnswer {
    loops.clear_loop();
    send(audio_engine::ClearLoop{d});
    return ordered_json(nullptr);
  });
}

CommandAnswer get_loop_state(const LoopState& state) {
  auto& locked = *state.loops;
  auto guard = locked.mutex.lock();
  if (locked.mutex.poisoned()) return "Failed to lock loop engine: " + std::string(webshell::kPoisonedLockText);
  // The answer is built while the guard is held, so all its fields describe the same region.
  const auto& region = locked.engine.region();
  ordered_json j = ordered_json::object();
  // A region that is switched off still reports its times: 8.0 to 12.0 with the flag off gives
  // active false, start_time 8.0 and end_time 12.0.
  j["active"] = region ? region->enabled : false;
  j["track_id"] = region ? ordered_json(region->track_id) : ordered_json(nullptr);
  j["start_time"] = region ? ordered_json(region->start) : ordered_json(nullptr);
  j["end_time"] = region ? ordered_json(region->end) : ordered_json(nullptr);
  j["loop_size_beats"] =
      region && region->loop_size_beats ? ordered_json(*region->loop_size_beats) : ordered_json(nullptr);
  j["auto_loop"] = region ? region->is_auto : false;
  return j;
}

CommandAnswer cache_beatgrid_for_loop(const LoopState& state, std::string_view track_id) {
  const auto id = parse_track_id(track_id);
  if (!id) return "Invalid track ID: " + std::string(track_id);
  // Declared outside the block so the grid outlives the database lease, which ends before the loop
  // lock is taken.
  std::optional<models::BeatgridResult> grid;
  {
    auto lease = state.database->lock();
    if (!lease) return lease.error();
    auto stored = (*lease)->get_beatgrid(*id);
    if (!stored) return "Failed to load beatgrid: " + stored.error().to_string();
    grid = std::move(*stored);
  }
  // An entry cached earlier under this text is left in place when the database has no grid.
  if (!grid) return ordered_json(nullptr);
  auto& locked = *state.loops;
  auto guard = locked.mutex.lock();
  if (locked.mutex.poisoned()) return std::string(webshell::kPoisonedLockText);
  // The parsed number serves only the database lookup; the cache key is the caller's text.
  locked.engine.cache_beatgrid(std::string(track_id), std::move(*grid));
  return ordered_json(nullptr);
}

}  // namespace torvex::loop_commands
