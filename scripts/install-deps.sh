#!/usr/bin/env bash
# Installs the Debian 12 packages zogme needs to build, test and run. Uses apt-get directly as
# root and through sudo otherwise. Installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  patch                                      # our fixes to the source-built libgme
  libgme-dev zlib1g-dev                      # the plug-in
  libgtest-dev libbenchmark-dev              # tests and benchmarks
  libsndfile1-dev libflac-dev libsdl2-dev libcli11-dev   # the host program
  nlohmann-json3-dev                         # its JSON output, and the tests reading it
  libebur128-dev                             # its loudness measurement (ReplayGain)
  ffmpeg                                     # the test that checks that measurement against ffmpeg's
  g++-mingw-w64-x86-64 libz-mingw-w64-dev    # the Windows DLL
  binutils-mingw-w64-x86-64 wine64           # its import check (objdump), its run under Wine
  clang libclang-rt-14-dev valgrind binutils # fuzzing and memory checks
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
