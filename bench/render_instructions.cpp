// Renders a fixed number of 128-frame blocks of the benchmark scene, counting
// only those blocks under callgrind (run by render_instructions.sh), so that
// instruction counts per block can be compared exactly between changes.

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render_scene.h"

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string_view scene_name = argc > 2 ? std::string_view(argv[2]) : "effects";
  const bool effects = scene_name != "dry";
  const bool scratching = scene_name == "scratch";
  const bool full = scene_name == "full";
  torvex::test::RenderRig rig;
  torvex::bench::ScratchPlatterScene scratch_scene;
  torvex::bench::FullScene full_scene;
  if (scratching) {
    scratch_scene.set_up(rig);
  } else if (full) {
    full_scene.set_up(rig);
  } else if (scene_name.substr(0, 7) == "effect:") {
    // One effect alone on the dry scene: "effect:reverb" and so on.
    if (!torvex::bench::set_up_single_effect_scene(rig, std::string(scene_name.substr(7)))) {
      std::fprintf(stderr, "unknown effect in %s\n", std::string(scene_name).c_str());
      return 2;
    }
  } else {
    torvex::bench::set_up_scene(rig, effects);
    if (scene_name == "pads") torvex::bench::set_up_pads(rig);
  }
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  auto render = [&] {
    if (scratching) scratch_scene.step(rig);
    if (full) full_scene.step(rig);
    rig.core->render_interleaved_f32(out, 2, false);
  };
  for (int i = 0; i < 100; ++i) render();
  // With a third argument ("profile") the toggles are left out, so that
  // callgrind --toggle-collect can attribute costs per function instead.
  const bool toggles = argc <= 3;
  if (toggles) {
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
  }
  for (int i = 0; i < blocks; ++i) render();
  if (toggles) CALLGRIND_TOGGLE_COLLECT;
  std::printf("rendered %d blocks (%s)\n", blocks, std::string(scene_name).c_str());
  return 0;
}
