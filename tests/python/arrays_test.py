"""skotula.read gives the pixels the program measures; dark_mask and
count_dark apply its rule to any array of colour or grey pixels, 8 or 16
bits, strided or not, with the limit read as the batch program reads it."""

import os
import subprocess
import tempfile
import unittest

import numpy as np

import skotula
from picture_files import (bottom_up_bmp_bytes, brightness, dark_by_rule, otsu_limit, png_bytes, rule_bins,
                           sixteen_bit_to_eight, varied_pixels)


class Read(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_pixels_as_written(self):
        rgb = varied_pixels(29, 31, 5)
        sixteen = np.random.default_rng(6).integers(0, 65536, (13, 11, 3)).astype(np.uint16)
        # The halves of the 16-bit scaling: v * 255 / 65535 = k + 0.5 exactly.
        sixteen[0, :3, 0] = [257 // 2, 257 * 3 + 128, 65535 - 128]
        alpha = np.concatenate([rgb, np.full((29, 31, 1), 7, np.uint8)], axis=2)
        for name, data, expected in [
            ("rgb.png", png_bytes(rgb), rgb),
            ("sixteen.png", png_bytes(sixteen, bit_depth=16), sixteen_bit_to_eight(sixteen)),
            ("alpha.png", png_bytes(alpha, color_type=6), rgb),
            ("grey.png", png_bytes(rgb[..., 1], color_type=0), rgb[..., 1:2].repeat(3, axis=2)),
            ("bottom-up.bmp", bottom_up_bmp_bytes(rgb), rgb),
        ]:
            with self.subTest(name=name):
                got = skotula.read(self.write(name, data))
                self.assertEqual(got.dtype, np.uint8)
                self.assertTrue(got.flags.c_contiguous)
                np.testing.assert_array_equal(got, expected)

    def test_counts_equal_the_rows(self):
        path = self.write("rgb.bmp", bottom_up_bmp_bytes(varied_pixels(40, 33, 7)))
        rgb = skotula.read(path)
        for limit in ["225", "0", "128.5", "255", "256"]:
            with self.subTest(limit=limit):
                row = skotula.measure(path, limit=limit)
                self.assertEqual(skotula.count_dark(rgb, limit), (row["dark_pixels"], row["light_pixels"]))

    def test_refuses_what_the_decoders_refuse(self):
        path = self.write("cut.png", png_bytes(varied_pixels(20, 20, 8))[:-40])
        with self.assertRaises(skotula.PictureError) as raised:
            skotula.read(path)
        with self.assertRaises(skotula.PictureError) as measured:
            skotula.measure(path)
        self.assertEqual(raised.exception.reason, measured.exception.reason)
        with self.assertRaises(skotula.PictureError):
            skotula.read(os.path.join(self.folder.name, "missing.png"))


class DarkRule(unittest.TestCase):
    def test_mask_and_counts_follow_the_rule(self):
        rgb = varied_pixels(61, 47, 9)
        for limit_text, limit in [("225", 225.0), ("100.5", 100.5), ("0", 0.0), ("255", 255.0),
                                  ("256", 256.0), ("12,5", 12.5), (".5", 0.5), ("7.", 7.0), (139, 139.0),
                                  (99.25, 99.25), (np.float32(12.5), 12.5), (np.uint8(200), 200.0)]:
            with self.subTest(limit=limit_text):
                expected = dark_by_rule(rgb, limit)
                mask = skotula.dark_mask(rgb, limit_text)
                self.assertEqual((mask.dtype, mask.shape), (np.dtype(bool), (61, 47)))
                np.testing.assert_array_equal(mask, expected)
                dark = int(expected.sum())
                self.assertEqual(skotula.count_dark(rgb, limit_text), (dark, expected.size - dark))

    def test_brightness_rule(self):
        rgb = varied_pixels(43, 38, 12)
        # Pure yellow is dark by the packed rule at 100 and light by
        # brightness; navy blue the other way round.
        rgb[0, :2] = [[255, 255, 0], [0, 0, 128]]
        for limit_text, limit in [("100", 100.0), ("100.5", 100.5), ("0", 0.0), ("1", 1.0), ("255", 255.0),
                                  ("256", 256.0), ("77,5", 77.5), (77, 77.0)]:
            with self.subTest(limit=limit_text):
                expected = brightness(rgb) < limit
                mask = skotula.dark_mask(rgb, limit_text, rule="brightness")
                np.testing.assert_array_equal(mask, expected)
                dark = int(expected.sum())
                self.assertEqual(skotula.count_dark(rgb, limit_text, "brightness"), (dark, expected.size - dark))
                view = rgb[::-2, 1:]
                np.testing.assert_array_equal(skotula.dark_mask(view, limit_text, "brightness"),
                                              brightness(view) < limit)
        self.assertEqual(list(skotula.dark_mask(rgb[:1, :2], "100", rule="packed")[0]), [True, False])
        self.assertEqual(list(skotula.dark_mask(rgb[:1, :2], "100", rule="brightness")[0]), [False, True])
        with self.assertRaisesRegex(ValueError, "^Unknown rule 'Brightness': use packed, brightness, ngrdi, gli, exg, hue, hdab-dab, hdab-h, he-h, he-e or stain.$"):
            skotula.count_dark(rgb, "100", "Brightness")
        with self.assertRaises(TypeError):
            skotula.dark_mask(rgb, "100", rule=None)

    def test_narrow_arrays(self):
        # Rows shorter than the batches of pixels packed at once.
        for width in [1, 2, 5, 6, 7, 9]:
            with self.subTest(width=width):
                rgb = varied_pixels(7, width, width)
                np.testing.assert_array_equal(skotula.dark_mask(rgb, "200"), dark_by_rule(rgb, 200.0))

    def test_strided_views_equal_their_copies(self):
        big = varied_pixels(90, 120, 10)
        channels_last = np.ascontiguousarray(np.moveaxis(varied_pixels(40, 50, 11), 2, 0))
        for name, view in [
            ("every other row, columns backwards", big[::2, ::-3]),
            ("transposed", big.transpose(1, 0, 2)),
            ("channels reversed", big[:, :, ::-1]),
            ("planes", np.moveaxis(channels_last, 0, 2)),
            ("fortran", np.asfortranarray(big)),
            ("part of a wider array", np.zeros((30, 40, 4), np.uint8)[:, :, 1:]),
        ]:
            with self.subTest(view=name):
                copy = np.ascontiguousarray(view)
                np.testing.assert_array_equal(skotula.dark_mask(view, "150"), skotula.dark_mask(copy, "150"))
                np.testing.assert_array_equal(skotula.dark_mask(copy, "150"), dark_by_rule(copy, 150.0))
                self.assertEqual(skotula.count_dark(view, "150"), skotula.count_dark(copy, "150"))

    def test_empty_arrays(self):
        for shape in [(0, 5, 3), (4, 0, 3)]:
            self.assertEqual(skotula.count_dark(np.zeros(shape, np.uint8)), (0, 0))
            self.assertEqual(skotula.dark_mask(np.zeros(shape, np.uint8)).shape, shape[:2])

    def test_wrong_arrays_are_refused(self):
        for array, error, named in [
            (np.zeros((4, 5, 3), np.float32), TypeError, "float32"),
            (np.zeros((4, 5, 3), np.float64), TypeError, "float64"),
            (np.zeros((4, 5, 3), np.int8), TypeError, "int8"),
            (np.zeros((4, 5, 3), np.int16), TypeError, "int16"),
            (np.zeros((4, 5, 3), np.uint32), TypeError, "uint32"),
            (np.zeros((4, 5, 3), bool), TypeError, "bool"),
            (np.zeros((4, 5, 5), np.uint8), ValueError, "(4, 5, 5)"),
            (np.zeros((5,), np.uint8), ValueError, "(5,)"),
            (np.zeros((2, 4, 5, 3), np.uint8), ValueError, "(2, 4, 5, 3)"),
        ]:
            with self.subTest(dtype=array.dtype, shape=array.shape):
                with self.assertRaises(error) as raised:
                    skotula.count_dark(array)
                self.assertIn("rgb", str(raised.exception))
                self.assertIn(named, str(raised.exception))
                with self.assertRaises(error):
                    skotula.dark_mask(array)
                with self.assertRaises(error):
                    skotula.suggest_limit(array)


class Limits(unittest.TestCase):
    """One reading of a limit, the batch program's, in every function: what it
    takes means the same everywhere, what it refuses is refused with its
    reason."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.rgb = varied_pixels(31, 27, 21)
        cls.path = os.path.join(cls.folder.name, "limits.png")
        with open(cls.path, "wb") as f:
            f.write(png_bytes(cls.rgb))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_same_counts_by_every_function(self):
        # (what is given, the text the program reads, the limit as a number)
        for given, text, limit in [("12,5", "12.5", 12.5), ("12.5", "12.5", 12.5), (12.5, "12.5", 12.5),
                                   (np.float64(12.5), "12.5", 12.5), (np.float32(100.1), "100.1", None),
                                   (100.1, "100.1", None), (139, "139", 139.0), (np.int16(139), "139", 139.0),
                                   (256, "256", 256.0), (0, "0", 0.0), (0.0, "0.0", 0.0)]:
            with self.subTest(limit=given):
                row = skotula.measure(self.path, limit=given)
                self.assertEqual(row["limit"], text)
                self.assertEqual(skotula.measure(self.path, limit=text), row)
                self.assertEqual(skotula.measure_many([self.path], limit=given, progress=False), [row])
                counts = (row["dark_pixels"], row["light_pixels"])
                self.assertEqual(skotula.count_dark(self.rgb, given), counts)
                self.assertEqual(int(skotula.dark_mask(self.rgb, given).sum()), counts[0])
                if limit is not None:
                    self.assertEqual(int(dark_by_rule(self.rgb, limit).sum()), counts[0])
                done = subprocess.run([os.environ["SKOTULA_MEASURE_PROGRAM"], "--format", "csv", "--limit",
                                       text, self.path], capture_output=True, check=True)
                self.assertIn(f",{counts[0]},{counts[1]},".encode(), done.stdout)

    def test_refused_with_the_programs_reason(self):
        for given in ["abc", "-3", "1e2", "12abc", "", "257", " 12", "12 ", float("nan"), float("inf"), 1e-05,
                      -1, 256.5, np.float32(300)]:
            with self.subTest(limit=given):
                text = given if isinstance(given, str) else str(given)
                reason = (f"--limit takes a number from 0 to 256 such as 120 or 99.5, not '{text}'.")
                for function, argument in [(skotula.count_dark, self.rgb), (skotula.dark_mask, self.rgb),
                                           (skotula.measure, self.path)]:
                    with self.assertRaises(ValueError) as raised:
                        function(argument, limit=given)
                    self.assertEqual(str(raised.exception), reason)
                with self.assertRaisesRegex(ValueError, "^--limit takes"):
                    skotula.measure_many([self.path], limit=given)
                with self.assertRaisesRegex(ValueError, "^--limit takes"):
                    skotula.fit([(self.path, 10.0)], limit=given)
                done = subprocess.run([os.environ["SKOTULA_MEASURE_PROGRAM"], f"--limit={text}", self.path],
                                      capture_output=True)
                self.assertEqual(done.returncode, 2)
                self.assertIn(reason, done.stderr.decode())
        # None is the rule's own default limit (see colour_rules_test).
        for given in [True, np.bool_(True), [12], b"12", 12j]:
            with self.subTest(limit=given):
                for function, argument in [(skotula.count_dark, self.rgb), (skotula.dark_mask, self.rgb),
                                           (skotula.measure, self.path)]:
                    with self.assertRaisesRegex(TypeError, "limit"):
                        function(argument, limit=given)


class OtherArrays(unittest.TestCase):
    """Grey, grey and alpha, colour and alpha, and 16-bit arrays are the
    pixels a file of that kind decodes to."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def test_alpha_ignored_and_grey_as_colour(self):
        rgb = varied_pixels(33, 29, 22)
        grey = rgb[..., 1].copy()
        alpha = np.random.default_rng(23).integers(0, 256, (33, 29, 1), dtype=np.uint8)
        as_colour = grey[..., None].repeat(3, axis=2)
        for name, array, same_as in [
            ("colour and alpha", np.concatenate([rgb, alpha], axis=2), rgb),
            ("colour and alpha, strided", np.concatenate([rgb, alpha], axis=2)[::2, ::-1], rgb[::2, ::-1]),
            ("grey", grey, as_colour),
            ("grey, one channel", grey[..., None], as_colour),
            ("grey and alpha", np.concatenate([grey[..., None], alpha], axis=2), as_colour),
            ("grey, transposed", grey.T, as_colour.transpose(1, 0, 2)),
        ]:
            for rule in ["packed", "brightness"]:
                with self.subTest(array=name, rule=rule):
                    expected = skotula.dark_mask(np.ascontiguousarray(same_as), "140", rule)
                    np.testing.assert_array_equal(skotula.dark_mask(array, "140", rule), expected)
                    dark = int(expected.sum())
                    self.assertEqual(skotula.count_dark(array, "140", rule), (dark, expected.size - dark))
                    self.assertEqual(skotula.suggest_limit(array, rule),
                                     otsu_limit(rule_bins(same_as, rule), range(1, 256)))
        # Against the rule written out, not only against another array.
        np.testing.assert_array_equal(skotula.dark_mask(grey, "99.5"), dark_by_rule(as_colour, 99.5))

    def test_sixteen_bits_as_the_decoders_take_them(self):
        sixteen = np.random.default_rng(24).integers(0, 65536, (21, 26, 3)).astype(np.uint16)
        # The halves of the scaling: v * 255 / 65535 = k + 0.5 exactly.
        sixteen[0, :3, 0] = [257 // 2, 257 * 3 + 128, 65535 - 128]
        eight = sixteen_bit_to_eight(sixteen)
        for name, array, same_as in [
            ("colour", sixteen, eight),
            ("big-endian", sixteen.astype(">u2"), eight),
            ("strided", sixteen[::-1, ::2], eight[::-1, ::2]),
            ("grey", sixteen[..., 2], eight[..., 2:].repeat(3, axis=2)),
            ("colour and alpha", np.concatenate([sixteen, sixteen[..., :1]], axis=2), eight),
        ]:
            with self.subTest(array=name):
                np.testing.assert_array_equal(skotula.dark_mask(array, "128.5"),
                                              dark_by_rule(same_as.astype(np.int64), 128.5))
                self.assertEqual(skotula.count_dark(array, 60, "brightness"),
                                 skotula.count_dark(np.ascontiguousarray(same_as), 60, "brightness"))
                self.assertEqual(skotula.suggest_limit(array), skotula.suggest_limit(np.ascontiguousarray(same_as)))
        # The same counts as the 16-bit PNG file holding these samples.
        path = os.path.join(self.folder.name, "sixteen.png")
        with open(path, "wb") as f:
            f.write(png_bytes(sixteen, bit_depth=16))
        row = skotula.measure(path, limit="128.5")
        self.assertEqual(skotula.count_dark(sixteen, "128.5"), (row["dark_pixels"], row["light_pixels"]))


class SuggestLimit(unittest.TestCase):
    def test_otsu_on_the_rules_steps(self):
        # Two humps, a picture of greys, and colours that fall in other steps
        # by the packed rule than by brightness.
        rng = np.random.default_rng(13)
        humps = np.concatenate([rng.normal(60, 12, 700), rng.normal(190, 20, 1300)]).clip(0, 255)
        two_humps = humps.astype(np.uint8).reshape(40, 50, 1).repeat(3, axis=2)
        for name, rgb in [("two humps", two_humps), ("varied", varied_pixels(57, 41, 14)),
                          ("colours", rng.integers(0, 256, (30, 30, 3), dtype=np.uint8))]:
            for rule in ["packed", "brightness"]:
                with self.subTest(picture=name, rule=rule):
                    expected = otsu_limit(rule_bins(rgb, rule), range(1, 256))
                    self.assertIsNotNone(expected)
                    self.assertEqual(skotula.suggest_limit(rgb, rule=rule), expected)
                    self.assertEqual(skotula.suggest_limit(np.asfortranarray(rgb)[::-1], rule), expected)
        self.assertLess(abs(skotula.suggest_limit(two_humps) - 125), 30)

    def test_region_is_the_cropped_array(self):
        rgb = varied_pixels(50, 60, 15)
        rgb[10:30, 20:45] //= 4
        for region, crop in [((20, 10, 25, 20), rgb[10:30, 20:45]), ("0,0,60,50", rgb),
                             ((59, 49, 1, 1), rgb[49:, 59:]), ([5, 0, 3, 50], rgb[:, 5:8])]:
            for rule in ["packed", "brightness"]:
                with self.subTest(region=region, rule=rule):
                    self.assertEqual(skotula.suggest_limit(rgb, rule, region=region),
                                     otsu_limit(rule_bins(crop, rule), range(1, 256)))

    def test_nothing_to_split(self):
        for rgb in [np.full((9, 7, 3), 90, np.uint8), np.zeros((0, 4, 3), np.uint8),
                    np.zeros((4, 0, 3), np.uint8)]:
            with self.subTest(shape=rgb.shape):
                self.assertIsNone(skotula.suggest_limit(rgb))
                self.assertIsNone(skotula.suggest_limit(rgb, "brightness"))

    def test_refused(self):
        rgb = varied_pixels(10, 20, 16)
        for arguments, error, reason in [
            ({"region": (0, 0, 21, 10)}, ValueError,
             "^The region 0,0,21,10 reaches outside the picture of 20 x 10 pixels.$"),
            ({"region": (19, 9, 1, 2)}, ValueError, "reaches outside the picture of 20 x 10"),
            ({"region": "1,2,3"}, ValueError, "^--region takes LEFT,TOP,WIDTH,HEIGHT .*not '1,2,3'.$"),
            ({"region": (0, -1, 5, 5)}, ValueError, "not '0,-1,5,5'"),
            ({"region": (0, 0, 5, 5, 5)}, ValueError, "four numbers"),
            ({"region": (0, 0, 5.0, 5)}, TypeError, "whole number"),
            ({"region": 5}, TypeError, "region"),
            ({"rule": "otsu"}, ValueError, "^Unknown rule 'otsu': use packed, brightness, ngrdi, gli, exg, hue, hdab-dab, hdab-h, he-h, he-e or stain.$"),
            ({"rule": 1}, TypeError, "rule"),
        ]:
            with self.subTest(arguments=arguments):
                with self.assertRaisesRegex(error, reason):
                    skotula.suggest_limit(rgb, **arguments)
        with self.assertRaises(TypeError):
            skotula.suggest_limit(rgb.astype(np.float32))
        with self.assertRaises(ValueError):
            skotula.suggest_limit(np.zeros((10, 20, 5), np.uint8))
        with self.assertRaises(TypeError):
            skotula.suggest_limit(rgb.tolist())


if __name__ == "__main__":
    unittest.main()
