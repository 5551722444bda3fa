#!/usr/bin/env bash
# Compiles the plug-in's own sources for 64-bit Windows (x86_64-w64-mingw32) to object files,
# so that the attach entry, the export and every layout assert are checked for that target.
# No Windows build of libgme exists here, so the DLL itself is not linked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/windows}
mkdir -p "$out/include"
# libgme's header is plain C; expose only it, not the rest of the Linux include tree.
ln -sfn /usr/include/gme "$out/include/gme"

cxx=x86_64-w64-mingw32-g++
status=0
while IFS= read -r src; do
  obj="$out/$(basename "${src%.cpp}").o"
  if ! "$cxx" -std=c++17 -Wall -Wextra -Werror -O2 -DBLARGG_EXPORT= \
      -I"$root/src" -isystem "$out/include" -c "$src" -o "$obj"; then
    status=1
  fi
done < <(find "$root/src" -name '*.cpp' | sort)

if [ $status -eq 0 ]; then
  # The export must be there, undecorated.
  x86_64-w64-mingw32-nm "$out/EntryPoint.o" | grep -q ' T rux_CreateInstance$'
  x86_64-w64-mingw32-objdump -s -j .drectve "$out/EntryPoint.o" | tr -d '\n' | grep -q 'export:"rux_Cr'
  x86_64-w64-mingw32-nm "$out/DllMain.o" | grep -q ' T DllMain$'
  echo "windows compile check: ok ($(ls "$out"/*.o | wc -l) objects)"
fi
exit $status
