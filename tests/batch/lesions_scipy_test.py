#!/usr/bin/python3
"""skotula-measure --lesion-rule against scipy.ndimage on coloured pictures.

The leaves are scipy's labels of the pixels the rule marks, the lesions its
labels of the leaf pixels the lesion rule marks too; each lesion belongs to
the leaf under its first pixel. Every rule is written here again from its
definition in whole numbers and fractions, so a rule pair's masks are this
file's own. Checks every column of the rows, the objects CSV and the
lesions CSV. Run by ctest with the program's path.
"""

import csv
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from decimal import ROUND_HALF_UP, Decimal
from fractions import Fraction

import numpy as np
from scipy import ndimage

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
CROSS = ndimage.generate_binary_structure(2, 1)
SQUARE = ndimage.generate_binary_structure(2, 2)
SLOPE = 0.5


def write_bmp(path, rgb):
    """A 24-bit BMP stored bottom-up."""
    height, width, _ = rgb.shape
    row_bytes = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        row = rgb[y][:, ::-1].astype(np.uint8).tobytes()
        pixels += row + b"\0" * (row_bytes - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def write_png(path, rgb):
    """An 8-bit RGB PNG: rows top-down."""
    height, width, _ = rgb.shape

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + rgb[y].astype(np.uint8).tobytes() for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rule_mask(rgb, rule, limit_text):
    """Where the rule's value is below the limit, exactly as the rules are defined."""
    r, g, b = (rgb[..., i].astype(np.int64) for i in range(3))
    limit = Fraction(limit_text.replace(",", "."))
    if rule == "packed":
        return (r + 256 * g + 65536 * b) * limit.denominator < 65793 * limit.numerator
    if rule == "brightness":
        value = (299 * r + 587 * g + 114 * b + 500) // 1000
        return value * limit.denominator < limit.numerator
    if rule == "exg":
        return (2 * g - r - b) * limit.denominator < limit.numerator
    if rule == "ngrdi":
        num, den = g - r, g + r
    elif rule == "gli":
        num, den = 2 * g - r - b, 2 * g + r + b
    elif rule == "hue":
        largest = np.maximum(np.maximum(r, g), b)
        spread = largest - np.minimum(np.minimum(r, g), b)
        red_largest = r == largest
        green_largest = ~red_largest & (g == largest)
        difference = np.where(red_largest, g - b, np.where(green_largest, b - r, r - g))
        offset = np.where(red_largest, np.where(g < b, 360, 0), np.where(green_largest, 120, 240))
        num, den = 60 * difference + offset * spread, spread
    else:
        raise ValueError(rule)
    num = np.where(den == 0, 0, num)
    den = np.where(den == 0, 1, den)
    return num * limit.denominator < limit.numerator * den


def decimals3(value):
    return str(Decimal(value).quantize(Decimal("0.001"), rounding=ROUND_HALF_UP))


def regions(mask, structure):
    """scipy's labels renumbered in the reading order of each region's first pixel."""
    labels, count = ndimage.label(mask, structure)
    if count == 0:
        return labels, []
    first = ndimage.minimum(np.arange(mask.size).reshape(mask.shape), labels, np.arange(1, count + 1))
    order = np.argsort(first, kind="stable")
    renumber = np.zeros(count + 1, np.int64)
    renumber[order + 1] = np.arange(1, count + 1)
    return renumber[labels], [int(first[i]) for i in order]


def box_columns(labels, label, where, height, width):
    """The objects CSV's columns of region `label` of `labels`, which lies in the slices `where`."""
    rows, cols = where
    ys, xs = np.nonzero(labels[rows, cols] == label)
    ys, xs = ys + rows.start, xs + cols.start
    return {
        "pixels": len(ys), "left": int(xs.min()), "top": int(ys.min()),
        "width": int(xs.max() - xs.min() + 1), "height": int(ys.max() - ys.min() + 1),
        "centroid_x": decimals3(float(xs.sum()) / len(xs)), "centroid_y": decimals3(float(ys.sum()) / len(ys)),
        "touches_edge": int(xs.min() == 0 or ys.min() == 0 or xs.max() == width - 1 or ys.max() == height - 1),
    }


def expected(rgb, rule, limit, lesion_rule, lesion_limit, connectivity, min_object=0, min_lesion=0):
    structure = SQUARE if connectivity == 8 else CROSS
    light_structure = CROSS if connectivity == 8 else SQUARE
    height, width, _ = rgb.shape
    dark = rule_mask(rgb, rule, limit)
    lesion_mask = dark & rule_mask(rgb, lesion_rule, lesion_limit)
    leaf_labels, leaf_firsts = regions(dark, structure)
    lesion_labels, lesion_firsts = regions(lesion_mask, structure)
    leaf_slices = ndimage.find_objects(leaf_labels)
    lesion_slices = ndimage.find_objects(lesion_labels)
    leaf_sizes = np.bincount(leaf_labels.ravel(), minlength=len(leaf_firsts) + 1)
    kept = [i + 1 for i in range(len(leaf_firsts)) if leaf_sizes[i + 1] >= min_object]
    number_of = {label: n for n, label in enumerate(kept, 1)}
    objects = {}
    for label in kept:
        o = box_columns(leaf_labels, label, leaf_slices[label - 1], height, width)
        rows, cols = leaf_slices[label - 1]
        padded = np.pad(leaf_labels[rows, cols] == label, 1)
        o["hole_pixels"] = int(ndimage.binary_fill_holes(padded, light_structure).sum()) - o["pixels"]
        o.update(object=number_of[label], lesion_pixels=0, lesions=0)
        objects[label] = o
    lesions = []
    lesion_sizes = np.bincount(lesion_labels.ravel(), minlength=len(lesion_firsts) + 1)
    for i, first in enumerate(lesion_firsts):
        leaf = int(leaf_labels.ravel()[first])
        if lesion_sizes[i + 1] < min_lesion or leaf not in objects:
            continue
        les = box_columns(lesion_labels, i + 1, lesion_slices[i], height, width)
        les.update(object=objects[leaf]["object"], lesion=len(lesions) + 1)
        lesions.append(les)
        objects[leaf]["lesion_pixels"] += les["pixels"]
        objects[leaf]["lesions"] += 1
    return [objects[label] for label in kept], lesions, int(dark.sum())


def area(pixels):
    return f"{SLOPE * pixels:.2f}"


class LesionsAgainstScipy(unittest.TestCase):
    def measure(self, rgb, rule, limit, lesion_rule, lesion_limit, connectivity, min_object=0, min_lesion=0,
                writer=write_bmp):
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "leaves.bmp" if writer is write_bmp else "leaves.png")
            objects = os.path.join(folder, "objects.csv")
            lesions = os.path.join(folder, "lesions.csv")
            writer(picture, rgb)
            run = subprocess.run([PROGRAM, "--format", "csv", "--rule", rule, "--limit", limit,
                                  "--slope", str(SLOPE), "--intercept", "3", "--objects", objects,
                                  "--connectivity", str(connectivity), "--min-object-pixels", str(min_object),
                                  "--lesion-rule", lesion_rule, "--lesion-limit", lesion_limit,
                                  "--min-lesion-pixels", str(min_lesion), "--lesions", lesions, picture],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(objects, newline="") as f:
                object_lines = list(csv.DictReader(f))
            with open(lesions, newline="") as f:
                lesion_lines = list(csv.DictReader(f))
            picture_rows = list(csv.DictReader(io.StringIO(run.stdout)))
        return picture, picture_rows, object_lines, lesion_lines

    def check(self, rgb, rule, limit, lesion_rule, lesion_limit, connectivity, min_object=0, min_lesion=0,
              writer=write_bmp):
        picture, rows, object_lines, lesion_lines = self.measure(rgb, rule, limit, lesion_rule, lesion_limit,
                                                                 connectivity, min_object, min_lesion, writer)
        want_objects, want_lesions, dark = expected(rgb, rule, limit, lesion_rule, lesion_limit, connectivity,
                                                    min_object, min_lesion)
        self.assertEqual(len(object_lines), len(want_objects))
        for line, o in zip(object_lines, want_objects):
            want = {**{k: str(v) for k, v in o.items()}, "file": picture, "area_mm2": area(o["pixels"]),
                    "lesion_area_mm2": area(o["lesion_pixels"])}
            severity = line.pop("severity")
            self.assertEqual(float(severity), o["lesion_pixels"] / o["pixels"], f"severity of object {o['object']}")
            self.assertFalse(severity.endswith(".0"))
            # The shape and colour columns (between hole_pixels and the
            # lesions' columns) are objects_shape_test's.
            self.assertEqual({k: v for k, v in line.items() if k in want}, want)
            self.assertEqual(len(line), len(want) + 10)
        self.assertEqual(len(lesion_lines), len(want_lesions))
        for line, les in zip(lesion_lines, want_lesions):
            want = {**{k: str(v) for k, v in les.items()}, "file": picture, "area_mm2": area(les["pixels"])}
            self.assertEqual(line, want)
        # The picture's numbers: its kept leaves' lesions over their pixels.
        (row,) = rows
        lesion_pixels = sum(o["lesion_pixels"] for o in want_objects)
        leaf_pixels = sum(o["pixels"] for o in want_objects)
        self.assertEqual(int(row["lesion_pixels"]), lesion_pixels)
        self.assertEqual(row["lesion_area_mm2"], area(lesion_pixels))
        self.assertEqual(float(row["severity"]), lesion_pixels / leaf_pixels if leaf_pixels else 0.0)
        self.assertEqual((row["lesion_rule"], row["lesion_limit"]), (lesion_rule, lesion_limit.replace(",", ".")))
        if min_object == 0:
            self.assertEqual(int(row["dark_pixels"]), leaf_pixels)
        return want_objects, want_lesions

    def test_rule_pairs_on_coloured_blocks(self):
        # Blocks of a few colours with single pixels changed: leaves and
        # lesions of every shape, joining late and at corners.
        palette = np.array([[240, 240, 235], [40, 140, 40], [120, 90, 40], [90, 60, 30], [200, 200, 60],
                            [30, 30, 200], [150, 40, 40], [60, 170, 120]], np.uint8)
        rng = np.random.default_rng(7)
        # Half the blocks paper-white, so that most rules find many leaves.
        blocks = np.where(rng.random((40, 60)) < 0.5, 0, rng.integers(1, len(palette), (40, 60)))
        rgb = palette[np.kron(blocks, np.ones((3, 3), int))]
        specks = rng.random(rgb.shape[:2]) < 0.08
        rgb[specks] = palette[rng.integers(0, len(palette), int(specks.sum()))]
        pairs = [
            ("packed", "200", "ngrdi", "0"),
            ("brightness", "180", "exg", "10"),
            ("exg", "-5", "hue", "60"),
            ("gli", "-0,1", "brightness", "60"),
            ("hue", "50", "packed", "35.5"),
            ("ngrdi", "-0.1", "gli", "-0,05"),
        ]
        for rule, limit, lesion_rule, lesion_limit in pairs:
            for connectivity in (4, 8):
                for floors in ((0, 0), (12, 3)):
                    with self.subTest(rule=rule, lesion_rule=lesion_rule, connectivity=connectivity, floors=floors):
                        self.check(rgb, rule, limit, lesion_rule, lesion_limit, connectivity,
                                   *floors, writer=write_bmp if connectivity == 8 else write_png)

    def test_a_tall_picture_of_many_bands(self):
        # Rows reach the labellers band after band, top-down (PNG) and
        # bottom-up (BMP).
        palette = np.array([[236, 236, 230], [60, 140, 40], [120, 72, 36], [150, 40, 40]], np.uint8)
        rng = np.random.default_rng(11)
        blocks = np.where(rng.random((1000, 100)) < 0.5, 0, rng.integers(1, len(palette), (1000, 100)))
        rgb = palette[np.kron(blocks, np.ones((3, 3), int))]
        for writer in (write_bmp, write_png):
            with self.subTest(writer=writer.__name__):
                self.check(rgb, "packed", "200", "ngrdi", "0", 8, 10, 2, writer=writer)

    def test_three_leaves_with_edge_touching_and_ringed_lesions(self):
        light, leaf, lesion, other = (235, 235, 230), (40, 140, 40), (130, 80, 40), (110, 60, 20)
        rgb = np.zeros((48, 64, 3), np.uint8)
        rgb[:] = light
        rgb[0:20, 0:22] = leaf           # leaf 1 at the picture's corner
        rgb[0:4, 5:9] = lesion           # a lesion at the leaf's and the picture's edge
        rgb[10:13, 10:13] = lesion       # two lesions touching at a corner only
        rgb[13:15, 13:16] = other
        rgb[6:9, 0:3] = lesion           # a lesion on the leaf's left edge
        rgb[25:45, 30:64] = leaf         # leaf 2 at the right edge, with a hole ringed by a lesion
        rgb[30:40, 40:50] = lesion
        rgb[33:37, 43:47] = light
        rgb[28:30, 60:64] = other        # a lesion at the picture's right edge
        rgb[30:46, 2:12] = leaf          # leaf 3: a U whose arms join at the foot, lesions in both arms
        rgb[30:42, 5:9] = light
        rgb[31:33, 2:4] = lesion
        rgb[31:33, 10:12] = lesion
        for connectivity in (4, 8):
            for writer in (write_bmp, write_png):
                with self.subTest(connectivity=connectivity, writer=writer.__name__):
                    objects, lesions = self.check(rgb, "packed", "200", "ngrdi", "0", connectivity, writer=writer)
                    self.assertEqual(len(objects), 3)
                    # The touching lesions are one with corners, two without.
                    self.assertEqual(len(lesions), 7 if connectivity == 8 else 8)

    def test_marked_copies_paint_lesions_yellow_and_label_severity(self):
        import cv2

        rgb = np.full((40, 60, 3), 236, np.uint8)
        rgb[5:30, 5:25] = (60, 140, 40)
        rgb[10:15, 8:12] = (120, 72, 36)
        rgb[20:22, 15:17] = (120, 72, 36)
        rgb[8:35, 35:55] = (60, 140, 40)
        rgb[12:14, 40:43] = (130, 60, 30)
        rgb[37:39, 2:4] = (120, 72, 36)   # a small leaf, all lesion, below the objects' floor
        rgb = rgb.repeat(4, axis=0).repeat(4, axis=1)  # room for the labels
        dark = rule_mask(rgb, "packed", "200")
        lesion = dark & rule_mask(rgb, "ngrdi", "0")
        dropped = np.zeros(dark.shape, bool)
        dropped[148:156, 8:16] = True
        # Leaf 1 holds 320 + 64 of its 8000 pixels in lesions, leaf 2 96 of
        # 8640; under a floor of 100 lesion pixels only the 320 are a lesion,
        # the others are specks, painted green like the leaf.
        specks = np.zeros(dark.shape, bool)
        specks[80:88, 60:68] = specks[48:56, 160:172] = True
        for floor, labels in ((0, [">1: 4.8%</text>", "<title>object 1, severity 0.048</title>", ">2: 1.1%</text>"]),
                              (100, [">1: 4.0%</text>", "<title>object 1, severity 0.04</title>", ">2: 0.0%</text>"])):
            # Rows held for the floors top-down (PNG) and bottom-up (BMP).
            writer = write_png if floor == 0 else write_bmp
            with self.subTest(floor=floor), tempfile.TemporaryDirectory() as folder:
                name = "leaves.png" if writer is write_png else "leaves.bmp"
                picture = os.path.join(folder, name)
                writer(picture, rgb)
                marked = os.path.join(folder, "marked")
                run = subprocess.run([PROGRAM, "--limit", "200", "--slope", "0.5", "--intercept", "0", "--objects",
                                      os.path.join(folder, "o.csv"), "--min-object-pixels", "80", "--lesion-rule",
                                      "ngrdi", "--lesion-limit", "0", "--min-lesion-pixels", str(floor),
                                      "--marked", marked, picture], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                painted = cv2.imread(os.path.join(marked, name + ".marked.png"))[..., ::-1]
                with open(os.path.join(marked, name + ".marked.svg"), encoding="utf-8") as f:
                    svg = f.read()
                want = rgb.copy()
                want[dark] = (0, 128, 0)
                want[lesion & ~specks if floor else lesion] = (255, 255, 0)
                want[dropped] = (255, 0, 255)
                np.testing.assert_array_equal(painted, want)
                for label in labels:
                    self.assertIn(label, svg)

    def test_the_picture_own_scale_and_a_reference_leaf(self):
        rgb = np.full((60, 90, 3), 236, np.uint8)
        for top, left, height, width in ((5, 5, 20, 25), (30, 40, 25, 40), (2, 60, 18, 28)):
            rgb[top:top + height, left:left + width] = (60, 140, 40)
        for top, left, height, width in ((10, 10, 4, 4), (35, 45, 5, 5), (45, 60, 2, 15), (4, 62, 3, 3)):
            rgb[top:top + height, left:left + width] = (120, 72, 36)
        objects, lesions, _ = expected(rgb, "packed", "200", "ngrdi", "0", 8)
        largest = max(objects, key=lambda o: o["pixels"])
        for scale in (["--scale", "dpi"], ["--reference", "largest", "--reference-area", "250"]):
            with self.subTest(scale=scale), tempfile.TemporaryDirectory() as folder:
                picture = os.path.join(folder, "leaves.bmp")
                write_bmp(picture, rgb)
                files = [os.path.join(folder, name) for name in ("o.csv", "l.csv")]
                run = subprocess.run([PROGRAM, "--format", "csv", "--limit", "200", "--objects", files[0],
                                      "--lesion-rule", "ngrdi", "--lesion-limit", "0", "--lesions", files[1], *scale,
                                      picture], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                (row,) = list(csv.DictReader(io.StringIO(run.stdout)))
                got = []
                for path in files:
                    with open(path, newline="") as f:
                        got.append(list(csv.DictReader(f)))
            mm2 = float(row["mm2_per_pixel"])
            # The reference leaf is no object, and its lesions no lesions:
            # their numbers are skipped.
            left_out = largest["object"] if "--reference" in scale else 0
            want_objects = [o for o in objects if o["object"] != left_out]
            want_lesions = [les for les in lesions if les["object"] != left_out]
            self.assertEqual([int(o["object"]) for o in got[0]], [o["object"] for o in want_objects])
            self.assertEqual([(int(les["lesion"]), int(les["object"]), int(les["pixels"])) for les in got[1]],
                             [(les["lesion"], les["object"], les["pixels"]) for les in want_lesions])
            for line, o in zip(got[0], want_objects):
                self.assertEqual(int(line["lesion_pixels"]), o["lesion_pixels"])
                self.assertAlmostEqual(float(line["lesion_area_mm2"]), mm2 * o["lesion_pixels"], delta=0.0051)
            for line, les in zip(got[1], want_lesions):
                self.assertAlmostEqual(float(line["area_mm2"]), mm2 * les["pixels"], delta=0.0051)
            lesion_pixels = sum(o["lesion_pixels"] for o in want_objects)
            self.assertEqual(int(row["lesion_pixels"]), lesion_pixels)
            self.assertAlmostEqual(float(row["lesion_area_mm2"]), mm2 * lesion_pixels, delta=0.0051)
            self.assertEqual(float(row["severity"]), lesion_pixels / sum(o["pixels"] for o in want_objects))

    def test_bad_lesion_settings_are_usage_errors(self):
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "p.bmp")
            write_bmp(picture, np.full((4, 4, 3), 100, np.uint8))
            cases = [
                (["--lesion-rule", "ngrdi", "--lesion-limit", "2"], "--lesion-limit takes a number from -1 to 1"),
                (["--lesion-rule", "ngrdi", "--lesion-limit", "0.1e1"], "--lesion-limit takes"),
                (["--lesion-rule", "packed", "--lesion-limit", "300"], "--lesion-limit takes a number from 0 to 256"),
                (["--lesion-rule", "packed", "--lesion-limit", "12x"], "--lesion-limit takes"),
                (["--lesion-rule", "hue", "--lesion-limit", "-1"], "--lesion-limit takes a number from 0"),
                (["--lesion-rule", "exg", "--lesion-limit", ""], "--lesion-limit takes"),
                (["--lesion-rule", "sepia", "--lesion-limit", "1"], "Unknown lesion rule 'sepia'"),
                (["--lesion-limit", "0"], "--lesion-limit goes with --lesion-rule"),
                (["--lesions", os.path.join(folder, "l.csv")], "--lesions goes with --lesion-rule"),
                (["--min-lesion-pixels", "3"], "--min-lesion-pixels goes with --lesion-rule"),
                (["--lesion-rule", "ngrdi", "--lesion-limit", "0", "--min-lesion-pixels", "-3"],
                 "--min-lesion-pixels takes a whole number"),
                (["--lesion-rule", "ngrdi", "--lesion-limit", "0", "--lesions", "-"], "--lesions writes a file"),
                (["--lesion-rule", "ngrdi", "--lesion-limit", "0", "--reference-area", "1", "--reference", "largest",
                  "--min-lesion-area", "2"], "--min-lesion-area cannot go with a reference"),
                (["--lesion-rule", "ngrdi", "--lesion-limit", "0", "--lesions", picture],
                 "--lesions"),
            ]
            for arguments, reason in cases:
                with self.subTest(arguments=arguments):
                    run = subprocess.run([PROGRAM, *arguments, picture], capture_output=True, text=True)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(reason, run.stderr)
                    self.assertEqual(run.stdout, "")
                    self.assertEqual(sorted(os.listdir(folder)), ["p.bmp"])

    def test_the_lesion_layer_counts_against_the_memory_budget(self):
        # 1000 columns and 100 rows: labelling alone holds about 30 MiB (with
        # the objects' shapes), with lesions about 68 (fewer rows make fewer
        # labels, and are counted so).
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "wide.png")
            write_png(picture, np.full((100, 1000, 3), 100, np.uint8))
            common = [PROGRAM, "--memory-budget", "32M", "--objects", os.path.join(folder, "o.csv"), "--overwrite"]
            run = subprocess.run([*common, picture], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            run = subprocess.run([*common, "--lesion-rule", "ngrdi", "--lesion-limit", "0", picture],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertRegex(run.stderr, r"wide\.png: the objects need [5-7][0-9] MiB, the memory budget is 32 MiB\n$")

    def test_without_a_lesion_rule_the_outputs_are_unchanged(self):
        rgb = np.full((10, 12, 3), 235, np.uint8)
        rgb[2:8, 2:9] = (40, 140, 40)
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "p.bmp")
            write_bmp(picture, rgb)
            run = subprocess.run([PROGRAM, "--objects", "-", picture], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(run.stdout.startswith("file,object,pixels"))
            self.assertNotIn("lesion", run.stdout)
            self.assertNotIn("severity", run.stdout)
            run = subprocess.run([PROGRAM, "--format", "json", picture], capture_output=True, text=True)
            self.assertNotIn("lesion", run.stdout)


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit("usage: lesions_scipy_test.py SKOTULA_MEASURE")
    unittest.main()
