#!/usr/bin/env bash
# Checks that each platform folder includes only the folders beneath it, and
# that nothing in platform/ includes the launcher (core/, screen/,
# maintenance/). Run by ctest; prints every include that breaks the order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The project folders each platform folder may include, besides its own.
declare -A allowed=(
  [pc]=""
  [dos]=""
  [archivers]="platform/dos"
  [interpreter]="platform/pc platform/dos platform/archivers platform/platform.h"
  [host]="platform/pc platform/dos"
  [doubles]="platform/pc"
)

status=0
check() {  # check FILE ALLOWED...: every project include of FILE is allowed
  local file=$1
  shift
  while IFS= read -r line; do
    local target=${line#*\"}
    target=${target%\"*}
    local ok=0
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
check platform/platform.h platform/pc platform/dos
for file in platform/*; do
  [ -d "$file" ] || [ "$file" = platform/platform.h ] || { echo "$file: a file outside the platform's folders"; status=1; }
done
for dir in platform/*/; do
  name=$(basename "$dir")
  [ -n "${allowed[$name]+set}" ] || { echo "$dir: a platform folder the layer check does not know"; status=1; }
done
exit $status
