"""skotula.measure, skotula.measure_many and skotula-measure --format json
give the same rows for the same pictures, and the same reasons for failures."""

import csv
import json
import os
import subprocess
import tempfile
import threading
import unittest

import numpy as np
from PIL import Image

import skotula
from picture_files import bottom_up_bmp_bytes, png_bytes, varied_pixels

PROGRAM = os.environ["SKOTULA_MEASURE_PROGRAM"]


def write_pictures(folder):
    """Every format and odd case, by name (bytes: one name is not UTF-8)."""
    rgb = varied_pixels(37, 53, 1)
    files = {}

    def put(name, data):
        path = os.path.join(os.fsencode(folder), name)
        with open(path, "wb") as f:
            f.write(data)
        files[name] = path

    put(b"plain.png", png_bytes(rgb))
    put(b"sixteen.png", png_bytes(varied_pixels(21, 19, 2).astype(np.uint16) * 257 + 128, bit_depth=16))
    alpha = np.concatenate([rgb, varied_pixels(37, 53, 3)[..., :1]], axis=2)
    put(b"alpha.png", png_bytes(alpha, color_type=6))
    put(b"grey.png", png_bytes(rgb[..., 0], color_type=0))
    put(b"bottom-up.bmp", bottom_up_bmp_bytes(rgb))
    for name, image, options in [
        (b"progressive.jpg", Image.fromarray(rgb), {"format": "JPEG", "progressive": True, "quality": 90}),
        (b"baseline.jpg", Image.fromarray(rgb), {"format": "JPEG", "quality": 75}),
        (b"cmyk.tif", Image.fromarray(varied_pixels(23, 17, 4).repeat(2, axis=2)[..., :4], "CMYK"),
         {"format": "TIFF"}),
    ]:
        path = os.path.join(os.fsencode(folder), name)
        image.save(os.fsdecode(path), **options)
        files[name] = path
    pages = os.path.join(os.fsencode(folder), b"two-pages.tif")
    Image.fromarray(rgb).save(os.fsdecode(pages), format="TIFF", save_all=True,
                              append_images=[Image.fromarray(rgb[::-1].copy())])
    files[b"two-pages.tif"] = pages
    with open(files[b"progressive.jpg"], "rb") as f:
        put(b"damaged.jpg", f.read()[:400])
    put(b"caf\xe9.bmp", bottom_up_bmp_bytes(rgb[:5, :7]))
    put(b"empty.png", b"")
    put(b"-dash.png", png_bytes(rgb[:3, :4]))
    return files


def run_program(arguments):
    """skotula-measure as a user runs it: (rows, {file: reason})."""
    done = subprocess.run([PROGRAM, "--format", "json", *arguments], capture_output=True, timeout=300)
    rows = json.loads(done.stdout.decode("utf-8"))
    if any("error" in row for row in rows):
        # Rows that carry their failure in an "error" column.
        failures = {row["file"]: row["error"] for row in rows if row["error"]}
    else:
        failures = {}
        for line in done.stderr.decode("utf-8").splitlines():
            _, file, reason = line.split(": ", 2)
            failures[file] = reason
    return [row for row in rows if not row.get("error")], failures



def objects_picture(folder):
    """Squares, a ring around a hole, two pixels touching at a corner only,
    a band on the right edge and a speck, as a PNG in `folder`: its path
    and its pixels."""
    rgb = np.full((40, 60, 3), 255, np.uint8)
    rgb[2:8, 3:9] = 0
    rgb[10:20, 20:30] = 0
    rgb[13:17, 23:27] = 255
    rgb[30, 40] = rgb[31, 41] = 0
    rgb[0:40, 58:60] = 0
    rgb[25, 5] = 0
    picture = os.path.join(folder, "objects.png")
    with open(picture, "wb") as f:
        f.write(png_bytes(rgb))
    return picture, rgb

class ThreeWays(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.files = write_pictures(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def check_three_ways(self, paths, **settings):
        arguments = []
        for name, option in [("limit", "--limit"), ("slope", "--slope"), ("intercept", "--intercept"),
                             ("calib", "--calib"), ("rule", "--rule"), ("region", "--region")]:
            if name in settings:
                value = settings[name]
                arguments += [option, value if isinstance(value, str) else ",".join(map(str, value))]
        rows, failures = run_program(arguments + ["--"] + paths)
        self.assertEqual(len(rows) + len(failures), len(paths))

        many = skotula.measure_many(paths, jobs=3, **settings)
        self.assertEqual(len(many), len(paths))
        from_many = [row for row in many if isinstance(row, dict)]
        self.assertEqual(from_many, rows)
        self.assertEqual({e.file: e.reason for e in many if isinstance(e, skotula.PictureError)}, failures)

        one_by_one = []
        for path, from_list in zip(paths, many):
            if isinstance(from_list, dict):
                row = skotula.measure(path, **settings)
                self.assertEqual(list(row), list(from_list), "the keys in the program's order")
                one_by_one.append(row)
            else:
                with self.assertRaises(skotula.PictureError) as raised:
                    skotula.measure(path, **settings)
                self.assertEqual(raised.exception.reason, failures[raised.exception.file])
                self.assertIsInstance(raised.exception, ValueError)
        self.assertEqual(one_by_one, rows)
        return rows, failures

    def test_every_format_and_odd_case(self):
        paths = sorted(self.files.values())
        rows, failures = self.check_three_ways(paths)
        by_file = {row["file"]: row for row in rows}
        self.assertEqual(set(failures), {os.fsdecode(self.files[n]) for n in (b"damaged.jpg", b"empty.png")})
        self.assertIn("JPEG", failures[os.fsdecode(self.files[b"damaged.jpg"])])
        odd = os.path.join(self.folder.name, "caf\\xE9.bmp")
        self.assertEqual((by_file[odd]["width"], by_file[odd]["height"]), (7, 5))
        self.assertEqual(by_file[os.fsdecode(self.files[b"two-pages.tif"])]["pages"], 2)
        self.assertEqual(by_file[os.fsdecode(self.files[b"sixteen.png"])]["width"], 19)

    def test_settings_reach_the_row(self):
        paths = [self.files[b"plain.png"], self.files[b"cmyk.tif"]]
        calib = os.path.join(self.folder.name, "calib.cfg")
        with open(calib, "w") as f:
            f.write('"0,5","1,25"\n')
        for settings in [{"limit": "100.5"}, {"limit": "0"}, {"slope": "0.01", "intercept": "-3"},
                         {"calib": calib, "limit": "30"}, {"slope": "1e30", "intercept": "1e30"}]:
            with self.subTest(settings=settings):
                rows, _ = self.check_three_ways([os.fsdecode(p) for p in paths], **settings)
                self.assertEqual(rows[0]["limit"], settings.get("limit", "225"))
        self.assertEqual(skotula.measure(paths[0], calib=calib)["calibration"], calib)

    def test_rule_and_region_reach_the_row(self):
        # plain.png is 53 x 37, cmyk.tif 17 x 23, café.bmp 7 x 5: the region
        # fits the first only, and fails the others as it fails them in the
        # program.
        paths = [os.fsdecode(self.files[n]) for n in (b"plain.png", b"cmyk.tif", b"caf\xe9.bmp")]
        for settings in [{"rule": "brightness"}, {"rule": "packed", "limit": "100.5"},
                         {"region": (10, 4, 30, 20)}, {"region": "0,0,7,5", "rule": "brightness", "limit": "90"},
                         {"region": (20, 0, 33, 37), "slope": "0.01", "intercept": "0"}]:
            with self.subTest(settings=settings):
                rows, failures = self.check_three_ways(paths, **settings)
                region = settings.get("region", "")
                region = region if isinstance(region, str) else ",".join(map(str, region))
                for row in rows:
                    self.assertEqual((row["rule"], row["region"], row["error"]),
                                     (settings.get("rule", "packed"), region, ""))
                outside = set()
                if region:
                    left, top, width, height = map(int, region.split(","))
                    for name, (w, h) in [("plain.png", (53, 37)), ("cmyk.tif", (17, 23)), ("caf\\xE9.bmp", (7, 5))]:
                        if left + width > w or top + height > h:
                            outside.add(os.path.join(self.folder.name, name))
                self.assertEqual(set(failures), outside)
                for reason in failures.values():
                    self.assertRegex(reason, f"^The region {region} reaches outside the picture of ")

    def test_region_counts_the_cropped_picture(self):
        path = self.files[b"plain.png"]
        rgb = skotula.read(path)
        for rule in ["packed", "brightness"]:
            for left, top, width, height in [(0, 0, 53, 37), (10, 4, 30, 20), (52, 36, 1, 1), (0, 5, 53, 1)]:
                with self.subTest(rule=rule, region=(left, top, width, height)):
                    row = skotula.measure(path, limit="140", rule=rule, region=(left, top, width, height))
                    crop = rgb[top:top + height, left:left + width]
                    self.assertEqual((row["dark_pixels"], row["light_pixels"]),
                                     skotula.count_dark(crop, "140", rule))
                    self.assertEqual(row["dark_pixels"] + row["light_pixels"], width * height)

    def test_suggested_limits_equal_the_programs(self):
        paths = [os.fsdecode(self.files[n]) for n in (b"plain.png", b"sixteen.png", b"bottom-up.bmp",
                                                      b"two-pages.tif", b"damaged.jpg", b"caf\xe9.bmp")]
        one_colour = os.path.join(self.folder.name, "one colour.png")
        with open(one_colour, "wb") as f:
            f.write(png_bytes(np.full((6, 20, 3), 40, np.uint8)))
        paths.append(one_colour)
        for settings in [{}, {"rule": "brightness"}, {"region": (2, 1, 15, 4)},
                         {"rule": "brightness", "region": "3,0,4,5"}]:
            with self.subTest(settings=settings):
                arguments = ["--suggest-limit", "--format", "json"]
                if "rule" in settings:
                    arguments += ["--rule", settings["rule"]]
                if "region" in settings:
                    region = settings["region"]
                    arguments += ["--region", region if isinstance(region, str) else ",".join(map(str, region))]
                done = subprocess.run([PROGRAM, *arguments, "--", *paths], capture_output=True, timeout=120)
                expected = {row["file"]: row["suggested_limit"] for row in json.loads(done.stdout)}
                failures = {}
                for line in done.stderr.decode("utf-8").splitlines():
                    _, file, reason = line.split(": ", 2)
                    failures[file] = reason
                got = {}
                for path in paths:
                    try:
                        got[path.replace("\udce9", "\\xE9")] = skotula.suggest_limit(path, **settings)
                    except skotula.PictureError as e:
                        self.assertIn(e.file, expected)
                        self.assertEqual(e.reason, failures[e.file])
                        del expected[e.file]
                self.assertEqual(got, expected)
                self.assertIsNone(got[one_colour])
                self.assertIsNotNone(got[paths[0]])
                self.assertIn(os.fsdecode(self.files[b"damaged.jpg"]), failures)
                # The same as for the array of the picture.
                rgb = skotula.read(paths[0])
                self.assertEqual(got[paths[0]], skotula.suggest_limit(rgb, **settings))

    def test_bad_rule_or_region_raise_the_programs_reason(self):
        path = self.files[b"plain.png"]
        for settings, reason in [
            ({"rule": "Packed"}, "Unknown rule 'Packed': use packed, brightness, ngrdi, gli, exg, hue, hdab-dab, hdab-h, he-h, he-e or stain."),
            ({"rule": ""}, "Unknown rule '': use packed, brightness, ngrdi, gli, exg, hue, hdab-dab, hdab-h, he-h, he-e or stain."),
            ({"region": "1,2,3"}, "--region takes LEFT,TOP,WIDTH,HEIGHT"),
            ({"region": "-1,0,5,5"}, "not '-1,0,5,5'"),
            ({"region": "0,0,0,5"}, "not '0,0,0,5'"),
            ({"region": " 1,2,3,4"}, "not ' 1,2,3,4'"),
        ]:
            with self.subTest(settings=settings):
                for call in [lambda: skotula.measure(path, **settings),
                             lambda: skotula.measure_many([path], **settings),
                             lambda: skotula.suggest_limit(path, **settings)]:
                    with self.assertRaises(ValueError) as raised:
                        call()
                    self.assertNotIsInstance(raised.exception, skotula.PictureError)
                    self.assertIn(reason, str(raised.exception))
                option = next(iter(settings))
                done = subprocess.run([PROGRAM, f"--{option}={settings[option]}", path], capture_output=True)
                self.assertEqual(done.returncode, 2)
                self.assertIn(str(raised.exception), done.stderr.decode())
        with self.assertRaisesRegex(ValueError, "not '0,-1,5,5'"):
            skotula.measure(path, region=(0, -1, 5, 5))
        with self.assertRaisesRegex(ValueError, "not '0,0,5,2147483648'"):
            skotula.measure(path, region=(0, 0, 5, 2**31))
        for settings in [{"rule": None}, {"region": (1, 2, 3.0, 4)}, {"region": (1, 2, True, 4)},
                         {"region": 7}, {"region": b"1,2,3,4"}]:
            with self.subTest(settings=settings):
                with self.assertRaises(TypeError):
                    skotula.measure(path, **settings)
        with self.assertRaisesRegex(ValueError, "four numbers"):
            skotula.measure_many([path], region=(1, 2, 3))
        self.assertEqual(skotula.measure(path, region=(np.int64(1), 2, 3, 4))["region"], "1,2,3,4")

    def test_a_folder_expands_as_the_program_expands_it(self):
        rows, failures = run_program([self.folder.name])
        many = skotula.measure_many([self.folder.name])
        self.assertEqual([r for r in many if isinstance(r, dict)], rows)
        self.assertEqual({e.file: e.reason for e in many if isinstance(e, skotula.PictureError)}, failures)
        self.assertGreater(len(rows), 5)

    def test_without_hash(self):
        row = skotula.measure(self.files[b"plain.png"], sha256=False)
        self.assertEqual(row["sha256"], "")
        self.assertEqual({**row, "sha256": None},
                         {**skotula.measure(self.files[b"plain.png"]), "sha256": None})

    def test_bad_settings_raise_the_programs_reason(self):
        path = self.files[b"plain.png"]
        for settings, reason in [
            ({"slope": "1"}, "--slope and --intercept go together."),
            ({"slope": "1", "intercept": "2", "calib": "c.cfg"}, "--calib cannot be combined"),
            ({"slope": "x1", "intercept": "2"}, "the slope 'x1' does not read as a number"),
            ({"calib": os.path.join(self.folder.name, "none.cfg")}, "no such calibration file"),
        ]:
            with self.subTest(settings=settings):
                with self.assertRaises(ValueError) as raised:
                    skotula.measure(path, **settings)
                self.assertNotIsInstance(raised.exception, skotula.PictureError)
                self.assertIn(reason, str(raised.exception))
                done = subprocess.run([PROGRAM] + sum(([f"--{k}", v] for k, v in settings.items()), []) + [path],
                                      capture_output=True)
                self.assertEqual(done.returncode, 2)
                self.assertIn(str(raised.exception), done.stderr.decode())
        for jobs in [0, 257, -1, 2**40]:
            with self.assertRaisesRegex(ValueError, "--jobs takes a whole number from 1 to 256"):
                skotula.measure_many([path], jobs=jobs)
        with self.assertRaisesRegex(ValueError, "No picture or folder given"):
            skotula.measure_many([])

    def test_numbers_out_of_range_raise_the_programs_reason(self):
        # Whole numbers beyond any machine integer are the program's to
        # refuse, with its reason, not a TypeError about the types taken.
        path = os.fsdecode(self.files[b"plain.png"])
        for settings, option in [
            ({"connectivity": 2**70}, "--connectivity"),
            ({"connectivity": -2**70}, "--connectivity"),
            ({"connectivity": 6}, "--connectivity"),
            ({"min_object_pixels": -1}, "--min-object-pixels"),
            ({"min_object_pixels": 2**70}, "--min-object-pixels"),
            ({"min_object_pixels": np.int64(-5)}, "--min-object-pixels"),
        ]:
            ((name, value),) = settings.items()
            with self.subTest(settings=settings):
                done = subprocess.run([PROGRAM, "--objects", os.path.join(self.folder.name, "o.csv"),
                                       f"{option}={int(value)}", path], capture_output=True)
                self.assertEqual(done.returncode, 2)
                for function, argument in [(skotula.measure, path), (skotula.measure_many, [path])]:
                    with self.assertRaises(ValueError) as raised:
                        function(argument, objects=True, **settings)
                    self.assertTrue(str(raised.exception).startswith(option), raised.exception)
                    self.assertIn(str(raised.exception), done.stderr.decode())
        with self.assertRaisesRegex(ValueError, "^--jobs takes a whole number from 1 to 256, not '1180591620717411303424'"):
            skotula.measure_many([path], jobs=2**70)

    def test_a_nul_in_a_path_is_refused(self):
        # The system would end the name at the NUL and open another file:
        # 'plain.png\0/../x' is not plain.png.
        plain = self.files[b"plain.png"]
        for cut in [os.fsdecode(plain) + "\0/../x", plain + b"\0", "\0"]:
            with self.subTest(path=cut):
                for call in [lambda: skotula.measure(cut), lambda: skotula.measure_many([plain, cut]),
                             lambda: skotula.read(cut), lambda: skotula.suggest_limit(cut),
                             lambda: skotula.fit([(cut, 10.0)]), lambda: skotula.measure(plain, calib=cut),
                             lambda: skotula.measure_many([plain], calib=cut)]:
                    with self.assertRaisesRegex(ValueError, "cannot hold a NUL byte"):
                        call()

    def test_calibration_beside_the_programs_of_this_build(self):
        # The module built here looks where skotula-measure built here
        # looks; the rows agree on the calibration used, whichever it is.
        from skotula.distributed import _rows

        for module in [skotula._core, _rows]:
            self.assertEqual(module.program_folder(), os.path.dirname(os.path.realpath(PROGRAM)))
        path = os.fsdecode(self.files[b"plain.png"])
        rows, _ = run_program([path])
        self.assertEqual(skotula.measure(path)["calibration"], rows[0]["calibration"])
        with self.assertRaises(TypeError):
            skotula.measure_many(path)

    def test_objects_three_ways(self):
        # Squares, a ring around a hole, two pixels touching at a corner only,
        # and a speck: connectivity and the floors change what is kept.
        picture, rgb = objects_picture(self.folder.name)
        paths = [picture, os.fsdecode(self.files[b"plain.png"])]
        objects_csv = os.path.join(self.folder.name, "objects.csv")
        for settings, options in [
            ({}, []),
            ({"connectivity": 4}, ["--connectivity", "4"]),
            ({"min_object_pixels": 3}, ["--min-object-pixels", "3"]),
            ({"min_object_area": 2.5, "slope": "0.1", "intercept": "0"},
             ["--min-object-area", "2.5", "--slope", "0.1", "--intercept", "0"]),
        ]:
            with self.subTest(settings=settings):
                done = subprocess.run([PROGRAM, "--format", "json", "--objects", objects_csv, *options, "--", *paths],
                                      capture_output=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = json.loads(done.stdout)
                with open(objects_csv, newline="", encoding="utf-8") as f:
                    lines = list(csv.DictReader(f))
                for row in rows:
                    row["object_rows"] = [
                        {k: (v if k == "file" else (int(v) if v.lstrip("-").isdigit() else float(v)))
                         for k, v in line.items()} for line in lines if line["file"] == row["file"]]
                    self.assertEqual(row["objects"], len(row["object_rows"]))
                self.assertEqual(skotula.measure_many(paths, objects=True, **settings), rows)
                self.assertEqual([skotula.measure(p, objects=True, **settings) for p in paths], rows)
        self.assertGreater(len(rows[0]["object_rows"]), 2)
        self.assertNotIn("object_rows", skotula.measure(picture))
        for settings, reason in [
            ({"objects": True, "connectivity": 6}, "--connectivity takes 4 or 8, not '6'."),
            ({"connectivity": 4}, "--connectivity goes with --objects."),
            ({"objects": True, "min_object_pixels": -1}, "--min-object-pixels takes a whole number of 0 or more"),
            ({"objects": True, "min_object_area": float("nan")}, "--min-object-area takes an area in mm2"),
        ]:
            with self.subTest(settings=settings):
                with self.assertRaises(ValueError) as raised:
                    skotula.measure(picture, **settings)
                self.assertIn(reason, str(raised.exception))

    def test_objects_of_a_region_are_those_of_the_cropped_picture(self):
        # The rectangle is the objects' whole world: they are the objects of
        # the picture cut to it, moved by its left and top, and an object
        # its border cuts touches its edge.
        picture, rgb = objects_picture(self.folder.name)
        for region, settings in [((5, 4, 50, 30), {}), ((22, 0, 38, 40), {"connectivity": 4}),
                                 ("0,12,60,7", {"min_object_pixels": 3}), ((0, 0, 60, 40), {})]:
            left, top, width, height = map(int, region.split(",")) if isinstance(region, str) else region
            cropped = os.path.join(self.folder.name, "cropped.png")
            with open(cropped, "wb") as f:
                f.write(png_bytes(np.ascontiguousarray(rgb[top:top + height, left:left + width])))
            with self.subTest(region=region, settings=settings):
                row = skotula.measure(picture, objects=True, region=region, **settings)
                whole = skotula.measure(cropped, objects=True, **settings)
                self.assertEqual(row["error"], "")
                for name in ["dark_pixels", "objects", "object_pixels", "object_area_mm2"]:
                    self.assertEqual(row[name], whole[name], name)
                if not settings:
                    self.assertEqual(row["object_pixels"], row["dark_pixels"])
                self.assertEqual(len(row["object_rows"]), len(whole["object_rows"]))
                self.assertGreater(len(row["object_rows"]), 1)
                for got, want in zip(row["object_rows"], whole["object_rows"]):
                    for name in ["centroid_x", "centroid_y"]:
                        self.assertAlmostEqual(got.pop(name), want.pop(name) + (left if name == "centroid_x" else top),
                                               delta=0.0011)
                    want.update(file=picture, left=want["left"] + left, top=want["top"] + top)
                    self.assertEqual(got, want)
                self.assertEqual(any(o["touches_edge"] for o in row["object_rows"]), True)

    def test_threads_measure_at_once(self):
        paths = sorted(self.files.values())
        expected = skotula.measure_many(paths, jobs=1)
        expected_text = [r if isinstance(r, dict) else str(r) for r in expected]
        results = {}

        def work(k):
            if k % 2:
                got = skotula.measure_many(paths, jobs=2)
            else:
                got = []
                for path in paths:
                    try:
                        got.append(skotula.measure(path))
                    except skotula.PictureError as e:
                        got.append(e)
            results[k] = [r if isinstance(r, dict) else str(r) for r in got]

        threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(results), 6)
        for got in results.values():
            self.assertEqual(got, expected_text)


if __name__ == "__main__":
    unittest.main()
