#!/usr/bin/env python3
"""Writes a ZIP holding one Shrink (method 1) member of SIZE bytes of 'a':
LZW as PKZIP 1.x wrote it, codes of 9 to 13 bits, the code size raised by
the control code 256 followed by 1. Once the table is full every further
code is the longest string, so the stream is small and quick to make.
    make_shrink_zip.py ARCHIVE SIZE"""
import struct, sys, zlib

def shrink_runs(size):
    codes = []
    length = 0          # bytes covered so far
    code, string = 97, 1
    codes.append(97); length = 1
    next_free = 257
    while length < size:
        # The next code is the string one longer than the last, while the
        # table has room; then the longest string again and again.
        if next_free < 8192:
            want = min(next_free - 255, size - length)
            c = next_free if want == next_free - 255 else (97 if want == 1 else 255 + want)
            next_free += 1
        else:
            want = min(8192 - 256, size - length)
            c = 8191 if want == 8192 - 256 else (97 if want == 1 else 255 + want)
        codes.append(c)
        length += want
    return codes

def pack(codes):
    out = bytearray(); acc = 0; bits = 0; width = 9
    def put(v, w):
        nonlocal acc, bits
        acc |= v << bits; bits += w
        while bits >= 8:
            out.append(acc & 0xFF); acc >>= 8; bits -= 8
    for c in codes:
        while c >= (1 << width):
            put(256, width); put(1, width); width += 1
        put(c, width)
    if bits: out.append(acc & 0xFF)
    return bytes(out)

def main():
    path, size = sys.argv[1], int(sys.argv[2])
    packed = pack(shrink_runs(size))
    crc = 0
    chunk = b'a' * (1 << 20)
    left = size
    while left:
        n = min(left, len(chunk)); crc = zlib.crc32(chunk[:n], crc); left -= n
    name = b'BIG.DAT'
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 1, 0, 0x21, crc, len(packed), size, len(name), 0) + name
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 10, 10, 0, 1, 0, 0x21, crc, len(packed), size,
                          len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(packed), 0)
    open(path, 'wb').write(local + packed + central + end)

main()
