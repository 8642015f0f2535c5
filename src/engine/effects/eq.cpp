#include "effects/eq.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "effects/detail/dsp.h"

namespace torvex::effects::eq {

namespace {

constexpr double kQ = 0.70710677;
constexpr double kLowSplitHz = 250.0;
constexpr double kHighSplitHz = 2500.0;
constexpr float kFlatTolerance = 1.1920929e-7f;

enum class Shape { Lowpass, Highpass, Allpass };

struct Coefficients {
  float b0, b1, b2, a1, a2;
};

// Audio EQ Cookbook, normalised by a0.
Coefficients design(Shape shape, double sample_rate, double f0) {
  const double w0 = 2.0 * 3.14159265358979323846 * f0 / sample_rate;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * kQ);
  double b0 = 0, b1 = 0, b2 = 0;
  switch (shape) {
    case Shape::Lowpass:
      b0 = (1.0 - cw) / 2.0;
      b1 = 1.0 - cw;
      b2 = (1.0 - cw) / 2.0;
      break;
    case Shape::Highpass:
      b0 = (1.0 + cw) / 2.0;
      b1 = -(1.0 + cw);
      b2 = (1.0 + cw) / 2.0;
      break;
    case Shape::Allpass:
      b0 = 1.0 - alpha;
      b1 = -2.0 * cw;
      b2 = 1.0 + alpha;
      break;
  }
  const double a0 = 1.0 + alpha;
  return Coefficients{static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
                      static_cast<float>(-2.0 * cw / a0), static_cast<float>((1.0 - alpha) / a0)};
}

// Band name -> index 0 low, 1 mid, 2 high; -1 for anything else.
int band_index(std::string_view band) noexcept {
  if (band == "low") return 0;
  if (band == "mid") return 1;
  if (band == "high") return 2;
  return -1;
}

}  // namespace

float knob_gain(float knob) noexcept {
  const float v = detail::clamp(knob, 0.0f, 1.0f);
  const float db = v < 0.5f ? 48.0f * v - 24.0f : 24.0f * (v - 0.5f);
  return std::pow(10.0f, db / 20.0f);
}

EqProcessor::EqProcessor(std::uint32_t sample_rate) {
  // The 2500 Hz sections cannot be designed at or above Nyquist.
  if (sample_rate == 0 || 2.0 * kHighSplitHz > static_cast<double>(sample_rate)) {
    std::fprintf(stderr, "EQ sections cannot be designed for a sample rate of %u Hz\n", sample_rate);
    std::abort();
  }
  const double rate = sample_rate;
  const Coefficients lp_low = design(Shape::Lowpass, rate, kLowSplitHz);
  const Coefficients hp_low = design(Shape::Highpass, rate, kLowSplitHz);
  const Coefficients ap_high = design(Shape::Allpass, rate, kHighSplitHz);
  const Coefficients lp_high = design(Shape::Lowpass, rate, kHighSplitHz);
  const Coefficients hp_high = design(Shape::Highpass, rate, kHighSplitHz);
  const std::array<Coefficients, 9> layout{lp_low, lp_low, ap_high, hp_low, hp_low, lp_high, lp_high, hp_high, hp_high};
  for (Channel& ch : channels_) {
    for (std::size_t i = 0; i < layout.size(); ++i) {
      Section& s = ch.sections[i];
      s.b0 = layout[i].b0;
      s.b1 = layout[i].b1;
      s.b2 = layout[i].b2;
      s.a1 = layout[i].a1;
      s.a2 = layout[i].a2;
    }
  }
  step_ = static_cast<float>(1.0 / (rate * 0.005));
  refresh_targets();
}

void EqProcessor::set_band(std::string_view band, float value) noexcept {
  const float v = detail::clamp(value, 0.0f, 1.0f);
  switch (band_index(band)) {
    case 0:
      state_.low = v;
      break;
    case 1:
      state_.mid = v;
      break;
    case 2:
      state_.high = v;
      break;
    default:
      return;
  }
  refresh_targets();
}

void EqProcessor::set_kill(std::string_view band, bool on) noexcept {
  switch (band_index(band)) {
    case 0:
      state_.low_kill = on;
      break;
    case 1:
      state_.mid_kill = on;
      break;
    case 2:
      state_.high_kill = on;
      break;
    default:
      return;
  }
  refresh_targets();
}

void EqProcessor::set_state(const EqState& state) noexcept {
  state_ = state;
  refresh_targets();
}

void EqProcessor::refresh_targets() noexcept {
  const std::array<float, 3> knobs{state_.low, state_.mid, state_.high};
  const std::array<bool, 3> kills{state_.low_kill, state_.mid_kill, state_.high_kill};
  bool flat = true;
  for (std::size_t b = 0; b < 3; ++b) {
    band_gains_[b] = knob_gain(knobs[b]);
    targets_[b] = kills[b] ? 0.0f : band_gains_[b];
    if (kills[b] || !(std::fabs(knobs[b] - 0.5f) <= kFlatTolerance)) flat = false;
  }
  flat_ = flat;
}

namespace {

// Moves value toward target by one step. 1/240 is not exact in binary, so
// 240 float steps from 0 end a hair short of 1 (and from 1 a hair above 0);
// a remainder within 0.1 % of a step snaps to the target so that a full-unit
// ramp takes exactly sample_rate x 5 ms samples.
inline float approach(float value, float target, float step) noexcept {
  const float snap = step * 1.001f;
  if (value < target) return target - value <= snap ? target : value + step;
  if (value > target) return value - target <= snap ? target : value - step;
  return target;
}

}  // namespace

void EqProcessor::settle() noexcept {
  for (Channel& c : channels_) {
    for (Section& s : c.sections) s.s1 = s.s2 = 0.0f;
    c.gains = targets_;
    c.wet = flat_ ? 0.0f : 1.0f;
  }
}

float EqProcessor::process_sample(unsigned channel, float x) noexcept {
  Channel& c = channels_[channel & 1u];
  const float wet_target = flat_ ? 0.0f : 1.0f;
  if (flat_ && c.wet <= 0.0f) return x;
  if (c.wet <= 0.0f) {
    // Leaving the flat state: start the sections from silence and the gains
    // at their targets, so the fade-in carries no stale filter memory.
    for (Section& s : c.sections) s.s1 = s.s2 = 0.0f;
    c.gains = targets_;
  }
  for (std::size_t b = 0; b < 3; ++b) c.gains[b] = approach(c.gains[b], targets_[b], step_);
  c.wet = approach(c.wet, wet_target, step_);

  auto& s = c.sections;
  const float low = s[2].run(s[1].run(s[0].run(x)));
  const float m = s[4].run(s[3].run(x));
  const float mid = s[6].run(s[5].run(m));
  const float high = s[8].run(s[7].run(m));
  return x + c.wet * (c.gains[0] * low + c.gains[1] * mid + c.gains[2] * high - x);
}

void EqProcessor::process_channel(Channel& c, float* x, std::size_t frames) noexcept {
  const float wet_target = flat_ ? 0.0f : 1.0f;
  std::size_t i = 0;
  // Ramping (or leaving the flat state): sample by sample.
  while (i < frames && !(c.wet == wet_target && c.gains == targets_)) {
    x[i] = process_sample(static_cast<unsigned>(&c - channels_.data()), x[i]);
    ++i;
  }
  if (i == frames || (flat_ && c.wet <= 0.0f)) return;
  // Settled: the ramps would leave every value where it is, so only the
  // sections run, with their state in locals.
  std::array<Section, 9> s = c.sections;
  const float wet = c.wet;
  const float g0 = c.gains[0];
  const float g1 = c.gains[1];
  const float g2 = c.gains[2];
  for (; i < frames; ++i) {
    const float v = x[i];
    const float low = s[2].run(s[1].run(s[0].run(v)));
    const float m = s[4].run(s[3].run(v));
    const float mid = s[6].run(s[5].run(m));
    const float high = s[8].run(s[7].run(m));
    x[i] = v + wet * (g0 * low + g1 * mid + g2 * high - v);
  }
  c.sections = s;
}

namespace {

// Four sections side by side: lane by lane the same arithmetic as
// Section::run (each lane's result is bit for bit the scalar one; there is
// no fused multiply-add on the target), so both channels and two sections of
// a band split run in one instruction stream.
using Lanes = float __attribute__((vector_size(16)));

struct Sections4 {
  Lanes b0, b1, b2, a1, a2, s1, s2;

  Lanes run(Lanes x) noexcept {
    const Lanes y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

}  // namespace

void EqProcessor::process_block(float* left, float* right, std::size_t frames) noexcept {
  if (flat_ && channels_[0].wet <= 0.0f && channels_[1].wet <= 0.0f) return;
  Channel& l = channels_[0];
  Channel& r = channels_[1];
  const float wet_target = flat_ ? 0.0f : 1.0f;
  const bool settled = !flat_ && l.wet == wet_target && r.wet == wet_target && l.gains == targets_ &&
                       r.gains == targets_;
  if (!settled) {
    process_channel(l, left, frames);
    process_channel(r, right, frames);
    return;
  }
  // Settled in both channels. The band split in four steps of four lanes
  // (left, right of two sections each; the third step needs six):
  //   A: S0, S3 on x     B: S1 on A.low, S4 on A.mid
  //   C: S2 on B.low, S5 and S7 on B.mid     D: S6 on S5, S8 on S7
  auto pack = [this](std::size_t s0, std::size_t s1) {
    const Section* a = &channels_[0].sections[s0];
    const Section* b = &channels_[1].sections[s0];
    const Section* c = &channels_[0].sections[s1];
    const Section* d = &channels_[1].sections[s1];
    return Sections4{Lanes{a->b0, b->b0, c->b0, d->b0}, Lanes{a->b1, b->b1, c->b1, d->b1},
                     Lanes{a->b2, b->b2, c->b2, d->b2}, Lanes{a->a1, b->a1, c->a1, d->a1},
                     Lanes{a->a2, b->a2, c->a2, d->a2}, Lanes{a->s1, b->s1, c->s1, d->s1},
                     Lanes{a->s2, b->s2, c->s2, d->s2}};
  };
  auto unpack = [this](const Sections4& v, std::size_t s0, std::size_t s1) {
    Section* out[4] = {&channels_[0].sections[s0], &channels_[1].sections[s0], &channels_[0].sections[s1],
                       &channels_[1].sections[s1]};
    for (int k = 0; k < 4; ++k) {
      out[k]->s1 = v.s1[k];
      out[k]->s2 = v.s2[k];
    }
  };
  Sections4 a = pack(0, 3);
  Sections4 b = pack(1, 4);
  Sections4 c = pack(2, 5);
  Sections4 c7 = pack(7, 7);  // lanes 2 and 3 repeat 0 and 1 and are not kept
  Sections4 d = pack(6, 8);
  const float g0 = targets_[0];
  const float g1 = targets_[1];
  const float g2 = targets_[2];
  const float wet = wet_target;
  for (std::size_t i = 0; i < frames; ++i) {
    const float xl = left[i];
    const float xr = right[i];
    const Lanes x{xl, xr, xl, xr};
    const Lanes ya = a.run(x);
    const Lanes yb = b.run(ya);
    const Lanes yc = c.run(yb);                                        // low L, low R, S5 L, S5 R
    const Lanes y7 = c7.run(__builtin_shufflevector(yb, yb, 2, 3, 2, 3));  // S7 L, S7 R
    const Lanes yd = d.run(__builtin_shufflevector(yc, y7, 2, 3, 4, 5));   // mid L, mid R, high L, high R
    left[i] = xl + wet * (g0 * yc[0] + g1 * yd[0] + g2 * yd[2] - xl);
    right[i] = xr + wet * (g0 * yc[1] + g1 * yd[1] + g2 * yd[3] - xr);
  }
  unpack(a, 0, 3);
  unpack(b, 1, 4);
  unpack(c, 2, 5);
  for (std::size_t k = 0; k < 2; ++k) {
    channels_[k].sections[7].s1 = c7.s1[k];
    channels_[k].sections[7].s2 = c7.s2[k];
  }
  unpack(d, 6, 8);
}

}  // namespace torvex::effects::eq
