"""skotula-measure never loses a file of the user's through its outputs:
a link flipped by another process between the input and an empty file
while runs write through it, standard error named as an output, and runs
ended by real signals (the temporaries they leave, or do not). And its
spill files: in TMPDIR, and a full temporary folder fails the run at once
with the system's words.

Usage: outputs_safety_test.py SKOTULA_MEASURE
"""

import ctypes
import ctypes.util
import hashlib
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None


def write_bmp(path, width, height, dark_every=7):
    """A 24-bit BMP of grey stripes: every dark_every-th column and row dark."""
    row_bytes = (width * 3 + 3) // 4 * 4
    light = bytes([235, 235, 235])
    dark = bytes([20, 20, 20])
    plain = b"".join(dark if x % dark_every == 0 else light for x in range(width))
    plain += b"\0" * (row_bytes - len(plain))
    black = dark * width + b"\0" * (row_bytes - 3 * width)
    pixels = b"".join(black if y % dark_every == 0 else plain for y in range(height))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def write_grey_bmp(path, grey):
    """A 24-bit BMP of the 2-D uint8 array `grey`, top row first in the array."""
    import numpy as np
    height, width = grey.shape
    row_bytes = (width * 3 + 3) // 4 * 4
    rows = np.zeros((height, row_bytes), np.uint8)
    rows[:, :width * 3] = np.repeat(grey, 3, axis=1)
    pixels = rows[::-1].tobytes()
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def many_lesions(path, side):
    """One leaf over the whole picture (grey 150) holding a lesion (grey 20)
    every third pixel each way: the lesions wait with the open leaf."""
    import numpy as np
    grey = np.full((side, side), 150, np.uint8)
    grey[::3, ::3] = 20
    write_grey_bmp(path, grey)
    return ((side + 2) // 3) ** 2


def specks_behind_a_line(path, side):
    """A dark line down the left edge and a speck every third pixel beside
    it: every speck ends while the line is open, so they wait for it."""
    import numpy as np
    grey = np.full((side, side), 235, np.uint8)
    grey[:, 0] = 20
    grey[::3, 2::3] = 20
    write_grey_bmp(path, grey)


LESIONS = ["--lesion-rule", "packed", "--lesion-limit", "100"]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".skotula"))


class OutputsSafetyTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="skotula-outputs-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def test_a_link_flipped_to_the_input_never_replaces_it(self):
        # Another process keeps swapping the output's name between a link to
        # an empty file and a link to a picture the run reads; each run
        # either writes through the link to the empty file or refuses, and
        # the picture stays as it was every time: the objects of a picture
        # measured, and the calibration fitted to reference pictures.
        victim = self.path("victim.bmp")
        write_bmp(victim, 64, 48)
        other = self.path("other.bmp")
        write_bmp(other, 64, 48, dark_every=3)
        with open(self.path("refs.csv"), "w") as f:
            f.write("file,area_mm2\nvictim.bmp,4\nother.bmp,16\n")
        cases = {
            "--objects": (self.path("out.csv"), lambda out: ["--objects", out, victim]),
            "--write-calib": (self.path("out.cfg"),
                              lambda out: ["--fit", self.path("refs.csv"), "--write-calib", out, "--format", "csv"]),
        }
        for option, (out, arguments) in cases.items():
            with self.subTest(option=option):
                self.flip_while_running(victim, out, arguments(out))

    def flip_while_running(self, victim, out, arguments):
        before = digest(victim)
        empty = self.path("empty")
        open(empty, "w").close()
        os.symlink(empty, out)
        flipper = os.fork()
        if flipper == 0:
            try:
                staged = out + ".staged"
                while True:
                    for target in (empty, victim):
                        try:
                            os.symlink(target, staged)
                            os.rename(staged, out)
                        except OSError:
                            pass
            finally:
                os._exit(0)
        outcomes = {}
        try:
            for run in range(200):
                result = subprocess.run([PROGRAM, *arguments], capture_output=True)
                self.assertIn(result.returncode, (0, 1, 2), result.stderr)
                outcomes[result.returncode] = outcomes.get(result.returncode, 0) + 1
                if digest(victim) != before:
                    print(open(victim, "rb").read()[:300], os.listdir(self.folder), file=sys.stderr)
                self.assertEqual(digest(victim), before, f"run {run}: {result.stderr!r}")
                if result.returncode != 0:
                    self.assertIn(b"never replaced", result.stderr)
                # The output went to the empty file's name and put itself there.
                open(empty, "w").close()
        finally:
            os.kill(flipper, signal.SIGKILL)
            os.waitpid(flipper, 0)
        self.assertEqual(temporaries(self.folder), [])
        os.unlink(out)
        print(arguments[0], "runs through a flipped link by exit status:", outcomes, file=sys.stderr)

    def test_standard_error_is_never_replaced(self):
        picture = self.path("p.bmp")
        write_bmp(picture, 32, 24)
        lesions = ["--lesion-rule", "packed", "--lesion-limit", "100"]
        for name in ["/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"]:
            for option in (["--objects", name], lesions + ["--lesions", name]):
                with self.subTest(name=name, option=option[-2]):
                    log = self.path("log.txt")
                    with open(log, "wb") as err:
                        err.write(b"earlier lines\n")
                        err.flush()
                        result = subprocess.run([PROGRAM, *option, picture], stdout=subprocess.PIPE, stderr=err)
                    self.assertEqual(result.returncode, 2)
                    with open(log, "rb") as kept:
                        text = kept.read()
                    self.assertTrue(text.startswith(b"earlier lines\n"), text)
                    self.assertIn(b"never replaced", text)
                    self.assertEqual(result.stdout, b"")
        self.assertFalse(os.path.exists("/dev/stderr.json"))
        self.assertFalse(os.path.exists("/dev/fd/2.json"))

    def interrupted_run(self, signal_number):
        """A run with every output, ended by the signal once its temporaries exist."""
        pictures = self.path("pictures")
        os.makedirs(pictures, exist_ok=True)
        first = os.path.join(pictures, "p000.bmp")
        if not os.path.exists(first):
            write_bmp(first, 1200, 900)
            for i in range(1, 400):
                os.link(first, os.path.join(pictures, f"p{i:03}.bmp"))
        out = self.path("out")
        os.makedirs(out, exist_ok=True)
        arguments = [PROGRAM, "--jobs", "1", "--objects", os.path.join(out, "o.csv"),
                     "--lesion-rule", "packed", "--lesion-limit", "100", "--lesions", os.path.join(out, "l.csv"),
                     "--report", os.path.join(out, "r.html"), "--marked", os.path.join(out, "marked"), pictures]
        run = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        # Two .part files and the report's folder, and a few pictures in.
        while time.monotonic() < deadline:
            names = temporaries(out)
            if len([n for n in names if n.endswith(".part")]) == 2 and any("-report" in n for n in names):
                break
            time.sleep(0.05)
        time.sleep(0.3)
        self.assertIsNone(run.poll(), "the run ended before the signal")
        before = temporaries(out)
        run.send_signal(signal_number)
        run.communicate(timeout=60)
        return out, before, run.returncode

    def test_an_interrupt_leaves_no_temporaries(self):
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signal_number):
                out, before, status = self.interrupted_run(signal_number)
                self.assertEqual(len(before), 3, before)
                # Ended by the signal itself, as the shell expects.
                self.assertEqual(status, -signal_number)
                self.assertEqual(temporaries(out), [])
                self.assertEqual(sorted(os.listdir(out)), ["marked"])
                shutil.rmtree(out)

    def test_the_next_run_removes_what_a_killed_one_left(self):
        out, before, status = self.interrupted_run(signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL)
        left = temporaries(out)
        self.assertEqual(left, before)
        # Named after the process that made them: this machine and its id.
        host = "".join(c for c in os.uname().nodename if c.isalnum()) or "host"
        for name in left:
            self.assertTrue(name.startswith(f".skotula-{host}-"), name)
        # A live process's temporaries stay.
        alive = f".skotula-{host}-{os.getpid()}-x.part"
        open(os.path.join(out, alive), "w").close()
        picture = self.path("one.bmp")
        write_bmp(picture, 16, 16)
        result = subprocess.run([PROGRAM, "--objects", os.path.join(out, "o.csv"), "--report",
                                 os.path.join(out, "r.html"), picture], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(temporaries(out), [alive])


class SpillTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="skotula-spill-")
        self.picture = os.path.join(self.folder, "lesions.bmp")
        self.lesions = many_lesions(self.picture, 900)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_with(self, tmpdir, *arguments, picture=None):
        environment = dict(os.environ, TMPDIR=tmpdir)
        if picture is None:
            arguments = [*LESIONS, "--lesions", os.path.join(self.folder, "l.csv"), *arguments, self.picture]
        else:
            arguments = [*arguments, picture]
        return subprocess.run([PROGRAM, *arguments], capture_output=True, env=environment)

    def test_spills_follow_tmpdir(self):
        # Enough lesions to spill: all of them come out, through TMPDIR.
        spills = os.path.join(self.folder, "spills")
        os.makedirs(spills)
        run = self.run_with(spills, "--objects", os.path.join(self.folder, "o.csv"))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.folder, "l.csv")) as lines:
            self.assertEqual(sum(1 for _ in lines), self.lesions + 1)
        # A folder that is not there: the run says so, naming it.
        missing = os.path.join(self.folder, "no-such-folder")
        run = self.run_with(missing)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(f"the temporary folder {missing}: No such file or directory", run.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(self.folder, "l.csv.part")))

    def test_a_full_temporary_folder_fails_at_once_within_the_budget(self):
        full = os.path.join(self.folder, "full")
        os.makedirs(full)
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        if libc.mount(b"tmpfs", full.encode(), b"tmpfs", 0, b"size=64k") != 0:
            self.skipTest("mounting a small tmpfs needs privileges this run does not have")
        specks = os.path.join(self.folder, "specks.bmp")
        specks_behind_a_line(specks, 900)
        objects = os.path.join(self.folder, "o.csv")
        try:
            # The lesions waiting with their leaf; the objects waiting behind
            # the line (in the labeller's own file, and their lines).
            for arguments, picture in [(["--memory-budget", "80M"], None),
                                       (["--memory-budget", "80M", "--objects", objects], specks)]:
                with self.subTest(picture=picture):
                    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
                    run = self.run_with(full, *arguments, picture=picture)
                    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn(f"the temporary folder {full}: No space left on device", run.stderr.decode())
                    # The budget and the program's own few MiB (the peak of
                    # every child so far, so at most this run's).
                    if peak_kib > before:
                        self.assertLess(peak_kib, 120 * 1024)
                    self.assertEqual(os.listdir(full), [])
        finally:
            libc.umount(full.encode())


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
