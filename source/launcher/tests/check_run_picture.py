#!/usr/bin/env python3
"""Checks the run check's screenshot of the test game: lit terrain over the
lower two thirds, the walkers and the block standing out from it, the
client script's white marks (the game's name, the designation's outline,
the smoke) and yellow stockpile on it, and no large black area. The limits leave room for the software rasteriser's small
differences; tests/run_check/reference.png shows a picture that passes.

  check_run_picture.py PICTURE.png

Prints one line per failed check and exits with 1 when any failed."""
import struct
import sys
import zlib


def read_png(path):
    """(width, height, rows): rows of (r, g, b) tuples, top row first. Only
    what libpng writes for a screenshot: 8 bits, RGB or RGBA, no interlace."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
        pos += 12 + length
    if header is None:
        raise ValueError('no header')
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError('unsupported PNG: depth %d, colour type %d, interlace %d'
                         % (depth, colour, interlace))
    step = 3 if colour == 2 else 4
    stride = width * step
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + guess) & 255
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def is_black(p):
    return max(p) < 40


def is_terrain(p):
    """Grass or dirt under light: green or brown, never blue like the sky,
    neither near-black nor washed out."""
    r, g, b = p
    return g >= b + 12 and r >= b and 35 <= (r + g + b) / 3 <= 225


def is_walker(p):
    """The walkers' shirts: clearly blue, unlike the ground."""
    r, g, b = p
    return b >= g + 25 and b >= r + 50


def is_stone(p):
    """The block's stone: grey, with little colour."""
    return max(p) - min(p) <= 24 and 45 <= sum(p) / 3 <= 210


def is_white(p):
    """The game's name, the designation's outline and the smoke: near white."""
    return min(p) >= 225


def is_stockpile(p):
    """The stockpile's yellow border."""
    r, g, b = p
    return r >= 200 and g >= 170 and r - b >= 80


def check(width, height, rows):
    failures = []
    top = height // 3
    lower = rows[top:]
    terrain = sum(1 for row in lower for p in row if is_terrain(p))
    share = terrain / float(len(lower) * width)
    if share < 0.5:
        failures.append('lower two thirds: %.0f%% lit terrain, want at least 50%%' % (100 * share))

    # The entities stand on the field: count their colours between the
    # leftmost and rightmost terrain pixels of each row.
    walker = stone = 0
    for row in lower:
        inside = [x for x, p in enumerate(row) if is_terrain(p)]
        if len(inside) < 2:
            continue
        for p in row[inside[0]:inside[-1] + 1]:
            walker += is_walker(p)
            stone += is_stone(p)
    if walker < 20:
        failures.append('walkers: %d blue pixels on the field, want at least 20' % walker)
    if stone < 150:
        failures.append('block: %d stone pixels on the field, want at least 150' % stone)

    # The marks the client script adds, from the engine resources the game
    # ships; the name stands over the block, above the lower two thirds.
    white = yellow = 0
    for row in rows[height // 5:]:
        inside = [x for x, p in enumerate(row) if is_terrain(p)]
        if len(inside) < 2:
            continue
        for p in row[inside[0]:inside[-1] + 1]:
            white += is_white(p)
            yellow += is_stockpile(p)
    if white < 200:
        failures.append('marks: %d white pixels on the field, want at least 200' % white)
    if yellow < 300:
        failures.append('stockpile: %d yellow pixels on the field, want at least 300' % yellow)

    cell = 40
    for y0 in range(0, height - cell + 1, cell):
        for x0 in range(0, width - cell + 1, cell):
            black = sum(1 for y in range(y0, y0 + cell) for p in rows[y][x0:x0 + cell]
                        if is_black(p))
            if black > 0.8 * cell * cell:
                failures.append('black area at (%d, %d), %d by %d pixels' % (x0, y0, cell, cell))
                return failures
    return failures


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    try:
        width, height, rows = read_png(argv[1])
    except (OSError, ValueError, zlib.error) as error:
        print('%s: %s' % (argv[1], error))
        return 1
    failures = check(width, height, rows)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
