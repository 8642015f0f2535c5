/*
 * Keeps one flag per pad and one for the sampler-wide values, all false at start. Writers take the
 * restore lock, while readers load the atomics without it, so a caller may check a mark while
 * already holding the lock.
 */
#include "ffi_common/clip_marks.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace torvex::ffi {
namespace {

// The sampler's sixteen pads (clip_engine::kClipSlots; this module sits below the engine).
constexpr std::size_t kPads = 16;

std::array<std::atomic<bool>, kPads> g_slot_touched{};
std::atomic<bool> g_globals_touched{false};

}  // namespace

std::mutex& clip_restore_lock() {
  static std::mutex lock;
  return lock;
}

void mark_clip_slot_touched(std::uint8_t slot) {
  if (slot >= kPads) return;
  std::lock_guard lock(clip_restore_lock());
  g_slot_touched[slot].store(true, std::memory_order_relaxed);
}

bool clip_slot_touched(std::uint8_t slot) {
  // The range test comes first and short-circuits, so slot 16 never indexes the array.
  return slot < kPads && g_slot_touched[slot].load(std::memory_order_relaxed);
}

void mark_clips_globals_touched() {
  std::lock_guard lock(clip_restore_lock());
  g_globals_touched.store(true, std::memory_order_relaxed);
}

bool clips_globals_touched() { return g_globals_touched.load(std::memory_order_relaxed); }

}  // namespace torvex::ffi
