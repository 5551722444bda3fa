#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; the figures are described in
# docs/performance.md.
#   1. the Google Benchmark suite (bench/): render throughput, opening a large VGZ, tar member
#      selection and peak memory, each measured next to libgme and zlib called directly, and
#      the start-up of ruxplay info next to a minimal libgme program;
#   2. the shared objects each ruxplay command loads (info, render, play);
#   3. the host program against ffmpeg, as whole processes rendering the same plain files at
#      the same rate to a WAV file on /dev/null (or, where ruxplay cannot write there, to files
#      in memory for both). ffmpeg is only needed here: it is installed when missing and root
#      (or sudo without a password) allows it, otherwise this part is skipped with a message.
#
# Usage: scripts/bench.sh [Google Benchmark options, e.g. --benchmark_filter=render]
# Environment: ZOGME_BENCH_BUILD    build directory (default build/bench)
#              ZOGME_BENCH_REPS     repetitions of each benchmark (default 5; medians reported)
#              ZOGME_BENCH_RUNS     runs of each whole-process command (default 15)
#              ZOGME_BENCH_PROCESS  0 to skip parts 2 and 3 (whole processes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOGME_BENCH_BUILD:-$root/build/bench}
reps=${ZOGME_BENCH_REPS:-5}
runs=${ZOGME_BENCH_RUNS:-15}
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n==== %s\n' "$*"; }

"$root/scripts/install-deps.sh"

step "build (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOGME_BENCHMARKS=ON \
  -DZOGME_TOOLS=ON -DZOGME_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target zogme zogme_bench zogme_bench_fixture ruxplay \
  zogme_bench_isolation zogme_bench_trackinfo

step "machine"
echo "date:  $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu:   $(lscpu | sed -n 's/^Model name: *//p' | head -n1), $(nproc) CPUs available"
echo "load:  $(uptime | sed 's/.*load average: //') (1, 5, 15 min)"
echo "git:   $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"

step "suite: plug-in next to libgme and zlib ($reps repetitions, medians)"
"$build/bench/zogme_bench" \
  --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true \
  --benchmark_counters_tabular=true \
  --benchmark_out="$build/bench-results.json" --benchmark_out_format=json \
  "$@"
echo "(all repetitions' aggregates also in $build/bench-results.json)"

[ "${ZOGME_BENCH_PROCESS:-1}" = 0 ] && exit 0

step "shared objects each ruxplay command loads (the dynamic loader's count; ldd lists what loads at start)"
loads=$(mktemp -d)
(
  export XDG_CONFIG_HOME="$loads/config"
  "$build/bench/zogme_bench_fixture" nsf "$loads/one.nsf"
  rux=("$build/ruxplay" --plugin "$build/zogme.rux")
  "${rux[@]}" settings set SupportExt EnableNSF 1 >/dev/null
  counted() { LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'calling init:' || true; }
  echo "ldd ruxplay: $(ldd "$build/ruxplay" | wc -l) lines"
  echo "info:          $(counted "${rux[@]}" info "$loads/one.nsf")"
  echo "render to wav: $(counted "${rux[@]}" render "$loads/one.nsf" --seconds 1 -o "$loads/o.wav")"
  echo "play (SDL's disk driver): $(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$loads/raw" \
    counted "${rux[@]}" play "$loads/one.nsf" --seconds 1)"
)
rm -rf "$loads"

# ruxplay's decoder processes: isolation cost, info without playing, render -j scaling.
"$root/bench/ruxplay-process.sh" "$build" "$runs"

step "host program against ffmpeg (whole processes, $runs runs each, alternating)"
if ! command -v ffmpeg >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo -n); fi
  echo "ffmpeg is missing; installing Debian's ffmpeg for this comparison only"
  if ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
    --no-install-recommends ffmpeg >/dev/null 2>&1; then
    echo "SKIPPED: ffmpeg is not installed and cannot be installed here (needs root or sudo)"
    exit 0
  fi
fi
if ! ffmpeg -hide_banner -h demuxer=libgme 2>/dev/null | grep -q libgme; then
  echo "SKIPPED: this ffmpeg is built without libgme"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program's own settings, so that the user's are neither read nor changed.
export XDG_CONFIG_HOME="$work/config"
ruxplay=("$build/ruxplay" --plugin "$build/zogme.rux")
"${ruxplay[@]}" settings set SupportExt EnableVGM 1 >/dev/null
"${ruxplay[@]}" settings set SupportExt EnableSPC 1 >/dev/null
rate=44100

# name, file, seconds: a VGM that ends by itself (cheap to emulate, so the programs' own costs
# show) and an SPC (the SNES emulation dominates). Both programs stop at the same point.
"$build/bench/zogme_bench_fixture" vgm 600 "$work/tone600.vgm"
"$build/bench/zogme_bench_fixture" spc "$work/fixture.spc"
cases=("vgm $work/tone600.vgm 600" "spc $work/fixture.spc 30")

# Where the WAV files go: /dev/null, with the format named since the name gives none. A
# ruxplay that cannot write to a device gets files in memory (tmpfs) instead, and so does
# ffmpeg; they are removed before every run, so that both programs still do the same work.
if "${ruxplay[@]}" render "$work/fixture.spc" -o /dev/null --format wav --rate "$rate" \
  --seconds 1 >/dev/null 2>&1; then
  ruxOut=/dev/null
  ffOut=/dev/null
  echo "output: /dev/null"
else
  shm=$(mktemp -d /dev/shm/zogme-bench.XXXXXX)
  trap 'rm -rf "$work" "$shm"' EXIT
  ruxOut=$shm/rux.wav
  ffOut=$shm/ff.wav
  echo "output: files on tmpfs ($shm); this ruxplay cannot write a WAV to /dev/null"
fi
clean() { [ "$ruxOut" = /dev/null ] || rm -f "$ruxOut" "$ffOut"; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
  else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
frames() { ffprobe -v error -select_streams a:0 -count_packets -show_entries \
  stream=duration_ts -of default=nw=1:nk=1 "$1" 2>/dev/null || echo "?"; }
# Appends "wall_ms cpu_ms" (cpu: user + system) of one run of "$@" to the file in $log.
TIMEFORMAT='%R %U %S'
timed() {
  { time "$@" 2>/dev/null; } 2>&1 | awk '{ printf "%.1f %.1f\n", $1 * 1000, ($2 + $3) * 1000 }' >>"$log"
}
column() { awk -v c="$1" '{ print $c }' "$2"; }

printf '%-4s %-8s %10s %13s %10s %13s %9s %10s %10s\n' file program "wall ms" "wall range" \
  "cpu ms" "cpu range" frames "wall ratio" "cpu ratio"
for c in "${cases[@]}"; do
  read -r name file seconds <<<"$c"
  rux() {
    "${ruxplay[@]}" render "$file" -o "$1" --format wav --rate "$rate" --seconds "$seconds" \
      >/dev/null
  }
  ff() { ffmpeg -nostdin -hide_banner -loglevel error -f libgme -sample_rate "$rate" -i "$file" \
    -t "$seconds" -f wav -y "$1"; }
  # Once into real files, to check that both render the same length.
  rux "$work/rux.wav"
  ff "$work/ff.wav"
  ruxFrames=$(frames "$work/rux.wav")
  ffFrames=$(frames "$work/ff.wav")
  rm -f "$work/rux.wav" "$work/ff.wav"
  rux "$ruxOut" # warm the page cache and the loader for both
  ff "$ffOut"
  : >"$work/rux.t"
  : >"$work/ff.t"
  for ((i = 0; i < runs; i++)); do
    clean
    log="$work/rux.t" timed rux "$ruxOut"
    clean
    log="$work/ff.t" timed ff "$ffOut"
  done
  clean
  ruxWall=$(column 1 "$work/rux.t" | median)
  ffWall=$(column 1 "$work/ff.t" | median)
  ruxCpu=$(column 2 "$work/rux.t" | median)
  ffCpu=$(column 2 "$work/ff.t" | median)
  wallRatio=$(awk -v a="$ruxWall" -v b="$ffWall" 'BEGIN { printf "%.2f", b / a }')
  cpuRatio=$(awk -v a="$ruxCpu" -v b="$ffCpu" 'BEGIN { printf "%.2f", b / a }')
  printf '%-4s %-8s %10s %13s %10s %13s %9s %10s %10s\n' "$name" ruxplay "$ruxWall" \
    "$(column 1 "$work/rux.t" | range)" "$ruxCpu" "$(column 2 "$work/rux.t" | range)" \
    "$ruxFrames" "$wallRatio" "$cpuRatio"
  printf '%-4s %-8s %10s %13s %10s %13s %9s\n' "$name" ffmpeg "$ffWall" \
    "$(column 1 "$work/ff.t" | range)" "$ffCpu" "$(column 2 "$work/ff.t" | range)" "$ffFrames"
done
echo "(medians of $runs runs; ratio: ffmpeg's median over ruxplay's, above 1 means ruxplay is faster)"
