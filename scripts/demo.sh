#!/usr/bin/env bash
# Installs what is missing, builds, and plays the bundled demo tune through zogme.rux; on a
# machine without a sound device it renders it to ./zogme-demo.wav instead and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
(cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target ruxplay)
exec "$root/build/default/ruxplay" demo "$@"
