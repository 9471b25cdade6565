#!/usr/bin/env bash
# Renders the programs' own screens into doc/screens/*.svg for the README:
# the main screen of each build, the second page and the Revise menu. Each
# program runs in a pseudo-terminal and its screen is read back through the
# terminal emulator of the end-to-end tests.
#   tools/screenshots.sh [BUILD_DIR]    (default build/dev)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build/dev}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja -DQLB_TESTS=ON >/dev/null
cmake --build "$dir" --target qlb_screenshots
mkdir -p doc/screens
"$dir/tests/qlb_screenshots" "$dir" doc/screens
