// The full scene (four decks, every effect, stems, scratch, platter glide,
// sixteen pads, the limiter) rendered for one second and compared with a
// summary of the same render taken from the engine's plain per-sample
// renderer, which processed every effect one sample at a time and recomputed
// every derived value on every sample. The render must agree with it within
// float rounding.
//
// The summary (full_scene_reference.txt) holds, per 128-frame window of the
// output, the energy of each channel and each channel's projection onto a
// fixed pseudo-random +-1 sequence: a sample that moves by more than rounding
// anywhere in a window moves its projection. On a mismatch the current
// summary is written beside it as full_scene_reference.txt.actual.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio_engine/full_scene.h"
#include "support/build_files.h"

namespace torvex::audio_engine {
namespace {

constexpr std::size_t kFrames = 48000;
constexpr std::size_t kWindow = 128;

struct WindowSummary {
  double energy_left = 0.0;
  double energy_right = 0.0;
  double projection_left = 0.0;
  double projection_right = 0.0;
};

std::vector<WindowSummary> summarise(const std::vector<float>& out) {
  std::vector<WindowSummary> windows(out.size() / 2 / kWindow);
  std::uint32_t seed = 0x2545F491u;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    WindowSummary& s = windows[w];
    for (std::size_t f = w * kWindow; f < (w + 1) * kWindow; ++f) {
      const double l = out[2 * f];
      const double r = out[2 * f + 1];
      s.energy_left += l * l;
      s.energy_right += r * r;
      seed = seed * 1664525u + 1013904223u;
      s.projection_left += (seed & 0x10000u) ? l : -l;
      s.projection_right += (seed & 0x20000u) ? r : -r;
    }
  }
  return windows;
}

std::string to_text(const std::vector<WindowSummary>& windows) {
  std::ostringstream text;
  text.precision(10);
  for (const WindowSummary& s : windows) {
    text << s.energy_left << ' ' << s.energy_right << ' ' << s.projection_left << ' ' << s.projection_right << '\n';
  }
  return text.str();
}

std::vector<WindowSummary> read_reference(const std::string& path) {
  std::ifstream in(path);
  std::vector<WindowSummary> windows;
  WindowSummary s;
  while (in >> s.energy_left >> s.energy_right >> s.projection_left >> s.projection_right) windows.push_back(s);
  return windows;
}

TEST(FullSceneRender, MatchesThePerSampleRendererWithinFloatRounding) {
  test::RenderRig rig;
  test::FullScene scene;
  const std::vector<float> out = scene.render(rig, kFrames);
  ASSERT_EQ(out.size(), 2 * kFrames);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  EXPECT_LT(rig.core->limiter().gain(), 1.0f) << "the scene must drive the limiter";

  const std::vector<WindowSummary> actual = summarise(out);
  const std::string path = torvex::test::build_file(TORVEX_FULL_SCENE_REFERENCE);
  const std::vector<WindowSummary> expected = read_reference(path);
  if (expected.size() != actual.size()) {
    std::ofstream(path + ".actual") << to_text(actual);
    FAIL() << "reference " << path << " is missing or incomplete; the current summary is in " << path << ".actual";
  }

  // Rounding differences stay near 1e-6 per sample: an energy summed over a
  // window moves by well under 1e-4 of itself, a projection by under 1e-3.
  double worst_energy = 0.0;
  double worst_projection = 0.0;
  std::size_t mismatches = 0;
  for (std::size_t w = 0; w < actual.size(); ++w) {
    const WindowSummary& a = actual[w];
    const WindowSummary& e = expected[w];
    const std::array<double, 2> energy{std::fabs(a.energy_left - e.energy_left) / std::max(1.0, e.energy_left),
                                       std::fabs(a.energy_right - e.energy_right) / std::max(1.0, e.energy_right)};
    const std::array<double, 2> projection{std::fabs(a.projection_left - e.projection_left),
                                           std::fabs(a.projection_right - e.projection_right)};
    worst_energy = std::max({worst_energy, energy[0], energy[1]});
    worst_projection = std::max({worst_projection, projection[0], projection[1]});
    if (energy[0] > 1e-4 || energy[1] > 1e-4 || projection[0] > 1e-3 || projection[1] > 1e-3) {
      if (++mismatches <= 10) ADD_FAILURE() << "window " << w << " differs from the per-sample render";
    }
  }
  std::printf("worst relative energy difference %.3g, worst projection difference %.3g\n", worst_energy,
              worst_projection);
  if (mismatches > 0) {
    std::ofstream(path + ".actual") << to_text(actual);
    ADD_FAILURE() << mismatches << " windows differ; the current summary is in " << path << ".actual";
  }
}

}  // namespace
}  // namespace torvex::audio_engine
