#!/usr/bin/env bash
# Instructions per 128-frame render block, counted exactly with callgrind:
#   bench/render_instructions.sh [build-dir] [blocks]
# Builds the render_instructions program in the build folder (RelWithDebInfo
# or Release gives comparable numbers), renders the benchmark scene, and
# prints instructions per block for the full effect scene, the dry one, and
# the full scene with a scratch on deck A and a platter glide on deck B, and
# the full scene with the sixteen sampler pads sounding, the whole scene
# (every effect, scratch, platter glide and pads at once), and then what each
# effect alone adds to the dry scene over four decks.
set -euo pipefail

build_dir=${1:-build}
blocks=${2:-500}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

command -v valgrind >/dev/null || { echo "render_instructions: valgrind is not installed (scripts/install-deps)" >&2; exit 1; }
cmake --build "$build_dir" --target render_instructions >/dev/null

out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT

# Instructions per block of one scene.
count() {
  local scene=$1 file=$out_dir/${1//:/_}
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$file.out" \
    "$build_dir/bench/render_instructions" "$blocks" "$scene" >/dev/null 2>"$file.log" ||
    { cat "$file.log" >&2; exit 1; }
  local total
  total=$(awk '/^(summary|totals):/ { print $2; exit }' "$file.out")
  [[ -n "$total" ]] || { echo "render_instructions: no instruction total in callgrind output" >&2; exit 1; }
  echo $((total / blocks))
}

for scene in effects dry scratch pads full; do
  per_block=$(count "$scene")
  echo "$scene: $per_block instructions per block"
  if [[ $scene == dry ]]; then dry=$per_block; fi
done
for effect in eq filter flanger phaser roll gater delay reverb; do
  per_block=$(count "effect:$effect")
  echo "effect $effect: $((per_block - dry)) instructions per block over dry (four decks)"
done
