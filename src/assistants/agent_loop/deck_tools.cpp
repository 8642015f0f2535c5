// The deck tools: readers of a deck's state, loop, hot cues and waveform,
// and its transport, tempo, loop, hot-cue and scratch controls. Most go
// through the deck operations the front end calls, which check the deck
// letter and the engine and clamp; the tempo range and the scratch patterns
// speak to the engine itself.

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "agent_loop/branches.h"
#include "audio_engine/realtime_engine.h"
#include "ffi/deck_ops.h"
#include "ffi/performance_ops.h"
#include "ffi/session_snapshot.h"
#include "ffi_common/core_state.h"
#include "foundation/json.h"
#include "foundation/numbers.h"
#include "hot_cues/hot_cues.h"
#include "mcp_ops/mcp_ops.h"
#include "mcp_params/mcp_params.h"
#include "scratch/scratch.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;

// Loop lengths arrive as text ("8"); a number, or text that is not a plain
// 32-bit decimal, falls back to four beats.
constexpr std::uint32_t kDeckDefaultLoopBeats = 4;
// Stands in when "bars" is absent; a given 0 is passed on as 0.
constexpr std::uint32_t kDeckDefaultScratchBars = 1;

// Reads the text by hand so that whatever falls outside plain digits ends in the default instead
// of a partial number: "8" and "+8" give 8, while "-8", "8.5" and " 8" give 4. "0" is a plain
// decimal and passes through as 0, leaving its handling to the loop operation.
std::uint32_t deck_loop_beats(const json& args) {
  const auto text = arg_text(args, "beats");
  if (!text) return kDeckDefaultLoopBeats;
  std::string_view digits = *text;
  // from_chars takes no plus sign, so one is dropped here; a second one fails the digit check
  // below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDeckDefaultLoopBeats;
  for (char c : digits)
    if (c < '0' || c > '9') return kDeckDefaultLoopBeats;
  std::uint32_t beats = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), beats);
  // Digits alone can still overflow: for "4294967296" from_chars reports out of range and leaves
  // beats at 0, so without this check the caller would get 0 instead of 4.
  if (ec != std::errc() || end != digits.data() + digits.size()) return kDeckDefaultLoopBeats;
  return beats;
}

// The engaged loop's bounds in engine frames, from the loop-state reader's
// seconds; null for both when the reader fails or reports no loop.
std::pair<json, json> deck_loop_frames(std::string_view deck) {
  auto state = ffi::ffi_deck_loop_state(deck);
  if (!state) return {nullptr, nullptr};
  // Text that is not JSON comes back from parse_json as an object holding just "raw"; it has no
  // bounds, so it ends in the null pair further down.
  const json loop = parse_json(*state);
  if (!loop.is_object()) return {nullptr, nullptr};
  const auto start = loop.find("start_s");
  const auto end = loop.find("end_s");
  // Both bounds must be numbers, so the pair is either complete or null on both sides, not half
  // filled.
  if (start == loop.end() || end == loop.end() || !start->is_number() || !end->is_number()) return {nullptr, nullptr};
  return {foundation::seconds_to_frames(start->get<double>()), foundation::seconds_to_frames(end->get<double>())};
}

// Gathers the deck's snapshot, library row and stems into one answer. A failed snapshot or a bad
// deck letter fails the tool; the track and the stems fall back to null on their own.
ToolAnswer deck_tool_state(const json& args) {
  const std::string deck_text = arg_str(args, "deck");
  auto snapshot_text = ffi::ffi_deck_snapshot(deck_text);
  if (!snapshot_text) return ffi_err(snapshot_text.error());
  json snapshot = parse_json(*snapshot_text);

  // The loaded file's library row is extra: no library, a failed read and a
  // file the library does not know all leave the track out.
  json track = nullptr;
  // get_ref throws when the value is not a string, so the type is checked first; a deck whose path
  // is null simply skips the lookup.
  if (const auto path = snapshot.find("track_path"); path != snapshot.end() && path->is_string()) {
    if (auto db = ffi::database()) {
      // Two layers are checked: row says whether the read worked, and its value says whether the
      // library holds such a file.
      if (auto row = db->get_track_by_path(path->get_ref<const std::string&>()); row && row->has_value())
        track = foundation::to_json_value(**row);
    }
  }

  auto deck = parse_engine_deck(deck_text);
  if (!deck) return deck.error();
  json stems = nullptr;
  // Without a running engine the stems stay null and the rest of the answer is still given.
  if (auto engine = engine_handle()) stems = mcp_ops::stems_json(**engine, *deck);
  return json{
      {"deck", deck_text}, {"snapshot", std::move(snapshot)}, {"stems", std::move(stems)}, {"track", std::move(track)}};
}

ToolAnswer deck_tool_loop_state(const json& args) {
  const std::string deck_text = arg_str(args, "deck");
  auto state = ffi::ffi_deck_loop_state(deck_text);
  if (!state) return ffi_err(state.error());
  json answer = parse_json(*state);
  // The letter is added to objects only. Indexing a null with a key would turn it into an object,
  // so a null loop state would reach the caller as {"deck": "a"} instead of null.
  if (answer.is_object()) answer["deck"] = deck_text;
  return answer;
}

// Reads the cues stored in the library and takes no engine handle. The library is opened before
// the letter is parsed, so when both would fail, the library's error is the one answered.
ToolAnswer deck_tool_hot_cues(const json& args) {
  const std::string deck_text = arg_str(args, "deck");
  auto db = shared_db();
  if (!db) return db.error();
  auto deck = parse_engine_deck(deck_text);
  if (!deck) return deck.error();
  auto cues = hot_cues::all_stored(*db, *deck);
  if (!cues) return tool_error("db_error: " + cues.error().to_string());
  return json{{"deck", deck_text}, {"hot_cues", mcp_ops::hot_cues_json(*cues)}};
}

ToolAnswer deck_tool_waveform(const json& args) {
  std::optional<std::uint32_t> requested;
  // Saturating keeps an oversized count large: 4294967296 becomes 4294967295, where a plain cast
  // would wrap it to 0. A missing count stays empty, and clamp_waveform_bins settles the number.
  if (const auto bins = arg_uint(args, "bins")) requested = saturate_u32(*bins);
  auto waveform = ffi::ffi_deck_waveform(arg_str(args, "deck"), mcp_ops::clamp_waveform_bins(requested));
  if (!waveform) return ffi_err(waveform.error());
  return parse_json(*waveform);
}

// An operation that only acts: {"ok": true} or its error.
ToolAnswer deck_acknowledge(const ffi::FfiResult<void>& done) {
  if (!done) return ffi_err(done.error());
  return ok_answer();
}

// A load without "autoplay" asks for playback; a caller that wants the deck loaded but silent must
// send false.
ToolAnswer deck_tool_load(const json& args) {
  const std::string deck = arg_str(args, "deck");
  const std::string path = arg_str(args, "path");
  const bool autoplay = arg_bool(args, "autoplay", true);
  return deck_acknowledge(ffi::ffi_deck_load(deck, path, autoplay));
}

ToolAnswer deck_tool_play(const json& args) { return deck_acknowledge(ffi::ffi_deck_play(arg_str(args, "deck"))); }

ToolAnswer deck_tool_pause(const json& args) { return deck_acknowledge(ffi::ffi_deck_pause(arg_str(args, "deck"))); }

ToolAnswer deck_tool_stop(const json& args) { return deck_acknowledge(ffi::ffi_deck_stop(arg_str(args, "deck"))); }

// The deck is read in a statement of its own, because C++ does not fix the order in which a call's
// arguments are evaluated. With both arguments unreadable, the deck's error is thus the one
// raised.
ToolAnswer deck_tool_seek(const json& args) {
  const std::string deck = arg_str(args, "deck");
  return deck_acknowledge(ffi::ffi_deck_seek(deck, arg_f64(args, "positionSeconds")));
}

ToolAnswer deck_tool_rate(const json& args) {
  const std::string deck = arg_str(args, "deck");
  return deck_acknowledge(ffi::ffi_deck_rate(deck, arg_f64(args, "rate")));
}

// The range is checked before the engine is taken, so a wrong range is reported even when no
// engine runs. Nothing is set until range, engine and letter have all passed.
ToolAnswer deck_tool_tempo_range(const json& args) {
  const std::string deck_text = arg_str(args, "deck");
  auto range = mcp_params::read_enum<mcp_params::TempoRangeParam>(arg_value(args, "range"));
  if (!range) return tool_error(R"(range must be "8", "16", or "50")");
  auto engine = engine_handle();
  if (!engine) return engine.error();
  auto deck = parse_engine_deck(deck_text);
  if (!deck) return deck.error();
  // Translates the argument's enum into the engine's own. The last arm takes whatever is neither
  // Fifty nor Sixteen, so a value added to TempoRangeParam needs an arm of its own here.
  const audio_engine::TempoRange engine_range =
      *range == mcp_params::TempoRangeParam::Fifty     ? audio_engine::TempoRange::Fifty
      : *range == mcp_params::TempoRangeParam::Sixteen ? audio_engine::TempoRange::Sixteen
                                                       : audio_engine::TempoRange::Eight;
  (*engine)->set_tempo_range(*deck, engine_range);
  // The range goes back as its wire name, which is text and not a number.
  return json{{"deck", deck_text}, {"ok", true}, {"range_percent", std::string(mcp_params::wire_name(*range))}};
}

// Leaving out "enabled" switches keylock off; this is a setter, not a toggle.
ToolAnswer deck_tool_keylock(const json& args) {
  const std::string deck = arg_str(args, "deck");
  return deck_acknowledge(ffi::ffi_deck_keylock(deck, arg_bool(args, "enabled", false)));
}

// "sync_enabled" repeats the request once the operation has accepted it; it is not read back from
// the deck.
ToolAnswer deck_tool_sync(const json& args) {
  const bool enabled = arg_bool(args, "enabled", false);
  auto done = ffi::ffi_deck_sync(arg_str(args, "deck"), enabled);
  if (!done) return ffi_err(done.error());
  return json{{"ok", true}, {"sync_enabled", enabled}};
}

// Sets or releases a beat loop. The length is read and handed over in both cases, but the answer
// to a release carries neither length nor bounds.
ToolAnswer deck_tool_loop(const json& args) {
  const std::string deck = arg_str(args, "deck");
  const bool enabled = arg_bool(args, "enabled", false);
  const std::uint32_t beats = deck_loop_beats(args);
  auto done = ffi::ffi_deck_loop(deck, beats, enabled);
  if (!done) return ffi_err(done.error());
  if (!enabled) return json{{"enabled", false}, {"ok", true}};
  // The bounds are read after the loop has been set, since they come from the deck's state and not
  // from the arguments. If that read yields none, the answer still says ok, with null frames.
  auto [start_frame, end_frame] = deck_loop_frames(deck);
  return json{{"beats", beats},
              {"enabled", true},
              {"end_frame", std::move(end_frame)},
              {"ok", true},
              {"start_frame", std::move(start_frame)}};
}

ToolAnswer deck_tool_hot_cue(const json& args) {
  const std::string deck = arg_str(args, "deck");
  // Saturated for the reason a clip slot is: 256 arrives as 255, where a cast would make it 0 and
  // act on the first cue.
  const std::uint8_t slot = saturate_u8(arg_u64(args, "slot"));
  const std::string action = arg_str(args, "action");
  auto answer = ffi::ffi_deck_hot_cue(deck, slot, action);
  if (!answer) return ffi_err(answer.error());
  return parse_json(*answer);
}

// Pattern, engine and letter are checked in that order, and the scratch is triggered once all
// three hold. The pattern goes back under the name of the parsed value, not as the caller's text.
ToolAnswer deck_tool_scratch_pattern(const json& args) {
  const std::string deck_text = arg_str(args, "deck");
  const auto pattern = scratch::parse_scratch_pattern(arg_str(args, "pattern"));
  if (!pattern) return tool_error("pattern must be baby, transformer, chirp, or crab");
  const auto given_bars = arg_uint(args, "bars");
  // An oversized count saturates at 4294967295 instead of wrapping to a short scratch.
  const std::uint32_t bars = given_bars ? saturate_u32(*given_bars) : kDeckDefaultScratchBars;
  const bool quantize = arg_bool(args, "quantize", true);
  auto engine = engine_handle();
  if (!engine) return engine.error();
  auto deck = parse_engine_deck(deck_text);
  if (!deck) return deck.error();
  // The engine returns two frame values for the scratch it scheduled, and both are passed on
  // unchanged. "bars" and "quantized" in the answer are the values handed to the engine.
  const auto [start_frame, schedule_frames] = (*engine)->trigger_scratch(*deck, *pattern, bars, quantize);
  return json{{"bars", bars},
              {"deck", deck_text},
              {"ok", true},
              {"pattern", std::string(scratch::to_string(*pattern))},
              {"quantized", quantize},
              {"schedule_frames", schedule_frames},
              {"start_frame", start_frame}};
}

// The array's size is deduced, so a new tool needs just its row. A name may have at most 48
// characters, or the dispatcher ends the process while building its index.
constexpr std::array kDeckBranches{
    ToolBranch{"deck_state", &deck_tool_state},
    ToolBranch{"deck_loop_state", &deck_tool_loop_state},
    ToolBranch{"deck_hot_cues", &deck_tool_hot_cues},
    ToolBranch{"deck_waveform", &deck_tool_waveform},
    ToolBranch{"deck_load", &deck_tool_load},
    ToolBranch{"deck_play", &deck_tool_play},
    ToolBranch{"deck_pause", &deck_tool_pause},
    ToolBranch{"deck_stop", &deck_tool_stop},
    ToolBranch{"deck_seek", &deck_tool_seek},
    ToolBranch{"deck_rate", &deck_tool_rate},
    ToolBranch{"deck_tempo_range", &deck_tool_tempo_range},
    ToolBranch{"deck_keylock", &deck_tool_keylock},
    ToolBranch{"deck_sync", &deck_tool_sync},
    ToolBranch{"deck_loop", &deck_tool_loop},
    ToolBranch{"deck_hot_cue", &deck_tool_hot_cue},
    ToolBranch{"scratch_pattern", &deck_tool_scratch_pattern},
};

}  // namespace

// The span points at a constant array that lives as long as the program, so the dispatcher can
// keep views of the names.
std::span<const ToolBranch> deck_branches() { return kDeckBranches; }

}  // namespace torvex::agent_loop
