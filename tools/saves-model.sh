#!/usr/bin/env bash
# Plays many games of the saves model test (tests/core/saves_model_test.cpp)
# in chunks, and prints each chunk's tally and the seeds that break the rule.
#
#   tools/saves-model.sh [GAMES [FIRST_SEED [BUILD_DIR]]]
#
# GAMES defaults to 5000, FIRST_SEED to 1, BUILD_DIR to build/release (its
# core_tests and qlbplay must be built). A failing seed is replayed alone
# with QLB_MODEL_SEED=N build/release/tests/core_tests --gtest_filter='SavesModel*'.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
games=${1:-5000}
first=${2:-1}
build=${3:-$root/build/release}
binary=$build/tests/core_tests
chunk=500

if [ ! -x "$binary" ] || [ ! -x "$build/qlbplay" ]; then
  echo "saves-model.sh: build core_tests and qlbplay in $build first" >&2
  exit 2
fi

status=0
seed=$first
end=$((first + games))
while [ "$seed" -lt "$end" ]; do
  count=$((end - seed < chunk ? end - seed : chunk))
  if ! QLB_MODEL_FIRST_SEED=$seed QLB_MODEL_GAMES=$count "$binary" --gtest_filter='SavesModel*' \
      --gtest_brief=1 >"${TMPDIR:-/tmp}/saves-model-$seed.log" 2>&1; then
    status=1
  fi
  # The tally and the seeds of each kind of breach.
  sed -n '/games hold the rule/,/^[^ ]/p' "${TMPDIR:-/tmp}/saves-model-$seed.log" | grep -v '^\.\./' || true
  seed=$((seed + count))
done
[ $status = 0 ] && echo "every game held the rule" || echo "some games broke the rule; the logs are ${TMPDIR:-/tmp}/saves-model-*.log"
exit $status
