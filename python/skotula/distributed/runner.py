"""The cluster runner: skotula-measure's command line, its listing and its
output, with the pictures measured as Dask tasks on a cluster's workers.

The client lists the pictures (so the order and the failed paths are the
batch program's), settles the calibration once, sends groups of paths to the
workers and prints the rows the workers return, in input order, as soon as
the rows before them are printed.
"""

import math
import os
import shutil
import sys
import time
import uuid

from . import _rows

PROGRAM = "skotula.distributed"
ALL_MEASURED, SOME_FAILED, USAGE_ERROR = 0, 1, 2

# A task costs the scheduler about a millisecond whatever it does; small
# pictures travel in groups of about this many bytes, so that a task's work
# dwarfs that cost, and a picture this large goes alone.
DEFAULT_GROUP_BYTES = 4 << 20
# However small the files, no more than this many in one task, so one slow
# worker does not hold back the end of the run.
DEFAULT_GROUP_PICTURES = 64
# Tasks in flight per worker thread: enough that no worker waits for the
# client, few enough that a run of millions does not flood the scheduler.
TASKS_PER_THREAD = 4
# Dask runs a task again when it raises (not when its worker dies: the
# scheduler then hands it to another worker on its own).
TASK_RETRIES = 2
DEFAULT_TIMEOUT = 30.0

# Options of the batch program that mean nothing on a cluster.
_NOT_ON_A_CLUSTER = {
    "marked": "--marked is not available on a cluster: mark pictures with skotula-measure.",
    "jobs": "--jobs is not available on a cluster: each worker measures with its own threads.",
    "memory_budget": "--memory-budget is not available on a cluster: each worker takes half its machine's memory.",
    "fit": "--fit is not available on a cluster: fit with skotula-measure.",
}

USAGE = (
    "Usage: python3 -m skotula.distributed (--scheduler ADDRESS | --local N) [--timeout S]\n"
    "           [--limit T] [--slope S --intercept I | --calib FILE]\n"
    "           [--format table|csv|json] [--recursive] PATH...\n"
    "Try 'python3 -m skotula.distributed --help' for more.\n"
)

HELP = (
    "Usage: python3 -m skotula.distributed (--scheduler ADDRESS | --local N) [OPTIONS] PATH...\n"
    "\n"
    "Measures pictures as skotula-measure does, on the workers of a Dask\n"
    "cluster, and prints exactly what skotula-measure prints for the same\n"
    "paths and options, with the same exit status. Paths are listed here and\n"
    "opened on the workers: the pictures must be on a filesystem every worker\n"
    "sees under the same name.\n"
    "\n"
    "Cluster options:\n"
    "  --scheduler ADDRESS  the scheduler to send the work to, such as\n"
    "                       tcp://head-node:8786\n"
    "  --local N            start N worker processes on this machine instead\n"
    "  --timeout S          seconds to wait for the scheduler and its first\n"
    "                       worker (default 30)\n"
    "\n"
    "Measuring options, as skotula-measure takes them:\n"
    "  --limit T, --slope S --intercept I, --calib FILE, --format FORMAT,\n"
    "  -r/--recursive (see skotula-measure --help). Without --slope and --calib,\n"
    "  calib.cfg beside skotula-measure is read, as skotula-measure reads it.\n"
    "  --marked, --jobs, --memory-budget and --fit are not available here.\n"
    "\n"
    "Exit status: 0 all measured, 1 some picture failed (one line each on\n"
    "standard error), 2 a usage or calibration error, or no scheduler or no\n"
    "worker within the time-out.\n"
)


class UsageProblem(ValueError):
    """A command line or setting the run cannot start with; the text is one line."""


class ClusterProblem(RuntimeError):
    """A cluster the run cannot use; the text is one line naming it."""


def _split_cluster_options(arguments):
    """Takes --scheduler, --local and --timeout out of `arguments` (str) and
    returns (scheduler, local, timeout, the rest for the batch parser)."""
    found = {}
    rest = []
    names = ("--scheduler", "--local", "--timeout")
    i = 0
    while i < len(arguments):
        argument = arguments[i]
        if argument == "--":
            rest.extend(arguments[i:])
            break
        name, equals, value = argument.partition("=")
        if name in names:
            if not equals:
                if i + 1 >= len(arguments):
                    raise UsageProblem(f"Missing value after '{name}'.")
                i += 1
                value = arguments[i]
            if name in found:
                raise UsageProblem(f"{name} is given twice.")
            found[name] = value
        else:
            rest.append(argument)
        i += 1

    scheduler = found.get("--scheduler")
    local = found.get("--local")
    if scheduler is not None and local is not None:
        raise UsageProblem("--scheduler and --local cannot be combined.")
    if local is not None:
        if not local.isdigit() or not 1 <= int(local) <= 256:
            raise UsageProblem(f"--local takes a whole number from 1 to 256, not '{local}'.")
        local = int(local)
    if scheduler is not None and not scheduler.strip():
        raise UsageProblem("--scheduler needs an address.")
    timeout = DEFAULT_TIMEOUT
    if "--timeout" in found:
        try:
            timeout = float(found["--timeout"])
        except ValueError:
            timeout = -1.0
        if not (0 < timeout <= 86400) or math.isnan(timeout):
            raise UsageProblem(f"--timeout takes seconds from 0 to 86400, not '{found['--timeout']}'.")
    return scheduler, local, timeout, rest


def _application_directory():
    """Where skotula-measure would look for calib.cfg: beside itself."""
    measure = shutil.which("skotula-measure")
    if measure:
        return os.path.dirname(os.path.realpath(measure))
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Plan:
    """A run settled on the client before any task is sent: the pictures in
    output order and the settings written into every row."""

    def __init__(self, options, separator):
        for key, reason in _NOT_ON_A_CLUSTER.items():
            if options.get(key) not in (None, 0, False):
                raise UsageProblem(reason)
        self.format = options["format"]
        slope, intercept, source = _rows.settle_calibration(options, _application_directory(), separator)
        self.entries = _rows.collect(options["paths"], options["recursive"])
        width = max((_rows.display_width(name) for _, name, _ in self.entries), default=0)
        self.run = (options["limit"], slope, intercept, source, _rows.version, separator, width)


def plan_from_arguments(arguments, separator=None):
    """The Plan for the batch program's `arguments` (bytes, no program name);
    UsageProblem for a bad command line, ValueError for a calibration that
    cannot be used."""
    kind, payload = _rows.parse([b"skotula-measure"] + list(arguments))
    if kind == "usage":
        raise UsageProblem(payload)
    if kind != "options":
        return kind
    return Plan(payload, separator or _rows.locale_decimal_separator())


def group_pictures(sizes, threads, group_bytes=DEFAULT_GROUP_BYTES, max_pictures=DEFAULT_GROUP_PICTURES):
    """Consecutive indices of `sizes` (bytes per picture, None for one that
    gets no task) grouped into tasks: a picture of `group_bytes` or more
    alone, smaller ones together up to `group_bytes`, and never so many in
    one group that the workers' `threads` run out of tasks before the end."""
    wanted = [i for i, size in enumerate(sizes) if size is not None]
    per_group = max(1, min(max_pictures, math.ceil(len(wanted) / max(1, TASKS_PER_THREAD * threads))))
    groups, current, current_bytes = [], [], 0
    for i in wanted:
        size = sizes[i]
        if current and (current_bytes + size > group_bytes or len(current) >= per_group):
            groups.append(current)
            current, current_bytes = [], 0
        current.append(i)
        current_bytes += size
    if current:
        groups.append(current)
    return groups


def _file_size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def _total_threads(client):
    try:
        return max(1, sum(client.nthreads().values()))
    except Exception:
        return 1


def _probe_source():
    # Defined from text, so that Dask sends the function itself rather than
    # its module's name: a worker that cannot import skotula still runs it
    # and says why.
    namespace = {}
    exec(
        "def probe():\n"
        "    try:\n"
        "        import skotula\n"
        "        from skotula.distributed import tasks\n"
        "        return ('ok', tasks.version())\n"
        "    except BaseException as error:\n"
        "        return ('failed', type(error).__name__ + ': ' + str(error))\n",
        namespace,
    )
    return namespace["probe"]


def check_workers(client):
    """ClusterProblem naming every worker that cannot import skotula or runs
    another version of it."""
    from . import tasks

    answers = client.run(_probe_source(), on_error="return")
    here = tasks.version()
    wrong = []
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            wrong.append(f"{worker} ({type(answer).__name__}: {answer})")
        elif answer[0] != "ok":
            wrong.append(f"{worker} cannot import skotula ({answer[1]})")
        elif answer[1] != here:
            wrong.append(f"{worker} has skotula {answer[1]}, this machine {here}")
    if wrong:
        raise ClusterProblem("workers that cannot measure: " + "; ".join(wrong).replace("\n", " "))


def execute(client, plan, deliver, progress=None, group_bytes=DEFAULT_GROUP_BYTES,
            max_pictures=DEFAULT_GROUP_PICTURES):
    """Measures the plan's pictures on the client's workers and calls
    deliver(index, measured, row bytes or reason text) once per picture, in
    input order. A group whose task fails for good (its workers keep dying,
    the scheduler goes away) delivers each of its pictures as failed with
    the reason, so no picture goes missing without a word."""
    from distributed import as_completed

    from . import tasks

    entries = plan.entries
    sizes = [_file_size(path) if not failure else None for path, _, failure in entries]
    threads = _total_threads(client)
    groups = group_pictures(sizes, threads, group_bytes, max_pictures)
    results = {}
    for i, (_, _, failure) in enumerate(entries):
        if failure:
            results[i] = (False, failure)
    next_to_deliver = 0
    done = 0

    def flush():
        nonlocal next_to_deliver, done
        while next_to_deliver in results:
            measured, data = results.pop(next_to_deliver)
            deliver(next_to_deliver, measured, data)
            next_to_deliver += 1
            done += 1
            if progress:
                progress(done)

    flush()
    run_key = uuid.uuid4().hex
    in_flight_limit = max(8, TASKS_PER_THREAD * threads)
    pending = iter(enumerate(groups))
    group_of = {}

    def submit_next(queue):
        for number, group in pending:
            paths = [entries[i][0] for i in group]
            future = client.submit(tasks.measure_group, paths, plan.format, plan.run,
                                   key=f"skotula-measure-{run_key}-{number}", pure=False, retries=TASK_RETRIES)
            group_of[future.key] = group
            queue.add(future)
            return True
        return False

    queue = as_completed(loop=client.loop)
    for _ in range(in_flight_limit):
        if not submit_next(queue):
            break
    for future in queue:
        group = group_of.pop(future.key)
        try:
            worker, outcomes = future.result()
        except Exception as error:
            reason = f"not measured: the task failed on the cluster ({type(error).__name__}: {error})"
            for i in group:
                results[i] = (False, reason.replace("\n", " "))
        else:
            for i, (measured, data, missing_here) in zip(group, outcomes):
                if measured:
                    results[i] = (True, data)
                    continue
                reason = data.decode("utf-8", "replace")
                if missing_here and os.path.lexists(entries[i][0]):
                    reason += (f" (on worker {worker}, which does not see the file this machine sees: "
                               "the pictures must be on a filesystem every worker shares)")
                results[i] = (False, reason)
        future.release()
        submit_next(queue)
        flush()
    flush()


class ProgressBar:
    """The batch program's bar: "[#####.....] 7/20  0:12" redrawn in place on
    a terminal, nothing at all elsewhere."""

    WIDTH = 30

    def __init__(self, stream, total):
        self.stream = stream
        self.total = total
        self.enabled = stream.isatty()
        self.shown = False
        self.start = time.monotonic()

    def draw(self, done):
        if not self.enabled:
            return
        filled = self.WIDTH * done // self.total if self.total > 0 else self.WIDTH
        seconds = int(time.monotonic() - self.start)
        if seconds >= 3600:
            elapsed = f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
        else:
            elapsed = f"{seconds // 60}:{seconds % 60:02d}"
        self.stream.write(f"\r\033[K[{'#' * filled}{'.' * (self.WIDTH - filled)}] {done}/{self.total}  {elapsed}")
        self.stream.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.shown = False


def connect(scheduler, local, timeout):
    """(client, cluster or None) for the address or a local cluster of
    `local` single-threaded worker processes; ClusterProblem when no
    scheduler answers or no worker joins within `timeout` seconds."""
    from distributed import Client

    cluster = None
    try:
        if local is not None:
            from distributed import LocalCluster

            cluster = LocalCluster(n_workers=local, threads_per_worker=1, processes=True,
                                   dashboard_address=None, host="127.0.0.1")
            client = Client(cluster, timeout=timeout, set_as_default=False)
        else:
            client = Client(scheduler, timeout=timeout, set_as_default=False)
    except Exception as error:
        if cluster is not None:
            cluster.close()
        where = f"a local cluster of {local} workers" if local is not None else f"the scheduler at {scheduler}"
        detail = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise ClusterProblem(f"cannot reach {where} within {timeout:g} s ({detail})") from None
    try:
        client.wait_for_workers(1, timeout=timeout)
    except Exception:
        client.close()
        if cluster is not None:
            cluster.close()
        raise ClusterProblem(f"no worker joined the scheduler at {scheduler} within {timeout:g} s") from None
    return client, cluster


def _quiet_dask():
    # Dask logs a worker's death and the rescheduling of its tasks as
    # warnings; the run takes care of both, and its standard error is for
    # the pictures that failed.
    import logging

    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
    for name in ("distributed", "distributed.client", "distributed.scheduler", "distributed.worker",
                 "distributed.nanny", "tornado"):
        logging.getLogger(name).setLevel(logging.CRITICAL)


def main(argv=None):
    """The command line; returns the exit status."""
    arguments = sys.argv[1:] if argv is None else list(argv)
    err = sys.stderr
    out = sys.stdout.buffer

    try:
        scheduler, local, timeout, rest = _split_cluster_options(arguments)
        kind = plan_from_arguments([os.fsencode(a) for a in rest])
        if kind == "help":
            sys.stdout.write(HELP)
            return ALL_MEASURED
        if kind == "version":
            sys.stdout.write(f"{PROGRAM} {_rows.version}\n")
            return ALL_MEASURED
        if scheduler is None and local is None:
            raise UsageProblem("Give the cluster with --scheduler ADDRESS or --local N.")
        plan = kind
    except UsageProblem as problem:
        err.write(f"{PROGRAM}: {problem}\n{USAGE}")
        return USAGE_ERROR
    except ValueError as problem:
        err.write(f"skotula-measure: {problem}\n")
        return USAGE_ERROR

    _quiet_dask()
    try:
        client, cluster = connect(scheduler, local, timeout)
    except ClusterProblem as problem:
        err.write(f"{PROGRAM}: {problem}\n")
        return USAGE_ERROR

    try:
        try:
            check_workers(client)
        except ClusterProblem as problem:
            err.write(f"{PROGRAM}: {problem}\n")
            return USAGE_ERROR
        return _print_run(client, plan, out, err)
    except KeyboardInterrupt:
        err.write(f"\n{PROGRAM}: interrupted\n")
        return SOME_FAILED
    except Exception as error:
        # Whatever the cluster does, a person reads one line, not a traceback.
        detail = " ".join(str(error).split()) or type(error).__name__
        err.write(f"{PROGRAM}: the run stopped: {detail}\n")
        return SOME_FAILED
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def _print_run(client, plan, out, err):
    progress = ProgressBar(err, len(plan.entries))
    rows_share_terminal = sys.stdout.isatty()
    state = {"rows": 0, "failures": 0, "write_failed": False}

    def write(data):
        if state["write_failed"]:
            return
        try:
            out.write(data)
            out.flush()
        except OSError:
            state["write_failed"] = True

    def deliver(index, measured, data):
        if measured:
            if rows_share_terminal:
                progress.clear()
            if plan.format == "json":
                data = (b"\n" if state["rows"] == 0 else b",\n") + data
            write(data)
            state["rows"] += 1
        else:
            state["failures"] += 1
            progress.clear()
            err.write(_rows.problem_line(plan.entries[index][1], data))
            err.flush()

    write(_rows.begin(plan.format, plan.run))
    progress.draw(0)
    execute(client, plan, deliver, progress.draw)
    progress.clear()
    write(_rows.end(plan.format, plan.run, state["rows"]))
    if state["write_failed"]:
        err.write("skotula-measure: cannot write the results to standard output\n")
        return SOME_FAILED
    return SOME_FAILED if state["failures"] else ALL_MEASURED
