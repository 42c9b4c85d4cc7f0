"""skotula.read gives the pixels the program measures; dark_mask and
count_dark apply its rule to any RGB array, strided or not."""

import os
import tempfile
import unittest

import numpy as np

import skotula
from picture_files import (bottom_up_bmp_bytes, dark_by_rule, png_bytes, sixteen_bit_to_eight,
                           varied_pixels)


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


if __name__ == "__main__":
    unittest.main()
