// The mixer's and the effect rack's laws and texts, as plain functions.

#include "perform/mixer_laws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace torvex::models::mixer_laws {
namespace {

const double kNaN = std::nan("");

// Below the centre the cutoff is 200 * 100^(p / 0.475), above it 20 * 400^((p - 0.525) / 0.475).
// At 0.75 that is 20 * 400^0.4737, about 341.65 Hz. The edges 0.475 and 0.525 still filter; only
// positions strictly between them are off.
TEST(FilterLaw, KnobPositionsGiveTypeCutoffAndReadout) {
  struct Row {
    double position;
    const char* type;  // "" for off
    double cutoffHz;
    const char* readout;
  };
  const std::vector<Row> rows = {
      {0.0, "lowpass", 200.0, "LPF 200"},
      {0.25, "lowpass", 2257.68, "LPF 2.3k"},
      {0.475, "lowpass", 20000.0, "LPF 20.0k"},
      {0.476, "", 0, "OFF"},
      {0.5, "", 0, "OFF"},
      {0.524, "", 0, "OFF"},
      {0.525, "highpass", 20.0, "HPF 20"},
      {0.75, "highpass", 341.65, "HPF 342"},
      {1.0, "highpass", 8000.0, "HPF 8.0k"},
  };
  for (const Row& r : rows) {
    const auto s = filterAt(r.position);
    if (std::string(r.type).empty()) {
      EXPECT_FALSE(s) << r.position;
      // A disabled filter reads OFF whatever type and cutoff are passed with it.
      EXPECT_EQ(dj_filter::readout(false, "lowpass", 1000), r.readout);
      continue;
    }
    // Must stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(s) << r.position;
    EXPECT_EQ(s->type, r.type) << r.position;
    EXPECT_NEAR(s->cutoffHz, r.cutoffHz, 0.01) << r.position;
    EXPECT_EQ(dj_filter::readout(true, s->type, s->cutoffHz), r.readout) << r.position;
    // And back: the stored state sits where the knob was.
    EXPECT_NEAR(filterPosition(true, s->type, s->cutoffHz), r.position, 1e-9) << r.position;
  }
}

TEST(FilterLaw, StoredStatesGiveKnobPositions) {
  struct Row {
    bool enabled;
    const char* type;
    double cutoffHz;
    double position;
    const char* readout;
  };
  // A stored cutoff outside the knob's range puts the knob at the nearest end, while the readout
  // still shows the stored figure: lowpass 100 Hz sits at 0.0 and reads LPF 100. A bandpass has no
  // side of its own and sits in the centre, as does a disabled filter. The type is matched without
  // regard to case.
  const std::vector<Row> rows = {
      {true, "lowpass", 1000.0, 0.1662, "LPF 1.0k"},  {true, "lowpass", 100.0, 0.0, "LPF 100"},
      {true, "highpass", 10.0, 0.525, "HPF 10"},      {true, "bandpass", 1000.0, 0.5, "BPF 1.0k"},
      {true, "LOWPASS", 30000.0, 0.475, "LPF 30.0k"}, {false, "highpass", 5000.0, 0.5, "OFF"},
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(filterPosition(r.enabled, r.type, r.cutoffHz), r.position, 1e-3) << r.type << " " << r.cutoffHz;
    EXPECT_EQ(dj_filter::readout(r.enabled, r.type, r.cutoffHz), r.readout);
  }
}

TEST(DelayLaws, TimeIsLogarithmicFeedbackAndMixLinear) {
  EXPECT_DOUBLE_EQ(delayTimeMs(0.0), 1.0);
  EXPECT_EQ(msText(delayTimeMs(0.0)), "1ms");
  EXPECT_DOUBLE_EQ(delayTimeMs(1.0), 2000.0);
  EXPECT_EQ(msText(delayTimeMs(1.0)), "2000ms");
  EXPECT_NEAR(delayTimeMs(0.5), 44.72, 0.005);
  EXPECT_EQ(msText(delayTimeMs(0.5)), "45ms");
  const double reset = 0.7588994894352697;
  // The constant is ln(320) / ln(2000), the position at which 2000^p gives 320 ms.
  EXPECT_NEAR(delayTimeMs(reset), 320.0, 1e-9);
  EXPECT_EQ(msText(delayTimeMs(reset)), "320ms");
  EXPECT_NEAR(delayTimePosition(320.0), reset, 1e-12);
  // Zero has no logarithm, so a time below the 1 ms minimum has to land on the knob's lower end.
  EXPECT_DOUBLE_EQ(delayTimePosition(0.0), 0.0);

  EXPECT_DOUBLE_EQ(delayFeedback(1.0), 0.95);
  // The text function takes the knob position and not the feedback itself: position 1.0 reads 95%,
  // and 0.35 / 0.95 = 0.3684 reads 35%.
  EXPECT_EQ(feedbackText(1.0), "95%");
  EXPECT_NEAR(delayFeedback(0.3684210526315789), 0.35, 1e-12);
  EXPECT_EQ(feedbackText(0.3684210526315789), "35%");
  EXPECT_NEAR(delayFeedbackPosition(0.35), 0.3684210526315789, 1e-12);
  EXPECT_EQ(percentText(0.2), "20%");
}

TEST(UnitLaws, SizeAndRateRunLinearlyAndClampTheirPositions) {
  struct Row {
    double position, value;
    std::string text;
  };
  // The size is 30 + 470 * p, so 250 ms sits at 220 / 470 = 0.468.
  const std::vector<Row> sizes = {
      {0, 30, "30ms"}, {0.5, 265, "265ms"}, {1, 500, "500ms"}, {0.46808510638297873, 250, "250ms"}};
  for (const Row& r : sizes) {
    EXPECT_NEAR(rollPeriodMs(r.position), r.value, 1e-9);
    EXPECT_EQ(msText(rollPeriodMs(r.position)), r.text);
  }
  // The rate is 1 + 15 * p, so position 0.2 gives 4 Hz.
  const std::vector<Row> rates = {{0, 1, "1.0Hz"}, {0.5, 8.5, "8.5Hz"}, {1, 16, "16.0Hz"}, {0.2, 4, "4.0Hz"}};
  for (const Row& r : rates) {
    EXPECT_NEAR(gaterRateHz(r.position), r.value, 1e-9);
    EXPECT_EQ(hzText(gaterRateHz(r.position)), r.text);
  }
  // 1000 ms lies above the 500 ms maximum and 0.5 Hz below the 1 Hz minimum, so the positions stop
  // at the ends of the knob.
  EXPECT_DOUBLE_EQ(rollPosition(1000.0), 1.0);
  EXPECT_DOUBLE_EQ(gaterPosition(0.5), 0.0);
  EXPECT_NEAR(rollPosition(250.0), 0.46808510638297873, 1e-12);
}

TEST(UnitLaws, MixPolledBackInSinglePrecisionReadsWholePercent) {
  // This is 0.35 after a trip through a float, slightly too small. The text must round, since
  // cutting off the decimals would read 34%.
  EXPECT_EQ(percentText(0.3499999940395355), "35%");
  EXPECT_EQ(percentText(0.5), "50%");
  EXPECT_EQ(percentText(0.4), "40%");
}

TEST(StripLaws, EqReadsAsymmetricDecibels) {
  struct Row {
    double value, dB;
    const char* text;
  };
  // The two halves have different slopes: 48 dB per unit below the centre, 24 above. So 0.25 gives
  // -0.25 * 48 = -12, but 0.75 gives only 0.25 * 24 = +6. Zero carries a plus sign.
  const std::vector<Row> rows = {{0, -24, "-24"}, {0.25, -12, "-12"}, {0.5, 0, "+0"}, {0.75, 6, "+6"}, {1, 12, "+12"}};
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(eqDb(r.value), r.dB);
    EXPECT_EQ(eqText(r.value), r.text);
  }
}

TEST(StripLaws, TrimCoversTwelveDecibelsEitherWay) {
  EXPECT_DOUBLE_EQ(trimPosition(-12.0), 0.0);
  // The text takes a position too, and the scale is 24 * p - 12.
  EXPECT_EQ(trimText(trimPosition(-12.0)), "-12.0");
  EXPECT_DOUBLE_EQ(trimDb(0.5), 0.0);
  EXPECT_EQ(trimText(0.5), "+0.0");
  EXPECT_DOUBLE_EQ(trimDb(1.0), 12.0);
}

TEST(MasterLaws, LimiterReadsReductionFromATenthOfADecibel) {
  // The threshold itself counts as reducing. The reduction comes in as a positive number and is
  // shown with a typographic minus sign.
  const LimiterReadout at = limiterReadout(0.1);
  EXPECT_TRUE(at.reducing);
  EXPECT_EQ(at.text, "LIMIT \u22120.1 dB");
  const LimiterReadout big = limiterReadout(2.34);
  EXPECT_EQ(big.text, "LIMIT \u22122.3 dB");
  EXPECT_EQ(big.accessibility, "Master limiter reducing by 2.3 decibels");
  // 0.099 would round to 0.1 in the text, yet it counts as idle: the raw value is compared, not
  // the rounded one. NaN must end up idle as well.
  for (double g : {0.099, 0.0, kNaN}) {
    const LimiterReadout idle = limiterReadout(g);
    EXPECT_FALSE(idle.reducing) << g;
    EXPECT_EQ(idle.text, "\u22121 dBFS SAMPLE PEAK");
    EXPECT_EQ(idle.accessibility, "Master limiter idle, ceiling minus one decibel full scale");
  }
}

TEST(MasterLaws, VolumeReadoutTruncatesAndStaysDefined) {
  // 99.9 percent reads 99, so 100 appears only when the volume is really full.
  EXPECT_EQ(volumeReadout(0.999), 99);
  EXPECT_EQ(volumeReadout(1.0), 100);
  EXPECT_EQ(volumeReadout(0.005), 0);
  // Converting NaN or a number too large for the integer type is undefined in C++, so NaN has to
  // become 0 and huge values have to be limited to 10^15 either way before the conversion.
  EXPECT_EQ(volumeReadout(kNaN), 0);
  EXPECT_EQ(volumeReadout(std::numeric_limits<double>::infinity()), 1000000000000000L);
  EXPECT_EQ(volumeReadout(-1e300), -1000000000000000L);
}

TEST(MasterLaws, CueMixAndCrossfader) {
  EXPECT_EQ(cueMixText(1.0), "100% MIX");
  // The position is doubled and lowered by one, so the middle of the fader is exactly 0 in the
  // core's scale.
  EXPECT_DOUBLE_EQ(crossfaderPosition(0.25), -0.5);
  EXPECT_DOUBLE_EQ(crossfaderPosition(0.5), 0.0);
  EXPECT_DOUBLE_EQ(crossfaderPosition(1.0), 1.0);
}

}  // namespace
}  // namespace torvex::models::mixer_laws
