"""Writes a PNG of one X window, found by its title, on the display in
DISPLAY: `python3 screenshot.py TITLE OUT.png`. Takes it with xwd (x11-apps)
and turns xwd's image of a true-colour display into PNG with the standard
library alone."""

import struct
import subprocess
import sys
import zlib


def xwd_to_rgb(data):
    fields = struct.unpack('>25I', data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colours = fields[19]
    if bits_per_pixel != 32:
        raise SystemExit(f'screenshot: {bits_per_pixel} bits a pixel; only 32 are read')
    pixels = data[header_size + 12 * colours:]
    order = '<' if byte_order == 0 else '>'
    shift = lambda mask: (mask & -mask).bit_length() - 1
    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + 4 * width]
        row = bytearray()
        for (value,) in struct.iter_unpack(order + 'I', line):
            row += bytes(((value >> s) & 0xFF) for s in shifts)
        rows.append(bytes(row))
    return width, height, rows


def png(width, height, rows):
    def chunk(tag, body):
        return struct.pack('>I', len(body)) + tag + body + struct.pack('>I', zlib.crc32(tag + body))
    raw = b''.join(b'\0' + row for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    title, out = sys.argv[1], sys.argv[2]
    data = subprocess.run(['xwd', '-silent', '-name', title], check=True,
                          capture_output=True).stdout
    with open(out, 'wb') as f:
        f.write(png(*xwd_to_rgb(data)))


if __name__ == '__main__':
    main()
