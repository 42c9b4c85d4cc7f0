"""The objects of a picture through Python: held as compact columns that
read as the program's objects CSV, and refused by the memory budget with
the program's sentence when labelling alone would need more."""

import csv
import os
import subprocess
import tempfile
import unittest

import numpy as np
from PIL import Image

import skotula

MEASURE = os.environ["SKOTULA_MEASURE_PROGRAM"]


def alternating_row(path, width, height=1):
    """A picture `height` rows high of alternating black and white columns:
    width / 2 objects open at once, the most a row can hold."""
    row = np.zeros((height, width), np.uint8)
    row[:, 1::2] = 255
    Image.fromarray(row).save(path)


class ObjectsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_rows_are_compact_columns_with_the_csv_values(self):
        rng = np.random.default_rng(3)
        picture = os.path.join(self.folder.name, "noise.png")
        Image.fromarray(np.where(rng.random((300, 400)) < 0.4, 0, 255).astype(np.uint8)).save(picture)
        objects_csv = os.path.join(self.folder.name, "objects.csv")
        subprocess.run([MEASURE, "--objects", objects_csv, picture], check=True, capture_output=True)
        with open(objects_csv, newline="", encoding="utf-8") as f:
            lines = list(csv.DictReader(f))

        rows = skotula.measure(picture, objects=True)["object_rows"]
        self.assertGreater(len(rows), 1000)
        self.assertEqual(len(rows), len(lines))
        for got, want in zip(rows, lines):
            self.assertEqual(list(got), list(want))
            for name, text in want.items():
                self.assertEqual(got[name], text if name == "file" else (int(text) if text.isdigit() else float(text)),
                                 name)
        # The CSV's texts come back exactly: floats with three decimals.
        self.assertEqual([f"{r['centroid_x']:.3f}" for r in rows[:50]], [w["centroid_x"] for w in lines[:50]])
        self.assertEqual(rows[-1], rows[len(rows) - 1])
        self.assertEqual(rows[2:5], [rows[2], rows[3], rows[4]])

        held = sum(column.nbytes for column in rows.columns.values())
        # 21 columns of 8 bytes (touches_edge 1).
        self.assertLessEqual(held / len(rows), 170)
        self.assertEqual(rows.columns["pixels"].dtype, np.int64)
        self.assertEqual(rows.columns["touches_edge"].dtype, np.bool_)
        frame = rows.frame()
        self.assertEqual(list(frame.columns), list(lines[0]))
        self.assertEqual(frame.to_dict("records")[:20], rows[:20])

    def test_lines_in_many_pieces_under_a_quoted_name(self):
        # 90,000 specks: some 11 MB of lines, more than one of the pieces
        # the binding hands over, each line starting with a name the CSV
        # quotes, a line break inside it.
        picture = os.path.join(self.folder.name, 'specks "a",\nb.png')
        specks = np.full((600, 600), 255, np.uint8)
        specks[::2, ::2] = 0
        Image.fromarray(specks).save(picture)
        objects_csv = os.path.join(self.folder.name, "objects.csv")
        subprocess.run([MEASURE, "--objects", objects_csv, picture], check=True, capture_output=True)
        with open(objects_csv, newline="", encoding="utf-8") as f:
            lines = list(csv.DictReader(f))
        self.assertGreater(os.path.getsize(objects_csv), 10 << 20)

        rows = skotula.measure(picture, objects=True, sha256=False)["object_rows"]
        self.assertEqual(len(rows), len(lines))
        self.assertEqual(rows.file, lines[0]["file"])
        for name in ("object", "pixels", "left", "top", "centroid_x", "perimeter_px", "mean_r"):
            want = np.array([float(line[name]) for line in lines])
            np.testing.assert_array_equal(rows.columns[name], want, name)
        self.assertEqual(rows[-1]["object"], len(lines))

    def test_budget_refuses_a_picture_whose_objects_alone_need_more(self):
        # Half the physical memory is the budget; rows this wide need more
        # for labelling whatever their pixels (seventeen of them: fewer rows
        # are counted by the labels they can make, far fewer).
        memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
        picture = os.path.join(self.folder.name, "wide.png")
        alternating_row(picture, memory // 2 // 2000 + 1, 17)
        with self.assertRaises(skotula.PictureError) as raised:
            skotula.measure(picture, objects=True, sha256=False)
        self.assertRegex(raised.exception.reason, r"^the objects need [0-9]+ MiB, the memory budget is [0-9]+ MiB$")
        # Without objects nothing of it is held.
        self.assertEqual(skotula.measure(picture, sha256=False)["dark_pixels"], 17 * ((memory // 2 // 2000 + 2) // 2))


if __name__ == "__main__":
    unittest.main()
