#!/usr/bin/env python3
"""Writes the engine's overlay textures into game/mods/brindlemoor/data/kiln/textures:
font.png (16 x 16 cells of 16 pixels, a 3 x 5 pixel face drawn three times as
large, white in alpha) and white.png (the panels' plain texture).

The engine uploads a file's first row at v = 0, while text takes character
row 0 from the top of the texture at v = 1: font.png holds its grid upside
down, code 0 in the bottom left corner."""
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


if __name__ == '__main__':
    main()
