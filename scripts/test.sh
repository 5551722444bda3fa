#!/usr/bin/env bash
# Installs what is missing, builds zogme and runs every test: the normal build (warnings are
# errors), the same suite under AddressSanitizer with UndefinedBehaviorSanitizer, the
# reference-count tests under ThreadSanitizer, and the Windows compile check. Fails when any
# step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh"

step() { printf '\n==== %s\n' "$*"; }

step "build and test (warnings are errors)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$jobs"

step "ThreadSanitizer (reference counts)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target boundary_unit_test
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -R RefCount

step "Windows compile check"
"$root/scripts/check-windows.sh"

echo
echo "all tests passed"
