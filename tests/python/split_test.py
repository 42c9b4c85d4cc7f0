"""Touching objects split (skotula-measure --split-touching, measure(...,
split_touching=True)), against truth drawn here: pairs of touching ellipses
split in two along the line through the points where their outlines cross,
single ellipses and leaf-like shapes never split, parts that add up to the
object exactly, the public flatbed scans unchanged, an object too large for
the memory budget left whole and flagged, and the program's refusals."""

import csv
import glob
import io
import json
import math
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image
from skimage.measure import label, regionprops

import skotula

MEASURE = os.environ["SKOTULA_MEASURE_PROGRAM"]
FLATBED = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "testdata", "external",
                       "leafarea_imagej")
if not os.path.isdir(FLATBED):
    FLATBED = "/work/shared/testdata/external/leafarea_imagej"

LEAF = (40, 110, 40)  # brightness 84: dark under limit 128
PAPER = (255, 255, 255)


def ellipse(shape, centre, a, b, angle):
    yy, xx = np.mgrid[0:shape[0], 0:shape[1]]
    x = xx - centre[0]
    y = yy - centre[1]
    u = x * math.cos(angle) + y * math.sin(angle)
    v = -x * math.sin(angle) + y * math.cos(angle)
    return (u / a) ** 2 + (v / b) ** 2 <= 1


def reach(a, b, angle, direction):
    """The distance from an ellipse's centre to its outline along `direction`."""
    d = direction - angle
    return 1 / math.sqrt((math.cos(d) / a) ** 2 + (math.sin(d) / b) ** 2)


def touching_pair(rng):
    """Two ellipses (semi-minor axes 19 to 40 px, up to 1.5 times as long)
    overlapping along the line of their centres by 5 to 25 % of the smaller
    minor axis; their union, the union's pixels on each ellipse's side of the
    line through the outlines' two crossings, and that line."""
    b1, b2 = rng.uniform(19, 40, 2)
    a1, a2 = b1 * rng.uniform(1, 1.5), b2 * rng.uniform(1, 1.5)
    t1, t2, direction = rng.uniform(0, 2 * math.pi, 3)
    depth = rng.uniform(0.05, 0.25) * 2 * min(b1, b2)
    apart = reach(a1, b1, t1, direction) + reach(a2, b2, t2, direction + math.pi) - depth
    c1 = np.array([a1 + a2 + 4, a1 + a2 + 4]) + rng.uniform(0, 1, 2)
    c2 = c1 + apart * np.array([math.cos(direction), math.sin(direction)])
    size = int(max(c1.max(), c2.max()) + a1 + a2 + 4)
    first = ellipse((size, size), c1, a1, b1, t1)
    union = first | ellipse((size, size), c2, a2, b2, t2)
    # The crossings: where ellipse 1's outline enters ellipse 2.
    t = np.linspace(0, 2 * math.pi, 20000, endpoint=False)
    px = c1[0] + a1 * np.cos(t) * math.cos(t1) - b1 * np.sin(t) * math.sin(t1)
    py = c1[1] + a1 * np.cos(t) * math.sin(t1) + b1 * np.sin(t) * math.cos(t1)
    u = (px - c2[0]) * math.cos(t2) + (py - c2[1]) * math.sin(t2)
    v = -(px - c2[0]) * math.sin(t2) + (py - c2[1]) * math.cos(t2)
    inside = (u / a2) ** 2 + (v / b2) ** 2 <= 1
    crossings = np.nonzero(inside != np.roll(inside, 1))[0]
    assert len(crossings) == 2
    p, q = (np.array([px[i], py[i]]) for i in crossings)

    def side(x, y):
        return np.sign((q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]))

    yy, xx = np.mgrid[0:size, 0:size]
    near = side(xx, yy) == side(*c1)
    return union, [int((union & near).sum()), int((union & ~near).sum())], (p, q, side(*c1))


def leaf_like(rng, kind):
    """A single leaf: an ellipse, with a petiole, with serrated edges or with a hole."""
    b = rng.uniform(20, 60)
    a = b * rng.uniform(1.2, 2.5)
    angle = rng.uniform(0, math.pi)
    size = int(2 * a + 130)
    yy, xx = np.mgrid[0:size, 0:size]
    x = xx - size / 2
    y = yy - size / 2
    u = x * math.cos(angle) + y * math.sin(angle)
    v = -x * math.sin(angle) + y * math.cos(angle)
    radius = np.sqrt((u / a) ** 2 + (v / b) ** 2)
    if kind == "serrated":
        teeth = rng.integers(12, 40)
        saw = np.abs(((np.arctan2(v / b, u / a) * teeth / (2 * math.pi)) % 1) - 0.5) * 2 - 0.5
        shape = radius <= 1 + rng.uniform(0.04, 0.12) * saw
    else:
        shape = radius <= 1
    if kind == "petiole":
        width = rng.uniform(2, 6)
        shape |= (u > a - 5) & (u < a + rng.uniform(20, 60)) & (np.abs(v) < width / 2 + 0.5 * np.sin(u / 7))
    if kind == "hole":
        centre = rng.uniform(-0.4, 0.4, 2)
        r = rng.uniform(0.1, 0.35) * b
        shape &= ~((u - centre[0] * a) ** 2 + (v - centre[1] * b) ** 2 <= r * r)
    return shape


def crop(mask):
    rows = np.nonzero(mask.any(axis=1))[0]
    cols = np.nonzero(mask.any(axis=0))[0]
    return mask[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1], (int(cols[0]), int(rows[0]))


def grid_picture(masks, gap=6):
    """The masks side by side in rows, `gap` px of paper between: the picture
    (RGB) and each mask's top-left corner in it."""
    cropped = [crop(mask) for mask in masks]
    columns = int(math.ceil(math.sqrt(len(masks))))
    cell = max(max(c.shape) for c, _ in cropped) + gap
    picture = np.full((cell * ((len(masks) + columns - 1) // columns) + gap, cell * columns + gap, 3), 255, np.uint8)
    corners = []
    for i, (mask, offset) in enumerate(cropped):
        left = gap + (i % columns) * cell
        top = gap + (i // columns) * cell
        picture[top:top + mask.shape[0], left:left + mask.shape[1]][mask] = LEAF
        corners.append((left - offset[0], top - offset[1], cell))
    return picture, corners


def rows_in(rows, left, top, size):
    return [row for row in rows if left <= row["centroid_x"] < left + size and top <= row["centroid_y"] < top + size]


class SplitTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def save(self, picture, name):
        Image.fromarray(picture).save(self.path(name))
        return self.path(name)

    def test_touching_ellipses_split_in_two_along_their_crossings(self):
        rng = np.random.default_rng(46)
        pairs = [touching_pair(rng) for _ in range(100)]
        picture, corners = grid_picture([union for union, _, _ in pairs])
        # The cropped pair sits in its cell where the crop put it.
        path = self.save(picture, "pairs.png")
        rows = skotula.measure(path, rule="brightness", limit="128", objects=True, split_touching=True)["object_rows"]
        good = 0
        for (union, truth, (p, q, near)), (dx, dy, cell) in zip(pairs, corners):
            crop_offset = crop(union)[1]
            parts = rows_in(rows, dx + crop_offset[0], dy + crop_offset[1], cell)
            self.assertEqual(sum(part["pixels"] for part in parts), int(union.sum()))
            if len(parts) != 2:
                continue
            self.assertEqual(parts[0]["parent"], parts[1]["parent"])
            sides = []
            for part in parts:
                x, y = part["centroid_x"] - dx, part["centroid_y"] - dy
                sides.append(np.sign((q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])) == near)
            if sides[0] == sides[1]:
                continue
            found = [parts[0]["pixels"], parts[1]["pixels"]] if sides[0] else [parts[1]["pixels"], parts[0]["pixels"]]
            if all(abs(f - t) <= 0.03 * t for f, t in zip(found, truth)):
                good += 1
        self.assertGreaterEqual(good, 95)
        # Numbered 1.. in reading order, as every object.
        self.assertEqual([row["object"] for row in rows], list(range(1, len(rows) + 1)))

    def test_single_ellipses_and_leaves_are_never_split(self):
        rng = np.random.default_rng(7)
        shapes = []
        for _ in range(40):
            b = rng.uniform(19, 60)
            a = b * rng.uniform(1, 3)
            size = int(2 * a + 10)
            shapes.append(ellipse((size, size), (size / 2, size / 2), a, b, rng.uniform(0, math.pi)))
        for kind in ("petiole", "serrated", "hole"):
            shapes += [leaf_like(rng, kind) for _ in range(20)]
        picture, _ = grid_picture(shapes)
        path = self.save(picture, "leaves.png")
        keywords = dict(rule="brightness", limit="128", objects=True)
        whole = skotula.measure(path, **keywords)["object_rows"]
        split = skotula.measure(path, split_touching=True, **keywords)["object_rows"]
        self.assertEqual(len(whole), 100)
        # Some are candidates (a petiole, teeth and holes lower the solidity), none is split.
        self.assertTrue(any(row["solidity"] < 0.95 for row in whole))
        self.assertEqual(len(split), len(whole))
        for before, after in zip(whole, split):
            self.assertEqual({k: after[k] for k in before}, before)
            self.assertEqual(after["parent"], before["object"])
            self.assertEqual(after["flags"], "")

    def test_parts_add_up_to_the_object_with_lesions(self):
        rng = np.random.default_rng(3)
        pairs = [touching_pair(rng) for _ in range(6)]
        picture, corners = grid_picture([union for union, _, _ in pairs])
        # Dark spots (lesions) across each pair's crossing line and elsewhere, a speck too small to count.
        for (union, _, (p, q, _)), (dx, dy, _) in zip(pairs, corners):
            middle = (p + q) / 2 + np.array([dx, dy])
            for centre, radius in ((middle, 5), (middle + (q - p) * 0.3, 3), (middle - (q - p) * 0.3, 1)):
                yy, xx = np.mgrid[0:picture.shape[0], 0:picture.shape[1]]
                spot = (xx - centre[0]) ** 2 + (yy - centre[1]) ** 2 <= radius ** 2
                picture[spot & (picture[..., 1] == LEAF[1])] = (20, 20, 20)
        path = self.save(picture, "lesions.png")
        keywords = dict(rule="brightness", limit="128", objects=True, lesion_rule="brightness", lesion_limit="40",
                        min_lesion_pixels=6)
        whole = {row["object"]: row for row in skotula.measure(path, **keywords)["object_rows"]}
        split = skotula.measure(path, split_touching=True, **keywords)["object_rows"]
        self.assertGreater(len(split), len(whole))
        by_parent = {}
        for row in split:
            by_parent.setdefault(row["parent"], []).append(row)
        self.assertEqual(set(by_parent), set(whole))
        for parent, parts in by_parent.items():
            with self.subTest(parent=parent):
                self.assertEqual(sum(part["pixels"] for part in parts), whole[parent]["pixels"])
                self.assertEqual(sum(part["lesion_pixels"] for part in parts), whole[parent]["lesion_pixels"])
                self.assertAlmostEqual(sum(part["centroid_x"] * part["pixels"] for part in parts),
                                       whole[parent]["centroid_x"] * whole[parent]["pixels"],
                                       delta=0.001 * len(parts) * whole[parent]["pixels"])
                if len(parts) > 1:
                    # A lesion across the cut counts in each part it reaches.
                    self.assertGreaterEqual(sum(part["lesions"] for part in parts), whole[parent]["lesions"])
        # Each part measured as an object of its own: its own pixels' box, shape and colour.
        label_rows = {row["object"]: row for row in split}
        dark = (picture[..., 1] < 128)
        for row in label_rows.values():
            self.assertTrue(dark[row["top"]:row["top"] + row["height"], row["left"]:row["left"] + row["width"]].any())
            self.assertGreater(row["mean_g"], 19)

    def test_the_program_writes_the_same_rows_and_a_log_of_the_splits(self):
        rng = np.random.default_rng(5)
        picture, _ = grid_picture([touching_pair(rng)[0] for _ in range(4)])
        path = self.save(picture, "four.png")
        run = subprocess.run([MEASURE, "--rule", "brightness", "--limit", "128", "--objects", self.path("o.csv"),
                              "--split-touching", "--split-log", self.path("split.csv"), path],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path("o.csv"), newline="") as f:
            lines = list(csv.DictReader(f))
        self.assertEqual(list(lines[0])[-2:], ["parent", "flags"])
        rows = skotula.measure(path, rule="brightness", limit="128", objects=True, split_touching=True)["object_rows"]
        self.assertEqual([(int(line["object"]), int(line["pixels"]), int(line["parent"]), line["flags"])
                          for line in lines],
                         [(row["object"], row["pixels"], row["parent"], row["flags"]) for row in rows])
        with open(self.path("split.csv"), newline="") as f:
            log = list(csv.reader(f))
        self.assertEqual(log[0], ["file", "parent", "left", "top", "width", "height", "parts"])
        self.assertEqual(len(log), 5)
        for _, parent, left, top, width, height, parts in log[1:]:
            numbers = [int(n) for n in parts.split(";")]
            self.assertEqual(numbers, [int(line["object"]) for line in lines if line["parent"] == parent])
            self.assertEqual(len(numbers), 2)
            box = [int(left), int(top), int(left) + int(width), int(top) + int(height)]
            for line in lines:
                if int(line["object"]) in numbers:
                    self.assertLessEqual(box[0], int(line["left"]))
                    self.assertLessEqual(int(line["left"]) + int(line["width"]), box[2])
                    self.assertLessEqual(box[1], int(line["top"]))
                    self.assertLessEqual(int(line["top"]) + int(line["height"]), box[3])
        # Without --split-touching, today's columns, bytes unchanged by the feature's presence.
        plain = subprocess.run([MEASURE, "--rule", "brightness", "--limit", "128", "--objects", "-", path],
                               capture_output=True, check=True).stdout
        self.assertTrue(plain.startswith(b"file,object,pixels,") and b"parent" not in plain)

    def test_the_report_draws_each_split_with_its_cut(self):
        # Two discs of radius 40 whose centres are 70 px apart on a row: the
        # outlines cross on the column halfway between them, 2 * sqrt(40² - 35²)
        # px apart; each side of that column one part.
        radius, left_x, right_x, row = 40, 60, 130, 70
        yy, xx = np.mgrid[0:140, 0:200]
        union = (((xx - left_x) ** 2 + (yy - row) ** 2 <= radius ** 2)
                 | ((xx - right_x) ** 2 + (yy - row) ** 2 <= radius ** 2))
        picture = np.full(union.shape + (3,), 255, np.uint8)
        picture[union] = LEAF
        path = self.save(picture, "discs.png")
        run = subprocess.run([MEASURE, "--rule", "brightness", "--limit", "128", "--objects", self.path("o.csv"),
                              "--split-touching", "--report", self.path("r.html"), path],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path("o.csv"), newline="") as f:
            numbers = [line["object"] for line in csv.DictReader(f)]
        self.assertEqual(len(numbers), 2)
        svg = ET.parse(self.path("r_files/00001.svg")).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        splits = [g for g in svg.iter(ns + "g") if g.get("class") == "split"]
        self.assertEqual(len(splits), 1)
        self.assertEqual(splits[0].get("data-parts").split(), numbers)
        box = splits[0].find(ns + "rect")
        self.assertEqual([float(box.get(k)) for k in ("x", "y", "width", "height")],
                         [left_x - radius, row - radius, right_x - left_x + 2 * radius + 1, 2 * radius + 1])
        cut = [(int(x), int(y)) for x, y in re.findall(r"M(\d+) (\d+)", splits[0].find(ns + "path").get("d"))]
        middle = (left_x + right_x) / 2
        half_chord = math.sqrt(radius ** 2 - ((right_x - left_x) / 2) ** 2)
        for x, y in cut:  # each drawn pixel's centre near the line, between the crossings
            self.assertLessEqual(abs(x + 0.5 - middle), 2, (x, y))
            self.assertLessEqual(abs(y + 0.5 - row), half_chord + 2, (x, y))
        # The whole chord drawn, at most a pixel or two short at its ends.
        rows = {y for _, y in cut}
        self.assertGreaterEqual(len(rows), 2 * half_chord - 2)
        # Python and the cluster runner draw the same thumbnail.
        with open(self.path("r_files/00001.svg"), "rb") as f:
            drawn = f.read()
        skotula.measure_many([path], rule="brightness", limit="128", objects=self.path("p.csv"), split_touching=True,
                             report=self.path("p.html"))
        run = subprocess.run([sys.executable, "-m", "skotula.distributed", "--local", "1", "--rule", "brightness",
                              "--limit", "128", "--objects", self.path("c.csv"), "--split-touching", "--report",
                              self.path("c.html"), path], capture_output=True, text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        for route in ("p", "c"):
            with open(self.path(route + "_files/00001.svg"), "rb") as f:
                self.assertEqual(f.read(), drawn, route)

    def test_an_object_too_large_for_the_budget_stays_whole_and_flagged(self):
        a, b = 500, 260
        mask = ellipse((560, 1960), (520, 280), a, b, 0) | ellipse((560, 1960), (1440, 280), a, b, 0)
        picture = np.full((560, 1960, 3), 255, np.uint8)
        picture[mask] = LEAF
        path = self.save(picture, "large.png")
        for budget, parts, flags in ((None, 2, ""), ("48M", 1, "split-too-large")):
            with self.subTest(budget=budget):
                command = [MEASURE, "--rule", "brightness", "--limit", "128", "--objects", "-", "--split-touching"]
                if budget:
                    command += ["--memory-budget", budget]
                run = subprocess.run(command + [path], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                lines = list(csv.DictReader(io.StringIO(run.stdout)))
                self.assertEqual(len(lines), parts)
                self.assertEqual({line["flags"] for line in lines}, {flags})
                self.assertEqual(sum(int(line["pixels"]) for line in lines), int(mask.sum()))

    def test_parts_that_cannot_be_kept_for_the_exports_fail_the_picture(self):
        # With an export the parts' maps wait in a temporary file (4 bytes a
        # pixel of the box, here about 4 MiB); a full disk (a file size limit
        # of 1 MiB, as the kernel stops a write on a full disk) must not leave
        # the pair whole without a word.
        a, b = 500, 260
        mask = ellipse((560, 1960), (520, 280), a, b, 0) | ellipse((560, 1960), (1440, 280), a, b, 0)
        picture = np.full((560, 1960, 3), 255, np.uint8)
        picture[mask] = LEAF
        path = self.save(picture, "large.png")

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

        for limit, status, features in ((None, 0, 2), (limited, 1, None)):
            with self.subTest(limited=limit is not None):
                outlines = self.path("outlines.geojson")
                command = [MEASURE, "--rule", "brightness", "--limit", "128", "--objects", self.path("o.csv"),
                           "--geojson", outlines, "--split-touching", "--overwrite", path]
                run = subprocess.run(command, capture_output=True, text=True, preexec_fn=limit)
                self.assertEqual(run.returncode, status, run.stderr)
                if features:
                    with open(outlines) as f:
                        self.assertEqual(len(json.load(f)["features"]), features)
                    os.remove(outlines)
                else:
                    self.assertIn("cannot keep the split objects' parts: the temporary folder", run.stderr)
                    self.assertIn("File too large", run.stderr)
                    self.assertFalse(os.path.exists(outlines))
                    # Nothing half-written left behind.
                    self.assertLessEqual(set(os.listdir(self.folder.name)), {"large.png", "o.csv", "o.csv.json"})

    @unittest.skipUnless(glob.glob(os.path.join(FLATBED, "*.jpeg")), "the public flatbed scans are not here")
    def test_flatbed_scans_give_the_same_objects(self):
        # Objects of at least 0.7 cm2 at 826 px = 21 cm.
        floor = math.ceil(0.7 / (21 / 826) ** 2)
        for scan in sorted(glob.glob(os.path.join(FLATBED, "*.jpeg"))):
            with self.subTest(scan=os.path.basename(scan)):
                keywords = dict(rule="brightness", limit="145", region=(10, 10, 803, 1149), objects=True,
                                min_object_pixels=floor)
                whole = skotula.measure(scan, **keywords)["object_rows"]
                split = skotula.measure(scan, split_touching=True, **keywords)["object_rows"]
                self.assertGreater(len(whole), 0)
                self.assertEqual([{k: row[k] for k in whole[0]} for row in split], list(whole))

    def test_exports_and_lesions_follow_the_parts_by_every_route(self):
        # Touching pairs with dark spots across their waists and inside them;
        # the label picture, outlines, ImageJ regions and lesions file are the
        # same bytes from the program, Python and the cluster runner.
        rng = np.random.default_rng(11)
        pairs = [touching_pair(rng) for _ in range(3)]
        picture, corners = grid_picture([union for union, _, _ in pairs])
        yy, xx = np.mgrid[0:picture.shape[0], 0:picture.shape[1]]
        for (_, _, (p, q, _)), (dx, dy, _) in zip(pairs, corners):
            middle = (p + q) / 2 + np.array([dx, dy])
            for centre, radius in ((middle, 5), (middle + (q - p) * 0.3, 3)):
                spot = (xx - centre[0]) ** 2 + (yy - centre[1]) ** 2 <= radius ** 2
                picture[spot & (picture[..., 1] == LEAF[1])] = (20, 20, 20)
        path = self.save(picture, "pairs.png")
        settings = ["--rule", "brightness", "--limit", "128", "--lesion-rule", "brightness", "--lesion-limit", "40",
                    "--min-lesion-pixels", "6", "--split-touching"]
        names = ("labels.tif", "outlines.geojson", "RoiSet.zip", "lesions.csv")

        def files(route, kept=names):
            out = []
            for name in kept:
                with open(self.path(route + "-" + name), "rb") as f:
                    out.append(f.read())
            return out

        for route, command in (("program", [MEASURE]),
                               ("cluster", [sys.executable, "-m", "skotula.distributed", "--local", "1"])):
            run = subprocess.run(command + settings + [
                "--objects", self.path(route + "-o.csv"), "--labels", self.path(route + "-labels.tif"),
                "--geojson", self.path(route + "-outlines.geojson"), "--imagej-rois", self.path(route + "-RoiSet.zip"),
                "--lesions", self.path(route + "-lesions.csv"), path], capture_output=True, text=True, timeout=240)
            self.assertEqual(run.returncode, 0, run.stderr)
        keywords = dict(rule="brightness", limit="128", objects=True, lesion_rule="brightness", lesion_limit="40",
                        min_lesion_pixels=6, split_touching=True)
        row = skotula.measure(path, labels=self.path("python-labels.tif"), geojson=self.path("python-outlines.geojson"),
                              imagej_rois=self.path("python-RoiSet.zip"), **keywords)
        program = files("program")
        self.assertEqual(files("cluster"), program)
        self.assertEqual(files("python", names[:3]), program[:3])
        with open(self.path("program-lesions.csv"), newline="") as f:
            lesion_lines = list(csv.DictReader(f))
        self.assertEqual([(r["object"], r["lesion"], r["pixels"]) for r in row["lesion_rows"]],
                         [(int(r["object"]), int(r["lesion"]), int(r["pixels"])) for r in lesion_lines])
        # Three pairs split, and the spot across each waist in both parts.
        self.assertEqual(len(row["object_rows"]), 6)
        self.assertGreater(len(lesion_lines), len({line["lesion"] for line in lesion_lines}))

        del keywords["objects"]
        labels = skotula.label_image(path, **keywords)
        self.assertEqual(labels.tobytes(), skotula._read_label_tiff(self.path("program-labels.tif")).tobytes())
        for part in row["object_rows"]:
            self.assertEqual(int((labels == part["object"]).sum()), part["pixels"])
        with open(self.path("program-outlines.geojson"), encoding="utf-8") as f:
            self.assertEqual(skotula.object_polygons(path, **keywords), json.load(f)["features"])
        self.assertEqual([f["properties"]["parent"] for f in skotula.object_polygons(path, **keywords)],
                         [part["parent"] for part in row["object_rows"]])

    def test_refusals(self):
        path = self.save(np.full((8, 8, 3), 255, np.uint8), "white.png")
        base = [MEASURE, "--limit", "128", "--objects", self.path("o.csv"), "--overwrite"]
        cases = [
            (["--split-touching", "--split-solidity", "0"], "--split-solidity takes a number above 0 and at most 1"),
            (["--split-touching", "--split-solidity", "1.5"], "not '1.5'"),
            (["--split-touching", "--split-depth", "-1"], "--split-depth takes a number of pixels above 0"),
            (["--split-touching", "--split-depth", "nan"], "not 'nan'"),
            (["--split-solidity", "0.9"], "--split-solidity goes with --split-touching"),
            (["--split-log", self.path("s.csv")], "--split-log goes with --split-touching"),
            (["--split-touching", "--split-log", "-"], "--split-log writes a file of its own"),
        ]
        for extra, reason in cases:
            with self.subTest(extra=extra):
                run = subprocess.run(base + extra + [path], capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertIn(reason, run.stderr)
        run = subprocess.run([MEASURE, "--limit", "128", "--split-touching", path], capture_output=True, text=True)
        self.assertIn("--split-touching splits the objects: it goes with --objects", run.stderr)
        self.assertFalse(os.path.exists(self.path("o.csv")))
        with self.assertRaises(ValueError) as raised:
            skotula.measure(path, objects=True, split_touching=True, split_depth=0)
        self.assertIn("--split-depth takes a number of pixels above 0", str(raised.exception))
        with self.assertRaises(TypeError):
            skotula.measure(path, objects=True, split_touching="yes")


if __name__ == "__main__":
    unittest.main()
