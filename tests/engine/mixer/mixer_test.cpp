// The shell's mixer model: crossfader curves, meter ballistics, the mix of
// one sample, and the deck texts its setters take.

#include "mixer/mixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace torvex::mixer {
namespace {

// Linear reaches just 0.5 at an end and 0.25 at the centre, while Smooth gives 0.7071 each, which
// keeps the summed power at 1. Sharp crosses over between -0.1 and 0.1: at 0.05, B gets (0.05 +
// 0.1) / 0.2 = 0.75.
TEST(Crossfader, CurvesGiveTheirGainsAtTheCentreAndNearIt) {
  struct Case {
    float position;
    CrossfaderCurve curve;
    float a;
    float b;
  };
  for (const Case& c : {
           Case{0.0f, CrossfaderCurve::Linear, 0.25f, 0.25f},
           Case{0.0f, CrossfaderCurve::Smooth, 0.7071f, 0.7071f},
           Case{0.0f, CrossfaderCurve::Sharp, 0.5f, 0.5f},
           Case{0.05f, CrossfaderCurve::Sharp, 0.25f, 0.75f},
           Case{-0.2f, CrossfaderCurve::Sharp, 1.0f, 0.0f},
           Case{0.11f, CrossfaderCurve::Sharp, 0.0f, 1.0f},
           Case{-1.0f, CrossfaderCurve::Smooth, 1.0f, 0.0f},
           Case{1.0f, CrossfaderCurve::Linear, 0.0f, 0.5f},
           Case{7.0f, CrossfaderCurve::Linear, 0.0f, 0.5f},  // clamped to the B end
       }) {
    const CrossfaderGains g = crossfader_gains(c.position, c.curve);
    EXPECT_NEAR(g.a, c.a, 1e-4) << to_string(c.curve) << " at " << c.position;
    EXPECT_NEAR(g.b, c.b, 1e-4) << to_string(c.curve) << " at " << c.position;
  }
}

// The level moves 5 % of the way to the input, 0.5 giving 0.025, but the peak jumps there at once.
TEST(Meter, ANewPeakIsHeldForSixtyUpdatesThenFalls) {
  Mixer m;
  EXPECT_FLOAT_EQ(m.update_vu_level("a", 0.5f), 0.025f);
  EXPECT_FLOAT_EQ(m.deck_a.vu_peak, 0.5f);
  EXPECT_EQ(m.deck_a.peak_hold_time, 60u);
  // These updates use up the hold count without touching the peak; the fall starts with the next
  // one, 0.5 * 0.98 = 0.49.
  for (int i = 0; i < 60; ++i) m.update_vu_level("a", 0.0f);
  EXPECT_FLOAT_EQ(m.deck_a.vu_peak, 0.5f) << "held through 60 quiet updates";
  EXPECT_EQ(m.deck_a.peak_hold_time, 0u);
  m.update_vu_level("A", -0.1f);
  EXPECT_FLOAT_EQ(m.deck_a.vu_peak, 0.49f) << "then falls by 0.98 per update";
  EXPECT_EQ(m.deck_b, DeckState{}) << "deck B untouched";
  EXPECT_EQ(m.update_vu_level("c", 1.0f), 0.0f);
}

// Deck names match in either case, but as a single letter. Other texts change nothing, so deck A
// keeps the clamped 1.0 and not 0.1.
TEST(Mixer, SettersTakeOnlyDecksAAndBAndClamp) {
  Mixer m;
  m.set_deck_volume("A", 2.0f);
  m.set_deck_gain("b", -200.0f);
  m.set_deck_trim("b", 50.0f);
  m.set_deck_cue("B", true);
  for (const char* other : {"c", "", "deck a", "ab"}) {
    m.set_deck_volume(other, 0.1f);
    EXPECT_EQ(m.get_deck_state(other), nullptr) << other;
  }
  EXPECT_EQ(m.deck_a.volume, 1.0f);
  EXPECT_EQ(m.deck_b.gain_db, -96.0f);
  EXPECT_EQ(m.deck_b.trim_db, 12.0f);
  EXPECT_TRUE(m.deck_b.cue_enabled);
  EXPECT_EQ(m.deck_b.volume, 0.75f);
}

TEST(Mixer, MixesThroughFadersGainsCrossfaderAndMasterVolume) {
  Mixer m;
  m.crossfader_curve = CrossfaderCurve::Linear;
  m.deck_a.volume = 1.0f;
  m.deck_b.volume = 0.5f;
  m.deck_b.gain_db = 6.0f;
  m.master_volume = 1.0f;
  // At the centre the linear curve gives each deck 0.25. A adds 0.2 and B about 0.05 * 1.995, as 6
  // dB nearly doubles the amplitude.
  const float expected = 0.25f * 0.8f + 0.25f * 0.4f * 0.5f * std::pow(10.0f, 6.0f / 20.0f);
  EXPECT_NEAR(m.mix_samples(0.8f, 0.4f), expected, 1e-6);
  // Plain conversion of -96 dB would leave about 3e-6, above the tolerance, so this lowest gain
  // must count as zero.
  m.deck_a.gain_db = -96.0f;
  EXPECT_NEAR(m.mix_samples(0.8f, 0.0f), 0.0f, 1e-9) << "-96 dB is silence";
  // 12 dB is a factor of about 3.98; times the 0.5 crossfader gain it gives nearly 2, which the
  // output clamp cuts to 1.
  m.deck_b.gain_db = 12.0f;
  m.deck_b.volume = 1.0f;
  m.crossfader = 1.0f;
  EXPECT_EQ(m.mix_samples(0.0f, 1.0f), 1.0f) << "clamped to full scale";
}

}  // namespace
}  // namespace torvex::mixer
