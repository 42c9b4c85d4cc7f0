#!/usr/bin/python3
"""skotula-measure --imagej-rois measured in ImageJ itself.

Debian's ImageJ (package imagej) opens the ROI set in its ROI Manager, as a
user would, and counts the pixels each region covers on a blank picture of
the picture's size; an ImageJ polygon has no holes, so each count must be
the object's pixels plus its hole pixels from the objects CSV. ImageJ's ROI
Manager is a window even in batch mode, so ImageJ runs under xvfb-run.
Run by ctest with the program's path; skipped when ImageJ is not installed.
"""

import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
IMAGEJ_JAR = "/usr/share/java/ij.jar"

# For each region of the ROI set opened in the ROI Manager: its name and the
# pixels it covers on a blank picture (the histogram's count of black).
COUNT_MACRO = """
args = split(getArgument(), ",");
setBatchMode(true);
newImage("blank", "8-bit black", parseInt(args[1]), parseInt(args[2]), 1);
roiManager("reset");
roiManager("Open", args[0]);
for (i = 0; i < roiManager("count"); i++) {
  roiManager("select", i);
  getHistogram(values, counts, 256);
  print("region " + Roi.getName() + " " + counts[0]);
}
"""


def drawn_picture():
    """Objects with holes, on every edge, joined at corners, one pixel alone, and a patch of noise."""
    dark = np.zeros((60, 90), dtype=bool)
    dark[0:7, 0:7] = True                    # in the top-left corner, with a hole
    dark[2:4, 2:5] = False
    dark[10:20, 10:20] = True                # two holes, one of them closed only at a corner
    dark[12:15, 12:15] = False
    dark[16:18, 16:18] = False
    dark[18, 18] = True
    dark[15, 15] = False                     # joined to the first hole by a corner
    dark[25:29, 5:9] = True                  # squares meeting at a corner:
    dark[29:33, 9:13] = True                 # one object of 8 neighbours, two of 4
    dark[22, 30] = True                      # one pixel alone
    dark[59, 89] = True                      # one pixel in the bottom-right corner
    dark[40:60, 0:12] = True                 # a ring on the bottom and left edges
    dark[44:56, 3:9] = False
    dark[0:30, 80:90] = True                 # a C open by a corner on the right edge
    dark[4:26, 83:88] = False
    dark[4, 88] = False
    dark[3, 89] = False
    dark[20:30, 40:43] = True                # a diagonal staircase of pixels
    for i in range(8):
        dark[20 + i, 50 + i] = True
    noise = np.random.default_rng(7).random((22, 40)) < 0.5
    dark[36:58, 45:85] = noise
    return dark


class RegionsMeasuredInImageJ(unittest.TestCase):
    def setUp(self):
        missing = [what for what, there in (("ImageJ (Debian's imagej package)", os.path.exists(IMAGEJ_JAR)),
                                            ("java", shutil.which("java")), ("xvfb-run", shutil.which("xvfb-run")))
                   if not there]
        if missing:
            self.skipTest(f"{' and '.join(missing)} not installed: apt-get install imagej xvfb")

    def imagej_counts(self, folder, rois, width, height):
        macro = os.path.join(folder, "count.ijm")
        with open(macro, "w") as f:
            f.write(COUNT_MACRO)
        # ImageJ keeps its settings in the home folder: give it one of its own.
        env = dict(os.environ, HOME=folder)
        run = subprocess.run(["xvfb-run", "-a", "java", "-jar", IMAGEJ_JAR, "-batch", macro,
                              f"{rois},{width},{height}"], capture_output=True, text=True, env=env, timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("Exception", run.stdout + run.stderr)
        counts = {}
        for line in run.stdout.splitlines():
            if line.startswith("region "):
                _, name, count = line.split()
                counts[name] = int(count)
        return counts

    def measured(self, dark, options):
        """The objects CSV's rows and ImageJ's count per region, for a picture of dark and light pixels."""
        height, width = dark.shape
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "leaves.png")
            Image.fromarray(np.where(dark, 20, 235).astype(np.uint8)).convert("RGB").save(picture)
            objects, rois = os.path.join(folder, "objects.csv"), os.path.join(folder, "RoiSet.zip")
            run = subprocess.run([PROGRAM, "--limit", "128", "--objects", objects, "--imagej-rois", rois, *options,
                                  picture], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(objects, newline="") as f:
                rows = list(csv.DictReader(f))
            counts = self.imagej_counts(folder, rois, width, height)
        self.assertEqual(counts, {row["object"]: int(row["pixels"]) + int(row["hole_pixels"]) for row in rows})
        return rows

    def test_each_region_covers_the_object_with_its_holes(self):
        dark = drawn_picture()
        for connectivity in (8, 4):
            with self.subTest(connectivity=connectivity):
                rows = self.measured(dark, ["--connectivity", str(connectivity)])
                # The drawing's cases are there: holes, edges, single pixels.
                self.assertEqual(sum(int(row["pixels"]) for row in rows), int(dark.sum()))
                self.assertGreaterEqual(sum(int(row["hole_pixels"]) > 0 for row in rows), 3)
                self.assertGreaterEqual(sum(row["pixels"] == "1" for row in rows), 2)
                self.assertGreaterEqual(sum(row["touches_edge"] == "1" for row in rows), 4)

    def test_split_parts_cover_their_own_pixels_and_holes(self):
        # Two touching discs, each with a hole: split, each part is a region.
        yy, xx = np.mgrid[0:80, 0:160]
        dark = (np.hypot(xx - 35, yy - 40) <= 28) | (np.hypot(xx - 85, yy - 42) <= 25)
        dark[35:42, 30:38] = False
        dark[40:44, 80:84] = False
        rows = self.measured(dark, ["--split-touching"])
        self.assertEqual(len(rows), 2)
        self.assertEqual({row["parent"] for row in rows}, {"1"})
        self.assertTrue(all(int(row["hole_pixels"]) > 0 for row in rows))


if __name__ == "__main__":
    unittest.main()
