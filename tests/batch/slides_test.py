"""Whole-slide pictures through OpenSlide: a pyramidal tiled TIFF drawn
here with tifffile gives the counts of the same pixels as a plain striped
TIFF, exactly; the slide's microns per pixel are its scale; a slide that
cannot be read gives its row a reason. Run with the program's path."""

import csv
import io
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

try:
    import tifffile
except ImportError:  # pragma: no cover - Debian's python3-tifffile is optional here
    tifffile = None

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("SKOTULA_MEASURE_PROGRAM", "")


def drawn_section(height, width, seed):
    """A stained section: pale glass, pink and brown blotches, noise."""
    rng = np.random.default_rng(seed)
    picture = np.empty((height, width, 3), dtype=np.float64)
    picture[:] = (238, 234, 242)
    y, x = np.ogrid[0:height, 0:width]
    for colour in ((215, 130, 185), (120, 80, 50), (80, 70, 150)):
        for _ in range(12):
            cy, cx, r = rng.integers(0, height), rng.integers(0, width), rng.integers(20, 200)
            picture[(y - cy) ** 2 + (x - cx) ** 2 < r * r] = colour
    picture += rng.normal(0, 15, picture.shape)
    return np.clip(np.rint(picture), 0, 255).astype(np.uint8)


def write_pyramid(path, rgb, pixels_per_cm, levels=3, compression="zlib"):
    """Level 0 and its halvings, each a tiled page (a generic pyramidal TIFF)."""
    with tifffile.TiffWriter(path, bigtiff=False) as tiff:
        level = rgb
        for k in range(levels):
            tiff.write(level, photometric="rgb", tile=(256, 256), compression=compression,
                       resolution=(pixels_per_cm / 2 ** k, pixels_per_cm / 2 ** k), resolutionunit="CENTIMETER",
                       subfiletype=0 if k == 0 else 1)
            level = level[::2, ::2]


def rows_of(result):
    return list(csv.DictReader(io.StringIO(result.stdout)))


@unittest.skipIf(tifffile is None, "python3-tifffile is not installed")
class SlidesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.rgb = drawn_section(1500, 2300, 7)  # not a whole number of tiles either way
        cls.slide = os.path.join(cls.folder.name, "section.tif")
        write_pyramid(cls.slide, cls.rgb, 20000.0)  # 0.5 microns per pixel
        cls.plain = os.path.join(cls.folder.name, "section-striped.tif")
        tifffile.imwrite(cls.plain, cls.rgb, photometric="rgb", rowsperstrip=64, resolution=(20000.0, 20000.0),
                         resolutionunit="CENTIMETER")
        cls.one_level = os.path.join(cls.folder.name, "section-tiled.tif")
        write_pyramid(cls.one_level, cls.rgb, 20000.0, levels=1)
        # Two tiled pages of one size: a stack, read as a TIFF of two pages.
        cls.stack = os.path.join(cls.folder.name, "stack.tif")
        with tifffile.TiffWriter(cls.stack) as tiff:
            for page in (cls.rgb, cls.rgb[::-1]):
                tiff.write(page, photometric="rgb", tile=(256, 256), compression="zlib")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_program(self, *arguments):
        return subprocess.run([PROGRAM, "--format", "csv", *arguments], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=240)

    def test_slide_counts_equal_the_striped_tiff(self):
        for rule, limit in (("packed", "180"), ("brightness", "200"), ("hdab-dab", "0.15"), ("he-e", "0.3")):
            with self.subTest(rule=rule):
                result = self.run_program("--rule", rule, "--limit", limit, self.slide, self.plain, self.one_level,
                                          self.stack)
                self.assertEqual(result.returncode, 0, result.stderr)
                slide, plain, tiled, stack = rows_of(result)
                for row in (slide, plain, tiled, stack):
                    self.assertEqual(row["error"], "")
                    self.assertEqual((row["width"], row["height"]), ("2300", "1500"))
                    self.assertEqual(row["dark_pixels"], plain["dark_pixels"])
                self.assertEqual(slide["pages"], "1")  # the pyramid is one picture
                self.assertEqual(stack["pages"], "2")

    def test_microns_per_pixel_are_the_scale(self):
        result = self.run_program("--scale", "dpi", "--limit", "180", self.slide)
        self.assertEqual(result.returncode, 0, result.stderr)
        (row,) = rows_of(result)
        self.assertEqual(row["error"], "")
        self.assertAlmostEqual(float(row["dpi_x"]), 50800.0, places=6)
        # 0.5 um = 0.0005 mm: 2.5e-7 mm2 per pixel.
        self.assertAlmostEqual(float(row["mm2_per_pixel"]), 2.5e-7, delta=1e-20)
        self.assertAlmostEqual(float(row["picture_area_mm2"]), 2300 * 1500 * 2.5e-7, places=2)

    def test_bad_slides_say_why(self):
        folder = self.folder.name
        absurd = os.path.join(folder, "absurd.tif")
        write_pyramid(absurd, self.rgb[:600, :600], 200000.0)  # 0.05 microns per pixel
        # A level-0 tile cut short: its byte count halved in the directory,
        # so its compressed stream ends early.
        truncated = os.path.join(folder, "truncated.tif")
        with open(self.slide, "rb") as f:
            damaged = bytearray(f.read())
        with tifffile.TiffFile(self.slide) as tiff:
            counts = tiff.pages[0].tags["TileByteCounts"]
            middle = len(counts.value) // 2
            at = counts.valueoffset + 4 * middle
            self.assertEqual(counts.dtype, 4)  # LONG: four bytes an entry
            damaged[at:at + 4] = int(counts.value[middle] // 2).to_bytes(4, "little")
        with open(truncated, "wb") as f:
            f.write(bytes(damaged))
        # A Hamamatsu VMU whose picture files are missing: OpenSlide knows
        # the format and refuses the slide.
        vmu = os.path.join(folder, "missing.vmu")
        with open(vmu, "w") as f:
            f.write("[Uncompressed Virtual Microscope Specimen]\nNoLayers=1\nImageFile=missing.ngr\n"
                    "MapFile=missing-map.jpg\n")
        result = self.run_program("--limit", "180", "--scale", "dpi", absurd, truncated, vmu, self.plain)
        rows = rows_of(result)
        self.assertEqual(len(rows), 4, result.stderr)
        self.assertIn("(0.05 x 0.05 microns per pixel), which no scanner or camera writes", rows[0]["error"])
        self.assertIn("cannot be read", rows[1]["error"])
        self.assertIn("OpenSlide refuses the slide", rows[2]["error"])
        self.assertEqual(rows[3]["error"], "")
        self.assertEqual(rows[3]["mm2_per_pixel"], "2.5e-07")
        self.assertNotEqual(result.returncode, 0)
        for row in rows[:3]:
            self.assertEqual(row["dark_pixels"], "")
        # Measured by the calibration, an absurd scale is not used, and the
        # slide is measured.
        (row,) = rows_of(self.run_program("--limit", "180", absurd))
        self.assertEqual(row["error"], "")
        self.assertEqual(row["width"], "600")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
