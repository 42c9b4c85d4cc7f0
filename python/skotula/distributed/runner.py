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
from .._progress import ProgressBar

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
    "split_log": "--split-log is not available on a cluster yet: the objects' parent column names every split "
                 "object's parts.",
}


USAGE = (
    "Usage: python3 -m skotula.distributed (--scheduler ADDRESS | --local N) [--timeout S]\n"
    "           [--limit T|otsu] [--above] [--slope S --intercept I | --calib FILE]\n"
    "           [--format table|csv|json] [--recursive]\n"
    "           [--rule packed|brightness|ngrdi|gli|exg|hue]\n"
    "           [--region L,T,W,H] [--suggest-limit]\n"
    "           [--objects FILE [--connectivity 4|8] [--min-object-pixels N]\n"
    "            [--min-object-area MM2] [--labels FILE] [--geojson FILE]\n"
    "            [--imagej-rois FILE] [--split-touching [--split-solidity S]\n"
    "            [--split-depth D]]]\n"
    "           [--lesion-rule RULE --lesion-limit T|otsu [--lesion-above] [--lesions FILE]\n"
    "            [--min-lesion-pixels N] [--min-lesion-area MM2]] [--report FILE.html]\n"
    "           [--classes FILE | --sample KIND:NAME=FILE...] PATH...\n"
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
    "  --local N            measure on N threads of this process instead\n"
    "  --timeout S          seconds to wait for the scheduler and its first\n"
    "                       worker (default 30)\n"
    "\n"
    "Measuring options, as skotula-measure takes them:\n"
    "  --limit T, --slope S --intercept I, --calib FILE, --format FORMAT,\n"
    "  -r/--recursive, --rule RULE, --region L,T,W,H, --suggest-limit,\n"
    "  --objects FILE, --connectivity 4|8, --min-object-pixels N,\n"
    "  --min-object-area MM2, --lesion-rule RULE, --lesion-limit T,\n"
    "  --min-lesion-pixels N, --min-lesion-area MM2, --lesions FILE,\n"
    "  --stain-vectors FILE, --pages PAGES, --limit otsu, --lesion-limit otsu,\n"
    "  --above, --lesion-above, --labels FILE, --geojson FILE,\n"
    "  --imagej-rois FILE (each picture's file written by the worker that\n"
    "  measures it, named as skotula-measure names it: with several pictures\n"
    "  FILE is a folder of <picture>.labels.tif, <picture>.geojson and\n"
    "  <picture>.rois.zip, the same bytes as skotula-measure writes; the\n"
    "  folder must be one every worker sees under the same name),\n"
    "  --split-touching, --split-solidity S, --split-depth D,\n"
    "  --classes FILE, --sample KIND:NAME=FILE (the model and samples read\n"
    "  by every worker under the same name; not --save-classes),\n"
    "  --report FILE.html (see skotula-measure --help; the\n"
    "  report's thumbnails are made on the workers, its page here). Without\n"
    "  --slope and --calib,\n"
    "  the calib.cfg beside the skotula-measure of the same build or install\n"
    "  as this module is read, as skotula-measure reads it, wherever the runner\n"
    "  is started from; without one, the defaults.\n"
    "  --marked, --jobs, --memory-budget, --fit, --objects - and --split-log are\n"
    "  not available here. The objects file and its settings file, and the\n"
    "  lesions file, are written here, after skotula-measure's own check of\n"
    "  their names.\n"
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


def _utf16_length(text):
    """Length as Qt counts it, which the table pads names to."""
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def _objects_file(arguments, option=b"--objects"):
    """The file of the last `option` (--objects, --lesions) before a "--", or None."""
    found = None
    for i, argument in enumerate(arguments):
        if argument == b"--":
            break
        if argument == option and i + 1 < len(arguments):
            found = arguments[i + 1]
        elif argument.startswith(option + b"="):
            found = argument[len(option + b"="):]
    return found


class RunProblem(Exception):
    """The batch program's own run refused: its status and messages."""

    def __init__(self, status, messages):
        super().__init__(messages.decode("utf-8", "replace").strip())
        self.status = status
        self.messages = messages


class Plan:
    """A run settled on the client before any task is sent: the batch
    program's command line, the pictures in output order, the calibration
    and the frame the rows go in."""

    def __init__(self, arguments, options, separator):
        for key, reason in _NOT_ON_A_CLUSTER.items():
            if options.get(key) not in (None, 0, False):
                raise UsageProblem(reason)
        self.arguments = [b"skotula-measure"] + list(arguments)
        self.format = options["format"]
        self.separator = separator
        # calib.cfg where skotula-measure of this build or install reads
        # it, wherever the runner was started from and whatever PATH holds.
        self.calibration = _rows.settle_calibration(options, _rows.program_folder(), separator)
        # What the batch program says about the listing, said here too.
        # With --pages, a picture per page, named with its page.
        self.pages = None
        if options.get("pages") is not None:
            self.entries, self.notices, self.pages = _rows.collect_pages(options["paths"], options["recursive"],
                                                                         options["pages"])
        else:
            self.entries, self.notices = _rows.collect(options["paths"], options["recursive"])
        self.objects_file = _objects_file(self.arguments)
        if self.objects_file is not None and _rows.names_standard_output(self.objects_file):
            raise UsageProblem("--objects to standard output is not available on a cluster: give a file name.")
        self.report_file = options.get("report")
        self.lesions_file = _objects_file(self.arguments, b"--lesions") if options.get("lesions") else None
        self.lesions_header = b""
        self.reference_scale = options.get("reference_scale", False)
        # The table's file column, as wide as the run's longest name.
        self.width = max([4] + [_utf16_length(name) for _, name, _ in self.entries])
        self.frame = None
        self.objects_header = b""
        self.objects_settings = b""
        # Each picture's (labels, geojson, rois) files, b"" for none; None
        # without exports. Planned by settle_frame().
        self.exports = None
        self._wants_exports = any(options.get(key) is not None for key in ("labels", "geojson", "imagej_rois"))
        self._listing = (options["paths"], options["recursive"], options.get("pages"))

    def page(self, index):
        """Picture `index`'s page with --pages, else 0."""
        return self.pages[index] if self.pages is not None else 0

    def settle_frame(self):
        """Runs the batch program here on no picture at all, for what it
        prints around the rows and the objects file's header; RunProblem
        when that run or the objects file would fail: a folder that cannot
        hold the file, or a name the batch program would not write (an
        input, a picture, not a regular file, ...), with its words."""
        from .tasks import with_objects_file

        objects_folder = None
        arguments = self.arguments
        if self._wants_exports:
            # Every output checked as skotula-measure checks them, the
            # exports named with the pictures' subfolders and pages; their
            # folders made, as skotula-measure makes them.
            paths, recursive, pages = self._listing
            targets, problem = _rows.plan_exports(self.arguments, paths, recursive, pages, self.calibration,
                                                  self.separator)
            if problem:
                raise RunProblem(USAGE_ERROR, problem)
            if len(targets) != len(self.entries):
                raise RunProblem(USAGE_ERROR, b"skotula-measure: the pictures changed while they were listed\n")
            self.exports = targets
        elif self.objects_file is not None or self.lesions_file is not None:
            refusals = _rows.output_refusals(self.arguments, [path for path, _, failure in self.entries
                                                              if not failure], self.calibration, self.separator)
            if refusals:
                raise RunProblem(USAGE_ERROR, refusals)
        lesions_folder = None
        if self.lesions_file is not None:
            import tempfile

            # The probe's lesions file, for its header: a scratch file, away after.
            lesions_folder = tempfile.mkdtemp(prefix=b"skotula-lesions-probe-")
            arguments = with_objects_file(arguments, os.path.join(lesions_folder, b"lesions.csv"), b"--lesions")
        if self.objects_file is not None:
            folder = os.path.dirname(os.path.abspath(self.objects_file)) or b"."
            # A folder of its own beside the target, so the probe's file is
            # new (the program replaces no file that is not its own), named
            # as this process's (a later run removes it should this be killed).
            try:
                objects_folder = _rows.own_temporary_name(folder, "-probe")
                os.mkdir(objects_folder, 0o700)
            except OSError as error:
                raise RunProblem(USAGE_ERROR, f"skotula-measure: cannot write {os.fsdecode(self.objects_file)}: "
                                              f"{error.strerror}\n".encode()) from None
            arguments = with_objects_file(arguments, os.path.join(objects_folder, b"objects.csv"))
        probe_folder = None
        if self.report_file is not None:
            # The run on no picture must not write the report: its page
            # goes in a scratch folder, and away.
            import tempfile

            probe_folder = tempfile.mkdtemp(prefix="skotula-report-probe-")
            arguments = with_objects_file(arguments, os.path.join(probe_folder, "probe.html").encode(), b"--report")
        try:
            status, output, errors, _ = _rows.run_batch(arguments, [], self.calibration, self.separator)
            if status != 0:
                raise RunProblem(status, errors)
            if objects_folder is not None:
                with open(os.path.join(objects_folder, b"objects.csv"), "rb") as header:
                    self.objects_header = header.read()
                self.objects_settings = _rows.objects_settings(self.arguments, self.calibration, self.separator)
            if lesions_folder is not None:
                with open(os.path.join(lesions_folder, b"lesions.csv"), "rb") as header:
                    self.lesions_header = header.read()
        finally:
            for made in (objects_folder, probe_folder, lesions_folder):
                if made is not None:
                    shutil.rmtree(made, ignore_errors=True)
        self.frame = Frame(self.format, output, self.width)


class Frame:
    """The batch program's output around its rows, learnt from its run on no
    picture, and each picture's row cut out of the output of its own run.

    csv, and any format whose empty run prints only a header: the rows
    follow that header. json: "[", rows each led by a line break (and a comma
    after the first), then "\\n]\\n" ("]\\n" without rows). table: the header
    is padded to the run's longest name, as each row is."""

    def __init__(self, fmt, empty_run, width):
        self.format = fmt
        self.empty_run = empty_run
        self.width = width

    def _table_header(self, own_width):
        text = self.empty_run.decode("utf-8")
        head, _, header = text.rstrip("\n").rpartition("\n")
        lead = head + "\n" if head else ""
        return (lead + header[:4] + " " * (own_width - 4) + header[4:] + "\n").encode("utf-8")

    def begin(self):
        if self.format == "json":
            return b"["
        if self.format == "table":
            return self._table_header(self.width)
        return self.empty_run

    def row(self, output, name):
        """The row in one picture's run `output` (b"" when it printed none),
        ready to print but for the json comma."""
        if output == self.empty_run:
            return b""
        if self.format == "json":
            if not (output.startswith(b"[") and output.endswith(b"\n]\n")):
                raise ValueError("a worker's json output is not one array")
            return output[1:-3]
        if self.format == "table":
            own_width = max(4, _utf16_length(name))
            prefix = self._table_header(own_width)
            if not output.startswith(prefix):
                raise ValueError("a worker's table does not start with its header")
            row = output[len(prefix):].decode("utf-8")
            if not row:
                return b""
            cut = len(name) + own_width - _utf16_length(name)
            return (row[:cut] + " " * (self.width - own_width) + row[cut:]).encode("utf-8")
        if not output.startswith(self.empty_run):
            raise ValueError("a worker's output does not start with the header")
        return output[len(self.empty_run):]

    def end(self, rows):
        if self.format == "json":
            return b"\n]\n" if rows else b"]\n"
        return b""


def plan_from_arguments(arguments, separator=None):
    """The Plan for the batch program's `arguments` (bytes, no program name);
    UsageProblem for a bad command line, ValueError for a calibration that
    cannot be used."""
    kind, payload = _rows.parse([b"skotula-measure"] + list(arguments))
    if kind == "usage":
        raise UsageProblem(payload)
    if kind != "options":
        return kind
    return Plan(arguments, payload, separator or _rows.locale_decimal_separator())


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
    """The size in bytes as listed here; None when it cannot be read."""
    try:
        return os.stat(path).st_size
    except OSError:
        return None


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


class Outcome:
    """One picture's share of the batch program's output: its exit status,
    its row (b"" for none), its lines for standard error and its lines of
    the objects file."""

    __slots__ = ("status", "row", "errors", "object_lines", "scale", "failure", "card", "lesion_lines")

    def __init__(self, status, row, errors, object_lines=b"", scale=None, failure=None, card=None, lesion_lines=b""):
        self.status, self.row, self.errors, self.object_lines = status, row, errors, object_lines or b""
        self.lesion_lines = lesion_lines or b""
        self.scale = scale  # mm2 per pixel from the picture's reference
        # Why the picture was not measured, when the client tells; the
        # worker's report card (its data entry and thumbnail), when made.
        self.failure, self.card = failure, card


def _failure(plan, index, reason):
    """Picture `index` failed for `reason`, told as the batch program tells
    it: its row with the reason (in the formats that write one) and its line
    on standard error."""
    path, name, _ = plan.entries[index]
    reason = " ".join(reason.split())
    output = _rows.failure_output(plan.arguments, path, reason, plan.calibration, plan.separator, plan.page(index))
    return Outcome(SOME_FAILED, plan.frame.row(output, name), _rows.problem_line(name, reason).encode("utf-8"),
                   failure=reason)


def _worker_message(errors):
    """The reason in a worker's run that printed no row: its messages as one
    line, without the program's name."""
    text = " ".join(errors.decode("utf-8", "replace").split())
    return text.removeprefix("skotula-measure: ") or "no reason given"


def _outcome_from_worker(plan, index, worker, result, listed_size=None):
    status, output, errors, object_lines, unseen_reason, size_there, scale, card = result[:8]
    lesion_lines = result[8] if len(result) > 8 else None
    path, name, _ = plan.entries[index]
    if size_there is not None:
        return _failure(plan, index, f"not measured: the file on worker {worker} has {size_there} bytes, the one "
                                     f"this machine listed {listed_size}: another file under the same path (the "
                                     "pictures must be on a filesystem every worker shares)")
    if status != 0 and unseen_reason and os.path.lexists(path):
        return _failure(plan, index, f"{unseen_reason} (on worker {worker}, which does not see the file this "
                                     "machine sees: the pictures must be on a filesystem every worker shares)")
    try:
        row = plan.frame.row(output, name)
    except ValueError:
        row = None
    if row is None or status == USAGE_ERROR:
        # The run on the worker stopped before its row (its scratch folder
        # cannot hold an objects file): the picture fails with that reason.
        return _failure(plan, index, f"not measured on worker {worker}: {_worker_message(errors)}")
    if object_lines and plan.objects_header and object_lines.startswith(plan.objects_header):
        object_lines = object_lines[len(plan.objects_header):]
    if lesion_lines and plan.lesions_header and lesion_lines.startswith(plan.lesions_header):
        lesion_lines = lesion_lines[len(plan.lesions_header):]
    return Outcome(status, row, errors, object_lines, scale, card=card, lesion_lines=lesion_lines)


class _ScaleRun:
    """The batch program checks each picture's reference scale against the
    median of the pictures before it in its run. The workers measure each
    picture in a run of its own, so here, in input order, a picture that
    check flags is measured again with the ones before it
    (--scale-run-before): its row and messages are the batch program's own."""

    def __init__(self, plan):
        self.on = bool(plan.reference_scale)
        self.before = []

    def settle(self, plan, index, outcome):
        if not self.on or outcome.scale is None:
            return outcome
        if _rows.scale_run_flags(self.before, outcome.scale):
            outcome = _measured_here_after(plan, index, self.before, outcome)
        self.before.append(outcome.scale)
        return outcome


def _measured_here_after(plan, index, before, outcome):
    import tempfile

    from .tasks import with_objects_file

    path, _, _ = plan.entries[index]
    history = b"--scale-run-before=" + ",".join(repr(value) for value in before).encode("ascii")
    arguments = [plan.arguments[0], history] + plan.arguments[1:]
    card = None
    with tempfile.TemporaryDirectory(prefix="skotula-scale-") as folder:
        if plan.objects_file is not None:
            arguments = with_objects_file(arguments, os.path.join(os.fsencode(folder), b"objects.csv"))
        if plan.lesions_file is not None:
            arguments = with_objects_file(arguments, os.path.join(os.fsencode(folder), b"lesions.csv"), b"--lesions")
        page = os.path.join(os.fsencode(folder), b"report.html")
        if plan.report_file is not None:
            arguments = with_objects_file(arguments, page, b"--report")
        status, output, errors, _ = _rows.run_batch(arguments, [path], plan.calibration, plan.separator,
                                                    page=plan.page(index))
        if plan.report_file is not None:
            from .tasks import _card, _without_report_summary

            errors = _without_report_summary(errors, page)
            card = _card(page)
    again = _outcome_from_worker(plan, index, "this machine",
                                 (status, output, errors, None, None, None, outcome.scale, card))
    # The flag changes no object; a picture it fails (--strict-scale) has none.
    again.object_lines = outcome.object_lines if status == 0 else b""
    again.lesion_lines = outcome.lesion_lines if status == 0 else b""
    return again


def execute(client, plan, deliver, progress=None, group_bytes=DEFAULT_GROUP_BYTES,
            max_pictures=DEFAULT_GROUP_PICTURES, timeout=DEFAULT_TIMEOUT):
    """Measures the plan's pictures on the client's workers and calls
    deliver(index, Outcome) once per picture, in input order, as soon as the
    pictures before it are delivered. progress(done) is called after each
    delivery and now and then in between (for a clock).

    Dask runs again the tasks of a worker that dies; a task that fails for
    good (its pictures kept killing workers) is tried again one picture per
    task, so only the picture to blame fails. When the scheduler goes away,
    or no worker is left for `timeout` seconds, every picture not yet
    measured fails with the reason: none goes missing without a word."""
    import queue

    from . import tasks

    if plan.frame is None:
        plan.settle_frame()
    entries = plan.entries
    listed_sizes = [_file_size(path) if not failure else None for path, _, failure in entries]
    # Every listed picture gets a task, whatever its size reads as.
    sizes = [(size or 0) if not failure else None for size, (_, _, failure) in zip(listed_sizes, entries)]
    threads = _total_threads(client)
    groups = group_pictures(sizes, threads, group_bytes, max_pictures)
    results = {}
    state = {"next": 0, "done": 0}

    scale_run = _ScaleRun(plan)

    def flush():
        while state["next"] in results:
            deliver(state["next"], scale_run.settle(plan, state["next"], results.pop(state["next"])))
            state["next"] += 1
            state["done"] += 1
            if progress:
                progress(state["done"])

    for i, (_, _, failure) in enumerate(entries):
        if failure:
            results[i] = _failure(plan, i, failure)
    flush()

    run_key = uuid.uuid4().hex
    in_flight_limit = max(8, TASKS_PER_THREAD * threads)
    waiting = list(reversed(groups))  # popped from the end, in input order
    running = {}
    finished_queue = queue.Queue()
    counter = [0]
    wants_objects = plan.objects_file is not None

    def fill():
        # One client.map for many groups: Dask reads the caller's source for
        # its records on every submit or map call, which costs more than a
        # small picture's measuring.
        if not waiting or len(running) > in_flight_limit // 2:
            return
        batch = [waiting.pop() for _ in range(min(len(waiting), in_flight_limit - len(running)))]
        keys = []
        for _ in batch:
            counter[0] += 1
            keys.append(f"skotula-measure-{run_key}-{counter[0]}")
        futures = client.map(tasks.measure_group, [[entries[i][0] for i in group] for group in batch],
                             [[listed_sizes[i] for i in group] for group in batch],
                             [[plan.page(i) for i in group] for group in batch],
                             [[plan.exports[i] if plan.exports is not None else None for i in group]
                              for group in batch], key=keys, pure=False,
                             retries=TASK_RETRIES, arguments=plan.arguments, calibration=plan.calibration,
                             separator=plan.separator, objects=wants_objects, report=plan.report_file is not None,
                             lesions=plan.lesions_file is not None)
        for future, group in zip(futures, batch):
            running[future] = group
            future.add_done_callback(finished_queue.put)

    try:
        fill()
        recheck = []  # finished once, but their results could not be fetched then
        workerless_since = None
        last_check = time.monotonic()
        while running:
            finished = [future for future in recheck if future.done()]
            recheck = [future for future in recheck if not future.done()]
            try:
                finished.append(finished_queue.get(timeout=0.05 if finished else 0.25))
            except queue.Empty:
                pass
            while not finished_queue.empty():
                finished.append(finished_queue.get_nowait())
            if not finished and progress:
                progress(state["done"])
            now = time.monotonic()
            if now - last_check >= 1.0:
                last_check = now
                try:
                    alive = client.status == "running" and bool(client.nthreads())
                except Exception:
                    alive = False
                workerless_since = None if alive else (workerless_since or now)
                if workerless_since is not None and now - workerless_since > timeout:
                    reason = f"not measured: no worker left on the cluster for {timeout:g} s"
                    for future, group in list(running.items()):
                        future.cancel()
                        for i in group:
                            results[i] = _failure(plan, i, reason)
                    for group in waiting:
                        for i in group:
                            results[i] = _failure(plan, i, reason)
                    running.clear()
                    waiting.clear()
                    recheck.clear()
                    break
            for future in finished:
                group = running.get(future)
                if group is None:  # given up on already
                    continue
                try:
                    # Briefly: a result whose worker died just now is computed
                    # again, and waiting here for it would stop the watch on
                    # the workers.
                    worker, outcomes = future.result(timeout=1)
                except TimeoutError:
                    recheck.append(future)
                    continue
                except Exception as error:
                    del running[future]
                    if len(group) > 1 and future.status == "error":
                        waiting.extend(reversed([[i] for i in group]))
                        future.release()
                        continue
                    if client.status != "running":
                        reason = "the connection to the scheduler was lost"
                    elif future.cancelled():
                        reason = "the task was cancelled on the cluster"
                    else:
                        detail = f"{type(error).__name__}: {error}" if str(error) else type(error).__name__
                        reason = f"the task failed on the cluster ({detail})"
                    for i in group:
                        results[i] = _failure(plan, i, "not measured: " + reason)
                else:
                    del running[future]
                    for i, result in zip(group, outcomes):
                        results[i] = _outcome_from_worker(plan, i, worker, result, listed_sizes[i])
                future.release()
            # Groups split after a failure go first, keeping the input order near.
            waiting.sort(key=lambda group: -group[0])
            fill()
            flush()
    except BaseException as error:
        # An interrupt (Ctrl-C, a notebook's "Interrupt kernel") or a failure
        # here: what this run has on the cluster is cancelled, so it does
        # not go on measuring for nobody.
        if running:
            try:
                client.cancel(list(running), force=True)
            except Exception:
                pass
        if not isinstance(error, Exception):
            raise
        # A call on the client failed as the cluster went away (a cancel or
        # a new task sent to a scheduler that is gone): every picture not yet
        # delivered fails with the reason, as the watch above does, so none
        # goes missing without a word.
        try:
            lost = client.status != "running"
        except Exception:
            lost = True
        detail = " ".join(str(error).split()) or type(error).__name__
        reason = ("not measured: the connection to the scheduler was lost" if lost
                  else f"not measured: the run stopped ({detail})")
        for i in range(state["next"], len(entries)):
            results.setdefault(i, _failure(plan, i, reason))
    flush()


def connect(scheduler, local, timeout):
    """(client, cluster or None) for the address, or a client whose `local`
    threads of this process measure (local.LocalClient); ClusterProblem
    when no scheduler answers or no worker joins within `timeout` seconds."""
    if local is not None:
        # No scheduler, no worker processes, no Dask: starting those and
        # importing Dask and skotula again in each took some 10 s on a busy
        # machine before the first picture.
        from .local import LocalClient

        return LocalClient(local), None

    from distributed import Client

    try:
        client = Client(scheduler, timeout=timeout, set_as_default=False)
    except Exception as error:
        detail = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise ClusterProblem(f"cannot reach the scheduler at {scheduler} within {timeout:g} s ({detail})") from None
    try:
        client.wait_for_workers(1, timeout=timeout)
    except Exception:
        client.close()
        raise ClusterProblem(f"no worker joined the scheduler at {scheduler} within {timeout:g} s") from None
    return client, None


def _quiet_dask():
    # Dask logs a worker's death, the rescheduling of its tasks and a lost
    # scheduler, and asyncio a result fetch given up after its time-out; the
    # run takes care of all of them, and its standard error is for the
    # pictures, one line each.
    import logging

    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "critical")
    import distributed  # noqa: F401  (its import sets the levels from the line above)

    for name in ("distributed", "distributed.client", "distributed.scheduler", "distributed.worker",
                 "distributed.nanny", "distributed.core", "distributed.comm", "distributed.batched", "tornado",
                 "asyncio"):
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
        grouping = _grouping_from_environment()
        plan.settle_frame()
        report = _open_report(plan, arguments)
    except RunProblem as problem:
        err.write(problem.messages.decode("utf-8", "surrogateescape"))
        return problem.status
    except UsageProblem as problem:
        err.write(f"{PROGRAM}: {problem}\n{USAGE}")
        return USAGE_ERROR
    except ValueError as problem:
        err.write(f"skotula-measure: {problem}\n")
        return USAGE_ERROR

    if local is None:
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
        return _print_run(client, plan, out, err, timeout, grouping, report)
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


class _ObjectsFile:
    """The objects file growing under a temporary name beside its target,
    replacing it only when the run ends, then its settings file beside it,
    as the batch program writes them (its own writer: the name resolved
    once, never an input of the run nor through a link swapped to one
    meanwhile, the temporary file named as this process's so that an
    interrupt or the next run removes it)."""

    def __init__(self, target, header, settings, option, inputs):
        self.inputs = inputs
        self.settings_target = target + b".json"
        self.settings = settings
        self.option = option
        self.file = _rows.OutputFile(target, option, inputs)
        problem = self.file.open()
        if problem:
            raise OSError(problem)
        self.write(header)

    def write(self, lines):
        if not self.file.write(lines):
            raise OSError(self.file.failure())

    def commit(self):
        problem = self.file.commit()
        if problem:
            raise OSError(problem)
        if self.settings is not None:
            settings = _rows.OutputFile(self.settings_target, self.option, self.inputs)
            try:
                problem = settings.open() or ("" if settings.write(self.settings) else settings.failure())
                problem = problem or settings.commit()
            finally:
                settings.discard()
            if problem:
                raise OSError(problem)

    def discard(self):
        self.file.discard()


def _grouping_from_environment():
    """SKOTULA_CLUSTER_GROUP_BYTES and SKOTULA_CLUSTER_GROUP_PICTURES, for
    tuning the grouping on a given cluster; UsageProblem for a value that is
    not a whole number of at least 1."""
    settings = []
    for name, default in (("SKOTULA_CLUSTER_GROUP_BYTES", DEFAULT_GROUP_BYTES),
                          ("SKOTULA_CLUSTER_GROUP_PICTURES", DEFAULT_GROUP_PICTURES)):
        text = os.environ.get(name)
        if text is None:
            settings.append(default)
        elif text.isdigit() and int(text) >= 1:
            settings.append(int(text))
        else:
            raise UsageProblem(f"{name} takes a whole number of at least 1, not '{text}'.")
    return settings


def _open_report(plan, arguments):
    """The run's review report, checked for its target before anything is
    measured (RunProblem, as the batch program refuses it); None without
    --report."""
    if plan.report_file is None:
        return None
    import shlex

    report = _rows.Report(plan.arguments, plan.calibration, plan.separator, PROGRAM,
                          shlex.join(["python3", "-m", PROGRAM] + list(arguments)))
    problem = report.open()
    if problem:
        raise RunProblem(USAGE_ERROR, f"skotula-measure: {problem}\n".encode())
    return report


def _object_areas(object_lines, paged=False):
    """The area_mm2 of each line of the objects file (one column later
    when the lines carry the page)."""
    import csv
    import io

    areas = []
    for row in csv.reader(io.StringIO(object_lines.decode("utf-8", "surrogateescape"))):
        try:
            areas.append(float(row[4 if paged else 3]))
        except (IndexError, ValueError):
            pass
    return areas


def _add_card(report, plan, index, outcome):
    """Picture `index` into the report: the worker's card, or the client's
    reason it was not measured. Returns the report's problem ("" for none)."""
    name = plan.entries[index][1]
    if outcome.card is None or outcome.failure is not None:
        return report.add(name, outcome.failure or "not measured", [], 0, [], b"", "", 0, 0)
    picture, thumbnail = outcome.card
    suffix = (picture.get("thumbnail") or "").rpartition(".")[2]
    return report.add(picture["file"], picture["failure"] or "", list(picture["fields"].items()),
                      int(picture.get("objects_touching_edge", 0)), _object_areas(outcome.object_lines, plan.pages is not None),
                      thumbnail, suffix if thumbnail else "", int(picture.get("thumbnail_width", 0)),
                      int(picture.get("thumbnail_height", 0)))


def _print_run(client, plan, out, err, timeout=DEFAULT_TIMEOUT, grouping=(DEFAULT_GROUP_BYTES,
                                                                           DEFAULT_GROUP_PICTURES), report=None):
    err.write(plan.notices.decode("utf-8", "surrogateescape"))
    progress = ProgressBar(err, len(plan.entries))
    rows_share_terminal = sys.stdout.isatty()
    state = {"rows": 0, "failed": False, "write_failed": False, "pictures_failed": 0}
    inputs = [path for path, _, _ in plan.entries]
    objects = (_ObjectsFile(plan.objects_file, plan.objects_header, plan.objects_settings, "--objects", inputs)
               if plan.objects_file is not None else None)
    # The lesions file grows the same way, without a settings file.
    try:
        lesions = (_ObjectsFile(plan.lesions_file, plan.lesions_header, None, "--lesions", inputs)
                   if plan.lesions_file is not None else None)
    except BaseException:
        if objects is not None:
            objects.discard()
        raise

    def write(data):
        if state["write_failed"] or not data:
            return
        try:
            out.write(data)
            out.flush()
        except OSError:
            state["write_failed"] = True

    def deliver(index, outcome):
        if outcome.row:
            if rows_share_terminal:
                progress.clear()
            lead = b"," if plan.format == "json" and state["rows"] > 0 else b""
            write(lead + outcome.row)
            state["rows"] += 1
        if outcome.errors:
            progress.clear()
            err.write(outcome.errors.decode("utf-8", "surrogateescape"))
            err.flush()
        if outcome.status != 0:
            state["failed"] = True
            state["pictures_failed"] += 1
        if objects is not None and outcome.object_lines:
            objects.write(outcome.object_lines)
        if lesions is not None and outcome.lesion_lines:
            lesions.write(outcome.lesion_lines)
        if report is not None:
            problem = _add_card(report, plan, index, outcome)
            if problem:
                err.write(_rows.problem_line(plan.entries[index][1], problem))
                state["failed"] = True

    try:
        write(plan.frame.begin())
        progress.draw(0)
        execute(client, plan, deliver, progress.draw, group_bytes=grouping[0], max_pictures=grouping[1],
                timeout=timeout)
        progress.clear()
        write(plan.frame.end(state["rows"]))
        if lesions is not None:
            lesions.commit()
        if objects is not None:
            objects.commit()
    finally:
        for made in (objects, lesions):
            if made is not None:
                made.discard()
    if state["write_failed"]:
        err.write("skotula-measure: cannot write the results to standard output\n")
    # As the batch program ends on a terminal: how the run went, without
    # scrolling back; then the report's own lines.
    if progress.enabled:
        total = len(plan.entries)
        failed = state["pictures_failed"]
        err.write(f"skotula-measure: {total - failed} of {total} picture{'' if total == 1 else 's'} measured, "
                  f"{failed} failed\n")
        err.flush()
    if report is not None:
        problem = report.finish()
        if problem:
            err.write(f"skotula-measure: {problem}\n")
            state["failed"] = True
        else:
            err.write(report.summary())
    if state["write_failed"]:
        return SOME_FAILED
    return SOME_FAILED if state["failed"] else ALL_MEASURED
