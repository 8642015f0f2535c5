/*
 * Computes what the deck views show and what their gestures mean: texts, fractions, colours,
 * rectangles and platter angles, from values passed in and with no state kept between calls.
 * Frames become seconds at one fixed rate in lengthSeconds and positionSeconds, on which the
 * playhead, loop and seek rules build. Many tests are written as !(x > 0) so that NaN falls on the
 * refusing side; turning them into x <= 0 would let it through. waveform::build fills a Geometry
 * owned by the caller, and platter::jog returns the Drag that the caller passes back with the next
 * pointer move.
 */
#include "perform/deck_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "shell/text_values.h"

namespace torvex::models {

namespace {

constexpr double kFramesPerSecond = 48000.0;
// Whole seconds beyond this are shown as this: far past any track, and
// still exact in a double and in an int64.
constexpr double kMaxWholeSeconds = 9.0e15;

// The format must hold exactly one conversion for a double. Longer output is cut to the buffer,
// not written past it.
std::string format(const char* fmt, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number covering the whole text: sign, digits
// with an optional fraction, optional exponent. No "inf", "nan" or hex.
std::optional<double> wholeDecimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so ".5" and "5." pass while "." and a lone
  // sign do not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // A string_view need not end in a null character, which strtod requires, hence the copy.
  const std::string text(s);
  // A huge exponent such as "1e999" comes back as infinity, which entryValue then clamps to 1.
  return std::strtod(text.c_str(), nullptr);
}

std::optional<double> lengthSeconds(const std::optional<facade::DeckSnapshot>& snapshot) {
  if (!snapshot || !snapshot->trackLengthFrames) return std::nullopt;
  const double length = *snapshot->trackLengthFrames / kFramesPerSecond;
  // Zero, negative and NaN lengths count as unknown, so callers may divide by the result.
  if (!(length > 0)) return std::nullopt;
  return length;
}

double positionSeconds(const std::optional<facade::DeckSnapshot>& snapshot) {
  return snapshot ? snapshot->positionFrames / kFramesPerSecond : 0.0;
}

bool pitched(std::optional<double> bpm, std::optional<double> audibleRate) {
  // Rates within 0.002 of normal speed count as unpitched, so 1.001 still shows the plain tempo. A
  // NaN rate also lands there.
  return bpm && audibleRate && std::abs(*audibleRate - 1.0) > 0.002;
}

}  // namespace

double clamp01(double x) {
  // NaN would pass through both std::max and std::min below.
  if (std::isnan(x)) return 0.0;
  return std::min(std::max(x, 0.0), 1.0);
}

// ---- knob ----

namespace knob {

double dragValue(double startValue, double translationY) {
  // Screen y grows downwards, so the negative divisor makes an upward drag raise the value. The
  // translation is the total since the drag began, added to the start value, so rounding does not
  // pile up from move to move.
  return clamp01(clamp01(startValue) + translationY / -kDragTravel);
}

// Clamps before stepping as well, so a stored 1.3 nudged by -0.1 gives 0.9, not 1.0.
double nudge(double value, double step) { return clamp01(clamp01(value) + step); }

std::optional<double> parseEntry(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  for (char c : text) {
    if (c != '%') stripped.push_back(c);
  }
  // Trimming comes after the percent sign is gone, because "50 %" leaves a trailing space that
  // wholeDecimal would refuse.
  return wholeDecimal(trimSpacesAndTabs(stripped));
}

std::optional<double> entryValue(std::string_view text) {
  const std::optional<double> x = parseEntry(text);
  if (!x) return std::nullopt;
  return clamp01(*x / 100.0);
}

std::string entryText(double value) { return format("%.1f", clamp01(value) * 100.0); }

std::string percentText(double value) { return format("%.0f%%", clamp01(value) * 100.0); }

// The ends are fractions of a full circle, with 0.75 as the whole sweep. A bipolar ring grows from
// its middle at 0.375: value 0.75 gives 0.375 to 0.5625, and value 0.25 gives 0.1875 to 0.375.
Ring ring(double value, bool bipolar) {
  const double v = clamp01(value) * 0.75;
  if (!bipolar) return {0.0, v};
  return {std::min(v, 0.375), std::max(v, 0.375)};
}

// Covers the same three-quarter turn as the ring: 0 points to -135, 0.5 to 0 and 1 to 135 degrees.
double pointerDegrees(double value) { return clamp01(value) * 270.0 - 135.0; }

}  // namespace knob

// ---- DJ filter ----

std::string formatNumber(const char* fmt, double value) { return format(fmt, value); }

namespace dj_filter {

std::optional<FilterSetting> setting(double x) {
  // A small dead zone around the centre means no filter, so the knob need not rest at exactly 0.
  if (std::isnan(x) || std::abs(x) < 0.05) return std::nullopt;
  // The cutoff moves by equal ratios, starting at the edge of the dead zone. Lowpass falls from
  // 20000 to 200 Hz and passes 2000 at x = -0.525; highpass rises from 20 to 8000 Hz and passes
  // 400 at x = 0.525. The min holds the end value beyond -1 and 1.
  if (x < 0) return FilterSetting{"lowpass", 20000.0 * std::pow(0.01, std::min((-0.05 - x) / 0.95, 1.0))};
  return FilterSetting{"highpass", 20.0 * std::pow(400.0, std::min((x - 0.05) / 0.95, 1.0))};
}

std::string readout(bool enabled, std::string_view type, double cutoffHz) {
  if (!enabled) return "OFF";
  const std::string number = cutoffHz >= 1000 ? format("%.1fk", cutoffHz / 1000.0) : format("%.0f", cutoffHz);
  std::string lower(type);
  // std::tolower is undefined for negative values, so each char goes in as unsigned.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A type that is neither lowpass nor highpass, an empty one included, reads as BPF.
  const char* prefix = lower == "lowpass" ? "LPF " : lower == "highpass" ? "HPF " : "BPF ";
  return prefix + number;
}

}  // namespace dj_filter

std::optional<QColor> colorFromHex(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view s = trimSpacesAndTabs(*text);
  // Only the form with six digits is taken; "#fff" and forms with alpha are refused.
  if (s.size() != 7 || s.front() != '#') return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s.substr(1)) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Six hex digits fill 24 bits, so this cannot overflow. "#ff8000" splits below into 255, 128
    // and 0.
    n = n * 16 + digit;
  }
  return QColor::fromRgbF(static_cast<float>((n >> 16) & 0xFF) / 255.0f, static_cast<float>((n >> 8) & 0xFF) / 255.0f,
                          static_cast<float>(n & 0xFF) / 255.0f, 1.0f);
}

// ---- deck texts ----

std::string mmss(double seconds) {
  double whole = std::floor(seconds);
  if (!(whole > 0)) whole = 0;  // negative and NaN
  whole = std::min(whole, kMaxWholeSeconds);
  // The limits above make this cast well defined even for an infinite input.
  const auto s = static_cast<long long>(whole);
  char buf[48];
  // Minutes do not roll over into hours: 3725.9 seconds reads "62:05".
  std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

std::string bpmText(std::optional<double> bpm, std::optional<double> audibleRate) {
  if (!bpm) return "\u2014";
  // A tempo of 120 at rate 1.05 shows "126.0", and bpmSubText then shows the source as "SRC
  // 120.0".
  const double x = pitched(bpm, audibleRate) ? *bpm * *audibleRate : *bpm;
  return format("%.1f", x);
}

std::string bpmSubText(std::optional<double> bpm, std::optional<double> audibleRate) {
  return pitched(bpm, audibleRate) ? format("SRC %.1f", *bpm) : std::string("BPM");
}

double playheadFraction(const std::optional<facade::DeckSnapshot>& snapshot) {
  const std::optional<double> length = lengthSeconds(snapshot);
  if (!length) return 0.0;
  return std::min(positionSeconds(snapshot) / *length, 1.0);
}

bool trackEnded(const std::optional<facade::DeckSnapshot>& snapshot) {
  const std::optional<double> length = lengthSeconds(snapshot);
  // A track of unknown length never counts as ended.
  return length && positionSeconds(snapshot) >= *length;
}

bool playsTrack(const std::optional<facade::DeckSnapshot>& snapshot) {
  // The playing flag alone is not enough, since a deck can still report it with the position past
  // the end.
  return snapshot && snapshot->playing && !trackEnded(snapshot);
}

// The flag only chooses which text comes first. At 75 of 200 seconds they are 1:15 and 2:05 with a
// minus. Each is rounded down by itself, so at 75.5 the second reads 2:04.
TimeTexts timeTexts(const std::optional<facade::DeckSnapshot>& snapshot, bool remaining) {
  double elapsed = positionSeconds(snapshot);
  double left = 0.0;
  if (snapshot) {
    const double length = snapshot->trackLengthFrames ? *snapshot->trackLengthFrames / kFramesPerSecond : 0.0;
    // The position runs on past the end; the clock stops at the length.
    if (length > 0) elapsed = std::min(elapsed, length);
    left = std::max(length - elapsed, 0.0);
  }
  const std::string e = mmss(elapsed);
  const std::string r = "\u2212" + mmss(left);
  return remaining ? TimeTexts{r, e} : TimeTexts{e, r};
}

std::optional<std::pair<double, double>> loopFraction(const std::optional<facade::DeckLoopStateSnapshot>& loop,
                                                      const std::optional<facade::DeckSnapshot>& snapshot) {
  if (!loop || !loop->enabled || !loop->startS || !loop->endS) return std::nullopt;
  const std::optional<double> length = lengthSeconds(snapshot);
  if (!length || !(*loop->startS < *loop->endS)) return std::nullopt;
  // Cuts the loop to the visible track: on 100 seconds, a loop from 90 to 120 becomes 0.9 to 1.
  const auto fold = [](double f) { return f <= 0 ? 0.0 : f > 1 ? 1.0 : f; };
  const double a = fold(*loop->startS / *length);
  const double b = fold(*loop->endS / *length);
  // A loop that lies wholly past the end folds to 1 and 1 and is not shown.
  if (!(a < b)) return std::nullopt;
  return std::make_pair(a, b);
}

std::optional<double> overviewSeekSeconds(const std::optional<facade::DeckSnapshot>& snapshot, double x, double w) {
  double f = x / w;
  if (f >= 1) {
    f = 1;
  } else if (!(f >= 0)) {
    f = 0;  // below 0, and NaN from a zero-wide strip
  }
  const std::optional<double> length = lengthSeconds(snapshot);
  if (!length) return std::nullopt;
  return *length * f;
}

std::optional<std::int64_t> libraryIdFromText(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    const int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. The largest int64 ends in 7,
    // so that number passes and the same digits ending in 8 are refused.
    if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  // A minus sign is refused even before 0, and so is 0 itself, while "+7" gives 7.
  if (negative || n < 1) return std::nullopt;
  return n;
}

std::optional<std::string> padClickAction(bool set, bool alt) {
  // With alt held, an empty pad does nothing; it must not be set by a clear gesture.
  if (alt) return set ? std::optional<std::string>("clear") : std::nullopt;
  return set ? "jump" : "set";
}

// ---- pitch ----

namespace pitch {

std::string label(double p, double rangePct) { return format("%+.1f%%", p * rangePct); }

// The fader position is a share of the range: 0.5 on a range of 8 percent gives 1.04, which label
// shows as "+4.0%".
double rate(double p, double rangePct) { return p * (rangePct / 100.0) + 1.0; }

std::optional<double> faderMoved(double p, double rangePct, double channelRate) {
  const double r = rate(p, rangePct);
  // A fader that merely follows the channel's rate falls within this tolerance and yields nothing
  // to send.
  if (std::abs(r - channelRate) > 0.00005) return r;
  return std::nullopt;
}

RangeChange rangeChanged(double p, double rangePct) {
  const double limited = std::min(std::max(p, -1.0), 1.0);
  // The fader stays where it is and the rate changes: 0.5 goes from 1.04 to 1.08 when the range
  // grows from 8 to 16.
  return {limited, rate(limited, rangePct)};
}

std::optional<double> hydrate(double channelRate, double rangePct, double p) {
  // The inverse of rate, so 1.04 on a range of 8 gives 0.5. The range must not be zero.
  const double next = (channelRate - 1.0) / (rangePct / 100.0);
  if (std::abs(next - p) > 0.0005) return next;
  return std::nullopt;
}

}  // namespace pitch

// ---- waveform ----

namespace waveform {

QColor fillColor(Fill fill, const QColor& deckColor) {
  const auto with = [](QColor c, float a) {
    c.setAlphaF(a);
    return c;
  };
  switch (fill) {
    case Fill::unplayed:
      return with(deckColor, 0.28f);
    case Fill::played:
      return with(deckColor, 0.95f);
    case Fill::bars:
      return with(deckColor, 0.9f);
    case Fill::gridBeat:
      return with(Qt::white, 0.07f);
    case Fill::gridDownbeat:
      return with(Qt::white, 0.16f);
    case Fill::loopRegion:
      return with(Qt::white, 0.14f);
    case Fill::loopEdge:
      return with(Qt::white, 0.55f);
    case Fill::playhead:
      return with(Qt::white, 0.9f);
    case Fill::detailPlayhead:
      return with(Qt::white, 1.0f);
  }
  return deckColor;
}

void Geometry::clear() {
  for (auto& list : fills) list.clear();
}

std::size_t columns(double w) {
  // A NaN or tiny width still gives one column, so callers can divide by the result. The upper
  // limit bounds their loops.
  if (!(w >= 2)) return 1;
  return static_cast<std::size_t>(std::min(w, 1.0e6));
}

std::size_t peakIndex(double phi, std::size_t count) {
  // This 0 is no valid index into an empty list; build returns early on empty peaks, so the
  // drawing code never uses it.
  if (count == 0) return 0;
  double index = std::floor(phi * static_cast<double>(count));
  if (!(index > 0)) return 0;
  const double last = static_cast<double>(count - 1);
  // A fraction of exactly 1 would land one past the end, hence the limit.
  return static_cast<std::size_t>(std::min(index, last));
}

namespace {

Rect bar(std::size_t x, float v, double h) {
  // The bar is centred and leaves a small margin: a peak of 1 at height 100 starts at 3 and is 94
  // high.
  const double b = h * 0.5 * static_cast<double>(v) * 0.94;
  return {static_cast<float>(x), static_cast<float>(h * 0.5 - b), 1.0f, static_cast<float>(2 * b)};
}

Rect column(double x, double w, double h) {
  return {static_cast<float>(x), 0.0f, static_cast<float>(w), static_cast<float>(h)};
}

void overview(const Inputs& in, double w, double h, Geometry& out) {
  const std::size_t n = columns(w);
  const std::size_t count = in.peaks.size();
  const double played = in.progress * w;
  for (std::size_t i = 0; i < n; ++i) {
    const double phi = static_cast<double>(i) / static_cast<double>(n);
    // Picks one peak per column without merging neighbours: 8 peaks over 4 columns use numbers 0,
    // 2, 4 and 6.
    const Rect r = bar(i, in.peaks[peakIndex(phi, count)], h);
    out[played >= static_cast<double>(i) ? Fill::played : Fill::unplayed].push_back(r);
  }
  if (in.loopRegion) {
    const double x0 = in.loopRegion->first * w;
    const double x1 = in.loopRegion->second * w;
    // A minimum width keeps a very short loop visible, and the end edge below is drawn inside the
    // region but never left of its start.
    out[Fill::loopRegion].push_back(column(x0, std::max(x1 - x0, 1.5), h));
    out[Fill::loopEdge].push_back(column(x0, 1, h));
    out[Fill::loopEdge].push_back(column(std::max(x0, x1 - 1), 1, h));
  }
  out[Fill::playhead].push_back(column(in.progress * w - 0.5, 1.5, h));
}

void grid(const Inputs& in, double f, double w, double h, std::size_t n, Geometry& out) {
  if (!in.bpm || !std::isfinite(*in.bpm) || !(*in.bpm > 0) || *in.bpm > kMaxGridBpm) return;
  if (!std::isfinite(in.firstBeat) || !std::isfinite(f)) return;
  const double e = in.windowSeconds;
  const double beat = 60.0 / *in.bpm;
  // Starts at the last beat at or before the left edge; the test in the loop skips it if it lies
  // outside. At 120 BPM with the first beat at 0.1 and the edge at 1.0, k is 1, the beat at 0.6 is
  // skipped and the one at 1.1 is drawn.
  double k = std::floor((f - in.firstBeat) / beat);
  double t = in.firstBeat + beat * k;
  // At most one line per column, whatever the window and the tempo.
  for (std::size_t steps = 0; t <= f + e && steps <= n + 1; ++steps) {
    if (t >= f) {
      // Each fourth beat counted from the first is a downbeat. This also holds for negative k,
      // where fmod gives -0, which equals 0.
      const bool downbeat = std::fmod(std::round(k), 4.0) == 0.0;
      out[downbeat ? Fill::gridDownbeat : Fill::gridBeat].push_back(column((t - f) / e * w, downbeat ? 1.5 : 1.0, h));
    }
    k += 1;
    // Computed from k each time, because adding the beat length repeatedly would gather rounding
    // errors.
    t = in.firstBeat + beat * k;
  }
}

void detail(const Inputs& in, double w, double h, Geometry& out) {
  const double d = in.duration;
  const double e = in.windowSeconds;
  if (!(d > 0) || !std::isfinite(d) || !(e > 0) || !std::isfinite(e)) return;
  // The window is centred on the playhead, so its left edge is negative near the start: at
  // progress 0 with 8 seconds it is -4.
  const double f = d * in.progress - e * 0.5;
  const std::size_t n = columns(w);
  grid(in, f, w, h, n, out);
  const std::size_t count = in.peaks.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double t = f + e * (static_cast<double>(i) / static_cast<double>(n));
    // Columns before the start or after the end get no bar, which leaves that side of the strip
    // empty.
    if (!(t >= 0) || t > d) continue;
    out[Fill::bars].push_back(bar(i, in.peaks[peakIndex(t / d, count)], h));
  }
  out[Fill::detailPlayhead].push_back(column(w * 0.5 - 1, 2, h));
}

}  // namespace

void build(const Inputs& in, double w, double h, Geometry& out) {
  // The lists are appended to, so old rectangles must go first. With no peaks the result is an
  // empty picture, not the previous one.
  out.clear();
  if (in.peaks.empty()) return;
  if (in.style == Style::overview) {
    overview(in, w, h, out);
  } else {
    detail(in, w, h, out);
  }
}

}  // namespace waveform

// ---- platter ----

namespace platter {

bool paused(bool windowHidden, bool dragging, bool playing) {
  if (windowHidden) return true;
  // A drag keeps the platter moving on a stopped deck, but a hidden window outranks it.
  if (dragging) return false;
  return !playing;
}

double extrapolatedSeconds(const Deck& deck, double now, const std::optional<Drag>& drag) {
  // While dragging, the hand's position is the truth and the snapshot is ignored.
  if (drag) return drag->bufferSeconds;
  if (!deck.hasTrack) return 0.0;
  double pos = deck.positionSeconds;
  if (deck.playing) {
    double dt = now - deck.snapshotAt;
    if (!(dt > 0)) dt = 0;
    // The limit stops the platter from running on when snapshots stop coming, and the line above
    // handles a clock behind the snapshot.
    dt = std::min(dt, kMaxExtrapolation);
    pos += dt * deck.step.value_or(1.0);
  }
  const double duration = deck.durationSeconds > 0 ? deck.durationSeconds : 0.0;
  pos = std::max(pos, 0.0);
  return std::min(pos, duration);
}

double angleDegrees(double positionSeconds, std::optional<double> stretchRatio) {
  const double turns = positionSeconds * stretchRatio.value_or(1.0) / kSecondsPerTurn;
  if (!std::isfinite(turns)) return 0.0;
  double a = std::fmod(turns * 360.0, 360.0);
  // fmod keeps the sign, so -90 becomes 270.
  if (a < 0) a += 360.0;
  return a;
}

std::optional<double> progressFraction(const Deck& deck, double positionSeconds) {
  if (!deck.hasTrack || !(deck.durationSeconds > 0)) return std::nullopt;
  const double f = positionSeconds / deck.durationSeconds;
  if (!(f >= 0)) return 0.0;
  return std::min(f, 1.0);
}

double wrapDelta(double delta) {
  // A pointer crossing the half-turn seam jumps by almost a full circle: from 179 to -179 the
  // difference is -358, which becomes 2.
  if (delta > 180) delta -= 360;
  if (delta < -180) delta += 360;
  return delta;
}

std::optional<JogStep> jog(const Deck& deck, const std::optional<Drag>& drag, double pointerDegrees, double now) {
  if (!deck.hasTrack || !(deck.durationSeconds > 0)) return std::nullopt;
  double start = 0.0;
  double lastCommit = 0.0;
  double delta = 0.0;
  // The first call of a gesture only takes hold: it starts from the position shown now, with no
  // movement and a hand rate of 0.
  if (!drag) {
    start = extrapolatedSeconds(deck, now, std::nullopt);
  } else {
    start = drag->bufferSeconds;
    lastCommit = drag->lastCommit;
    delta = pointerDegrees - drag->lastPointerDegrees;
  }
  delta = wrapDelta(delta);
  double k = deck.stretchRatio.value_or(1.0);
  // Zero, negative and NaN ratios are raised to this floor before the division below.
  if (!(k > 0.01)) k = 0.01;
  // The inverse of angleDegrees, so the disc stays under the hand. At ratio 1, 90 degrees is a
  // quarter of kSecondsPerTurn.
  const double dSec = delta / 360.0 * kSecondsPerTurn / k;
  const double next = std::min(std::max(start + dSec, 0.0), deck.durationSeconds);
  // The interval has a floor because two events can carry the same time. The rate uses the
  // movement before it is cut at the track's ends.
  const double handRate = dSec / std::max(now - lastCommit, kMinCommitInterval);
  return JogStep{Drag{pointerDegrees, next, now}, handRate};
}

}  // namespace platter

}  // namespace torvex::models
