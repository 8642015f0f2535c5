#!/usr/bin/env bash
# Instructions per call of the smart search's full-text path against the
# same FTS5 MATCH run straight on sqlite3 (prepared, every row stepped and
# every column read), counted exactly with callgrind:
#   bench/search_instructions.sh [build-dir] [calls] [repetitions]
# Builds the search_instructions program in the build folder (RelWithDebInfo
# or Release gives comparable numbers), makes the libraries of 10 000 and
# 100 000 tracks of bench_search, and prints for each size the median
# instructions per call of both over the repetitions and their ratio; and
# beside it, for what the search adds to SQLite's own work, the ratio to the
# same statement kept prepared (bound, stepped, read and reset per call).
set -euo pipefail

build_dir=${1:-build}
calls=${2:-20}
repetitions=${3:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

command -v valgrind >/dev/null || { echo "search_instructions: valgrind is not installed (scripts/install-deps)" >&2; exit 1; }
cmake --build "$build_dir" --target search_instructions >/dev/null
program=$build_dir/bench/search_instructions

out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT

# Instructions per call of one subject on one library.
count() {
  local subject=$1 library=$2 query=$3 file=$out_dir/run
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$file.out" \
    "$program" "$subject" "$library" "$query" "$calls" >/dev/null 2>"$file.log" ||
    { cat "$file.log" >&2; exit 1; }
  local total
  total=$(awk '/^(summary|totals):/ { print $2; exit }' "$file.out")
  [[ -n "$total" ]] || { echo "search_instructions: no instruction total in callgrind output" >&2; exit 1; }
  echo $((total / calls))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for tracks in 10000 100000; do
  library=$out_dir/library_$tracks.db
  query=$("$program" make "$library" "$tracks")
  smart=() bare=() kept=()
  for ((r = 0; r < repetitions; ++r)); do
    smart+=("$(count smart "$library" "$query")")
    bare+=("$(count bare "$library" "$query")")
    kept+=("$(count kept "$library" "$query")")
  done
  s=$(median "${smart[@]}") b=$(median "${bare[@]}") k=$(median "${kept[@]}")
  size=$((tracks / 1000))k
  echo "BM_SmartSearchFullText_$size: $s instructions per call (runs ${smart[*]})"
  echo "BM_BareFtsMatch_$size: $b instructions per call (runs ${bare[*]})"
  echo "BareFtsMatchKept_$size: $k instructions per call (runs ${kept[*]})"
  awk -v s="$s" -v b="$b" -v k="$k" -v n="$repetitions" -v size="$size" 'BEGIN {
    printf "ratio  BM_SmartSearchFullText_%s / BM_BareFtsMatch_%s = %.3fx  (instructions per call, medians of %d and %d callgrind runs)\n",
      size, size, s / b, n, n
    printf "       BM_SmartSearchFullText_%s / BareFtsMatchKept_%s = %.3fx  (the statement kept prepared)\n", size, size, s / k }'
done
