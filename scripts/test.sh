#!/usr/bin/env bash
# Installs what is missing, builds zogme and runs every test: the normal build (warnings are
# errors) against Debian's libgme 0.6.3 and again against 0.6.5 built from the release archive
# (../shared/third_party), the same two under AddressSanitizer with UndefinedBehaviorSanitizer, the
# reference-count tests under ThreadSanitizer, every file type played end to end under valgrind
# memcheck, a short run of each fuzz target (scripts/fuzz.sh: a minute each for the decoder and
# gzip targets, 6 s for each file type's) and the
# Windows DLL: libgme 0.6.5 linked in with mingw-w64, its imports checked, its boundary run
# and its decoding compared with Linux's under Wine, and its zip package built and checked.
# Fails when any step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh"

step() { printf '\n==== %s (%s)\n' "$*" "$(date +%T)"; }

step "build and test (warnings are errors)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

step "the same suite on libgme 0.6.5, built from the release archive"
cmake --preset ci-source >/dev/null
cmake --build --preset ci-source -j "$jobs"
ctest --preset ci-source -j "$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer on libgme 0.6.5 (AddressSanitizer inside it)"
cmake --preset asan-source >/dev/null
cmake --build --preset asan-source -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan-source -j "$jobs"

step "ThreadSanitizer (references taken and dropped on many threads)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target boundary_unit_test reliability_test
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -R 'RefCount|Concurrency'

step "valgrind memcheck (every type, plain and wrapped, end to end)"
# No invalid access and no leak; libgme's own reads of unset fields while opening are
# suppressed (tests/reliability/libgme.supp).
valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect --suppressions="$root/tests/reliability/libgme.supp" \
  "$root/build/ci/tests/reliability/reliability_test" \
  --gtest_filter='Memcheck.*:LibgmeGuard.CutStreams*:LibgmeGuard.AyText*'

step "fuzzing (a minute for the decoder and gzip targets, 6 s per file type; scripts/fuzz.sh SECONDS runs them longer)"
"$root/scripts/fuzz.sh" 60 --jobs "$jobs"

step "Windows DLL: link, imports and exports, boundary and decoding under Wine, the zip"
"$root/scripts/check-windows.sh" "$jobs"

echo
echo "all tests passed ($(date +%T))"
