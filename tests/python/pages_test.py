"""A row per page: a multi-page TIFF written here with tifffile (pages of
other sizes, layouts and colour models) gives one row per page by every
route, skotula-measure, skotula.measure and measure_many, the cluster
runner and the review report, each page's counts those of an independent
numpy computation on the pixels tifffile wrote; objects are numbered per
page; a page a file does not have gets a row saying why; a bad --pages is
a usage error."""

import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import skotula

try:
    import tifffile
except ImportError:  # pragma: no cover - Debian's python3-tifffile is in scripts/install-deps
    tifffile = None

PROGRAM = os.environ["SKOTULA_MEASURE_PROGRAM"]
LIMIT = 120


def drawn_pages():
    """Five pages as tifffile writes them, and each as 8-bit RGB the way the
    program reads it (16-bit samples rounded to 8 bits, halves up; a palette
    through its colour map), for the oracle."""
    rng = np.random.default_rng(50)

    def blobs(height, width):
        # Dark discs on a light ground, so that the objects are several.
        y, x = np.ogrid[0:height, 0:width]
        dark = np.zeros((height, width), bool)
        for _ in range(6):
            cy, cx, r = rng.integers(0, height), rng.integers(0, width), rng.integers(3, 9)
            dark |= (y - cy) ** 2 + (x - cx) ** 2 < r * r
        return dark

    pages = []
    grey = np.where(blobs(61, 47), rng.integers(0, 140, (61, 47)), rng.integers(100, 256, (61, 47))).astype(np.uint8)
    pages.append((grey, dict(photometric="minisblack"), np.repeat(grey[..., None], 3, axis=2)))
    rgb = np.where(blobs(300, 280)[..., None], rng.integers(0, 150, (300, 280, 3)),
                   rng.integers(90, 256, (300, 280, 3))).astype(np.uint8)
    pages.append((rgb, dict(photometric="rgb", tile=(64, 64), compression="zlib"), rgb))
    deep = np.where(blobs(33, 90), rng.integers(0, 40000, (33, 90)), rng.integers(30000, 65536, (33, 90)))
    deep = deep.astype(np.uint16)
    eight = ((deep.astype(np.int64) * 255 * 2 + 65535) // (2 * 65535)).astype(np.uint8)
    pages.append((deep, dict(photometric="minisblack"), np.repeat(eight[..., None], 3, axis=2)))
    colour_map = rng.integers(0, 65536, (3, 256)).astype(np.uint16)
    indices = rng.integers(0, 256, (40, 40)).astype(np.uint8)
    mapped = ((colour_map.astype(np.int64) * 255 * 2 + 65535) // (2 * 65535)).astype(np.uint8)
    pages.append((indices, dict(photometric="palette", colormap=colour_map), mapped[:, indices].transpose(1, 2, 0)))
    last = np.where(blobs(25, 26)[..., None], 10, 240).astype(np.uint8).repeat(3, axis=2)
    pages.append((last, dict(photometric="rgb", rowsperstrip=4), last))
    return pages


def dark_count(rgb, limit=LIMIT):
    """The packed rule: R + 256 G + 65536 B below 65793 × limit."""
    packed = rgb[..., 0].astype(np.int64) + 256 * rgb[..., 1] + 65536 * rgb[..., 2].astype(np.int64)
    return int(np.count_nonzero(packed < 65793 * limit))


def run(*arguments, **kwargs):
    return subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, **kwargs)


def csv_rows(text):
    return list(csv.DictReader(io.StringIO(text)))


@unittest.skipIf(tifffile is None, "python3-tifffile is not installed")
class PagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.pages = drawn_pages()
        cls.stack = os.path.join(cls.folder.name, "stack.tif")
        with tifffile.TiffWriter(cls.stack) as tiff:
            for k, (data, options, _) in enumerate(cls.pages):
                tiff.write(data, resolution=(100 + k, 100 + k), **options)
        cls.png = os.path.join(cls.folder.name, "one.png")
        with open(cls.png, "wb") as out:
            from picture_files import png_bytes

            out.write(png_bytes(cls.pages[0][2]))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_every_page_is_a_row_with_the_counts_of_its_pixels(self):
        result = run("--format", "csv", f"--limit={LIMIT}", "--pages", "all", self.stack)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = csv_rows(result.stdout)
        self.assertEqual([row["page"] for row in rows], ["1", "2", "3", "4", "5"])
        self.assertEqual(list(rows[0]).index("page"), list(rows[0]).index("region") + 1)
        for row, (_, _, rgb) in zip(rows, self.pages):
            with self.subTest(page=row["page"]):
                self.assertEqual((int(row["width"]), int(row["height"])), (rgb.shape[1], rgb.shape[0]))
                self.assertEqual(int(row["dark_pixels"]), dark_count(rgb))
                self.assertEqual(int(row["dark_pixels"]) + int(row["light_pixels"]), rgb.shape[0] * rgb.shape[1])
                self.assertEqual(row["pages"], "5")
                self.assertEqual(row["dpi_x"], str(100 + int(row["page"]) - 1))
                self.assertEqual(row["error"], "")
        # One file, one digest, whatever the page.
        self.assertEqual(len({row["sha256"] for row in rows}), 1)

        # Without --pages: the first page, and the rows as they always were.
        plain = csv_rows(run("--format", "csv", f"--limit={LIMIT}", self.stack).stdout)
        self.assertNotIn("page", plain[0])
        self.assertEqual(plain[0]["dark_pixels"], rows[0]["dark_pixels"])

    def test_a_choice_of_pages_and_the_pages_a_file_does_not_have(self):
        cases = [
            # --pages, file, the pages measured, the page that fails (or None)
            ("3", self.stack, ["3"], None),
            ("2-4", self.stack, ["2", "3", "4"], None),
            ("4-9", self.stack, ["4", "5"], ("6", "The file has 5 pages; there is no page 6.")),
            ("7", self.stack, [], ("7", "The file has 5 pages; there is no page 7.")),
            ("all", self.png, ["1"], None),
            ("2", self.png, [], ("2", "The file has 1 page; there is no page 2.")),
        ]
        for choice, path, measured, failed in cases:
            with self.subTest(pages=choice, file=os.path.basename(path)):
                result = run("--format", "csv", "--pages", choice, path)
                self.assertEqual(result.returncode, 1 if failed else 0, result.stderr)
                rows = csv_rows(result.stdout)
                self.assertEqual([row["page"] for row in rows if not row["error"]], measured)
                failures = [(row["page"], row["error"]) for row in rows if row["error"]]
                self.assertEqual(failures, [failed] if failed else [])
                if failed:
                    self.assertIn(f"{os.path.basename(path)} (page {failed[0]}): {failed[1]}", result.stderr)

    def test_suggested_limits_per_page_carry_the_page_in_every_format(self):
        from picture_files import otsu_limit, rule_bins

        expected = [str(otsu_limit(rule_bins(rgb, "brightness"), range(1, 256)) or "") for _, _, rgb in self.pages]
        missing = "The file has 5 pages; there is no page 6."
        arguments = ["--suggest-limit", "--rule", "brightness", "--pages", "2-6", self.stack]
        result = run("--format", "csv", *arguments)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0], "file,page,rule,region,suggested_limit")
        rows = csv_rows(result.stdout)
        self.assertEqual([(row["page"], row["suggested_limit"]) for row in rows],
                         list(zip(["2", "3", "4", "5"], expected[1:])) + [("6", "")])
        self.assertIn(f"stack.tif (page 6): {missing}", result.stderr)

        result = run("--format", "json", *arguments)
        rows = json.loads(result.stdout)
        self.assertEqual([list(row)[:2] for row in rows], [["file", "page"]] * 5)
        self.assertEqual([(row["page"], row["suggested_limit"]) for row in rows],
                         [(k, int(v) if v else None) for k, v in zip([2, 3, 4, 5], expected[1:])] + [(6, None)])

        table = run(*arguments).stdout.splitlines()
        self.assertEqual([line.split()[2].rstrip(")") for line in table[1:]], ["2", "3", "4", "5", "6"])
        # Without --pages: the first page, and no page column.
        plain = run("--format", "csv", "--suggest-limit", "--rule", "brightness", self.stack).stdout
        self.assertEqual(csv_rows(plain), [{"file": self.stack, "rule": "brightness", "region": "",
                                            "suggested_limit": expected[0]}])

    def test_a_bad_choice_of_pages_is_a_usage_error(self):
        for text in ["0", "3-2", "x", "1-", "-2", "all2", "1048577", "2,3", ""]:
            with self.subTest(pages=text):
                result = run("--pages", text, self.stack)
                self.assertEqual(result.returncode, 2)
                self.assertIn(f"--pages takes all, a page N or pages N-M (from 1 to 1048576, N not above M), not "
                              f"'{text}'.", result.stderr)
                self.assertEqual(result.stdout, "")
        result = run("--pages", "1", "--pages", "2", self.stack)
        self.assertEqual(result.returncode, 2)

    def test_objects_lesions_and_marked_copies_per_page(self):
        with tempfile.TemporaryDirectory() as out:
            objects = os.path.join(out, "objects.csv")
            lesions = os.path.join(out, "lesions.csv")
            marked = os.path.join(out, "marked")
            result = run("--format", "csv", f"--limit={LIMIT}", "--pages", "1-2", "--objects", objects,
                         "--lesion-rule", "packed", "--lesion-limit", "60", "--lesions", lesions,
                         "--min-object-pixels", "5", "--marked", marked, self.stack)
            self.assertEqual(result.returncode, 0, result.stderr)
            rows = csv_rows(result.stdout)
            with open(objects, newline="") as f:
                object_rows = list(csv.DictReader(f))
            with open(lesions, newline="") as f:
                lesion_rows = list(csv.DictReader(f))
            self.assertEqual(list(object_rows[0])[:3], ["file", "page", "object"])
            self.assertEqual(list(lesion_rows[0])[:2], ["file", "page"])
            for row in rows:
                with self.subTest(page=row["page"]):
                    own = [o for o in object_rows if o["page"] == row["page"]]
                    # Numbered from 1 on each page, as for a picture alone.
                    self.assertEqual([int(o["object"]) for o in own], list(range(1, len(own) + 1)))
                    self.assertEqual(len(own), int(row["objects"]))
                    self.assertEqual(sum(int(o["pixels"]) for o in own), int(row["object_pixels"]))
                    self.assertEqual(sum(int(lesion["pixels"]) for lesion in lesion_rows
                                         if lesion["page"] == row["page"]), int(row["lesion_pixels"]))
            self.assertEqual(sorted(os.listdir(marked)),
                             ["stack.tif.page-1.marked.png", "stack.tif.page-1.marked.svg",
                              "stack.tif.page-2.marked.png", "stack.tif.page-2.marked.svg"])

    def test_python_gives_the_programs_rows_per_page(self):
        with tempfile.TemporaryDirectory() as out:
            program = json.loads(run("--format", "json", "--pages", "2-6", "--objects", os.path.join(out, "o.csv"),
                                     self.stack).stdout)
        rows = skotula.measure_many([self.stack], pages="2-6", objects=True, progress=False)
        self.assertEqual(len(rows), 5)
        for row, expected in zip(rows[:4], program[:4]):
            with self.subTest(page=expected["page"]):
                del row["object_rows"]
                self.assertEqual(row, expected)
        self.assertIsInstance(rows[4], skotula.PictureError)
        self.assertEqual((rows[4].page, rows[4].reason), (6, program[4]["error"]))

        one = skotula.measure(self.stack, page=3, objects=True)
        self.assertEqual(one["page"], 3)
        self.assertEqual(one["dark_pixels"], program[1]["dark_pixels"])
        self.assertEqual(set(one["object_rows"].frame()["page"]), {3} if len(one["object_rows"]) else set())
        self.assertNotIn("page", skotula.measure(self.stack))
        with self.assertRaises(skotula.PictureError) as raised:
            skotula.measure(self.stack, page=8)
        self.assertEqual((raised.exception.page, raised.exception.reason),
                         (8, "The file has 5 pages; there is no page 8."))
        with self.assertRaises(skotula.PictureError) as raised:
            skotula.measure(self.png, page=2)
        self.assertEqual(raised.exception.reason, "The file has 1 page; there is no page 2.")
        with self.assertRaises(TypeError):
            skotula.measure(self.stack, page="2")
        with self.assertRaisesRegex(ValueError, "--pages takes all"):
            skotula.measure_many([self.stack], pages="0")

    def test_the_cluster_runner_and_the_report_give_the_same_pages(self):
        environment = dict(os.environ)
        for fmt in ["csv", "json", "table"]:
            with self.subTest(format=fmt), tempfile.TemporaryDirectory() as out:
                arguments = ["--format", fmt, "--pages", "all", "--objects", os.path.join(out, "o.csv"),
                             "--report", os.path.join(out, "r.html"), self.stack, self.png]
                program = run(*arguments[:4], "--objects", os.path.join(out, "p.csv"), "--report",
                              os.path.join(out, "p.html"), self.stack, self.png)
                cluster = subprocess.run([sys.executable, "-m", "skotula.distributed", "--local", "2", *arguments],
                                         capture_output=True, text=True, env=environment)
                self.assertEqual(cluster.returncode, program.returncode, cluster.stderr)
                self.assertEqual(cluster.stdout, program.stdout)
                with open(os.path.join(out, "o.csv"), "rb") as a, open(os.path.join(out, "p.csv"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
                for page in ["r.html", "p.html"]:
                    report = skotula.read_report(os.path.join(out, page))
                    self.assertEqual([(p["file"], p["fields"]["page"]) for p in report["pictures"]],
                                     [(f"{self.stack} (page {k})", str(k)) for k in range(1, 6)]
                                     + [(f"{self.png} (page 1)", "1")])


if __name__ == "__main__":
    unittest.main()
