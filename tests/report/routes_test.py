"""The report from Python (measure_many(report=...)) and from the cluster
runner (--report on a local cluster) against the batch program's report of
the same run with planted faults: the same pictures, fields and flags, each
route naming itself and its call on top.

Usage: routes_test.py SKOTULA_MEASURE (with the build's python folder on
PYTHONPATH)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import planted_pictures  # noqa: E402

PROGRAM = None


def comparable(data):
    """The pictures of a report's data, with the run's settings."""
    settings = {key: data[key] for key in ("limit", "rule", "region", "slope", "intercept", "calibration",
                                           "measured", "failed")}
    pictures = []
    for picture in data["pictures"]:
        picture = dict(picture)
        if picture["thumbnail"]:
            picture["thumbnail"] = picture["thumbnail"].partition("_files/")[2]
        pictures.append(picture)
    return settings, pictures


class ReportRoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="skotula-report-routes-")
        planted_pictures.write_run(os.path.join(cls.folder, "pictures"))
        run = subprocess.run([PROGRAM, "--objects", "objects.csv", "--format", "csv", "--report", "program.html",
                              "pictures"], capture_output=True, cwd=cls.folder)
        assert run.returncode == 1, run.stderr
        cls.program = planted_pictures.report_data(os.path.join(cls.folder, "program.html"))
        cls.rows = run.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.cwd = os.getcwd()
        os.chdir(self.folder)

    def tearDown(self):
        os.chdir(self.cwd)

    def test_python_writes_the_programs_report(self):
        import skotula

        with warnings.catch_warnings():
            warnings.simplefilter("error")
            rows = skotula.measure_many(["pictures"], objects=True, report="python.html")
        data = skotula.read_report("python.html")
        self.assertEqual(data["program"], f"skotula (Python) {skotula.__version__}")
        self.assertEqual(data["command_line"], "skotula.measure_many(['pictures'], objects=True, report='python.html')")
        python_settings, python_pictures = comparable(data)
        program_settings, program_pictures = comparable(self.program)
        self.assertEqual(python_settings, program_settings)
        for mine, theirs in zip(python_pictures, program_pictures):
            # The program names the reason of a failed picture; so does Python.
            self.assertEqual(mine, theirs)
        flagged = {os.path.basename(r["file"]): r["flags"] for r in rows if isinstance(r, dict) and r["flags"]}
        self.assertEqual(flagged, {"blank.png": "almost_none", "black.png": "almost_all edge",
                                   "cut_at_edge.png": "edge"})
        # The program's output target check and its reasons.
        with self.assertRaisesRegex(ValueError, "the run reads it as an input; never replaced"):
            skotula.measure_many(["pictures"], report="pictures/scan_00.png")
        with self.assertRaisesRegex(ValueError, "ending in .html"):
            skotula.measure_many(["pictures"], report="new.png")
        # A NUL in the name would write another file, or none.
        with self.assertRaisesRegex(ValueError, "report cannot hold a NUL byte"):
            skotula.measure_many(["pictures"], report="a\x00.html")
        self.assertFalse(os.path.exists("a"))

    def test_read_report_takes_only_a_report(self):
        import skotula

        os.mkfifo("fifo.html")
        with open("notes.html", "w") as notes:
            notes.write("<p>my notes</p>")
        with open("pictures/scan_00.png", "rb") as png, open("half.html", "wb") as half:
            half.write(b"<!DOCTYPE html>\n<!-- skotula review report -->\n" + png.read(64))
        cases = [("/dev/zero", "not a regular file"), ("fifo.html", "not a regular file"),
                 ("pictures", "not a regular file"), ("pictures/scan_00.png", "not a review report of skotula"),
                 ("notes.html", "not a review report of skotula"), ("half.html", "not UTF-8 text")]
        for path, reason in cases:
            with self.subTest(path=path):
                with self.assertRaisesRegex(ValueError, reason) as raised:
                    skotula.read_report(path)
                self.assertNotIsInstance(raised.exception, UnicodeError)

    def test_text_arguments_python_alone_can_hold_raise_value_error(self):
        import skotula

        lone = "ngrdi\udcff"
        for settings in [{"rule": lone}, {"limit": "12\udcff"}, {"lesion_rule": lone, "lesion_limit": "0"},
                         {"lesion_rule": "ngrdi", "lesion_limit": "0\udcff"}]:
            with self.subTest(settings=list(settings)):
                with self.assertRaisesRegex(ValueError, "lone surrogate") as raised:
                    skotula.measure_many(["pictures/scan_00.png"], **settings)
                self.assertNotIsInstance(raised.exception, UnicodeError)

    def test_the_cluster_writes_the_programs_report(self):
        run = subprocess.run([sys.executable, "-m", "skotula.distributed", "--local", "1", "--objects",
                              "cluster.csv", "--format", "csv", "--report", "cluster.html", "pictures"],
                             capture_output=True, timeout=240)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout, self.rows)
        lines = run.stderr.decode().splitlines()
        self.assertRegex(lines[-1], r"^skotula-measure: report cluster\.html: 25 pictures, 24 measured, 1 failed, "
                                    r"4 flagged")
        data = planted_pictures.report_data("cluster.html")
        self.assertTrue(data["command_line"].startswith("python3 -m skotula.distributed --local 1"))
        self.assertEqual(comparable(data), comparable(self.program))
        # The thumbnails came from the workers.
        for name in os.listdir("program_files"):
            with open(os.path.join("program_files", name), "rb") as a, \
                    open(os.path.join("cluster_files", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
