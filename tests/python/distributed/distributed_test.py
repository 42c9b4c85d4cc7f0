"""The cluster runner against skotula-measure itself, on a real scheduler and
two real workers on 127.0.0.1: the same bytes, the same exit status, with a
worker killed midway, with files the workers cannot see, with no scheduler."""

import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_fixture  # noqa: E402

cluster_fixture.dask_or_skip()

import cv2  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

MEASURE = os.environ["SKOTULA_MEASURE"]
PYTHON_PATH = os.environ["SKOTULA_PYTHONPATH"]
sys.path.insert(0, PYTHON_PATH)
BMP_SUITE = os.path.join(os.environ.get("SKOTULA_SHARED_TESTDATA", "/work/shared/testdata"), "bmpsuite", "good")
# No run may hang the suite: far beyond any run here, short of ctest's own.
RUN_LIMIT = 240


def write_pictures(folder):
    """About forty small pictures of every format, a damaged one and a name
    that is not UTF-8."""
    rng = np.random.default_rng(7)
    os.makedirs(folder, exist_ok=True)
    for i in range(8):
        size = (17 + 9 * i, 23 + 5 * i)
        colour = rng.integers(0, 256, size=(*size, 3), dtype=np.uint8)
        grey = rng.integers(0, 256, size=size, dtype=np.uint8)
        cv2.imwrite(os.path.join(folder, f"colour{i}.png"), colour)
        cv2.imwrite(os.path.join(folder, f"grey{i}.PNG"), grey)
        cv2.imwrite(os.path.join(folder, f"photo{i}.jpg"), colour, [cv2.IMWRITE_JPEG_QUALITY, 80])
        cv2.imwrite(os.path.join(folder, f"scan{i}.tif"), colour)
        cv2.imwrite(os.path.join(folder, f"paint{i}.bmp"), grey)
    cv2.imwrite(os.path.join(folder, "deep.png"), rng.integers(0, 65536, size=(31, 29), dtype=np.uint16))
    cv2.imwritemulti(os.path.join(folder, "pages.tiff"),
                     [rng.integers(0, 256, size=(20, 30), dtype=np.uint8) for _ in range(3)])
    if os.path.isdir(BMP_SUITE):
        for name in sorted(os.listdir(BMP_SUITE))[:6]:
            shutil.copy(os.path.join(BMP_SUITE, name), os.path.join(folder, "suite_" + name))
    with open(os.path.join(folder, "photo0.jpg"), "rb") as whole, \
            open(os.path.join(folder, "damaged.jpg"), "wb") as cut:
        cut.write(whole.read()[:200])
    os.symlink(os.path.join(folder, "nowhere.png"), os.path.join(folder, "broken.png"))
    ok, encoded = cv2.imencode(".png", rng.integers(0, 256, size=(12, 14), dtype=np.uint8))
    with open(os.path.join(os.fsencode(folder), b"caf\xe9 \xff.png"), "wb") as odd:
        odd.write(encoded.tobytes())


def write_large_pictures(folder, count=16):
    """Pictures each worth a task of its own, so a run lasts long enough to
    lose a worker in the middle of it."""
    rng = np.random.default_rng(11)
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        noise = rng.integers(0, 256, size=(1400, 1600, 3), dtype=np.uint8)
        cv2.imwrite(os.path.join(folder, f"large{i:02d}.png"), noise, [cv2.IMWRITE_PNG_COMPRESSION, 1])


def run(command, cwd=None):
    return subprocess.run(command, capture_output=True, timeout=RUN_LIMIT, cwd=cwd,
                          env=dict(os.environ, PYTHONPATH=PYTHON_PATH))


def read_csv(data):
    return pd.read_csv(io.BytesIO(data))


def runner(*arguments):
    return ["/usr/bin/python3", "-m", "skotula.distributed", *arguments]


class ClusterRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="skotula-cluster-")
        try:
            cls.pictures = os.path.join(cls.folder, "pictures")
            write_pictures(cls.pictures)
            cls.cluster = cluster_fixture.LocalCluster(PYTHON_PATH, workers=2)
        except BaseException:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.cluster.stop()
        finally:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        # A test that lost a worker leaves two for the next one.
        while len(self.cluster.live_workers()) < 2:
            self.cluster.start_worker()
        self.cluster.wait_for_workers(2)

    def test_prints_what_the_batch_program_prints(self):
        for output in ("csv", "json", "table"):
            with self.subTest(format=output):
                expected = run([MEASURE, "--format", output, "--limit", "180", self.pictures])
                got = run(runner("--scheduler", self.cluster.address, "--format", output, "--limit", "180",
                                 self.pictures))
                self.assertEqual(expected.returncode, 1, expected.stderr)
                self.assertEqual(got.returncode, expected.returncode, got.stderr)
                self.assertEqual(got.stdout, expected.stdout)
                self.assertEqual(got.stderr, expected.stderr)
                self.assertGreaterEqual(expected.stdout.count(b"\n"), 40)
                self.assertIn(b"damaged.jpg", got.stderr)
                self.assertIn(b"broken.png: skipped: a broken link", got.stderr)
                if output != "table":
                    self.assertIn(b"caf\\\\xE9 \\\\xFF.png" if output == "json" else b"caf\\xE9 \\xFF.png",
                                  got.stdout)

    def test_lesions_as_the_batch_program_writes_them(self):
        expected_files = [os.path.join(self.folder, f"expected-{name}.csv") for name in ("objects", "lesions")]
        got_files = [os.path.join(self.folder, f"got-{name}.csv") for name in ("objects", "lesions")]
        settings = ["--format", "csv", "--limit", "180", "--lesion-rule", "hue", "--lesion-limit", "60",
                    "--min-lesion-pixels", "2"]
        expected = run([MEASURE, *settings, "--objects", expected_files[0], "--lesions", expected_files[1],
                        self.pictures])
        got = run(runner("--scheduler", self.cluster.address, *settings, "--objects", got_files[0],
                         "--lesions=" + got_files[1], self.pictures))
        self.assertEqual((got.returncode, got.stdout, got.stderr),
                         (expected.returncode, expected.stdout, expected.stderr))
        self.assertIn(b",severity,lesion_rule,lesion_limit,", got.stdout)
        for want_path, have_path in zip(expected_files, got_files):
            with open(want_path, "rb") as want, open(have_path, "rb") as have:
                expected_lines = want.read()
                self.assertEqual(have.read(), expected_lines)
                self.assertGreater(expected_lines.count(b"\n"), 10)
        self.assertEqual([name for name in os.listdir(self.folder) if name.startswith(".skotula")], [])

        # measure_files: the same lines as frames.
        from skotula.distributed import measure_files

        with self.cluster.client() as client:
            rows, objects, lesions = measure_files(self.pictures, client, limit=180, objects=True, lesions=True,
                                                   lesion_rule="hue", lesion_limit=60, min_lesion_pixels=2)
        for frame, path in zip((objects, lesions), expected_files):
            pd.testing.assert_frame_equal(frame, pd.read_csv(path))
        pd.testing.assert_series_equal(rows["severity"], read_csv(expected.stdout)["severity"])

    def test_taught_classes_as_the_batch_program(self):
        # A model saved by the program, read by every worker; saving on the
        # cluster is refused before any scheduler is reached.
        samples = os.path.join(self.folder, "samples")
        os.makedirs(samples, exist_ok=True)
        for name, colour in (("dark", (30, 30, 30)), ("light", (220, 220, 220)), ("mid", (120, 90, 60))):
            cv2.imwrite(os.path.join(samples, name + ".png"), np.full((6, 6, 3), colour, np.uint8))
        model = os.path.join(self.folder, "taught.classes")
        teach = [f"--sample=background:light={samples}/light.png", f"--sample=leaf:dark={samples}/dark.png",
                 f"--sample=symptom:mid={samples}/mid.png"]
        saved = run([MEASURE, *teach, "--save-classes", model])
        self.assertEqual(saved.returncode, 0, saved.stderr)
        expected = run([MEASURE, "--format", "csv", "--classes", model, self.pictures])
        got = run(runner("--scheduler", self.cluster.address, "--format", "csv", "--classes", model, self.pictures))
        self.assertEqual((got.returncode, got.stdout, got.stderr),
                         (expected.returncode, expected.stdout, expected.stderr))
        self.assertIn(b",classes_file,classes_hash,class_mid_pixels,class_dark_pixels,class_light_pixels,", got.stdout)
        refused = run(runner("--scheduler", "tcp://127.0.0.1:9", *teach, "--save-classes", model, self.pictures))
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"--save-classes is not for the cluster", refused.stderr)

    def test_objects_file_as_the_batch_program_writes_it(self):
        expected_objects = os.path.join(self.folder, "expected-objects.csv")
        got_objects = os.path.join(self.folder, "got-objects.csv")
        settings = ["--format", "json", "--connectivity", "4", "--min-object-pixels", "2"]
        expected = run([MEASURE, *settings, "--objects", expected_objects, self.pictures])
        got = run(runner("--scheduler", self.cluster.address, *settings, "--objects=" + got_objects, self.pictures))
        self.assertEqual((got.returncode, got.stdout, got.stderr),
                         (expected.returncode, expected.stdout, expected.stderr))
        with open(expected_objects, "rb") as want, open(got_objects, "rb") as have:
            expected_lines = want.read()
            self.assertEqual(have.read(), expected_lines)
        self.assertGreater(expected_lines.count(b"\n"), 100)
        # The settings file beside it, as the batch program writes it (but
        # for the file's own name in it).
        with open(expected_objects + ".json", "rb") as want, open(got_objects + ".json", "rb") as have:
            self.assertEqual(have.read(), want.read().replace(b"expected-objects.csv", b"got-objects.csv"))
        self.assertEqual([name for name in os.listdir(self.folder) if name.startswith(".skotula")], [])

        # What the batch program would not replace, the runner refuses with
        # its words before measuring: an input, a picture, a pipe.
        picture = os.path.join(self.pictures, "colour2.png")
        pipe = os.path.join(self.folder, "pipe")
        os.mkfifo(pipe)
        with open(picture, "rb") as before:
            kept = before.read()
        for target, paths in [(picture, [picture, os.path.join(self.pictures, "colour3.png")]),
                              (os.path.join(self.pictures, "scan1.tif"), [picture]), (pipe, [picture])]:
            with self.subTest(objects=target):
                expected = run([MEASURE, "--objects", target, *paths])
                got = run(runner("--scheduler", self.cluster.address, "--objects", target, *paths))
                self.assertEqual(expected.returncode, 2, expected.stderr)
                self.assertEqual((got.returncode, got.stdout, got.stderr),
                                 (expected.returncode, expected.stdout, expected.stderr))
        with open(picture, "rb") as after:
            self.assertEqual(after.read(), kept)
        got = run(runner("--scheduler", self.cluster.address, "--objects", "-", picture))
        self.assertEqual(got.returncode, 2, got.stderr)
        self.assertIn(b"not available on a cluster", got.stderr)

        # A folder that cannot hold the file: refused before any picture.
        nowhere = os.path.join(self.folder, "absent", "objects.csv")
        got = run(runner("--scheduler", self.cluster.address, "--objects", nowhere, self.pictures))
        self.assertEqual(got.returncode, 2, got.stderr)
        self.assertEqual(got.stdout, b"")
        self.assertIn(nowhere.encode(), got.stderr)

    def test_split_objects_as_the_batch_program_writes_them(self):
        # Two discs that touch, and one apart: the pair is split on the worker as at home.
        touching = os.path.join(self.folder, "touching")
        os.makedirs(touching, exist_ok=True)
        yy, xx = np.mgrid[0:200, 0:300]
        dark = ((xx - 70) ** 2 + (yy - 100) ** 2 <= 45 ** 2) | ((xx - 150) ** 2 + (yy - 100) ** 2 <= 40 ** 2)
        dark |= (xx - 250) ** 2 + (yy - 100) ** 2 <= 30 ** 2
        cv2.imwrite(os.path.join(touching, "pair.png"), np.where(dark, 40, 255).astype(np.uint8))
        files = [os.path.join(self.folder, name) for name in ("expected-split.csv", "got-split.csv")]
        settings = ["--format", "csv", "--limit", "128", "--split-touching", "--split-depth", "2"]
        expected = run([MEASURE, *settings, "--objects", files[0], touching, self.pictures])
        got = run(runner("--scheduler", self.cluster.address, *settings, "--objects", files[1], touching,
                         self.pictures))
        self.assertEqual((got.returncode, got.stdout, got.stderr),
                         (expected.returncode, expected.stdout, expected.stderr))
        with open(files[0], "rb") as want, open(files[1], "rb") as have:
            lines = want.read()
            self.assertEqual(have.read(), lines)
        self.assertTrue(lines.startswith(b"file,") and b",parent,flags\r\n" in lines[:400])
        pair = [line for line in lines.split(b"\r\n") if b"pair.png," in line]
        self.assertEqual([line.split(b",")[-2] for line in pair], [b"1", b"1", b"2"])

    def test_settings_and_usage_as_the_batch_program(self):
        calibration = os.path.join(self.folder, "calib.cfg")
        with open(calibration, "w") as file:
            file.write('"0,5","-1,25"\n')
        picture = os.path.join(self.pictures, "colour3.png")
        for arguments in (["--format", "json", "--calib", calibration, picture],
                          ["--format=csv", "--slope", "0.5", "--intercept", "2", "-r", picture],
                          ["--format", "csv", "--limit", "#102030", picture],
                          ["--rule", "brightness", "--region", "2,3,9,7", self.pictures],
                          ["--format", "json", "--region", "2,3,9,7", self.pictures],
                          ["--suggest-limit", "--rule", "brightness", self.pictures],
                          ["--suggest-limit", "--format", "csv", "--region", "0,0,5,5", self.pictures],
                          ["--suggest-limit", "--format", "json", self.pictures],
                          ["--rule", "ngrdi", "--limit", "-0.05", "--format", "csv", self.pictures],
                          ["--rule", "hue", "--format", "json", self.pictures],
                          ["--rule=exg", "--limit=-12", self.pictures],
                          ["--suggest-limit", "--rule", "gli", "--format", "json", self.pictures],
                          ["--rule", "ngrdi", "--limit", "2", picture]):
            with self.subTest(arguments=arguments):
                expected = run([MEASURE, *arguments])
                got = run(runner("--scheduler", self.cluster.address, *arguments))
                self.assertEqual((got.returncode, got.stdout), (expected.returncode, expected.stdout), got.stderr)
                if expected.returncode != 2:  # a usage error is told with the runner's own usage
                    self.assertEqual(got.stderr, expected.stderr)

    def test_scale_flags_as_the_batch_program(self):
        # References of known size; the seventh is 6 % off the median of
        # those before it (a flag the batch program finds across its run,
        # the cluster across its separate runs), one touches the edge, one
        # is blank.
        scans = os.path.join(self.folder, "scans")
        os.makedirs(scans, exist_ok=True)
        sides = [100, 94, 101, 99, 100, 102, 97, 98, 0, 100]
        for i, side in enumerate(sides):
            picture = np.full((200, 240), 255, dtype=np.uint8)
            if side:
                picture[150:170, 150:200] = 0  # a leaf
                left = 0 if i == 7 else 20
                picture[20:20 + side, left:left + side] = 0
            cv2.imwrite(os.path.join(scans, f"scan{i}.png"), picture)
        objects = {name: os.path.join(self.folder, f"{name}-scale-objects.csv") for name in ("expected", "got")}
        for output in ("csv", "json", "table"):
            for strict in ([], ["--strict-scale"]):
                arguments = ["--format", output, "--reference-area", "100", "--reference", "largest",
                             "--reference-shape", "square", *strict]
                with self.subTest(format=output, strict=strict):
                    expected = run([MEASURE, *arguments, "--objects", objects["expected"], scans])
                    got = run(runner("--scheduler", self.cluster.address, *arguments, "--objects", objects["got"],
                                     scans))
                    self.assertEqual((got.returncode, got.stdout, got.stderr),
                                     (expected.returncode, expected.stdout, expected.stderr))
                    self.assertIn(b"scan6.png: ", expected.stderr)
                    self.assertIn(b"(run)", expected.stderr)
                    with open(objects["expected"], "rb") as want, open(objects["got"], "rb") as have:
                        self.assertEqual(have.read(), want.read())

        from skotula.distributed import measure_files

        with self.cluster.client() as client:
            frame = measure_files(scans, client, reference_area=100, reference="largest", max_group_pictures=3)
        expected = read_csv(run([MEASURE, "--format", "csv", "--reference-area", "100", "--reference", "largest",
                                 scans]).stdout)
        pd.testing.assert_frame_equal(frame, expected)
        self.assertEqual(list(frame["scale_flag"].fillna("")),
                         ["", "", "", "", "", "", "run", "edge", "missing", ""])

    def test_reference_geometry_options_as_the_batch_program(self):
        # --perspective, --reference-measure, --marks alone and with
        # --marks-at: the batch program's bytes, rows, objects and messages,
        # a picture whose fourth mark is missing among them.
        boards = os.path.join(self.folder, "boards")
        os.makedirs(boards, exist_ok=True)
        y, x = np.mgrid[0:160, 0:200]
        for i in range(4):
            picture = np.full((160, 200), 255, dtype=np.uint8)
            for n, (cx, cy) in enumerate([(20.5, 20.5), (180.5, 22.5), (178.5, 140.5), (20.5, 138.5)]):
                if not (i == 3 and n == 2):
                    picture[(x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= 36] = 0
            picture[60:100, 70:100 + 5 * i] = 0  # a leaf
            picture[110:140, 120:150] = 40  # a square of 30 pixels
            cv2.imwrite(os.path.join(boards, f"board{i}.png"), picture)
        objects = {name: os.path.join(self.folder, f"{name}-boards-objects.csv") for name in ("expected", "got")}
        square = ["--reference-area", "9", "--reference", "smallest", "--reference-shape", "square"]
        for arguments in (square + ["--perspective", "off"], square + ["--reference-measure", "pixels"],
                          ["--marks", "16x12"], ["--marks", "16x12", "--perspective", "off"],
                          ["--marks", "16x12", "--marks-at", "20.5,20.5,180.5,22.5,178.5,140.5,20.5,138.5"]):
            arguments = ["--format", "csv", "--min-object-pixels", "50", *arguments]
            with self.subTest(arguments=arguments):
                expected = run([MEASURE, *arguments, "--objects", objects["expected"], boards])
                got = run(runner("--scheduler", self.cluster.address, *arguments, "--objects", objects["got"],
                                 boards))
                self.assertEqual((got.returncode, got.stdout, got.stderr),
                                 (expected.returncode, expected.stdout, expected.stderr))
                with open(objects["expected"], "rb") as want, open(objects["got"], "rb") as have:
                    self.assertEqual(have.read(), want.read())
                if arguments[-2:] == ["--marks", "16x12"]:
                    flags = list(read_csv(expected.stdout)["scale_flag"].fillna(""))
                    self.assertEqual(flags, ["", "", "", "missing"])

    def test_local_cluster(self):
        folder = os.path.join(self.pictures)
        expected = run([MEASURE, "--format", "csv", folder])
        got = run(runner("--local", "2", "--format", "csv", folder))
        self.assertEqual((got.returncode, got.stdout, got.stderr),
                         (expected.returncode, expected.stdout, expected.stderr))

    def test_says_what_the_batch_program_says_about_sub_folders(self):
        folder = os.path.join(self.folder, "with_sub_folder")
        os.makedirs(os.path.join(folder, "later"), exist_ok=True)
        shutil.copy(os.path.join(self.pictures, "colour3.png"), folder)
        expected = run([MEASURE, "--format", "csv", folder])
        self.assertIn(b"1 sub-folder not walked; -r (--recursive)", expected.stderr)
        got = run(runner("--scheduler", self.cluster.address, "--format", "csv", folder))
        self.assertEqual((got.returncode, got.stdout, got.stderr),
                         (expected.returncode, expected.stdout, expected.stderr))

    def test_exports_a_file_per_picture_with_the_programs_bytes(self):
        outlines = {}
        for extra in ([], ["--pages", "all"]):
            with self.subTest(extra=extra):
                runs = []
                for command in ([MEASURE], runner("--scheduler", self.cluster.address)):
                    out = tempfile.mkdtemp(dir=self.folder)
                    result = run(command + ["--format", "csv", "--limit", "120", "--min-object-pixels", "3",
                                            "--objects", os.path.join(out, "objects.csv"),
                                            "--labels", os.path.join(out, "labels"),
                                            "--geojson", os.path.join(out, "outlines"),
                                            "--imagej-rois", os.path.join(out, "rois"), *extra, self.pictures])
                    runs.append((result, out))
                (program, program_out), (cluster, cluster_out) = runs
                self.assertEqual(program.returncode, 1, program.stderr)
                self.assertEqual((cluster.returncode, cluster.stdout, cluster.stderr),
                                 (program.returncode, program.stdout, program.stderr))
                for folder in ("labels", "outlines", "rois"):
                    names = sorted(os.listdir(os.path.join(program_out, folder)))
                    self.assertEqual(sorted(os.listdir(os.path.join(cluster_out, folder))), names)
                    self.assertTrue(names)
                    for name in names:
                        with open(os.path.join(program_out, folder, name), "rb") as a, \
                                open(os.path.join(cluster_out, folder, name), "rb") as b:
                            self.assertEqual(b.read(), a.read(), f"{folder}/{name}")
                outlines[tuple(extra)] = sorted(os.listdir(os.path.join(cluster_out, "outlines")))
        # One file per picture, named as its marked copy is; with --pages per page.
        self.assertIn("colour3.png.geojson", outlines[()])
        self.assertIn("pages.tiff.geojson", outlines[()])
        self.assertIn("pages.tiff.page-3.geojson", outlines[("--pages", "all")])
        self.assertNotIn("damaged.jpg.geojson", outlines[()])

        # One picture: the file named.
        picture = os.path.join(self.pictures, "scan2.tif")
        files = []
        for command in ([MEASURE], runner("--scheduler", self.cluster.address)):
            out = tempfile.mkdtemp(dir=self.folder)
            result = run(command + ["--limit", "120", "--objects", os.path.join(out, "o.csv"), "--labels",
                                    os.path.join(out, "one.tif"), picture])
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(out, "one.tif"), "rb") as labels:
                files.append(labels.read())
        self.assertEqual(files[1], files[0])

    def test_refuses_before_reaching_any_scheduler(self):
        # Nothing listens on the address: a bad command line or calibration
        # must be told without waiting for it.
        nowhere = f"tcp://127.0.0.1:{cluster_fixture.free_port()}"
        picture = os.path.join(self.pictures, "colour3.png")
        cases = [
            (["--calib", os.path.join(self.folder, "absent.cfg"), picture], b"absent.cfg: no such calibration file"),
            (["--slope", "0.5", picture], b"--slope and --intercept go together."),
            (["--format", "xml", picture], b"Unknown format 'xml'"),
            (["--jobs", "2", picture], b"--jobs is not available on a cluster"),
            (["--marked", self.folder, "--overwrite", picture], b"--marked is not available on a cluster"),
            # The exports' names checked as skotula-measure checks them.
            (["--objects", os.path.join(self.folder, "x.csv"), "--labels", picture, picture],
             b"--labels " + os.fsencode(picture) + b": the run reads it as an input; never replaced"),
            (["--labels", "x.tif", picture], b"--labels writes the objects out: it goes with --objects."),
            (["--objects", "x.csv", "--split-touching", "--split-log", "s.csv", picture],
             b"--split-log is not available on a cluster"),
            (["--overwrite", picture], b"--overwrite goes with --marked"),
            (["--region", "1,2,3", picture], b"--region"),
            (["--suggest-limit", "--objects", "x.csv", picture], b"--suggest-limit"),
            ([], b"No picture or folder given."),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                got = run(runner("--scheduler", nowhere, "--timeout", "60", *arguments))
                self.assertEqual(got.returncode, 2, got.stderr)
                self.assertIn(message, got.stderr)
                self.assertEqual(got.stdout, b"")
                self.assertNotIn(b"Traceback", got.stderr)
        got = run(runner(picture))
        self.assertEqual(got.returncode, 2)
        self.assertIn(b"--scheduler ADDRESS or --local N", got.stderr)

    def test_unreachable_scheduler(self):
        nowhere = f"tcp://127.0.0.1:{cluster_fixture.free_port()}"
        got = run(runner("--scheduler", nowhere, "--timeout", "2", self.pictures))
        self.assertEqual(got.returncode, 2, got.stderr)
        self.assertEqual(got.stdout, b"")
        lines = got.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, got.stderr)
        self.assertIn(nowhere, lines[0])

    def test_files_the_workers_do_not_see(self):
        # The client runs in the pictures' folder, the workers elsewhere:
        # relative paths are resolved on the workers and name nothing there.
        # Each file gets the row the batch program writes for a picture that
        # failed for that reason, in every machine format.
        names = ("colour1.png", "grey2.PNG")
        for output in ("csv", "json"):
            with self.subTest(format=output):
                got = run(runner("--scheduler", self.cluster.address, "--format", output, "--rule", "brightness",
                                 *names), cwd=self.pictures)
                self.assertEqual(got.returncode, 1, got.stderr)
                self.assertNotIn("Traceback", got.stderr.decode())
                lines = got.stderr.decode().splitlines()
                self.assertEqual(len(lines), 2, got.stderr)
                reasons = []
                for line, name in zip(lines, names):
                    self.assertTrue(line.startswith(f"skotula-measure: {name}: "), line)
                    self.assertIn("does not see the file this machine sees", line)
                    reasons.append(line[len(f"skotula-measure: {name}: "):])
                if output == "csv":
                    rows = read_csv(got.stdout).to_dict("records")
                    empty = float("nan")
                else:
                    rows = json.loads(got.stdout)
                    empty = None
                self.assertEqual([row["file"] for row in rows], list(names))
                self.assertEqual([row["error"] for row in rows], reasons)
                self.assertEqual({row["rule"] for row in rows}, {"brightness"})
                for row in rows:
                    self.assertEqual(repr([row[key] for key in ("width", "dark_pixels", "dpi_x")]),
                                     repr([empty] * 3))

                # The same bytes as the batch program's rows for a picture
                # failed with that reason, which it prints for a path that
                # names nothing, with its own reason.
                expected = run([MEASURE, "--format", output, "--rule", "brightness", *names], cwd=self.folder)
                self.assertEqual(expected.returncode, 1)
                own_reason = "no such file or folder"
                stdout = got.stdout
                for reason in reasons:  # a comma in it quotes the csv field
                    stdout = stdout.replace((f'"{reason}"' if output == "csv" else reason).encode(),
                                            own_reason.encode())
                self.assertEqual(stdout, expected.stdout)

    def test_another_file_under_the_same_path_on_a_worker(self):
        # The only worker runs in a folder whose colour1.png is another
        # picture than the one the client lists: relative paths resolve to
        # different files of different sizes. That picture fails, naming
        # the worker; the one both see alike is measured.
        elsewhere = tempfile.mkdtemp(dir=self.folder)
        shutil.copy(os.path.join(self.pictures, "grey5.PNG"), os.path.join(elsewhere, "colour1.png"))
        shutil.copy(os.path.join(self.pictures, "scan2.tif"), os.path.join(elsewhere, "scan2.tif"))
        listed = os.path.getsize(os.path.join(self.pictures, "colour1.png"))
        there = os.path.getsize(os.path.join(elsewhere, "colour1.png"))
        self.assertNotEqual(listed, there)
        other = self.cluster.start_worker(cwd=elsewhere, name="other-disk")
        here = os.getcwd()
        try:
            for worker in list(self.cluster.live_workers()):
                if worker is not other:
                    self.cluster.stop_process(worker)
            self.cluster.wait_for_workers(1)
            with self.cluster.client() as client:
                (address,) = client.scheduler_info()["workers"]
            reason = (f"not measured: the file on worker {address} has {there} bytes, the one this machine "
                      f"listed {listed}: another file under the same path (the pictures must be on a filesystem "
                      "every worker shares)")

            got = run(runner("--scheduler", self.cluster.address, "--format", "csv", "colour1.png", "scan2.tif"),
                      cwd=self.pictures)
            self.assertEqual(got.returncode, 1, got.stderr)
            self.assertEqual(got.stderr.decode(), f"skotula-measure: colour1.png: {reason}\n")
            rows = read_csv(got.stdout)
            self.assertEqual(list(rows["error"].fillna("")), [reason, ""])
            expected = read_csv(run([MEASURE, "--format", "csv", "scan2.tif"], cwd=self.pictures).stdout)
            pd.testing.assert_frame_equal(rows.iloc[1:].reset_index(drop=True), expected, check_dtype=False)

            from skotula.distributed import measure_files

            os.chdir(self.pictures)
            with self.cluster.client() as client:
                frame = measure_files(["colour1.png", "scan2.tif"], client)
            self.assertEqual(list(frame["error"].fillna("")), [reason, ""])
        finally:
            os.chdir(here)
            self.cluster.stop_process(other)

    def test_interrupting_measure_files_cancels_its_tasks(self):
        # A child measures the large pictures many times over; Ctrl-C ends
        # measure_files with KeyboardInterrupt, and the cluster is left with
        # none of the run's tasks to do.
        large = self.large_pictures()
        code = (
            "import sys, time\n"
            "from distributed import Client\n"
            "from skotula.distributed import measure_files\n"
            f"client = Client({self.cluster.address!r}, timeout=60, set_as_default=False)\n"
            "print('started', flush=True)\n"
            "try:\n"
            f"    measure_files([{large!r}] * 40, client, max_group_pictures=1)\n"
            "    print('finished', flush=True)\n"
            "except KeyboardInterrupt:\n"
            "    stopped = time.monotonic()\n"
            "    deadline = stopped + 30\n"
            "    while time.monotonic() < deadline and any(client.processing().values()):\n"
            "        time.sleep(0.1)\n"
            "    print('interrupted', stopped, sum(map(len, client.processing().values())), flush=True)\n"
            "client.close()\n")
        child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=dict(os.environ, PYTHONPATH=PYTHON_PATH), start_new_session=True)
        try:
            self.assertEqual(child.stdout.readline(), b"started\n")
            time.sleep(4)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=RUN_LIMIT)
        finally:
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
        words = out.split()
        self.assertEqual(words[:1], [b"interrupted"], out + err)
        self.assertLess(float(words[1]) - sent, 3.0)
        self.assertEqual(words[2], b"0", "tasks left on the cluster")

    def test_ends_on_a_terminal_as_the_batch_program_does(self):
        import pty
        import select

        def last_line_on_a_terminal(command):
            main, side = pty.openpty()
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=side,
                                       env=dict(os.environ, PYTHONPATH=PYTHON_PATH))
            os.close(side)
            err = b""
            try:
                while select.select([main], [], [], RUN_LIMIT)[0]:
                    try:
                        data = os.read(main, 4096)
                    except OSError:  # the process closed the terminal
                        break
                    if not data:
                        break
                    err += data
                process.wait(timeout=RUN_LIMIT)
            finally:
                os.close(main)
            return err.rsplit(b"\r\033[K", 1)[-1]

        paths = [os.path.join(self.pictures, "colour1.png"), os.path.join(self.pictures, "damaged.jpg")]
        expected = last_line_on_a_terminal([MEASURE, "--format", "csv", *paths])
        self.assertEqual(expected, b"skotula-measure: 1 of 2 pictures measured, 1 failed\r\n")
        self.assertEqual(last_line_on_a_terminal(runner("--scheduler", self.cluster.address, "--format", "csv",
                                                        *paths)), expected)

    def test_worker_that_cannot_import_skotula_is_named(self):
        elsewhere = tempfile.mkdtemp(dir=self.folder)
        stranger = self.cluster.start_worker(cwd=elsewhere, python_path=elsewhere, name="stranger")
        try:
            self.cluster.wait_for_workers(3)
            got = run(runner("--scheduler", self.cluster.address, os.path.join(self.pictures, "colour1.png")))
            self.assertEqual(got.returncode, 2, got.stderr)
            self.assertEqual(got.stdout, b"")
            message = got.stderr.decode()
            self.assertIn("cannot import skotula", message)
            with self.cluster.client() as client:
                workers = client.scheduler_info()["workers"]
            for address, info in workers.items():
                self.assertEqual(address in message, info["name"] == "stranger", message)
        finally:
            self.cluster.stop_process(stranger)

    def large_pictures(self):
        large = os.path.join(self.folder, "large")
        if not os.path.isdir(large):
            write_large_pictures(large)
        return large

    def start_and_read_first_row(self, address, pictures, *options):
        """The runner on `pictures`, once it has printed its first row: (process,
        header and first row, file of its standard error)."""
        errors = tempfile.TemporaryFile()
        process = subprocess.Popen(runner("--scheduler", address, "--format", "csv", *options, pictures),
                                   stdout=subprocess.PIPE, stderr=errors,
                                   env=dict(os.environ, PYTHONPATH=PYTHON_PATH), start_new_session=True)
        return process, process.stdout.readline() + process.stdout.readline(), errors

    def finish(self, process, errors):
        """(the rest of standard output, standard error), the run ended
        within the limit whatever happens."""
        stopper = threading.Timer(RUN_LIMIT, lambda: os.killpg(process.pid, signal.SIGKILL))
        stopper.start()
        try:
            # From the same buffered reader: the lines read before may have
            # brought more with them.
            rest = process.stdout.read()
            process.wait()
        finally:
            stopper.cancel()
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        errors.seek(0)
        return rest, errors.read()

    def test_cluster_that_goes_away_names_every_picture_left(self):
        large = self.large_pictures()
        names = sorted(os.listdir(large))
        for lost in ("scheduler", "workers"):
            with self.subTest(lost=lost):
                cluster = cluster_fixture.LocalCluster(PYTHON_PATH, workers=2)
                try:
                    process, first, errors = self.start_and_read_first_row(cluster.address, large, "--timeout", "3")
                    try:
                        if lost == "scheduler":
                            cluster.kill(cluster.scheduler)
                        else:
                            for worker in cluster.live_workers():
                                cluster.kill(worker)
                    finally:
                        rest, messages = self.finish(process, errors)
                finally:
                    cluster.stop()
                self.assertEqual(process.returncode, 1, messages)
                self.assertNotIn("Traceback", messages.decode())
                # Every picture has its row once; those the cluster took
                # with it have the reason there and on standard error.
                rows = read_csv(first + rest)
                self.assertEqual([os.path.basename(f) for f in rows["file"]], names, messages)
                failed = rows[rows["error"].notna()]
                self.assertGreater(len(failed), 0)
                self.assertTrue(failed["error"].str.startswith("not measured: ").all())
                self.assertTrue(failed["dark_pixels"].isna().all())
                self.assertEqual(messages.decode().splitlines(),
                                 [f"skotula-measure: {f}: {e}" for f, e in zip(failed["file"], failed["error"])])

    def test_client_call_that_fails_as_the_cluster_goes_away_fails_every_picture_left(self):
        # A scheduler that is gone can make a call on the client itself fail
        # (a new task sent, a cancel), not only the tasks' results.
        from skotula.distributed import runner as cluster_runner

        class GoneClient:
            status = "closed"

            def nthreads(self):
                return {"tcp://worker": 2}

            def map(self, *args, **kwargs):
                raise OSError("Timed out trying to connect to the scheduler")

            def cancel(self, *args, **kwargs):
                raise OSError("Timed out trying to connect to the scheduler")

        plan = cluster_runner.plan_from_arguments([b"--format", b"csv", os.fsencode(self.pictures)])
        delivered = []
        cluster_runner.execute(GoneClient(), plan, lambda index, outcome: delivered.append((index, outcome)))
        self.assertEqual([index for index, _ in delivered], list(range(len(plan.entries))))
        for (index, outcome), (_, _, listing_failure) in zip(delivered, plan.entries):
            self.assertEqual(outcome.failure, listing_failure or "not measured: the connection to the scheduler was lost")

    def test_killed_worker_loses_nothing(self):
        large = self.large_pictures()
        expected = run([MEASURE, "--format", "csv", large])
        self.assertEqual(expected.returncode, 0, expected.stderr)
        process, first, errors = self.start_and_read_first_row(self.cluster.address, large)
        try:
            self.cluster.kill(self.cluster.live_workers()[0])
        finally:
            rest, errors = self.finish(process, errors)
        self.assertEqual(process.returncode, 0, errors)
        self.assertEqual(first + rest, expected.stdout)

    def test_worker_refuses_a_picture_whose_objects_need_more_than_its_share(self):
        # Rows of alternating pixels, so wide that labelling them could hold
        # more than half the machine's memory, a one-thread worker's share
        # (seventeen rows: a picture of fewer is counted by the labels its
        # rows can make, far fewer).
        memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
        row = np.zeros((17, memory // 2 // 2000 + 1), np.uint8)
        row[:, 1::2] = 255
        wide = os.path.join(self.folder, "wide.png")
        from PIL import Image  # OpenCV writes no picture this wide
        Image.fromarray(row).save(wide)
        objects = os.path.join(self.folder, "wide-objects.csv")
        expected = run([MEASURE, "--format", "csv", "--objects", objects, wide])
        got = run(runner("--scheduler", self.cluster.address, "--format", "csv", "--objects", objects, wide))
        self.assertEqual(got.returncode, 1, got.stderr)
        self.assertRegex(got.stderr, rb"wide\.png: the objects need [0-9]+ MiB, the memory budget is [0-9]+ MiB\n")
        self.assertEqual((got.stdout, got.stderr), (expected.stdout, expected.stderr))
        # Refused, not killed: both workers are still there.
        self.assertEqual(len(self.cluster.live_workers()), 2)

    def test_data_frame_is_the_csv_read_by_pandas(self):
        from skotula.distributed import measure_files

        clean = os.path.join(self.folder, "clean")
        os.makedirs(clean, exist_ok=True)
        for name in sorted(os.listdir(self.pictures))[:12]:
            if name not in ("damaged.jpg", "broken.png") and name.isascii():
                shutil.copy(os.path.join(self.pictures, name), clean)
        expected = read_csv(run([MEASURE, "--format", "csv", "--limit", "150", clean]).stdout)
        with self.cluster.client() as client:
            frame = measure_files(clean, client, limit=150, max_group_pictures=3)
            self.assertTrue(frame["error"].isna().all())
            pd.testing.assert_frame_equal(frame, expected)
            self.assertEqual(list(frame.columns).count("error"), 1)

            files = [os.path.join(self.pictures, n) for n in ("colour2.png", "damaged.jpg", "scan4.tif")]
            mixed = measure_files(files, client, rule="brightness", region=(1, 2, 10, 8))
            self.assertEqual(list(mixed["file"]), files)
            self.assertEqual(list(mixed["error"].isna()), [True, False, True])
            measured = ["sha256", "width", "height", "dark_pixels", "dark_fraction", "dpi_x"]
            self.assertTrue(mixed.loc[1, measured].isna().all())
            listed = run([MEASURE, "--format", "csv", "--rule", "brightness", "--region", "1,2,10,8", *files])
            self.assertEqual(listed.returncode, 1)
            pd.testing.assert_frame_equal(mixed, read_csv(listed.stdout))
            self.assertEqual(mixed.loc[0, "region"], "1,2,10,8")

            frame, objects = measure_files(files, client, objects=True, connectivity=4)
            expected_objects = os.path.join(self.folder, "frame-objects.csv")
            listed = run([MEASURE, "--format", "csv", "--objects", expected_objects, "--connectivity", "4", *files])
            self.assertEqual(listed.returncode, 1)
            pd.testing.assert_frame_equal(objects, pd.read_csv(expected_objects))
            self.assertIn("objects", frame.columns)
            self.assertEqual(list(frame["error"].isna()), [True, False, True])

            with self.assertRaisesRegex(ValueError, "go together"):
                measure_files(files, client, slope=0.5)
            # Numbers as skotula's own functions take them, numpy's too.
            pd.testing.assert_frame_equal(measure_files(clean, client, limit=np.int64(150)), expected)
            pd.testing.assert_frame_equal(measure_files(clean, client, limit=np.float32(150.0)),
                                          read_csv(run([MEASURE, "--format", "csv", "--limit", "150.0",
                                                        clean]).stdout))
            for cut in [clean + "\0/x", [files[0], os.fsencode(files[1]) + b"\0"]]:
                with self.assertRaisesRegex(ValueError, "cannot hold a NUL byte"):
                    measure_files(cut, client)
            with self.assertRaisesRegex(ValueError, "cannot hold a NUL byte"):
                measure_files(files, client, calib="calib.cfg\0")
            with self.assertRaisesRegex(ValueError, "brightest"):
                measure_files(files, client, rule="brightest")

            indexed = measure_files(files, client, rule="ngrdi", limit="-0.05")
            listed = run([MEASURE, "--format", "csv", "--rule", "ngrdi", "--limit=-0.05", *files])
            pd.testing.assert_frame_equal(indexed, read_csv(listed.stdout))
            with self.assertRaisesRegex(ValueError, "from -1 to 1 for the ngrdi rule"):
                measure_files(files, client, rule="ngrdi", limit="225")


class ClientOutputsTest(unittest.TestCase):
    """The files the runner itself writes on the client (the objects and
    lesions CSVs, the settings beside them) follow the batch program's
    rules: never an input, even through a link swapped to one after the
    run's checks; nothing half-written in place; no temporary left."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="skotula-client-outputs-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def leftovers(self):
        return [name for name in os.listdir(self.folder) if name.startswith(".skotula")]

    def test_never_replaces_an_input_nor_leaves_a_temporary(self):
        from skotula.distributed import runner as cluster_runner

        victim = os.path.join(self.folder, "victim.png").encode()
        cv2.imwrite(victim.decode(), np.full((8, 8), 40, np.uint8))
        with open(victim, "rb") as f:
            kept = f.read()
        empty = os.path.join(self.folder, "empty.csv").encode()
        open(empty, "w").close()
        link = os.path.join(self.folder, "objects.csv").encode()
        # The link led to the empty file when the run checked its outputs,
        # and to the input by the time the file is made.
        os.symlink(victim, link)
        with self.assertRaisesRegex(OSError, "the run reads it as an input; never replaced"):
            cluster_runner._ObjectsFile(link, b"header\n", b"{}", "--objects", [victim])
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), kept)
        self.assertEqual(self.leftovers(), [])

        # Through a link to the empty file: written there whole, with its
        # settings beside the name given; swapping the link meanwhile to the
        # input changes nothing.
        os.unlink(link)
        os.symlink(empty, link)
        made = cluster_runner._ObjectsFile(link, b"header\n", b"{}\n", "--objects", [victim])
        os.unlink(link)
        os.symlink(victim, link)
        made.write(b"line\n")
        made.commit()
        with open(empty, "rb") as f:
            self.assertEqual(f.read(), b"header\nline\n")
        with open(link + b".json", "rb") as f:
            self.assertEqual(f.read(), b"{}\n")
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), kept)
        self.assertEqual(self.leftovers(), [])

        # A run that fails discards its file: the old one stays whole.
        os.unlink(link)
        os.symlink(empty, link)
        made = cluster_runner._ObjectsFile(link, b"other\n", None, "--lesions", [victim])
        self.assertEqual(len(self.leftovers()), 1)
        made.discard()
        with open(empty, "rb") as f:
            self.assertEqual(f.read(), b"header\nline\n")
        self.assertEqual(self.leftovers(), [])

    def test_a_killed_runner_s_temporary_goes_with_the_next_run(self):
        # The runner's own temporary is named as the batch program names
        # its own, so the next run writing there removes it.
        target = os.path.join(self.folder, "objects.csv")
        child = subprocess.Popen(
            ["/usr/bin/python3", "-c",
             "import os, sys, time\n"
             "from skotula.distributed import runner\n"
             "made = runner._ObjectsFile(os.fsencode(sys.argv[1]), b'h\\n', None, '--objects', [])\n"
             "print('open', flush=True)\n"
             "time.sleep(60)\n", target],
            stdout=subprocess.PIPE, env=dict(os.environ, PYTHONPATH=PYTHON_PATH))
        try:
            self.assertEqual(child.stdout.readline(), b"open\n")
            self.assertEqual(len(self.leftovers()), 1)
        finally:
            child.kill()
            child.wait()
            child.stdout.close()
        self.assertEqual(len(self.leftovers()), 1)
        picture = os.path.join(self.folder, "p.png")
        cv2.imwrite(picture, np.full((8, 8), 40, np.uint8))
        result = run([MEASURE, "--objects", target, picture])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
