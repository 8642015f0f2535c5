// Renders a fixed number of 128-frame blocks of the benchmark scene, counting
// only those blocks under callgrind (run by render_instructions.sh), so that
// instruction counts per block can be compared exactly between changes.

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "render_scene.h"

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 1000;
  const bool effects = !(argc > 2 && std::string_view(argv[2]) == "dry");
  torvex::test::RenderRig rig;
  torvex::bench::set_up_scene(rig, effects);
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  for (int i = 0; i < 100; ++i) rig.core->render_interleaved_f32(out, 2, false);
  // With a third argument ("profile") the toggles are left out, so that
  // callgrind --toggle-collect can attribute costs per function instead.
  const bool toggles = argc <= 3;
  if (toggles) {
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
  }
  for (int i = 0; i < blocks; ++i) rig.core->render_interleaved_f32(out, 2, false);
  if (toggles) CALLGRIND_TOGGLE_COLLECT;
  std::printf("rendered %d blocks (%s)\n", blocks, effects ? "all effects" : "dry");
  return 0;
}
