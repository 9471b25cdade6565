#!/usr/bin/env python3
"""A whole launch as the user sees it: the real zipqlb / lhaqlb in a
pseudo-terminal of 80x25 whose reader only discards the bytes (so no
terminal emulator's cost is counted), against the peer's extraction plus
`rm -rf` in the same run. Prints the median of each and the ratio.

    bench/launch_pty_bench.py [--build DIR] [--runs N] [PART...]

Parts (default: files folders):
  files     10,000 small files in 10 folders, ZIP (vs unzip -qq) and LZH
            (vs lhasa eq)
  folders   ZIP archives of 1,000 / 5,000 / 10,000 empty folders (vs the
            fastest of unzip -qq and bsdtar); QLB_BENCH_FOLDERS=N,M,...
            sets the counts
QLB_BENCH_DIR: where the archives and scratch directories go (default: the
system's temporary directory). The peers write to /dev/null.

The launched program is a host script that only exits; Rezip is off, so the
launch is: extraction, the program, the clean-up. Time runs from the key
that picks the entry to the scratch directory being gone. Needs zip, lha
(to make the LZH archive), unzip, lhasa and bsdtar.
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

SCRATCH = "__kq__"
PROGRAM = "#!/bin/sh\nexit 0\n"
WAIT_S = 600
COUNTS = [int(n) for n in os.environ.get("QLB_BENCH_FOLDERS", "1000,5000,10000").split(",")]


def drain(fd, timeout_s):
    """Reads and discards whatever the program wrote within timeout_s;
    returns the bytes' tail (for start-up detection) or None at the end."""
    ready, _, _ = select.select([fd], [], [], timeout_s)
    if not ready:
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return None


def launch_once(program, home):
    """Starts `program` in `home` in a pseudo-terminal, picks entry A once
    the menu is up, and returns the seconds until the scratch directory is
    gone again."""
    scratch = os.path.join(home, SCRATCH)
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", QLB_DOSBOX="none")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(home)
        os.execve(program, [program], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    try:
        seen = b""
        deadline = time.monotonic() + 30
        while b"Selection" not in seen:
            if time.monotonic() > deadline:
                raise RuntimeError("the menu did not appear")
            chunk = drain(fd, 0.1)
            if chunk is None:
                raise RuntimeError("the program ended before its menu")
            seen = (seen + chunk)[-64:]
        # What is left of the first frame goes too.
        while drain(fd, 0.05):
            pass
        start = time.monotonic()
        os.write(fd, b"a")
        began = False
        deadline = start + WAIT_S
        while True:
            chunk = drain(fd, 0.002)
            if chunk is None:
                raise RuntimeError("the program ended during the launch")
            present = os.path.isdir(scratch)
            began = began or present or os.path.exists(os.path.join(home, "RAN"))
            if began and not present:
                elapsed = time.monotonic() - start
                break
            if time.monotonic() > deadline:
                raise RuntimeError("the launch did not end")
        os.write(fd, b"q")
        while drain(fd, 1.0) is not None:
            pass
        return elapsed
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(fd)


def peer_once(command, home):
    """The peer extracts into a fresh folder of `home`, which `rm -rf` then
    removes; returns the seconds for both."""
    out = os.path.join(home, "peer")
    os.mkdir(out)
    start = time.monotonic()
    subprocess.run(command(out), cwd=out, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["rm", "-rf", out], check=True)
    return time.monotonic() - start


def make_game(home, archive, members, lzh):
    """The archive `archive` in `home` with `members` (relative paths; a
    trailing '/' is an empty folder) and the script RUN.EXE that the menu's
    one entry starts, which marks that it ran."""
    source = tempfile.mkdtemp(dir=home)
    for name in members:
        path = os.path.join(source, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"%s\n" % name.encode() * 8)
    with open(os.path.join(source, "RUN.EXE"), "w") as f:
        f.write(PROGRAM.replace("exit 0", ": > ../RAN; exit 0"))
    os.chmod(os.path.join(source, "RUN.EXE"), 0o755)
    names = sorted(os.listdir(source))
    target = os.path.join(home, archive)
    if lzh:
        subprocess.run(["lha", "a", target] + names, cwd=source, check=True, stdout=subprocess.DEVNULL)
    else:
        subprocess.run(["zip", "-q", "-r", target] + names, cwd=source, check=True)
    shutil.rmtree(source)
    menu = "LHAQLB.LUP" if lzh else "ZIPQLB.LUP"
    with open(os.path.join(home, menu), "wb") as f:
        f.write(b"1\r\nx\r\nGAME\r\nRUN.EXE\r\n")


def compare(title, build, program, home, peers, runs):
    ours = []
    peer_times = {name: [] for name, _ in peers}
    for _ in range(runs):
        ran = os.path.join(home, "RAN")
        if os.path.exists(ran):
            os.remove(ran)
        ours.append(launch_once(os.path.join(build, program), home))
        if os.path.exists(os.path.join(home, SCRATCH)):
            raise RuntimeError("the scratch directory stayed")
        for name, command in peers:
            peer_times[name].append(peer_once(command, home))
    mine = statistics.median(ours)
    print(title)
    print(f"  {program + ' launch':40s} {mine:9.3f} s")
    best = None
    for name, times in peer_times.items():
        median = statistics.median(times)
        best = median if best is None else min(best, median)
        print(f"  {name:40s} {median:9.3f} s")
    print(f"  ratio ours / fastest peer: {mine / best:.2f}")
    sys.stdout.flush()


def small_files():
    return [f"F{i // 1000:02d}/FILE{i:04d}.DAT" for i in range(10000)]


def run_files(build, runs, root):
    for lzh in (False, True):
        home = tempfile.mkdtemp(dir=root)
        archive = "GAME.LZH" if lzh else "GAME.ZIP"
        make_game(home, archive, small_files(), lzh)
        path = os.path.join(home, archive)
        if lzh:
            peers = [("lhasa e + rm -rf", lambda out: ["lhasa", "eq", path])]
        else:
            peers = [("unzip -qq + rm -rf", lambda out: ["unzip", "-qq", path, "-d", out])]
        compare(f"launch of 10,000 small files, {'LZH' if lzh else 'ZIP'}", build,
                "lhaqlb" if lzh else "zipqlb", home, peers, runs)
        shutil.rmtree(home)


def run_folders(build, runs, root):
    for count in COUNTS:
        home = tempfile.mkdtemp(dir=root)
        make_game(home, "GAME.ZIP", [f"D{i:05d}/" for i in range(count)], False)
        path = os.path.join(home, "GAME.ZIP")
        peers = [("unzip -qq + rm -rf", lambda out: ["unzip", "-qq", path, "-d", out]),
                 ("bsdtar + rm -rf", lambda out: ["bsdtar", "-xf", path, "-C", out])]
        compare(f"launch of {count:,} empty folders, ZIP", build, "zipqlb", home, peers, runs)
        shutil.rmtree(home)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("parts", nargs="*", default=["files", "folders"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    root = tempfile.mkdtemp(dir=os.environ.get("QLB_BENCH_DIR"))
    try:
        for part in args.parts:
            {"files": run_files, "folders": run_folders}[part](build, args.runs, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
