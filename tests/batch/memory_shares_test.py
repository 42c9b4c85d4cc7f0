"""skotula-measure's shares of --memory-budget are what a picture holds, as
real runs measure it (each run's own peak resident memory, from wait4):
finding a reference on a very wide picture counts against the budget, so a
budget too small refuses the picture up front with that reason and one
large enough measures it within the budget; and a picture of one row is
counted by its rows, so that a budget of a few times what it holds
measures it.

Usage: memory_shares_test.py SKOTULA_MEASURE
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
MIB = 1 << 20


def write_row_bmp(path, grey_row):
    """A 24-bit BMP of one row of the uint8 array `grey_row`."""
    import numpy as np
    width = len(grey_row)
    row_bytes = (width * 3 + 3) // 4 * 4
    row = np.zeros(row_bytes, np.uint8)
    row[:width * 3] = np.repeat(np.asarray(grey_row, np.uint8), 3)
    pixels = row.tobytes()
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, 1, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def run_measured(*arguments):
    """(status, standard error, peak resident bytes) of one run."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen([PROGRAM, *arguments], stdout=out, stderr=err,
                                   env=dict(os.environ, LC_ALL="C.UTF-8"))
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return process.returncode, err.read().decode(), usage.ru_maxrss * 1024


class MemorySharesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="skotula-shares-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_finding_a_reference_counts_against_the_budget(self):
        import numpy as np
        # 1.5 million pixels wide: a reference of 300,000 dark pixels, then
        # a dark speck every other pixel, each an object while labelling.
        width = 1_500_000
        grey = np.full(width, 235, np.uint8)
        grey[:300_000] = 20
        grey[300_001::2] = 20
        picture = os.path.join(self.folder, "wide.bmp")
        write_row_bmp(picture, grey)
        routes = {
            "largest": ["--reference", "largest"],
            "rule": ["--reference-rule", "packed", "--reference-limit", "50"],
        }
        # Without a reference nothing of the picture counts.
        status, err, _ = run_measured("--memory-budget", "16M", picture)
        self.assertEqual(status, 0, err)
        for route, options in routes.items():
            with self.subTest(route=route):
                common = ["--reference-area", "100", "--reference-measure", "pixels", *options, picture]
                status, err, peak = run_measured("--memory-budget", "16M", *common)
                self.assertEqual(status, 1, err)
                match = re.fullmatch(
                    r"skotula-measure: " + re.escape(picture) + r": finding the reference needs ([0-9]+) MiB, "
                    r"with the rest of the picture ([0-9]+) MiB, the memory budget is 16 MiB\n", err)
                self.assertTrue(match, err)
                need = int(match.group(2))
                # Refused before anything is held.
                self.assertLess(peak, 64 * MIB)
                # A budget that holds it measures the picture within it (and
                # the program's own few MiB).
                status, err, peak = run_measured("--memory-budget", f"{need}M", *common)
                self.assertEqual(status, 0, err)
                self.assertLess(peak, (need + 48) * MIB)

    def test_a_one_row_picture_is_counted_by_its_row(self):
        import numpy as np
        # 1,048,576 pixels in one row: leaves of two pixels (150, 20: a
        # lesion in each), one pixel of background between them.
        width = 1 << 20
        grey = np.tile(np.array([150, 20, 235], np.uint8), width // 3 + 1)[:width]
        picture = os.path.join(self.folder, "row.bmp")
        write_row_bmp(picture, grey)
        objects = os.path.join(self.folder, "o.csv")
        cases = {
            "objects": ["--objects", objects],
            "lesions": ["--objects", objects, "--lesion-rule", "packed", "--lesion-limit", "100"],
        }
        for name, options in cases.items():
            with self.subTest(case=name):
                status, err, _ = run_measured("--overwrite", "--memory-budget", "1M", *options, picture)
                self.assertEqual(status, 1, err)
                match = re.search(r": the objects need ([0-9]+) MiB, the memory budget is 1 MiB\n$", err)
                self.assertTrue(match, err)
                counted = int(match.group(1)) * MIB
                status, err, held = run_measured("--overwrite", *options, picture)
                self.assertEqual(status, 0, err)
                # Within a small factor of what the run held at its peak
                # (once 14 times it), and a budget of 4 times that measures it.
                self.assertLess(counted, 4 * held, f"counted {counted >> 20} MiB, held {held >> 20} MiB")
                status, err, _ = run_measured("--overwrite", "--memory-budget", f"{4 * held >> 20}M", *options,
                                              picture)
                self.assertEqual(status, 0, err)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
