#!/usr/bin/env bash
# Installs what building and running need (none of the tests' tools),
# builds, prepares the demo folder and opens the ZIP build's menu in it (the
# LHA build: tools/run-demo.sh lha).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh --demo
cmake -S . -B build/demo-build -G Ninja -DQLB_TESTS=OFF -DQLB_BENCH=OFF -DQLB_SANITIZE=OFF >/dev/null
cmake --build build/demo-build -j "$(nproc)"
build="${1:-zip}"
demo="$root/build/demo"
bash tools/make-demo.sh "$root/build/demo-build" "$demo"
cd "$demo"
exec "$root/build/demo-build/${build}qlb" "${@:2}"
