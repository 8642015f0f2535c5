#pragma once

// The beat clicks of two tracks as a listener hears them in the master
// output: the outgoing track's clicks sound at one pitch, the incoming
// track's (its intro) at another far above it, so each track's onsets can be
// read from the mix alone. A band's envelope is four band-pass sections
// around its pitch, squared and averaged over half a period of the pitch
// (which cancels a steady tone's ripple); an onset is where the envelope,
// going back from the peak of its beat window, falls below half the peak.
// That point lies a fixed time after the click's first sample, which the
// detector learns from a clean click of the band and takes off.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <vector>

namespace torvex::test {

// Pitches of the generated tracks' clicks: the outro's, heard from the
// outgoing deck, lies in the EQ's mid band (250 to 2500 Hz), the intro's in
// its high band, so the incoming deck's low kill touches neither.
inline constexpr double kOutroClickHz = 1000.0;
inline constexpr double kIntroClickHz = 6000.0;
inline constexpr double kOnsetRate = 48000.0;

// The click the generated tracks play on a beat: 30 ms of the pitch, fading
// linearly, from phase 0.
inline double generated_click(double pitch_hz, std::size_t k) {
  const auto length = static_cast<std::size_t>(0.03 * kOnsetRate);
  if (k >= length) return 0.0;
  const double t = static_cast<double>(k) / kOnsetRate;
  return std::sin(2.0 * std::numbers::pi * pitch_hz * t) * (1.0 - static_cast<double>(k) / static_cast<double>(length));
}

inline std::vector<double> band_envelope(const std::vector<float>& x, double centre_hz) {
  // Band-pass sections with a constant 0 dB peak (Q 2), in cascade.
  const double w = 2.0 * std::numbers::pi * centre_hz / kOnsetRate;
  const double alpha = std::sin(w) / (2.0 * 2.0);
  const double a0 = 1.0 + alpha;
  const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
  std::vector<double> y(x.begin(), x.end());
  for (int section = 0; section < 4; ++section) {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (double& v : y) {
      const double out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = out;
      v = out;
    }
  }
  const auto span = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kOnsetRate / (2.0 * centre_hz))));
  std::vector<double> env(y.size(), 0.0);
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    sum += y[i] * y[i];
    if (i >= span) sum -= y[i - span] * y[i - span];
    env[i] = std::max(sum, 0.0) / static_cast<double>(span);
  }
  return env;
}

// The onset of the strongest click within [from, to) of the envelope, in
// frames, before the detector's lag is taken off; none for an empty window.
inline std::optional<double> raw_onset(const std::vector<double>& env, std::size_t from, std::size_t to) {
  to = std::min(to, env.size());
  if (from >= to) return std::nullopt;
  const auto peak = static_cast<std::size_t>(
      std::max_element(env.begin() + static_cast<std::ptrdiff_t>(from), env.begin() + static_cast<std::ptrdiff_t>(to)) -
      env.begin());
  const double half = env[peak] / 2.0;
  if (!(half > 0.0)) return std::nullopt;
  for (std::size_t i = peak; i > from; --i) {
    if (env[i - 1] < half) {
      // Between frames i - 1 (below) and i (at or above).
      const double f = (half - env[i - 1]) / (env[i] - env[i - 1]);
      return static_cast<double>(i - 1) + f;
    }
  }
  return std::nullopt;
}

// How far after a clean click's first frame the detector places its onset.
inline double onset_lag(double pitch_hz) {
  const std::size_t start = 4800;
  std::vector<float> x(start + 9600, 0.0f);
  for (std::size_t k = 0; k < 1440; ++k) x[start + k] = static_cast<float>(0.4 * generated_click(pitch_hz, k));
  return raw_onset(band_envelope(x, pitch_hz), start - 2400, start + 2400).value_or(0.0) - static_cast<double>(start);
}

// The incoming track's onsets against the outgoing track's in a stretch of
// master output (one channel) that holds the start of a fade: the incoming
// deck started near frame `start` of it, and beats last `beat_frames` of
// output. For each incoming beat from `first_beat` to `last_beat` (the
// start is beat 1): its onset minus the nearest outgoing onset, in seconds;
// none where either was not found.
inline std::vector<std::optional<double>> fade_onset_offsets(const std::vector<float>& mono, double start,
                                                             double beat_frames, int first_beat, int last_beat) {
  const std::vector<double> in = band_envelope(mono, kIntroClickHz);
  const std::vector<double> out = band_envelope(mono, kOutroClickHz);
  const double in_lag = onset_lag(kIntroClickHz);
  const double out_lag = onset_lag(kOutroClickHz);
  auto window = [&](double centre, double half) {
    const double from = std::max(centre - half, 0.0);
    return std::pair<std::size_t, std::size_t>{static_cast<std::size_t>(from),
                                               static_cast<std::size_t>(std::max(centre + half, from))};
  };
  std::vector<std::optional<double>> offsets;
  for (int beat = first_beat; beat <= last_beat; ++beat) {
    const auto [in_from, in_to] = window(start + (beat - 1) * beat_frames, 0.2 * beat_frames);
    const auto incoming = raw_onset(in, in_from, in_to);
    if (!incoming) {
      offsets.emplace_back();
      continue;
    }
    const auto [out_from, out_to] = window(*incoming - in_lag, 0.3 * beat_frames);
    const auto outgoing = raw_onset(out, out_from, out_to);
    if (!outgoing) {
      offsets.emplace_back();
      continue;
    }
    offsets.emplace_back(((*incoming - in_lag) - (*outgoing - out_lag)) / kOnsetRate);
  }
  return offsets;
}

// Two decks clicking together in a stretch of master output (one channel):
// one at the outro's pitch, heard as the reference, the other at the
// intro's. For every reference beat from frame `first` on, `beat_frames`
// apart: the frame of the reference's onset and the other deck's nearest
// onset (within half a beat) minus it, in seconds (none where it was not
// found). Beats without a reference onset are left out.
struct PairedOnset {
  double frame = 0.0;
  std::optional<double> offset;
};

inline std::vector<PairedOnset> paired_onsets(const std::vector<float>& mono, double first, double beat_frames) {
  const std::vector<double> reference = band_envelope(mono, kOutroClickHz);
  const std::vector<double> other = band_envelope(mono, kIntroClickHz);
  const double reference_lag = onset_lag(kOutroClickHz);
  const double other_lag = onset_lag(kIntroClickHz);
  std::vector<PairedOnset> pairs;
  for (double centre = first; centre + beat_frames < static_cast<double>(mono.size()); centre += beat_frames) {
    const auto r = raw_onset(reference, static_cast<std::size_t>(std::max(centre - 0.25 * beat_frames, 0.0)),
                             static_cast<std::size_t>(centre + 0.25 * beat_frames));
    if (!r) continue;
    PairedOnset pair;
    pair.frame = *r - reference_lag;
    const auto o = raw_onset(other, static_cast<std::size_t>(std::max(pair.frame - 0.5 * beat_frames, 0.0)),
                             static_cast<std::size_t>(pair.frame + 0.5 * beat_frames));
    if (o) pair.offset = ((*o - other_lag) - pair.frame) / kOnsetRate;
    pairs.push_back(pair);
  }
  return pairs;
}

// Where the fades of a recorded set begin, in frames of its master output
// (one channel). A track on air alone plays its intro clicks; its outro
// clicks begin on the boundary where the next track comes in, a phrase's
// first beat, whose click is accented (0.7 against 0.4) and heard at full
// volume: the only clicks of the outro band whose envelope reaches half its
// peak over the recording (the other beats' reach a third, and the fade
// and the echo out only lower them). A fade begins where the envelope
// rises through that half, `min_gap_beats` or more after the last such
// rise. The point lies a little after the click's first frame, which the
// beat windows of fade_onset_offsets absorb.
inline std::vector<double> fade_starts(const std::vector<float>& mono, double beat_frames, double min_gap_beats = 4.0) {
  const std::vector<double> env = band_envelope(mono, kOutroClickHz);
  if (env.empty() || !(beat_frames > 0.0)) return {};
  const double half = *std::max_element(env.begin(), env.end()) / 2.0;
  if (!(half > 0.0)) return {};
  std::vector<double> starts;
  for (std::size_t i = 1; i < env.size(); ++i) {
    if (!(env[i - 1] < half && env[i] >= half)) continue;
    const auto at = static_cast<double>(i);
    if (starts.empty() || at - starts.back() >= min_gap_beats * beat_frames) starts.push_back(at);
  }
  return starts;
}

// The offsets of beats `first_beat` to `last_beat` of every fade of a
// recorded set's master output (one channel), as fade_onset_offsets reads
// them, fade by fade; a fade that has no room for its last beat in the
// recording is left out.
inline std::vector<std::vector<std::optional<double>>> recorded_fade_offsets(const std::vector<float>& mono,
                                                                             double beat_frames, int first_beat,
                                                                             int last_beat) {
  std::vector<std::vector<std::optional<double>>> fades;
  for (const double start : fade_starts(mono, beat_frames)) {
    if (start + (last_beat + 0.5) * beat_frames > static_cast<double>(mono.size())) break;
    fades.push_back(fade_onset_offsets(mono, start, beat_frames, first_beat, last_beat));
  }
  return fades;
}

// The p-th fraction (0..1) of the values' magnitudes, nearest rank; 0 for none.
inline double magnitude_quantile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  for (double& v : values) v = std::fabs(v);
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Watches a mix block by block and measures every fade it hears start: told
// of each block of master output and of each incoming start (in the block
// that heard it), it keeps the master from a little before the start until
// `last_beat` beats after it and then reads the offsets of beats
// `first_beat` to `last_beat`.
class FadeOnsetWatch {
 public:
  struct Fade {
    bool stretched = false;  // either deck played a keylock rendering
    std::vector<std::optional<double>> offsets;
  };

  FadeOnsetWatch(int first_beat, int last_beat) : first_beat_(first_beat), last_beat_(last_beat) {}

  void block(const std::vector<float>& interleaved, std::size_t channels) {
    channels = std::max<std::size_t>(channels, 1);
    for (std::size_t i = 0; i < interleaved.size(); i += channels) recent_.push_back(interleaved[i]);
    last_block_ = interleaved.size() / channels;
    if (capture_) {
      if (static_cast<double>(recent_.size()) >= capture_->start + (last_beat_ + 0.5) * capture_->beat_frames) {
        Fade fade;
        fade.stretched = capture_->stretched;
        fade.offsets = fade_onset_offsets(recent_, capture_->start, capture_->beat_frames, first_beat_, last_beat_);
        fades_.push_back(std::move(fade));
        capture_.reset();
      }
    } else if (recent_.size() > kKeep) {
      recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(kKeep));
    }
  }

  // The incoming deck plays from the last block on; its beats (and the
  // outgoing deck's) last `beat_frames` of output.
  void incoming_started(double beat_frames, bool stretched) {
    if (capture_ || !(beat_frames > 0.0)) return;
    // Somewhere in the last block: its middle is off by half a block at
    // most, which the beat windows absorb.
    capture_ =
        Capture{static_cast<double>(recent_.size()) - static_cast<double>(last_block_) / 2.0, beat_frames, stretched};
  }

  const std::vector<Fade>& fades() const { return fades_; }

  // Every offset found up to `up_to_beat`, of the fades in which a deck was
  // (or neither deck was) stretched.
  std::vector<double> offsets(bool stretched, int up_to_beat = 1 << 30) const {
    std::vector<double> all;
    for (const Fade& f : fades_) {
      if (f.stretched != stretched) continue;
      for (std::size_t i = 0; i < f.offsets.size() && first_beat_ + static_cast<int>(i) <= up_to_beat; ++i) {
        if (f.offsets[i]) all.push_back(*f.offsets[i]);
      }
    }
    return all;
  }

  // The beat of the fade from which on every beat watched lay within
  // `limit_seconds`: last_beat + 1 when the last did not.
  int locked_from(const Fade& fade, double limit_seconds) const {
    int from = first_beat_;
    for (std::size_t i = 0; i < fade.offsets.size(); ++i) {
      if (!fade.offsets[i] || std::fabs(*fade.offsets[i]) > limit_seconds) from = first_beat_ + static_cast<int>(i) + 1;
    }
    return from;
  }

 private:
  static constexpr std::size_t kKeep = 12000;  // 0.25 s
  struct Capture {
    double start = 0.0;
    double beat_frames = 0.0;
    bool stretched = false;
  };
  int first_beat_;
  int last_beat_;
  std::vector<float> recent_;
  std::size_t last_block_ = 0;
  std::optional<Capture> capture_;
  std::vector<Fade> fades_;
};

}  // namespace torvex::test
