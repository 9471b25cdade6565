#!/usr/bin/env bash
# The layer check on copies of the tree, each broken by one include that
# runs back up: every one must fail the check and be named in its output.
# The check on the tree as it is must pass.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/tools"
  cp -r "$root/platform" "$work/tree/"
  cp "$root/tools/check-layers.sh" "$work/tree/tools/"
}

fresh_copy
bash "$work/tree/tools/check-layers.sh" || { echo "the check fails on the tree as it is"; exit 1; }

status=0
# file that gets the include | the include
while IFS='|' read -r file include; do
  fresh_copy
  printf '#include "%s"\n' "$include" >>"$work/tree/$file"
  if out=$(bash "$work/tree/tools/check-layers.sh"); then
    echo "not caught: $file including $include"
    status=1
  elif ! grep -qF "$file: includes $include" <<<"$out"; then
    echo "caught, but not named: $file including $include; said: $out"
    status=1
  fi
done <<'CASES'
platform/archivers/codecs/lha_crc16.cpp|platform/archivers/zip/zip_support.h
platform/archivers/codecs/zip_inflate64.h|platform/archivers/common/archive_files.h
platform/archivers/common/archive_add_plan.cpp|platform/archivers/codecs/lha_crc16.h
platform/archivers/common/archive_files.h|platform/archivers/archivers.h
platform/archivers/zip/zip_support.cpp|platform/archivers/lzh/lzh_headers.h
platform/archivers/lzh/lzh_headers.h|platform/archivers/archivers.h
platform/archivers/archivers.h|platform/interpreter/archiver_commands.h
platform/dos/dos_layer.h|platform/archivers/archivers.h
CASES
exit $status
