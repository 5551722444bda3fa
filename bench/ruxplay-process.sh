#!/usr/bin/env bash
# ruxplay's decoder processes, measured (called by scripts/bench.sh with the build folder):
#   1. what decoding in a child process costs, next to the plug-in in the same process;
#   2. `ruxplay info` of a 256-song KSS next to libgme's own track-information loop, and of
#      a one-song file for the program's start-up;
#   3. `ruxplay render -j N` of 200 files, for N from 1 to the number of cores.
# Usage: bench/ruxplay-process.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$1
runs=${2:-15}
cores=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d)
out=$(mktemp -d /dev/shm/zogme-batch.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work" "$out"' EXIT
export XDG_CONFIG_HOME="$work/config"
ruxplay=("$build/ruxplay" --plugin "$build/zogme.rux")

# Twice: with both processes on one CPU, where the ratio is what isolation costs (on a virtual
# machine the speed of one CPU against another varies by more than that), and as the system
# places them, where the child's work overlaps the program's.
isolation() {
  "$@" "$build/bench/zogme_bench_isolation" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_counters_tabular=true 2>&1 |
    grep -E '^Benchmark|_median'
}
pin=$((cores - 1))
printf '\n==== decoding in a child process, both on CPU %s (CPU time; medians of 5)\n' "$pin"
isolation taskset -c "$pin"
printf '\n==== decoding in a child process, placed by the system (medians of 5)\n'
isolation

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
  else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Wall milliseconds of one run of "$@".
wall() {
  local a b
  a=$(date +%s%N)
  "$@" >/dev/null 2>&1
  b=$(date +%s%N)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f\n", (b - a) / 1e6 }'
}

printf '\n==== info without playing (whole processes, %s runs each, alternating, medians)\n' "$runs"
"$build/bench/zogme_bench_fixture" kss "$work/album.kss"
"$build/bench/zogme_bench_fixture" gbs "$work/one.gbs"
: >"$work/gme.t"
: >"$work/kss.t"
: >"$work/gbs.t"
for ((i = 0; i < runs; i++)); do
  wall "$build/bench/zogme_bench_trackinfo" "$work/album.kss" >>"$work/gme.t"
  wall "${ruxplay[@]}" info "$work/album.kss" >>"$work/kss.t"
  wall "${ruxplay[@]}" info "$work/one.gbs" >>"$work/gbs.t"
done
gme=$(median <"$work/gme.t")
kss=$(median <"$work/kss.t")
gbs=$(median <"$work/gbs.t")
echo "libgme track-information loop, 256-song KSS: $gme ms"
echo "ruxplay info, 256-song KSS:                  $kss ms ($(awk -v a="$kss" -v b="$gme" 'BEGIN { printf "%.2f", a / b }') x)"
echo "ruxplay info, one-song GBS (start-up):       $gbs ms"
echo "per-song work of info beyond start-up:       $(awk -v a="$kss" -v b="$gbs" 'BEGIN { printf "%.2f", a - b }') ms for 256 songs"

printf '\n==== render -j N of 200 files (10 s of an SPC each, WAV into %s)\n' "$out"
mkdir -p "$work/in"
"$build/bench/zogme_bench_fixture" spc "$work/in/song.spc"
for i in $(seq -w 1 199); do cp "$work/in/song.spc" "$work/in/song$i.spc"; done
"${ruxplay[@]}" settings set SupportExt EnableSPC 1 >/dev/null
jobs=(1 2 4 8)
[ "$cores" -gt 8 ] && jobs+=("$cores")
one=""
printf '%4s %10s %9s %11s\n' N "wall ms" speed-up "per job"
for n in "${jobs[@]}"; do
  times=()
  for ((r = 0; r < 3; r++)); do
    rm -rf "$out/r"
    times+=("$(wall "${ruxplay[@]}" render "$work/in" -o "$out/r" -j "$n" --seconds 10)")
  done
  t=$(printf '%s\n' "${times[@]}" | median)
  [ -z "$one" ] && one=$t
  printf '%4s %10s %9s %11s\n' "$n" "$t" "$(awk -v a="$one" -v b="$t" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$one" -v b="$t" -v n="$n" 'BEGIN { printf "%.2f", a / b / n }')"
done
echo "(medians of 3 runs; the load average was $(uptime | sed 's/.*load average: //'))"
