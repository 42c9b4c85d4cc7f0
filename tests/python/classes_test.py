"""Colour classes through Python: train_classes, measure(classes=) and
measure_many(classes=) give the rows skotula-measure gives with --sample and
--classes, byte for byte in their json."""

import csv
import json
import os
import subprocess
import tempfile
import unittest

import numpy as np

import skotula
from picture_files import png_bytes

MEASURE = os.environ["SKOTULA_MEASURE_PROGRAM"]


def leaves(seed):
    """Green, brown and yellow blocks on blue, with noise."""
    rng = np.random.default_rng(seed)
    palette = np.array([[40, 60, 200], [60, 140, 40], [120, 72, 36], [220, 210, 60]], np.int16)
    picture = palette[np.kron(rng.integers(0, 4, (20, 30)), np.ones((5, 5), int))]
    return np.clip(picture + rng.integers(-12, 13, picture.shape), 0, 255).astype(np.uint8)


class ClassesTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        self.pictures = []
        for k in range(3):
            path = os.path.join(self.dir, f"leaf{k}.png")
            with open(path, "wb") as f:
                f.write(png_bytes(leaves(k)))
            self.pictures.append(path)
        rng = np.random.default_rng(7)
        self.samples = []
        for kind, name, colour in (("background", "soil", (40, 60, 200)), ("leaf", "green", (60, 140, 40)),
                                   ("symptom", "brown", (120, 72, 36)), ("symptom", "halo", (220, 210, 60))):
            path = os.path.join(self.dir, name + ".png")
            patch = np.clip(np.array(colour) + rng.integers(-15, 16, (8, 8, 3)), 0, 255).astype(np.uint8)
            with open(path, "wb") as f:
                f.write(png_bytes(patch))
            self.samples.append(f"{kind}:{name}={path}")

    def program(self, *arguments):
        done = subprocess.run([MEASURE, "--format=json", *arguments, *self.pictures], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_every_route_gives_the_same_rows(self):
        saved = os.path.join(self.dir, "taught.classes")
        taught = self.program(*[f"--sample={s}" for s in self.samples], "--save-classes", saved)
        self.assertEqual(self.program("--classes", saved), taught)
        model = skotula.train_classes(self.samples)
        with open(saved, "rb") as f:
            self.assertEqual(model.text, f.read())
        self.assertEqual([name for _, name in model.classes], ["brown", "halo", "green", "soil"])
        # Not saved: the rows name no file, as --sample without --save-classes.
        unsaved = [skotula.measure(p, classes=model) for p in self.pictures]
        self.assertEqual([r["classes_file"] for r in unsaved], ["", "", ""])
        for row, want in zip(unsaved, taught):
            self.assertEqual(row, dict(want, classes_file=""))
        model.save(saved)
        self.assertEqual(skotula.measure_many(self.pictures, jobs=2, classes=model, progress=False), taught)
        self.assertEqual([skotula.measure(p, classes=saved) for p in self.pictures], taught)
        self.assertGreater(taught[0]["class_brown_pixels"], 0)
        self.assertEqual(taught[0]["classes_hash"], model.sha256)

    def test_each_leaf_has_the_objects_csv_class_columns(self):
        saved = os.path.join(self.dir, "taught.classes")
        objects = os.path.join(self.dir, "objects.csv")
        done = subprocess.run([MEASURE, "--format=csv", *[f"--sample={s}" for s in self.samples], "--save-classes",
                               saved, "--objects", objects, *self.pictures], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(objects, newline="") as f:
            lines = list(csv.DictReader(f))
        names = ["class_brown_pixels", "class_halo_pixels", "class_green_pixels", "class_soil_pixels",
                 "class_brown_share", "class_halo_share"]
        from_python = []
        for row in skotula.measure_many(self.pictures, jobs=2, classes=saved, objects=True, progress=False):
            rows = row["object_rows"]
            self.assertEqual(list(rows.frame().columns)[-6:], names)
            self.assertEqual(rows.columns["class_brown_pixels"].dtype, np.int64)
            from_python.extend(rows)
        self.assertEqual(len(from_python), len(lines))
        self.assertGreater(sum(leaf["class_brown_pixels"] for leaf in from_python), 0)
        for leaf, line in zip(from_python, lines):
            for name in names:
                want = float(line[name]) if name.endswith("_share") else int(line[name])
                self.assertEqual(leaf[name], want, name)
                self.assertIs(type(leaf[name]), type(want))

    def test_bad_teaching_raises_the_programs_reason(self):
        with self.assertRaisesRegex(ValueError, "only one"):
            skotula.train_classes(self.samples[:1])
        with self.assertRaisesRegex(ValueError, "kind 'stem'"):
            skotula.train_classes(["stem:x=" + self.pictures[0]])
        broken = os.path.join(self.dir, "broken.classes")
        with open(broken, "wb") as f:
            f.write(b"skotula-classes 1\nnothing\n")
        with self.assertRaisesRegex(ValueError, "broken.classes"):
            skotula.measure(self.pictures[0], classes=broken)
        with self.assertRaisesRegex(ValueError, "cannot be combined"):
            skotula.measure(self.pictures[0], classes=broken, rule="exg")


if __name__ == "__main__":
    unittest.main()
