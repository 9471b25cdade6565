#!/bin/bash
# Our archivers against the tools a user would pick instead, on inputs made
# here in a temporary directory, each peer in the same run. Prints hyperfine's
# medians and the ratio ours / fastest peer (lower is better).
#
#   bench/archive_scale_compare.sh [BUILD_DIR] [PART...]
#
# Parts (default: small rezip):
#   small    extraction of 10,000 small files: ZIP (vs unzip, bsdtar, 7z) and
#            -lh5-/-lh7- (vs lhasa, bsdtar, 7z)
#   big      extraction of one large member in each format (QLB_BENCH_BIG_MB,
#            default 1024)
#   big-zip  the same for the ZIP member (Deflate) alone
#   rezip    Rezip of one changed file into a 100 MB ZIP (vs zip -u)
#   lha-add  `lha a` of one large file (QLB_BENCH_BIG_MB): time and peak
#            memory against jlha, and the sizes
# QLB_BENCH_DIR: where the inputs go (default: the system's temporary
# directory); QLB_BENCH_RUNS: runs per command (default 5).
# Needs hyperfine (QLB_BENCH_TOOLS=1 bash tools/install-deps.sh).
# No pipefail: `yes | head` ends yes with SIGPIPE, by design.
set -eu

build=${1:-build/release}
shift || true
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(small rezip)
ours=$(cd "$build" && pwd)/qlb-archive
[ -x "$ours" ] || { echo "no $ours: build the qlb-archive target first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing: QLB_BENCH_TOOLS=1 bash tools/install-deps.sh" >&2; exit 1; }
runs=${QLB_BENCH_RUNS:-5}
big_mb=${QLB_BENCH_BIG_MB:-1024}

work=$(mktemp -d "${QLB_BENCH_DIR:-${TMPDIR:-/tmp}}/qlb-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The median of each command of a hyperfine CSV export, in seconds.
medians() { awk -F, 'NR > 1 { print $4 }' "$1"; }

# compare TITLE OURS PEER...: every command extracts into ./out, made empty
# before each run.
compare() {
    local title=$1
    shift
    hyperfine --style basic --runs "$runs" --warmup 1 --prepare 'rm -rf out && mkdir out' \
        --export-csv "$work/result.csv" "$@" >/dev/null
    mapfile -t times < <(medians "$work/result.csv")
    local best=${times[1]} i
    for ((i = 2; i < ${#times[@]}; i++)); do
        best=$(echo "if (${times[i]} < $best) ${times[i]} else $best" | bc -l)
    done
    printf '%s\n' "$title"
    for ((i = 0; i < ${#times[@]}; i++)); do
        printf '  %-60s %9.3f s\n' "$(echo "${@:i+1:1}" | cut -c1-60)" "${times[i]}"
    done
    printf '  ratio ours / fastest peer: %.2f\n' "$(echo "${times[0]} / $best" | bc -l)"
    for ((i = 1; i < ${#times[@]}; i++)); do
        printf '  ratio ours / %s: %.2f\n' "$(echo "${@:i+1:1}" | sed "s/^cd [^ ]* && //" | cut -d' ' -f1)" "$(echo "${times[0]} / ${times[i]}" | bc -l)"
    done
}

extract_zip() {
    compare "$1" "$ours zip -e $2 out" "unzip -j -o -qq $2 -d out" "bsdtar -xf $2 -C out" \
        "7z e -y -bso0 -bsp0 -oout $2"
}
extract_lzh() {
    compare "$1" "$ours lha -e $2 out" "cd out && lhasa eq ../$2" "bsdtar -xf $2 -C out" \
        "7z e -y -bso0 -bsp0 -oout $2"
}

# Text-like files of 200 bytes to 4 KB, and some that do not compress.
make_small_files() {
    mkdir -p small
    (cd small && awk 'BEGIN {
        srand(7)
        for (i = 0; i < 10000; i++) {
            name = sprintf("F%05d.DAT", i)
            size = 200 + int(rand() * 3800)
            line = ""
            while (length(line) < size) line = line "RECORD " int(rand() * 100000) " OF THE GAME DATA\r\n"
            printf "%s", substr(line, 1, size) > name
            close(name)
        }
    }')
    head -c 4000000 /dev/urandom | split -b 4000 -a 3 - small/N
}

# Text, zeros and noise in stretches, as a large data file looks.
make_big_file() {
    local out=$1 mb=$2 i
    : > "$out"
    for ((i = 0; i < mb; i += 8)); do
        {
            yes "LINE $i OF A LONG DATA FILE WITH SOME TEXT IN IT" | head -c $((3 << 20))
            head -c $((2 << 20)) /dev/zero
            head -c $((3 << 20)) /dev/urandom
        } >> "$out"
    done
    truncate -s "${mb}M" "$out"
}

for part in "${parts[@]}"; do
    case $part in
    small)
        make_small_files
        # -lh5- by jlha: bsdtar and 7z are the peers, and they must read it.
        (cd small && zip -q -j ../small.zip * && jlha ao5q ../small5.lzh * >/dev/null 2>&1 &&
            jlha ao7q ../small7.lzh * >/dev/null 2>&1)
        extract_zip "ZIP, 10,000 small files ($(du -h small.zip | cut -f1))" small.zip
        extract_lzh "-lh5-, 10,000 small files ($(du -h small5.lzh | cut -f1))" small5.lzh
        extract_lzh "-lh7-, 10,000 small files ($(du -h small7.lzh | cut -f1))" small7.lzh
        rm -rf small small.zip small5.lzh small7.lzh
        ;;
    big)
        mkdir -p bigin
        make_big_file bigin/BIG.DAT "$big_mb"
        (cd bigin && zip -q ../big.zip BIG.DAT && jlha ao5q ../big5.lzh BIG.DAT >/dev/null 2>&1 &&
            jlha ao7q ../big7.lzh BIG.DAT >/dev/null 2>&1)
        rm -rf bigin
        extract_zip "ZIP, one member of $big_mb MiB" big.zip
        extract_lzh "-lh5-, one member of $big_mb MiB" big5.lzh
        extract_lzh "-lh7-, one member of $big_mb MiB" big7.lzh
        rm -f big.zip big5.lzh big7.lzh
        ;;
    big-zip)
        mkdir -p bigin
        make_big_file bigin/BIG.DAT "$big_mb"
        (cd bigin && zip -q ../big.zip BIG.DAT)
        rm -rf bigin
        extract_zip "ZIP, one member of $big_mb MiB" big.zip
        rm -f big.zip
        ;;
    rezip)
        mkdir -p rezip
        (cd rezip && for i in $(seq 1 290); do head -c 340000 /dev/urandom > "F$i.DAT"; done &&
            for i in $(seq 1 60); do yes "LINE $i OF THE GAME DATA FILE" | head -c 340000 > "T$i.TXT"; done &&
            zip -q -j ../base.zip ./*)
        change='cp base.zip rezip/GAME.ZIP && echo "saved $RANDOM" >> rezip/T7.TXT'
        hyperfine --style basic --runs "$runs" --warmup 1 --prepare "$change" --export-csv "$work/result.csv" \
            "cd rezip && $ours zip GAME.ZIP [FT]*" "cd rezip && zip -q -u GAME.ZIP [FT]*" >/dev/null
        mapfile -t times < <(medians "$work/result.csv")
        echo "Rezip of one changed file into a ZIP of $(du -h base.zip | cut -f1)"
        printf '  ours %.3f s, zip -u %.3f s, ratio %.2f\n' "${times[0]}" "${times[1]}" \
            "$(echo "${times[0]} / ${times[1]}" | bc -l)"
        rm -rf rezip base.zip
        ;;
    lha-add)
        mkdir -p addin
        make_big_file addin/BIG.DAT "$big_mb"
        # Peak memory from GNU time; the median time from hyperfine.
        (cd addin && /usr/bin/time -f '%M' -o ../ours.mem "$ours" lha ../ours.lzh BIG.DAT >/dev/null &&
            /usr/bin/time -f '%M' -o ../jlha.mem jlha ao5q ../jlha.lzh BIG.DAT >/dev/null 2>&1)
        hyperfine --style basic --runs "$runs" --prepare 'rm -f ours.lzh jlha.lzh' --export-csv "$work/result.csv" \
            "cd addin && $ours lha ../ours.lzh BIG.DAT" "cd addin && jlha ao5q ../jlha.lzh BIG.DAT" >/dev/null
        mapfile -t times < <(medians "$work/result.csv")
        (cd addin && "$ours" lha ../ours.lzh BIG.DAT >/dev/null && jlha ao5q ../jlha.lzh BIG.DAT >/dev/null 2>&1)
        ours_size=$(stat -c %s ours.lzh)
        jlha_size=$(stat -c %s jlha.lzh)
        echo "lha a of one file of $big_mb MiB"
        printf '  time: ours %.2f s, jlha %.2f s, ratio %.2f\n' "${times[0]}" "${times[1]}" \
            "$(echo "${times[0]} / ${times[1]}" | bc -l)"
        printf '  peak memory: ours %d MiB, jlha %d MiB\n' $(($(cat ours.mem) / 1024)) $(($(cat jlha.mem) / 1024))
        printf '  size: ours %d, jlha %d, ratio %.4f\n' "$ours_size" "$jlha_size" \
            "$(echo "$ours_size / $jlha_size" | bc -l)"
        rm -rf addin ours.lzh jlha.lzh
        ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
    esac
done
