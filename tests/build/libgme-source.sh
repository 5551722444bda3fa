#!/usr/bin/env bash
# Configures libgme's source build (cmake/Libgme.cmake) in a small project of its own and checks
# that a missing or wrong archive and a patch that does not apply fail the configure naming
# what is wrong, and that the patches are applied once, again from the archive after any
# change (with the files dated anew, so that the build compiles them again), and not at all
# when switched off.
#   libgme-source.sh ROOT ARCHIVE WORK
set -euo pipefail
root=$1 archive=$2 work=$3
if [ ! -f "$archive" ]; then
    echo "no $archive: nothing to check"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work/patches" "$work/a" "$work/b"
failed=0
arch=$archive
patching=ON

configure() {
    cmake -S "$root/tests/build/libgme-source" -B "$work/build" -G Ninja -DZOGME_ROOT="$root" \
        -DZOGME_LIBGME=source -DZOGME_LIBGME_ARCHIVE="$arch" -DZOGME_LIBGME_PATCHES=$patching \
        -DZOGME_LIBGME_PATCH_DIR="$work/patches" >"$work/out.txt" 2>&1
}
pass() { echo "ok   $1"; }
fail() {
    echo "FAIL $1"
    sed 's/^/    /' "$work/out.txt"
    failed=1
}
# expect_error NAME TEXT...: the configure fails and its output holds every TEXT.
expect_error() {
    local name=$1
    shift
    if configure; then fail "$name: it configured"; return; fi
    for text in "$@"; do
        grep -qF -- "$text" "$work/out.txt" || { fail "$name: no \"$text\""; return; }
    done
    pass "$name"
}
# expect_ok NAME CONDITION: the configure succeeds and the shell condition holds after it.
expect_ok() {
    if ! configure; then fail "$1: the configure failed"; return; fi
    if eval "$2"; then pass "$1"; else fail "$1"; fi
}

arch=$work/none.tar.gz
expect_error "a missing archive names the option" "ZOGME_LIBGME=source" "ZOGME_LIBGME_ARCHIVE" \
    "$work/none.tar.gz"
arch=$0
expect_error "another file in its place is told by its sha256" "ZOGME_LIBGME_ARCHIVE" "sha256"
arch=$archive

# A patch that adds a line to gme.h, and one for a file the archive does not have.
top=$(tar tzf "$archive" | awk -F/ 'NR == 1 {print $1}')
tar xzf "$archive" -C "$work/a" --strip-components=1 "$top/gme/gme.h"
header=$work/build/libgme-src/$top/gme/gme.h
write_patch() {
    mkdir -p "$work/b/gme"
    { cat "$work/a/gme/gme.h"; echo "/* $2 */"; } >"$work/b/gme/gme.h"
    (cd "$work" && diff -u a/gme/gme.h b/gme/gme.h >"patches/$1" || true)
}
write_patch 01-first.patch "zogme check one"
printf -- '--- a/gme/no_such_file.h\n+++ b/gme/no_such_file.h\n@@ -1 +1 @@\n-a\n+b\n' \
    >"$work/patches/02-bad.patch"
expect_error "a patch that does not apply is named" "02-bad.patch"

rm "$work/patches/02-bad.patch"
expect_ok "the patches are applied" \
    'grep -q "zogme check one" "$header" && grep -q "applied 01-first.patch" "$work/out.txt"'
expect_ok "and not again on the next configure" \
    '[ "$(grep -c "zogme check one" "$header")" = 1 ] && ! grep -q "applied" "$work/out.txt"'
write_patch 01-first.patch "zogme check two"
expect_ok "a changed patch is applied to the archive afresh" \
    'grep -q "zogme check two" "$header" && ! grep -q "zogme check one" "$header"'
patching=OFF
touch -d '-1 second' "$work/before"
expect_ok "ZOGME_LIBGME_PATCHES=OFF applies none, dated so that the build compiles it again" \
    '! grep -q "zogme check" "$header" && [ "$header" -nt "$work/before" ]'

rm -rf "$work"
[ $failed -eq 0 ] && echo "libgme source configure: ok"
exit $failed
