#!/bin/sh
# Compressed sizes of the bench inputs: our -lh5- against jlha's -lh5- (an
# LHA written independently, in Java) and against zlib at level 9.
#
#   bench/lh5_size_compare.sh [BUILD_DIR]      (default: build)
#
# Sizes are of the compressed data alone, without member headers. Where a
# writer stores a member -lh0- because packing did not pay, its size is the
# original's and the method column says so.
set -eu

build=${1:-build}
bench="$build/bench/lh5_encoder_bench"
[ -x "$bench" ] || { echo "no $bench: build the lh5_encoder_bench target first" >&2; exit 1; }
command -v jlha >/dev/null || { echo "jlha is not installed (Debian jlha-utils)" >&2; exit 1; }
command -v lhasa >/dev/null || { echo "lhasa is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/jlha"
"$bench" --write-inputs "$work/in"

printf '%-12s %9s %9s %9s %-6s %8s %9s %8s\n' input original ours jlha method ours/jlha zlib9 ours/zlib9
total_ours=0
total_jlha=0
"$bench" --sizes "$work/in"/* | while read -r name original ours zlib9; do
    # `lha` may be jlha or lhasa through the alternatives; name them directly.
    (cd "$work/in" && jlha co5q "$work/jlha/$name.lzh" "$name" >/dev/null 2>&1)
    set -- $(lhasa v "$work/jlha/$name.lzh" | awk '$1 == "[generic]" || $1 ~ /^\[/ { print $2, $5; exit }')
    jlha_size=$1
    jlha_method=$2
    # What our archiver stores: -lh5-, or the original when that is not smaller.
    stored=$ours
    [ "$ours" -lt "$original" ] || stored=$original
    total_ours=$((total_ours + stored))
    total_jlha=$((total_jlha + jlha_size))
    printf '%-12s %9d %9d %9d %-6s %7.2f%% %9d %7.2f%%\n' "$name" "$original" "$stored" "$jlha_size" \
        "$jlha_method" "$(echo "100 * $stored / $jlha_size" | bc -l)" "$zlib9" "$(echo "100 * $stored / $zlib9" | bc -l)"
    echo "$total_ours $total_jlha" > "$work/totals"
done
read -r total_ours total_jlha < "$work/totals"
printf '%-12s %9s %9d %9d %-6s %7.2f%%\n' total "" "$total_ours" "$total_jlha" "" \
    "$(echo "100 * $total_ours / $total_jlha" | bc -l)"
