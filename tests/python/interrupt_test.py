"""measure_many stops when interrupted, by Ctrl-C in a terminal and by a
notebook's "Interrupt kernel", leaving no thread behind; and it shows the
batch program's progress bar on a terminal and in a notebook, and nowhere
else."""

import os
import pty
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import numpy as np

PYTHON = sys.executable
# How long a run may take to stop after the interrupt: a band of rows on
# each thread, with room for a machine busy with other work. The runs
# interrupted here would go on for far longer (see long_run_copies).
STOP_WITHIN = 3.0
# The uninterrupted runs last at least this long, estimated from one picture.
LONG_RUN = 40.0


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def large_png(path, width=4000, height=3000):
    """A large picture in a small file: each row the one above shifted by a
    pixel, so zlib finds it again; written row by row."""
    base = np.random.default_rng(1).integers(0, 256, (width * 3,), dtype=np.uint8)
    packer = zlib.compressobj(1)
    parts = [packer.compress(b"\0" + np.roll(base, 3 * y).tobytes()) for y in range(height)]
    parts.append(packer.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + _chunk(b"IDAT", b"".join(parts)) + _chunk(b"IEND", b""))


# The child: times one picture, says so, then measures the picture again and
# again until interrupted, and reports when the interrupt came through and
# how many threads it has beyond those it had before the run.
CHILD = r"""
import os, sys, time
import skotula

path, jobs = sys.argv[1], int(sys.argv[2])
def threads():
    return len(os.listdir("/proc/self/task"))
before = threads()
start = time.monotonic()
skotula.measure(path, sha256=False)
one = time.monotonic() - start
copies = max(200, int({long_run} * jobs / max(one, 1e-3)))
print("one", one, copies, flush=True)
try:
    skotula.measure_many([path] * copies, jobs=jobs, sha256=False, progress=False)
    print("finished", flush=True)
except KeyboardInterrupt:
    stopped = time.monotonic()
    time.sleep(0.3)
    print("interrupted", stopped, threads() - before, flush=True)
""".replace("{long_run}", repr(LONG_RUN))


def environment():
    return dict(os.environ, PYTHONDONTWRITEBYTECODE="1")


class Interrupt(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.picture = os.path.join(cls.folder.name, "large.png")
        large_png(cls.picture)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_ctrl_c_stops_measure_many(self):
        for jobs in [1, 3]:
            with self.subTest(jobs=jobs):
                child = subprocess.Popen([PYTHON, "-c", CHILD, self.picture, str(jobs)], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=environment())
                try:
                    first = child.stdout.readline().split()
                    self.assertEqual(first[:1], [b"one"], child.stderr.read() if not first else first)
                    one = float(first[1])
                    # Well into the run, every thread busy.
                    time.sleep(max(0.5, 4 * one))
                    sent = time.monotonic()
                    child.send_signal(signal.SIGINT)
                    out, err = child.communicate(timeout=60)
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                words = out.split()
                self.assertEqual(words[:1], [b"interrupted"], out + err)
                self.assertLess(float(words[1]) - sent, STOP_WITHIN)
                self.assertEqual(int(words[2]), 0, "threads left running")
                self.assertEqual(child.returncode, 0, err)


def _notebook_or_skip():
    try:
        import ipykernel  # noqa: F401
        from jupyter_client.manager import start_new_kernel
    except ImportError as error:
        raise unittest.SkipTest(f"no notebook kernel: {error}")
    return start_new_kernel


class Notebook(unittest.TestCase):
    """A real Jupyter kernel, driven as a notebook drives it."""

    @classmethod
    def setUpClass(cls):
        start_new_kernel = _notebook_or_skip()
        cls.folder = tempfile.TemporaryDirectory()
        cls.picture = os.path.join(cls.folder.name, "large.png")
        large_png(cls.picture)
        cls.manager, cls.client = start_new_kernel(kernel_name="python3", env=environment(),
                                                   cwd=cls.folder.name, startup_timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.client.stop_channels()
        cls.manager.shutdown_kernel(now=True)
        cls.folder.cleanup()

    def run_cell(self, code, on_output=None, timeout=120, user_expressions=None):
        """(reply content, standard output, standard error) of a cell;
        on_output(stream, text) for each piece of output as it comes.
        Right after a cell ends in an error the kernel answers "aborted" to
        requests that reach it before it stops discarding its queue (a race
        the kernel's own timer decides): such a cell is sent again, as a
        user would run it again."""
        for _ in range(50):
            reply, out, err = self._run_cell_once(code, on_output, timeout, user_expressions)
            if reply["status"] != "aborted":
                return reply, out, err
            time.sleep(0.2)
        return reply, out, err

    def _run_cell_once(self, code, on_output, timeout, user_expressions):
        message = self.client.execute(code, user_expressions=user_expressions or {})
        out, err = [], []
        deadline = time.monotonic() + timeout
        while True:
            self.assertLess(time.monotonic(), deadline, "the cell did not end")
            try:
                news = self.client.get_iopub_msg(timeout=0.2)
            except Exception:
                continue
            if news["parent_header"].get("msg_id") != message:
                continue
            kind, content = news["msg_type"], news["content"]
            if kind == "stream":
                (out if content["name"] == "stdout" else err).append(content["text"])
                if on_output:
                    on_output(content["name"], content["text"])
            elif kind == "status" and content["execution_state"] == "idle":
                break
        while True:  # replies to earlier requests (the kernel's start) first
            reply = self.client.get_shell_msg(timeout=timeout)
            if reply["parent_header"].get("msg_id") == message:
                return reply["content"], "".join(out), "".join(err)

    def test_interrupt_kernel_stops_measure_many(self):
        reply, out, _ = self.run_cell(
            "import os, time, skotula\n"
            "threads = lambda: len(os.listdir('/proc/self/task'))\n"
            f"start = time.monotonic(); skotula.measure({self.picture!r}, sha256=False)\n"
            "one = time.monotonic() - start\n"
            f"copies = max(200, int({LONG_RUN} * 2 / max(one, 1e-3)))\n"
            "before = threads()\n"
            "print(one)\n")
        self.assertEqual(reply["status"], "ok", reply)
        one = float(out)

        interrupted = {}

        def interrupt_once_running(stream, text):
            # The bar on standard error: the run is under way.
            if stream == "stderr" and "/" in text and "sent" not in interrupted:
                time.sleep(max(0.3, 2 * one))
                interrupted["sent"] = time.monotonic()
                self.manager.interrupt_kernel()

        reply, _, err = self.run_cell(f"rows = skotula.measure_many([{self.picture!r}] * copies, jobs=2, "
                                      "sha256=False)", on_output=interrupt_once_running)
        ended = time.monotonic()
        self.assertIn("sent", interrupted, "no progress bar came to interrupt at: " + err)
        self.assertEqual((reply["status"], reply.get("ename")), ("error", "KeyboardInterrupt"), reply)
        self.assertLess(ended - interrupted["sent"], STOP_WITHIN)
        # The batch program's bar, redrawn with carriage returns.
        self.assertRegex(err, r"\r\[#*\.*\] \d+/\d+  0:\d\d")
        self.assertNotIn("\033", err)

        # Read from the reply itself, not from printed output, whose stream
        # message may come after the kernel reports idle on a loaded machine.
        reply, _, err = self.run_cell("for _ in range(30):\n"
                                      "    if threads() <= before: break\n"
                                      "    time.sleep(0.1)\n",
                                      user_expressions={"left": "threads() - before", "kept": "'rows' in dir()"})
        self.assertEqual(reply["status"], "ok", (reply, err))
        found = {name: value["data"]["text/plain"] for name, value in reply["user_expressions"].items()}
        self.assertEqual(found, {"left": "0", "kept": "False"}, "threads left running, or a result kept")

    def test_no_bar_when_asked_for_none(self):
        reply, _, err = self.run_cell(f"import skotula; skotula.measure_many([{self.picture!r}] * 3, progress=False)")
        self.assertEqual(reply["status"], "ok", reply)
        self.assertEqual(err, "")


class ProgressOnATerminal(unittest.TestCase):
    """The bar appears on standard error when it is a terminal, as the batch
    program's does, and is gone at the end; elsewhere nothing appears."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.picture = os.path.join(cls.folder.name, "large.png")
        large_png(cls.picture, 600, 400)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_child(self, progress, terminal):
        code = (f"import skotula; rows = skotula.measure_many([{self.picture!r}] * 5, progress={progress}); "
                "print(len(rows))")
        if not terminal:
            done = subprocess.run([PYTHON, "-c", code], capture_output=True, env=environment(), timeout=120)
            return done.stdout, done.stderr
        main, side = pty.openpty()
        child = subprocess.Popen([PYTHON, "-c", code], stdout=subprocess.PIPE, stderr=side, env=environment())
        os.close(side)
        err = b""
        try:
            while True:
                ready, _, _ = select.select([main], [], [], 120)
                if not ready:
                    break
                try:
                    data = os.read(main, 4096)
                except OSError:  # the child closed the terminal
                    break
                if not data:
                    break
                err += data
            out = child.stdout.read()
            child.stdout.close()
            child.wait(timeout=120)
        finally:
            os.close(main)
            if child.poll() is None:
                child.kill()
                child.wait()
        return out, err

    def test_bar_on_a_terminal_only(self):
        out, err = self.run_child(True, terminal=True)
        self.assertEqual(out, b"5\n")
        text = err.decode()
        self.assertRegex(text, r"\r\033\[K\[#{30}\] 5/5  0:\d\d")
        self.assertTrue(text.endswith("\r\033[K"), repr(text))
        for progress, terminal in [(False, True), (True, False), (False, False)]:
            with self.subTest(progress=progress, terminal=terminal):
                out, err = self.run_child(progress, terminal)
                self.assertEqual((out, err), (b"5\n", b""))


if __name__ == "__main__":
    unittest.main()
