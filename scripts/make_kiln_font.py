#!/usr/bin/env python3
"""Writes the text nodes' font into game/mods/brindlemoor/data/kiln/fonts:
toast_text.png (the glyphs, white in alpha) and toast_text.fnt (their
metrics), drawn from DejaVu Sans at 20 points (Debian's fonts-dejavu-core,
drawn through python3-pil).

The metrics file has one "<Font" line and one " <Char" line per glyph of the
printable ASCII range. A glyph's rect is its ink box in the texture, counted
from the top-left corner; its offset places that box from the pen and from
the top of the line, and its width is the pen's advance. The engine uploads
a file's first row at v = 0, and text samples rect y at v = y / height: the
picture is stored top row first, as drawn."""
import os

from PIL import Image, ImageDraw, ImageFont

FACE = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
POINTS = 20
TEXTURE = (256, 128)
PAD = 1  # empty texels around each glyph, so that filtering takes nothing of a neighbour
ENTITIES = {'"': '&quot;', '&': '&amp;', '<': '&lt;', '>': '&gt;'}


def glyphs(font):
    """(character, advance, ink box from the pen at the line's top) per
    character. The box is taken from the drawn glyph: the face's own boxes
    are looser than its ink."""
    margin = POINTS
    for code in range(32, 127):
        char = chr(code)
        advance = int(round(font.getlength(char)))
        scratch = Image.new('L', (4 * POINTS, 4 * POINTS), 0)
        ImageDraw.Draw(scratch).text((margin, margin), char, font=font, fill=255, anchor='la')
        box = scratch.getbbox()
        if box is None:
            yield char, advance, (0, 0, 0, 0)
        else:
            yield char, advance, tuple(v - margin for v in box)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    folder = os.path.join(root, 'game', 'mods', 'brindlemoor', 'data', 'kiln', 'fonts')
    os.makedirs(folder, exist_ok=True)
    font = ImageFont.truetype(FACE, POINTS)
    ascent, descent = font.getmetrics()
    picture = Image.new('RGBA', TEXTURE, (255, 255, 255, 0))
    coverage = Image.new('L', TEXTURE, 0)
    draw = ImageDraw.Draw(coverage)
    lines = ['<Font texWidth="%d" texHeight="%d" size="%d" family="%s" height="%d">'
             % (TEXTURE[0], TEXTURE[1], POINTS, font.getname()[0], ascent + descent)]
    x, y, row_height = PAD, PAD, 0
    for char, advance, (left, top, right, bottom) in glyphs(font):
        width, height = right - left, bottom - top
        if width <= 0 or height <= 0:
            rect = (0, 0, 0, 0)
            left = top = 0
        else:
            if x + width + PAD > TEXTURE[0]:
                x, y, row_height = PAD, y + row_height + PAD, 0
            assert y + height + PAD <= TEXTURE[1], 'the glyphs do not fit the texture'
            draw.text((x - left, y - top), char, font=font, fill=255, anchor='la')
            rect = (x, y, width, height)
            x += width + PAD
            row_height = max(row_height, height)
        lines.append(' <Char width="%d" offset="%d %d" rect="%d %d %d %d" code="%s"/>'
                     % ((advance, left, top) + rect + (ENTITIES.get(char, char),)))
    lines.append('</Font>')
    picture.putalpha(coverage)
    picture.save(os.path.join(folder, 'toast_text.png'), optimize=True)
    with open(os.path.join(folder, 'toast_text.fnt'), 'w', newline='\n') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
