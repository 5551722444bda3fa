#!/usr/bin/env bash
# The plug-in as a 64-bit Windows DLL: builds zogme.rux with mingw-w64 (preset windows: libgme
# 0.6.5 from the release archive, zlib and the C++/GCC runtimes linked in), checks that it
# imports only Windows' own DLLs and exports the entry point alone, and runs its boundary under
# Wine, loaded from a plug-ins subfolder, opening and playing real files (tests/windows); then
# renders every fixture type and corpus file under Wine and on Linux with the same libgme and
# fails on the first difference in PCM, song counts, times or tags.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${1:-$(nproc 2>/dev/null || echo 2)}

start=$SECONDS
# The Linux half of the decoding comparison: the plug-in and its case runner built with libgme
# from the same archive (nothing to do when the ci-source suite was built already).
cmake --preset ci-source >/dev/null
cmake --build --preset ci-source -j "$jobs" --target zogme zogme_cases
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows
echo "windows check: ok ($((SECONDS - start)) s)"
