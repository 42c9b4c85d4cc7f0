"""The stain rules (colour deconvolution) against numpy: every colour's
density in thousandths as the scans compute it, the positive pixels through
Python and the batch program, and a lab's own vectors from a file."""

import csv
import io
import os
import subprocess
import tempfile
import unittest

import numpy as np

import skotula
from picture_files import png_bytes

# The published optical-density vectors, as the README lists them.
VECTORS = {
    "hdab": ([0.650, 0.704, 0.286], [0.268, 0.570, 0.776]),
    "he": ([0.644211, 0.716556, 0.266844], [0.092789, 0.954111, 0.283111]),
}
# Each rule: its vectors and which stain's density it measures.
RULES = {"hdab-h": ("hdab", 0), "hdab-dab": ("hdab", 1), "he-h": ("he", 0), "he-e": ("he", 1)}


def stain_weights(first, second, third=None, stain=0):
    """Column `stain` of the inverse of the matrix of normalised rows, the
    third row being the normalised cross product when not given."""
    rows = [np.asarray(v, dtype=np.float64) / np.linalg.norm(v) for v in (first, second)]
    if third is None:
        cross = np.cross(rows[0], rows[1])
        rows.append(cross / np.linalg.norm(cross))
    else:
        rows.append(np.asarray(third, dtype=np.float64) / np.linalg.norm(third))
    return np.linalg.inv(np.array(rows))[:, stain]


def densities(rgb, weights):
    """OD_c = -log10((I_c + 1) / 256); D = sum of OD_c w_c, float64."""
    od = -np.log10((rgb.astype(np.float64) + 1.0) / 256.0)
    return od[..., 0] * weights[0] + od[..., 1] * weights[1] + od[..., 2] * weights[2]


def every_colour(red):
    """256 x 256 pixels: red fixed, green down, blue across."""
    g, b = np.meshgrid(np.arange(256), np.arange(256), indexing="ij")
    return np.stack([np.full_like(g, red), g, b], axis=-1).astype(np.uint8)


def drawn_slide(seed):
    """A stained section as a lab scans it: a pale background, pink eosin,
    blue haematoxylin and brown DAB blotches with noise, 200 x 300."""
    rng = np.random.default_rng(seed)
    picture = np.empty((200, 300, 3), dtype=np.float64)
    picture[:] = (235, 230, 240)
    y, x = np.mgrid[0:200, 0:300]
    for colour in ((220, 140, 190), (90, 80, 160), (150, 100, 60), (60, 40, 30)):
        for _ in range(6):
            cy, cx, r = rng.integers(0, 200), rng.integers(0, 300), rng.integers(8, 40)
            picture[(y - cy) ** 2 + (x - cx) ** 2 < r * r] = colour
    picture += rng.normal(0, 18, picture.shape)
    return np.clip(np.rint(picture), 0, 255).astype(np.uint8)


class EveryColourTest(unittest.TestCase):
    """The program's density of each of the 2^24 colours is the documented
    formula rounded to thousandths: floor(1000 D + 0.5), with D in float64.
    numpy's inverse and logarithm may differ from the program's in the last
    bit, so a colour whose 1000 D lies within 1e-9 of a half may go either
    way; no other may."""

    def test_every_colour_of_every_rule(self):
        program = os.environ.get("SKOTULA_STAIN_DENSITIES")
        if not program:
            self.skipTest("SKOTULA_STAIN_DENSITIES names no stain_densities program")
        colours = np.arange(1 << 24, dtype=np.uint32)
        rgb = np.stack([(colours >> 16) & 0xFF, (colours >> 8) & 0xFF, colours & 0xFF], axis=-1).astype(np.uint8)
        del colours
        own = ([0.3, 0.5, 0.2], [0.1, 0.2, 0.9], [0.7, 0.1, 0.1])
        cases = [(rule, [rule], stain_weights(*VECTORS[pair], stain=stain))
                 for rule, (pair, stain) in RULES.items()]
        cases.append(("three vectors of a lab", ["stain"] + [str(v) for row in own for v in row],
                      stain_weights(*own)))
        for name, arguments, weights in cases:
            with self.subTest(rule=name):
                out = subprocess.run([program] + arguments, stdout=subprocess.PIPE, check=True).stdout
                program_k = np.frombuffer(out, dtype="<i4")
                self.assertEqual(program_k.size, 1 << 24)
                scaled = densities(rgb, weights) * 1000.0
                expected = np.floor(scaled + 0.5)
                near_half = np.abs(scaled - np.floor(scaled) - 0.5) < 1e-9
                wrong = (program_k != expected) & ~(near_half & (np.abs(program_k - scaled) <= 0.5 + 1e-9))
                self.assertFalse(wrong.any(), f"{np.count_nonzero(wrong)} colours differ, the first "
                                              f"{np.flatnonzero(wrong)[:5]}")
                # The range the README gives for the published stains.
                if name in RULES:
                    self.assertGreater(program_k.min(), -5000)
                    self.assertLess(program_k.max(), 5000)


class PositivePixelsTest(unittest.TestCase):
    def positive(self, rgb, rule, limit, weights):
        """Positive where the rounded density is above the limit."""
        thousandths = np.floor(densities(rgb, weights) * 1000.0 + 0.5)
        return thousandths > np.floor(np.float64(limit) * 1000.0 + 1e-9)

    def test_masks_and_counts_against_numpy(self):
        pictures = [drawn_slide(seed) for seed in (1, 2)] + [every_colour(red) for red in (0, 90, 200, 255)]
        limits = ["0.15", "0", "-0.2", "0.5", "1.25", "0.0005"]
        for rule, (pair, stain) in RULES.items():
            weights = stain_weights(*VECTORS[pair], stain=stain)
            for limit in limits:
                for k, rgb in enumerate(pictures):
                    with self.subTest(rule=rule, limit=limit, picture=k):
                        expected = self.positive(rgb, rule, limit, weights)
                        mask = skotula.dark_mask(rgb, limit, rule=rule)
                        np.testing.assert_array_equal(mask, expected)
                        dark, light = skotula.count_dark(rgb, limit, rule=rule)
                        self.assertEqual((dark, light), (int(expected.sum()), int(expected.size - expected.sum())))

    def test_limit_exactly_at_a_density(self):
        # A limit equal to a pixel's rounded density leaves it out; one
        # thousandth lower takes it in.
        rgb = drawn_slide(3)
        weights = stain_weights(*VECTORS["hdab"], stain=1)
        k = np.floor(densities(rgb, weights) * 1000.0 + 0.5)
        value = int(np.median(k))
        for limit, expected in ((f"{value / 1000:.3f}", k > value), (f"{(value - 1) / 1000:.3f}", k > value - 1)):
            with self.subTest(limit=limit):
                np.testing.assert_array_equal(skotula.dark_mask(rgb, limit, rule="hdab-dab"), expected)

    def test_own_vectors_through_python(self):
        with tempfile.TemporaryDirectory() as folder:
            vectors = os.path.join(folder, "stains.txt")
            with open(vectors, "w") as f:
                f.write("dab 0.27 0.57 0.78\nhaem 0.65 0.70 0.29\nresidual 0.7 0.1 0.1\n")
            rgb = drawn_slide(6)
            weights = stain_weights([0.27, 0.57, 0.78], [0.65, 0.70, 0.29], [0.7, 0.1, 0.1])
            expected = np.floor(densities(rgb, weights) * 1000.0 + 0.5) > 250
            np.testing.assert_array_equal(skotula.dark_mask(rgb, "0.25", rule="stain", stain_vectors=vectors),
                                          expected)
            picture = os.path.join(folder, "slide.png")
            with open(picture, "wb") as f:
                f.write(png_bytes(rgb))
            row = skotula.measure(picture, "0.25", rule="stain", stain_vectors=vectors)
            self.assertEqual(row["dark_pixels"], int(expected.sum()))
            with self.assertRaisesRegex(ValueError, "give its vectors with --stain-vectors"):
                skotula.count_dark(rgb, "0.25", rule="stain")
            with self.assertRaises(TypeError):
                skotula.count_dark(rgb, "0.25", rule="stain", stain_vectors=3)

    def test_refused_limits(self):
        rgb = drawn_slide(4)
        for limit in ("100.5", "-101", "0.1.2", "abc", "1e3"):
            with self.subTest(limit=limit):
                with self.assertRaisesRegex(ValueError, "from -100 to 100"):
                    skotula.dark_mask(rgb, limit, rule="he-e")


class BatchProgramTest(unittest.TestCase):
    """The batch program with a lab's own vectors, and with tissue by one
    rule and positive pixels by another (the lesion layer)."""

    def setUp(self):
        self.program = os.environ.get("SKOTULA_MEASURE_PROGRAM")
        if not self.program:
            self.skipTest("SKOTULA_MEASURE_PROGRAM names no skotula-measure")
        self.folder = tempfile.TemporaryDirectory()
        self.rgb = drawn_slide(5)
        self.picture = os.path.join(self.folder.name, "slide.png")
        with open(self.picture, "wb") as f:
            f.write(png_bytes(self.rgb))

    def tearDown(self):
        self.folder.cleanup()

    def run_program(self, *arguments):
        return subprocess.run([self.program, "--format", "csv", *arguments, self.picture],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def row(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        (row,) = csv.DictReader(io.StringIO(result.stdout))
        return row

    def test_own_vectors_file(self):
        vectors = os.path.join(self.folder.name, "dab.txt")
        with open(vectors, "w") as f:
            f.write("# our DAB lot, measured on single-stained slides\n\ndab 0.27 0.57 0.78\nhaem\t0.65 0.70 0.29\n")
        row = self.row(self.run_program("--rule", "stain", "--stain-vectors", vectors, "--limit", "0.2"))
        weights = stain_weights([0.27, 0.57, 0.78], [0.65, 0.70, 0.29], stain=0)
        expected = np.floor(densities(self.rgb, weights) * 1000.0 + 0.5) > 200
        self.assertEqual(int(row["dark_pixels"]), int(expected.sum()))
        self.assertEqual(row["rule"], "stain")

    def test_positive_share_of_tissue(self):
        # Tissue: brightness below 220; positive: DAB above 0.15.
        row = self.row(self.run_program("--rule", "brightness", "--limit", "220", "--lesion-rule", "hdab-dab",
                                        "--lesion-limit", "0.15"))
        r, g, b = (self.rgb[..., k].astype(np.int64) for k in range(3))
        tissue = (299 * r + 587 * g + 114 * b + 500) // 1000 < 220
        dab = np.floor(densities(self.rgb, stain_weights(*VECTORS["hdab"], stain=1)) * 1000.0 + 0.5) > 150
        self.assertEqual(int(row["dark_pixels"]), int(tissue.sum()))
        self.assertEqual(int(row["lesion_pixels"]), int((tissue & dab).sum()))

    def test_refused_vector_files(self):
        cases = {
            "one stain": ("dab 0.27 0.57 0.78\n", "gives 1 stain"),
            "four stains": ("a 1 0 0\nb 0 1 0\nc 0 0 1\nd 1 1 1\n", "fourth stain"),
            "parallel": ("a 0.2 0.4 0.6\nb 0.1 0.2 0.3\n", "do not separate"),
            "in one plane": ("a 1 0 0\nb 0 1 0\nc 1 1 0\n", "do not separate"),
            "not a number": ("a 1 0 x\nb 0 1 0\n", "'x' is not an optical density"),
            "negative": ("a 1 0 -0.5\nb 0 1 0\n", "not an optical density"),
            "zero vector": ("a 0 0 0\nb 0 1 0\n", "is 0 0 0"),
            "too few fields": ("a 1 0\nb 0 1 0\n", "is not 'name r g b'"),
        }
        for name, (text, reason) in cases.items():
            with self.subTest(case=name):
                vectors = os.path.join(self.folder.name, "v.txt")
                with open(vectors, "w") as f:
                    f.write(text)
                result = self.run_program("--rule", "stain", "--stain-vectors", vectors)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertEqual(result.stdout, "")
        for arguments, reason in ((["--rule", "stain"], "give its vectors with --stain-vectors"),
                                  (["--rule", "hdab-dab", "--stain-vectors", vectors], "goes with the rule stain"),
                                  (["--rule", "stain", "--stain-vectors", os.path.join(self.folder.name, "none")],
                                   "Cannot read the stain vectors")):
            with self.subTest(arguments=arguments):
                result = self.run_program(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(reason, result.stderr)


if __name__ == "__main__":
    unittest.main()
