#pragma once

// The web-view shell's meter service: a thread that, twenty times a second,
// reads the level meters and sends them to the web front end as the event
// "vu-meter-update" through the shell's emitter.
//
// Each pass tries the shell's mixer lock without waiting and skips the pass
// while a command holds it. The levels come from the engine's meters when an
// engine runs, else from the mixer model's meter fields through the
// crossfader. The thread asks for the process-wide engine once, starting it
// when it can; after that it only reads an engine that something else
// started, so a machine without an output device does not see twenty start
// attempts a second. The event is emitted after the mixer lock is released.
//
// Threads: the service is not locked by itself; its owner (the shell's
// VuMeterServiceState) serialises start and stop. The emitter is called on
// the meter thread only; it must not block for long (the shell's emitter
// queues and returns).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/poison_mutex.h"
#include "foundation/result.h"
#include "loop_monitor/loop_monitor.h"
#include "mixer/mixer.h"

namespace torvex::vu_meter_service {

inline constexpr std::string_view kEventName = "vu-meter-update";

// The payload of "vu-meter-update", JSON keys in this order.
struct VuMeterEvent {
  float deck_a_level = 0.0f;
  float deck_a_peak = 0.0f;
  float deck_b_level = 0.0f;
  float deck_b_peak = 0.0f;
  float master_level = 0.0f;
  float master_peak = 0.0f;  // held (see MasterPeakHold)
  std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("deck_a_level", s.deck_a_level);
    v("deck_a_peak", s.deck_a_peak);
    v("deck_b_level", s.deck_b_level);
    v("deck_b_peak", s.deck_b_peak);
    v("master_level", s.master_level);
    v("master_peak", s.master_peak);
    v("timestamp", s.timestamp);
  }
};

// Sends one event; a failure is written to standard error and the thread goes on.
using VuEmitter = std::function<foundation::Result<void, std::string>(const VuMeterEvent& event)>;

// One pass's levels, its master_peak the raw peak before MasterPeakHold and
// no timestamp yet. From the engine's six meter values (deck A level and
// peak, deck B level and peak, master rms and peak): the decks as they are,
// the master level (rms + peak) / 2, the raw master peak max(rms, peak).
VuMeterEvent levels_from_engine(const std::array<float, 6>& meters) noexcept;
// From the mixer model: the channels' meter fields, and the master through
// the crossfader gains and the master volume, clamped to 0..1.
VuMeterEvent levels_from_mixer(const mixer::Mixer& mixer) noexcept;

// The master peak the thread holds across passes: a new peak is held for
// 60 passes, then falls by 0.98 per pass; clamped to 0..1.
struct MasterPeakHold {
  float peak = 0.0f;
  std::uint32_t hold = 0;
  float update(float raw_peak) noexcept;
};

class VuMeterService {
 public:
  VuMeterService() : thread_("[VuMeterService]") {}

  bool is_running() const noexcept { return thread_.is_running(); }

  // Starts the meter thread on the shell's mixer. While running it only
  // writes "[VuMeterService] Warning: Attempted to start while already
  // running" to standard error.
  void start(std::shared_ptr<mixer::SharedMixer> mixer, VuEmitter emitter);
  // Stops the thread and waits for it (at most one pass, about 50 ms).
  void stop() { thread_.stop(); }

 private:
  loop_monitor::MonitorThread thread_;
};

// The shell's service behind its lock.
struct VuMeterServiceState {
  foundation::PoisonMutex mutex;
  VuMeterService service;
};

}  // namespace torvex::vu_meter_service
