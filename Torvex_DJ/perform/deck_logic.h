#pragma once

// The arithmetic and the texts of the deck views and the knob, kept apart
// from any window so that they are tested as plain functions: the knob's
// drag, nudge and typed-value laws, the one-knob DJ filter, the hex colour
// reader, m:ss and the deck's BPM and time texts, the pitch fader's rate
// laws, the library-id text of a dropped track, the waveform geometry and
// the platter's position, angle and jog.
//
// Every function is pure and takes any double, NaN and infinities
// included: a double is tested and clamped before it becomes an integer.

#include <QColor>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/records.h"

namespace torvex::models {

// min(max(x, 0), 1); NaN gives 0.
double clamp01(double x);

// ---- knob ----
namespace knob {

// Points of vertical travel that cover the whole range.
inline constexpr double kDragTravel = 150.0;
inline constexpr double kKeyEditSeconds = 0.8;

// The value during a drag: the start value moved by the vertical
// translation since the drag began (up is negative y and raises it).
double dragValue(double startValue, double translationY);
// clamp(clamp(value) + step).
double nudge(double value, double step);
// The typed text as a number: "%" removed, spaces and tabs trimmed, then a
// whole decimal floating-point number; none otherwise.
std::optional<double> parseEntry(std::string_view text);
// The value a committed entry writes: clamp(x / 100), none when the text
// does not parse (the value stays).
std::optional<double> entryValue(std::string_view text);
// "%.1f" of clamp(value) x 100 (0.5 gives "50.0").
std::string entryText(double value);
// "%.0f%%" of clamp(value) x 100 (the accessibility value without display).
std::string percentText(double value);

// The value arc as fractions of a full circle starting at the lower left.
struct Ring {
  double start = 0.0;
  double end = 0.0;
  bool operator==(const Ring&) const = default;
};
Ring ring(double value, bool bipolar);
// The pointer's rotation from 12 o'clock, -135 at 0 to +135 at 1.
double pointerDegrees(double value);

}  // namespace knob

// One number through a printf format ("%.1f", "%+.0f" ...).
std::string formatNumber(const char* fmt, double value);

// ---- the one-knob DJ filter ----
struct FilterSetting {
  std::string type;  // "lowpass" or "highpass"
  double cutoffHz = 0.0;
  bool operator==(const FilterSetting&) const = default;
};
namespace dj_filter {
// x in -1..1 (knob value x 2 - 1); none inside the dead zone |x| < 0.05.
std::optional<FilterSetting> setting(double x);
// "OFF", or "LPF "/"HPF "/"BPF " and the cutoff ("1.2k", "350").
std::string readout(bool enabled, std::string_view type, double cutoffHz);
}  // namespace dj_filter

// "#" and six hexadecimal digits (spaces and tabs around them ignored) as an
// opaque sRGB colour; none for anything else.
std::optional<QColor> colorFromHex(const std::optional<std::string>& text);

// ---- deck texts ----
// "%d:%02d" of the whole seconds, floored; negative and NaN show 0:00.
std::string mmss(double seconds);
// The BPM digits: "—" without a tempo, else "%.1f" of the tempo as heard
// (scaled by the audible rate when it is off 1 by more than 0.002).
std::string bpmText(std::optional<double> bpm, std::optional<double> audibleRate);
// "SRC %.1f" of the source tempo while the deck is heard pitched, else "BPM".
std::string bpmSubText(std::optional<double> bpm, std::optional<double> audibleRate);

// The playhead as a fraction of the track (no lower clamp); 0 without a
// known positive length.
double playheadFraction(const std::optional<facade::DeckSnapshot>& snapshot);
// Whether the playhead stands at or past the end of a track of known
// positive length. The engine lets a deck play on past the end, in silence,
// with its position counting on.
bool trackEnded(const std::optional<facade::DeckSnapshot>& snapshot);
// Whether the deck plays its track: playing, and not past its end.
bool playsTrack(const std::optional<facade::DeckSnapshot>& snapshot);
struct TimeTexts {
  std::string primary;
  std::string secondary;
  bool operator==(const TimeTexts&) const = default;
};
// Elapsed as m:ss (at most the track's length, where it is known) and
// remaining as "−" m:ss, swapped when `remaining`.
TimeTexts timeTexts(const std::optional<facade::DeckSnapshot>& snapshot, bool remaining);
// The active loop as a region of track fractions, or none.
std::optional<std::pair<double, double>> loopFraction(const std::optional<facade::DeckLoopStateSnapshot>& loop,
                                                      const std::optional<facade::DeckSnapshot>& snapshot);
// The seconds an overview click at x of a w-wide strip seeks to; none
// without a known positive length.
std::optional<double> overviewSeekSeconds(const std::optional<facade::DeckSnapshot>& snapshot, double x, double w);

// A library track dragged as text: an optional sign and digits only, no
// overflow, at least 1.
std::optional<std::int64_t> libraryIdFromText(std::string_view text);

// What a click on hot cue pad does: "clear" (Alt on a set pad), nothing (Alt
// on an empty pad), "jump" (set) or "set" (empty).
std::optional<std::string> padClickAction(bool set, bool alt);

// ---- pitch fader ----
namespace pitch {
// "%+.1f%%" of pitch x range.
std::string label(double pitch, double rangePct);
// 1 + pitch x range / 100.
double rate(double pitch, double rangePct);
// The rate a fader move sends: none when it is within 0.00005 of the
// channel's rate.
std::optional<double> faderMoved(double pitch, double rangePct, double channelRate);
// A range change: the fader limited to -1..1 and the rate to send.
struct RangeChange {
  double pitch = 0.0;
  double rate = 1.0;
  bool operator==(const RangeChange&) const = default;
};
RangeChange rangeChanged(double pitch, double rangePct);
// The fader position for a channel rate; none when it is within 0.0005 of
// where the fader is (not limited to -1..1).
std::optional<double> hydrate(double channelRate, double rangePct, double pitch);
}  // namespace pitch

// ---- waveform geometry ----
namespace waveform {

enum class Style { overview, detail };

// One fill of the drawing: the deck colour or white at an opacity.
enum class Fill : std::size_t {
  unplayed,       // deck colour 0.28
  played,         // deck colour 0.95
  bars,           // deck colour 0.9 (detail)
  gridBeat,       // white 0.07
  gridDownbeat,   // white 0.16
  loopRegion,     // white 0.14
  loopEdge,       // white 0.55
  playhead,       // white 0.9 (overview)
  detailPlayhead  // white 1.0
};
inline constexpr std::size_t kFillCount = 9;
// Back to front.
inline constexpr std::array<Fill, kFillCount> kDrawOrder = {Fill::gridBeat, Fill::gridDownbeat, Fill::unplayed,
                                                            Fill::played,   Fill::bars,         Fill::loopRegion,
                                                            Fill::loopEdge, Fill::playhead,     Fill::detailPlayhead};
// The fill's colour for a deck colour.
QColor fillColor(Fill fill, const QColor& deckColor);

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

struct Inputs {
  std::span<const float> peaks;
  double progress = 0.0;
  Style style = Style::overview;
  double duration = 0.0;
  std::optional<double> bpm;
  double firstBeat = 0.0;
  double windowSeconds = 6.0;
  std::optional<std::pair<double, double>> loopRegion;
};

// The rectangles of each fill; the lists keep their capacity between calls.
struct Geometry {
  std::array<std::vector<Rect>, kFillCount> fills;
  std::vector<Rect>& operator[](Fill f) { return fills[static_cast<std::size_t>(f)]; }
  const std::vector<Rect>& operator[](Fill f) const { return fills[static_cast<std::size_t>(f)]; }
  void clear();
};

// Number of columns of a w-wide canvas: w truncated, at least 1.
std::size_t columns(double w);
// peaks index of the fraction phi of the track, limited to 0..count-1.
std::size_t peakIndex(double phi, std::size_t count);
// Tempos the grid is drawn for: finite, above 0, at most 1000.
inline constexpr double kMaxGridBpm = 1000.0;

// Fills `out` with the drawing of a w x h canvas (the background is the
// caller's).
void build(const Inputs& in, double w, double h, Geometry& out);

}  // namespace waveform

// ---- platter ----
namespace platter {

inline constexpr double kSecondsPerTurn = 1.8;
inline constexpr double kMaxExtrapolation = 0.25;
inline constexpr double kMinCommitInterval = 1.0 / 120.0;

// What the platter reads of its deck.
struct Deck {
  bool hasTrack = false;
  double positionSeconds = 0.0;
  double durationSeconds = 0.0;  // 0 when unknown
  bool playing = false;
  double snapshotAt = 0.0;
  std::optional<double> step;          // the motion record's
  std::optional<double> stretchRatio;  // the motion record's
};

struct Drag {
  double lastPointerDegrees = 0.0;
  double bufferSeconds = 0.0;
  double lastCommit = 0.0;
};

bool paused(bool windowHidden, bool dragging, bool playing);
// The position shown at media time `now`, in buffer seconds.
double extrapolatedSeconds(const Deck& deck, double now, const std::optional<Drag>& drag);
// The record's angle in degrees, clockwise, 0..360.
double angleDegrees(double positionSeconds, std::optional<double> stretchRatio);
// The progress ring's sweep fraction 0..1, none without a known length.
std::optional<double> progressFraction(const Deck& deck, double positionSeconds);
// A pointer delta folded into -180..180.
double wrapDelta(double delta);

struct JogStep {
  Drag drag;
  double handRate = 0.0;
};
// One change of a jog with the pointer at `pointerDegrees`; none when the
// deck has no track with a known length (nothing is sent).
std::optional<JogStep> jog(const Deck& deck, const std::optional<Drag>& drag, double pointerDegrees, double now);

}  // namespace platter

}  // namespace torvex::models
