#!/usr/bin/python3
"""skotula-measure's colour classes (--sample, --save-classes, --classes).

The class of every one of the 2^24 colours is computed here again from the
method's formula (histograms of 32 levels a component, smoothed by the
binomial kernel C(16, d + 8) along each axis, the largest smoothed count
wins, unseen cells to the nearest rounded mean) and compared with the
marked picture and the class counts the program gives for a picture that
holds every colour once. The shared example pictures give the published
severities within one percentage point. Run by ctest with the program's path.
"""

import csv
import hashlib
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy as np
from PIL import Image

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "testdata", "external",
                        "pliman_examples")
if not os.path.isdir(EXAMPLES):
    EXAMPLES = "/work/shared/testdata/external/pliman_examples"
KERNEL = [1, 16, 120, 560, 1820, 4368, 8008, 11440, 12870, 11440, 8008, 4368, 1820, 560, 120, 16, 1]
GREEN = (0, 128, 0)
YELLOW = (255, 255, 0)


def write_png(path, rgb, dpi=None):
    height, width, _ = rgb.shape

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + rgb[y].astype(np.uint8).tobytes() for y in range(height))
    # pHYs in pixels a metre: 254 dpi is 10000.
    phys = chunk(b"pHYs", struct.pack(">IIB", round(dpi / 0.0254), round(dpi / 0.0254), 1)) if dpi else b""
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + phys + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def write_csv(path, colours):
    with open(path, "w") as f:
        f.write("R,G,B\n")
        for r, g, b in colours:
            f.write(f"{r},{g},{b}\n")


def oracle_cells(samples):
    """The class of each of the 32^3 cells, by the formula, for classes in kind order."""
    scores = []
    for colours in samples:
        cells = np.zeros((32, 32, 32), dtype=object)
        for r, g, b in colours:
            cells[r >> 3, g >> 3, b >> 3] += 1
        for axis in range(3):
            padded = np.pad(cells, [(8, 8) if a == axis else (0, 0) for a in range(3)], constant_values=0)
            out = np.zeros_like(cells)
            for d in range(17):
                index = tuple(slice(d, d + 32) if a == axis else slice(None) for a in range(3))
                out = out + KERNEL[d] * padded[index]
            cells = out
        scores.append(cells)
    best = np.zeros((32, 32, 32), dtype=np.int64)
    top = scores[0].copy()
    for k in range(1, len(scores)):
        better = scores[k] > top
        best[better] = k
        top = np.where(better, scores[k], top)
    unseen = top == 0
    if unseen.any():
        means = [[(2 * sum(c[i] for c in colours) + len(colours)) // (2 * len(colours)) for i in range(3)]
                 for colours in samples]
        centre = np.indices((32, 32, 32)).transpose(1, 2, 3, 0) * 16 + 7
        distance = np.stack([((centre - 2 * np.array(m)) ** 2).sum(-1) for m in means])
        best[unseen] = distance.argmin(0)[unseen]
    return best


def every_colour():
    """4096 x 4096 pixels, each colour once: row 16 R + G div 16, column 256 (G mod 16) + B."""
    r = np.arange(256).reshape(256, 1, 1, 1)
    g_high = np.arange(16).reshape(1, 16, 1, 1)
    g_low = np.arange(16).reshape(1, 1, 16, 1)
    b = np.arange(256).reshape(1, 1, 1, 256)
    shape = (256, 16, 16, 256)
    rgb = np.stack([np.broadcast_to(r, shape), np.broadcast_to(g_high * 16 + g_low, shape), np.broadcast_to(b, shape)],
                   axis=-1)
    return rgb.reshape(4096, 4096, 3).astype(np.uint8)


def run(*args, cwd=None):
    done = subprocess.run([PROGRAM, *args], capture_output=True, cwd=cwd)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def rows(text):
    return list(csv.DictReader(io.StringIO(text)))


class ClassesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_every_colour_is_classed_by_the_formula(self):
        rng = np.random.default_rng(44)

        def blob(centre, spread, count):
            return [tuple(int(v) for v in np.clip(rng.normal(centre, spread), 0, 255)) for _ in range(count)]

        # Given out of kind order: the model lists symptom, leaf, background.
        taught = {"soil": ("background", blob((40, 60, 200), 30, 700)),
                  "green": ("leaf", blob((70, 150, 50), 25, 1200)),
                  "brown": ("symptom", blob((130, 80, 40), 20, 400)),
                  "halo": ("symptom", blob((210, 200, 70), 15, 300) + [(255, 255, 255)])}
        arguments = []
        for name, (kind, colours) in taught.items():
            write_csv(self.path(name + ".csv"), colours)
            arguments.append(f"--sample={kind}:{name}={self.path(name + '.csv')}")
        order = ["brown", "halo", "green", "soil"]
        expected_cells = oracle_cells([taught[name][1] for name in order])

        picture = every_colour()
        write_png(self.path("all.png"), picture)
        status, out, err = run(*arguments, "--save-classes", self.path("m.classes"), "--format=csv",
                               "--marked", self.path("marked"), self.path("all.png"))
        self.assertEqual(status, 0, err)
        row = rows(out)[0]
        expected = expected_cells[picture[..., 0] >> 3, picture[..., 1] >> 3, picture[..., 2] >> 3]
        for k, name in enumerate(order):
            self.assertEqual(int(row[f"class_{name}_pixels"]), int((expected == k).sum()), name)
        leaf = int((expected < 3).sum())
        self.assertEqual(int(row["dark_pixels"]), leaf)
        self.assertEqual(int(row["lesion_pixels"]), int((expected < 2).sum()))
        self.assertEqual(float(row["class_halo_share"]), (expected == 1).sum() / leaf)
        self.assertNotIn("class_green_share", row)

        # The marked copy: lesion yellow, leaf green, background as it was.
        marked = np.asarray(Image.open(os.path.join(self.dir, "marked", "all.png.marked.png")).convert("RGB"))
        want = np.where((expected < 2)[..., None], np.array(YELLOW, np.uint8),
                        np.where((expected == 2)[..., None], np.array(GREEN, np.uint8), picture))
        wrong = np.argwhere((marked != want).any(-1))
        self.assertEqual(len(wrong), 0, f"first colour classed otherwise: {picture[tuple(wrong[0])] if len(wrong) else ''}")

        # The saved model: its hash line is the SHA-256 of what comes before,
        # the rows name it, and measuring with it gives the same rows.
        with open(self.path("m.classes"), "rb") as f:
            text = f.read()
        body, _, last = text.rstrip(b"\n").rpartition(b"\n")
        self.assertEqual(last.decode(), "sha256 " + hashlib.sha256(body + b"\n").hexdigest())
        self.assertEqual(row["classes_hash"], hashlib.sha256(body + b"\n").hexdigest())
        self.assertEqual(row["classes_file"], self.path("m.classes"))
        status, again, err = run("--classes", self.path("m.classes"), "--format=csv", self.path("all.png"))
        self.assertEqual(status, 0, err)
        self.assertEqual(again, out)

    @unittest.skipUnless(os.path.isfile(os.path.join(EXAMPLES, "leaf.jpg")),
                         "the shared example pictures (testdata/external/pliman_examples) are absent")
    def test_published_severities_of_the_soybean_leaf(self):
        # Halo counted as symptom (sympt.jpg), then necrosis only (the second set).
        for suffix, published in (("", 10.96169), ("2", 6.407589)):
            with self.subTest(set=suffix or "1"):
                status, out, err = run(f"--sample=background:back={EXAMPLES}/back{suffix}.jpg",
                                       f"--sample=leaf:healthy={EXAMPLES}/healthy{suffix}.jpg",
                                       f"--sample=symptom:lesion={EXAMPLES}/sympt{suffix}.jpg", "--format=csv",
                                       f"{EXAMPLES}/leaf.jpg")
                self.assertEqual(status, 0, err)
                severity = 100 * float(rows(out)[0]["severity"])
                self.assertLess(abs(severity - published), 1.0, severity)

    def test_each_leaf_counts_its_pixels_of_each_class(self):
        # Three colours a class, far apart, so each pixel's class is plain;
        # the oracle still says it by the formula. Leaves (every class but
        # soil) found again by scipy's labelling with corners, each leaf's
        # class counts summed here.
        from scipy import ndimage

        colours = {"brown": ("symptom", [(140, 70, 30), (150, 80, 40), (130, 60, 20)]),
                   "halo": ("symptom", [(230, 220, 60), (220, 210, 50), (240, 230, 70)]),
                   "green": ("leaf", [(40, 160, 40), (50, 170, 50), (30, 150, 30)]),
                   "soil": ("background", [(20, 20, 120), (30, 30, 130), (10, 10, 110)])}
        order = ["brown", "halo", "green", "soil"]
        arguments = []
        for name, (kind, samples) in colours.items():
            write_csv(self.path(name + ".csv"), samples)
            arguments.append(f"--sample={kind}:{name}={self.path(name + '.csv')}")
        rng = np.random.default_rng(7)
        height, width = 90, 130
        which = np.full((height, width), 3)
        for _ in range(9):
            y, x = rng.integers(0, height), rng.integers(0, width)
            h, w = rng.integers(5, 30), rng.integers(5, 40)
            which[y:y + h, x:x + w] = 2
        leafy = which == 2
        which[leafy & (rng.random((height, width)) < 0.15)] = 0
        which[leafy & (rng.random((height, width)) < 0.08)] = 1
        palette = np.array([colours[name][1][0] for name in order], np.uint8)
        picture = palette[which]
        write_png(self.path("leaves.png"), picture)
        cells = oracle_cells([colours[name][1] for name in order])
        expected = cells[picture[..., 0] >> 3, picture[..., 1] >> 3, picture[..., 2] >> 3]
        labels, count = ndimage.label(expected < 3, structure=np.ones((3, 3)))
        # The objects in the reading order of their first pixels, as numbered.
        first = {}
        for index, label in enumerate(labels.ravel()):
            if label and label not in first:
                first[label] = index
        numbered = sorted(first, key=first.get)

        status, out, err = run(*arguments, "--save-classes", self.path("m.classes"), "--format=csv",
                               "--objects", self.path("objects.csv"), self.path("leaves.png"))
        self.assertEqual(status, 0, err)
        with open(self.path("objects.csv"), newline="") as f:
            text = f.read()
        objects = rows(text)
        self.assertEqual(list(objects[0])[-6:], [f"class_{name}_pixels" for name in order]
                         + ["class_brown_share", "class_halo_share"])
        self.assertEqual(len(objects), count)
        for number, label in enumerate(numbered, 1):
            leaf = objects[number - 1]
            self.assertEqual(int(leaf["object"]), number)
            inside = expected[labels == label]
            for k, name in enumerate(order):
                self.assertEqual(int(leaf[f"class_{name}_pixels"]), int((inside == k).sum()), (number, name))
            for k, name in enumerate(order[:2]):
                self.assertEqual(float(leaf[f"class_{name}_share"]), (inside == k).sum() / inside.size)
        # The leaves' counts add up to the picture's.
        picture_row = rows(out)[0]
        for name in order:
            self.assertEqual(sum(int(leaf[f"class_{name}_pixels"]) for leaf in objects),
                             int(picture_row[f"class_{name}_pixels"]) if name != "soil" else 0)

        # The same lines with the saved model, and with the picture's own
        # scale (the lines wait for the scale), the area columns aside.
        status, _, err = run("--classes", self.path("m.classes"), "--format=csv", "--objects",
                             self.path("again.csv"), self.path("leaves.png"))
        self.assertEqual(status, 0, err)
        with open(self.path("again.csv"), newline="") as f:
            self.assertEqual(f.read(), text)
        write_png(self.path("dpi.png"), picture, dpi=254)
        status, _, err = run("--classes", self.path("m.classes"), "--format=csv", "--scale", "dpi", "--objects",
                             self.path("scaled.csv"), self.path("dpi.png"))
        self.assertEqual(status, 0, err)
        with open(self.path("scaled.csv"), newline="") as f:
            scaled = rows(f.read())
        for leaf, before in zip(scaled, objects, strict=True):
            for name in list(before)[-6:]:
                self.assertEqual(leaf[name], before[name])

        # Without classes, the lines end as before.
        status, _, err = run("--format=csv", "--limit=150", "--objects", self.path("plain.csv"),
                             self.path("leaves.png"))
        self.assertEqual(status, 0, err)
        with open(self.path("plain.csv"), newline="") as f:
            self.assertFalse(any(name.startswith("class_") for name in rows(f.read())[0]))

    def test_bad_teaching_and_bad_models_stop_the_run(self):
        write_csv(self.path("green.csv"), [(60, 140, 40), (70, 150, 50)])
        write_csv(self.path("brown.csv"), [(120, 72, 36)])
        write_csv(self.path("none.csv"), [])
        with open(self.path("broken.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not a picture")
        with open(self.path("words.csv"), "w") as f:
            f.write("1,2,3\nred,green,blue\n")
        write_png(self.path("leaf.png"), np.full((4, 4, 3), 90, np.uint8))
        status, _, err = run("--sample=leaf:green=" + self.path("green.csv"),
                             "--sample=symptom:brown=" + self.path("brown.csv"),
                             "--save-classes", self.path("good.classes"))
        self.assertEqual(status, 0, err)
        with open(self.path("good.classes"), "rb") as f:
            good = f.read()
        with open(self.path("edited.classes"), "wb") as f:
            f.write(good.replace(b"class leaf green", b"class leaf grean"))
        with open(self.path("cut.classes"), "wb") as f:
            f.write(good[: len(good) // 2])
        with open(self.path("newer.classes"), "wb") as f:
            f.write(b"skotula-classes 2\n" + good.split(b"\n", 1)[1])

        green = "--sample=leaf:green=" + self.path("green.csv")
        cases = [
            ("undecodable picture", [green, "--sample=symptom:x=" + self.path("broken.jpg")], "broken.jpg"),
            ("empty class", [green, "--sample=symptom:x=" + self.path("none.csv")], "'x' has no samples"),
            ("one class", [green], "only one"),
            ("same samples", [green, "--sample=symptom:x=" + self.path("green.csv")], "the same samples"),
            ("not R,G,B", [green, "--sample=symptom:x=" + self.path("words.csv")], "words.csv', line 2"),
            ("edited model", ["--classes", self.path("edited.classes")], "edited.classes"),
            ("truncated model", ["--classes", self.path("cut.classes")], "cut short"),
            ("newer model", ["--classes", self.path("newer.classes")], "newer version"),
            ("no model", ["--classes", self.path("missing.classes")], "missing.classes"),
        ]
        for name, arguments, words in cases:
            with self.subTest(name):
                saving = ["--save-classes", self.path("new.classes")] if arguments[0] != "--classes" else []
                status, out, err = run(*arguments, *saving, "--format=csv", self.path("leaf.png"))
                self.assertEqual(status, 2, err)
                self.assertIn(words, err)
                self.assertEqual(out, "")
                self.assertFalse(os.path.exists(self.path("new.classes")))

    def test_a_sample_is_never_replaced_by_the_model(self):
        write_csv(self.path("a.csv"), [(1, 2, 3)])
        write_csv(self.path("b.csv"), [(200, 2, 3)])
        with open(self.path("a.csv"), "rb") as f:
            before = f.read()
        status, _, err = run("--sample=leaf:a=" + self.path("a.csv"), "--sample=symptom:b=" + self.path("b.csv"),
                             "--save-classes", self.path("a.csv"), "--overwrite")
        self.assertEqual(status, 2)
        self.assertIn("reads that file as a sample", err)
        with open(self.path("a.csv"), "rb") as f:
            self.assertEqual(f.read(), before)

    def test_classes_replace_the_rules(self):
        write_csv(self.path("a.csv"), [(1, 2, 3)])
        for extra in (["--rule=exg"], ["--limit=100"], ["--lesion-rule=exg", "--lesion-limit=0"], ["--suggest-limit"]):
            with self.subTest(extra):
                status, _, err = run("--sample=leaf:a=" + self.path("a.csv"), *extra, self.path("a.csv"))
                self.assertEqual(status, 2)
                self.assertIn("cannot be combined", err)


if __name__ == "__main__":
    unittest.main()
