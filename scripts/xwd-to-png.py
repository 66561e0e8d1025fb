#!/usr/bin/env python3
"""Turns an X window dump of a true-colour screen (Xvfb -fbdir keeps its screen as one) into a PNG,
optionally cut to a rectangle: xwd-to-png.py screen.xwd out.png [x y width height].
Standard library only, so that taking screenshots needs no image tool beyond Xvfb."""
import struct
import sys
import zlib


def read_xwd(data):
    # The header is 25 32-bit fields; a dump may hold them in either byte order.
    for order in (">", "<"):
        fields = struct.unpack(order + "25I", data[:100])
        if fields[1] == 7:  # XWD file version
            break
    else:
        sys.exit("not an X window dump of version 7")
    (header_size, _, pixmap_format, _, width, height, _, byte_order, _, _, _, bits_per_pixel,
     bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, ncolors) = fields[:20]
    if pixmap_format != 2 or bits_per_pixel != 32:
        sys.exit("only 32-bit ZPixmap dumps are read")
    start = header_size + 12 * ncolors
    pixel_order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for r in range(height):
        line = data[start + r * bytes_per_line: start + r * bytes_per_line + 4 * width]
        values = struct.unpack(pixel_order + "%dI" % width, line)
        row = bytearray(3 * width)
        for c, v in enumerate(values):
            row[3 * c] = (v >> shifts[0]) & 0xFF
            row[3 * c + 1] = (v >> shifts[1]) & 0xFF
            row[3 * c + 2] = (v >> shifts[2]) & 0xFF
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (3, 7):
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        width, height, rows = read_xwd(f.read())
    if len(sys.argv) == 7:
        x, y, w, h = (int(v) for v in sys.argv[3:7])
        x, y = max(0, x), max(0, y)
        w, h = min(w, width - x), min(h, height - y)
        rows = [row[3 * x: 3 * (x + w)] for row in rows[y: y + h]]
        width = w
    write_png(sys.argv[2], width, rows)


if __name__ == "__main__":
    main()
