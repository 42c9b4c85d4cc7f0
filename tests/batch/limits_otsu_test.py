#!/usr/bin/python3
"""skotula-measure's --limit otsu, --lesion-limit otsu, --above and
--lesion-above.

Each picture's own limit is compared with skimage's threshold_otsu on the
rule's values computed here with numpy (the lesion rule's on the leaves'
pixels alone); a value at or above skimage's threshold t is on the light
side, so the program's limit, below which pixels are selected, is t + 1 for
these whole-number rules. --above selects exactly the pixels the plain rule
leaves. Run by ctest with the program's path.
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

import numpy as np
from skimage.filters import threshold_otsu

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None


def write_png(path, rgb):
    height, width, _ = rgb.shape

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + rgb[y].astype(np.uint8).tobytes() for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def brightness(rgb):
    r, g, b = (rgb[..., i].astype(np.int64) for i in range(3))
    return (299 * r + 587 * g + 114 * b + 500) // 1000


def exg(rgb):
    r, g, b = (rgb[..., i].astype(np.int64) for i in range(3))
    return 2 * g - r - b


def leaves_on_paper(seed):
    """Light paper, green leaves with brown spots, with noise."""
    rng = np.random.default_rng(seed)
    height, width = 120, 160
    picture = np.empty((height, width, 3), np.int64)
    picture[:] = (225, 222, 215)
    leaf = np.zeros((height, width), bool)
    for _ in range(5):
        y, x = rng.integers(0, height - 20), rng.integers(0, width - 20)
        leaf[y:y + rng.integers(15, 50), x:x + rng.integers(15, 60)] = True
    picture[leaf] = (70, 140, 50)
    spots = leaf & (rng.random((height, width)) < 0.2)
    picture[spots] = (120, 85, 40)
    picture += rng.integers(-18, 19, picture.shape)
    return np.clip(picture, 0, 255).astype(np.uint8)


def run(*args):
    done = subprocess.run([PROGRAM, "--format=csv", *args], capture_output=True)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def row_of(text):
    return list(csv.DictReader(io.StringIO(text)))[0]


class OtsuAndAboveTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def picture(self, name, rgb):
        path = os.path.join(self.folder.name, name)
        write_png(path, rgb)
        return path

    def test_each_pictures_limit_is_otsus(self):
        for seed in (1, 2, 3):
            rgb = leaves_on_paper(seed)
            path = self.picture(f"leaves{seed}.png", rgb)
            for rule, values in (("brightness", brightness(rgb)), ("exg", exg(rgb))):
                with self.subTest(seed=seed, rule=rule):
                    t = int(threshold_otsu(values))
                    status, out, err = run("--rule", rule, "--limit", "otsu", path)
                    self.assertEqual(status, 0, err)
                    row = row_of(out)
                    self.assertEqual(row["limit"], str(t + 1))
                    self.assertEqual(int(row["dark_pixels"]), int((values <= t).sum()))
                    # The same as measuring at that limit given.
                    status, given, err = run("--rule", rule, "--limit", str(t + 1), path)
                    self.assertEqual(given, out)

    def test_the_lesion_limit_is_otsus_within_the_leaves(self):
        rgb = leaves_on_paper(4)
        path = self.picture("leaves.png", rgb)
        leaf = brightness(rgb) < 190
        values = exg(rgb)
        t = int(threshold_otsu(values[leaf]))
        status, out, err = run("--rule", "brightness", "--limit", "190", "--lesion-rule", "exg", "--lesion-limit",
                               "otsu", path)
        self.assertEqual(status, 0, err)
        row = row_of(out)
        self.assertEqual(row["lesion_limit"], str(t + 1))
        self.assertEqual(int(row["lesion_pixels"]), int((leaf & (values <= t)).sum()))
        # Both chosen: the leaves by the first limit chosen.
        b = brightness(rgb)
        first = int(threshold_otsu(b))
        leaf = b <= first
        t = int(threshold_otsu(values[leaf]))
        status, out, err = run("--rule", "brightness", "--limit", "otsu", "--lesion-rule", "exg", "--lesion-limit",
                               "otsu", path)
        self.assertEqual(status, 0, err)
        row = row_of(out)
        self.assertEqual((row["limit"], row["lesion_limit"]), (str(first + 1), str(t + 1)))
        self.assertEqual(int(row["lesion_pixels"]), int((leaf & (values <= t)).sum()))

    def test_flat_and_two_valued_pictures(self):
        flat = self.picture("flat.png", np.full((20, 30, 3), 90, np.uint8))
        status, out, err = run("--rule", "brightness", "--limit", "otsu", flat)
        self.assertEqual(status, 0, err)
        row = row_of(out)
        self.assertEqual((row["limit"], row["dark_pixels"], row["error"]), ("", "0", ""))
        status, out, err = run("--rule", "brightness", "--limit", "otsu", "--above", flat)
        self.assertEqual(row_of(out)["dark_pixels"], "0")
        # Leaves all of one exg: no lesion split, no lesion.
        status, out, err = run("--rule", "brightness", "--limit", "200", "--lesion-rule", "exg", "--lesion-limit",
                               "otsu", flat)
        self.assertEqual(status, 0, err)
        row = row_of(out)
        self.assertEqual((row["lesion_limit"], row["lesion_pixels"], row["severity"]), ("", "0", "0"))

        two = np.full((20, 30, 3), 200, np.uint8)
        two[:, :7] = 50
        path = self.picture("two.png", two)
        t = int(threshold_otsu(brightness(two)))
        status, out, err = run("--rule", "brightness", "--limit", "otsu", path)
        row = row_of(out)
        self.assertEqual((t, row["limit"], row["dark_pixels"]), (50, "51", str(7 * 20)))

    def test_above_selects_what_below_leaves(self):
        rgb = leaves_on_paper(5)
        path = self.picture("leaves.png", rgb)
        marked = os.path.join(self.folder.name, "marked")
        values = exg(rgb)
        status, out, err = run("--rule", "exg", "--limit", "20", "--above", "--objects",
                               os.path.join(self.folder.name, "objects.csv"), "--marked", marked, path)
        self.assertEqual(status, 0, err)
        row = row_of(out)
        self.assertEqual(int(row["dark_pixels"]), int((values >= 20).sum()))
        self.assertEqual(int(row["object_pixels"]), int((values >= 20).sum()))
        from PIL import Image
        painted = np.asarray(Image.open(os.path.join(marked, "leaves.png.marked.png")).convert("RGB"))
        green = (painted == (0, 128, 0)).all(-1)
        self.assertTrue((green == (values >= 20)).all())
        status, below, err = run("--rule", "exg", "--limit", "20", path)
        self.assertEqual(int(row_of(below)["dark_pixels"]) + int(row["dark_pixels"]), values.size)

        # Lesions at or above the lesion limit, within leaves below theirs.
        leaf = brightness(rgb) < 190
        status, out, err = run("--rule", "brightness", "--limit", "190", "--lesion-rule", "exg", "--lesion-limit",
                               "10", "--lesion-above", path)
        self.assertEqual(status, 0, err)
        self.assertEqual(int(row_of(out)["lesion_pixels"]), int((leaf & (values >= 10)).sum()))

    def test_refusals(self):
        path = self.picture("flat.png", np.full((4, 4, 3), 90, np.uint8))
        for args, words in ((["--lesion-above"], "--lesion-above goes with --lesion-rule"),
                            (["--limit", "otsu", "--suggest-limit"], "--suggest-limit"),
                            (["--rule", "stain", "--limit", "otsu"], "otsu"),
                            (["--limit", "often"], "--limit takes")):
            with self.subTest(args=args):
                status, out, err = run(*args, path)
                self.assertEqual(status, 2, err)
                self.assertIn(words, err)
                self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main()
