#!/bin/sh
# Deflate64 extraction speed against 7-Zip's on the same archive, and the
# peak memory of a 300 MB Shrink member, both with the built-in pkunzip:
#
#   bench/zip_methods_measure.sh [BUILD_DIR]      (default: build)
#
# Times are the median of five runs of each, extraction to a fresh
# directory; the ratio is ours over 7-Zip's (below 1: ours is faster).
set -eu

build=${1:-build}
measure="$build/bench/zip_extract_measure"
[ -x "$measure" ] || { echo "no $measure: build the zip_extract_measure target first" >&2; exit 1; }
command -v 7z >/dev/null || { echo "7z is not installed (Debian p7zip-full)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 64 MB: text with long repeats (copies beyond 32 KiB and longer than 258
# bytes) and some noise.
python3 - "$work/input.dat" <<'PY'
import random, sys
rnd = random.Random(7)
words = [b'saved ', b'game ', b'level ', b'score ', b'hero ', b'DOS\r\n', b'the ', b'of ']
parts = []
size = 0
while size < 64 << 20:
    kind = rnd.random()
    if kind < 0.6:
        p = b''.join(rnd.choice(words) for _ in range(rnd.randint(100, 5000)))
    elif kind < 0.8:
        p = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(100, 3000)))
    else:
        p = parts[rnd.randrange(len(parts))] if parts else b'x'
    parts.append(p)
    size += len(p)
open(sys.argv[1], 'wb').write(b''.join(parts))
PY
(cd "$work" && 7z a -tzip -mm=Deflate64 d64.zip input.dat >/dev/null)

seconds() { python3 -c 'import time; print(time.monotonic())'; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
run_times() {
    for i in 1 2 3 4 5; do
        rm -rf "$work/out" && mkdir "$work/out"
        start=$(seconds)
        "$@" >/dev/null 2>&1
        end=$(seconds)
        echo "$end - $start" | bc -l
    done | median
}
ours=$(run_times "$measure" "$work/d64.zip" "$work/out")
cmp -s "$work/out/input.dat" "$work/input.dat" || { echo "our extraction differs" >&2; exit 1; }
theirs=$(run_times 7z e -y "-o$work/out" "$work/d64.zip")
printf 'Deflate64, %s bytes: ours %.3f s, 7z e %.3f s, ratio %.2f\n' \
    "$(stat -c %s "$work/input.dat")" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"

# Peak memory of one 300 MB Shrink member.
python3 "$here/make_shrink_zip.py" "$work/shrink.zip" 314572800
rm -rf "$work/out" && mkdir "$work/out"
peak=$(/usr/bin/time -f %M "$measure" "$work/shrink.zip" "$work/out" 2>&1 >/dev/null | tail -1)
printf 'Shrink, 300 MB member: peak resident %s KB\n' "$peak"
