#!/usr/bin/env python3
"""The run check's picture test against drawn pictures: the world as it
should look passes; each way the world can be missing fails its own check."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_run_picture  # noqa: E402

WIDTH, HEIGHT = 320, 180
SKY = (150, 180, 225)
GRASS = (96, 150, 66)
DARK_GRASS = (20, 30, 15)
SHIRT = (52, 96, 168)
STONE = (118, 118, 112)
WHITE = (240, 240, 236)
YELLOW = (235, 205, 100)


def picture(ground=GRASS, walkers=3, block=True, marks=True, slab=False):
    """Sky over the top quarter, the field below with a rim of sky at the
    sides, walkers as small blue boxes, the block as a grey one, and the
    marks as a white strip and a yellow square."""
    rows = [[SKY] * WIDTH for _ in range(HEIGHT)]
    for y in range(HEIGHT // 4, HEIGHT):
        for x in range(20, WIDTH - 20):
            rows[y][x] = ground

    def box(x0, y0, w, h, colour):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                rows[y][x] = colour

    for i in range(walkers):
        box(100 + 50 * i, 100, 3, 4, SHIRT)
    if block:
        box(150, 70, 14, 14, STONE)
    if marks:
        box(130, 50, 50, 5, WHITE)
        box(40, 120, 20, 20, YELLOW)
    if slab:
        box(0, 0, 60, 45, (0, 0, 0))
    return rows


class CheckRunPictureTest(unittest.TestCase):
    CASES = [
        ('the world', picture(), []),
        ('no entities', picture(walkers=0, block=False), ['walkers', 'block']),
        ('no walkers', picture(walkers=0), ['walkers']),
        ('no block', picture(block=False), ['block']),
        ('no marks', picture(marks=False), ['marks', 'stockpile']),
        ('sky only', [[SKY] * WIDTH for _ in range(HEIGHT)],
         ['lower two thirds', 'walkers', 'block', 'marks', 'stockpile']),
        # The yellow square still drawn stands on a field of its own.
        ('an unlit field', picture(ground=DARK_GRASS),
         ['lower two thirds', 'walkers', 'block', 'marks', 'black area']),
        ('a black slab', picture(slab=True), ['black area']),
    ]

    def test_each_picture_fails_only_its_checks(self):
        for name, rows, expected in self.CASES:
            with self.subTest(name):
                failures = check_run_picture.check(WIDTH, HEIGHT, rows)
                self.assertEqual([f.split(':')[0].split(' at ')[0] for f in failures], expected,
                                 failures)

    def test_the_reference_picture_passes(self):
        here = os.path.dirname(os.path.abspath(__file__))
        reference = os.path.join(here, '..', '..', '..', 'tests', 'run_check', 'reference.png')
        width, height, rows = check_run_picture.read_png(reference)
        self.assertEqual((width, height), (1280, 720))
        self.assertEqual(check_run_picture.check(width, height, rows), [])


if __name__ == '__main__':
    unittest.main()
