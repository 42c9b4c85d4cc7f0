"""A real Dask cluster on this machine's loopback for the tests: one
`dask scheduler` and `dask worker` processes with one thread each, every one
in its own process group and stopped by whoever started it, on failure too."""

import os
import signal
import socket
import subprocess
import sys
import time

PYTHON = "/usr/bin/python3"
SKIPPED = 77


def dask_or_skip():
    """Exit with the skip status when Dask is not installed."""
    try:
        import distributed  # noqa: F401
        import pandas  # noqa: F401
    except ImportError as error:
        print(f"skipped: {error}")
        sys.exit(SKIPPED)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _dask_command(*arguments):
    # The module rather than the `dask` script, so the tests use the same
    # Python as the workers whatever comes first on PATH.
    return [PYTHON, "-c", "import sys; from dask.cli import run_cli; sys.argv[0] = 'dask'; run_cli()", *arguments]


class LocalCluster:
    """The scheduler and workers as separate processes, like on a real cluster."""

    def __init__(self, python_path, workers=2, log_dir=None):
        self.port = free_port()
        self.address = f"tcp://127.0.0.1:{self.port}"
        self.python_path = python_path
        self.log_dir = log_dir
        self.processes = []
        self.workers = []
        self.scheduler = self._start("scheduler", _dask_command(
            "scheduler", "--host", "127.0.0.1", "--port", str(self.port), "--no-dashboard",
            # Should the test itself be killed, the cluster ends on its own.
            "--idle-timeout", "600"))
        try:
            self.wait_for_port()
            for _ in range(workers):
                self.start_worker()
            self.wait_for_workers(workers)
        except BaseException:
            self.stop()
            raise

    def _start(self, name, command, cwd=None, env=None):
        log = subprocess.DEVNULL
        if self.log_dir:
            log = open(os.path.join(self.log_dir, f"{name}-{len(self.processes)}.log"), "wb")
        process = subprocess.Popen(command, stdout=log, stderr=log, stdin=subprocess.DEVNULL, cwd=cwd,
                                   env=env or self.environment(), start_new_session=True)
        self.processes.append(process)
        return process

    def environment(self, python_path=None):
        env = dict(os.environ)
        env["PYTHONPATH"] = self.python_path if python_path is None else python_path
        env["DASK_DISTRIBUTED__WORKER__DAEMON"] = "False"
        return env

    def start_worker(self, cwd=None, python_path=None, name=None):
        """A worker without a nanny, so that killing it kills the worker."""
        worker = self._start("worker", _dask_command(
            "worker", self.address, "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1",
            "--death-timeout", "60", *(["--name", name] if name else [])),
            cwd=cwd, env=self.environment(python_path))
        self.workers.append(worker)
        return worker

    def wait_for_port(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.scheduler.poll() is not None:
                raise RuntimeError("the scheduler stopped at start")
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.1)
        raise RuntimeError("the scheduler did not listen in time")

    def client(self):
        from distributed import Client

        return Client(self.address, timeout=60, set_as_default=False)

    def wait_for_workers(self, count, timeout=120):
        with self.client() as client:
            deadline = time.monotonic() + timeout
            while len(client.scheduler_info()["workers"]) != count:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{count} workers did not join in time")
                time.sleep(0.2)

    def kill(self, process):
        """SIGKILL, as when a node goes down."""
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()

    def stop_process(self, process):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            except ProcessLookupError:
                pass
        if process in self.workers:
            self.workers.remove(process)

    def stop(self):
        for process in reversed(self.processes):
            self.stop_process(process)
        self.processes.clear()

    def live_workers(self):
        return [w for w in self.workers if w.poll() is None]
