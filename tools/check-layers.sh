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
check() {  # check FILE OWN ALLOWED...: every project include of FILE is in OWN or allowed
  local file=$1 own=$2
  shift 2
  while IFS= read -r line; do
    local target=${line#*\"}
    target=${target%\"*}
    local ok=0
    case ${target#"$own"/} in */*) ;; *) [[ $target == "$own"/* ]] && ok=1 ;; esac
    for prefix in "$@"; do
      case $target in "$prefix"/* | "$prefix") ok=1 ;; esac
    done
    if [ $ok = 0 ]; then
      echo "$file: includes $target"
      status=1
    fi
  done < <(grep -E '^#include "(core|screen|maintenance|platform)/' "$file" || true)
}

for folder in "${!allowed[@]}"; do
  for file in platform/"$folder"/*.h platform/"$folder"/*.cpp; do
    [ -e "$file" ] || continue
    # shellcheck disable=SC2086
    check "$file" "platform/$folder" ${allowed[$folder]}
  done
done
check platform/platform.h platform platform/pc platform/dos
for file in platform/*; do
  [ -d "$file" ] || [ "$file" = platform/platform.h ] || { echo "$file: a file outside the platform's folders"; status=1; }
done
while IFS= read -r dir; do
  name=${dir#platform/}
  [ -n "${allowed[$name]+set}" ] || { echo "$dir/: a platform folder the layer check does not know"; status=1; }
done < <(find platform -mindepth 1 -type d | sort)
exit $status
