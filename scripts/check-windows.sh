#!/usr/bin/env bash
# The plug-in as a 64-bit Windows DLL: builds zogme.rux with mingw-w64 (preset windows: libgme
# 0.6.5 from the release archive, zlib and the C++/GCC runtimes linked in), checks that it
# imports only Windows' own DLLs and exports the entry point alone, and runs its boundary under
# Wine, loaded from a plug-ins subfolder, opening and playing real files (tests/windows); then
# renders every fixture type and corpus file under Wine and on Linux with the same libgme and
# fails on the first difference in PCM, song counts, times or tags, and makes the package
# (scripts/package-windows.sh) and checks what it holds.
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

# The package: exactly these entries, and the DLL in it is the one just tested.
zip=$("$root/scripts/package-windows.sh" | tail -n 1)
name=$(basename "$zip" .zip)
expected="$name/NOTICES.txt
$name/README-windows.txt
$name/SOURCE.txt
$name/licenses/emu2413-MIT.txt
$name/licenses/libgme-LGPL-2.1.txt
$name/licenses/mingw-w64-runtime.txt
$name/licenses/zlib.txt"
for p in "$root"/cmake/libgme-patches/*.patch; do
    [ -f "$p" ] && expected+=$'\n'"$name/libgme-patches/$(basename "$p")"
done
expected=$(printf '%s\n%s\n' "$expected" "$name/zogme.rux" | LC_ALL=C sort)
entries=$(cmake -E tar tf "$zip" | LC_ALL=C sort)
if [ "$entries" != "$expected" ]; then
    echo "FAIL $(basename "$zip") holds other entries than expected:"
    diff <(echo "$expected") <(echo "$entries") | sed 's/^/    /' || true
    exit 1
fi
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
if ! cmp -s "$unpacked/$name/zogme.rux" "$root/build/windows/zogme.rux"; then
    echo "FAIL the zogme.rux in $(basename "$zip") is not the one built and tested"
    exit 1
fi
grep -q "sha256   $(sed -n 's/^ZOGME_LIBGME_SHA256:STRING=//p' "$root/build/windows/CMakeCache.txt")" \
    "$unpacked/$name/SOURCE.txt" || { echo "FAIL SOURCE.txt does not give the archive's sha256"; exit 1; }
echo "ok   $(basename "$zip"): $(wc -l <<<"$entries") entries, the tested zogme.rux, $(du -k "$zip" | cut -f1) KiB"
echo "windows check: ok ($((SECONDS - start)) s)"
