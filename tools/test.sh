#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test three times: a normal
# build with g++ (which also builds the benchmarks, so that they keep
# compiling), one with clang++ and without ALSA (the fuzz targets build the
# ALSA speaker with clang), and one with g++ under AddressSanitizer and
# UndefinedBehaviorSanitizer. Every build treats a warning as an error. Then
# it replays the fuzz targets' saved inputs and fuzzes them for a while
# (tools/fuzz.sh; QLB_FUZZ_SECONDS=0 only replays).
#
# QLB_JOBS: compile and test jobs (default: one per core this process may
# use). ccache is used when it is installed (CCACHE_DISABLE=1 turns it off).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh

jobs=${QLB_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # The test suites' precompiled headers: ccache caches the files that use
  # them only when told that their macros and times do not matter.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime
else
  # A directory configured with ccache before must not keep asking for it.
  launcher=(-UCMAKE_C_COMPILER_LAUNCHER -UCMAKE_CXX_COMPILER_LAUNCHER)
fi
for variant in release clang sanitize; do
  dir="build/$variant"
  # Every option is given, so a directory configured otherwise before (the
  # demo's build, say) still builds every test.
  case $variant in
    # The code under test optimised as shipped; the tests' own code at -O1
    # with line tables, which compiles faster than at -O2. Without
    # precompiled headers, which g++ 12 optimising cannot take without false
    # warnings (tests/CMakeLists.txt).
    release) flags=(-DQLB_TESTS=ON -DQLB_SANITIZE=OFF -DQLB_BENCH=ON -DQLB_ALSA=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
                    -DQLB_PCH=OFF "-DQLB_TEST_COMPILE_OPTIONS=-O1;-g1") ;;
    # Unoptimised and without debug information: clang's warnings come from
    # its front end, and the optimiser's share of the compile is most of it.
    # The benchmarks are the release build's.
    clang) flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQLB_TESTS=ON -DQLB_SANITIZE=OFF
                  -DQLB_BENCH=OFF -DQLB_ALSA=OFF -DCMAKE_BUILD_TYPE=Debug -DQLB_PCH=ON
                  "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g0" -DQLB_TEST_COMPILE_OPTIONS=) ;;
    # The code under test at -O1, as the sanitizers' own guides advise:
    # unoptimised, the tests take several times as long. The tests' own
    # code, the larger part of the compile, unoptimised. Line tables name
    # the lines of a report.
    sanitize) flags=(-DQLB_TESTS=ON -DQLB_SANITIZE=ON -DQLB_BENCH=OFF -DQLB_ALSA=ON -DCMAKE_BUILD_TYPE=Debug -DQLB_PCH=ON
                     "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DQLB_TEST_COMPILE_OPTIONS=-O0) ;;
  esac
  flags+=(-DQLB_WERROR=ON "${launcher[@]}")
  started=$SECONDS
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant, built in $((SECONDS - started)) s)"
  started=$SECONDS
  # The tests' times in the release build order the later builds' runs,
  # slowest first, so that no long test is left to run alone at the end.
  costs=Testing/Temporary/CTestCostData.txt
  if [ "$variant" != release ] && [ -f "build/release/$costs" ] && [ ! -f "$dir/$costs" ]; then
    mkdir -p "$dir/Testing/Temporary" && cp "build/release/$costs" "$dir/$costs"
  fi
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 300
  # The Debian package of the normal build: its files and control fields.
  # (tools/check-package.sh --lintian and --chroot check it further.)
  if [ "$variant" = release ]; then bash tools/check-package.sh "$dir"; fi
  echo "== $variant: tested in $((SECONDS - started)) s"
done

started=$SECONDS
QLB_FUZZ_JOBS=${QLB_FUZZ_JOBS:-$jobs} bash tools/fuzz.sh
echo "== fuzzing: $((SECONDS - started)) s; all: $SECONDS s"
