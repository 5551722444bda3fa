#!/usr/bin/env bash
# The plug-in as a 64-bit Windows DLL: builds zogme.rux with mingw-w64 (preset windows: zlib and
# the C++/GCC runtimes linked in, libgme imported from libgme.dll), checks its imports and
# exports, and runs its boundary under Wine with a stand-in libgme.dll (tests/windows). Real
# decoding on Windows is not covered: the stand-in plays nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${1:-$(nproc 2>/dev/null || echo 2)}

start=$SECONDS
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows
echo "windows check: ok ($((SECONDS - start)) s)"
