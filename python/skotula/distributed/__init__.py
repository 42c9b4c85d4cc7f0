"""Measuring on a Dask cluster.

``measure_files(paths, client, ...)`` gives the rows of
``skotula-measure --format csv`` as a pandas DataFrame, measured on the
client's workers; ``python3 -m skotula.distributed`` is skotula-measure's
command line on a cluster. The workers open the paths themselves: the
pictures must be on a filesystem they all share.
"""

import io
import os

from .. import _marks_at_text, _number_text, _path_bytes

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


def _setting_text(name, value):
    # As skotula's own functions take a number: numpy scalars too, a float
    # as its shortest decimal text.
    return _number_text(value, name, "a number")


def _region_text(region):
    if isinstance(region, str):
        return region
    try:
        values = list(region)
    except TypeError:
        raise TypeError(f"region takes 'LEFT,TOP,WIDTH,HEIGHT' or four whole numbers, not {region!r}") from None
    if len(values) != 4 or not all(isinstance(v, int) and not isinstance(v, bool) for v in values):
        raise TypeError(f"region takes 'LEFT,TOP,WIDTH,HEIGHT' or four whole numbers, not {region!r}")
    return ",".join(str(v) for v in values)


def _arguments(paths, limit, slope, intercept, calib, recursive, objects=None, connectivity=None,
               min_object_pixels=None, min_object_area=None, rule=None, region=None, scale_options=()):
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    arguments = [b"--format", b"csv"]
    if limit is not None:
        # One argument, so that a colour index's negative limit is read as the value.
        arguments += [b"--limit=" + os.fsencode(_setting_text("limit", limit))]
    if slope is not None:
        arguments += [b"--slope", os.fsencode(_setting_text("slope", slope))]
    if intercept is not None:
        arguments += [b"--intercept", os.fsencode(_setting_text("intercept", intercept))]
    if calib is not None:
        arguments += [b"--calib", _path_bytes(calib, "calib")]
    if recursive:
        arguments.append(b"--recursive")
    if rule is not None:
        if not isinstance(rule, str):
            raise TypeError(f"rule takes a text such as 'packed' or 'ngrdi', not {type(rule).__name__}")
        arguments += [b"--rule", os.fsencode(rule)]
    if region is not None:
        arguments += [b"--region", os.fsencode(_region_text(region))]
    if objects is not None:
        arguments += [b"--objects", objects]
    for option, value in ((b"--connectivity", connectivity), (b"--min-object-pixels", min_object_pixels),
                          (b"--min-object-area", min_object_area)):
        if value is not None:
            arguments += [option, os.fsencode(_setting_text(option.decode()[2:].replace("-", "_"), value))]
    for option, value in scale_options:
        if value is None or value is False:
            continue
        name = option.decode()[2:].rstrip("=").replace("-", "_")
        if value is True:
            arguments.append(option)
        elif isinstance(value, bytes):  # a file name
            arguments += [option, value]
        elif option.endswith(b"="):
            # One argument, so that a negative value is read as the value.
            arguments.append(option + os.fsencode(_setting_text(name, value)))
        else:
            arguments += [option, os.fsencode(_setting_text(name, value))]
    arguments.append(b"--")
    arguments += [_path_bytes(p) for p in paths]
    return arguments


def measure_files(paths, client, *, limit=None, slope=None, intercept=None, calib=None, recursive=False,
                  rule=None, region=None, objects=False, connectivity=None, min_object_pixels=None, min_object_area=None,
                  group_bytes=DEFAULT_GROUP_BYTES, max_group_pictures=DEFAULT_GROUP_PICTURES, scale=None,
                  reference_area=None, reference=None, reference_rule=None, reference_limit=None,
                  reference_shape=None, strict_scale=False, lesion_rule=None, lesion_limit=None,
                  min_lesion_pixels=None, min_lesion_area=None, lesions=False, reference_measure=None,
                  perspective=None, stain_vectors=None, pages=None, marks=None, marks_at=None,
                  split_touching=False, split_solidity=None, split_depth=None):
    """Measure pictures on the workers of a Dask cluster.

    Parameters
    ----------
    paths : str, bytes, os.PathLike or a sequence of them
        Picture files or folders, as skotula-measure takes them; opened on
        the workers, so they must name the same files there.
    client : distributed.Client
        The cluster's client.
    limit, slope, intercept : str or number, optional
        As ``--limit``, ``--slope`` and ``--intercept``: texts as typed in
        skotula or numbers (int, float or numpy scalar; a float as its
        shortest decimal text); slope and intercept go together.
    calib : str or os.PathLike, optional
        A calib.cfg file read here, once. With neither it nor slope, the
        calib.cfg beside the skotula-measure of the same build or install
        as this package, as skotula-measure reads it (wherever Python was
        started from), else the defaults; the rows' ``calibration`` column
        names which.
    recursive : bool
        Also take pictures from folders inside folders.
    rule : str, optional
        As ``--rule``: "packed" (the default), "brightness", "ngrdi", "gli",
        "exg" or "hue"; the limit's range and meaning depend on it.
    region : str or four ints, optional
        As ``--region``: only this rectangle (left, top, width, height in
        pixels) of each picture is measured; a picture it does not fit in
        fails.
    objects : bool
        Also label each picture's dark objects, as ``--objects``: the rows
        get the object columns and a second frame lists the objects.
    connectivity, min_object_pixels, min_object_area : optional
        As ``--connectivity`` (4 or 8), ``--min-object-pixels`` and
        ``--min-object-area`` (mm2), with ``objects``.
    group_bytes, max_group_pictures : int
        How small pictures are grouped into tasks (see the README).
    scale, reference_area, reference, reference_rule, reference_limit, reference_shape, strict_scale : optional
        As ``--scale``, ``--reference-area``, ``--reference``,
        ``--reference-rule``, ``--reference-limit``, ``--reference-shape``
        and ``--strict-scale``: the scale columns and flags, the check
        against the run's median included, as skotula-measure gives them.
    reference_measure, perspective : optional
        As ``--reference-measure`` and ``--perspective``.
    marks, marks_at : optional
        As ``--marks`` and ``--marks-at`` (see `skotula.measure`).
    lesion_rule, lesion_limit, min_lesion_pixels, min_lesion_area : optional
        As ``--lesion-rule``, ``--lesion-limit``, ``--min-lesion-pixels``
        and ``--min-lesion-area``: the rows (and the objects) gain the
        lesion columns.
    lesions : bool
        With a lesion rule, also the lesions file of ``--lesions``, one row
        per lesion.
    stain_vectors : str, bytes or os.PathLike, optional
        As ``--stain-vectors``: a lab's own stains for the rule "stain",
        read on the workers under the same name.
    pages : int or str, optional
        As ``--pages``: "all", a page N or "N-M" (from 1), a row per page
        of each multi-page TIFF with the ``page`` column (and the objects'
        and lesions' ``page`` after ``file``).
    split_touching, split_solidity, split_depth : optional
        As ``--split-touching``, ``--split-solidity`` and ``--split-depth``,
        with ``objects``: touching objects split, the objects frame gaining
        the columns ``parent`` and ``flags``.

    Returns
    -------
    pandas.DataFrame
        One row per picture in input order: the columns, dtypes and values
        of ``pandas.read_csv`` on ``skotula-measure --format csv``, its
        ``error`` column included: NaN where the picture was measured (the
        field is empty), else the reason; a failed picture's measured fields
        are NaN.
    (pandas.DataFrame, pandas.DataFrame)
        With ``objects``: those rows, and the objects file of ``--objects``
        as ``pandas.read_csv`` reads it, one row per object in input order.
        With ``lesions`` the lesions file as ``pandas.read_csv`` reads it
        follows, last.

    A worker whose file under a path has another size than the file this
    machine listed fails that picture, with a reason naming the worker.

    Raises
    ------
    ValueError
        A bad setting or a calibration that cannot be used, with the batch
        program's reason; a path holding a NUL byte.
    ClusterProblem
        A worker cannot import skotula or runs another version of it.
    KeyboardInterrupt
        The run was interrupted (Ctrl-C, a notebook's "Interrupt kernel"):
        its tasks still waiting or running on the cluster are cancelled.
    """
    import tempfile

    if group_bytes < 1 or max_group_pictures < 1:
        raise ValueError("group_bytes and max_group_pictures must be at least 1")

    with tempfile.TemporaryDirectory(prefix="skotula-objects-") as scratch:
        objects_file = os.fsencode(os.path.join(scratch, "objects.csv")) if objects else None
        lesions_file = os.fsencode(os.path.join(scratch, "lesions.csv")) if lesions else None
        arguments = _arguments(paths, limit, slope, intercept, calib, recursive, objects_file, connectivity,
                               min_object_pixels, min_object_area, rule, region,
                               ((b"--scale", scale), (b"--reference-area", reference_area),
                                (b"--reference", reference), (b"--reference-rule", reference_rule),
                                (b"--reference-limit", reference_limit), (b"--reference-shape", reference_shape),
                                (b"--strict-scale", bool(strict_scale)), (b"--lesion-rule", lesion_rule),
                                (b"--lesion-limit=", lesion_limit), (b"--min-lesion-pixels", min_lesion_pixels),
                                (b"--min-lesion-area", min_lesion_area), (b"--lesions", lesions_file),
                                (b"--reference-measure", reference_measure), (b"--perspective", perspective),
                                (b"--stain-vectors",
                                 None if stain_vectors is None else _path_bytes(stain_vectors, "stain_vectors")),
                                (b"--pages", None if pages is None else str(pages)),
                                (b"--marks", marks),
                                (b"--marks-at", None if marks_at is None else _marks_at_text(marks_at)),
                                (b"--split-touching", bool(split_touching)),
                                (b"--split-solidity", split_solidity), (b"--split-depth", split_depth)))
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

    lines = [plan.frame.begin()]
    object_lines = [plan.objects_header]
    lesion_lines = [plan.lesions_header]

    def deliver(index, outcome):
        # Every picture has its row, a failed one with the reason in its
        # error column, as the batch program writes them.
        lines.append(outcome.row)
        object_lines.append(outcome.object_lines)
        lesion_lines.append(outcome.lesion_lines)

    execute(client, plan, deliver, group_bytes=group_bytes, max_pictures=max_group_pictures)
    frames = [pd.read_csv(io.BytesIO(b"".join(lines)))]
    if plan.objects_file is not None:
        frames.append(pd.read_csv(io.BytesIO(b"".join(object_lines))))
    if plan.lesions_file is not None:
        frames.append(pd.read_csv(io.BytesIO(b"".join(lesion_lines))))
    return frames[0] if len(frames) == 1 else tuple(frames)

