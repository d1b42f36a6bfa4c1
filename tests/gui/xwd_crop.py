#!/usr/bin/env python3
"""Cuts a rectangle out of a TrueColor screen dump in the X window dump
format (as xwd -root writes it) and writes it as a PNG.
   xwd_crop.py DUMP X Y WIDTH HEIGHT OUT.png"""
import struct
import sys
import zlib


def read_dump(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    byte_order = fields[7]
    if bits_per_pixel not in (24, 32):
        raise SystemExit("only 24 or 32 bits per pixel are read, not %d" % bits_per_pixel)
    pixels = data[header_size + 12 * ncolors:]
    return width, height, bytes_per_line, byte_order, bits_per_pixel // 8, pixels


def crop(dump, x, y, w, h):
    width, height, stride, byte_order, size, pixels = dump
    rows = []
    for row in range(max(y, 0), min(y + h, height)):
        line = pixels[row * stride:(row + 1) * stride]
        out = bytearray([0])
        for col in range(max(x, 0), min(x + w, width)):
            b = line[size * col:size * col + size]
            # Least significant byte first: blue, green, red (and a pad byte).
            r, g, bl = (b[2], b[1], b[0]) if byte_order == 0 else (b[-3], b[-2], b[-1])
            out += bytes((r, g, bl))
        rows.append(bytes(out))
    return min(x + w, width) - max(x, 0), len(rows), b"".join(rows)


def write_png(path, w, h, raw):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


if __name__ == "__main__":
    dump, x, y, w, h, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    write_png(out, *crop(read_dump(dump), x, y, w, h))
