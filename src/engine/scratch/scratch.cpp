#include "scratch/scratch.h"

#include <algorithm>
#include <cmath>

namespace torvex::scratch {

void AtomicPlatterParams::set_feel(PlatterFeel feel) noexcept {
  switch (feel) {
    case PlatterFeel::Loose:
      store(tau_, 0.145f), store(touch_gain_, 4.5f), store(release_gain_, 6.0f);
      return;
    case PlatterFeel::Motorized:
      store(tau_, 0.09f), store(touch_gain_, 7.5f), store(release_gain_, 30.0f);
      return;
    case PlatterFeel::Tight:
      break;
  }
  store(tau_, 0.055f), store(touch_gain_, 12.0f), store(release_gain_, 20.0f);
}

void AtomicPlatterParams::set_touch(bool touched, float hand_rate) noexcept {
  store(hand_rate_, std::isfinite(hand_rate) ? std::clamp(hand_rate, -4.0f, 4.0f) : 0.0f);
  touched_.store(touched ? 1 : 0, std::memory_order_relaxed);
}

void AtomicPlatterParams::set_noise(bool on) noexcept { needle_noise_.store(on ? 1 : 0, std::memory_order_relaxed); }

PlatterSnapshot AtomicPlatterParams::snapshot() const noexcept {
  return {hand_rate(), tau(), touch_gain(), release_gain(), touched(), needle_noise()};
}

}  // namespace torvex::scratch
