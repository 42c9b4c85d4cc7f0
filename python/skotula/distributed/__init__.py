"""Measuring on a Dask cluster.

``measure_files(paths, client, ...)`` gives the rows of
``skotula-measure --format csv`` as a pandas DataFrame, measured on the
client's workers; ``python3 -m skotula.distributed`` is skotula-measure's
command line on a cluster. The workers open the paths themselves: the
pictures must be on a filesystem they all share.
"""

import io
import os

from .runner import (
    DEFAULT_GROUP_BYTES,
    DEFAULT_GROUP_PICTURES,
    ClusterProblem,
    RunProblem,
    UsageProblem,
    check_workers,
    execute,
    plan_from_arguments,
)

__all__ = ["measure_files", "ClusterProblem"]


def _csv_field(text):
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def _setting_text(name, value):
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise TypeError(f"{name} takes a number or its text, not {type(value).__name__}")
    return str(value)


def _arguments(paths, limit, slope, intercept, calib, recursive, objects=None, connectivity=None,
               min_object_pixels=None, min_object_area=None):
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    arguments = [b"--format", b"csv"]
    if limit is not None:
        arguments += [b"--limit", os.fsencode(_setting_text("limit", limit))]
    if slope is not None:
        arguments += [b"--slope", os.fsencode(_setting_text("slope", slope))]
    if intercept is not None:
        arguments += [b"--intercept", os.fsencode(_setting_text("intercept", intercept))]
    if calib is not None:
        arguments += [b"--calib", os.fsencode(calib)]
    if recursive:
        arguments.append(b"--recursive")
    if objects is not None:
        arguments += [b"--objects", objects]
    for option, value in ((b"--connectivity", connectivity), (b"--min-object-pixels", min_object_pixels),
                          (b"--min-object-area", min_object_area)):
        if value is not None:
            arguments += [option, os.fsencode(_setting_text(option.decode()[2:].replace("-", "_"), value))]
    arguments.append(b"--")
    arguments += [os.fsencode(p) for p in paths]
    return arguments


def measure_files(paths, client, *, limit=None, slope=None, intercept=None, calib=None, recursive=False,
                  objects=False, connectivity=None, min_object_pixels=None, min_object_area=None,
                  group_bytes=DEFAULT_GROUP_BYTES, max_group_pictures=DEFAULT_GROUP_PICTURES):
    """Measure pictures on the workers of a Dask cluster.

    Parameters
    ----------
    paths : str, bytes, os.PathLike or a sequence of them
        Picture files or folders, as skotula-measure takes them; opened on
        the workers, so they must name the same files there.
    client : distributed.Client
        The cluster's client.
    limit, slope, intercept : str or number, optional
        As ``--limit``, ``--slope`` and ``--intercept`` (texts as typed in
        skotula; slope and intercept go together).
    calib : str or os.PathLike, optional
        A calib.cfg file read here, once.
    recursive : bool
        Also take pictures from folders inside folders.
    objects : bool
        Also label each picture's dark objects, as ``--objects``: the rows
        get the object columns and a second frame lists the objects.
    connectivity, min_object_pixels, min_object_area : optional
        As ``--connectivity`` (4 or 8), ``--min-object-pixels`` and
        ``--min-object-area`` (mm2), with ``objects``.
    group_bytes, max_group_pictures : int
        How small pictures are grouped into tasks (see the README).

    Returns
    -------
    pandas.DataFrame
        One row per picture in input order: the columns, dtypes and values
        of ``pandas.read_csv`` on ``skotula-measure --format csv``, and an
        ``error`` column, empty (NaN) where the picture was measured, else
        the reason; a failed picture's measured fields are NaN.
    (pandas.DataFrame, pandas.DataFrame)
        With ``objects``: those rows, and the objects file of ``--objects``
        as ``pandas.read_csv`` reads it, one row per object in input order.

    Raises
    ------
    ValueError
        A bad setting or a calibration that cannot be used, with the batch
        program's reason.
    ClusterProblem
        A worker cannot import skotula or runs another version of it.
    """
    import tempfile

    if group_bytes < 1 or max_group_pictures < 1:
        raise ValueError("group_bytes and max_group_pictures must be at least 1")

    with tempfile.TemporaryDirectory(prefix="skotula-objects-") as scratch:
        objects_file = os.fsencode(os.path.join(scratch, "objects.csv")) if objects else None
        arguments = _arguments(paths, limit, slope, intercept, calib, recursive, objects_file, connectivity,
                               min_object_pixels, min_object_area)
        try:
            plan = plan_from_arguments(arguments)
        except UsageProblem as problem:
            raise ValueError(str(problem)) from None
        return _measure(plan, client, group_bytes, max_group_pictures)


def _measure(plan, client, group_bytes, max_group_pictures):
    import pandas as pd

    try:
        plan.settle_frame()
    except RunProblem as problem:
        raise ValueError(str(problem).removeprefix("skotula-measure: ")) from None
    check_workers(client)

    header = plan.frame.begin().decode("utf-8").rstrip("\r\n").split(",")
    has_error_column = header[-1] == "error"
    lines = [",".join(header if has_error_column else header + ["error"])]
    object_lines = [plan.objects_header]
    blank = "," * (len(header) - (2 if has_error_column else 1))

    def deliver(index, outcome):
        name = plan.entries[index][1]
        if outcome.row:
            line = outcome.row.decode("utf-8").rstrip("\r\n")
            if not has_error_column:
                line += "," + (_csv_field(_reason(outcome.errors, name)) if outcome.status != 0 else "")
            lines.append(line)
        elif outcome.status != 0:
            lines.append(_csv_field(name) + blank + "," + _csv_field(_reason(outcome.errors, name)))
        object_lines.append(outcome.object_lines)

    execute(client, plan, deliver, group_bytes=group_bytes, max_pictures=max_group_pictures)
    frame = pd.read_csv(io.StringIO("\r\n".join(lines) + "\r\n"))
    if plan.objects_file is None:
        return frame
    return frame, pd.read_csv(io.BytesIO(b"".join(object_lines)))


def _reason(errors, name):
    """The reason in the batch program's line for one picture."""
    text = errors.decode("utf-8", "replace").strip()
    for lead in ("skotula-measure: " + name + ": ", "skotula-measure: "):
        if text.startswith(lead):
            return text[len(lead):]
    return text
