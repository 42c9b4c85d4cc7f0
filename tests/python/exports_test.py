"""The objects written out through Python: the same bytes as skotula-measure
--labels, --geojson and --imagej-rois, label_image and object_polygons as
those files read back, and the program's refusals as ValueError."""

import json
import os
import subprocess
import tempfile
import unittest

import numpy as np
from PIL import Image

import skotula

MEASURE = os.environ["SKOTULA_MEASURE_PROGRAM"]


class ExportsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.picture = self.path("leaves.png")
        rng = np.random.default_rng(4)
        Image.fromarray(np.where(rng.random((70, 90)) < 0.45, 0, 255).astype(np.uint8)).save(self.picture)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_same_bytes_as_the_program_and_read_back(self):
        for connectivity, floor in ((8, 0), (4, 3)):
            with self.subTest(connectivity=connectivity, floor=floor):
                settings = ["--connectivity", str(connectivity), "--min-object-pixels", str(floor),
                            "--region", "3,4,80,60"]
                subprocess.run([MEASURE, "--limit", "128", "--objects", self.path("o.csv"), "--overwrite",
                                "--labels", self.path("p.tif"), "--geojson", self.path("p.geojson"),
                                "--imagej-rois", self.path("p.zip"), *settings, self.picture],
                               check=True, capture_output=True)
                keywords = dict(limit="128", connectivity=connectivity, min_object_pixels=floor, region=(3, 4, 80, 60))
                skotula.measure(self.picture, objects=True, labels=self.path("y.tif"), geojson=self.path("y.geojson"),
                                imagej_rois=self.path("y.zip"), overwrite=True, **keywords)
                for program, python in (("p.tif", "y.tif"), ("p.geojson", "y.geojson"), ("p.zip", "y.zip")):
                    self.assertEqual(self.read(python), self.read(program), python)

                labels = skotula.label_image(self.picture, **keywords)
                self.assertEqual(labels.dtype, np.uint16)
                self.assertEqual(labels.shape, (70, 90))
                rows = skotula.measure(self.picture, objects=True, **keywords)["object_rows"]
                self.assertEqual(int(labels.max()), len(rows))
                for row in rows:
                    self.assertEqual(int((labels == row["object"]).sum()), row["pixels"])
                with open(self.path("p.geojson"), encoding="utf-8") as f:
                    self.assertEqual(skotula.object_polygons(self.picture, **keywords), json.load(f)["features"])

    def test_refusals_are_the_programs(self):
        someone = self.path("notes.geojson")
        with open(someone, "w") as f:
            f.write("someone's\n")
        cases = [
            (dict(labels=self.path("l.tif")), "goes with --objects"),
            (dict(objects=True, labels=self.picture), "reads it"),
            (dict(objects=True, geojson=someone), "--overwrite"),
        ]
        for keywords, reason in cases:
            with self.subTest(keywords=keywords):
                with self.assertRaises(ValueError) as raised:
                    skotula.measure(self.picture, limit="128", **keywords)
                self.assertIn(reason, str(raised.exception))
        with open(someone) as f:
            self.assertEqual(f.read(), "someone's\n")
        self.assertFalse(os.path.exists(self.path("l.tif")))

    def test_the_runs_log_counts_against_the_memory_budget(self):
        # A dark pixel on every other pixel of every other row: 250,000
        # regions, each an object the floor drops; the log that numbers
        # their runs holds 16 bytes each, 8 MiB at its last doubling.
        specks = np.full((1000, 1000), 255, np.uint8)
        specks[::2, ::2] = 0
        picture = self.path("specks.png")
        Image.fromarray(specks).save(picture)
        arguments = ["--format", "csv", "--limit", "128", "--objects", self.path("o.csv"), "--min-object-pixels",
                     "2", "--labels", self.path("specks.tif"), picture]
        probe = subprocess.run([MEASURE, "--memory-budget", "1M", *arguments], capture_output=True, text=True)
        self.assertEqual(probe.returncode, 1)
        need = int(probe.stderr.split("the objects need ")[1].split(" MiB")[0])

        # Room for what the width asks, not for the log: the numbers stand,
        # the label picture is not written and the run says why.
        tight = subprocess.run([MEASURE, "--memory-budget", f"{need + 1}M", *arguments], capture_output=True,
                               text=True)
        self.assertEqual(tight.returncode, 1, tight.stderr)
        self.assertIn("specks.png: cannot write the objects' exports: their runs take more memory than the budget "
                      f"leaves (the memory budget of {need + 1} MiB has ", tight.stderr)
        self.assertIn("; give a larger --memory-budget", tight.stderr)
        self.assertIn(",250000,", tight.stdout.replace("\r", ""))
        self.assertFalse(os.path.exists(self.path("specks.tif")))
        self.assertEqual([name for name in os.listdir(self.folder.name) if "specks.tif" in name], [])

        roomy = subprocess.run([MEASURE, "--memory-budget", f"{need + 16}M", *arguments], capture_output=True,
                               text=True)
        self.assertEqual(roomy.returncode, 0, roomy.stderr)
        self.assertGreater(os.path.getsize(self.path("specks.tif")), 0)


if __name__ == "__main__":
    unittest.main()
