#!/usr/bin/env python3
"""Draws the program's icon: a blue rounded tile with a white arrow coming down
into a tray. Writes an .ico with a 32 x 32 and a 16 x 16 image at 8 bits per
pixel (a fixed 256-colour palette) and a 1-bit transparency mask."""
import struct
import sys

SS = 4  # supersampling per axis


def palette():
    colours = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    # the tile's gradient, so that it shows without bands
    top, bottom = (70, 140, 230), (20, 60, 150)
    colours += [tuple(int(a + (b - a) * i / 39) for a, b in zip(top, bottom)) for i in range(40)]
    return colours  # 216 + 40 = 256


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shape(u, v):
    """Colour at (u, v) in the unit square, or None outside the tile."""
    if not inside_round_rect(u, v, 0.03, 0.03, 0.97, 0.97, 0.18):
        return None
    top, bottom = (70, 140, 230), (20, 60, 150)
    t = v
    base = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
    white = (255, 255, 255)
    # the arrow: a shaft and a head
    if 0.42 <= u <= 0.58 and 0.16 <= v <= 0.50:
        return white
    if 0.44 <= v <= 0.66 and abs(u - 0.5) <= (0.66 - v) * 1.2:
        return white
    # the tray: a U below the arrow
    if 0.72 <= v <= 0.82 and 0.20 <= u <= 0.80:
        return white
    if 0.58 <= v <= 0.82 and (0.20 <= u <= 0.29 or 0.71 <= u <= 0.80):
        return white
    return base


def render(size, pal):
    pixels, mask = [], []
    for y in range(size):
        row, mrow = [], []
        for x in range(size):
            acc, hits = [0, 0, 0], 0
            for sy in range(SS):
                for sx in range(SS):
                    c = shape((x + (sx + 0.5) / SS) / size, (y + (sy + 0.5) / SS) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits * 2 < SS * SS:
                row.append(0)
                mrow.append(1)
                continue
            c = tuple(a / hits for a in acc)
            best = min(range(256), key=lambda i: sum((pal[i][k] - c[k]) ** 2 for k in range(3)))
            row.append(best)
            mrow.append(0)
        pixels.append(row)
        mask.append(mrow)
    return pixels, mask


def image(size, pal):
    pixels, mask = render(size, pal)
    xor_stride = (size + 3) & ~3
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    andm = bytearray()
    for y in reversed(range(size)):  # bottom-up rows
        xor += bytes(pixels[y]) + bytes(xor_stride - size)
        bits = bytearray(and_stride)
        for x, m in enumerate(mask[y]):
            if m:
                bits[x // 8] |= 0x80 >> (x % 8)
        andm += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 8, 0, len(xor) + len(andm), 0, 0, 256, 0)
    pal_bytes = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in pal)
    return header + pal_bytes + bytes(xor) + bytes(andm)


def main():
    out = sys.argv[1]
    pal = palette()
    images = [(32, image(32, pal)), (16, image(16, pal))]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, img in images:
        data += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 8, len(img), offset)
        offset += len(img)
    for _, img in images:
        data += img
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
