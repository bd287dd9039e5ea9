#!/usr/bin/env python3
"""Writes the look-up tables of the morphological anti-aliasing stage into
game/mods/brindlemoor/data/kiln/textures/smaa: smaa_area.raw (160 x 560
texels of two bytes) and smaa_search.raw (66 x 33 texels of one byte). Rows
are written from texture row 0 (texture coordinate v = 0) up; the shaders
(shaders/smaa_*.shader) read them with the same layout.

Terms: an edge line is a run of pixel edges of one row (the lower edges of a
row of pixels) or of one column (their left edges). "This side" is the row
or column of the pixel being shaded, "the other side" the neighbour across
the edge. At each end of the line a crossing edge may turn the silhouette
towards this side, towards the other side, or both ways.

smaa_area.raw, left half (columns 0 to 79), straight lines: seven blocks of
80 rows, one per sample offset (0, -1/4, 1/4, -1/8, 1/8, -3/8, 3/8 of a
pixel; the shaders take block 0). Within a block, a 5 x 5 grid of 16 x 16
tiles: the tile column is the end code at the lower end of the line, the
tile row the end code at the upper end, where an end code is 3 for a
crossing edge on this side, 1 for one on the other side, 4 for both and 0
for none (2 is not made and stays empty). Within a tile, the column is the
distance d1 from the pixel to the lower end and the row the distance d2 to
the upper end (0 to 15 pixels). The line is rebuilt as the method defines
it: an end with a crossing edge on one side is the midpoint of that
crossing edge, half a pixel off the edge line towards that side; with
crossings at both ends on opposite sides one segment joins them (a Z);
otherwise each such end is joined to the middle of the line (an L, or a U
for two ends on the same side); ends without a crossing edge, or with
crossings both ways, add no segment. The first byte is the area between the
rebuilt line and the edge that lies on this side within the pixel (how much
of the other side's colour the pixel takes), the second the area on the
other side (how much of this pixel's colour its neighbour across the edge
takes), both times 255.

smaa_area.raw, right half (columns 80 to 159), diagonal lines: the same
seven offset blocks of 80 rows, each a 4 x 4 grid of 20 x 20 tiles. A
diagonal line is a staircase of pixels from (0, 0) to (n, n), n = d1 + d2,
inside the shape below and to the right of it, the shaded pixel being
(d1, d1); the tile column is the lower end's code, the tile row the upper
end's, the code's bit 0 set when that end's last step is horizontal and
bit 1 when it is vertical. The rebuilt line joins the middle of the last
step at each end ((-1/2, 0) or (0, -1/2) from the lower-left corner of pixel
(0, 0), (n + 1/2, n + 1) or (n + 1, n + 1/2) from the upper-right corner of
pixel (n, n); an end with both bits or neither runs through that corner).
The first byte is the part of pixel (d1, d1) above the line (the outside
colour it takes), the second the part of the pixel above it, (d1, d1 + 1),
below the line (the inside colour that one takes), measured on a 32 x 32
grid of points in each pixel, times 255.

smaa_search.raw: a search along an edge line fetches two pixels at once with
bilinear filtering, three quarters of the nearer one and a quarter of the
farther, and gets for the pair a mean edge value e (edges along the line)
and a mean crossing value c (edges across it). Columns 0 to 32 are searches
towards lower coordinates and 33 to 65 towards higher ones, the column in
each half being round(32 c), the row round(32 e). A texel holds, times 127,
how many of the two pixels (0, 1 or 2) the line still covers: towards lower
coordinates a pixel's crossing ends the line after it, towards higher ones
before it.
"""
import os
import sys

ORTHO_SIZE, ORTHO_TILES = 16, 5
DIAG_SIZE, DIAG_TILES = 20, 4
OFFSETS = [0.0, -0.25, 0.25, -0.125, 0.125, -0.375, 0.375]
AREA_WIDTH, AREA_HEIGHT = 160, 80 * len(OFFSETS)
SEARCH_WIDTH, SEARCH_HEIGHT = 66, 33


def segment_areas(start, end, left, right):
    """The parts of the line from start to end (points (t, h)) over the
    interval [left, right] of t on either side of h = 0: (positive, negative)."""
    (t0, h0), (t1, h1) = start, end
    a, b = max(left, t0), min(right, t1)
    if b <= a:
        return 0.0, 0.0

    def height(t):
        return h0 + (h1 - h0) * (t - t0) / (t1 - t0)

    points = [a, b]
    ha, hb = height(a), height(b)
    if ha * hb < 0:
        points.insert(1, a + (b - a) * ha / (ha - hb))
    positive = negative = 0.0
    for p, q in zip(points, points[1:]):
        mean = (height(p) + height(q)) / 2 * (q - p)
        if mean > 0:
            positive += mean
        else:
            negative -= mean
    return positive, negative


def end_height(code):
    """Where the rebuilt line meets an end: +1/2 towards this side, -1/2
    towards the other, None for no crossing or crossings both ways."""
    return {3: 0.5, 1: -0.5}.get(code)


def ortho_area(e1, e2, d1, d2, offset):
    length = d1 + d2 + 1
    h1, h2 = end_height(e1), end_height(e2)
    segments = []
    if h1 is not None and h2 is not None and h1 != h2:
        segments.append(((0.0, h1 + offset), (length, h2 + offset)))
    else:
        if h1 is not None:
            segments.append(((0.0, h1 + offset), (length / 2, offset)))
        if h2 is not None:
            segments.append(((length / 2, offset), (length, h2 + offset)))
    positive = negative = 0.0
    for start, end in segments:
        p, n = segment_areas(start, end, d1, d1 + 1)
        positive += p
        negative += n
    return positive, negative


def diagonal_area(e1, e2, d1, d2, offset):
    n = d1 + d2
    (x0, y0) = {1: (-0.5, 0.0), 2: (0.0, -0.5)}.get(e1, (0.0, 0.0))
    (x1, y1) = {1: (n + 0.5, n + 1.0), 2: (n + 1.0, n + 0.5)}.get(e2, (n + 1.0, n + 1.0))
    steps = 32

    def share(bottom, above):
        count = 0
        for i in range(steps):
            for j in range(steps):
                x = d1 + (i + 0.5) / steps
                y = bottom + (j + 0.5) / steps + offset
                side = (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0)
                count += (side > 0) if above else (side < 0)
        return count / steps ** 2

    return share(d1, True), share(d1 + 1, False)


def byte(value):
    return max(0, min(255, int(round(value * 255))))


def area_texture():
    texels = [[(0, 0)] * AREA_WIDTH for _ in range(AREA_HEIGHT)]
    for block, offset in enumerate(OFFSETS):
        top = block * 80
        for e1 in (0, 1, 3, 4):
            for e2 in (0, 1, 3, 4):
                for d1 in range(ORTHO_SIZE):
                    for d2 in range(ORTHO_SIZE):
                        area = ortho_area(e1, e2, d1, d2, offset)
                        row = top + e2 * ORTHO_SIZE + d2
                        texels[row][e1 * ORTHO_SIZE + d1] = tuple(map(byte, area))
        for e1 in range(DIAG_TILES):
            for e2 in range(DIAG_TILES):
                for d1 in range(DIAG_SIZE):
                    for d2 in range(DIAG_SIZE):
                        area = diagonal_area(e1, e2, d1, d2, offset)
                        row = top + e2 * DIAG_SIZE + d2
                        texels[row][80 + e1 * DIAG_SIZE + d1] = tuple(map(byte, area))
    return bytes(v for row in texels for texel in row for v in texel)


def covered(lower, near_edge, far_edge, near_cross, far_cross):
    """How many of the pair the line covers, walking towards lower or higher
    coordinates."""
    if lower:
        if not near_edge:
            return 0
        if near_cross or not far_edge:
            return 1
        return 2
    if near_cross or not near_edge:
        return 0
    if far_cross or not far_edge:
        return 1
    return 2


def search_texture():
    texels = [[0] * SEARCH_WIDTH for _ in range(SEARCH_HEIGHT)]
    for half, lower in ((0, True), (1, False)):
        for near_edge in (0, 1):
            for far_edge in (0, 1):
                for near_cross in (0, 1):
                    for far_cross in (0, 1):
                        e = 0.75 * near_edge + 0.25 * far_edge
                        c = 0.75 * near_cross + 0.25 * far_cross
                        n = covered(lower, near_edge, far_edge, near_cross, far_cross)
                        texels[int(round(32 * e))][half * 33 + int(round(32 * c))] = n * 127
    return bytes(v for row in texels for v in row)


def main():
    # Another folder may be named, so that a test can compare with the game's.
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, 'game', 'mods', 'brindlemoor', 'data', 'kiln', 'textures', 'smaa')
    os.makedirs(folder, exist_ok=True)
    area = area_texture()
    assert len(area) == AREA_WIDTH * AREA_HEIGHT * 2
    search = search_texture()
    assert len(search) == SEARCH_WIDTH * SEARCH_HEIGHT
    with open(os.path.join(folder, 'smaa_area.raw'), 'wb') as out:
        out.write(area)
    with open(os.path.join(folder, 'smaa_search.raw'), 'wb') as out:
        out.write(search)


if __name__ == '__main__':
    main()
