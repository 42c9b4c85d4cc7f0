"""Lesions inside leaves through Python: the same numbers, texts and rows as
skotula-measure --lesion-rule, by measure and measure_many."""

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


def spotted_leaves(seed):
    """Green blocks on paper with brown, red and blue spots: leaves, lesions
    at their edges and touching each other."""
    rng = np.random.default_rng(seed)
    palette = np.array([[236, 236, 230], [60, 140, 40], [120, 72, 36], [150, 40, 40], [30, 30, 200]], np.uint8)
    blocks = np.where(rng.random((30, 40)) < 0.45, 0, 1)
    spots = rng.random((30, 40)) < 0.3
    blocks[spots & (blocks == 1)] = rng.integers(2, 5, int((spots & (blocks == 1)).sum()))
    return palette[np.kron(blocks, np.ones((4, 4), int))]


def typed(text):
    try:
        return int(text)
    except ValueError:
        return float(text) if text else None


class LesionsTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.pictures = []
        for seed in (1, 2):
            path = os.path.join(self.folder, f"leaves{seed}.png")
            with open(path, "wb") as f:
                f.write(png_bytes(spotted_leaves(seed)))
            self.pictures.append(path)

    def program(self, *options):
        objects = os.path.join(self.folder, "objects.csv")
        lesions = os.path.join(self.folder, "lesions.csv")
        run = subprocess.run([MEASURE, "--format", "json", "--slope", "0.25", "--intercept", "1", "--objects", objects,
                              "--lesions", lesions, "--overwrite", *options, *self.pictures],
                             capture_output=True, text=True, check=True)
        with open(objects, newline="") as f:
            object_lines = list(csv.DictReader(f))
        with open(lesions, newline="") as f:
            lesion_lines = list(csv.DictReader(f))
        return json.loads(run.stdout), object_lines, lesion_lines

    def test_rows_objects_and_lesions_as_the_program_gives_them(self):
        settings = [
            (["--lesion-rule", "ngrdi", "--lesion-limit", "0"], dict(lesion_rule="ngrdi", lesion_limit=0)),
            (["--lesion-rule", "hue", "--lesion-limit", "100", "--connectivity", "4", "--min-object-pixels", "40",
              "--min-lesion-pixels", "5"],
             dict(lesion_rule="hue", lesion_limit="100", connectivity=4, min_object_pixels=40, min_lesion_pixels=5)),
            (["--lesion-rule", "brightness", "--lesion-limit", "90.5", "--min-lesion-area", "3"],
             dict(lesion_rule="brightness", lesion_limit=90.5, min_lesion_area=3.0)),
        ]
        for options, keywords in settings:
            with self.subTest(options=options):
                rows, object_lines, lesion_lines = self.program(*options)
                got = skotula.measure_many(self.pictures, slope="0.25", intercept="1", objects=True, progress=False,
                                           **keywords)
                one = skotula.measure(self.pictures[0], slope="0.25", intercept="1", objects=True, **keywords)
                self.assertEqual(got[0], one)
                for picture_row, want in zip(got, rows):
                    self.assertEqual({k: v for k, v in picture_row.items() if not k.endswith("_rows")}, want)
                    self.assertGreater(want["lesion_pixels"], 0)
                objects = [o for row in got for o in row["object_rows"]]
                lesions = [les for row in got for les in row["lesion_rows"]]
                self.assertEqual(len(objects), len(object_lines))
                self.assertEqual(len(lesions), len(lesion_lines))
                self.assertGreater(len(lesions), 10)
                for mine, line in list(zip(objects, object_lines)) + list(zip(lesions, lesion_lines)):
                    self.assertEqual(list(mine), list(line))
                    self.assertEqual(mine, {k: v if k == "file" else typed(v) for k, v in line.items()})
                frame = got[0]["lesion_rows"].frame()
                self.assertEqual(list(frame.columns), list(lesion_lines[0]))

    def test_without_a_lesion_rule_nothing_changes(self):
        row = skotula.measure(self.pictures[0], objects=True)
        self.assertNotIn("lesion_rows", row)
        self.assertFalse([k for k in row if "lesion" in k or k == "severity"])
        self.assertFalse([k for k in row["object_rows"][0] if "lesion" in k or k == "severity"])

    def test_lesions_without_objects_give_the_picture_numbers(self):
        rows, _, _ = self.program("--lesion-rule", "ngrdi", "--lesion-limit", "0")
        row = skotula.measure(self.pictures[0], slope="0.25", intercept="1", lesion_rule="ngrdi", lesion_limit="0")
        self.assertNotIn("object_rows", row)
        self.assertNotIn("lesion_rows", row)
        self.assertEqual({k: row[k] for k in ("lesion_pixels", "lesion_area_mm2", "severity")},
                         {k: rows[0][k] for k in ("lesion_pixels", "lesion_area_mm2", "severity")})
        self.assertEqual(row["severity"], row["lesion_pixels"] / row["dark_pixels"])

    def test_a_lesion_rule_alone_takes_its_default_limit(self):
        # As limit does for rule: ngrdi's default is 0, hue's 70.
        for rule, default in (("ngrdi", "0"), ("hue", "70")):
            with self.subTest(rule=rule):
                alone = skotula.measure(self.pictures[0], slope="0.25", intercept="1", lesion_rule=rule)
                given = skotula.measure(self.pictures[0], slope="0.25", intercept="1", lesion_rule=rule,
                                        lesion_limit=default)
                self.assertEqual(alone, given)
                self.assertEqual(alone["lesion_limit"], default)

    def test_bad_lesion_settings_have_the_program_reasons(self):
        for keywords, error, reason in [
            (dict(lesion_limit=3), ValueError, "lesion_limit goes with lesion_rule, the rule it is a limit of."),
            (dict(lesion_rule="ngrdi", lesion_limit=2), ValueError, "--lesion-limit takes a number from -1 to 1"),
            (dict(lesion_rule="rust", lesion_limit=2), ValueError, "Unknown lesion rule 'rust'"),
            (dict(lesion_rule="packed", lesion_limit=20, min_lesion_pixels=-1), ValueError,
             "--min-lesion-pixels takes a whole number"),
            (dict(lesion_rule=4, lesion_limit=2), TypeError, "lesion_rule is a text"),
            (dict(lesion_rule="packed", lesion_limit=20, min_lesion_pixels=2.5), TypeError,
             "min_lesion_pixels is a whole number"),
            (dict(lesion_rule="packed", lesion_limit=20, reference_area=1.0, reference="largest",
                  min_lesion_area=2.0), ValueError, "--min-lesion-area cannot go with a reference"),
        ]:
            with self.subTest(keywords=keywords):
                with self.assertRaises(error) as raised:
                    skotula.measure(self.pictures[0], **keywords)
                self.assertIn(reason, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
