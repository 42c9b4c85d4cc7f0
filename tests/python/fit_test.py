"""skotula.fit gives the fit and rows of skotula-measure --fit --format json,
and refuses what it refuses with the same reasons."""

import json
import os
import subprocess
import tempfile
import unittest

import numpy as np

import skotula
from picture_files import png_bytes

PROGRAM = os.environ["SKOTULA_MEASURE_PROGRAM"]


class Fit(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def picture(self, name, dark):
        """A 20 x 20 white picture with `dark` black pixels."""
        rgb = np.full((20, 20, 3), 255, np.uint8)
        rgb.reshape(-1, 3)[:dark] = 0
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(png_bytes(rgb))
        return path

    def program_fit(self, references, limit):
        listing = os.path.join(self.folder.name, "references.csv")
        with open(listing, "w") as f:
            f.write("file,area_mm2\n")
            for path, area in references:
                f.write(f"{os.path.basename(path)},{area!r}\n")
        done = subprocess.run([PROGRAM, "--fit", listing, "--limit", limit, "--format", "json"],
                              capture_output=True, timeout=120)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_fit_equals_the_programs(self):
        for limit, references in [
            ("225", [("a.png", 10, 3.5), ("b.png", 40, 11.0), ("c.png", 90, 24.75)]),
            ("100", [("one.png", 17, 2.0)]),
            ("225", [("x.png", 5, 1.0), ("y.png", 50, 1.0)]),
        ]:
            with self.subTest(references=references):
                pairs = [(self.picture(name, dark), area) for name, dark, area in references]
                status, out, err = self.program_fit(pairs, limit)
                self.assertEqual(status, 0, err)
                rows = json.loads(out)
                result = skotula.fit(pairs, limit=limit)
                self.assertEqual((result["slope"], result["intercept"], result["r_squared"]),
                                 (rows[0]["slope"], rows[0]["intercept"], rows[0]["r_squared"]))
                for row in rows:
                    row["file"] = os.path.join(self.folder.name, row["file"])
                self.assertEqual(result["references"], rows)
                measured = skotula.measure(pairs[0][0], limit=limit, slope=result["slope"],
                                           intercept=result["intercept"])
                self.assertEqual(measured["dark_area_mm2"], rows[0]["fitted_area_mm2"])

    def test_refusals(self):
        white = self.picture("white.png", 0)
        some = self.picture("some.png", 30)
        other = self.picture("other.png", 60)
        for references, reason in [
            ([], "There is no reference"),
            ([(white, 3.0), (some, 4.0)], "white.png: cannot fit: "),
            ([(some, -1.0), (other, 4.0)], "some.png: cannot fit: "),
            ([(some, 2.0), (self.picture("same.png", 30), 3.0)], "cannot fit: "),
        ]:
            with self.subTest(reason=reason):
                with self.assertRaises(ValueError) as raised:
                    skotula.fit(references)
                self.assertNotIsInstance(raised.exception, skotula.PictureError)
                self.assertIn(reason, str(raised.exception))
                if references:
                    status, _, err = self.program_fit(references, "225")
                    self.assertEqual(status, 2)
                    self.assertIn(str(raised.exception).split("cannot fit: ")[1], err)
        missing = os.path.join(self.folder.name, "missing.png")
        with self.assertRaises(skotula.PictureError) as raised:
            skotula.fit([(some, 1.0), (missing, 2.0)])
        self.assertEqual(raised.exception.file, missing)
        with self.assertRaises(TypeError):
            skotula.fit([(some, "1.0")])


if __name__ == "__main__":
    unittest.main()
