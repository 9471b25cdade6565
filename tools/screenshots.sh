#!/usr/bin/env bash
# Renders the programs' own screens into doc/screens/*.svg for the README:
# the demo folder of tools/run-demo.sh (made afresh by tools/make-demo.sh) in
# the main screen of each build, the demo's notebook and the Revise menu.
# Each program runs in a pseudo-terminal and its screen is read back through
# the terminal emulator of the end-to-end tests.
#   tools/screenshots.sh [BUILD_DIR]    (default build/dev)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build/dev}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja -DQLB_TESTS=ON >/dev/null
targets=(qlb_screenshots lhaqlb zipqlb qlb_demo_notes qlb-archive)
grep -q "^NASM:FILEPATH=/" "$dir/CMakeCache.txt" && targets+=(qlb_demo_visits)
cmake --build "$dir" --target "${targets[@]}"
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
bash tools/make-demo.sh "$(cd "$dir" && pwd)" "$demo" >/dev/null
mkdir -p doc/screens
"$dir/tests/qlb_screenshots" "$dir" "$demo" doc/screens
