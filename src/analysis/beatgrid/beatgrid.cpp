/*
 * Builds a beat grid by finding sudden rises in the audio's energy and walking from the first of
 * them in steps of the tempo. Each step snaps to a nearby onset or stays where the tempo puts it.
 * The samples between neighbouring beats then give each beat an energy, and marked falls in that
 * energy split the beats into phrases. The tempo itself is taken as given or detected beforehand,
 * never adjusted here.
 */
#include "beatgrid/beatgrid.h"

#include <algorithm>
#include <cmath>

#include "bpm_detection/bpm_detection.h"
#include "foundation/numbers.h"

namespace torvex::beatgrid {

using foundation::Error;
using foundation::Result;

// The limits lie midway between the nominal lengths, so the nearest one wins and a tie goes to the
// shorter: 12 beats give 8, 13 give 16.
std::pair<std::string, std::uint32_t> categorize_phrase_length(std::uint32_t beats) {
  if (beats <= 12) return {"8-bar", 8};
  if (beats <= 24) return {"16-bar", 16};
  if (beats <= 48) return {"32-bar", 32};
  return {"64-bar", 64};
}

Result<BeatgridResult> generate_beatgrid(const std::string& path, std::optional<double> bpm) {
  bpm_detection::ExtractOptions options;
  options.max_seconds = 180.0;
  auto buffer = bpm_detection::extract_audio_samples(path, options);
  if (!buffer) return buffer.error();
  double tempo = 0.0;
  if (bpm) {
    tempo = *bpm;
  } else {
    // Detection decodes the file again by itself, separately from the buffer above.
    auto detected = bpm_detection::detect_bpm(path);
    if (!detected) return detected.error();
    tempo = detected->bpm;
  }
  return beatgrid_from_samples(buffer->samples, buffer->sample_rate, tempo);
}

Result<BeatgridResult> beatgrid_from_samples(const std::vector<float>& samples, double rate, double bpm) {
  constexpr std::size_t kHop = bpm_detection::kOnsetHop;
  const std::size_t n = samples.size();

  // Onset strength: the rises of the onset envelope's window energies.
  const std::vector<float> energies = bpm_detection::onset_window_energies(samples);
  const std::size_t frames = energies.size();
  std::vector<float> strength(frames);
  float previous = 0.0f;
  for (std::size_t k = 0; k < frames; ++k) {
    // The first frame is compared with 0, so audio that starts at once can count as an onset
    // there.
    strength[k] = std::max(energies[k] - previous, 0.0f);
    previous = energies[k];
  }
  std::vector<double> onsets;
  for (std::size_t k = 0; k < frames; ++k) {
    // Up to twenty frames, from ten before to nine after, including the frame itself.
    const std::size_t from = k >= 10 ? k - 10 : 0;
    const std::size_t to = std::min(frames, k + 10);
    float sum = 0.0f;
    for (std::size_t j = from; j < to; ++j) sum += strength[j];
    const float mean = sum / static_cast<float>(to - from);
    // The strict comparison keeps digital silence, 0 against 0, from producing onsets. Times are
    // added in ascending order, which the binary search below needs.
    if (strength[k] > 1.5f * mean) onsets.push_back(static_cast<double>(k * kHop) / rate);
  }
  if (onsets.empty()) return Error("No onsets detected");

  BeatgridResult grid;
  grid.bpm = bpm;
  const double interval = 60.0 / bpm;
  const double first = onsets.front();
  // At 120 BPM the interval is 0.5 s, so the grid may run up to 4 s past the last onset.
  const double end = onsets.back() + 8.0 * interval;

  // Only a positive interval walks forward (a tempo of 0 gives an infinite
  // one: the first beat alone). NaN, negative and infinite tempos, which can
  // only come from stored or caller-supplied values, give no beats instead of
  // a loop without end; the beat cap and the progress check bound absurdly
  // fast tempos.
  if (interval > 0.0 && first < end) {
    double t = first;
    std::uint32_t number = 1;
    while (true) {
      // The nearest onset; on equal distances the earlier one.
      const auto it = std::lower_bound(onsets.begin(), onsets.end(), t);
      double nearest = it == onsets.end() ? onsets.back() : *it;
      if (it != onsets.begin()) {
        const double before = *(it - 1);
        if (it == onsets.end() || std::fabs(before - t) <= std::fabs(nearest - t)) nearest = before;
      }
      Beat beat;
      beat.beat_number = number;
      // Beats 1, 5, 9 and so on; the first onset is taken as the start of a bar.
      beat.is_downbeat = number % 4 == 1;
      // At 120 BPM an onset within 0.15 s attracts the beat. Staying below half an interval keeps
      // snapped beats in ascending order and stops two beats from sharing an onset.
      if (std::fabs(nearest - t) < 0.3 * interval) {
        beat.position = nearest;
        beat.confidence = 0.9;
      } else {
        beat.position = t;
        beat.confidence = 0.6;
      }
      grid.beats.push_back(beat);
      // From the grid time, never the snapped position, so the grid does not drift.
      const double next = t + interval;
      if (!(next > t) || !(next < end) || grid.beats.size() >= kMaxBeats) break;
      t = next;
      ++number;
    }
  }

  const std::size_t beats = grid.beats.size();
  std::vector<double> energy(beats, 0.0);
  for (std::size_t i = 0; i < beats; ++i) {
    const auto from = std::min(n, foundation::saturating_cast<std::size_t>(grid.beats[i].position * rate));
    const auto to =
        i + 1 < beats ? std::min(n, foundation::saturating_cast<std::size_t>(grid.beats[i + 1].position * rate)) : n;
    // Beats past the end of the samples have nothing to measure and keep energy 0.
    if (to <= from) continue;
    float sum = 0.0f;
    for (std::size_t s = from; s < to; ++s) sum += samples[s] * samples[s];
    energy[i] = static_cast<double>(std::sqrt(sum / static_cast<float>(to - from)));
  }
  const double max_energy = beats == 0 ? 0.0 : *std::max_element(energy.begin(), energy.end());
  // Scales the loudest beat to 1; in silence the division is skipped and the zeros stay.
  if (max_energy > 0.0) {
    for (double& e : energy) e /= max_energy;
  }

  // Closes the phrase of count beats starting at index s; count must be above 0. The end is the
  // next phrase's first beat, or the grid's last beat for the final phrase. The stored length is
  // the nominal one, so 20 beats are recorded as 16.
  auto close_phrase = [&](std::size_t s, std::size_t end_beat, std::size_t count) {
    Phrase p;
    auto [type, length] =
        categorize_phrase_length(static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)));
    p.phrase_type = std::move(type);
    p.length_beats = length;
    p.start = grid.beats[s].position;
    p.start_beat = grid.beats[s].beat_number;
    p.end = grid.beats[end_beat].position;
    p.end_beat = grid.beats[end_beat].beat_number;
    double sum = 0.0;
    for (std::size_t i = s; i < s + count; ++i) sum += energy[i];
    p.energy = sum / static_cast<double>(count);
    grid.phrases.push_back(std::move(p));
  };
  std::size_t s = 0;
  if (beats > 8) {
    // Compares neighbouring blocks of eight beats, so phrases break only at multiples of eight.
    // After a block averaging 0.8, the next must average below 0.56; a rise never splits.
    for (std::size_t l = 8; l < beats; l += 8) {
      double prev = 0.0;
      for (std::size_t i = l - 8; i < l; ++i) prev += energy[i];
      prev *= 0.125;
      const std::size_t next_end = std::min(beats, l + 8);
      double next = 0.0;
      for (std::size_t i = l; i < next_end; ++i) next += energy[i];
      // The last block may be shorter, so it is divided by its real length.
      next /= static_cast<double>(next_end - l);
      if (prev > 0.0 && next < 0.7 * prev) {
        close_phrase(s, l, l - s);
        s = l;
      }
    }
  }
  // Closes what remains, which is the whole grid when there are eight beats or fewer, and nothing
  // when there are none.
  if (s < beats) close_phrase(s, beats - 1, beats - s);

  double confidence = 0.0;
  for (const Beat& b : grid.beats) confidence += b.confidence;
  // The mean over beats: three snapped and one unsnapped give (2.7 + 0.6) / 4 = 0.825.
  grid.confidence = beats == 0 ? 0.0 : confidence / static_cast<double>(beats);
  // Fixed, in step with the downbeat on each fourth beat.
  grid.time_signature = "4/4";
  return grid;
}

}  // namespace torvex::beatgrid
