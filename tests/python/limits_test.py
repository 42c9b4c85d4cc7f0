"""Each picture's own limits (limit="otsu", lesion_limit="otsu") and the
rules that select above their limits (above=, lesion_above=) through Python
and the cluster runner: the rows skotula-measure gives for --limit otsu,
--lesion-limit otsu, --above and --lesion-above."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import skotula
from picture_files import png_bytes

MEASURE = os.environ["SKOTULA_MEASURE_PROGRAM"]


def spotted(seed):
    """Green leaves with brown spots on paper, with noise."""
    rng = np.random.default_rng(seed)
    palette = np.array([[230, 228, 220], [70, 140, 50], [125, 85, 40]], np.int16)
    blocks = np.where(rng.random((24, 32)) < 0.5, 0, 1)
    blocks[(blocks == 1) & (rng.random((24, 32)) < 0.25)] = 2
    picture = palette[np.kron(blocks, np.ones((4, 4), int))]
    return np.clip(picture + rng.integers(-15, 16, picture.shape), 0, 255).astype(np.uint8)


class LimitsTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.pictures = []
        for k in range(3):
            path = os.path.join(folder.name, f"leaf{k}.png")
            with open(path, "wb") as f:
                f.write(png_bytes(spotted(k)))
            self.pictures.append(path)
        self.flat = os.path.join(folder.name, "flat.png")
        with open(self.flat, "wb") as f:
            f.write(png_bytes(np.full((8, 8, 3), 100, np.uint8)))

    def program(self, *arguments, output="json"):
        done = subprocess.run([MEASURE, f"--format={output}", *arguments, *self.pictures, self.flat],
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_every_route_gives_the_programs_rows(self):
        cases = [
            (["--rule=exg", "--limit=otsu"], dict(rule="exg", limit="otsu")),
            (["--rule=brightness", "--limit=otsu", "--lesion-rule=exg", "--lesion-limit=otsu"],
             dict(rule="brightness", limit="otsu", lesion_rule="exg", lesion_limit="otsu")),
            (["--rule=exg", "--limit=20", "--above", "--lesion-rule=brightness", "--lesion-limit=otsu",
              "--lesion-above"],
             dict(rule="exg", limit=20, above=True, lesion_rule="brightness", lesion_limit="otsu",
                  lesion_above=True)),
        ]
        for arguments, keywords in cases:
            with self.subTest(arguments=arguments):
                want = json.loads(self.program(*arguments))
                self.assertNotEqual(want[0]["limit"], "otsu")
                self.assertEqual(want[-1]["limit"], "" if keywords["limit"] == "otsu" else "20")
                paths = self.pictures + [self.flat]
                self.assertEqual([skotula.measure(p, **keywords) for p in paths], want)
                self.assertEqual(skotula.measure_many(paths, jobs=2, progress=False, **keywords), want)

    def test_the_cluster_runner_prints_the_programs_bytes(self):
        try:
            import dask.distributed  # noqa: F401
        except ImportError:
            self.skipTest("Dask is not installed")
        arguments = ["--rule=brightness", "--limit=otsu", "--lesion-rule=exg", "--lesion-limit=otsu",
                     "--lesion-above"]
        want = self.program(*arguments, output="csv")
        done = subprocess.run([sys.executable, "-m", "skotula.distributed", "--local", "2", "--format=csv",
                               *arguments, *self.pictures, self.flat], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, want)

    def test_arrays_take_no_otsu_and_above_is_a_bool(self):
        with self.assertRaisesRegex(ValueError, "otsu"):
            skotula.count_dark(spotted(0), limit="otsu")
        with self.assertRaisesRegex(TypeError, "above"):
            skotula.measure(self.flat, above="yes")


if __name__ == "__main__":
    unittest.main()
