#!/usr/bin/env bash
# Runs the libFuzzer targets and sorts out what they find.
#
#   scripts/fuzz.sh [SECONDS] [--type-seconds S] [--jobs N] [--target NAME]... [--fresh]
#
# Builds the targets with clang in build/fuzz on libgme built from source with its patches
# (AddressSanitizer and UndefinedBehaviorSanitizer, coverage on the plug-in's code and on
# libgme's), writes their seeds (every type's fixture, plain, in gzip and in a gzip-compressed
# tar, and the corpus folder's files when it exists), then runs each target in N worker
# processes (default: the number of cores), going on after a crash: decoder (any content) and
# gzfile (the gzip view) for SECONDS (default 600) each, and the ten targets of one file type
# (ay gbs gym hes kss nsf nsfe sap spc vgm) for S seconds each (default SECONDS / 10, at least
# 5), so that together they take as long as one of the others. Every input that crashed, hung or leaked is run again and placed: inside libgme, in
# our code, or (a crash that needs the state of the process that found it) nowhere. Any crash in
# our code fails the run; crashes inside libgme are listed by file type,
# failure and place in build/fuzz/run/summary.txt. The inputs found so far stay in
# build/fuzz/run/<target>/corpus, so a later run goes on from them (--fresh starts over).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
type_seconds=""
families=(ay gbs gym hes kss nsf nsfe sap spc vgm)
jobs=$(nproc 2>/dev/null || echo 2)
targets=()
fresh=0
max_triage=300
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs=$2; shift 2 ;;
    --type-seconds) type_seconds=$2; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    --fresh) fresh=1; shift ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "usage: $0 [SECONDS] [--type-seconds S] [--jobs N] [--target NAME]... [--fresh]" >&2
       exit 2 ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(decoder gzfile "${families[@]}")
[ -z "$type_seconds" ] && type_seconds=$(( seconds / 10 > 5 ? seconds / 10 : 5 ))

build="$root/build/fuzz"
run="$build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZOGME_FUZZ=ON -DZOGME_WERROR=ON \
  -DZOGME_SANITIZE=address,undefined -DZOGME_TESTS=OFF -DZOGME_BENCHMARKS=OFF \
  -DZOGME_TOOLS=OFF -DZOGME_LIBGME=source >/dev/null
# The corpus folder is the build's setting (ZOGME_CORPUS_DIR), not written again here.
corpus_dir=$(sed -n 's/^ZOGME_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt")
if ! cmake --build "$build" --target zogme_fuzz_seeds "${targets[@]/#/zogme_fuzz_}" \
  -j "$jobs" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

[ $fresh -eq 1 ] && rm -rf "$run"
mkdir -p "$run"
if [ -d "$corpus_dir" ]; then
  "$build/fuzz/zogme_fuzz_seeds" "$run/seeds" "$corpus_dir" >/dev/null
else
  "$build/fuzz/zogme_fuzz_seeds" "$run/seeds" >/dev/null
fi

# allocator_may_return_null: the plug-in handles a failed allocation; abort and SIGFPE in
# libgme are reported with their stacks like any other crash.
export ASAN_OPTIONS=allocator_may_return_null=1:handle_abort=1:detect_leaks=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Places one crashing input: prints "place|failure|type|rate|entry|where" where place is
# libgme or zogme.
triage_one() {
  local target=$1 input=$2 report
  report=$(ZOGME_FUZZ_DESCRIBE=1 timeout 120 "$build/fuzz/zogme_fuzz_$target" -timeout=30 \
    -rss_limit_mb=2560 "$input" 2>&1 || true)
  awk '
    /zogme-fuzz-input:/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); info[kv[1]] = kv[2] } }
    /Assertion `.*. failed/ && failure == "" {
      line = $0; sub(/^[^:]*: /, "", line); sub(/: [^:]*: Assertion/, ": Assertion", line)
      failure = "abort: " line
    }
    /ERROR: libFuzzer: timeout/ && failure == "" { failure = "hang (timeout)" }
    /ERROR: libFuzzer: out-of-memory/ && failure == "" { failure = "out of memory" }
    /ERROR: LeakSanitizer/ && failure == "" { failure = "leak" }
    /runtime error:/ && failure == "" { line = $0; sub(/^.*runtime error: /, "", line); failure = "undefined behaviour: " line }
    /ERROR: AddressSanitizer: / && failure == "" {
      line = $0; sub(/^.*AddressSanitizer: /, "", line); sub(/ on .*/, "", line); failure = line
    }
    /^ *#[0-9]+ / && !done {
      if ($0 ~ /libc\.so|libc_start|__sanitizer|__asan|__ubsan|__lsan|libclang_rt|compiler-rt|libstdc\+\+|fuzzer::|__interceptor|pthread_kill|__assert_fail|(nptl|stdlib|assert|signal|csu|malloc)\/| in (abort|raise|gsignal|malloc|calloc|realloc|free|operator new|operator delete)[ (]| _start /) next
      # libgme is linked in: its frames are its own source files.
      if ($0 ~ /\/libgme-src\/[^ ]*\/gme\//) { place = "libgme"; match($0, /gme\/[^ ]*/); where = substr($0, RSTART, RLENGTH) }
      else { place = "zogme"; where = $0; sub(/^ *#[0-9]+ 0x[0-9a-f]+ in /, "", where) }
      done = 1
    }
    /^ *#[0-9]+ .* in zogme::/ && entry == "" { entry = $0; sub(/^.* in zogme::/, "", entry); sub(/\(.*/, "", entry) }
    END {
      # A crash that needs the history of the process that found it (libgme reading memory it
      # never set, left over from earlier inputs) is listed but placed nowhere.
      if (failure == "") { failure = "no crash on replay"; place = "unplaced" }
      if (place == "") place = (failure ~ /hang|memory/) ? "libgme?" : "zogme"
      printf "%s|%s|%s|%s|%s|%s\n", place, failure, info["type"], info["rate"], entry, where
    }' <<<"$report"
}

status=0
: >"$run/summary.txt"
for target in "${targets[@]}"; do
  dir="$run/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  rm -f "$dir/stats.txt" "$dir/artifacts"/*
  secs=$seconds
  case " ${families[*]} " in *" $target "*) secs=$type_seconds ;; esac
  echo "==== fuzzing $target for ${secs}s with $jobs workers"
  start=$(date +%s)
  ZOGME_FUZZ_STATS="$dir/stats.txt" "$build/fuzz/zogme_fuzz_$target" \
    -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$secs" -timeout=30 -rss_limit_mb=2560 -max_len=131072 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$run/seeds/$target" >"$dir/log.txt" 2>&1 || true
  elapsed=$(( $(date +%s) - start ))
  execs=$(grep -o '^#[0-9]*' "$dir/log.txt" | tail -1 | tr -d '#' || true)
  {
    echo "== $target: ${elapsed}s, ${execs:-0} inputs run, $(ls "$dir/corpus" | wc -l) in the corpus"
    if [ -s "$dir/stats.txt" ]; then
      echo "inputs per type:"
      awk '{n[$1] += $2} END {for (t in n) printf "  %-6s %d\n", t, n[t]}' "$dir/stats.txt" | sort
    fi
  } | tee -a "$run/summary.txt"

  : >"$dir/triage.txt"
  slow=$(ls "$dir/artifacts" | { grep -c '^slow-unit-' || true; })
  # Slow inputs are kept by libFuzzer for information; they did not fail. A flood of crashes
  # is placed from a sample, so that the triage's time stays bounded.
  crashed=$(ls "$dir/artifacts" | { grep -v '^slow-unit-' || true; } | wc -l)
  for input in $(ls "$dir/artifacts" | { grep -v '^slow-unit-' || true; } | head -n "$max_triage"); do
    printf '%s|%s\n' "$(triage_one "$target" "$dir/artifacts/$input")" "$input" \
      >>"$dir/triage.txt"
  done
  found=$(wc -l <"$dir/triage.txt")
  ours=$({ grep -c '^zogme|' "$dir/triage.txt" || true; })
  {
    echo "crashing inputs: $crashed, placed: $found ($ours in our code); inputs slower than 10 s: $slow"
    if [ "$found" -gt 0 ]; then
      echo "by place | failure | type | rate | our call | where (count):"
      cut -d'|' -f1-3,5,6 "$dir/triage.txt" | sort | uniq -c | sort -rn | sed 's/^/  /'
    fi
  } | tee -a "$run/summary.txt"
  if [ "$ours" -gt 0 ]; then
    echo "FAIL: $target crashed in our code; inputs:" | tee -a "$run/summary.txt"
    grep '^zogme|' "$dir/triage.txt" | cut -d'|' -f7 | sed "s|^|  $dir/artifacts/|" |
      tee -a "$run/summary.txt"
    status=1
  fi
done
echo "summary: $run/summary.txt"
exit $status
