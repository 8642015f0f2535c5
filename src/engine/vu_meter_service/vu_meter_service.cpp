/*
 * Turns level readings into VuMeterEvents in a polling loop and hands them to an emitter. Each
 * pass of run_meter maps either the engine's six values or the mixer model to one event, swaps the
 * raw master peak for the held one and stamps the time taken at the start of the pass. The peak
 * hold is a local of that loop, so it needs no lock and begins at zero again on each start.
 */
#include "vu_meter_service/vu_meter_service.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "audio_engine/realtime_engine.h"
#include "foundation/log.h"

namespace torvex::vu_meter_service {
namespace {

constexpr auto kPass = std::chrono::milliseconds(50);

float unit(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }

std::uint64_t now_ms() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // timestamp.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The engine for this pass: the first pass may start it, later ones only
// take one that runs.
std::shared_ptr<audio_engine::RealtimeEngine> pass_engine(bool& tried_start) {
  if (std::getenv("TORVEX_HEADLESS") != nullptr) return nullptr;
  if (!tried_start) {
    tried_start = true;
    return audio_engine::running_engine();
  }
  return audio_engine::started_engine();
}

void run_meter(const std::atomic<bool>& running, const std::shared_ptr<mixer::SharedMixer>& shared,
               const VuEmitter& emitter) {
  foundation::log_line("[VuMeterService] Thread started - emitting VU updates at 20Hz");
  MasterPeakHold hold;
  bool tried_start = false;
  while (running.load()) {
    const std::uint64_t timestamp = now_ms();
    // Taken before the mixer lock: a first start may take a while.
    const auto engine = pass_engine(tried_start);
    // Stays empty when the mixer lock is busy or poisoned. Such a pass emits nothing and does not
    // advance the peak hold.
    std::optional<VuMeterEvent> event;
    if (auto guard = shared->mutex.try_lock(); guard && !shared->mutex.poisoned()) {
      event = engine ? levels_from_engine(engine->vu_levels()) : levels_from_mixer(shared->mixer);
      event->master_peak = hold.update(event->master_peak);
      event->timestamp = timestamp;
    }
    // Emitted outside the mixer lock: a slow front end must never hold up
    // the mixer commands.
    if (event && emitter) {
      if (auto sent = emitter(*event); !sent) foundation::log_line("[VuMeterService] Failed to emit event: " + sent.error());
    }
    // The sleep comes on top of the pass's own work, so 20 Hz is the upper limit of the rate.
    std::this_thread::sleep_for(kPass);
  }
  foundation::log_line("[VuMeterService] Thread stopped");
}

}  // namespace

VuMeterEvent levels_from_engine(const std::array<float, 6>& meters) noexcept {
  return {meters[0], meters[1], meters[2], meters[3], (meters[4] + meters[5]) / 2.0f, std::max(meters[4], meters[5]), 0};
}

VuMeterEvent levels_from_mixer(const mixer::Mixer& m) noexcept {
  const mixer::CrossfaderGains g = mixer::crossfader_gains(m.crossfader, m.crossfader_curve);
  const float level = m.master_volume * (m.deck_a.vu_level * g.a + m.deck_b.vu_level * g.b);
  // Takes the louder deck, not the sum: peaks 0.8 and 0.6 with gains 1 and 0.5 and master volume
  // 0.5 give 0.5 * max(0.8, 0.3) = 0.4.
  const float peak = m.master_volume * std::max(m.deck_a.vu_peak * g.a, m.deck_b.vu_peak * g.b);
  return {m.deck_a.vu_level, m.deck_a.vu_peak, m.deck_b.vu_level, m.deck_b.vu_peak, unit(level), unit(peak), 0};
}

float MasterPeakHold::update(float raw_peak) noexcept {
  // Only a strictly higher peak restarts the hold. With a hold of 60 and a fall of 0.98, a peak of
  // 0.5 followed by silence is returned for 60 more updates, then becomes 0.49.
  if (raw_peak > peak) {
    peak = raw_peak;
    hold = mixer::kPeakHoldUpdates;
  } else if (hold > 0) {
    --hold;
  } else {
    peak *= mixer::kPeakFall;
  }
  peak = unit(peak);
  return peak;
}

void VuMeterService::start(std::shared_ptr<mixer::SharedMixer> mixer, VuEmitter emitter) {
  if (thread_.is_running()) {
    foundation::log_line("[VuMeterService] Warning: Attempted to start while already running");
    return;
  }
  thread_.start("torvex-vu-meter", [mixer = std::move(mixer), emitter = std::move(emitter)](
                                       const std::atomic<bool>& running) { run_meter(running, mixer, emitter); });
}

}  // namespace torvex::vu_meter_service
