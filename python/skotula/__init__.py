"""Measure how much of a picture is dark, with skotula's own measuring core.

The functions here run the same decoders, the same rule, the same rounding
and the same texts as the skotula window and the ``skotula-measure`` batch
program; nothing of the calculation is repeated in Python.

Functions
---------
measure
    One picture file to one result row (a dict), as ``skotula-measure
    --format json`` writes it.
measure_many
    Many files and folders, measured on several threads at once.
fit
    Fit the calibration to pictures of known area, as ``--fit`` does.
read
    A picture file as the RGB array the program measures.
dark_mask, count_dark
    The program's dark rule on any ``(height, width, 3)`` uint8 array.
suggest_limit
    The limit Otsu's method suggests for a picture file or an array, as
    ``--suggest-limit`` does.

Every measuring function takes ``rule=``: ``"packed"`` (the program's own
rule, the default) or ``"brightness"``; those on files and `suggest_limit`
also take ``region=``, the rectangle to measure.
"""

from __future__ import annotations

import csv
import io
import os
import re
import warnings
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

import numpy as np

from . import _core

__all__ = [
    "PictureError",
    "measure",
    "measure_many",
    "fit",
    "read",
    "dark_mask",
    "count_dark",
    "suggest_limit",
    "read_report",
    "__version__",
]

__version__: str = _core.version()

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Row = Dict[str, Any]
#: A region: (left, top, width, height) in pixels, or the text "L,T,W,H".
Region = Union[Tuple[int, int, int, int], str]


class PictureError(ValueError):
    """A picture that could not be measured or read.

    Attributes
    ----------
    file : str
        The file as the rows name it (a name that is not valid UTF-8 shows
        each foreign byte as ``\\xHH``).
    reason : str
        The reason, the same text ``skotula-measure`` prints for the file.
    """

    def __init__(self, file: str, reason: str) -> None:
        super().__init__(f"{file}: {reason}")
        self.file = file
        self.reason = reason

    def __reduce__(self) -> Tuple[Any, ...]:
        # Pickled whole, so errors travel between processes intact.
        return (PictureError, (self.file, self.reason))


def _path_bytes(path: PathLike) -> bytes:
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"a path must be str, bytes or os.PathLike, not {type(path).__name__}")
    return os.fsencode(path)


def _text(value: Optional[str], name: str) -> Optional[str]:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} is a text as typed (str), not {type(value).__name__}")
    return value


def _settings(limit: str, slope: Optional[str], intercept: Optional[str],
              calib: Optional[PathLike]) -> Tuple[str, Optional[str], Optional[str], Optional[str]]:
    _text(limit, "limit")
    if limit is None:
        raise TypeError("limit is a text as typed (str), not None")
    calib_text = None if calib is None else os.fsdecode(_path_bytes(calib))
    return limit, _text(slope, "slope"), _text(intercept, "intercept"), calib_text


def _whole(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} is a whole number, not {type(value).__name__}")
    return int(value)


def _objects(objects: bool, connectivity: int, min_object_pixels: int,
             min_object_area: Optional[float]) -> Any:
    if min_object_area is not None and (isinstance(min_object_area, bool) or not isinstance(
            min_object_area, (int, float, np.integer, np.floating))):
        raise TypeError(f"min_object_area is a number of mm2, not {type(min_object_area).__name__}")
    return _core.ObjectArguments(bool(objects), _whole(connectivity, "connectivity"),
                                 _whole(min_object_pixels, "min_object_pixels"),
                                 None if min_object_area is None else float(min_object_area))


def _rule(rule: str, region: Optional[Region] = None) -> Any:
    # Checked further, with the program's texts, by its own parser.
    if not isinstance(rule, str):
        raise TypeError(f"rule is the text 'packed' or 'brightness', not {type(rule).__name__}")
    if region is None or isinstance(region, str):
        region_text = region
    elif isinstance(region, (tuple, list)):
        if len(region) != 4:
            raise ValueError(f"region is (left, top, width, height), four numbers, not {len(region)}")
        region_text = ",".join(str(_whole(v, "each number of region")) for v in region)
    else:
        raise TypeError(f"region is (left, top, width, height) or the text 'L,T,W,H', not {type(region).__name__}")
    return _core.RuleArguments(rule, region_text)


_OBJECT_COLUMNS = _core.objects_csv_header().decode("ascii").strip().split(",")
_WHOLE_NUMBER = re.compile(r"-?[0-9]+")


def _csv_value(name: str, text: str) -> Any:
    # Typed as a reader of the objects CSV would type it.
    if name == "file":
        return text
    if text == "":
        return None
    return int(text) if _WHOLE_NUMBER.fullmatch(text) else float(text)


def _object_rows(lines: bytes) -> List[Row]:
    reader = csv.reader(io.StringIO(lines.decode("utf-8"), newline=""))
    return [{name: _csv_value(name, text) for name, text in zip(_OBJECT_COLUMNS, fields)} for fields in reader]


def _row(outcome: Tuple[Any, ...]) -> Union[Row, PictureError]:
    file, result = outcome[0], outcome[1]
    if isinstance(result, str):
        return PictureError(file, result)
    row = dict(result)
    if outcome[2] is not None:
        row["object_rows"] = _object_rows(outcome[2])
    return row


def measure(path: PathLike, limit: str = "225", slope: Optional[str] = None,
            intercept: Optional[str] = None, calib: Optional[PathLike] = None,
            sha256: bool = True, objects: bool = False, connectivity: int = 8,
            min_object_pixels: int = 0, min_object_area: Optional[float] = None,
            rule: str = "packed", region: Optional[Region] = None) -> Row:
    """Measure one picture file.

    The file is decoded as rows and scanned as they come, so memory follows
    the picture's width, not its height; the file is read once.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        A BMP, JPEG, PNG or TIFF file (its content decides the format).
    limit : str, default "225"
        The limit as typed in skotula's limit box.
    slope, intercept : str, optional
        The calibration texts as typed in skotula (both or neither).
    calib : str, bytes or os.PathLike, optional
        A calib.cfg file to read the calibration from instead. With neither,
        the program's default calibration.
    sha256 : bool, default True
        Compute the file's SHA-256 (from the same read that decodes it);
        False leaves ``sha256`` empty.
    objects : bool, default False
        Also group the dark pixels into objects (connected regions), as
        ``skotula-measure --objects`` does: the row gains ``objects``,
        ``object_pixels`` and ``object_area_mm2`` and, under the key
        ``object_rows``, a list with one dict per object holding the
        columns of the objects CSV (file, object, pixels, area_mm2, left,
        top, width, height, centroid_x, centroid_y, touches_edge,
        hole_pixels).
    connectivity : {8, 4}, default 8
        8 joins pixels touching at a corner, 4 only across a side.
    min_object_pixels : int, default 0
        Leave out objects of fewer pixels (the dark counts do not change).
    min_object_area : float, optional
        Likewise, keeping an object when slope * pixels >= this many mm2.
    rule : {"packed", "brightness"}, default "packed"
        Which number of a pixel is compared with the limit, as
        ``skotula-measure --rule``: the packed colour R + 256 G + 65536 B
        against the packed grey of the limit (the program's own rule), or
        the brightness (299 R + 587 G + 114 B) / 1000 rounded, 0 to 255.
    region : (left, top, width, height) or str, optional
        Count only this rectangle, in pixels from the top-left corner, as
        ``skotula-measure --region L,T,W,H`` (the text form is accepted
        too). It must lie inside the picture. With `objects`, the objects
        are those of the rectangle alone (``touches_edge`` is about its
        edges), given in the picture's own pixel coordinates.

    Returns
    -------
    dict
        The keys and values of the row ``skotula-measure --format json``
        writes for the file, in the same order: numbers as int or float,
        texts as str, an area too large for a number as None; with
        `objects`, also ``object_rows``. ``rule`` and ``region`` (empty
        without one) tell what was measured.

    Raises
    ------
    PictureError
        The picture cannot be measured, or the region reaches outside it;
        ``reason`` is the batch program's.
    ValueError
        Bad settings, with the batch program's reason.
    TypeError
        A setting of the wrong type.
    """
    object_arguments = _objects(objects, connectivity, min_object_pixels, min_object_area)
    rule_arguments = _rule(rule, region)
    limit, slope, intercept, calib_text = _settings(limit, slope, intercept, calib)
    row = _row(_core.measure(_path_bytes(path), limit, slope, intercept, calib_text, bool(sha256),
                             object_arguments, rule_arguments))
    if isinstance(row, PictureError):
        raise row
    return row


def measure_many(paths: Iterable[PathLike], jobs: Optional[int] = None, *, limit: str = "225",
                 slope: Optional[str] = None, intercept: Optional[str] = None,
                 calib: Optional[PathLike] = None, sha256: bool = True,
                 recursive: bool = False, objects: bool = False, connectivity: int = 8,
                 min_object_pixels: int = 0, min_object_area: Optional[float] = None,
                 rule: str = "packed",
                 region: Optional[Region] = None,
                 report: Optional[PathLike] = None) -> List[Union[Row, PictureError]]:
    """Measure many pictures on several threads at once.

    Folders expand as ``skotula-measure`` expands them: their .bmp, .jpg,
    .jpeg, .png, .tif and .tiff files in name order (with ``recursive``, the
    folders inside too). The measuring runs outside the GIL, so other Python
    threads go on meanwhile and several calls may run at once.

    Parameters
    ----------
    paths : iterable of str, bytes or os.PathLike
        Picture files and folders.
    jobs : int, optional
        Pictures measured at once, 1 to 256; default one per core.
    limit, slope, intercept, calib, sha256, objects, connectivity, min_object_pixels, min_object_area, rule, region
        As for `measure`; a region outside a picture fails that picture
        only.
    recursive : bool, default False
        Also take pictures from folders inside the folders.
    report : str, bytes or os.PathLike, optional
        Also write the review report there, as ``skotula-measure --report``
        does (an HTML page ending in .html or .htm, its thumbnails in the
        folder beside it, made as the pictures stream), and give each row a
        ``flags`` key: the picture's own flags, identifiers separated by
        spaces. Read the page's data back with `read_report`.

    Returns
    -------
    list
        One entry per picture, in input order: the row (a dict, as `measure`
        returns it) or, for a picture that could not be measured, a
        `PictureError` in its place (not raised).

    Raises
    ------
    ValueError
        Bad settings or no path at all, with the batch program's reason; a
        `report` the program would not write (not .html, or an existing
        file or folder that is not an earlier report), before anything is
        measured.

    Warns
    -----
    RuntimeWarning
        A thumbnail or the report itself could not be written (the rows are
        still returned).
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths is a list of paths; for one picture use measure()")
    object_arguments = _objects(objects, connectivity, min_object_pixels, min_object_area)
    rule_arguments = _rule(rule, region)
    path_list = [_path_bytes(p) for p in paths]
    if jobs is not None and (isinstance(jobs, bool) or not isinstance(jobs, (int, np.integer))):
        raise TypeError(f"jobs is a whole number, not {type(jobs).__name__}")
    limit, slope, intercept, calib_text = _settings(limit, slope, intercept, calib)
    report_text = None
    call = ""
    if report is not None:
        report_text = os.fsdecode(report)
        given = {"limit": limit, "slope": slope, "intercept": intercept, "calib": calib, "recursive": recursive,
                 "objects": objects, "rule": rule, "region": region}
        defaults = {"limit": "225", "recursive": False, "objects": False, "rule": "packed"}
        settings = "".join(f", {name}={value!r}" for name, value in given.items()
                           if value is not None and defaults.get(name) != value)
        call = f"skotula.measure_many({[os.fsdecode(p) for p in path_list]!r}{settings}, report={report_text!r})"
    outcomes, _, problems = _core.measure_many(path_list, None if jobs is None else int(jobs), limit, slope,
                                               intercept, calib_text, bool(sha256), bool(recursive),
                                               object_arguments, rule_arguments, report_text, call)
    for problem in problems:
        warnings.warn(problem, RuntimeWarning, stacklevel=2)
    return [_row(outcome) for outcome in outcomes]


def read_report(path: PathLike) -> Dict[str, Any]:
    """The data of a review report (``--report`` or ``measure_many(report=...)``).

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The report's HTML page.

    Returns
    -------
    dict
        The page's machine-readable block (``<script type="application/json"
        id="skotula-report-data">``): the run's settings, ``flags`` (the
        legend: ``id``, ``label``, ``legend``, ``scope`` "picture" or "run",
        ``count``) and ``pictures``, one dict per picture in input order with
        ``file``, ``failure`` (None when measured), ``thumbnail``,
        ``flags``, ``picture_flags``, ``run_flags`` and ``fields`` (the
        row's values as texts).

    Raises
    ------
    ValueError
        The page holds no such block.
    """
    import json

    with open(path, encoding="utf-8") as page:
        text = page.read()
    opening = '<script type="application/json" id="skotula-report-data">'
    start = text.find(opening)
    if start < 0:
        raise ValueError(f"{os.fsdecode(path)} is not a review report of skotula")
    start += len(opening)
    return json.loads(text[start:text.index("</script>", start)])


def fit(references: Iterable[Tuple[PathLike, float]], limit: str = "225") -> Dict[str, Any]:
    """Fit the calibration to pictures of known area, as ``skotula-measure --fit``.

    Each picture is measured at `limit`; the line area = slope * dark pixels
    + intercept is fitted to the known areas by least squares (through the
    origin for a single reference), its slope and intercept rounded to the
    precision calibration texts are read in.

    Parameters
    ----------
    references : iterable of (path, area_mm2)
        Reference pictures and their known dark areas in mm2 (positive).
    limit : str, default "225"
        The limit as typed in skotula's limit box.

    Returns
    -------
    dict
        ``slope`` and ``intercept``: the texts to measure with (``"."`` as
        decimal point), ``r_squared``: float, or None when not defined (one
        reference, or all known areas equal), ``references``: one dict per
        reference with the keys and values of the rows of ``skotula-measure
        --fit LIST --format json``.

    Raises
    ------
    PictureError
        A reference picture cannot be measured (the first such one).
    ValueError
        The fit is refused (a reference without dark pixels, an area that is
        not positive, all counts the same, ...), with the program's reason;
        or bad settings.
    """
    _settings(limit, None, None, None)
    pairs = []
    for reference in references:
        try:
            path, area = reference
        except (TypeError, ValueError):
            raise TypeError("each reference is a pair (path, area_mm2)") from None
        if isinstance(area, bool) or not isinstance(area, (int, float, np.integer, np.floating)):
            raise TypeError(f"a known area is a number of mm2, not {type(area).__name__}")
        pairs.append((_path_bytes(path), float(area)))
    outcome = _core.fit(pairs, limit)
    if outcome[0] == "picture":
        raise PictureError(outcome[1], outcome[2])
    _, slope, intercept, r_squared, rows = outcome
    return {"slope": slope, "intercept": intercept, "r_squared": r_squared,
            "references": [dict(row) for row in rows]}


def read(path: PathLike) -> np.ndarray:
    """Read a picture file as the RGB pixels the program measures.

    16-bit samples are scaled to 8 bits as the program scales them, CMYK is
    converted to RGB and alpha is ignored. Unlike `measure`, this holds the
    whole picture in memory (3 bytes a pixel, up to the window's limit of
    2**30 pixels): for pictures larger than memory, use `measure`.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        A BMP, JPEG, PNG or TIFF file.

    Returns
    -------
    numpy.ndarray
        uint8, shape (height, width, 3), C-ordered, channels R, G, B.

    Raises
    ------
    PictureError
        What the program's decoders refuse, with their reason.
    """
    file, result = _core.read(_path_bytes(path))
    if isinstance(result, str):
        raise PictureError(file, result)
    return result


def dark_mask(rgb: np.ndarray, limit: str = "225", rule: str = "packed") -> np.ndarray:
    """Which pixels of an RGB array the program counts as dark.

    Parameters
    ----------
    rgb : array_like of uint8, shape (height, width, 3)
        Channels R, G, B; any memory layout (a strided view is read as it
        stands, without a copy).
    limit : str, default "225"
        The limit as typed in skotula's limit box (its leading number counts,
        as in the window).
    rule : {"packed", "brightness"}, default "packed"
        As for `measure`.

    Returns
    -------
    numpy.ndarray
        bool, shape (height, width): True where the pixel is dark.

    Raises
    ------
    TypeError
        `rgb` is not of dtype uint8.
    ValueError
        `rgb` is not of shape (height, width, 3), or an unknown rule.
    """
    _settings(limit, None, None, None)
    return _core.dark_mask(np.asarray(rgb), limit, _rule(rule))


def count_dark(rgb: np.ndarray, limit: str = "225", rule: str = "packed") -> Tuple[int, int]:
    """Count the dark and light pixels of an RGB array by the program's rule.

    Parameters
    ----------
    rgb : array_like of uint8, shape (height, width, 3)
        As for `dark_mask`.
    limit, rule
        As for `dark_mask`.

    Returns
    -------
    (int, int)
        The dark pixels and the light pixels.

    Raises
    ------
    TypeError, ValueError
        As for `dark_mask`.
    """
    _settings(limit, None, None, None)
    dark, light = _core.count_dark(np.asarray(rgb), limit, _rule(rule))
    return dark, light


def suggest_limit(path_or_array: Union[PathLike, np.ndarray], rule: str = "packed",
                  region: Optional[Region] = None) -> Optional[int]:
    """The limit Otsu's method suggests, as ``skotula-measure --suggest-limit``.

    The pixels are sorted by the rule into the 256 steps between the whole
    limits 0 to 256; the suggestion is the whole limit from 1 to 255 that
    splits them into a dark and a light class with the largest variance
    between the two (the smallest such limit on a tie). Nothing is measured
    besides.

    Parameters
    ----------
    path_or_array : str, bytes, os.PathLike or numpy.ndarray
        A picture file, streamed as rows as `measure` reads it, or an RGB
        array of uint8 of shape (height, width, 3), any memory layout.
    rule : {"packed", "brightness"}, default "packed"
        As for `measure`.
    region : (left, top, width, height) or str, optional
        Only the pixels of this rectangle count; it must lie inside the
        picture.

    Returns
    -------
    int or None
        The suggested limit; None when no limit separates anything (a
        picture of one colour, or of no pixels).

    Raises
    ------
    PictureError
        The file cannot be read, or the region reaches outside it, with the
        batch program's reason.
    ValueError
        An unknown rule or a malformed region, with the batch program's
        reason; for an array, also a region outside it or an array not of
        shape (height, width, 3).
    TypeError
        An array not of uint8, or a setting of the wrong type.
    """
    rule_arguments = _rule(rule, region)
    if isinstance(path_or_array, np.ndarray):
        return _core.suggest_for_array(path_or_array, rule_arguments)
    file, result = _core.suggest_for_file(_path_bytes(path_or_array), rule_arguments)
    if isinstance(result, str):
        raise PictureError(file, result)
    return result
