/*
 * Stores pad and sampler-wide settings as database rows and brings them back once per process on a
 * background thread. Saving runs from the engine's current state to a row; restoring runs from a
 * row through the parser to the engine. The edited marks, checked under clip_restore_lock, settle
 * who wins: a slot or global already edited in this process keeps its live value. Both directions
 * are best effort, so failures are swallowed and the engine's state stands.
 */
#include "ffi/clip_settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "deck_load/deck_load.h"
#include "ffi_common/clip_marks.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/thread.h"
#include "foundation/worker_group.h"

namespace torvex::ffi {
namespace {

using clip_engine::kClipSlots;

static_assert(kClipSlots == 16, "the edited marks of ffi_common cover sixteen pads");

// Set by the first spawn call and never reset, so a process makes one attempt at most.
std::atomic<bool> g_rehydrate_started{false};
std::atomic<bool> g_rehydrate_finished{false};
std::atomic<int> g_rehydrate_threads{0};

// Restores the globals first, then each slot on its own. An early return changes nothing, yet the
// restore still counts as finished.
void rehydrate() {
  auto db = database();
  if (!db) return;
  // Only the variable's presence counts, not its value.
  if (std::getenv("TORVEX_HEADLESS") != nullptr) return;
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return;
  audio_engine::AtomicParams params = engine->params();

  {
    // The mark check and the writes share one hold of the lock, so the check still applies when
    // the values are set.
    std::lock_guard lock(clip_restore_lock());
    if (!clips_globals_touched()) {
      // Two levels are tested: whether the read worked, then whether a row exists. An unknown word
      // leaves the live quantize.
      if (auto stored = db->get_setting("clips.quantize"); stored && *stored) {
        if (auto quantize = clip_engine::parse_clip_quantize(**stored)) params.set_clip_quantize(*quantize);
      }
      if (auto stored = db->get_setting("clips.bus_gain"); stored && *stored) {
        const std::string& text = **stored;
        double gain = 0.0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), gain);
        // The whole text must be one finite number: "0.8" passes, "0.8x" stops early and is
        // ignored, and "nan" parses but fails isfinite. A stored 1.7 is then clamped to 1.0.
        if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(gain)) {
          params.set_clip_bus_gain(static_cast<float>(std::clamp(gain, 0.0, 1.0)));
        }
      }
    }
  }

  for (std::uint8_t slot = 0; slot < kClipSlots; ++slot) {
    auto stored = db->get_setting(clip_setting_key(slot));
    // A missing or unreadable row skips this slot only; the later ones are still restored.
    if (!stored || !*stored) continue;
    auto setting = parse_clip_slot_setting(**stored);
    if (!setting) continue;
    {
      std::lock_guard lock(clip_restore_lock());
      // Leaving here releases the lock and skips the file load too, so an edited slot gets nothing
      // from its row.
      if (clip_slot_touched(slot)) continue;
      // The parser does not check ranges, so the limits are applied here: a stored pitch of 20
      // becomes 12.
      params.set_clip_volume(slot, std::clamp(setting->volume, 0.0f, 1.0f));
      params.set_clip_pitch(slot, std::clamp(setting->pitch_semitones, -12.0f, 12.0f));
      params.set_clip_mode(slot, setting->mode);
      engine->clip_set_name(slot, setting->name);
      engine->clip_set_color(slot, setting->color_index);
    }
    // Without a path the settings above still apply; there is just no file to load.
    if (!setting->path) continue;
    // Decoded and analysed outside every lock; the load (or its failure) is
    // recorded only while the slot is still unmarked, checked under the
    // engine's mirror lock together with the send.
    (void)audio_engine::clip_load_gated(*engine, slot, *setting->path, [slot] { return !clip_slot_touched(slot); });
  }
}

}  // namespace

// Slot 3 gives "clip.3". Saving and restoring both use this key, so changing it would orphan
// stored rows.
std::string clip_setting_key(std::uint8_t slot) { return "clip." + std::to_string(slot); }

// Writes the same six keys that parse_clip_slot_setting reads; keep the two in step. A missing
// name or path is stored as null, which the parser reads as absent.
std::string build_clip_slot_setting(float volume, float pitch_semitones, clip_engine::ClipPlayMode mode,
                                    const std::optional<std::string>& path, const std::optional<std::string>& name,
                                    std::uint8_t color_index) {
  nlohmann::json row = nlohmann::json::object();
  row["color_index"] = color_index;
  row["mode"] = std::string(clip_engine::clip_play_mode_name(mode));
  row["name"] = name ? nlohmann::json(*name) : nlohmann::json(nullptr);
  row["path"] = path ? nlohmann::json(*path) : nlohmann::json(nullptr);
  row["pitch_semitones"] = static_cast<double>(pitch_semitones);
  row["volume"] = static_cast<double>(volume);
  return to_json_string(row);
}

// Only text that is not JSON is an error. JSON other than an object gives the defaults, and in an
// object a missing or wrongly typed field keeps its default while the others are still read.
foundation::Result<ClipSlotSetting> parse_clip_slot_setting(std::string_view text) {
  // The false turns exceptions off; bad text gives a discarded value instead.
  const nlohmann::json row = nlohmann::json::parse(text, nullptr, false);
  if (row.is_discarded()) return foundation::Error("clip setting is not JSON");
  ClipSlotSetting out;
  if (!row.is_object()) return out;
  auto field = [&row](const char* key) -> const nlohmann::json* {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
  };
  if (const auto* v = field("color_index")) {
    if (v->is_number_unsigned()) {
      // Keeps the low byte, so 258 becomes 2. Negative or fractional numbers match neither branch
      // and leave the default.
      out.color_index = static_cast<std::uint8_t>(v->get<std::uint64_t>() & 0xFFu);
    } else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
      out.color_index = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()) & 0xFFu);
    }
  }
  if (const auto* v = field("mode"); v && v->is_string()) {
    out.mode = clip_engine::parse_clip_play_mode(v->get_ref<const std::string&>()).value_or(out.mode);
  }
  if (const auto* v = field("name"); v && v->is_string()) out.name = v->get<std::string>();
  if (const auto* v = field("path"); v && v->is_string()) out.path = v->get<std::string>();
  if (const auto* v = field("pitch_semitones"); v && v->is_number()) {
    out.pitch_semitones = static_cast<float>(v->get<double>());
  }
  if (const auto* v = field("volume"); v && v->is_number()) out.volume = static_cast<float>(v->get<double>());
  return out;
}

// Six fixed decimals without an exponent, the same in every locale: 0.5 gives "0.500000", which
// the restore's from_chars reads back.
std::string format_clip_bus_gain(float gain) {
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<double>(gain),
                                       std::chars_format::fixed, 6);
  if (ec != std::errc()) return "1.000000";
  return std::string(buffer.data(), end);
}

// Rewrites the slot's whole row from the engine, not just the edited field, so it must be called
// after the change.
void persist_clip_slot_best_effort(const audio_engine::RealtimeEngine& engine, std::uint8_t slot) {
  if (slot >= kClipSlots) return;
  try {
    auto db = database();
    if (!db) return;
    const clip_engine::ClipParamsFrame params = engine.params().load().clips;
    const clip_engine::ClipConfigs configs = engine.clip_config_snapshot();
    const clip_engine::ClipSlotParams& p = params.slots[slot];
    const clip_engine::ClipSlotConfig& c = configs[slot];
    (void)db->set_setting(clip_setting_key(slot),
                          build_clip_slot_setting(p.volume, p.pitch_semitones, p.mode, c.path, c.name, c.color_index));
  } catch (...) {
    // Best effort: the live change in the engine stands.
  }
}

void persist_clips_globals_best_effort(const audio_engine::RealtimeEngine& engine) {
  try {
    auto db = database();
    if (!db) return;
    const clip_engine::ClipParamsFrame params = engine.params().load().clips;
    (void)db->set_setting("clips.quantize", std::string(clip_engine::clip_quantize_name(params.quantize)));
    (void)db->set_setting("clips.bus_gain", format_clip_bus_gain(params.bus_gain));
  } catch (...) {
    // Best effort, as above.
  }
}

void spawn_clip_rehydrate_once() {
  // The exchange is atomic, so of several simultaneous callers only one goes on.
  if (g_rehydrate_started.exchange(true)) return;
  // The thread reaches the settings through the library and decodes the
  // pads' files: an exit waits for it (at most the exit's limit).
  static auto* const workers = new foundation::WorkerGroup("clips-rehydrate");  // NOLINT: intentionally leaked
  bool started = false;
  try {
    started = workers->start("torvex-clips-rehydrate", [](std::stop_token) {
      try {
        rehydrate();
      } catch (...) {
        // Best effort: a restore that fails leaves the slots as they are.
      }
      // Set after success, failure or an early return alike. The release pairs with the acquire in
      // clip_rehydrate_finished, so a reader that sees true also sees what this thread wrote
      // before.
      g_rehydrate_finished.store(true, std::memory_order_release);
    });
  } catch (...) {
    // No thread: the pads stay as they are.
  }
  // Counts only a thread that really started, so the total is 0 or 1.
  if (started) g_rehydrate_threads.fetch_add(1, std::memory_order_relaxed);
}

int clip_rehydrate_threads_started() { return g_rehydrate_threads.load(std::memory_order_relaxed); }

bool clip_rehydrate_finished() { return g_rehydrate_finished.load(std::memory_order_acquire); }

}  // namespace torvex::ffi
