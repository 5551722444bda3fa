#!/usr/bin/env bash
# Installs what is missing, builds zogme and runs every test: the normal build (warnings are
# errors), the same suite under AddressSanitizer with UndefinedBehaviorSanitizer, the
# reference-count tests under ThreadSanitizer, every file type played end to end under valgrind
# memcheck, a short run of each fuzz target (scripts/fuzz.sh, about a minute each) and the
# Windows DLL: linked with mingw-w64, its imports checked, its boundary run under Wine and its
# decoding compared with Linux's. Fails when any step fails.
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

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$jobs"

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

step "fuzzing (a minute per target; scripts/fuzz.sh SECONDS runs them longer)"
"$root/scripts/fuzz.sh" 60 --jobs "$jobs"

step "Windows DLL: link, imports and exports, boundary and decoding under Wine"
"$root/scripts/check-windows.sh" "$jobs"

echo
echo "all tests passed ($(date +%T))"
