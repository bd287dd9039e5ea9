#!/usr/bin/env python3
"""Writes the engine's textures into game/mods/brindlemoor/data/kiln/textures:
font.png (16 x 16 cells of 16 pixels, a 3 x 5 pixel face drawn three times as
large, white in alpha), white.png (the panels' plain texture) and
save_screenshot.jpg (the save-game picture of devices that cannot read back
what they draw: a landscape of sky, hills and blocks).

The engine uploads a file's first row at v = 0, while text takes character
row 0 from the top of the texture at v = 1: font.png holds its grid upside
down, code 0 in the bottom left corner."""
import math
import os
import struct
import zlib

GLYPHS = {
    '0': ['###', '#.#', '#.#', '#.#', '###'], '1': ['.#.', '##.', '.#.', '.#.', '###'],
    '2': ['###', '..#', '###', '#..', '###'], '3': ['###', '..#', '.##', '..#', '###'],
    '4': ['#.#', '#.#', '###', '..#', '..#'], '5': ['###', '#..', '###', '..#', '###'],
    '6': ['###', '#..', '###', '#.#', '###'], '7': ['###', '..#', '.#.', '.#.', '.#.'],
    '8': ['###', '#.#', '###', '#.#', '###'], '9': ['###', '#.#', '###', '..#', '###'],
    'A': ['.#.', '#.#', '###', '#.#', '#.#'], 'B': ['##.', '#.#', '##.', '#.#', '##.'],
    'C': ['.##', '#..', '#..', '#..', '.##'], 'D': ['##.', '#.#', '#.#', '#.#', '##.'],
    'E': ['###', '#..', '##.', '#..', '###'], 'F': ['###', '#..', '##.', '#..', '#..'],
    'G': ['.##', '#..', '#.#', '#.#', '.##'], 'H': ['#.#', '#.#', '###', '#.#', '#.#'],
    'I': ['###', '.#.', '.#.', '.#.', '###'], 'J': ['..#', '..#', '..#', '#.#', '.#.'],
    'K': ['#.#', '#.#', '##.', '#.#', '#.#'], 'L': ['#..', '#..', '#..', '#..', '###'],
    'M': ['#.#', '###', '###', '#.#', '#.#'], 'N': ['##.', '#.#', '#.#', '#.#', '#.#'],
    'O': ['.#.', '#.#', '#.#', '#.#', '.#.'], 'P': ['##.', '#.#', '##.', '#..', '#..'],
    'Q': ['.#.', '#.#', '#.#', '##.', '.##'], 'R': ['##.', '#.#', '##.', '#.#', '#.#'],
    'S': ['.##', '#..', '.#.', '..#', '##.'], 'T': ['###', '.#.', '.#.', '.#.', '.#.'],
    'U': ['#.#', '#.#', '#.#', '#.#', '###'], 'V': ['#.#', '#.#', '#.#', '#.#', '.#.'],
    'W': ['#.#', '#.#', '###', '###', '#.#'], 'X': ['#.#', '#.#', '.#.', '#.#', '#.#'],
    'Y': ['#.#', '#.#', '.#.', '.#.', '.#.'], 'Z': ['###', '..#', '.#.', '#..', '###'],
    ':': ['...', '.#.', '...', '.#.', '...'], '.': ['...', '...', '...', '...', '.#.'],
    ',': ['...', '...', '...', '.#.', '#..'], '-': ['...', '...', '###', '...', '...'],
    '+': ['...', '.#.', '###', '.#.', '...'], '=': ['...', '###', '...', '###', '...'],
    '/': ['..#', '..#', '.#.', '#..', '#..'], '%': ['#.#', '..#', '.#.', '#..', '#.#'],
    '(': ['.#.', '#..', '#..', '#..', '.#.'], ')': ['.#.', '..#', '..#', '..#', '.#.'],
    '[': ['##.', '#..', '#..', '#..', '##.'], ']': ['.##', '..#', '..#', '..#', '.##'],
    '_': ['...', '...', '...', '...', '###'], '#': ['#.#', '###', '#.#', '###', '#.#'],
}


def png(width, height, rgba_rows):
    raw = b''.join(b'\0' + bytes(row) for row in rgba_rows)
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def zigzag():
    """The 64 block positions (row * 8 + column) in zigzag order."""
    order = []
    for diagonal in range(15):
        cells = [(y, diagonal - y) for y in range(8) if 0 <= diagonal - y < 8]
        # Odd diagonals run down to the left, even ones up to the right.
        order += [y * 8 + x for y, x in (cells if diagonal % 2 else reversed(cells))]
    return order


def jpeg(width, height, rgb_rows, step=3):
    """A baseline JPEG of 8-bit RGB rows: YCbCr without subsampling, one flat
    quantiser `step` for every coefficient and fixed-length Huffman codes (4
    bits for the 12 DC sizes, 8 for the 162 AC symbols), so that no table of
    the standard's examples is needed. Sizes are multiples of 8."""
    assert width % 8 == 0 and height % 8 == 0
    order = zigzag()
    dc_symbols = list(range(12))
    ac_symbols = [0x00, 0xf0] + [(run << 4) | size for run in range(16) for size in range(1, 11)]
    dc_codes = {symbol: (code, 4) for code, symbol in enumerate(dc_symbols)}
    ac_codes = {symbol: (code, 8) for code, symbol in enumerate(ac_symbols)}
    cosines = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]
    scale = [math.sqrt(0.5) if u == 0 else 1.0 for u in range(8)]

    planes = [[], [], []]
    for row in rgb_rows:
        y_row, cb_row, cr_row = [], [], []
        for x in range(width):
            r, g, b = row[3 * x:3 * x + 3]
            y_row.append(0.299 * r + 0.587 * g + 0.114 * b)
            cb_row.append(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)
            cr_row.append(0.5 * r - 0.418688 * g - 0.081312 * b + 128)
        for plane, values in zip(planes, (y_row, cb_row, cr_row)):
            plane.append(values)

    bits = []

    def put(code, length):
        bits.extend((code >> (length - 1 - i)) & 1 for i in range(length))

    def magnitude(value):
        size = abs(value).bit_length()
        return size, (value if value >= 0 else value + (1 << size) - 1)

    previous = [0, 0, 0]
    for top in range(0, height, 8):
        for left in range(0, width, 8):
            for c, plane in enumerate(planes):
                block = [plane[top + y][left + x] - 128 for y in range(8) for x in range(8)]
                coefficients = []
                for v in range(8):
                    for u in range(8):
                        total = sum(block[y * 8 + x] * cosines[u][x] * cosines[v][y]
                                    for y in range(8) for x in range(8))
                        coefficients.append(int(round(total * scale[u] * scale[v] / 4 / step)))
                zz = [coefficients[i] for i in order]
                size, value = magnitude(zz[0] - previous[c])
                previous[c] = zz[0]
                put(*dc_codes[size])
                if size:
                    put(value, size)
                run = 0
                last = max([i for i in range(1, 64) if zz[i]], default=0)
                for i in range(1, last + 1):
                    if zz[i] == 0:
                        run += 1
                        continue
                    while run > 15:
                        put(*ac_codes[0xf0])
                        run -= 16
                    size, value = magnitude(zz[i])
                    put(*ac_codes[(run << 4) | size])
                    put(value, size)
                    run = 0
                if last < 63:
                    put(*ac_codes[0x00])
    bits.extend([1] * (-len(bits) % 8))
    data = bytearray()
    for i in range(0, len(bits), 8):
        byte = int(''.join(map(str, bits[i:i + 8])), 2)
        data.append(byte)
        if byte == 0xff:
            data.append(0)  # stuffed, so that no marker is read in the data

    def segment(marker, body):
        return struct.pack('>BBH', 0xff, marker, len(body) + 2) + body

    def counts(codes):
        per_length = [0] * 16
        for _, length in codes.values():
            per_length[length - 1] += 1
        return bytes(per_length)

    components = b''.join(struct.pack('>BBB', i + 1, 0x11, 0) for i in range(3))
    return (b'\xff\xd8'
            + segment(0xe0, b'JFIF\0' + struct.pack('>BBBHHBB', 1, 1, 0, 1, 1, 0, 0))
            + segment(0xdb, b'\0' + bytes([step] * 64))
            + segment(0xc0, struct.pack('>BHHB', 8, height, width, 3) + components)
            + segment(0xc4, b'\x00' + counts(dc_codes) + bytes(dc_symbols)
                      + b'\x10' + counts(ac_codes) + bytes(ac_symbols))
            + segment(0xda, b'\x03' + b''.join(struct.pack('>BB', i + 1, 0) for i in range(3))
                      + b'\x00\x3f\x00')
            + bytes(data) + b'\xff\xd9')


def save_screenshot():
    """256 x 144: a sky fading to the horizon, two rows of hills and three
    blocks standing on the nearer one."""
    width, height = 256, 144
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            far = 84 + 10 * math.sin(x / 23.0) + 6 * math.sin(x / 9.0 + 1)
            near = 104 + 8 * math.sin(x / 31.0 + 2)
            if y >= near:
                shade = (y - near) / (height - near)
                colour = (70 - 30 * shade, 130 - 50 * shade, 50 - 20 * shade)
            elif y >= far:
                colour = (90, 140, 110)
            else:
                t = y / far
                colour = (60 + 140 * t, 110 + 110 * t, 200 + 40 * t)
            for left, size in ((40, 14), (58, 10), (190, 18)):
                base = 104 + 8 * math.sin((left + size / 2) / 31.0 + 2)
                if left <= x < left + size and base - size <= y < base:
                    colour = (150, 110, 70) if y >= base - size + 3 else (90, 160, 60)
            row += [max(0, min(255, int(round(v)))) for v in colour]
        rows.append(row)
    return jpeg(width, height, rows)


def font():
    size, cell, scale = 256, 16, 3
    alpha = [[0] * size for _ in range(size)]
    for code in range(32, 128):
        glyph = GLYPHS.get(chr(code).upper())
        if not glyph:
            continue
        # Cells counted from the top: the row is the code's high four bits.
        left, top = (code & 15) * cell + 3, (code >> 4) * cell + 1
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit != '#':
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        alpha[top + gy * scale + dy][left + gx * scale + dx] = 255
    rows = [[v for a in row for v in (255, 255, 255, a)] for row in alpha]
    return png(size, size, rows[::-1])


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    folder = os.path.join(root, 'game', 'mods', 'brindlemoor', 'data', 'kiln', 'textures')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'font.png'), 'wb') as out:
        out.write(font())
    with open(os.path.join(folder, 'white.png'), 'wb') as out:
        out.write(png(4, 4, [[255] * 16 for _ in range(4)]))
    with open(os.path.join(folder, 'save_screenshot.jpg'), 'wb') as out:
        out.write(save_screenshot())


if __name__ == '__main__':
    main()
