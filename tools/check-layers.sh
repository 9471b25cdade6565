#!/usr/bin/env bash
# Checks that each platform folder includes only the folders beneath it, and
# that nothing in platform/ includes the launcher (core/, screen/,
# maintenance/). Run by ctest; prints every include that breaks the order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The project folders each platform folder may include, besides its own
# files (a folder's own subfolders are folders of their own). The archivers
# go from the bottom up: codecs and what both formats share, each on its
# own; the ZIP and LZH formats over them, never over each other; the
# commands over the formats. The archivers' one error type (a header over
# platform/dos alone) is beneath all of them, codecs included.
declare -A allowed=(
  [pc]=""
  [dos]=""
  [archivers/codecs]="platform/dos platform/archivers/common/archive_error.h"
  [archivers/common]="platform/dos"
  [archivers/zip]="platform/dos platform/archivers/codecs platform/archivers/common"
  [archivers/lzh]="platform/dos platform/archivers/codecs platform/archivers/common"
  [archivers]="platform/dos platform/archivers/codecs platform/archivers/common platform/archivers/zip platform/archivers/lzh"
  [interpreter]="platform/pc platform/dos platform/archivers platform/platform.h"
  [host]="platform/pc platform/dos"
  [doubles]="platform/pc"
)

status=0
# Every project include of the platform's files, read in one pass; each
# must be of its file's own folder or of one the folder may include.
declare -A allowed_here=([platform]="platform/pc platform/dos")
for folder in "${!allowed[@]}"; do allowed_here[platform/$folder]=${allowed[$folder]}; done
while IFS= read -r line; do
  file=${line%%:*}
  own=${file%/*}
  [ -n "${allowed_here[$own]+set}" ] || continue
  [ "$own" != platform ] || [ "$file" = platform/platform.h ] || continue
  target=${line#*\"}
  target=${target%\"*}
  ok=0
  case ${target#"$own"/} in */*) ;; *) [[ $target == "$own"/* ]] && ok=1 ;; esac
  for prefix in ${allowed_here[$own]}; do
    case $target in "$prefix"/* | "$prefix") ok=1 ;; esac
  done
  if [ $ok = 0 ]; then
    echo "$file: includes $target"
    status=1
  fi
done < <(grep -r -H -E --include='*.h' --include='*.cpp' '^#include "(core|screen|maintenance|platform)/' platform || true)
for file in platform/*; do
  [ -d "$file" ] || [ "$file" = platform/platform.h ] || { echo "$file: a file outside the platform's folders"; status=1; }
done
while IFS= read -r dir; do
  name=${dir#platform/}
  [ -n "${allowed[$name]+set}" ] || { echo "$dir/: a platform folder the layer check does not know"; status=1; }
done < <(find platform -mindepth 1 -type d | sort)
exit $status
