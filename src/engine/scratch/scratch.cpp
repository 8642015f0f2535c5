/*
 * Turns a scratch pattern, a tempo and a bar count into a frame-by-frame list of platter speed and
 * fader gain, and holds the cells through which a live hand drives the platter. Text, JSON and
 * schema forms of the enums all draw on the same name tables. A schedule is one rendered beat
 * repeated, so patterns differ only in their peak speed and fader gate. The platter cells are
 * separate from schedules and from each other: each is its own relaxed atomic.
 */
#include "scratch/scratch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/ascii.h"
#include "foundation/json.h"
#include "foundation/numbers.h"

namespace torvex::scratch {
namespace {

// Each name sits at the index of its enum value, because parsing casts the index back to the enum.
// Reordering one without the other would swap patterns in text and JSON. The names must stay lower
// case, since the case-blind parser lowers only its input.
constexpr std::array<std::string_view, 4> kPatternNames = {"baby", "transformer", "chirp", "crab"};
constexpr std::array<std::string_view, 3> kFeelNames = {"tight", "loose", "motorized"};

template <std::size_t N>
std::string unknown_variant(std::string_view text, const std::array<std::string_view, N>& names) {
  std::string msg = "unknown variant `" + std::string(text) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) msg += ", ";
    msg += "`" + std::string(names[i]) + "`";
  }
  return msg;
}

// Matches exactly, so "Baby" is refused here although parse_scratch_pattern accepts it. When it
// throws, the output is left as it was.
template <class E, std::size_t N>
void read_named(const nlohmann::json& j, E& out, const std::array<std::string_view, N>& names,
                std::string_view expected) {
  if (!j.is_string()) foundation::throw_invalid_type(j, expected);
  const auto& text = j.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) {
      out = static_cast<E>(i);
      return;
    }
  }
  throw foundation::JsonReadError(unknown_variant(text, names));
}

// The peak platter speed of each pattern's stroke.
float amplitude(ScratchPattern pattern) noexcept {
  switch (pattern) {
    case ScratchPattern::Transformer:
      return 1.2f;
    case ScratchPattern::Chirp:
      return 1.45f;
    case ScratchPattern::Crab:
      return 1.25f;
    case ScratchPattern::Baby:
      break;
  }
  return 1.35f;
}

// The fader at position h (0..1) within the beat.
float gate(ScratchPattern pattern, double h) noexcept {
  switch (pattern) {
    case ScratchPattern::Transformer:
      // Splits the beat into eighths and cuts the odd ones: h = 0.1 is slot 0 and sounds, h = 0.2
      // is slot 1 and is cut. That makes four bursts a beat.
      return static_cast<std::uint64_t>(8.0 * h) % 2 == 1 ? 0.0f : 1.0f;
    case ScratchPattern::Chirp:
      // The fader closes shortly before the backward speed peaks at mid-beat and stays shut for
      // the rest of the beat.
      return h < 0.46 ? 1.0f : 0.0f;
    case ScratchPattern::Crab:
      // Splits the beat into twelfths and cuts the last of every three, so the fader opens four
      // times a beat, for two twelfths each time.
      return static_cast<std::uint64_t>(12.0 * h) % 3 == 2 ? 0.0f : 1.0f;
    case ScratchPattern::Baby:
      break;
  }
  return 1.0f;
}

}  // namespace

std::string_view to_string(ScratchPattern pattern) noexcept {
  const auto code = static_cast<std::size_t>(pattern);
  // A value outside the enum falls back to the first name instead of reading past the table.
  return code < kPatternNames.size() ? kPatternNames[code] : kPatternNames[0];
}

std::optional<ScratchPattern> parse_scratch_pattern(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kPatternNames.size(); ++i) {
    const std::string_view name = kPatternNames[i];
    // The size test comes first because the comparison walks the whole input and would run past a
    // shorter name.
    if (text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(),
                                                 [](char a, char b) { return foundation::ascii_lower(a) == b; })) {
      return static_cast<ScratchPattern>(i);
    }
  }
  return std::nullopt;
}

void write_json_text(std::string& out, ScratchPattern pattern) {
  foundation::append_json_string(out, to_string(pattern));
}
nlohmann::json make_json_value(ScratchPattern pattern) { return nlohmann::json(std::string(to_string(pattern))); }
void read_json_value(const nlohmann::json& j, ScratchPattern& out) {
  read_named(j, out, kPatternNames, "enum ScratchPattern");
}

nlohmann::json scratch_pattern_schema() {
  nlohmann::json names = nlohmann::json::array();
  for (std::string_view name : kPatternNames) names.push_back(std::string(name));
  return nlohmann::json{{"type", "string"}, {"enum", std::move(names)}};
}

std::string_view to_string(PlatterFeel feel) noexcept {
  const auto code = static_cast<std::size_t>(feel);
  return code < kFeelNames.size() ? kFeelNames[code] : kFeelNames[0];
}

std::optional<PlatterFeel> parse_platter_feel(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kFeelNames.size(); ++i) {
    if (text == kFeelNames[i]) return static_cast<PlatterFeel>(i);
  }
  return std::nullopt;
}

void write_json_text(std::string& out, PlatterFeel feel) { foundation::append_json_string(out, to_string(feel)); }
nlohmann::json make_json_value(PlatterFeel feel) { return nlohmann::json(std::string(to_string(feel))); }
void read_json_value(const nlohmann::json& j, PlatterFeel& out) { read_named(j, out, kFeelNames, "enum PlatterFeel"); }

std::uint64_t frames_per_beat(double bpm, std::uint32_t sample_rate) noexcept {
  // fmax first, so that a NaN tempo lands on the lower bound.
  const double clamped = std::fmin(std::fmax(bpm, kMinScratchBpm), kMaxScratchBpm);
  // At 120 BPM and 48000 Hz this is 0.5 x 48000 = 24000 frames.
  const auto frames = foundation::saturating_round<std::uint64_t>(60.0 / clamped * static_cast<double>(sample_rate));
  // A sample rate of 0 gives 0 frames, which would leave the beat without a single step.
  return std::max<std::uint64_t>(frames, 1);
}

std::shared_ptr<const ScratchSchedule> build_schedule(ScratchPattern pattern, std::uint32_t bars,
                                                      std::uint64_t start_frame, std::uint32_t sample_rate,
                                                      double bpm) {
  const std::uint64_t beat_frames = frames_per_beat(bpm, sample_rate);
  // Two bars make 8 beats, and the limit of 16 bars makes 64. The count is widened to 64 bits
  // before the multiplication by frames below.
  const std::uint64_t beats = 4 * std::uint64_t{std::clamp<std::uint32_t>(bars, 1, 16)};
  const float a = amplitude(pattern);

  // One beat's gesture, computed once ...
  std::vector<ScratchStep> beat(beat_frames);
  for (std::uint64_t i = 0; i < beat_frames; ++i) {
    const double h = static_cast<double>(i) / static_cast<double>(beat_frames);
    // The triangle runs from 1 at h = 0 through 0 at 0.25 to -1 at 0.5, then back through 0 at
    // 0.75 towards 1, where the next beat picks it up without a jump.
    const double l = h < 0.5 ? 1.0 - 4.0 * h : 4.0 * (h - 0.5) - 1.0;
    const double sign = l > 0.0 ? 1.0 : l < 0.0 ? -1.0 : 0.0;
    // A negative base with a fractional exponent would give NaN, so the power is taken of the
    // magnitude and the sign put back. For Baby at h = 0.125, l is 0.5 and the speed is 0.5^0.78 x
    // 1.35, about 0.79.
    const float velocity = static_cast<float>(sign * std::pow(std::fabs(l), 0.78) * static_cast<double>(a));
    beat[i] = ScratchStep{velocity, gate(pattern, h)};
  }
  // ... and copied for every beat.
  auto schedule = std::make_shared<ScratchSchedule>();
  // Reserving the full length first spares the inserts from reallocating and copying a list that
  // can be very large.
  schedule->steps.reserve(beats * beat_frames);
  for (std::uint64_t b = 0; b < beats; ++b) schedule->steps.insert(schedule->steps.end(), beat.begin(), beat.end());
  schedule->start_frame = start_frame;
  schedule->pattern = pattern;
  // The pointer becomes one to const here, so holders of the result cannot change the steps
  // through it.
  return schedule;
}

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
  // Tight ends up here, and so does a value outside the enum. These numbers equal the defaults in
  // PlatterSnapshot, so a change to one needs the same change in the other.
  store(tau_, 0.055f), store(touch_gain_, 12.0f), store(release_gain_, 20.0f);
}

void AtomicPlatterParams::set_touch(bool touched, float hand_rate) noexcept {
  // The finite test must come first because clamp would let NaN through. It also turns an infinite
  // speed into 0, not into the limit of 4.
  store(hand_rate_, std::isfinite(hand_rate) ? std::clamp(hand_rate, -4.0f, 4.0f) : 0.0f);
  touched_.store(touched ? 1 : 0, std::memory_order_relaxed);
}

void AtomicPlatterParams::set_noise(bool on) noexcept { needle_noise_.store(on ? 1 : 0, std::memory_order_relaxed); }

// Reads six cells one after another, so a setter running at the same time can leave old and new
// values side by side in the copy.
PlatterSnapshot AtomicPlatterParams::snapshot() const noexcept {
  return {hand_rate(), tau(), touch_gain(), release_gain(), touched(), needle_noise()};
}

}  // namespace torvex::scratch
