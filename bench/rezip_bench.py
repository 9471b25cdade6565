#!/usr/bin/env python3
"""Rezip of one changed file into a 100 MB ZIP, against Info-ZIP's zip -u
(or into a 100 MB LZH archive, against jLHA's lha u).

    bench/rezip_bench.py [BUILD_DIR] [RUNS] [zip|lzh]    (defaults: build/dev, 7, zip)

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

With lzh, the archive is made by our own lha a (-lh5-) and the peer is
jlha u (jLHA, which runs in a Java virtual machine: its start-up is part
of its time); results are checked with lhasa t and lhasa p.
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


def check(archive, expected, lzh):
    tester = ["lhasa", "t", archive] if lzh else ["unzip", "-tqq", archive]
    printer = ["lhasa", "p", archive, CHANGED.lower()] if lzh else ["unzip", "-p", archive, CHANGED]
    subprocess.run(tester, check=True, stdout=subprocess.DEVNULL)
    got = subprocess.run(printer, check=True, stdout=subprocess.PIPE).stdout
    if lzh:
        # lhasa p puts three lines naming the member before its content.
        got = got.split(b"\n", 3)[3]
    if got != expected:
        sys.exit(f"{archive}: {CHANGED} does not hold the changed content")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    lzh = len(sys.argv) > 3 and sys.argv[3] == "lzh"
    ours = os.path.abspath(os.path.join(build, "qlb-archive"))
    if not os.access(ours, os.X_OK):
        sys.exit(f"no {ours}: build the qlb-archive target first")
    for tool in ("jlha", "lhasa") if lzh else ("zip", "unzip"):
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
        base = os.path.join(work, "base.lzh" if lzh else "base.zip")
        if lzh:
            subprocess.run([ours, "lha", base] + names, cwd=src, check=True, stdout=subprocess.DEVNULL)
        else:
            subprocess.run(["zip", "-q", "-j", base] + names, cwd=src, check=True)
        changed = member_bytes(rnd)
        with open(os.path.join(src, CHANGED), "wb") as f:
            f.write(changed)
        run_archive = os.path.join(work, "RUN.LZH" if lzh else "RUN.ZIP")
        peer = "jlha u" if lzh else "zip -u"
        times = {"ours": [], peer: []}
        commands = {
            "ours": [ours, "lha" if lzh else "zip", run_archive, CHANGED],
            peer: ["jlha", "u", run_archive, CHANGED] if lzh else ["zip", "-q", "-u", run_archive, CHANGED],
        }
        for _ in range(runs):
            for label in ("ours", peer):
                shutil.copyfile(base, run_archive)
                times[label].append(timed(commands[label], src))
                check(run_archive, changed, lzh)
        size_mb = os.path.getsize(base) / 1e6
        ours_s = statistics.median(times["ours"])
        theirs_s = statistics.median(times[peer])
        kind = "LZH archive" if lzh else "ZIP"
        print(f"Rezip of one 336 KiB member into a {size_mb:.1f} MB {kind} of {MEMBERS} members, median of {runs}:")
        print(f"  ours   {ours_s:.3f} s  (runs: {' '.join(f'{t:.3f}' for t in times['ours'])})")
        print(f"  {peer} {theirs_s:.3f} s  (runs: {' '.join(f'{t:.3f}' for t in times[peer])})")
        print(f"  ratio  {ours_s / theirs_s:.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
