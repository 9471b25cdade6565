#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test three times: a normal
# build with g++, one with clang++ and without ALSA (the fuzz targets build
# the ALSA speaker with clang), and one with g++ under AddressSanitizer and
# UndefinedBehaviorSanitizer. Every build treats a warning as an error. Then
# it replays the fuzz targets' saved inputs and fuzzes each for a short time
# (tools/fuzz.sh; QLB_FUZZ_SECONDS=0 only replays).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh

jobs=${QLB_JOBS:-$(nproc)}
for variant in release clang sanitize; do
  dir="build/$variant"
  # Every option is given, so a directory configured otherwise before (the
  # demo's build, say) still builds every test.
  flags=(-DQLB_TESTS=ON -DQLB_SANITIZE=OFF -DQLB_BENCH=ON -DQLB_ALSA=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case $variant in
    clang) flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQLB_TESTS=ON -DQLB_SANITIZE=OFF
                  -DQLB_BENCH=ON -DQLB_ALSA=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    sanitize) flags=(-DQLB_TESTS=ON -DQLB_SANITIZE=ON -DQLB_BENCH=OFF -DQLB_ALSA=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  esac
  flags+=(-DQLB_WERROR=ON)
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 300
  # The Debian package of the normal build: its files and control fields.
  # (tools/check-package.sh --lintian and --chroot check it further.)
  if [ "$variant" = release ]; then bash tools/check-package.sh "$dir"; fi
done

QLB_FUZZ_JOBS=${QLB_FUZZ_JOBS:-$jobs} bash tools/fuzz.sh
