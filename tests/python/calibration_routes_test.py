"""One calibration by every route: an install in a temporary prefix with a
fitted calib.cfg beside its skotula-measure, used from another working
folder with a PATH that does not hold the prefix. skotula-measure,
skotula.measure, measure_many, skotula.distributed.measure_files and
python3 -m skotula.distributed give the same rows, naming the same
calibration; without the file, all of them name the defaults."""

import glob
import io
import json
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import unittest

from picture_files import png_bytes, varied_pixels

BUILD = os.environ["SKOTULA_BUILD_DIR"]
PYTHON = sys.executable
RUN_LIMIT = 300

# Run by the installed package in a child: the rows of measure and
# measure_many, and with Dask the frame of measure_files on a cluster in
# this process, pickled to the file named last.
ROUTES = r"""
import pickle, sys
import skotula
picture, target = sys.argv[1], sys.argv[2]
found = {"module": skotula.__file__, "measure": skotula.measure(picture),
         "measure_many": skotula.measure_many([picture], progress=False)}
try:
    from distributed import Client, LocalCluster
except ImportError:
    pass
else:
    from skotula.distributed import measure_files
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        found["measure_files"] = measure_files(picture, client)
with open(target, "wb") as f:
    pickle.dump(found, f)
"""


def has_dask():
    try:
        import distributed  # noqa: F401
        import pandas  # noqa: F401
    except ImportError:
        return False
    return True


class CalibrationByEveryRoute(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="skotula-routes-")
        try:
            cls.prefix = os.path.join(cls.folder, "prefix")
            done = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True,
                                  timeout=RUN_LIMIT)
            if done.returncode != 0:
                raise RuntimeError("cmake --install failed: " + done.stderr.decode(errors="replace"))
            packages = glob.glob(os.path.join(cls.prefix, "lib", "python3*", "*-packages", "skotula"))
            if len(packages) != 1:
                raise RuntimeError(f"the installed package is not in one place: {packages}")
            cls.site = os.path.dirname(packages[0])
            cls.programs = os.path.join(cls.prefix, "bin")
            cls.calib = os.path.join(os.path.realpath(cls.programs), "calib.cfg")
            cls.pictures = os.path.join(cls.folder, "pictures")
            os.makedirs(cls.pictures)
            cls.picture = os.path.join(cls.pictures, "leaf scan.png")
            with open(cls.picture, "wb") as f:
                f.write(png_bytes(varied_pixels(45, 61, 31)))
            # Where everything runs from: neither the prefix nor the build.
            cls.elsewhere = os.path.join(cls.folder, "elsewhere")
            os.makedirs(cls.elsewhere)
        except BaseException:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_here(self, command):
        environment = {"PATH": "/usr/bin:/bin", "PYTHONPATH": self.site, "PYTHONDONTWRITEBYTECODE": "1",
                       "HOME": self.folder, "LANG": "C.UTF-8", "DASK_LOGGING__DISTRIBUTED": "critical"}
        return subprocess.run(command, capture_output=True, timeout=RUN_LIMIT, cwd=self.elsewhere, env=environment)

    def program(self, output):
        done = self.run_here([os.path.join(self.programs, "skotula-measure"), "--format", output, self.picture])
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def check_every_route(self, calibration):
        expected_json = json.loads(self.program("json"))
        self.assertEqual(expected_json[0]["calibration"], calibration)

        target = os.path.join(self.folder, "routes.pickle")
        done = self.run_here([PYTHON, "-c", ROUTES, self.picture, target])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(target, "rb") as f:
            found = pickle.load(f)
        # The installed package, not the build's.
        self.assertTrue(found["module"].startswith(self.site), found["module"])
        self.assertEqual(found["measure"], expected_json[0])
        self.assertEqual(found["measure_many"], expected_json)

        if not has_dask():
            return
        import pandas as pd

        csv = self.program("csv")
        pd.testing.assert_frame_equal(found["measure_files"], pd.read_csv(io.BytesIO(csv)))
        for output, expected in [("csv", csv), ("table", self.program("table"))]:
            with self.subTest(route="python3 -m skotula.distributed", format=output):
                done = self.run_here([PYTHON, "-m", "skotula.distributed", "--local", "1", "--format", output,
                                      self.picture])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, expected)

    def test_with_a_calibration_beside_the_installed_program(self):
        with open(self.calib, "w") as f:
            f.write('"0,5","1,25"\n')
        try:
            self.check_every_route(self.calib)
        finally:
            os.remove(self.calib)

    def test_without_one(self):
        self.check_every_route("defaults")


if __name__ == "__main__":
    unittest.main()
