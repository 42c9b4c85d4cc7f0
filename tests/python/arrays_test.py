"""skotula.read gives the pixels the program measures; dark_mask and
count_dark apply its rule to any RGB array, strided or not."""

import os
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
                                  ("256", 256.0), ("12abc", 12.0), ("", 0.0)]:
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
                                  ("256", 256.0), ("77x", 77.0)]:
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
        with self.assertRaisesRegex(ValueError, "^Unknown rule 'Brightness': use packed, brightness, ngrdi, gli, exg or hue.$"):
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
        for array, error in [
            (np.zeros((4, 5, 3), np.float32), TypeError),
            (np.zeros((4, 5, 3), np.uint16), TypeError),
            (np.zeros((4, 5, 3), np.int8), TypeError),
            (np.zeros((4, 5, 4), np.uint8), ValueError),
            (np.zeros((4, 5), np.uint8), ValueError),
            (np.zeros((2, 4, 5, 3), np.uint8), ValueError),
        ]:
            with self.subTest(dtype=array.dtype, shape=array.shape):
                with self.assertRaises(error) as raised:
                    skotula.count_dark(array)
                self.assertIn("rgb", str(raised.exception))
                with self.assertRaises(error):
                    skotula.dark_mask(array)
        with self.assertRaises(TypeError):
            skotula.dark_mask(np.zeros((2, 2, 3), np.uint8), 225)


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
            ({"rule": "otsu"}, ValueError, "^Unknown rule 'otsu': use packed, brightness, ngrdi, gli, exg or hue.$"),
            ({"rule": 1}, TypeError, "rule"),
        ]:
            with self.subTest(arguments=arguments):
                with self.assertRaisesRegex(error, reason):
                    skotula.suggest_limit(rgb, **arguments)
        with self.assertRaises(TypeError):
            skotula.suggest_limit(rgb.astype(np.uint16))
        with self.assertRaises(ValueError):
            skotula.suggest_limit(rgb[..., :2])
        with self.assertRaises(TypeError):
            skotula.suggest_limit(rgb.tolist())


if __name__ == "__main__":
    unittest.main()
