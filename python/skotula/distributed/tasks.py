"""What the workers run: the batch program's own run over one picture at a
time, its output and messages returned as bytes for the client to print."""

import os
import tempfile
import threading
import uuid

from . import _rows

_scratch = None
_scratch_lock = threading.Lock()


def _scratch_folder():
    global _scratch
    with _scratch_lock:
        if _scratch is None or not os.path.isdir(_scratch):
            _scratch = tempfile.mkdtemp(prefix="skotula-worker-")
        return _scratch


def _worker():
    """(address, threads) of the worker running this task."""
    try:
        from distributed import get_worker

        worker = get_worker()
        return worker.address, worker.state.nthreads
    except (ImportError, ValueError, AttributeError):
        return "", 1


def with_objects_file(arguments, target):
    """`arguments` with the file of every --objects option replaced by
    `target` (bytes), up to a "--"."""
    out = []
    replace_next = False
    ended = False
    for argument in arguments:
        if replace_next:
            out.append(target)
            replace_next = False
        elif not ended and argument == b"--objects":
            out.append(argument)
            replace_next = True
        elif not ended and argument.startswith(b"--objects="):
            out.append(b"--objects=" + target)
        else:
            ended = ended or argument == b"--"
            out.append(argument)
    return out


def measure_group(paths, sizes, arguments, calibration, separator, objects):
    """Run the batch program on each of `paths` (bytes, as the client listed
    them, resolved in this worker's working folder) with the client's
    `arguments` and settled `calibration` (slope, intercept, source).
    `sizes` holds each file's size in bytes as the client listed it (None
    where unknown): a file of another size here is not measured.

    Returns
    -------
    (worker address, [(status, output bytes, error bytes, objects bytes or None, unseen reason, size here,
                       mm2 per pixel from a reference or None)])
        `unseen reason` is the listing's reason (such as "no such file or
        folder") when the path names nothing on this worker, else None, so
        the client can tell a filesystem the workers do not share from a
        damaged picture. `size here` is the file's size on this worker when
        it differs from the client's (and the file was not measured), else
        None.
    """
    address, threads = _worker()
    budget = _rows.memory_share(threads)
    out = []
    for index, path in enumerate(paths):
        expected = sizes[index]
        if expected is not None:
            try:
                here = os.stat(path).st_size
            except OSError:
                here = None
            if here is not None and here != expected:
                out.append((1, b"", b"", None, None, here, None))
                continue
        objects_file = None
        run_arguments = arguments
        if objects:
            objects_file = os.path.join(_scratch_folder(), f"objects-{uuid.uuid4().hex}.csv").encode()
            run_arguments = with_objects_file(arguments, objects_file)
        try:
            status, output, errors, scales = _rows.run_batch(run_arguments, [path], calibration, separator, budget)
            object_lines = None
            if objects_file is not None and os.path.exists(objects_file):
                with open(objects_file, "rb") as lines:
                    object_lines = lines.read()
        finally:
            # The objects file and the settings file beside it.
            for made in ([objects_file, objects_file + b".json"] if objects_file is not None else []):
                if os.path.exists(made):
                    os.remove(made)
        out.append((status, output, errors, object_lines, _unseen_reason(path) if status != 0 else None, None,
                    scales[0] if scales else None))
    return address, out


def _unseen_reason(path):
    if os.path.lexists(path):
        return None
    listed = _rows.collect([path], False)
    return (listed[0][2] if listed and listed[0][2] else None) or "no such file or folder"


def version():
    """The version of skotula this process measures with."""
    import skotula

    return skotula.__version__
