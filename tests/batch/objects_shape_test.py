#!/usr/bin/python3
"""The objects CSV's shape and colour columns against scikit-image, scipy and numpy.

Each object found by scipy's label is measured on its own mask, as a
person would with the field's tools: skimage.measure.perimeter_crofton
(directions=4) for the perimeter, binary_fill_holes and label (with the
light pixels' connectivity) for the holes, scipy.spatial.ConvexHull on the
corners of its pixel squares for the hull, the largest distance between two
hull vertices by trying every pair for the Feret diameter, and numpy means
of its colour samples. Every column must print as the program prints it:
three decimals with a tie rounded up, whole numbers exact. Run by ctest
with the program's path.
"""

import csv
import itertools
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from decimal import ROUND_HALF_UP, Decimal

import numpy as np
from PIL import Image
from scipy import ndimage
from scipy.spatial import ConvexHull
from skimage.measure import perimeter_crofton

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
CROSS = ndimage.generate_binary_structure(2, 1)
SQUARE = ndimage.generate_binary_structure(2, 2)
SLOPE = 0.0625  # mm2 a pixel: perimeters in mm are a quarter of those in pixels


def colours(dark, seed):
    """Random colours the packed rule under --limit 128 sees as dark exactly
    where `dark` holds: blue at most 100 there, at least 160 elsewhere."""
    rng = np.random.default_rng(seed)
    rgb = rng.integers(0, 256, size=dark.shape + (3,), dtype=np.uint8)
    rgb[..., 2] = np.where(dark, rng.integers(0, 101, dark.shape), rng.integers(160, 256, dark.shape))
    return rgb


def write_bmp(path, rgb):
    """A 24-bit BMP stored bottom-up, as most are."""
    height, width, _ = rgb.shape
    row_bytes = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        row = rgb[y, :, ::-1].tobytes()
        pixels += row + b"\0" * (row_bytes - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def texts(value):
    """The three-decimal texts `value` may print as: one, or both neighbours
    when it lies within 1e-9 (relative) of a tie."""
    exact = Decimal(value)
    out = {str(exact.quantize(Decimal("0.001"), rounding=ROUND_HALF_UP))}
    scaled = value * 1000
    if abs(scaled - math.floor(scaled) - 0.5) <= 1e-9 * max(scaled, 1):
        out |= {f"{math.floor(scaled) / 1000:.3f}", f"{math.ceil(scaled) / 1000:.3f}"}
    return out


def expected_shapes(dark, rgb, connectivity):
    structure = SQUARE if connectivity == 8 else CROSS
    light_structure = CROSS if connectivity == 8 else SQUARE
    labels, count = ndimage.label(dark, structure)
    first = ndimage.minimum(np.arange(dark.size).reshape(dark.shape), labels, np.arange(1, count + 1))
    slices = ndimage.find_objects(labels)
    out = []
    for i in np.argsort(first, kind="stable"):
        rows, cols = slices[i]
        own = np.pad(labels[rows, cols] == i + 1, 1)
        pixels = int(own.sum())
        perimeter = perimeter_crofton(own, directions=4)
        filled = ndimage.binary_fill_holes(own, light_structure)
        holes = ndimage.label(filled & ~own, light_structure)[1]
        ys, xs = np.nonzero(own)
        corners = np.unique(np.concatenate([np.stack([xs + dx, ys + dy], 1) for dx in (0, 1) for dy in (0, 1)]), axis=0)
        hull = ConvexHull(corners)
        vertices = corners[hull.vertices].astype(np.int64)
        feret = max(math.sqrt(float(((a - b) ** 2).sum())) for a, b in itertools.combinations(vertices, 2))
        samples = rgb[rows, cols][labels[rows, cols] == i + 1].astype(np.float64)
        out.append({
            "perimeter_px": perimeter,
            "perimeter_mm": perimeter * math.sqrt(SLOPE),
            "circularity": 4 * math.pi * pixels / perimeter ** 2,
            "holes": holes,
            "hull_area_px": hull.volume,
            "solidity": pixels / hull.volume,
            "feret_max_px": feret,
            "mean_r": samples[:, 0].mean(),
            "mean_g": samples[:, 1].mean(),
            "mean_b": samples[:, 2].mean(),
        })
    return out


def disc(radius):
    size = 2 * radius + 7
    y, x = np.mgrid[0:size, 0:size]
    return np.hypot(x - size // 2, y - size // 2) <= radius


def rotated_square(side, degrees):
    size = int(side * 1.5) + 6
    y, x = np.mgrid[0:size, 0:size] - size / 2 + 0.5
    a = math.radians(degrees)
    u, v = x * math.cos(a) + y * math.sin(a), -x * math.sin(a) + y * math.cos(a)
    return (abs(u) <= side / 2) & (abs(v) <= side / 2)


def spiral():
    dark = np.zeros((61, 61), bool)
    x, y, dx, dy, step = 30, 30, 1, 0, 2
    while step < 60:
        for _ in range(2):
            for _ in range(step):
                if 0 <= x < 61 and 0 <= y < 61:
                    dark[y, x] = True
                x, y = x + dx, y + dy
            dx, dy = -dy, dx
        step += 4
    return dark


class ShapeColumnsAgainstScikitImage(unittest.TestCase):
    def check(self, dark, connectivity, seed=0, bmp=False, marked=False, lesions=False):
        rgb = colours(dark, seed)
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "picture.bmp" if bmp else "picture.png")
            if bmp:
                write_bmp(picture, rgb)
            else:
                Image.fromarray(rgb, "RGB").save(picture)
            objects = os.path.join(folder, "objects.csv")
            # A marked copy has the scan paint the dark pixels: the colours are
            # still those decoded.
            extra = ["--marked", os.path.join(folder, "marked")] if marked else []
            # With a lesion rule the leaves are labelled beside their lesions:
            # the same shapes and colours.
            extra += ["--lesion-rule", "brightness", "--lesion-limit", "40"] if lesions else []
            run = subprocess.run([PROGRAM, "--limit", "128", "--slope", str(SLOPE), "--intercept", "0", *extra,
                                  "--objects", objects, "--connectivity", str(connectivity), picture],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(objects, newline="") as f:
                lines = list(csv.DictReader(f))
        want = expected_shapes(dark, rgb, connectivity)
        self.assertEqual(len(lines), len(want))
        for number, (line, o) in enumerate(zip(lines, want), 1):
            for name, value in o.items():
                if name == "holes":
                    self.assertEqual(int(line[name]), value, f"{name} of object {number}")
                else:
                    self.assertIn(line[name], texts(value), f"{name} of object {number}: {value!r}")
        return lines

    def test_discs(self):
        for radius in (1, 2, 5, 10, 50, 200, 500):
            with self.subTest(radius=radius):
                self.check(disc(radius), 8, seed=radius)

    def test_squares_turned_from_0_to_45_degrees(self):
        for degrees in (0, 10, 22.5, 30, 45):
            with self.subTest(degrees=degrees):
                self.check(rotated_square(40, degrees), 8, seed=int(degrees))
                self.check(rotated_square(40, degrees), 4, seed=int(degrees), bmp=True)

    def test_rings_combs_and_a_spiral(self):
        y, x = np.mgrid[0:151, 0:151]
        rings = (np.hypot(x - 75, y - 75).astype(int) // 5) % 2 == 1
        comb = np.zeros((40, 61), bool)
        comb[:, ::2] = True
        comb[-1] = True
        for dark in (rings, comb, spiral()):
            for connectivity in (8, 4):
                self.check(dark, connectivity)

    def test_noise_at_half_with_both_connectivities_top_down_and_bottom_up(self):
        dark = np.random.default_rng(7).random((120, 170)) < 0.5
        for connectivity in (8, 4):
            self.check(dark, connectivity, seed=connectivity)
            self.check(dark, connectivity, seed=connectivity, bmp=True, marked=True)
            self.check(dark, connectivity, seed=connectivity, lesions=True)


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit("usage: objects_shape_test.py SKOTULA_MEASURE")
    unittest.main()
