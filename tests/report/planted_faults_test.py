"""skotula-measure --report on a run with planted faults (a blank scan, a
black scan, one at another resolution, one cut at the edge, a damaged file
and 20 clean scans): the report flags exactly the planted pictures, read
from its machine-readable block, the rows' flags column agrees with it as
the rows are printed, and the page refers to nothing outside itself.

Usage: planted_faults_test.py SKOTULA_MEASURE
"""

import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import planted_pictures  # noqa: E402

PROGRAM = None


def base(name):
    return os.path.basename(name)


class PlantedFaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="skotula-report-")
        cls.pictures = os.path.join(cls.folder, "pictures")
        cls.names = planted_pictures.write_run(cls.pictures)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_program(self, *arguments):
        return subprocess.run([PROGRAM, *arguments], capture_output=True, cwd=self.folder)

    def test_flags_exactly_the_planted_pictures(self):
        report = os.path.join(self.folder, "run.html")
        run = self.run_program("--objects", "objects.csv", "--format", "csv", "--report", report, self.pictures)
        self.assertEqual(run.returncode, 1, run.stderr)  # the damaged file
        data = planted_pictures.report_data(report)

        pictures = data["pictures"]
        self.assertEqual([base(p["file"]) for p in pictures], self.names)
        flagged = {base(p["file"]) for p in pictures if p["flags"]}
        self.assertEqual(flagged, planted_pictures.PLANTED)
        failed = {base(p["file"]): p["failure"] for p in pictures if p["failure"] is not None}
        self.assertEqual(list(failed), [planted_pictures.DAMAGED])
        self.assertIn("truncated", failed[planted_pictures.DAMAGED])
        by_name = {base(p["file"]): p for p in pictures}
        self.assertIn("almost_none", by_name["blank.png"]["flags"])
        self.assertIn("almost_all", by_name["black.png"]["flags"])
        self.assertEqual(by_name["other_dpi.png"]["flags"], ["resolution"])
        self.assertEqual(by_name["cut_at_edge.png"]["flags"], ["edge"])
        for name in ("blank.png", "black.png"):
            self.assertIn("dark_fraction_far", by_name[name]["run_flags"])
        self.assertEqual((data["measured"], data["failed"]), (24, 1))

        # The rows carry each picture's own flags, in a column before the error.
        rows = list(csv.DictReader(io.StringIO(run.stdout.decode())))
        self.assertEqual(list(rows[0])[-2:], ["flags", "error"])
        for row in rows:
            self.assertEqual(row["flags"].split(), by_name[base(row["file"])]["picture_flags"], row["file"])
        # Every thumbnail the page names is there.
        for picture in pictures:
            if picture["thumbnail"]:
                self.assertTrue(os.path.isfile(os.path.join(self.folder, picture["thumbnail"])), picture["thumbnail"])

        # One summary line at the end names the run's flags.
        lines = run.stderr.decode().splitlines()
        self.assertTrue(lines[-1].startswith("skotula-measure: report "), lines)
        self.assertRegex(lines[-1], r"4 flagged.*resolution 1 \([^)]*other_dpi\.png\)")
        self.assertEqual(sum(line.startswith("skotula-measure: report ") for line in lines), 1)

    def test_the_page_refers_to_nothing_outside_itself(self):
        report = os.path.join(self.folder, "alone.html")
        self.run_program("--objects", "objects.csv", "--report", report, self.pictures)
        with open(report, encoding="utf-8") as page:
            text = page.read()
        # The SVG namespace names a standard, not a place the browser goes.
        addresses = set(re.findall(r"(?:https?:|ftp:)?//[^\s\"'<>)]+", text)) - {"http://www.w3.org/2000/svg"}
        self.assertEqual(addresses, set())
        self.assertNotIn("@import", text)
        self.assertNotIn("@font-face", text)
        sources = re.findall(r'(?:src|href)="([^"#][^"]*)"', text)
        self.assertTrue(sources)
        for source in sources:
            self.assertTrue(source.startswith("alone_files/"), source)
        # Both plots, drawn by the program with axes' titles and units.
        self.assertIn("Dark fraction (%)", text)
        self.assertIn("Object area (mm², logarithmic axis)", text)

    def test_json_rows_carry_the_flags_and_the_default_output_is_unchanged(self):
        plain = self.run_program("--format", "json", self.pictures)
        reported = self.run_program("--format", "json", "--report", "json.html", self.pictures)
        plain_rows = json.loads(plain.stdout)
        reported_rows = json.loads(reported.stdout)
        self.assertNotIn("flags", plain_rows[0])
        for before, after in zip(plain_rows, reported_rows):
            flags = after.pop("flags")
            self.assertIsInstance(flags, str)
            after.pop("sha256"), before.pop("sha256")
            self.assertEqual(before, after)
        blank = next(r for r in reported_rows if r["file"].endswith("blank.png"))
        self.assertEqual(blank["error"], "")

    def test_a_rerun_replaces_its_own_report_but_nothing_else(self):
        report = os.path.join(self.folder, "again.html")
        for _ in range(2):
            run = self.run_program("--report", report, os.path.join(self.pictures, "scan_00.png"))
            self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.folder, "again_files"))), [".skotula-report", "00001.jpg"])
        leftovers = [n for n in os.listdir(self.folder) if n.startswith(".skotula-report")]
        self.assertEqual(leftovers, [])

        cases = {
            "notes.html": ("<p>my notes</p>", "is not a review report of this program; not replaced (see --overwrite)"),
            "scan.png": (None, "ending in .html"),
            "folder.html": ("folder", "not a regular file"),
        }
        for name, (content, reason) in cases.items():
            with self.subTest(name=name):
                target = os.path.join(self.folder, name)
                if content == "folder":
                    os.makedirs(target, exist_ok=True)
                elif content is not None:
                    with open(target, "w") as out:
                        out.write(content)
                run = self.run_program("--report", target, os.path.join(self.pictures, "scan_01.png"))
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(reason, run.stderr.decode())
                self.assertEqual(run.stdout, b"")
                if content not in (None, "folder"):
                    with open(target) as kept:
                        self.assertEqual(kept.read(), content)
        # A picture of the run is never replaced, even with --overwrite.
        picture = os.path.join(self.pictures, "scan_02.png")
        run = self.run_program("--overwrite", "--report", picture, picture)
        self.assertEqual(run.returncode, 2)
        self.assertIn("the run reads it as an input; never replaced", run.stderr.decode())
        # Somebody else's page goes only with --overwrite.
        notes = os.path.join(self.folder, "notes.html")
        run = self.run_program("--overwrite", "--report", notes, os.path.join(self.pictures, "scan_01.png"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(planted_pictures.report_data(notes)["measured"], 1)
        # A folder of thumbnails' name that somebody else's folder has.
        os.makedirs(os.path.join(self.folder, "taken_files"))
        run = self.run_program("--report", os.path.join(self.folder, "taken.html"),
                               os.path.join(self.pictures, "scan_01.png"))
        self.assertEqual(run.returncode, 2)
        self.assertIn("taken_files already exists", run.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(self.folder, "taken.html")))

    def test_a_rerun_keeps_what_else_is_in_the_reports_folder(self):
        # The folder is replaced whole when the run ends, so it may hold
        # nothing but an earlier report's files, and no file the run reads or
        # writes may lie in it; a refusal comes before anything is measured.
        report = os.path.join(self.folder, "kept.html")
        files = os.path.join(self.folder, "kept_files")
        scan = os.path.join(self.pictures, "scan_03.png")
        run = self.run_program("--report", report, scan)
        self.assertEqual(run.returncode, 0, run.stderr)
        thumbnail = os.path.join(files, "00001.jpg")
        with open(os.path.join(files, ".skotula-report")) as marker:
            self.assertEqual(marker.read().splitlines()[1:], ["00001.jpg"])
        leaf = ["--lesion-rule", "ngrdi", "--lesion-limit", "0"]
        cases = [
            ("the run's input", [thumbnail], "kept_files/00001.jpg, which the run reads"),
            ("--objects", ["--objects", "kept_files/o.csv", scan], "is where the run writes --objects"),
            ("--lesions", leaf + ["--lesions", "kept_files/l.csv", scan], "is where the run writes --lesions"),
            ("--marked", ["--marked", "kept_files", scan], "is where the run writes the marked copy of"),
            ("--marked inside", ["--marked", "kept_files/marked", scan], "is where the run writes the marked copy"),
        ]
        for name, arguments, reason in cases:
            with self.subTest(name=name):
                run = self.run_program("--report", report, *arguments)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("--report " + files, run.stderr.decode())
                self.assertIn(reason, run.stderr.decode())
                self.assertEqual(run.stdout, b"")
                self.assertEqual(sorted(os.listdir(files)), [".skotula-report", "00001.jpg"])
        # A file somebody put there: a picture measured in this very run,
        # notes, a sub-folder.
        for extra in ["mine.png", "notes.txt", "sub"]:
            with self.subTest(extra=extra):
                path = os.path.join(files, extra)
                if extra == "sub":
                    os.makedirs(path)
                else:
                    shutil.copy(scan, path)
                for arguments in ([scan], [path] if extra == "mine.png" else [scan]):
                    run = self.run_program("--report", report, *arguments)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn("holds " + extra + ", which no earlier report wrote; not replaced",
                                  run.stderr.decode())
                    self.assertEqual(run.stdout, b"")
                self.assertTrue(os.path.exists(path))
                (os.rmdir if extra == "sub" else os.remove)(path)
        # An earlier version's empty marker: its thumbnails alone go.
        with open(os.path.join(files, ".skotula-report"), "w"):
            pass
        run = self.run_program("--report", report, scan, os.path.join(self.pictures, "scan_04.png"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(os.listdir(files)), [".skotula-report", "00001.jpg", "00002.jpg"])
        leftovers = [n for n in os.listdir(self.folder) if n.startswith(".skotula")]
        self.assertEqual(leftovers, [])

    def test_usage_errors(self):
        cases = [
            (["--report", "", "pictures"], "--report needs a file name."),
            (["--suggest-limit", "--report", "s.html", "pictures"], "writes no --report"),
            (["--fit", "refs.csv", "--report", "f.html"], "--report cannot be combined with --fit."),
        ]
        for arguments, reason in cases:
            with self.subTest(arguments=arguments):
                run = self.run_program(*arguments)
                self.assertEqual(run.returncode, 2)
                self.assertIn(reason, run.stderr.decode())
        self.assertIn("--report FILE.html", self.run_program("--help").stdout.decode())


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
