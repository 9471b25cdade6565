#!/usr/bin/env python3
"""Rezip of one changed file into a 100 MB ZIP, against Info-ZIP's zip -u.

    bench/rezip_bench.py [BUILD_DIR] [RUNS]     (defaults: build/dev, 7)

The archive holds 400 members made by Info-ZIP's zip (about two thirds of
each is noise it stores or barely deflates, the rest words it deflates),
about 100 MB in all. Each run starts from a fresh copy of it, with the
page cache written back (sync) before the clock starts, and times the
update of one 336 KiB member whose content changed: our pkzip
(qlb-archive, which writes a work file, flushes it to the disk, reads it
back and renames it over the archive) and `zip -u` (which writes a work
file and renames it, without flushing or reading back). The two
alternate run by run; the figures are medians, the ratio is ours over
zip -u's (below 1: ours is faster). Both results are checked with
unzip -t and by the changed member's content.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MEMBERS = 400
MEMBER_BYTES = 336 * 1024
CHANGED = "SAVE0123.DAT"


def member_bytes(rnd):
    words = [b"saved ", b"game ", b"level ", b"score ", b"hero ", b"DOS\r\n", b"the ", b"of "]
    noise = rnd.randbytes(MEMBER_BYTES * 2 // 3)
    text = b"".join(rnd.choice(words) for _ in range(MEMBER_BYTES // 15))
    return (noise + text)[:MEMBER_BYTES]


def timed(command, cwd):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def check(archive, work, expected):
    subprocess.run(["unzip", "-tqq", archive], check=True, stdout=subprocess.DEVNULL)
    got = subprocess.run(["unzip", "-p", archive, CHANGED], check=True, stdout=subprocess.PIPE).stdout
    if got != expected:
        sys.exit(f"{archive}: {CHANGED} does not hold the changed content")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    ours = os.path.abspath(os.path.join(build, "qlb-archive"))
    if not os.access(ours, os.X_OK):
        sys.exit(f"no {ours}: build the qlb-archive target first")
    for tool in ("zip", "unzip"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")
    work = tempfile.mkdtemp(prefix="rezip-bench-", dir=os.environ.get("QLB_BENCH_DIR"))
    try:
        src = os.path.join(work, "src")
        os.mkdir(src)
        rnd = random.Random(13)
        names = []
        for i in range(MEMBERS):
            name = f"SAVE{i:04d}.DAT"
            with open(os.path.join(src, name), "wb") as f:
                f.write(member_bytes(rnd))
            names.append(name)
        base = os.path.join(work, "base.zip")
        subprocess.run(["zip", "-q", "-j", base] + names, cwd=src, check=True)
        changed = member_bytes(rnd)
        with open(os.path.join(src, CHANGED), "wb") as f:
            f.write(changed)
        run_zip = os.path.join(work, "RUN.ZIP")
        times = {"ours": [], "zip -u": []}
        commands = {"ours": [ours, "zip", run_zip, CHANGED], "zip -u": ["zip", "-q", "-u", run_zip, CHANGED]}
        for _ in range(runs):
            for label in ("ours", "zip -u"):
                shutil.copyfile(base, run_zip)
                times[label].append(timed(commands[label], src))
                check(run_zip, work, changed)
        size_mb = os.path.getsize(base) / 1e6
        ours_s = statistics.median(times["ours"])
        theirs_s = statistics.median(times["zip -u"])
        print(f"Rezip of one 336 KiB member into a {size_mb:.1f} MB ZIP of {MEMBERS} members, median of {runs}:")
        print(f"  ours   {ours_s:.3f} s  (runs: {' '.join(f'{t:.3f}' for t in times['ours'])})")
        print(f"  zip -u {theirs_s:.3f} s  (runs: {' '.join(f'{t:.3f}' for t in times['zip -u'])})")
        print(f"  ratio  {ours_s / theirs_s:.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
