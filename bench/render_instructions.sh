#!/usr/bin/env bash
# Instructions per 128-frame render block, counted exactly with callgrind:
#   bench/render_instructions.sh [build-dir] [blocks]
# Builds the render_instructions program in the build folder (RelWithDebInfo
# or Release gives comparable numbers), renders the benchmark scene, and
# prints instructions per block for the full effect scene and the dry one.
set -euo pipefail

build_dir=${1:-build}
blocks=${2:-500}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

command -v valgrind >/dev/null || { echo "render_instructions: valgrind is not installed (scripts/install-deps)" >&2; exit 1; }
cmake --build "$build_dir" --target render_instructions >/dev/null

out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT

for scene in effects dry; do
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out_dir/$scene.out" \
    "$build_dir/bench/render_instructions" "$blocks" "$scene" >/dev/null 2>"$out_dir/$scene.log" ||
    { cat "$out_dir/$scene.log" >&2; exit 1; }
  total=$(awk '/^(summary|totals):/ { print $2; exit }' "$out_dir/$scene.out")
  [[ -n "$total" ]] || { echo "render_instructions: no instruction total in callgrind output" >&2; exit 1; }
  echo "$scene: $((total / blocks)) instructions per block ($total over $blocks blocks)"
done
