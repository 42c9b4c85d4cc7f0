#!/usr/bin/python3
"""skotula-measure --labels, --geojson and --imagej-rois against independent readers.

The label picture is read by tifffile and compared with scipy.ndimage's
labelling (objects numbered in the reading order of their first pixels, the
floor's left-outs 0); the GeoJSON by shapely (each polygon valid, its area
the object's pixel count, the pixel centres inside it the object's pixels);
the ROI set by a reader of ImageJ's ROI format written here, its polygon
filled at pixel centres (even-odd, as ImageJ fills a traced region) giving
the object with its holes filled. Run by ctest with the program's path.
"""

import csv
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import numpy as np
from PIL import Image
from scipy import ndimage

try:
    import tifffile
    from shapely.geometry import shape
    from shapely import vectorized
except ImportError as missing:  # pragma: no cover
    tifffile = None
    MISSING = str(missing)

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


def write_png(path, dark):
    Image.fromarray(np.where(dark, 20, 235).astype(np.uint8)).convert("RGB").save(path)


def expected_labels(dark, connectivity, min_pixels, region=None):
    """The label picture by scipy: numbers in the reading order of first pixels, 0 below the floor."""
    inside = np.zeros_like(dark)
    if region:
        left, top, width, height = region
        inside[top:top + height, left:left + width] = dark[top:top + height, left:left + width]
    else:
        inside = dark
    labels, count = ndimage.label(inside, SQUARE if connectivity == 8 else CROSS)
    first = ndimage.minimum(np.arange(dark.size).reshape(dark.shape), labels, np.arange(1, count + 1))
    sizes = ndimage.sum(inside, labels, np.arange(1, count + 1))
    renumber = np.zeros(count + 1, dtype=np.int64)
    number = 0
    for i in np.argsort(first, kind="stable"):
        if sizes[i] >= min_pixels:
            number += 1
            renumber[i + 1] = number
    return renumber[labels]


def csv_properties(row):
    """A CSV row as the GeoJSON's properties should hold it: numbers as numbers, empty as null."""
    def value(key, text):
        if text == "":
            return None
        if key != "file":
            try:
                return int(text)
            except ValueError:
                try:
                    return float(text)
                except ValueError:
                    pass
        return text
    return {key: value(key, text) for key, text in row.items()}


def read_roi(data):
    """ImageJ's ROI format: a 64-byte big-endian header, then the x and y shorts from the box's corner."""
    assert data[:4] == b"Iout", data[:4]
    kind = data[6]
    top, left, bottom, right, n = struct.unpack(">hhhhH", data[8:18])
    if n == 0:
        n = struct.unpack(">i", data[18:22])[0]
    xs = np.frombuffer(data[64:64 + 2 * n], dtype=">i2").astype(np.int64) + left
    ys = np.frombuffer(data[64 + 2 * n:64 + 4 * n], dtype=">i2").astype(np.int64) + top
    return kind, (left, top, right, bottom), np.stack([xs, ys], axis=1)


def fill_even_odd(corners, shape_):
    """Pixels whose centres lie inside the polygon, by counting crossings of a ray to the right."""
    height, width = shape_
    ys, xs = np.mgrid[0:height, 0:width]
    cx, cy = xs + 0.5, ys + 0.5
    inside = np.zeros(shape_, dtype=bool)
    following = np.roll(corners, -1, axis=0)
    for (x0, y0), (x1, y1) in zip(corners, following):
        if x0 != x1 or y0 == y1:
            continue
        lo, hi = min(y0, y1), max(y0, y1)
        inside ^= (cy > lo) & (cy < hi) & (x0 > cx)
    return inside


class ExportsAgainstIndependentReaders(unittest.TestCase):
    def setUp(self):
        if tifffile is None:
            self.skipTest(f"python3-tifffile and python3-shapely are needed: {MISSING}")

    def run_program(self, folder, picture, connectivity, min_pixels, exports=("labels", "geojson", "rois"),
                    extra=()):
        out = {"objects": os.path.join(folder, "objects.csv")}
        args = [PROGRAM, "--format", "csv", "--limit", "128", "--slope", "0.5", "--intercept", "0",
                "--objects", out["objects"], "--connectivity", str(connectivity),
                "--min-object-pixels", str(min_pixels), *extra]
        for kind, option, name in (("labels", "--labels", "labels.tif"), ("geojson", "--geojson", "objects.geojson"),
                                   ("rois", "--imagej-rois", "RoiSet.zip")):
            if kind in exports:
                out[kind] = os.path.join(folder, name)
                args += [option, out[kind]]
        run = subprocess.run(args + [picture], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(out["objects"], newline="") as f:
            out["rows"] = list(csv.DictReader(f))
        return out

    def check(self, dark, connectivity, min_pixels=0, writer=write_bmp, region=None):
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "leaves.bmp" if writer is write_bmp else "leaves.png")
            writer(picture, dark)
            extra = ["--region", ",".join(map(str, region))] if region else []
            out = self.run_program(folder, picture, connectivity, min_pixels, extra=extra)
            rows = out["rows"]
            labels = tifffile.imread(out["labels"])
            with open(out["geojson"]) as f:
                collection = json.load(f)
            with zipfile.ZipFile(out["rois"]) as z:
                rois = {name: z.read(name) for name in z.namelist()}

        want = expected_labels(dark, connectivity, min_pixels, region)
        self.assertEqual(labels.dtype, np.uint16)
        self.assertEqual(labels.shape, dark.shape)
        np.testing.assert_array_equal(labels, want)
        self.assertEqual(len(rows), int(want.max()))
        boxes = ndimage.find_objects(labels)
        for row, box in zip(rows, boxes):
            number = int(row["object"])
            self.assertEqual(int(row["pixels"]), int((labels == number).sum()))
            self.assertEqual((int(row["top"]), int(row["left"])), (box[0].start, box[1].start))

        self.assertEqual(collection["type"], "FeatureCollection")
        self.assertEqual(len(collection["features"]), len(rows))
        light = CROSS if connectivity == 8 else SQUARE
        for feature, row in zip(collection["features"], rows):
            number = int(row["object"])
            self.assertEqual(feature["properties"], csv_properties(row))
            geometry = shape(feature["geometry"])
            self.assertTrue(geometry.is_valid, f"object {number}: {feature['geometry']}")
            self.assertEqual(geometry.area, int(row["pixels"]), f"object {number}")
            top, left = int(row["top"]), int(row["left"])
            height, width = int(row["height"]), int(row["width"])
            ys, xs = np.mgrid[top:top + height, left:left + width]
            inside = vectorized.contains(geometry, xs + 0.5, ys + 0.5)
            np.testing.assert_array_equal(inside, labels[top:top + height, left:left + width] == number)

            kind, bounds, corners = read_roi(rois[f"{number}.roi"])
            self.assertEqual(kind, 8)  # traced
            self.assertEqual(bounds, (left, top, left + width, top + height))
            filled_roi = fill_even_odd(corners - [left, top], (height, width))
            own = np.pad(labels[top:top + height, left:left + width] == number, 1)
            filled = ndimage.binary_fill_holes(own, light)[1:-1, 1:-1]
            np.testing.assert_array_equal(filled_roi, filled, f"object {number}")
            self.assertEqual(int(filled_roi.sum()), int(row["pixels"]) + int(row["hole_pixels"]))

    def test_noise_with_eight_neighbours(self):
        self.check(np.random.default_rng(1).random((90, 120)) < 0.5, 8)

    def test_noise_with_four_neighbours_top_down(self):
        self.check(np.random.default_rng(2).random((90, 120)) < 0.5, 4, writer=write_png)

    def test_sparse_noise_with_a_floor_and_a_region(self):
        self.check(np.random.default_rng(3).random((120, 80)) < 0.35, 8, min_pixels=3, region=(5, 7, 60, 100))

    def test_rings_within_rings_and_corner_touches(self):
        y, x = np.mgrid[0:101, 0:101]
        radius = np.hypot(x - 50, y - 50)
        dark = (radius.astype(int) // 5) % 2 == 1
        # Two squares meeting at a corner, one with a hole closed at a corner.
        dark[2:6, 2:6] = True
        dark[6:10, 6:10] = True
        dark[90:97, 2:9] = True
        dark[92:95, 4:7] = False
        dark[95, 3] = False
        dark[96, 2] = False
        for connectivity in (8, 4):
            with self.subTest(connectivity=connectivity):
                self.check(dark, connectivity, writer=write_png)

    def test_properties_at_the_pictures_own_scale(self):
        # Under --scale dpi the areas come from the file's resolution: the
        # properties are the CSV's, whatever made them.
        dark = np.random.default_rng(8).random((40, 60)) < 0.4
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "scan.png")
            Image.fromarray(np.where(dark, 20, 235).astype(np.uint8)).convert("RGB").save(picture, dpi=(300, 300))
            out = self.run_program(folder, picture, 8, 2, exports=("geojson",), extra=["--scale", "dpi"])
            with open(out["geojson"]) as f:
                features = json.load(f)["features"]
        self.assertEqual([feature["properties"] for feature in features], [csv_properties(r) for r in out["rows"]])
        self.assertAlmostEqual(features[0]["properties"]["area_mm2"],
                               features[0]["properties"]["pixels"] * (25.4 / 300) ** 2, delta=0.006)

    def test_each_page_gets_its_own_files_and_properties(self):
        pages = np.full((2, 30, 40, 3), 235, np.uint8)
        pages[0, 2:10, 2:10] = 20
        pages[1, 5:20, 5:25] = 20
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "stack.tif")
            tifffile.imwrite(picture, pages, photometric="rgb")
            out = os.path.join(folder, "out")
            run = subprocess.run([PROGRAM, "--limit", "128", "--pages", "all", "--objects",
                                  os.path.join(folder, "o.csv"), "--labels", os.path.join(out, "labels"),
                                  "--geojson", os.path.join(out, "geojson"), picture], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(folder, "o.csv"), newline="") as f:
                rows = list(csv.DictReader(f))
            for page, row in zip((1, 2), rows):
                labels = tifffile.imread(os.path.join(out, "labels", f"stack.tif.page-{page}.labels.tif"))
                self.assertEqual(int((labels == 1).sum()), int(row["pixels"]))
                with open(os.path.join(out, "geojson", f"stack.tif.page-{page}.geojson")) as f:
                    features = json.load(f)["features"]
                self.assertEqual([feature["properties"] for feature in features], [csv_properties(row)])

    def test_split_parts_are_the_objects_of_every_export_and_the_lesions_file(self):
        # Pairs of touching discs, one disc alone, dark spots (lesions) across
        # each pair's waist, inside each disc and a speck below the floor.
        yy, xx = np.mgrid[0:150, 0:420]
        dark = np.zeros((150, 420), dtype=bool)
        spots = np.zeros_like(dark)
        rng = np.random.default_rng(5)
        for left in (5, 140, 275):
            r1, r2 = rng.uniform(22, 30, 2)
            c1 = np.array([left + r1 + 2, 40 + rng.uniform(0, 20)])
            apart = (r1 + r2) * rng.uniform(0.8, 0.9)
            angle = rng.uniform(-0.5, 0.5)
            c2 = c1 + apart * np.array([np.cos(angle), np.sin(angle)])
            dark |= np.hypot(xx - c1[0], yy - c1[1]) <= r1
            dark |= np.hypot(xx - c2[0], yy - c2[1]) <= r2
            waist = c1 + (c2 - c1) * r1 / (r1 + r2)
            for centre, radius in ((waist, 5), (c1, 3), (c2 + [0, 6], 4), (c2 - [8, 0], 1)):
                spots |= np.hypot(xx - centre[0], yy - centre[1]) <= radius
        dark |= np.hypot(xx - 60, yy - 125) <= 18
        spots &= dark
        rgb = np.full(dark.shape + (3,), 235, np.uint8)
        rgb[dark] = (40, 110, 40)
        rgb[spots] = (20, 20, 20)
        lesion_options = ["--rule", "brightness", "--lesion-rule", "brightness", "--lesion-limit", "40",
                          "--min-lesion-pixels", "6", "--split-touching"]
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "pairs.png")
            Image.fromarray(rgb).save(picture)
            lesions_file = os.path.join(folder, "lesions.csv")
            out = self.run_program(folder, picture, 8, 0, extra=lesion_options + ["--lesions", lesions_file])
            rows = out["rows"]
            labels = tifffile.imread(out["labels"])
            with open(out["geojson"]) as f:
                features = json.load(f)["features"]
            with zipfile.ZipFile(out["rois"]) as z:
                rois = {name: z.read(name) for name in z.namelist()}
            with open(lesions_file, newline="") as f:
                lesion_rows = list(csv.DictReader(f))
            # The same run without splitting: the objects before they were split.
            os.mkdir(os.path.join(folder, "whole"))
            whole = self.run_program(os.path.join(folder, "whole"), picture, 8, 0, exports=("labels",),
                                     extra=lesion_options[:-1])
            unsplit = tifffile.imread(whole["labels"])

        self.assertEqual(len(rows), 7)  # three pairs split in two, and the disc alone
        self.assertEqual(len({row["parent"] for row in rows}), 4)
        self.assertEqual(labels.dtype, np.uint16)
        self.assertEqual(int(labels.max()), len(rows))
        # The parts cover their objects exactly: each label lies in one unsplit object.
        np.testing.assert_array_equal(labels > 0, unsplit > 0)
        for row in rows:
            number, parent = int(row["object"]), int(row["parent"])
            own = labels == number
            self.assertEqual(int(own.sum()), int(row["pixels"]))
            ys, xs = np.nonzero(own)
            self.assertEqual((xs.min(), ys.min(), xs.max() - xs.min() + 1, ys.max() - ys.min() + 1),
                             tuple(int(row[k]) for k in ("left", "top", "width", "height")))
            self.assertTrue((unsplit[own] == parent).all(), f"part {number} outside its object {parent}")
        for parent in {row["parent"] for row in rows}:
            self.assertEqual(sum(int(row["pixels"]) for row in rows if row["parent"] == parent),
                             int((unsplit == int(parent)).sum()))

        self.assertEqual(len(features), len(rows))
        for feature, row in zip(features, rows):
            number = int(row["object"])
            self.assertEqual(feature["properties"], csv_properties(row))
            geometry = shape(feature["geometry"])
            self.assertTrue(geometry.is_valid)
            self.assertEqual(geometry.area, int(row["pixels"]))
            top, left = int(row["top"]), int(row["left"])
            height, width = int(row["height"]), int(row["width"])
            ys, xs = np.mgrid[top:top + height, left:left + width]
            np.testing.assert_array_equal(vectorized.contains(geometry, xs + 0.5, ys + 0.5),
                                          labels[top:top + height, left:left + width] == number)
            _, bounds, corners = read_roi(rois[f"{number}.roi"])
            self.assertEqual(bounds, (left, top, left + width, top + height))
            own = np.pad(labels[top:top + height, left:left + width] == number, 1)
            np.testing.assert_array_equal(fill_even_odd(corners - [left, top], (height, width)),
                                          ndimage.binary_fill_holes(own, CROSS)[1:-1, 1:-1])

        # Each lesion line is its lesion's pixels in the part it names; a
        # lesion across a cut has a line in each part, under its one number.
        found, count = ndimage.label(spots & dark, SQUARE)
        first = ndimage.minimum(np.arange(found.size).reshape(found.shape), found, np.arange(1, count + 1))
        sizes = ndimage.sum(np.ones_like(found), found, np.arange(1, count + 1))
        number_of = {}
        for i in np.argsort(first, kind="stable"):
            if sizes[i] >= 6:
                number_of[len(number_of) + 1] = i + 1
        self.assertEqual({int(row["lesion"]) for row in lesion_rows}, set(number_of))
        across = 0
        for row in lesion_rows:
            piece = (found == number_of[int(row["lesion"])]) & (labels == int(row["object"]))
            ys, xs = np.nonzero(piece)
            self.assertEqual((int(piece.sum()), xs.min(), ys.min(), xs.max() - xs.min() + 1, ys.max() - ys.min() + 1),
                             tuple(int(row[k]) for k in ("pixels", "left", "top", "width", "height")))
            self.assertAlmostEqual(float(row["centroid_x"]), xs.mean(), delta=0.0006)
            across += sum(1 for other in lesion_rows if other["lesion"] == row["lesion"]) > 1
        self.assertGreaterEqual(across, 6)  # the three waists' spots, two lines each
        for row in rows:
            mine = [lesion for lesion in lesion_rows if lesion["object"] == row["object"]]
            self.assertEqual(len(mine), int(row["lesions"]))
            self.assertEqual(sum(int(lesion["pixels"]) for lesion in mine), int(row["lesion_pixels"]))

    def test_past_65535_objects_the_labels_are_32_bit(self):
        dark = np.zeros((520, 520), dtype=bool)
        dark[::2, ::2] = True  # 260 x 260 single pixels
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "dots.png")
            write_png(picture, dark)
            out = self.run_program(folder, picture, 8, 0, exports=("labels",))
            labels = tifffile.imread(out["labels"])
        self.assertEqual(labels.dtype, np.uint32)
        np.testing.assert_array_equal(labels, expected_labels(dark, 8, 0))

    def test_several_pictures_each_get_files_named_after_them(self):
        rng = np.random.default_rng(5)
        with tempfile.TemporaryDirectory() as folder:
            pictures = []
            for name in ("a.png", "b.bmp"):
                pictures.append(os.path.join(folder, name))
                (write_png if name.endswith("png") else write_bmp)(pictures[-1], rng.random((40, 50)) < 0.4)
            exports = os.path.join(folder, "out")
            run = subprocess.run([PROGRAM, "--limit", "128", "--objects", os.path.join(folder, "o.csv"),
                                  "--labels", os.path.join(exports, "labels"), "--geojson",
                                  os.path.join(exports, "geojson"), "--imagej-rois", os.path.join(exports, "rois"),
                                  *pictures], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(sorted(os.listdir(os.path.join(exports, "labels"))),
                             ["a.png.labels.tif", "b.bmp.labels.tif"])
            self.assertEqual(sorted(os.listdir(os.path.join(exports, "geojson"))), ["a.png.geojson", "b.bmp.geojson"])
            self.assertEqual(sorted(os.listdir(os.path.join(exports, "rois"))), ["a.png.rois.zip", "b.bmp.rois.zip"])

    def test_refusals_leave_every_file_as_it_was(self):
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "leaf.png")
            write_png(picture, np.random.default_rng(6).random((30, 30)) < 0.4)
            someone = os.path.join(folder, "notes.geojson")
            with open(someone, "w") as f:
                f.write("someone's polygons\n")
            objects = os.path.join(folder, "o.csv")
            cases = [
                (["--labels", os.path.join(folder, "l.tif")], "goes with --objects"),
                (["--objects", objects, "--labels", picture], "reads it"),
                (["--objects", objects, "--geojson", someone], "--overwrite"),
                (["--objects", objects, "--imagej-rois", "-"], "name one"),
            ]
            for args, reason in cases:
                with self.subTest(args=args):
                    run = subprocess.run([PROGRAM, "--limit", "128", *args, picture], capture_output=True, text=True)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(reason, run.stderr)
                    with open(someone) as f:
                        self.assertEqual(f.read(), "someone's polygons\n")
                    self.assertFalse(os.path.exists(os.path.join(folder, "l.tif")))
            with open(picture, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit("usage: objects_export_test.py SKOTULA_MEASURE")
    unittest.main()
