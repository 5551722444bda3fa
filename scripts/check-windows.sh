#!/usr/bin/env bash
# The plug-in as a 64-bit Windows DLL: builds zogme.rux with mingw-w64 (preset windows: libgme
# 0.6.5 from the release archive, zlib and the C++/GCC runtimes linked in), checks that it
# imports only Windows' own DLLs and exports the entry point alone, and runs its boundary under
# Wine, loaded from a plug-ins subfolder, opening and playing real files (tests/windows).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${1:-$(nproc 2>/dev/null || echo 2)}

start=$SECONDS
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows
echo "windows check: ok ($((SECONDS - start)) s)"
