"""What the workers run: a group of pictures measured by the batch program's
own code, each returned as the bytes of its output row or the reason it
failed."""

import os

from . import _rows


def _worker_address():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return ""


def measure_group(paths, fmt, run):
    """Measure `paths` (list of bytes, as the client listed them, resolved in
    this worker's working folder).

    Returns
    -------
    (worker address, [(measured, row bytes or reason bytes, missing here)])
        `missing here` is True when the file does not exist on this worker,
        so the client can tell a filesystem the workers do not share from a
        damaged picture.
    """
    results = _rows.measure_rows(paths, fmt, run)
    out = []
    for path, (measured, data) in zip(paths, results):
        out.append((measured, data, (not measured) and not os.path.lexists(path)))
    return _worker_address(), out


def version():
    """The version of skotula this process measures with."""
    import skotula

    return skotula.__version__
