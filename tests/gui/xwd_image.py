"""Reads a screen capture in the X window dump format (what xwd writes, 24- or
32-bit TrueColor, ZPixmap) and writes PNG files, with the standard library only."""
import struct
import zlib


class Capture:
    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows  # rows: list of bytes, RGB

    def pixel(self, x, y):
        row = self.rows[y]
        return tuple(row[3 * x:3 * x + 3])

    def paste(self, other, left, top):
        """Lays other over this capture with its top-left corner at left, top."""
        for y in range(max(0, top), min(self.height, top + other.height)):
            x0, x1 = max(0, left), min(self.width, left + other.width)
            if x0 >= x1:
                continue
            row = bytearray(self.rows[y])
            row[3 * x0:3 * x1] = other.rows[y - top][3 * (x0 - left):3 * (x1 - left)]
            self.rows[y] = bytes(row)

    def crop(self, left, top, width, height):
        rows = [r[3 * left:3 * (left + width)] for r in self.rows[top:top + height]]
        return Capture(width, height, rows)


def read_xwd(path):
    data = open(path, 'rb').read()
    fields = struct.unpack('>25I', data[:100])
    header_size, version, pixmap_format, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colormap_entries = fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError('unsupported capture: version %d, format %d, %d bits' %
                         (version, pixmap_format, bits_per_pixel))
    offset = header_size + 12 * colormap_entries
    step = bits_per_pixel // 8
    shifts = [(m & -m).bit_length() - 1 for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + step * width]
        out = bytearray(3 * width)
        for x in range(width):
            v = int.from_bytes(line[step * x:step * x + step], 'little' if byte_order == 0 else 'big')
            out[3 * x] = (v >> shifts[0]) & 0xFF
            out[3 * x + 1] = (v >> shifts[1]) & 0xFF
            out[3 * x + 2] = (v >> shifts[2]) & 0xFF
        rows.append(bytes(out))
    return Capture(width, height, rows)


def write_png(capture, path):
    raw = b''.join(b'\0' + r for r in capture.rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', capture.width, capture.height, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(png)


if __name__ == '__main__':
    import sys
    write_png(read_xwd(sys.argv[1]), sys.argv[2])
