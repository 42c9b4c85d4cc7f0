"""The colour-index rules (ngrdi, gli, exg, hue) through Python: the masks,
counts, file measurements and suggestions against the published formulas
written here in whole numbers, and the limits the batch program refuses."""

import os
import tempfile
import unittest
from fractions import Fraction

import numpy as np

import skotula
from picture_files import png_bytes


def dense_colours():
    """1024 x 1024: every red and green with sixteen blues, among them those
    of the worked examples (36, 40, 60, 250)."""
    blues = np.array([0, 1, 17, 36, 40, 51, 60, 85, 102, 127, 128, 170, 200, 250, 254, 255])
    i = np.arange(1024 * 1024)
    rgb = np.stack([i & 0xFF, (i >> 8) & 0xFF, blues[i >> 16]], axis=-1)
    return rgb.reshape(1024, 1024, 3).astype(np.uint8)


def value_fraction(rgb, rule):
    """The index of each pixel as (top, bottom), bottom > 0, in int64."""
    r, g, b = (rgb[..., k].astype(np.int64) for k in range(3))
    if rule == "ngrdi":
        top, bottom = g - r, g + r
    elif rule == "gli":
        top, bottom = 2 * g - r - b, 2 * g + r + b
    elif rule == "exg":
        top, bottom = 2 * g - r - b, np.ones_like(r)
    else:
        # H = 60 ((G - B) / C mod 6), 60 ((B - R) / C + 2), 60 ((R - G) / C + 4)
        # as R, G or B is largest; 0 for a grey.
        largest = np.maximum(np.maximum(r, g), b)
        chroma = largest - np.minimum(np.minimum(r, g), b)
        top = np.where(largest == r, 60 * np.where(g < b, g - b + 6 * chroma, g - b),
                       np.where(largest == g, 60 * (b - r + 2 * chroma), 60 * (r - g + 4 * chroma)))
        bottom = chroma
    zero = bottom == 0
    return np.where(zero, 0, top), np.where(zero, 1, bottom)


def dark_by_index(rgb, rule, limit):
    top, bottom = value_fraction(rgb, rule)
    bound = Fraction(limit.replace(",", "."))
    return top * bound.denominator < bound.numerator * bottom


def index_bins(rgb, rule):
    """floor((value - first edge) / width): 0.01 from -1 for ngrdi and gli, 1
    from -510 for exg, 1 degree from 0 for hue."""
    top, bottom = value_fraction(rgb, rule)
    if rule in ("ngrdi", "gli"):
        return (100 * (top + bottom)) // bottom, 201, lambda k: Fraction(k - 100, 100)
    if rule == "exg":
        return top + 510, 1021, lambda k: k - 510
    return top // bottom, 360, lambda k: k


def otsu_edge(bins, count):
    counts = np.bincount(bins.ravel(), minlength=count).tolist()
    total = sum(counts)
    whole_sum = sum(k * c for k, c in enumerate(counts))
    best, best_edge = None, None
    n0 = s0 = 0
    for edge in range(1, count):
        n0 += counts[edge - 1]
        s0 += (edge - 1) * counts[edge - 1]
        n1 = total - n0
        if n0 == 0 or n1 == 0:
            continue
        between = Fraction(n0 * n1, total * total) * (Fraction(s0, n0) - Fraction(whole_sum - s0, n1)) ** 2
        if best is None or between > best:
            best, best_edge = between, edge
    return best_edge


LIMITS = {
    "ngrdi": ["-1", "-0.05", "0", "0.5", "0,25", "0.333333333334", "1"],
    "gli": ["-1", "-0.04", "0", "0.2", "1"],
    "exg": ["-510", "-12", "-11.5", "0", "140", "510"],
    "hue": ["0", "56.25", "60", "70", "359.99", "360"],
}


class ColourRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rgb = dense_colours()
        cls.folder = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.folder.name, "colours.png")
        with open(cls.path, "wb") as file:
            file.write(png_bytes(cls.rgb))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_masks_counts_and_files_as_the_formulas_say(self):
        for rule, limits in LIMITS.items():
            for limit in limits:
                with self.subTest(rule=rule, limit=limit):
                    expected = dark_by_index(self.rgb, rule, limit)
                    np.testing.assert_array_equal(skotula.dark_mask(self.rgb, limit, rule), expected)
                    dark = int(expected.sum())
                    self.assertEqual(skotula.count_dark(self.rgb, limit, rule), (dark, expected.size - dark))
            # A file, read as rows, at the middle limit.
            limit = limits[len(limits) // 2]
            with self.subTest(rule=rule, limit=limit, file=True):
                row = skotula.measure(self.path, limit=limit, rule=rule, sha256=False)
                self.assertEqual(row["dark_pixels"], int(dark_by_index(self.rgb, rule, limit).sum()))
                self.assertEqual((row["rule"], row["limit"]), (rule, limit.replace(",", ".")))

    def test_default_limit_is_the_rules_own(self):
        for rule, default in [("ngrdi", "0"), ("gli", "0"), ("exg", "0"), ("hue", "70"), ("packed", "225")]:
            with self.subTest(rule=rule):
                self.assertEqual(skotula.measure(self.path, rule=rule, sha256=False)["limit"], default)
                self.assertEqual(skotula.count_dark(self.rgb, rule=rule), skotula.count_dark(self.rgb, default, rule))

    def test_suggestion_is_a_bin_edge_in_the_rules_units(self):
        rng = np.random.default_rng(3)
        leaf = np.clip(rng.normal([60, 140, 40], 10, (40, 60, 3)), 0, 255).astype(np.uint8)
        leaf[10:25, 5:30] = np.clip(rng.normal([120, 72, 36], 10, (15, 25, 3)), 0, 255).astype(np.uint8)
        for rule in LIMITS:
            with self.subTest(rule=rule):
                bins, count, edge_value = index_bins(leaf, rule)
                expected = edge_value(otsu_edge(bins, count))
                got = skotula.suggest_limit(leaf, rule)
                self.assertEqual(Fraction(str(got)), Fraction(expected))
                self.assertIsInstance(got, float if rule in ("ngrdi", "gli") else int)
                # Handed back as text, the suggestion is a limit of the rule.
                self.assertEqual(skotula.count_dark(leaf, str(got), rule)[0],
                                 int(dark_by_index(leaf, rule, str(got)).sum()))
        for rule in LIMITS:
            with self.subTest(rule=rule, file=True):
                bins, count, edge_value = index_bins(self.rgb, rule)
                self.assertEqual(Fraction(str(skotula.suggest_limit(self.path, rule))),
                                 Fraction(edge_value(otsu_edge(bins, count))))

    def test_limits_outside_the_rule_are_refused_with_the_programs_reason(self):
        for rule, limit, reason in [
            ("ngrdi", "1.5", "^--limit takes a number from -1 to 1 for the ngrdi rule .*not '1.5'.$"),
            ("ngrdi", "225", "from -1 to 1"),
            ("gli", "0.5abc", "for the gli rule"),
            ("exg", "-511", "from -510 to 510 for the exg rule"),
            ("hue", "-5", "from 0 to 360 for the hue rule"),
            ("hue", " 70", "for the hue rule"),
        ]:
            with self.subTest(rule=rule, limit=limit):
                for call in (lambda: skotula.count_dark(self.rgb, limit, rule),
                             lambda: skotula.dark_mask(self.rgb, limit, rule),
                             lambda: skotula.measure(self.path, limit=limit, rule=rule)):
                    with self.assertRaisesRegex(ValueError, reason):
                        call()
        with self.assertRaisesRegex(ValueError, "^Unknown rule 'ndvi': use packed, brightness, ngrdi, gli, exg, hue, hdab-dab, hdab-h, he-h, he-e or stain.$"):
            skotula.count_dark(self.rgb, "0", "ndvi")


if __name__ == "__main__":
    unittest.main()
