#!/usr/bin/python3
"""skotula-measure --objects against scipy.ndimage on noise pictures.

A second, independent reference beside the flood fill of the C++ tests:
scipy's label for the objects, binary_fill_holes (with the light pixels'
connectivity) for each object's holes. Run by ctest with the program's path.
"""

import csv
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from scipy import ndimage

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
CROSS = ndimage.generate_binary_structure(2, 1)
SQUARE = ndimage.generate_binary_structure(2, 2)


def write_bmp(path, dark):
    """A 24-bit BMP, stored bottom-up as most are: dark pixels grey 20, others 235."""
    height, width = dark.shape
    row_bytes = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        row = np.where(dark[y], 20, 235).astype(np.uint8).repeat(3).tobytes()
        pixels += row + b"\0" * (row_bytes - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def expected_objects(dark, connectivity, min_pixels):
    structure = SQUARE if connectivity == 8 else CROSS
    light_structure = CROSS if connectivity == 8 else SQUARE
    labels, count = ndimage.label(dark, structure)
    height, width = dark.shape
    index = np.arange(1, count + 1)
    first = ndimage.minimum(np.arange(dark.size).reshape(dark.shape), labels, index)
    slices = ndimage.find_objects(labels)
    objects = []
    for i in np.argsort(first, kind="stable"):
        rows, cols = slices[i]
        own = np.pad(labels[rows, cols] == i + 1, 1)
        pixels = int(own.sum())
        holes = int(ndimage.binary_fill_holes(own, light_structure).sum()) - pixels
        ys, xs = np.nonzero(labels[rows, cols] == i + 1)
        objects.append({
            "pixels": pixels,
            "left": cols.start, "top": rows.start,
            "width": cols.stop - cols.start, "height": rows.stop - rows.start,
            "centroid_x": (xs + cols.start).mean(), "centroid_y": (ys + rows.start).mean(),
            "touches_edge": int(rows.start == 0 or cols.start == 0 or rows.stop == height or cols.stop == width),
            "hole_pixels": holes,
        })
    kept = [o for o in objects if o["pixels"] >= min_pixels]
    for number, o in enumerate(kept, 1):
        o["object"] = number
    return kept


class ObjectsAgainstScipy(unittest.TestCase):
    def check(self, dark, connectivity, min_pixels=0):
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "noise.bmp")
            objects = os.path.join(folder, "objects.csv")
            write_bmp(picture, dark)
            run = subprocess.run([PROGRAM, "--format", "csv", "--limit", "128", "--slope", "0.5", "--intercept", "0",
                                  "--objects", objects, "--connectivity", str(connectivity),
                                  "--min-object-pixels", str(min_pixels), picture],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(objects, newline="") as f:
                lines = list(csv.DictReader(f))
        want = expected_objects(dark, connectivity, min_pixels)
        self.assertEqual(len(lines), len(want))
        for line, o in zip(lines, want):
            self.assertEqual(line["file"], picture)
            for key in ("object", "pixels", "left", "top", "width", "height", "touches_edge", "hole_pixels"):
                self.assertEqual(int(line[key]), o[key], f"{key} of object {o['object']}")
            self.assertEqual(line["area_mm2"], f"{0.5 * o['pixels']:.2f}")
            for key in ("centroid_x", "centroid_y"):
                self.assertAlmostEqual(float(line[key]), o[key], delta=0.0006)

    def test_noise_at_half_with_eight_neighbours(self):
        self.check(np.random.default_rng(1).random((230, 310)) < 0.5, 8)

    def test_noise_at_half_with_four_neighbours(self):
        self.check(np.random.default_rng(2).random((230, 310)) < 0.5, 4)

    def test_sparse_noise_with_a_floor(self):
        self.check(np.random.default_rng(3).random((400, 170)) < 0.3, 8, min_pixels=3)

    def test_rings_within_rings(self):
        y, x = np.mgrid[0:201, 0:201]
        radius = np.hypot(x - 100, y - 100)
        dark = (radius.astype(int) // 6) % 2 == 1
        self.check(dark, 8)
        self.check(dark, 4)


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit("usage: objects_scipy_test.py SKOTULA_MEASURE")
    unittest.main()
