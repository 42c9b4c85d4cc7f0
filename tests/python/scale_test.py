"""The scale options from Python: measure and measure_many give the rows of
skotula-measure --format json, the flags and the check against the run's
median included, and refuse bad settings with the program's reasons."""

import json
import os
import subprocess
import tempfile
import unittest

import numpy as np
from PIL import Image

import skotula

PROGRAM = os.environ["SKOTULA_MEASURE_PROGRAM"]


def program_rows(arguments):
    done = subprocess.run([PROGRAM, "--format", "json", *arguments], capture_output=True, timeout=300)
    return json.loads(done.stdout.decode("utf-8")), done.returncode


def scan(folder, name, side, dpi=None, left=20):
    """White paper with a leaf and a black reference square `side` pixels wide."""
    rgb = np.full((160, 200, 3), 255, np.uint8)
    rgb[130:150, 120:180] = 0
    if side:
        rgb[20:20 + side, left:left + side] = 0
    path = os.path.join(folder, name)
    if dpi:
        Image.fromarray(rgb).save(path, dpi=(dpi, dpi))
    else:
        Image.fromarray(rgb).save(path)
    return path


class ScaleFromPython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = cls.folder.name
        # The seventh is 6 % off the median of the six before it, the eighth
        # touches the edge, the ninth has no resolution.
        cls.paths = [scan(folder, f"scan{i}.png", side, 300, 0 if i == 7 else 20)
                     for i, side in enumerate([100, 94, 101, 99, 100, 102, 97, 100])]
        cls.paths.append(scan(folder, "bare.png", 100))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_rows_are_the_programs(self):
        reference = ["--reference-area", "6.4516", "--reference", "largest", "--reference-shape", "square"]
        expected, status = program_rows(reference + self.paths)
        self.assertEqual(status, 0)
        got = skotula.measure_many(self.paths, reference_area=6.4516, reference="largest",
                                   reference_shape="square", progress=False)
        self.assertEqual(got, expected)
        self.assertEqual([row["scale_flag"] for row in got],
                         ["dpi", "dpi", "dpi", "dpi", "dpi", "dpi", "dpi;run", "edge;dpi", ""])
        # One picture alone has no run to be checked against.
        self.assertEqual(skotula.measure(self.paths[6], reference_area=6.4516, reference="largest",
                                         reference_shape="square"),
                         program_rows(reference + [self.paths[6]])[0][0])

    def test_outline_and_perspective_are_the_programs(self):
        # The square measured by its outline (the default) or its pixels,
        # with the perspective on or off: the same rows as the program's,
        # by measure and measure_many.
        reference = ["--reference-area", "6.4516", "--reference", "largest", "--reference-shape", "square"]
        for options, arguments in [({}, []),
                                   ({"perspective": "off"}, ["--perspective", "off"]),
                                   ({"reference_measure": "pixels"}, ["--reference-measure", "pixels"])]:
            expected, status = program_rows(reference + arguments + self.paths[:3])
            self.assertEqual(status, 0)
            got = skotula.measure_many(self.paths[:3], reference_area=6.4516, reference="largest",
                                       reference_shape="square", progress=False, **options)
            self.assertEqual(got, expected)
            self.assertEqual(skotula.measure(self.paths[0], reference_area=6.4516, reference="largest",
                                             reference_shape="square", **options), expected[0])
        # A 100 pixel square's outline: 100 pixels a side, the scale its area over 10,000.
        self.assertEqual(expected[0]["reference_pixels"], 10000)
        row = skotula.measure(self.paths[0], reference_area=6.4516, reference="largest", reference_shape="square")
        self.assertEqual(row["reference_sides"], "100.00,100.00,100.00,100.00")
        self.assertAlmostEqual(row["mm2_per_pixel"], 6.4516 / 10000, delta=6.4516 / 10000 * 1e-4)
        with self.assertRaisesRegex(ValueError, "auto or off"):
            skotula.measure(self.paths[0], reference_area=6.4516, reference="largest", perspective="on")
        with self.assertRaisesRegex(TypeError, "reference_measure is a text"):
            skotula.measure(self.paths[0], reference_area=6.4516, reference="largest", reference_measure=1)

    def test_marks_are_the_programs(self):
        # Four marks given by their centres, as pairs or eight numbers: the
        # program's rows by measure and measure_many; a centre outside the
        # picture leaves it without a scale; three on a line is refused.
        at = [(20.5, 20), (180, 22.25), (178, 150), (22, 148)]
        arguments = ["--marks", "12x10", "--marks-at", "20.5,20.0,180.0,22.25,178.0,150.0,22.0,148.0"]
        expected, status = program_rows(arguments + self.paths[:2])
        self.assertEqual(status, 0)
        self.assertEqual(skotula.measure_many(self.paths[:2], marks="12x10", marks_at=at, progress=False), expected)
        self.assertEqual(skotula.measure(self.paths[0], marks="12x10", marks_at=np.array(at).ravel()), expected[0])
        self.assertEqual(expected[0]["reference_pixels"], None)
        self.assertEqual(expected[0]["reference_sides"].count(","), 3)
        outside = skotula.measure(self.paths[0], marks="12x10", marks_at=[(20, 20), (250, 20), (180, 150), (20, 150)])
        self.assertEqual(outside["scale_flag"], "shape")
        self.assertEqual(outside["dark_area_mm2"], None)
        with self.assertRaisesRegex(ValueError, "no quadrilateral"):
            skotula.measure(self.paths[0], marks="12x10", marks_at=[(0, 0), (50, 0), (100, 0), (0, 90)])
        with self.assertRaisesRegex(TypeError, "marks_at holds numbers"):
            skotula.measure(self.paths[0], marks="12x10", marks_at=["0,0", (50, 0), (100, 0), (0, 90)])

    def test_found_marks_are_the_programs(self):
        # Four black discs near the corners and a leaf: --marks alone finds
        # them, the same rows by measure and measure_many, the discs no dark
        # pixels; without the fourth disc the picture has no scale.
        rgb = np.full((160, 200, 3), 255, np.uint8)
        y, x = np.mgrid[0:160, 0:200]
        centres = [(20.5, 20.5), (180.5, 20.5), (180.5, 140.5), (20.5, 140.5)]
        for cx, cy in centres:
            rgb[(x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= 36] = 0
        rgb[60:100, 70:130] = 0
        paths = []
        for name, picture in (("marks.png", rgb), ("three.png", rgb.copy())):
            if name == "three.png":
                picture[130:152, 170:192] = 255
            paths.append(os.path.join(self.folder.name, name))
            Image.fromarray(picture).save(paths[-1])
        expected, status = program_rows(["--marks", "16x12"] + paths)
        self.assertEqual(status, 0)
        self.assertEqual(skotula.measure_many(paths, marks="16x12", progress=False), expected)
        self.assertEqual(skotula.measure(paths[0], marks="16x12"), expected[0])
        self.assertEqual(expected[0]["dark_pixels"], 40 * 60)
        self.assertEqual(expected[0]["reference_sides"], "160.00,120.00,160.00,120.00")
        self.assertAlmostEqual(expected[0]["mm2_per_pixel"], 16 * 12 / (160 * 120))
        self.assertEqual(expected[1]["scale_flag"], "missing")
        self.assertEqual(expected[1]["dark_area_mm2"], None)

    def test_rectangle_reference_is_the_programs(self):
        # The 60 x 20 pixel leaf taken as a rectangle of 6 x 2 mm: its sides
        # give the area, lying along the top side, whichever order they are given in.
        for sides in ["6x2", "2x6"]:
            with self.subTest(sides=sides):
                reference = ["--reference", "smallest", "--reference-shape", f"rectangle:{sides}"]
                expected, status = program_rows(reference + self.paths[:2])
                self.assertEqual(status, 0)
                got = skotula.measure_many(self.paths[:2], reference="smallest",
                                           reference_shape=f"rectangle:{sides}", progress=False)
                self.assertEqual(got, expected)
                self.assertEqual(got[0]["reference_sides"], "60.00,20.00,60.00,20.00")
                self.assertAlmostEqual(got[0]["mm2_per_pixel"], 12 / 1200, delta=1e-6)
        with self.assertRaisesRegex(ValueError, "is not the area of the rectangle 6x2 mm"):
            skotula.measure(self.paths[0], reference_area=10, reference="smallest",
                            reference_shape="rectangle:6x2")

    def test_dpi_and_strict(self):
        expected, status = program_rows(["--scale", "dpi"] + self.paths)
        self.assertEqual(status, 1)
        got = skotula.measure_many(self.paths, scale="dpi", progress=False)
        self.assertEqual([row for row in got if isinstance(row, dict)], expected[:-1])
        self.assertIsInstance(got[-1], skotula.PictureError)
        self.assertEqual(got[-1].reason, expected[-1]["error"])
        self.assertEqual(got[0]["mm2_per_pixel"], 1e6 / (11811.0 * 11811.0))
        with self.assertRaises(skotula.PictureError):
            skotula.measure(self.paths[-1], scale="dpi")

        got = skotula.measure_many(self.paths, reference_area=100, reference="largest", strict_scale=True,
                                   progress=False)
        failed = [i for i, row in enumerate(got) if isinstance(row, skotula.PictureError)]
        self.assertEqual(failed, list(range(8)))  # every file's 300 dpi disagrees with 100 mm2
        self.assertIn("--strict-scale", got[0].reason)
        self.assertEqual(got[8]["mm2_per_pixel"], 100 / 10000)

    def test_bad_settings_raise_the_programs_reasons(self):
        for settings, reason in [({"scale": "ruler"}, "--scale takes calibration, dpi or reference"),
                                 ({"reference_area": 10}, "--reference-area goes with"),
                                 ({"reference_area": 0, "reference": "largest"}, "more than 0"),
                                 ({"reference_area": 1e308, "reference": "largest"}, "from 0.000001 to 1000000000"),
                                 ({"reference_area": 5e-324, "reference": "largest"}, "from 0.000001 to 1000000000"),
                                 ({"reference_area": 1, "reference_rule": "packed"}, "go together"),
                                 ({"strict_scale": True}, "goes with --reference-area")]:
            with self.subTest(settings=settings):
                with self.assertRaisesRegex(ValueError, reason):
                    skotula.measure(self.paths[0], **settings)
        with self.assertRaises(TypeError):
            skotula.measure(self.paths[0], reference_area="100", reference="largest")


if __name__ == "__main__":
    unittest.main()
