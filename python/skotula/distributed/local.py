"""--local N: the runner's own threads measure the pictures, through the
few calls of a Dask client the runner makes (map, run, cancel, nthreads),
without starting a scheduler or importing Dask. The batch program lets go
of Python's lock while it measures, so N threads measure side by side as N
single-threaded workers would."""

import concurrent.futures

from . import tasks

# The name the run's messages give this "worker".
ADDRESS = "local"


class LocalFuture:
    """A task's future as the runner reads a Dask future."""

    def __init__(self, inner):
        self._inner = inner

    def add_done_callback(self, callback):
        self._inner.add_done_callback(lambda _: callback(self))

    def done(self):
        return self._inner.done()

    def result(self, timeout=None):
        return self._inner.result(timeout)

    def cancel(self):
        self._inner.cancel()

    def cancelled(self):
        return self._inner.cancelled()

    def release(self):
        pass

    @property
    def status(self):
        if self._inner.cancelled():
            return "cancelled"
        if not self._inner.done():
            return "pending"
        return "error" if self._inner.exception() is not None else "finished"


class LocalClient:
    """A pool of `threads` threads in this process, as a client of a local
    cluster of one worker with that many threads."""

    def __init__(self, threads):
        self._threads = threads
        self._pool = concurrent.futures.ThreadPoolExecutor(max_workers=threads,
                                                           thread_name_prefix="skotula-local")
        self.status = "running"
        # Each task's memory share is the batch program's budget over the threads.
        tasks.local_worker = (ADDRESS, threads)

    def nthreads(self):
        return {ADDRESS: self._threads}

    def map(self, func, *iterables, key=None, pure=None, retries=0, **kwargs):
        return [LocalFuture(self._pool.submit(_with_retries, func, arguments, kwargs, retries))
                for arguments in zip(*iterables)]

    def run(self, func, on_error="return"):
        try:
            return {ADDRESS: func()}
        except Exception as error:
            if on_error != "return":
                raise
            return {ADDRESS: error}

    def cancel(self, futures, force=False):
        for future in futures:
            future.cancel()

    def close(self):
        if self.status == "running":
            self.status = "closed"
            tasks.local_worker = None
            self._pool.shutdown(wait=True, cancel_futures=True)


def _with_retries(func, arguments, kwargs, retries):
    # As Dask does: a task that raises is tried again, `retries` more times.
    for attempt in range(retries + 1):
        try:
            return func(*arguments, **kwargs)
        except Exception:
            if attempt == retries:
                raise
