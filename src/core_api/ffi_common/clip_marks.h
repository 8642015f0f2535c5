#pragma once

// The sampler pads' edited marks. Every edit of a pad at run time (the
// sampler operations, the announcer taking a free pad) marks it; the one-time
// restore of the pads from the settings leaves a marked pad alone, so a value
// set in this process is never replaced by an older stored one. Marks are
// set once and never cleared.
//
// A mark is set under the restore lock, which the restore holds while it
// checks a mark and applies what it read: the two never interleave, and an
// edit always lands after the restored value it races with. Nothing else is
// locked inside the restore lock but the engine's own locks, which never wait
// for it. Any thread.

#include <cstdint>
#include <mutex>

namespace torvex::ffi {

// Marks pad `slot` (0..15) as edited; a slot above 15 is ignored.
void mark_clip_slot_touched(std::uint8_t slot);
// Whether pad `slot` was edited; a slot above 15 reads as unmarked.
bool clip_slot_touched(std::uint8_t slot);
// The same for the sampler-wide values (launch quantize, bus gain).
void mark_clips_globals_touched();
bool clips_globals_touched();

// The restore lock. The restore takes it around each check-and-apply; the
// marking functions take it themselves, so never call them while holding it.
std::mutex& clip_restore_lock();

}  // namespace torvex::ffi
