#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz (through ccache when it is
# installed), or in QLB_FUZZ_BUILD, a build directory configured with
# QLB_FUZZ=ON already (tools/test.sh's sanitizer build), replays every saved
# input (fuzz/corpus and the test archives of tests/testdata), then fuzzes
# each target for QLB_FUZZ_SECONDS, QLB_FUZZ_JOBS targets at a time (default:
# one per core). QLB_FUZZ_SECONDS defaults to what fits the cores into
# QLB_FUZZ_WALL_SECONDS (default 60) of fuzzing in all, at least 10 and at
# most 20 per target; 0 only replays. New inputs go to
# build/fuzz/corpus, crashes to build/fuzz/artifacts; the exit status is
# non-zero when any target failed.
# `tools/fuzz.sh TARGET...` runs only those (names without _fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=${QLB_FUZZ_JOBS:-$(nproc)}
build=${QLB_FUZZ_BUILD:-build/fuzz}

if [ -z "${QLB_FUZZ_BUILD:-}" ]; then
  launcher=(-UCMAKE_C_COMPILER_LAUNCHER -UCMAKE_CXX_COMPILER_LAUNCHER)
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # Line tables are all a crash report needs, and the full debug information
  # would lengthen every compile and link.
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQLB_FUZZ=ON -DQLB_TESTS=OFF -DQLB_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${launcher[@]}" >/dev/null
elif ! grep -q '^QLB_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "$build is not configured with QLB_FUZZ=ON" >&2
  exit 2
fi
# The test archives, where the build looks for them.
testdata=$(sed -n 's/^QLB_TESTDATA_DIR:PATH=//p' "$build/CMakeCache.txt")
cmake --build "$build" -j "$jobs" --target qlb_fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

# The targets run in rounds of `jobs`; each round gets an equal share of the
# wall time.
if [ -z "${QLB_FUZZ_SECONDS:-}" ]; then
  rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
  seconds=$(( ${QLB_FUZZ_WALL_SECONDS:-60} / rounds ))
  seconds=$(( seconds < 10 ? 10 : seconds > 20 ? 20 : seconds ))
else
  seconds=$QLB_FUZZ_SECONDS
fi

# The longest input each target takes: archives and the round trip need
# room for a window or two, key input and menu files are short.
max_len() {
  case "$1" in
    zip_archive|lzh_archive|lh5_round_trip) echo 65536 ;;
    unshrink|unreduce|explode) echo 20000 ;;
    *) echo 4096 ;;
  esac
}

# The test data that seeds a target besides its saved inputs.
seeds() {
  case "$1" in
    zip_archive) echo "$testdata/zip" ;;
    lzh_archive) echo "$testdata/lzh/archives" ;;
    lh5_round_trip) echo "$testdata/lzh/output" ;;
  esac
}

run_target() {
  local target=$1 binary="$build/fuzz/${1}_fuzz" log="$build/logs/$1.log"
  local work="$build/corpus/$target" saved="fuzz/corpus/$target"
  mkdir -p "$work" "$saved" "$build/artifacts"
  local common=(-max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048
                -artifact_prefix="$build/artifacts/$target-")
  # shellcheck disable=SC2046
  if ! "$binary" "${common[@]}" -runs=0 "$saved" $(seeds "$target") >"$log.replay" 2>&1; then
    echo "$target: a saved input fails (see $log.replay)"
    return 1
  fi
  if [ "$seconds" = 0 ]; then
    echo "$target: saved inputs and seeds replayed"
    return 0
  fi
  # shellcheck disable=SC2046
  if ! "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$work" "$saved" $(seeds "$target") >"$log" 2>&1; then
    echo "$target: FAILED (see $log and $build/artifacts)"
    return 1
  fi
  local runs execs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "$target: saved inputs and seeds replayed; $runs runs in ${seconds}s, $execs exec/s"
}
export -f run_target max_len seeds
export build seconds testdata

mkdir -p "$build/logs"
echo "== fuzzing (${seconds}s per target, $jobs at a time)"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {}
