#!/usr/bin/env bash
# Makes the package a player's user installs: zogme-<version>-win64.zip with the Windows
# zogme.rux as built by the windows preset (libgme from the release archive and zlib linked in),
# README-windows.txt, the notices and licence texts that linking libgme and zlib statically
# asks for, SOURCE.txt (where libgme's corresponding source is) and the libgme patches applied.
#
#   scripts/package-windows.sh [BUILD_DIR]    (default build/windows; builds zogme.rux first)
#
# Prints the zip's path on its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}

if [ "$build" = "$root/build/windows" ]; then
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target zogme >/dev/null
fi
cache="$build/CMakeCache.txt"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

version=$(cached CMAKE_PROJECT_VERSION)
archive=$(cached ZOGME_LIBGME_ARCHIVE)
sha256=$(cached ZOGME_LIBGME_SHA256)
dll="$build/zogme.rux"
gme_tree=$(find "$build/libgme-src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
stamp="$build/libgme-src/zogme-stamp.txt"
if [ "$(cached ZOGME_LIBGME)" != source ] || [ ! -f "$dll" ] || [ ! -f "$stamp" ]; then
    echo "package-windows: $build is no windows build of zogme.rux with libgme from source" >&2
    exit 1
fi
# The versions the build really used, from the headers it compiled against.
gme_version=$(sed -n 's#^/\* Game_Music_Emu \([0-9.]*\) \*/.*#\1#p' "$gme_tree/gme/gme.h")
zlib_version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' /usr/x86_64-w64-mingw32/include/zlib.h)

name="zogme-$version-win64"
stage="$build/package/$name"
rm -rf "$build/package"
mkdir -p "$stage/licenses"

cp "$dll" "$stage/zogme.rux"
fill() {
    sed -e "s/@VERSION@/$version/g" -e "s/@GME_VERSION@/$gme_version/g" \
        -e "s/@ZLIB_VERSION@/$zlib_version/g" "$1" | sed 's/$/\r/' >"$2"
}
fill "$root/packaging/windows/README-windows.txt" "$stage/README-windows.txt"
fill "$root/packaging/windows/NOTICES.txt" "$stage/NOTICES.txt"

sed 's/$/\r/' "$gme_tree/license.txt" >"$stage/licenses/libgme-LGPL-2.1.txt"
sed 's/$/\r/' "$gme_tree/gme/ext/LICENSE" >"$stage/licenses/emu2413-MIT.txt"
# zlib's notice is the opening comment of its header.
sed -n '/Copyright (C)/,/madler@/p' /usr/x86_64-w64-mingw32/include/zlib.h | sed 's/^  //; s/$/\r/' \
    >"$stage/licenses/zlib.txt"
sed 's/$/\r/' /usr/share/doc/mingw-w64-x86-64-dev/copyright >"$stage/licenses/mingw-w64-runtime.txt"

# The patches the build applied, as its stamp lists them (name and sha256).
patches=$(awk '$1 == "patch" {print $2, $3}' "$stamp")
if [ -n "$patches" ]; then
    mkdir -p "$stage/libgme-patches"
    while read -r patch _; do
        cp "$(cached ZOGME_LIBGME_PATCH_DIR)/$patch" "$stage/libgme-patches/"
    done <<<"$patches"
fi
{
    echo "The corresponding source of libgme in zogme.rux $version"
    echo
    echo "libgme $gme_version is built from the upstream release archive, unchanged:"
    echo "  file     $(basename "$archive")"
    echo "  sha256   $sha256"
    echo "  upstream https://github.com/libgme/game-music-emu, tag $gme_version"
    echo "           (commit 9e23d10f9fd2a6a2f33b10912dd8dc7153258995)"
    echo
    if [ -n "$patches" ]; then
        echo "with these patches applied in order (patch -p1 inside the unpacked folder); they"
        echo "are in libgme-patches\\ here and in zogme's source under cmake/libgme-patches/:"
        while read -r patch sum; do echo "  $patch  sha256 $sum"; done <<<"$patches"
    else
        echo "with no patches applied."
    fi
    echo
    echo "It is compiled with upstream's own CMake build as a static library (all emulators,"
    echo "the Nuked YM2612 core, zlib support), by x86_64-w64-mingw32 GCC with -O3 -g and"
    echo "NDEBUG (assertions off), and linked into zogme.rux with zlib and the C++ runtime."
    echo "zogme's source builds the same file from the archive and the patches:"
    echo "  cmake --preset windows && cmake --build --preset windows"
    echo "so a changed libgme can be built into it the same way."
} | sed 's/$/\r/' >"$stage/SOURCE.txt"

zip="$build/$name.zip"
rm -f "$zip"
# Entries dated by the commit built.
mtime=$(TZ=UTC git -C "$root" log -1 --date=format-local:"%Y-%m-%d %H:%M:%S UTC" --format=%cd 2>/dev/null ||
    echo "2000-01-01 00:00:00 UTC")
(cd "$build/package" && find "$name" -type f | LC_ALL=C sort >files.txt &&
    cmake -E tar cf "$zip" --format=zip --mtime="$mtime" --files-from=files.txt)
echo "$zip"
