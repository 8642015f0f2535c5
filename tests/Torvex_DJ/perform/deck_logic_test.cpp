// The deck views' and the knob's arithmetic and texts, as plain functions.

#include "perform/deck_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace torvex::models {
namespace {

// Checks the deck views' pure functions by feeding them fixed inputs and comparing the returned
// numbers, texts and rectangles, so no engine or window is needed. The cases run from knob and
// filter laws through deck texts and pitch to waveform geometry and platter motion. Small builders
// (snapshotAt, ramp, playingDeck) supply inputs whose expected results can be worked out by hand.
// The waveform tests pass a Geometry to build and read its lists by fill; the jog tests hand the
// drag returned by one call to the next. NaN, infinite, missing and zero inputs recur throughout,
// because each function has a defined answer for them.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Takes seconds and stores frames at 48000 per second, so 65 s becomes 3,120,000 frames and the
// texts below can be read in seconds. A missing length leaves trackLengthFrames unset, which is a
// different input from a length of 0.
facade::DeckSnapshot snapshotAt(double seconds, std::optional<double> lengthSeconds) {
  facade::DeckSnapshot s;
  s.positionFrames = seconds * 48000.0;
  if (lengthSeconds) s.trackLengthFrames = *lengthSeconds * 48000.0;
  return s;
}

// ---- knob ----

TEST(KnobLaws, DragsAreRecomputedFromTheStartAndClamped) {
  struct Row {
    double start, dy, want;
  };
  // A drag upwards has a negative dy, and 150 units cover the full travel: 0.2 with dy -75 gives
  // 0.2 + 75/150 = 0.7. A NaN start counts as 0, so dy -15 gives 0.1.
  const std::vector<Row> rows = {
      {0.2, -75, 0.7}, {0.2, -300, 1.0}, {0.2, -50, 0.2 + 50.0 / 150},
      {0.2, 0, 0.2},  // up 50, then back
      {0.5, 300, 0.0}, {1.7, 0, 1.0},    {kNaN, -15, 0.1},
  };
  for (const Row& r : rows) EXPECT_NEAR(knob::dragValue(r.start, r.dy), r.want, 1e-12) << r.start << " " << r.dy;
}

TEST(KnobLaws, NudgesClampBeforeAndAfter) {
  EXPECT_DOUBLE_EQ(knob::nudge(1.0, 0.01), 1.0);
  // The start is clamped before the step is added: 1.7 becomes 1.0, then 0.95. Clamping only the
  // sum would turn 1.65 into 1.0 and the nudge would seem to do nothing.
  EXPECT_NEAR(knob::nudge(1.7, -0.05), 0.95, 1e-12);
  EXPECT_NEAR(knob::nudge(0.5, 0.001), 0.501, 1e-12);
  // NaN is taken as 0, and the step down to -0.05 is then clamped back to 0.
  EXPECT_DOUBLE_EQ(knob::nudge(kNaN, -0.05), 0.0);
}

TEST(KnobLaws, EntryTextsAreAPercentageOfTheTravel) {
  struct Row {
    std::string text;
    std::optional<double> want;
  };
  // The number is read as a percentage, with or without the sign, and clamped to 0..1, so "1e1" is
  // 10 % and "150" is full travel. Spaces and tabs around it are dropped, but text inside or after
  // the number, hex, and the words inf and nan give no value rather than a clamped one.
  const std::vector<Row> rows = {
      {"42%", 0.42},         {" 12.5 ", 0.125},      {"\t12.5\t", 0.125},   {"150", 1.0},          {"-5", 0.0},
      {"1e1", 0.1},          {"inf", std::nullopt},  {"nan", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
      {"4 2", std::nullopt}, {"0x10", std::nullopt}, {"%", std::nullopt},   {".", std::nullopt},
  };
  for (const Row& r : rows) {
    const std::optional<double> got = knob::entryValue(r.text);
    ASSERT_EQ(got.has_value(), r.want.has_value()) << "'" << r.text << "'";
    if (got) {
      EXPECT_NEAR(*got, *r.want, 1e-12) << r.text;
    }
  }
  // The text offered for editing keeps one decimal and has no percent sign, while the display text
  // is a whole percentage with the sign.
  EXPECT_EQ(knob::entryText(0.333), "33.3");
  EXPECT_EQ(knob::entryText(0.5), "50.0");
  EXPECT_EQ(knob::percentText(0.42), "42%");
}

TEST(KnobLaws, RingsAndPointer) {
  // Ring ends are fractions of a full circle, and the knob's travel is 0.75 of it. With the flag
  // true the arc runs between the centre, 0.375, and the value: 0.2 gives a start of 0.2 x 0.75 =
  // 0.15, and 0.9 gives an end of 0.675.
  EXPECT_EQ(knob::ring(0.5, true), (knob::Ring{0.375, 0.375}));
  EXPECT_NEAR(knob::ring(0.2, true).start, 0.15, 1e-12);
  EXPECT_NEAR(knob::ring(0.9, true).end, 0.675, 1e-12);
  // Values outside 0..1 are clamped first, so -1 fills the whole left half and 2 the whole right
  // half.
  EXPECT_EQ(knob::ring(-1, true), (knob::Ring{0.0, 0.375}));
  EXPECT_EQ(knob::ring(2, true), (knob::Ring{0.375, 0.75}));
  EXPECT_EQ(knob::ring(kNaN, false), (knob::Ring{0.0, 0.0}));
  // The same three quarters of a turn in degrees: 270, centred on 0, with NaN resting at the lower
  // end.
  EXPECT_DOUBLE_EQ(knob::pointerDegrees(0), -135);
  EXPECT_DOUBLE_EQ(knob::pointerDegrees(1), 135);
  EXPECT_DOUBLE_EQ(knob::pointerDegrees(kNaN), -135);
}

TEST(DJFilter, SettingAndReadout) {
  // Around the centre the knob sets no filter: 0.04 on either side is still off, and 0.05 is
  // already on.
  EXPECT_FALSE(dj_filter::setting(0.04));
  EXPECT_FALSE(dj_filter::setting(-0.04));
  EXPECT_FALSE(dj_filter::setting(kNaN));
  const auto lp = dj_filter::setting(-1);
  ASSERT_TRUE(lp);
  EXPECT_EQ(lp->type, "lowpass");
  EXPECT_NEAR(lp->cutoffHz, 200, 1e-9);
  const auto hp = dj_filter::setting(1);
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->type, "highpass");
  EXPECT_NEAR(hp->cutoffHz, 8000, 1e-9);
  // Just outside the dead zone each filter starts at its widest, the high-pass at 20 Hz and the
  // low-pass at 20000 Hz, so leaving the centre makes no audible jump. Turning further narrows
  // them to 8000 Hz and 200 Hz.
  EXPECT_NEAR(dj_filter::setting(0.05)->cutoffHz, 20, 1e-9);
  EXPECT_NEAR(dj_filter::setting(-0.05)->cutoffHz, 20000, 1e-9);

  EXPECT_EQ(dj_filter::readout(false, "lowpass", 500), "OFF");
  EXPECT_EQ(dj_filter::readout(true, "lowpass", 999), "LPF 999");
  // The type is matched without regard to case. From 1000 Hz the readout changes to kilohertz with
  // one decimal, while 999 still shows as whole hertz.
  EXPECT_EQ(dj_filter::readout(true, "HighPass", 1000), "HPF 1.0k");
  EXPECT_EQ(dj_filter::readout(true, "lowpass", 1234), "LPF 1.2k");
  EXPECT_EQ(dj_filter::readout(true, "highpass", 350), "HPF 350");
  EXPECT_EQ(dj_filter::readout(true, "bandpass", 350), "BPF 350");
}

TEST(HexColour, SixDigitsAfterAHashOnly) {
  const auto c = colorFromHex(std::string("#FF8000"));
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->redF(), 1.0f);
  EXPECT_FLOAT_EQ(c->greenF(), 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(c->blueF(), 0.0f);
  EXPECT_FLOAT_EQ(c->alphaF(), 1.0f);
  const auto lower = colorFromHex(std::string(" #ff8000\t"));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->rgba(), c->rgba());
  // Spaces and tabs around the text are trimmed, but a line break is not, nor is a space after the
  // hash. Short forms and forms with alpha are refused, so a colour that parses is opaque.
  for (const char* bad : {"FF8000", "#F80", "#FF8000CC", "#GG8000", "#FF800", "", "#FF8000\n", "# FF8000"}) {
    EXPECT_FALSE(colorFromHex(std::string(bad))) << bad;
  }
  EXPECT_FALSE(colorFromHex(std::nullopt));
}

// ---- deck texts ----

TEST(DeckTexts, MinutesAndSeconds) {
  struct Row {
    double seconds;
    const char* want;
  };
  // Seconds are cut, not rounded, and minutes never roll over into hours: 4530.9 is 75 x 60 + 30,
  // so "75:30". Huge values and infinity stop at 9e15 s, which is 150000000000000 minutes;
  // negative values and NaN read as zero.
  const std::vector<Row> rows = {
      {59.99, "0:59"},
      {60, "1:00"},
      {-3, "0:00"},
      {4530.9, "75:30"},
      {0, "0:00"},
      {kNaN, "0:00"},
      {-kInf, "0:00"},
      {1e300, "150000000000000:00"},
      {kInf, "150000000000000:00"},
  };
  for (const Row& r : rows) EXPECT_EQ(mmss(r.seconds), r.want) << r.seconds;
}

TEST(DeckTexts, BpmDigitsAndCaption) {
  struct Row {
    std::optional<double> bpm, rate;
    const char* digits;
    const char* caption;
  };
  // The digits show bpm x rate, and the caption names the source tempo once the two differ. A rate
  // very near 1 is ignored: 1.001 would give 128.128, yet the text stays 128.0, while 1.003 gives
  // 128.384 and shows 128.4. A NaN rate counts as none.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, "\u2014", "BPM"},
      {std::nullopt, 1.05, "\u2014", "BPM"},
      {128, std::nullopt, "128.0", "BPM"},
      {128, 1.001, "128.0", "BPM"},
      {128, 1.003, "128.4", "SRC 128.0"},
      {128, 1.05, "134.4", "SRC 128.0"},
      {128, kNaN, "128.0", "BPM"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(bpmText(r.bpm, r.rate), r.digits);
    EXPECT_EQ(bpmSubText(r.bpm, r.rate), r.caption);
  }
}

TEST(DeckTexts, PlayheadAndTimes) {
  EXPECT_DOUBLE_EQ(playheadFraction(std::nullopt), 0.0);
  // Without a usable length there is nothing to divide by, so both an unset and a zero length put
  // the playhead at the start.
  EXPECT_DOUBLE_EQ(playheadFraction(snapshotAt(30, std::nullopt)), 0.0);
  EXPECT_DOUBLE_EQ(playheadFraction(snapshotAt(30, 0)), 0.0);
  EXPECT_DOUBLE_EQ(playheadFraction(snapshotAt(30, 120)), 0.25);
  EXPECT_DOUBLE_EQ(playheadFraction(snapshotAt(400, 300)), 1.0);

  EXPECT_EQ(timeTexts(std::nullopt, false), (TimeTexts{"0:00", "\u22120:00"}));
  // 65 s into 300 s leaves 235 s, which is 3:55. The flag swaps the two texts so that the
  // remaining time comes first; its sign is the typographic minus U+2212, not a hyphen.
  EXPECT_EQ(timeTexts(snapshotAt(65, 300), false), (TimeTexts{"1:05", "\u22123:55"}));
  EXPECT_EQ(timeTexts(snapshotAt(65, 300), true), (TimeTexts{"\u22123:55", "1:05"}));
  // Played on past the end, the position counts on but the clock stops at
  // the track's length.
  EXPECT_EQ(timeTexts(snapshotAt(400, 300), false), (TimeTexts{"5:00", "\u22120:00"}));
  // Elapsed time is held at the length, 77 s or 1:17, and remaining time at zero, although the
  // position is 135 s.
  EXPECT_EQ(timeTexts(snapshotAt(135, 77), true), (TimeTexts{"\u22120:00", "1:17"}));
  EXPECT_EQ(timeTexts(snapshotAt(10, std::nullopt), false), (TimeTexts{"0:10", "\u22120:00"}));
}

TEST(DeckTexts, ADeckAtOrPastItsTracksEndHasEndedAndPlaysNoTrack) {
  // Returns an optional because the functions under test also accept a deck with no snapshot.
  const auto playing = [](double seconds, std::optional<double> length) {
    facade::DeckSnapshot s = snapshotAt(seconds, length);
    s.playing = true;
    return std::optional<facade::DeckSnapshot>(s);
  };
  EXPECT_FALSE(trackEnded(std::nullopt));
  EXPECT_FALSE(playsTrack(std::nullopt));
  EXPECT_FALSE(trackEnded(playing(76.9, 77)));
  EXPECT_TRUE(playsTrack(playing(76.9, 77)));
  // The end itself counts as ended: a position equal to the length is enough.
  EXPECT_TRUE(trackEnded(playing(77, 77)));
  EXPECT_TRUE(trackEnded(playing(135, 77)));
  EXPECT_FALSE(playsTrack(playing(135, 77)));
  EXPECT_TRUE(trackEnded(snapshotAt(135, 77))) << "paused past the end too";
  EXPECT_FALSE(playsTrack(snapshotAt(30, 77))) << "paused";
  // Without a known length a deck never ends.
  EXPECT_FALSE(trackEnded(playing(135, std::nullopt)));
  EXPECT_TRUE(playsTrack(playing(135, std::nullopt)));
  // A length of 0 is treated like an unknown one, otherwise each position would already be past
  // the end.
  EXPECT_FALSE(trackEnded(playing(135, 0)));
}

TEST(DeckTexts, LoopRegions) {
  const auto loop = [](double a, double b, bool enabled = true) {
    facade::DeckLoopStateSnapshot l;
    l.enabled = enabled;
    l.beats = 4;
    l.startS = a;
    l.endS = b;
    return std::optional<facade::DeckLoopStateSnapshot>(l);
  };
  // An end before the start, a zero track length, a disabled loop and a missing snapshot each give
  // no region.
  EXPECT_FALSE(loopFraction(loop(30, 20), snapshotAt(0, 300)));
  EXPECT_FALSE(loopFraction(loop(10, 20), snapshotAt(0, 0)));
  EXPECT_FALSE(loopFraction(loop(10, 20, false), snapshotAt(0, 300)));
  EXPECT_FALSE(loopFraction(loop(10, 20), std::nullopt));
  EXPECT_FALSE(loopFraction(loop(400, 500), snapshotAt(0, 300))) << "both ends past the end";
  // A loop that only partly overruns the track is still shown, with its end clamped: 400 s in a
  // 300 s track becomes 1.0.
  const auto r = loopFraction(loop(290, 400), snapshotAt(0, 300));
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->first, 290.0 / 300, 1e-12);
  EXPECT_DOUBLE_EQ(r->second, 1.0);
}

TEST(DeckTexts, OverviewSeek) {
  EXPECT_FALSE(overviewSeekSeconds(snapshotAt(0, std::nullopt), 50, 100));
  EXPECT_FALSE(overviewSeekSeconds(snapshotAt(0, 0), 50, 100));
  // The click's x is divided by the width and scaled to the length: 50 / 100 x 200 s = 100 s.
  // Clicks beyond either edge land on the track's start or end.
  EXPECT_DOUBLE_EQ(*overviewSeekSeconds(snapshotAt(0, 200), 50, 100), 100);
  EXPECT_DOUBLE_EQ(*overviewSeekSeconds(snapshotAt(0, 200), 150, 100), 200);
  EXPECT_DOUBLE_EQ(*overviewSeekSeconds(snapshotAt(0, 200), -5, 100), 0);
  // A view without width must give 0, as 0 / 0 would otherwise produce NaN.
  EXPECT_DOUBLE_EQ(*overviewSeekSeconds(snapshotAt(0, 200), 0, 0), 0);
}

TEST(DropTexts, OnlyPositiveIntegers) {
  struct Row {
    std::string text;
    std::optional<std::int64_t> want;
  };
  // The whole text must be the number, with an optional plus sign; even surrounding spaces are
  // refused. The largest 64-bit value is accepted, and anything longer gives no id rather than a
  // clamped or wrapped one that could name another track.
  const std::vector<Row> rows = {
      {"42", 42},
      {"+42", 42},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"4x2", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"9223372036854775807", 9223372036854775807LL},
      {"12345678901234567890", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(libraryIdFromText(r.text), r.want) << "'" << r.text << "'";
}

TEST(HotCuePads, ClickActions) {
  // The first argument says whether the pad holds a cue, the second whether Alt is down.
  EXPECT_EQ(padClickAction(false, false), "set");
  EXPECT_EQ(padClickAction(true, false), "jump");
  EXPECT_EQ(padClickAction(true, true), "clear");
  EXPECT_EQ(padClickAction(false, true), std::nullopt) << "Alt on an empty pad sends nothing";
}

// ---- pitch ----

TEST(PitchFader, LabelsAndRates) {
  EXPECT_EQ(pitch::label(0, 8), "+0.0%");
  // The fader's pitch is a fraction of the range in percent: 0.25 x 16 = 4 %. The rate is 1 +
  // pitch x range / 100, so -1 at range 50 is 0.5.
  EXPECT_EQ(pitch::label(0.25, 16), "+4.0%");
  EXPECT_EQ(pitch::label(-1, 50), "-50.0%");
  EXPECT_DOUBLE_EQ(pitch::rate(-1, 50), 0.5);
  EXPECT_EQ(pitch::label(-1, 8), "-8.0%");
  EXPECT_NEAR(pitch::rate(-1, 8), 0.92, 1e-12);
  // The last argument is the current rate. No value comes back when the fader already stands at
  // it, which avoids sending the same rate again.
  EXPECT_EQ(pitch::faderMoved(0, 8, 1.0), std::nullopt);
  EXPECT_EQ(pitch::faderMoved(0, 8, 1.0001), 1.0);
}

TEST(PitchFader, HydrateAtRange8ThenSwitchTo16) {
  // The pitch comes from the rate: (1.2 - 1) x 100 / 8 = 2.5. It is left beyond the fader's travel
  // on purpose, so the label still tells the true +20 %.
  const std::optional<double> p = pitch::hydrate(1.2, 8, 0);
  ASSERT_TRUE(p);
  EXPECT_NEAR(*p, 2.5, 1e-12);
  EXPECT_EQ(pitch::label(*p, 8), "+20.0%");
  // Changing the range clamps the pitch to the travel, so 2.5 becomes 1.0 and the rate drops from
  // 1.2 to 1.16.
  const pitch::RangeChange change = pitch::rangeChanged(*p, 16);
  EXPECT_DOUBLE_EQ(change.pitch, 1.0);
  EXPECT_NEAR(change.rate, 1.16, 1e-12);
  // The fader keeps its position and the rate follows the new range: 0.5 meant 1.04 at range 8 and
  // means 1.08 at 16.
  EXPECT_NEAR(pitch::rangeChanged(0.5, 16).rate, 1.08, 1e-12);
}

TEST(PitchFader, HydrateThreshold) {
  // Hydrating gives a pitch only when it differs enough from the current one, here 0. At range 8,
  // 1.0003 is a pitch of 0.00375 and counts; 1.00003 is 0.000375 and does not.
  EXPECT_TRUE(pitch::hydrate(1.0003, 8, 0));
  EXPECT_FALSE(pitch::hydrate(1.00003, 8, 0));
}

// ---- waveform ----

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  // Peak i has the value i / n, so a drawn height tells which peak a column picked.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) / static_cast<float>(n);
  return v;
}

// Progress, a loop and a duration are set here so that only the missing peaks can explain the
// empty lists, in both styles.
TEST(WaveformGeometry, EmptyPeaksDrawNothing) {
  waveform::Geometry g;
  waveform::Inputs in;
  in.progress = 0.5;
  in.loopRegion = std::make_pair(0.1, 0.2);
  waveform::build(in, 200, 26, g);
  for (const auto& list : g.fills) EXPECT_TRUE(list.empty());
  in.style = waveform::Style::detail;
  in.duration = 100;
  waveform::build(in, 200, 62, g);
  for (const auto& list : g.fills) EXPECT_TRUE(list.empty());
}

TEST(WaveformGeometry, OverviewColumnsOnePeakEach) {
  const std::vector<float> peaks = ramp(1000);
  waveform::Geometry g;
  waveform::Inputs in;
  in.peaks = peaks;
  in.progress = 0.5;
  waveform::build(in, 250, 26, g);
  const auto& played = g[waveform::Fill::played];
  const auto& unplayed = g[waveform::Fill::unplayed];
  ASSERT_EQ(played.size() + unplayed.size(), 250u);
  EXPECT_EQ(played.size(), 126u) << "columns 0..125 (progress x w >= i)";
  // Column 4 shows peak 16 (4 x 1000 / 250): half height 13 x 0.94 x 0.016.
  const waveform::Rect c4 = played[4];
  EXPECT_FLOAT_EQ(c4.x, 4);
  EXPECT_NEAR(c4.h, 26 * 0.94 * 0.016, 1e-5);
  EXPECT_EQ(g[waveform::Fill::playhead].size(), 1u);
  // The playhead's left edge lies half a pixel before the progress point: 0.5 x 250 - 0.5 = 124.5.
  EXPECT_FLOAT_EQ(g[waveform::Fill::playhead][0].x, 124.5f);
  EXPECT_FLOAT_EQ(g[waveform::Fill::playhead][0].w, 1.5f);
}

// One Geometry serves several builds, so the counts also require build to empty the old lists: 1
// played column and then 100, not 101.
TEST(WaveformGeometry, OverviewEdgesOfProgressAndWidth) {
  const std::vector<float> peaks = ramp(10);
  waveform::Geometry g;
  waveform::Inputs in;
  in.peaks = peaks;
  in.progress = 0;
  waveform::build(in, 100, 26, g);
  // Column 0 counts as played even at progress 0, because the test is progress x width >= i.
  EXPECT_EQ(g[waveform::Fill::played].size(), 1u);
  in.progress = 1;
  waveform::build(in, 100, 26, g);
  EXPECT_EQ(g[waveform::Fill::played].size(), 100u);
  EXPECT_FLOAT_EQ(g[waveform::Fill::playhead][0].x, 99.5f);
  // Zero, negative and NaN widths are treated as one column instead of giving an empty or huge
  // loop.
  for (double w : {0.0, 1.0, -5.0, kNaN}) {
    waveform::build(in, w, 26, g);
    EXPECT_EQ(g[waveform::Fill::played].size() + g[waveform::Fill::unplayed].size(), 1u) << w;
  }
  // Comparisons with NaN are false, so not even column 0 is played.
  in.progress = kNaN;
  waveform::build(in, 100, 26, g);
  EXPECT_EQ(g[waveform::Fill::unplayed].size(), 100u);
}

TEST(WaveformGeometry, LoopEdges) {
  const std::vector<float> peaks = ramp(10);
  waveform::Geometry g;
  waveform::Inputs in;
  in.peaks = peaks;
  // At width 200 this loop is only 0.1 pixel wide. The region is widened to 1.5 so that it stays
  // visible, and both edge lines stand at x 100.
  in.loopRegion = std::make_pair(0.5, 0.5005);
  waveform::build(in, 200, 26, g);
  ASSERT_EQ(g[waveform::Fill::loopRegion].size(), 1u);
  EXPECT_FLOAT_EQ(g[waveform::Fill::loopRegion][0].w, 1.5f);
  ASSERT_EQ(g[waveform::Fill::loopEdge].size(), 2u);
  EXPECT_FLOAT_EQ(g[waveform::Fill::loopEdge][0].x, 100);
  EXPECT_FLOAT_EQ(g[waveform::Fill::loopEdge][1].x, 100);
}

// Turns each line's x back into track time: f is the time at the left edge, e the window's length
// in seconds and w its width. With f -3, e 6 and w 600, x 100 is -2 s. The rectangles hold floats,
// hence the wider tolerances in the callers.
std::vector<double> gridTimes(const waveform::Geometry& g, waveform::Fill fill, double f, double e, double w) {
  std::vector<double> t;
  for (const waveform::Rect& r : g[fill]) t.push_back(f + static_cast<double>(r.x) / w * e);
  return t;
}

TEST(WaveformGeometry, DetailAt120BpmFromTheStart) {
  const std::vector<float> peaks = ramp(100);
  waveform::Geometry g;
  waveform::Inputs in;
  in.peaks = peaks;
  in.style = waveform::Style::detail;
  in.duration = 100;
  in.progress = 0;
  in.bpm = 120;
  in.firstBeat = 0;
  waveform::build(in, 600, 62, g);
  // Window -3..3 s: beats every 0.5 s, 13 lines, downbeats at -2, 0, 2.
  const std::vector<double> down = gridTimes(g, waveform::Fill::gridDownbeat, -3, 6, 600);
  ASSERT_EQ(down.size(), 3u);
  EXPECT_NEAR(down[0], -2, 1e-5);
  EXPECT_NEAR(down[1], 0, 1e-5);
  EXPECT_NEAR(down[2], 2, 1e-5);
  // Both window edges carry a line, so beats -6 to 6 are drawn. Of these -4, 0 and 4 are
  // downbeats, which leaves ten; the grid runs on before the track's start.
  EXPECT_EQ(g[waveform::Fill::gridBeat].size(), 10u);
  // The bars: only the right half (t >= 0).
  ASSERT_EQ(g[waveform::Fill::bars].size(), 300u);
  // Column x shows -3 + x / 100 s, so 300 is the first column inside the track.
  EXPECT_FLOAT_EQ(g[waveform::Fill::bars].front().x, 300);
  ASSERT_EQ(g[waveform::Fill::detailPlayhead].size(), 1u);
  EXPECT_FLOAT_EQ(g[waveform::Fill::detailPlayhead][0].x, 299);
}

TEST(WaveformGeometry, TheFirstGridLineAt128BpmIsBeat21) {
  const std::vector<float> peaks = ramp(100);
  waveform::Geometry g;
  waveform::Inputs in;
  in.peaks = peaks;
  in.style = waveform::Style::detail;
  in.duration = 100;
  in.progress = 0.13;  // f = 13 - 3 = 10 s
  in.bpm = 128;
  in.firstBeat = 0.25;
  waveform::build(in, 600, 62, g);
  const std::vector<double> beats = gridTimes(g, waveform::Fill::gridBeat, 10, 6, 600);
  ASSERT_FALSE(beats.empty());
  // Beats are 60 / 128 = 0.46875 s apart. (10 - 0.25) / 0.46875 is 20.8, so the first line is beat
  // 21, at 0.25 + 21 x 0.46875 = 10.09375 s.
  EXPECT_NEAR(beats.front(), 10.09375, 1e-4);
  const std::vector<double> down = gridTimes(g, waveform::Fill::gridDownbeat, 10, 6, 600);
  ASSERT_FALSE(down.empty());
  // Downbeats are counted from the first beat of the track, not from the first line in the window,
  // so the bar lines keep their places while the view scrolls.
  EXPECT_NEAR(down.front(), 0.25 + 0.46875 * 24, 1e-4) << "beat 24 is the first downbeat shown";
}

TEST(WaveformGeometry, NoGridForAbsurdTempos) {
  const std::vector<float> peaks = ramp(100);
  waveform::Geometry g;
  waveform::Inputs in;
  in.peaks = peaks;
  in.style = waveform::Style::detail;
  in.duration = 100;
  in.progress = 0.5;
  // A missing, zero, negative, infinite, NaN or absurdly high tempo drops only the grid. The bars
  // must stay, and the window of 47 to 53 s lies inside the track, so all 600 columns have one.
  for (std::optional<double> bpm :
       {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-120.0), std::optional<double>(kInf),
        std::optional<double>(kNaN), std::optional<double>(1e12)}) {
    in.bpm = bpm;
    waveform::build(in, 600, 62, g);
    EXPECT_TRUE(g[waveform::Fill::gridBeat].empty() && g[waveform::Fill::gridDownbeat].empty());
    EXPECT_EQ(g[waveform::Fill::bars].size(), 600u);
  }
  // 1000 BPM over 6000 s is 100,000 beats on 100 pixels. The number of lines must stay bounded by
  // the width, or one repaint could build a huge list.
  in.bpm = 1000;
  in.windowSeconds = 6000;
  waveform::build(in, 100, 62, g);
  EXPECT_LE(g[waveform::Fill::gridBeat].size() + g[waveform::Fill::gridDownbeat].size(), 102u);
}

TEST(WaveformGeometry, DetailWithoutDurationIsBare) {
  const std::vector<float> peaks = ramp(100);
  waveform::Geometry g;
  waveform::Inputs in;
  in.peaks = peaks;
  in.style = waveform::Style::detail;
  in.bpm = 120;
  // Without a positive, finite duration progress cannot be turned into a time, so even the
  // playhead is left out.
  for (double d : {0.0, -1.0, kNaN, kInf}) {
    in.duration = d;
    waveform::build(in, 600, 62, g);
    for (const auto& list : g.fills) EXPECT_TRUE(list.empty()) << d;
  }
}

// The limits must be applied before the conversion to an index, since converting 1e300, infinity
// or NaN to an integer is undefined in C++. Fraction 1.0 would give index 10 of 10 and is held at
// 9.
TEST(WaveformGeometry, PeakIndexClampsInDouble) {
  EXPECT_EQ(waveform::peakIndex(0.5, 10), 5u);
  EXPECT_EQ(waveform::peakIndex(1.0, 10), 9u);
  EXPECT_EQ(waveform::peakIndex(-0.5, 10), 0u);
  EXPECT_EQ(waveform::peakIndex(kNaN, 10), 0u);
  EXPECT_EQ(waveform::peakIndex(kInf, 10), 9u);
  EXPECT_EQ(waveform::peakIndex(1e300, 10), 9u);
}

// ---- platter ----

platter::Deck playingDeck() {
  // The snapshot was taken at time 100, with the track moving 1.5 s per second of clock time.
  platter::Deck d;
  d.hasTrack = true;
  d.positionSeconds = 10;
  d.durationSeconds = 300;
  d.playing = true;
  d.snapshotAt = 100;
  d.step = 1.5;
  d.stretchRatio = 1.0;
  return d;
}

TEST(PlatterMaths, ExtrapolationIsCappedAtAQuarterSecond) {
  const platter::Deck d = playingDeck();
  // 0.4 s have passed since the snapshot, but only 0.25 s count, giving 10.375. The cap keeps the
  // platter from running far ahead when snapshots stop coming.
  EXPECT_DOUBLE_EQ(platter::extrapolatedSeconds(d, 100.4, std::nullopt), 10 + 0.25 * 1.5);
  EXPECT_NEAR(platter::extrapolatedSeconds(d, 100.1, std::nullopt), 10 + 0.1 * 1.5, 1e-9);
  // A clock reading before the snapshot counts as no time passed, so the record never moves
  // backwards.
  EXPECT_DOUBLE_EQ(platter::extrapolatedSeconds(d, 99, std::nullopt), 10);
  platter::Deck stopped = d;
  stopped.playing = false;
  EXPECT_DOUBLE_EQ(platter::extrapolatedSeconds(stopped, 100.4, std::nullopt), 10);
  platter::Deck empty;
  EXPECT_DOUBLE_EQ(platter::extrapolatedSeconds(empty, 100.4, std::nullopt), 0);
  platter::Deck atEnd = d;
  atEnd.positionSeconds = 299.9;
  // 299.9 + 0.375 would pass the end and is held at the duration.
  EXPECT_DOUBLE_EQ(platter::extrapolatedSeconds(atEnd, 100.4, std::nullopt), 300);
  // While a drag is held, its own buffer position replaces the extrapolated one.
  EXPECT_DOUBLE_EQ(platter::extrapolatedSeconds(d, 100.4, platter::Drag{0, 42, 0}), 42);
}

TEST(PlatterMaths, AnglesAndPause) {
  EXPECT_DOUBLE_EQ(platter::angleDegrees(0, std::nullopt), 0);
  // One turn takes 1.8 s, as at 33 1/3 turns a minute, so 0.45 s is a quarter. Whole turns drop
  // out: three turns plus 0.9 s is 180 degrees.
  EXPECT_NEAR(platter::angleDegrees(0.45, std::nullopt), 90, 1e-9);
  EXPECT_NEAR(platter::angleDegrees(1.8 * 3 + 0.9, 1.0), 180, 1e-9);
  EXPECT_DOUBLE_EQ(platter::angleDegrees(kNaN, 1.0), 0);
  EXPECT_DOUBLE_EQ(platter::angleDegrees(kInf, 1.0), 0);
  // With the first flag false, either of the other two is enough to end the pause; with the first
  // one true the result is paused even when both are set.
  EXPECT_TRUE(platter::paused(false, false, false));
  EXPECT_FALSE(platter::paused(false, true, false));
  EXPECT_FALSE(platter::paused(false, false, true));
  EXPECT_TRUE(platter::paused(true, true, true));
}

TEST(PlatterMaths, JogWrapsAcrossNineOClock) {
  platter::Deck d = playingDeck();
  d.playing = false;
  const auto first = platter::jog(d, std::nullopt, 179, 5.0);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->handRate, 0) << "the first change holds the record";
  EXPECT_DOUBLE_EQ(first->drag.bufferSeconds, 10);
  // From 179 to -179 the raw difference is -358, which wraps to +2 degrees. That is 0.01 s of
  // track, and over 0.1 s of clock time a hand rate of 0.1; without the wrap the record would jump
  // back almost a full turn.
  const auto next = platter::jog(d, first->drag, -179, 5.1);
  ASSERT_TRUE(next);
  const double dSec = 2.0 / 360 * 1.8;
  EXPECT_NEAR(next->drag.bufferSeconds, 10 + dSec, 1e-12);
  EXPECT_NEAR(next->handRate, dSec / 0.1, 1e-9);
  EXPECT_DOUBLE_EQ(platter::wrapDelta(-358), 2);
  EXPECT_DOUBLE_EQ(platter::wrapDelta(358), -2);
}

TEST(PlatterMaths, JogWithStretchZeroMoves180SecondsPerTurn) {
  platter::Deck d = playingDeck();
  d.positionSeconds = 0;
  d.durationSeconds = 1000;
  d.stretchRatio = 0.0;
  std::optional<platter::Drag> drag = platter::jog(d, std::nullopt, 0, 1)->drag;
  // The angles run 90, 180, -90, 0, staying within half a turn of zero, so each step is a quarter
  // turn once wrapped and moves 45 s. That is 1.8 s per turn divided by 0.01, so a ratio of zero
  // must not be used as a divisor as it stands.
  for (int q = 1; q <= 4; ++q) drag = platter::jog(d, drag, q * 90.0 - (q > 2 ? 360 : 0), 1 + q)->drag;
  EXPECT_NEAR(drag->bufferSeconds, 180, 1e-9);
}

TEST(PlatterMaths, JogStaysWithinTheTrackAndNeedsALength) {
  // The jogs below run at times 1 and 2, before the snapshot's 100, so nothing is extrapolated and
  // each drag starts exactly at positionSeconds.
  platter::Deck d = playingDeck();
  d.positionSeconds = 0.01;
  auto drag = platter::jog(d, std::nullopt, 0, 1)->drag;
  // 170 degrees is 0.85 s, more than the 0.01 s left on either side, so the buffer stops at 0 and,
  // further down, at 300.
  EXPECT_DOUBLE_EQ(platter::jog(d, drag, -170, 2)->drag.bufferSeconds, 0);
  d.positionSeconds = 299.99;
  drag = platter::jog(d, std::nullopt, 0, 1)->drag;
  EXPECT_DOUBLE_EQ(platter::jog(d, drag, 170, 2)->drag.bufferSeconds, 300);
  // 10 degrees is 0.05 s, and 0.05 x 120 = 6. The rate follows the hand's full movement even
  // though only 0.01 s of track is left. Without the minimum interval, two events 1 ms apart would
  // give a rate of 50.
  EXPECT_NEAR(platter::jog(d, drag, 10, 1.001)->handRate, (10.0 / 360 * 1.8) * 120, 1e-9)
      << "the interval is at least 1/120 s";
  platter::Deck noLength = d;
  noLength.durationSeconds = 0;
  // With no length there is no range to clamp to, and with no track nothing to move, so neither
  // starts a drag.
  EXPECT_FALSE(platter::jog(noLength, std::nullopt, 0, 1));
  EXPECT_FALSE(platter::jog(platter::Deck{}, std::nullopt, 0, 1));
}

}  // namespace
}  // namespace torvex::models
