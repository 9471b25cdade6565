#!/usr/bin/env python3
"""Writes the small seeds kept in fuzz/corpus: PKZIP 1.x members taken from
the test archives in tests/testdata (in the decoder targets' input layout),
and hand-made terminal input, menu files and data for the -lh5- round trip.
Run from the project root as `python3 fuzz/make_seeds.py [TESTDATA]`,
TESTDATA being the folder of test archives (tests/testdata when not given)."""
import os
import shutil
import struct
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTDATA = ""  # TESTDATA/zip, set from the command line
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
LARGEST_DECLARED = 256 * 1024
LARGEST_STORED = 16 * 1024


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as out:
        out.write(data)


def legacy_members():
    for folder, _, files in os.walk(TESTDATA):
        for name in sorted(files):
            if not name.lower().endswith(".zip"):
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                raw = f.read()
            try:
                infos = zipfile.ZipFile(path).infolist()
            except zipfile.BadZipFile:
                continue
            for info in infos:
                if info.compress_type not in range(1, 7) or info.flag_bits & 1:
                    continue
                at = info.header_offset
                if raw[at:at + 4] != b"PK\x03\x04":
                    continue
                name_bytes, extra_bytes = struct.unpack_from("<HH", raw, at + 26)
                start = at + 30 + name_bytes + extra_bytes
                stored = raw[start:start + info.compress_size]
                if info.file_size > LARGEST_DECLARED or len(stored) > LARGEST_STORED:
                    continue
                yield name, info, stored


def decoder_seeds():
    count = {}
    for archive, info, stored in legacy_members():
        method = info.compress_type
        if method == 1:
            target, options = "unshrink", 0
        elif method <= 5:
            target, options = "unreduce", method - 2
        else:
            target, options = "explode", info.flag_bits & 6
        if count.get(target, 0) >= 8:
            continue
        count[target] = count.get(target, 0) + 1
        size = info.file_size
        header = bytes([options, 0, size & 0xFF, (size >> 8) & 0xFF, (size >> 16) & 0xFF])
        label = "".join(c if c.isascii() and (c.isalnum() or c in "._-") else "_"
                        for c in "%s-%s" % (archive, info.filename))
        write(target, label, header + stored)


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lzh_level0(name, data):
    """One stored (-lh0-) member with a level 0 header."""
    rest = b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), 0x21210000, 0x20, 0)
    rest += bytes([len(name)]) + name + struct.pack("<H", crc16(data))
    return bytes([len(rest), sum(rest) & 0xFF]) + rest + data


def archive_seeds():
    # Member names that try to leave the target, and a plain one.
    names = [b"../OUT.TXT", b"/ABS.TXT", b"C:\\DRIVE.TXT", b"SUB/../../UP.TXT", b"GOOD.TXT", b".HIDDEN"]
    lzh = b"".join(lzh_level0(n, b"saved game " + n) for n in names) + b"\0"
    write("lzh_archive", "escaping-names.lzh", lzh)
    zip_path = os.path.join(CORPUS, "zip_archive", "escaping-names.zip")
    os.makedirs(os.path.dirname(zip_path), exist_ok=True)
    with zipfile.ZipFile(zip_path, "w") as z:
        for n in names:
            info = zipfile.ZipInfo(n.decode(), date_time=(1994, 5, 1, 12, 0, 0))
            z.writestr(info, b"saved game " + n, compress_type=zipfile.ZIP_DEFLATED)


def hand_made_seeds():
    keys = {
        "letters": b"abcQZ09 \r\t\x7f\x08",
        "cursor-keys": b"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1bOA\x1bOM\x1b[1;5A",
        "tilde-keys": b"\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[11~\x1b[21~\x1b[[A\x1b[[E",
        "sgr-mouse": b"\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<2;80;25M\x1b[<35;1;1M\x1b[<64;3;3M",
        "x10-mouse": b"\x1b[M !!\x1b[M\"\x7f\x7f\x1b[M#00",
        "utf8-and-alt": "é½░▒\u2500".encode() + b"\x1bq\x1b1\x1b0\x1b\x1b",
        "lone-esc": b"\x1b",
        "reports": b"\x1b[?1;2c\x1b[>0;95;0c\x1b]0;title\x07",
    }
    for name, data in keys.items():
        write("terminal_input", name, data + b"\x01\x02\x03\x04")
    menus = {
        "example": b"2\r\nx\r\nGAME\r\ngame.exe\r\nWP\r\nwp.exe\r\n",
        "separate-drive": b"1\r\nd\r\nSAVES\r\nplay.bat\r\n",
        "long-lines": b"3\r\nx\r\nANAMEMUCHTOOLONG\r\nprog.exe\r\nB\r\n",
        "short-file": b"5\r\nx\r\nONE\r\n",
        "empty-drive-line": b"2222N\rb\n\n",
        "ctrl-z": b"1\r\nx\r\nGAME\r\ngame.exe\r\n\x1aJUNK\r\n",
        "nul-in-names": b"2222NH222222222222222222222222NH2N\0\0" + b"22\n",
    }
    for name, data in menus.items():
        write("menu_file", name, data)
    text = b"".join(b"line %d of a saved game, score %d\n" % (i, i * 37 % 1000) for i in range(300))
    lh5 = {
        "text": text,
        "runs": b"a" * 3000 + b"b" * 300 + b"ab" * 500,
        "short": b"hello",
        "binary": bytes((i * 73 + (i >> 5)) & 0xFF for i in range(5000)),
    }
    for name, data in lh5.items():
        write("lh5_round_trip", name, data)


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit("usage: make_seeds.py [TESTDATA] (the folder of test archives)")
    testdata = sys.argv[1] if len(sys.argv) == 2 else os.path.join(ROOT, "tests", "testdata")
    TESTDATA = os.path.join(testdata, "zip")
    if not os.path.isdir(TESTDATA):
        sys.exit("no test data at " + TESTDATA)
    for target in ("unshrink", "unreduce", "explode"):
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
    decoder_seeds()
    archive_seeds()
    hand_made_seeds()
