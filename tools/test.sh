#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test three times: a normal
# build with g++ (which also builds the benchmarks, so that they keep
# compiling), one with clang++ and without ALSA, and one with clang++ under
# AddressSanitizer and UndefinedBehaviorSanitizer, which also builds the fuzz
# targets. Every build treats a warning as an error. Then it replays the
# fuzz targets' saved inputs and fuzzes them for a while (tools/fuzz.sh;
# QLB_FUZZ_SECONDS=0 only replays).
#
# QLB_JOBS: compile jobs (default: one per core this process may use);
# QLB_TEST_JOBS: tests at a time (default: three per compile job, since most
# tests wait on their files, programs and terminals more than they compute);
# QLB_UNITY_BATCH_SIZE: files compiled as one (default: 0, all of a target's,
# on up to four jobs, else 8).
# ccache is used when it is installed (CCACHE_DISABLE=1 turns it off).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh

jobs=${QLB_JOBS:-$(nproc)}
test_jobs=${QLB_TEST_JOBS:-$((3 * jobs))}
unity_batch=${QLB_UNITY_BATCH_SIZE:-$([ "$jobs" -le 4 ] && echo 0 || echo 8)}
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
    # The code under test optimised as shipped, with line tables (full debug
    # information would lengthen every compile); the tests' own code
    # unoptimised, which compiles in half the time, and from precompiled
    # headers. The support that makes their inputs is optimised.
    release) flags=(-DQLB_TESTS=ON -DQLB_SANITIZE=OFF -DQLB_FUZZ=OFF -DQLB_BENCH=ON -DQLB_ALSA=ON
                    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DQLB_PCH=ON "-DQLB_TEST_COMPILE_OPTIONS=-O0;-g0") ;;
    # Without debug information: clang's warnings come from its front end.
    # The code under test at -O1, the tests' own code unoptimised: the code
    # under test unoptimised costs more in the tests' time than -O1 costs to
    # compile. The benchmarks are the release build's.
    clang) flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQLB_TESTS=ON -DQLB_SANITIZE=OFF -DQLB_FUZZ=OFF
                  -DQLB_BENCH=OFF -DQLB_ALSA=OFF -DCMAKE_BUILD_TYPE=Debug -DQLB_PCH=ON
                  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g0" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g0" -DQLB_TEST_COMPILE_OPTIONS=-O0) ;;
    # The code under test at -O1, as the sanitizers' own guides advise:
    # unoptimised, the tests take several times as long. The tests' own
    # code, the larger part of the compile, unoptimised. Line tables name
    # the lines of a report. With clang, whose sanitizers the fuzz targets
    # need: they are built here too, over the same libraries (instrumented
    # for coverage as well), and fuzzed after the tests.
    sanitize) flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQLB_TESTS=ON -DQLB_SANITIZE=ON -DQLB_FUZZ=ON
                     -DQLB_BENCH=OFF -DQLB_ALSA=ON -DCMAKE_BUILD_TYPE=Debug -DQLB_PCH=ON
                     "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DQLB_TEST_COMPILE_OPTIONS=-O0) ;;
  esac
  # Each build compiles its files in batches, one translation unit a batch
  # (QLB_UNITY), which halves the work of reading the same headers and
  # instantiating the same templates in every file: on up to four cores a
  # batch is a whole library or suite, the least work in all; on more, eight
  # files, so that the cores share it.
  flags+=(-DQLB_UNITY=ON "-DQLB_UNITY_BATCH_SIZE=$unity_batch" -DQLB_WERROR=ON "${launcher[@]}")
  # A directory configured with another compiler before (the sanitizer
  # build once was g++'s) starts again from nothing.
  if [ "$variant" != release ] && [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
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
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$test_jobs" --timeout 300
  # The Debian package of the normal build: its files and control fields.
  # (tools/check-package.sh --lintian and --chroot check it further.)
  if [ "$variant" = release ]; then bash tools/check-package.sh "$dir"; fi
  echo "== $variant: tested in $((SECONDS - started)) s"
done

started=$SECONDS
QLB_FUZZ_BUILD=build/sanitize QLB_FUZZ_JOBS=${QLB_FUZZ_JOBS:-$jobs} bash tools/fuzz.sh
echo "== fuzzing: $((SECONDS - started)) s; all: $SECONDS s"
