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
    The program's dark rule on any array of colour or grey pixels (uint8 or
    uint16).
suggest_limit
    The limit Otsu's method suggests for a picture file or an array, as
    ``--suggest-limit`` does.
label_image, object_polygons
    A picture file's objects as a label array or as GeoJSON polygons, as
    ``--labels`` and ``--geojson`` write them.

Every measuring function takes ``rule=``: ``"packed"`` (the program's own
rule, the default), ``"brightness"``, or one of the colour indices
``"ngrdi"``, ``"gli"``, ``"exg"`` and ``"hue"``; those on files and
`suggest_limit` also take ``region=``, the rectangle to measure. A pixel is
dark when the rule's value is below the limit, so the limit's meaning and
range depend on the rule (see `measure`); without a limit, the rule's own
default is used.

A limit is read as ``skotula-measure --limit`` reads it, in every function:
a text such as ``"120"``, ``"99.5"`` or ``"99,5"``, or a number (int, float
or numpy scalar; a float as its shortest decimal text, ``repr``).

The calibration of the functions on files follows skotula-measure's rule:
``slope`` and ``intercept``, else ``calib``, else the calib.cfg beside the
skotula-measure of the same build or install as this package (wherever
Python was started from, whatever PATH holds), else the defaults. The rows'
``calibration`` field names which: the file's path, ``options`` or
``defaults``.

An interrupt (Ctrl-C, a notebook's "Interrupt kernel") stops the functions
on files within about a second, raising KeyboardInterrupt; no
thread is left running.
"""

from __future__ import annotations

import io
import os
import struct
import sys
import tempfile
import warnings
from collections.abc import Sequence
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

import numpy as np

from . import _core
from ._progress import ProgressBar

__all__ = [
    "ClassModel",
    "train_classes",
    "PictureError",
    "ObjectRows",
    "measure",
    "measure_many",
    "fit",
    "read",
    "dark_mask",
    "count_dark",
    "suggest_limit",
    "read_report",
    "label_image",
    "object_polygons",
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
    page : int or None
        The page of the file (from 1) when the call named pages (`page`,
        `pages`); None otherwise.
    """

    def __init__(self, file: str, reason: str, page: Optional[int] = None) -> None:
        super().__init__(f"{file}: {reason}" if page is None else f"{file} (page {page}): {reason}")
        self.file = file
        self.reason = reason
        self.page = page

    def __reduce__(self) -> Tuple[Any, ...]:
        # Pickled whole, so errors travel between processes intact.
        return (PictureError, (self.file, self.reason, self.page))


def _path_bytes(path: PathLike, name: str = "a path") -> bytes:
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"{name} must be str, bytes or os.PathLike, not {type(path).__name__}")
    raw = os.fsencode(path)
    # The system would end the name at the NUL and open another file.
    if b"\0" in raw:
        raise ValueError(f"{name} cannot hold a NUL byte: {raw!r}")
    return raw


def _readable(text: str, name: str) -> str:
    """`text` when the program can read it: not a lone surrogate (which a
    Python str may hold and no UTF-8 text can), which the binding would
    refuse with a TypeError that names no argument."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"{name} holds a character no text can (a lone surrogate): {text!r}") from None
    return text


def _number_text(value: Any, name: str, what: str) -> str:
    """A number or its text as typed, as the text the batch program reads:
    a whole number as its digits, a float as its shortest decimal text."""
    if isinstance(value, str):
        return _readable(value, name)
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} is {what} or its text (str), not {type(value).__name__}")
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    # str of a numpy float is its own shortest text (12.1 for a float32
    # 12.1), as repr is for a Python float.
    return str(value)


def _limit_text(limit: Any, name: str = "limit") -> Optional[str]:
    # None: the rule's own default limit.
    if limit is None:
        return None
    return _number_text(limit, name, "a number")


def _text(value: Optional[str], name: str) -> Optional[str]:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} is a text as typed (str), not {type(value).__name__}")
    return None if value is None else _readable(value, name)


def _settings(limit: Union[str, float, None], slope: Optional[str], intercept: Optional[str],
              calib: Optional[PathLike]) -> Tuple[Optional[str], Optional[str], Optional[str], Optional[str]]:
    calib_text = None if calib is None else os.fsdecode(_path_bytes(calib, "calib"))
    return _limit_text(limit), _text(slope, "slope"), _text(intercept, "intercept"), calib_text


def _whole(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} is a whole number, not {type(value).__name__}")
    return int(value)


def _objects(objects: bool, connectivity: int, min_object_pixels: int,
             min_object_area: Optional[float]) -> Any:
    if min_object_area is not None and (isinstance(min_object_area, (bool, np.bool_)) or not isinstance(
            min_object_area, (int, float, np.integer, np.floating))):
        raise TypeError(f"min_object_area is a number of mm2, not {type(min_object_area).__name__}")
    # The whole numbers as texts, whatever their size: the batch program's
    # parser gives the reason for a value out of its range.
    return _core.ObjectArguments(bool(objects), str(_whole(connectivity, "connectivity")),
                                 str(_whole(min_object_pixels, "min_object_pixels")),
                                 None if min_object_area is None else float(min_object_area))


def _marks_at_text(marks_at) -> str:
    # Four (x, y) pairs or eight numbers, each written so it reads back
    # exactly; the batch program's parser checks their count and places.
    numbers = []
    for item in marks_at:
        numbers.extend(item if isinstance(item, (tuple, list, np.ndarray)) else [item])
    for value in numbers:
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f"marks_at holds numbers of pixels, not {type(value).__name__}")
    return ",".join(repr(float(value)) for value in numbers)


def _scale(scale: Optional[str], reference_area: Optional[float], reference: Optional[str],
           reference_rule: Optional[str], reference_limit: Optional[str], reference_shape: Optional[str],
           strict_scale: bool, reference_measure: Optional[str] = None,
           perspective: Optional[str] = None, marks: Optional[str] = None,
           marks_at=None) -> List[str]:
    # The batch program's options, one argument each, checked by its parser.
    if reference_area is not None and (isinstance(reference_area, bool) or not isinstance(
            reference_area, (int, float, np.integer, np.floating))):
        raise TypeError(f"reference_area is a number of mm2, not {type(reference_area).__name__}")
    texts = {"scale": scale, "reference": reference, "reference-rule": reference_rule,
             "reference-limit": reference_limit, "reference-shape": reference_shape,
             "reference-measure": reference_measure, "perspective": perspective}
    options = []
    for name, value in texts.items():
        if value is None:
            continue
        if not isinstance(value, str):
            raise TypeError(f"{name.replace('-', '_')} is a text, not {type(value).__name__}")
        options.append(f"--{name}={_readable(value, name.replace('-', '_'))}")
    if reference_area is not None:
        options.append(f"--reference-area={float(reference_area)!r}")
    if marks is not None:
        if not isinstance(marks, str):
            raise TypeError(f"marks is a text, not {type(marks).__name__}")
        options.append(f"--marks={_readable(marks, 'marks')}")
    if marks_at is not None:
        options.append("--marks-at=" + _marks_at_text(marks_at))
    if strict_scale:
        options.append("--strict-scale")
    return options


def _above(above: bool, lesion_above: bool) -> List[str]:
    for value, name in ((above, "above"), (lesion_above, "lesion_above")):
        if not isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{name} is True or False, not {type(value).__name__}")
    return (["--above"] if above else []) + (["--lesion-above"] if lesion_above else [])


def _lesions(lesion_rule: Optional[str], lesion_limit: Union[str, float, None], min_lesion_pixels: int,
             min_lesion_area: Optional[float]) -> List[str]:
    # The batch program's options, one argument each, checked by its parser
    # (a limit without a rule, or the reverse, is its usage error too).
    options = []
    if lesion_limit is not None and lesion_rule is None:
        raise ValueError("lesion_limit goes with lesion_rule, the rule it is a limit of.")
    if lesion_rule is not None:
        if not isinstance(lesion_rule, str):
            raise TypeError(f"lesion_rule is a text such as 'ngrdi', not {type(lesion_rule).__name__}")
        options.append(f"--lesion-rule={_readable(lesion_rule, 'lesion_rule')}")
    if lesion_limit is not None:
        options.append(f"--lesion-limit={_limit_text(lesion_limit, 'lesion_limit')}")
    if _whole(min_lesion_pixels, "min_lesion_pixels") != 0:
        options.append(f"--min-lesion-pixels={int(min_lesion_pixels)}")
    if min_lesion_area is not None:
        if isinstance(min_lesion_area, (bool, np.bool_)) or not isinstance(
                min_lesion_area, (int, float, np.integer, np.floating)):
            raise TypeError(f"min_lesion_area is a number of mm2, not {type(min_lesion_area).__name__}")
        options.append(f"--min-lesion-area={float(min_lesion_area)!r}")
    return options


def _split(split_touching: bool, split_solidity: Optional[float], split_depth: Optional[float]) -> List[str]:
    """--split-touching and its values as the batch program's options (its parser checks them)."""
    if not isinstance(split_touching, (bool, np.bool_)):
        raise TypeError(f"split_touching is True or False, not {type(split_touching).__name__}")
    options = ["--split-touching"] if split_touching else []
    for option, value, name in (("--split-solidity", split_solidity, "split_solidity"),
                                ("--split-depth", split_depth, "split_depth")):
        if value is None:
            continue
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f"{name} is a number, not {type(value).__name__}")
        options.append(f"{option}={float(value)!r}")
    return options


def _exports(labels: Optional[PathLike], geojson: Optional[PathLike], imagej_rois: Optional[PathLike],
             overwrite: bool) -> List[str]:
    """The export files as the batch program's options."""
    options = []
    for option, value in (("--labels", labels), ("--geojson", geojson), ("--imagej-rois", imagej_rois)):
        if value is not None:
            options.append(option + "=" + _readable(os.fsdecode(_path_bytes(value, option[2:])), option[2:]))
    if overwrite and options:
        options.append("--overwrite")
    return options


def _read_label_tiff(path: str) -> np.ndarray:
    """The label picture skotula writes: one grey sample of 16 or 32 bits, deflated strips."""
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    sizes = {3: 2, 4: 4}
    tags: Dict[int, List[int]] = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack(order + "HHI4s", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if kind not in sizes:
            continue
        raw = value if sizes[kind] * n <= 4 else data[struct.unpack(order + "I", value)[0]:][:sizes[kind] * n]
        tags[tag] = list(struct.unpack(order + ("H" if kind == 3 else "I") * n, raw[:sizes[kind] * n]))
    width, height, bits = tags[256][0], tags[257][0], tags[258][0]
    compression = tags.get(259, [1])[0]
    strips = b"".join(
        zlib.decompress(data[at:at + size]) if compression == 8 else data[at:at + size]
        for at, size in zip(tags[273], tags[279]))
    return np.frombuffer(strips, dtype=order + ("u2" if bits == 16 else "u4"))[:width * height] \
        .astype(np.uint16 if bits == 16 else np.uint32).reshape(height, width)


def label_image(path: PathLike, **settings: Any) -> np.ndarray:
    """The objects of a picture file as a label array.

    Measures the file as `measure` does with ``objects=True`` and the same
    keyword settings (limit, rule, region, connectivity, floors, ...),
    writing the label picture ``skotula-measure --labels`` writes into a
    temporary folder, and reads it back.

    Returns
    -------
    numpy.ndarray
        Shape (height, width), dtype uint16 (uint32 past 65,535 objects): 0
        where no kept object is, N on each pixel of object N (its ``object``
        number in ``object_rows``; with ``split_touching=True`` the parts are
        the objects). The whole picture is held: about 2 bytes a pixel.

    Raises
    ------
    As `measure`.
    """
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "labels.tif")
        measure(path, objects=True, labels=target, sha256=settings.pop("sha256", False), **settings)
        return _read_label_tiff(target)


def object_polygons(path: PathLike, **settings: Any) -> List[Dict[str, Any]]:
    """The objects of a picture file as GeoJSON features.

    Measures the file as `measure` does with ``objects=True`` and the same
    keyword settings, writing what ``skotula-measure --geojson`` writes into
    a temporary folder, and reads it back.

    Returns
    -------
    list of dict
        One GeoJSON Feature per object in number order: ``geometry`` a
        Polygon (a MultiPolygon where parts touch only at a corner) along
        the edges of its pixel squares, holes as inner rings, coordinates in
        pixels (x right, y down from the picture's top-left corner; pixel
        (x, y) is the square x..x+1, y..y+1); ``properties`` the object's
        row of ``object_rows`` (with ``split_touching=True``, each part's,
        ``parent`` and ``flags`` included).
        ``shapely.geometry.shape(feature["geometry"])`` has area equal to
        ``pixels``.

    Raises
    ------
    As `measure`.
    """
    import json
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "objects.geojson")
        measure(path, objects=True, geojson=target, sha256=settings.pop("sha256", False), **settings)
        with open(target, encoding="utf-8") as f:
            return json.load(f)["features"]


def _stain_vectors(stain_vectors: Optional[PathLike]) -> List[str]:
    """--stain-vectors as one argument, checked further by the program."""
    if stain_vectors is None:
        return []
    if not isinstance(stain_vectors, (str, bytes, os.PathLike)):
        raise TypeError(f"stain_vectors is a path, not {type(stain_vectors).__name__}")
    return ["--stain-vectors=" + os.fsdecode(os.fspath(stain_vectors))]


class ClassModel:
    """Colour classes taught by example, as ``skotula-measure --sample`` teaches them.

    Holds the model file's bytes (``text``), which ``save`` writes and
    ``measure(..., classes=model)`` measures with, exactly as
    ``skotula-measure --classes FILE`` does with the saved file.

    Attributes
    ----------
    text : bytes
        The model file: classes, kinds, colours, sample counts per colour
        cell, the method and a last line with the SHA-256 of the rest.
    sha256 : str
        That hash, 64 lower-case hex digits: the rows' ``classes_hash``.
    classes : list of (kind, name)
        In the model's order: symptom classes, then leaf, then background.
    path : str or None
        Where it was saved or read from; the rows' ``classes_file`` (empty
        while it is not saved, as with ``--sample`` without ``--save-classes``).
    """

    def __init__(self, text: bytes, path: Optional[str] = None) -> None:
        self.text = bytes(text)
        self.path = path
        lines = self.text.decode("utf-8").split("\n")
        self.sha256 = lines[-2].split(" ")[1] if len(lines) > 1 and lines[-2].startswith("sha256 ") else ""
        self.classes = [(line.split(" ")[1], line.split(" ")[2]) for line in lines if line.startswith("class ")]

    def save(self, path: PathLike) -> None:
        """Write the model file to `path` (replacing it); later rows name `path`."""
        name = os.fsdecode(path)
        temporary = name + ".saving"
        with open(temporary, "wb") as f:
            f.write(self.text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, name)
        self.path = name

    @classmethod
    def read(cls, path: PathLike) -> "ClassModel":
        """The model saved at `path` (checked when measured with)."""
        with open(path, "rb") as f:
            return cls(f.read(), os.fsdecode(path))

    def __repr__(self) -> str:
        return f"ClassModel({self.classes!r}, sha256={self.sha256[:12]}..., path={self.path!r})"


def train_classes(samples: Iterable[str]) -> ClassModel:
    """Teach colour classes from sample files, as ``skotula-measure --sample``.

    Parameters
    ----------
    samples : iterable of str
        "KIND:NAME=FILE" texts: every pixel of FILE (a picture, or a .csv of
        R,G,B lines) is a sample of class NAME of KIND "background", "leaf"
        or "symptom". 2 to 6 classes; several texts of one class add up.

    Returns
    -------
    ClassModel
        Not yet saved (``path`` None); pass it as ``classes=`` to `measure`
        or `measure_many`, or ``save`` it for ``skotula-measure --classes``.

    Raises
    ------
    ValueError
        A sample that cannot be read or decoded, a class without samples,
        one class only, two classes of the same samples, with the batch
        program's reason.
    """
    if isinstance(samples, (str, bytes)):
        raise TypeError("samples is a list of 'KIND:NAME=FILE' texts")
    texts = [os.fsdecode(s) for s in samples]
    return ClassModel(_core.train_classes(texts))


class _ClassesOption:
    """The --classes argument for a model or a path; a model not saved is
    written to a temporary file for the call, and its rows name no file."""

    def __init__(self, classes: Union[None, ClassModel, PathLike]) -> None:
        self.options: List[str] = []
        self.unsaved = False
        self._temporary: Optional[str] = None
        if classes is None:
            return
        if isinstance(classes, ClassModel):
            if classes.path is not None:
                self.options = [f"--classes={classes.path}"]
                return
            handle, self._temporary = tempfile.mkstemp(suffix=".classes")
            with os.fdopen(handle, "wb") as f:
                f.write(classes.text)
            self.options = [f"--classes={self._temporary}"]
            self.unsaved = True
            return
        if not isinstance(classes, (str, bytes, os.PathLike)):
            raise TypeError(f"classes is a ClassModel or a model file's path, not {type(classes).__name__}")
        self.options = [f"--classes={os.fsdecode(classes)}"]

    def row(self, row: Any) -> Any:
        if self.unsaved and isinstance(row, dict) and "classes_file" in row:
            row["classes_file"] = ""
        return row

    def close(self) -> None:
        if self._temporary is not None:
            os.unlink(self._temporary)
            self._temporary = None


def _rule(rule: str, region: Optional[Region] = None, scale: Optional[List[str]] = None) -> Any:
    # Checked further, with the program's texts, by its own parser.
    if not isinstance(rule, str):
        raise TypeError(f"rule is a text such as 'packed' or 'ngrdi', not {type(rule).__name__}")
    _readable(rule, "rule")
    if region is None or isinstance(region, str):
        region_text = None if region is None else _readable(region, "region")
    elif isinstance(region, (tuple, list)):
        if len(region) != 4:
            raise ValueError(f"region is (left, top, width, height), four numbers, not {len(region)}")
        region_text = ",".join(str(_whole(v, "each number of region")) for v in region)
    else:
        raise TypeError(f"region is (left, top, width, height) or the text 'L,T,W,H', not {type(region).__name__}")
    return _core.RuleArguments(rule, region_text, scale or [])


_OBJECT_COLUMNS = _core.objects_csv_header().decode("ascii").strip().split(",")
# With a lesion rule, the objects' rows end in these.
_LESION_COLUMNS = _core.lesion_csv_columns().strip(",").split(",")
# With split_touching, the objects' rows end in these.
_SPLIT_COLUMNS = _core.split_csv_columns().strip(",").split(",")
# One row per lesion (``lesion_rows``, ``skotula-measure --lesions``).
_LESION_ROW_COLUMNS = _core.lesions_csv_header().decode("ascii").strip().split(",")
_WHOLE_COLUMNS = ("object", "pixels", "left", "top", "width", "height", "hole_pixels", "holes", "lesion_pixels",
                  "lesions", "lesion", "parent")
_FLOAT_COLUMNS = ("area_mm2", "centroid_x", "centroid_y", "perimeter_px", "perimeter_mm", "circularity",
                  "hull_area_px", "solidity", "feret_max_px", "mean_r", "mean_g", "mean_b", "lesion_area_mm2",
                  "severity")
# Columns the CSV leaves empty without a scale.
_EMPTY_WITHOUT_SCALE = ("area_mm2", "perimeter_mm", "lesion_area_mm2")


def _is_float_column(name: str) -> bool:
    # With taught classes, each leaf's class_<name>_share too.
    return name in _FLOAT_COLUMNS or (name.startswith("class_") and name.endswith("_share"))


class ObjectRows(Sequence):
    """The objects of one picture, held as numpy columns (about 160 bytes an
    object) and read as a list of dicts.

    ``rows[i]`` is the dict of the i-th object (numbered ``i + 1`` among
    those kept) with the columns of the objects CSV, typed as a reader of
    the CSV types them (``file`` str, whole numbers int, the others float,
    an empty area None); each dict is made when asked for, so holding the
    rows costs the columns only. ``len``, iteration, slicing and ``==``
    with a list of dicts behave as for that list.

    Attributes
    ----------
    file : str
        The picture, as the rows name it.
    columns : dict of str to numpy.ndarray
        One array of shape (objects,) per column but ``file``, in the CSV's
        order: int64 for object, pixels, left, top, width, height,
        hole_pixels and holes; float64 for area_mm2 and perimeter_mm (NaN
        where the CSV leaves them empty), centroid_x, centroid_y,
        perimeter_px, circularity, hull_area_px, solidity, feret_max_px,
        mean_r, mean_g and mean_b (the CSV's three decimals read as float
        does); bool for touches_edge. The README names each formula. With
        a lesion rule, also int64 lesion_pixels and lesions, float64
        lesion_area_mm2 and severity. The same class holds ``lesion_rows``,
        with the lesions CSV's columns (int64 lesion).
    """

    def __init__(self, file: str, columns: Dict[str, np.ndarray], names: Optional[List[str]] = None):
        self.file = file
        self.columns = columns
        self._names = list(names) if names is not None else list(_OBJECT_COLUMNS)

    def __len__(self) -> int:
        return len(self.columns["object"])

    def _dict(self, i: int) -> Row:
        row: Row = {"file": self.file}
        for name, column in self.columns.items():
            value = column[i]
            if _is_float_column(name):
                row[name] = None if np.isnan(value) else float(value)
            elif name == "flags":
                row[name] = str(value)
            else:
                row[name] = int(value)
        return {name: row[name] for name in self._names}

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self._dict(i) for i in range(*index.indices(len(self)))]
        i = int(index)
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError("object index out of range")
        return self._dict(i)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, (ObjectRows, list, tuple)):
            return len(self) == len(other) and all(a == b for a, b in zip(self, other))
        return NotImplemented

    def __repr__(self) -> str:
        return f"ObjectRows({self.file!r}, {len(self)} objects)"

    def frame(self) -> Any:
        """The objects as a pandas DataFrame, one row per object, the
        columns of the objects CSV (``file`` categorical)."""
        import pandas as pd

        data: Dict[str, Any] = {"file": pd.Categorical([self.file] * len(self))}
        data.update(self.columns)
        return pd.DataFrame(data)[self._names]


def _object_rows(file: str, lines: Union[bytes, List[bytes]], all_names: Optional[List[str]] = None) -> ObjectRows:
    # The lines as the objects CSV holds them, read by pandas' C reader into
    # columns, then kept as plain arrays. Every line names `file` (the row's
    # own), so that column is skipped rather than read into a string each.
    # `lines` is one bytes object or the binding's list of pieces, each
    # ending at a line's end; a piece is let go of (taken out of the list)
    # once read, so the text and the columns are never both whole.
    import pandas as pd

    pieces = lines if isinstance(lines, list) else [lines]

    all_names = list(_OBJECT_COLUMNS) if all_names is None else all_names
    names = [name for name in all_names if name != "file"]
    dtypes: Dict[str, Any] = {name: np.float64 if _is_float_column(name) else np.int64 for name in names
                              if name in _WHOLE_COLUMNS or _is_float_column(name) or name.startswith("class_")}
    dtypes.update(touches_edge=np.int64)
    if "flags" in names:
        dtypes.update(flags=object)
    if "page" in names:
        dtypes.update(page=np.int64)
    # In pieces, so that the reader's own buffers stay small beside the
    # columns, each piece put straight into its place in columns made once
    # for every line (no second copy of the columns to join them).
    count = sum(piece.count(b"\n") for piece in pieces)
    columns = {name: np.empty(count, bool if name == "touches_edge" else dtypes[name]) for name in names}
    at = 0
    pieces.reverse()
    while pieces:
        piece = pieces.pop()
        if not piece:
            continue
        with pd.read_csv(io.BytesIO(piece), header=None, names=all_names, usecols=names, dtype=dtypes,
                         keep_default_na=False,
                         na_values={name: [""] for name in _EMPTY_WITHOUT_SCALE if name in names},
                         float_precision="round_trip",
                         encoding="utf-8", chunksize=1 << 14) as reader:
            for table in reader:
                rows = len(table)
                for name in names:
                    column = table[name].to_numpy()
                    columns[name][at:at + rows] = column != 0 if name == "touches_edge" else column
                at += rows
        del piece
    if at != count:
        # A file name with a line break in it (quoted) ends no line.
        columns = {name: column[:at].copy() for name, column in columns.items()}
    return ObjectRows(file, columns, all_names)


def _with_page(names: List[str], row: Row) -> List[str]:
    # With pages, the objects and lesions lines carry the page after file.
    return names[:1] + ["page"] + names[1:] if "page" in row else names


def _row(outcome: Tuple[Any, ...], split: bool = False) -> Union[Row, PictureError]:
    file, result = outcome[0], outcome[1]
    if isinstance(result, str):
        return PictureError(file, result, outcome[2])
    row = dict(result)
    with_lesions = "lesion_rule" in row
    # With taught classes, each leaf's class columns end its line, named and
    # ordered as the picture's.
    class_columns = [name for name in row if name.startswith("class_") and name.endswith(("_pixels", "_share"))]
    if outcome[2] is not None:
        row["object_rows"] = _object_rows(file, outcome[2], _with_page(
            list(_OBJECT_COLUMNS) + (list(_LESION_COLUMNS) if with_lesions else []) + class_columns
            + (list(_SPLIT_COLUMNS) if split else []), row))
    if len(outcome) > 3 and outcome[3] is not None:
        row["lesion_rows"] = _object_rows(file, outcome[3], _with_page(list(_LESION_ROW_COLUMNS), row))
    return row


def _pages(value: Union[None, int, str], name: str) -> List[str]:
    # --pages as the program reads it: "all", N or "N-M".
    if value is None:
        return []
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise TypeError(f"{name} is a whole number or a text such as 'all' or '2-5', not {type(value).__name__}")
    return [f"--pages={value}"]


def measure(path: PathLike, limit: Union[str, float, None] = None, slope: Optional[str] = None,
            intercept: Optional[str] = None, calib: Optional[PathLike] = None,
            sha256: bool = True, objects: bool = False, connectivity: int = 8,
            min_object_pixels: int = 0, min_object_area: Optional[float] = None,
            rule: str = "packed", region: Optional[Region] = None, scale: Optional[str] = None,
            reference_area: Optional[float] = None, reference: Optional[str] = None,
            reference_rule: Optional[str] = None, reference_limit: Optional[str] = None,
            reference_shape: Optional[str] = None, strict_scale: bool = False,
            lesion_rule: Optional[str] = None, lesion_limit: Union[str, float, None] = None,
            min_lesion_pixels: int = 0, min_lesion_area: Optional[float] = None,
            reference_measure: Optional[str] = None, perspective: Optional[str] = None,
            classes: Union[None, ClassModel, PathLike] = None,
            stain_vectors: Optional[PathLike] = None, page: Optional[int] = None, above: bool = False,
            lesion_above: bool = False, *,
            labels: Optional[PathLike] = None, geojson: Optional[PathLike] = None,
            imagej_rois: Optional[PathLike] = None, overwrite: bool = False, marks: Optional[str] = None,
            marks_at=None, split_touching: bool = False, split_solidity: Optional[float] = None,
            split_depth: Optional[float] = None) -> Row:
    """Measure one picture file.

    The file is decoded as rows and scanned as they come, so memory follows
    the picture's width, not its height; the file is read once.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        A BMP, JPEG, PNG or TIFF file (its content decides the format).
    limit : str, int, float or numpy scalar, optional
        The limit as ``skotula-measure --limit`` reads it: a text such as
        "120", "99.5" or "99,5", or a number (a float as its shortest
        decimal text, ``repr``); 0 to 256 for packed colour and brightness,
        the colour index's range for the others (see `rule`). Default: the
        rule's own, "225" for packed colour and brightness, "0" for ngrdi,
        gli and exg, "70" for hue.
    slope, intercept : str, optional
        The calibration texts as typed in skotula (both or neither).
    calib : str, bytes or os.PathLike, optional
        A calib.cfg file to read the calibration from instead. With neither,
        the calib.cfg beside the skotula-measure of the same build or
        install as this package, as that program reads it (wherever Python
        was started from), else the program's default calibration.
    sha256 : bool, default True
        Compute the file's SHA-256 (from the same read that decodes it);
        False leaves ``sha256`` empty.
    objects : bool, default False
        Also group the dark pixels into objects (connected regions), as
        ``skotula-measure --objects`` does: the row gains ``objects``,
        ``object_pixels`` and ``object_area_mm2`` and, under the key
        ``object_rows``, an `ObjectRows`: read as a list with one dict per
        object holding the columns of the objects CSV (file, object,
        pixels, area_mm2, left, top, width, height, centroid_x,
        centroid_y, touches_edge, hole_pixels), held as numpy columns
        (``.columns``, about 90 bytes an object; ``.frame()`` gives a
        pandas DataFrame).
    connectivity : {8, 4}, default 8
        8 joins pixels touching at a corner, 4 only across a side.
    min_object_pixels : int, default 0
        Leave out objects of fewer pixels (the dark counts do not change).
    min_object_area : float, optional
        Likewise, keeping an object when slope * pixels >= this many mm2.
    rule : {"packed", "brightness", "ngrdi", "gli", "exg", "hue", "hdab-dab", "hdab-h", "he-h", "he-e", "stain"}, default "packed"
        Which value of a pixel is compared with the limit, as
        ``skotula-measure --rule``; a pixel is dark when its value is below
        the limit (for the stain rules: positive when the stain's optical
        density, in thousandths, is above it; limit -100 to 100). "packed": the packed colour R + 256 G + 65536 B against
        the packed grey of the limit (the program's own rule), limit 0 to
        256; "brightness": (299 R + 587 G + 114 B) / 1000 rounded, 0 to 255,
        limit 0 to 256; "ngrdi": (G - R) / (G + R), 0 where G + R = 0, limit
        -1 to 1; "gli": (2G - R - B) / (2G + R + B), 0 where the sum is 0,
        limit -1 to 1; "exg": 2G - R - B, limit -510 to 510; "hue": the HSV
        hue angle in degrees, 0 <= h < 360, 0 for greys, limit 0 to 360.
        The colour indices are compared with the limit exactly, as
        fractions.
    region : (left, top, width, height) or str, optional
        Count only this rectangle, in pixels from the top-left corner, as
        ``skotula-measure --region L,T,W,H`` (the text form is accepted
        too). It must lie inside the picture. With `objects`, the objects
        are those of the rectangle alone (``touches_edge`` is about its
        edges), given in the picture's own pixel coordinates.
    scale : {"calibration", "dpi", "reference"}, optional
        Where mm2 per pixel comes from, as ``skotula-measure --scale``:
        "dpi" takes (25.4 / dpi_x) * (25.4 / dpi_y) from the file's own
        resolution tags (a file without one fails). With any scale given,
        the row gains ``scale`` and ``mm2_per_pixel``.
    reference_area : float, optional
        The area in mm2 of a reference object in every picture
        (``--reference-area``), from 1e-6 to 1e9 (ValueError otherwise):
        mm2 per pixel is this over its pixels. Goes
        with `reference` ("largest" or "smallest" object after the floor)
        or with `reference_rule` and `reference_limit` (the largest object
        of the pixels that rule marks). The row gains
        ``reference_pixels``, ``reference_box`` and ``scale_flag``.
    reference_shape : {"any", "square", "disc", "rectangle:WxH"}, optional
        The reference's expected shape, checked for ``scale_flag``;
        ``"rectangle:40x25"`` a rectangle of those sides in mm, whose
        area W x H is then the reference's (`reference_area` may be left
        out).
    reference_measure : {"edges", "pixels"}, optional
        As ``--reference-measure``: a square, rectangle or disc reference's area from
        its fitted outline (``"edges"``, the default) or its pixels. With
        edges the row gains ``reference_sides``, ``tilt_deg``,
        ``scale_mm2_per_pixel`` and ``perspective``.
    perspective : {"auto", "off"}, optional
        As ``--perspective``: a square or rectangle reference's corners also correct the
        camera's tilt (``"auto"``, the default) or only give the scale.
    marks, marks_at : optional
        As ``--marks WxH --marks-at``: four marks at the corners of a
        rectangle of W x H mm (``marks="150x100"``) whose centres in pixels
        (``marks_at``, four (x, y) pairs or eight numbers, clockwise from the
        top-left mark) give the scale and correct the tilt, in place of a
        reference object. Without `marks_at` each picture's marks are found
        as ``--marks`` alone finds them (the dark disc nearest each corner)
        and left out of its objects and dark pixels.
    strict_scale : bool, default False
        A picture whose scale is flagged fails instead.
    lesion_rule : {"packed", "brightness", "ngrdi", "gli", "exg", "hue"}, optional
        With `lesion_limit`, as ``skotula-measure --lesion-rule
        --lesion-limit``: the objects are leaves, and a dark pixel whose
        value by this rule is below `lesion_limit` is a lesion pixel. The
        row gains ``lesion_pixels``, ``lesion_area_mm2`` (slope times
        lesion_pixels, no intercept), ``severity`` (lesion_pixels over the
        leaves' pixels: dark_pixels, or object_pixels under an objects
        floor), ``lesion_rule`` and ``lesion_limit``; with `objects`,
        ``object_rows`` gains the columns lesion_pixels, lesion_area_mm2,
        severity and lesions, and the row gains ``lesion_rows``: an
        `ObjectRows` with one dict per lesion, the columns of
        ``skotula-measure --lesions`` (file, object, lesion, pixels,
        area_mm2, left, top, width, height, centroid_x, centroid_y,
        touches_edge).
    lesion_limit : str, float or int, optional
        The lesion rule's limit, read as `limit` is for that rule; without
        it, the rule's default limit (as for `limit`: 0 for ngrdi, gli and
        exg, 70 for hue).
    min_lesion_pixels : int, default 0
        Lesions of fewer pixels are specks, not lesions: not counted and
        not lesion pixels.
    min_lesion_area : float, optional
        Likewise in mm2 at the calibration's slope.
    classes : ClassModel, str or os.PathLike, optional
        Colour classes taught by example (`train_classes`, or a model file
        saved by ``skotula-measure --save-classes``) instead of rules and
        limits, as ``skotula-measure --classes``: a pixel is leaf when its
        class is not background and lesion when it is a symptom; the row
        gains the lesion columns and ``classes_file``, ``classes_hash``,
        ``class_<name>_pixels`` and ``class_<name>_share`` (symptom classes);
        with `objects`, each of ``object_rows`` gains the same columns for
        its leaf (its pixels of each class, int64; each symptom class's
        pixels over the leaf's pixels, float64), as the objects CSV.
        Not with `rule`, `limit` or `lesion_rule`.
    stain_vectors : str, bytes or os.PathLike, optional
        A lab's own stains for the rule "stain", as ``skotula-measure
        --stain-vectors``: a text file of two or three lines ``name r g b``
        (optical densities); the rule measures the first line's stain.
    page : int, optional
        The page of a multi-page TIFF to measure, from 1, as
        ``skotula-measure --pages N``: the row gains ``page`` (and the
        object and lesion rows a ``page`` column). A page the file does not
        have raises PictureError saying how many it has. Default: the first
        page, and no ``page`` key.
    above, lesion_above : bool, default False
        As ``skotula-measure --above`` and ``--lesion-above``: the rule (the
        lesion rule) selects the pixels whose value is at or above its limit
        instead of below it. `limit` and `lesion_limit` may also be
        ``"otsu"``, as ``--limit otsu``: each picture's own limit by Otsu's
        method (the lesion rule's within the leaves), written in the row's
        ``limit`` (``lesion_limit``).
    labels, geojson, imagej_rois : str, bytes or os.PathLike, optional
        With `objects`, also write the objects out, the same bytes as
        ``skotula-measure --labels``, ``--geojson`` and ``--imagej-rois``:
        the label picture (a TIFF: 0 background, N on object N's pixels,
        16-bit or past 65,535 objects 32-bit), the outlines as a GeoJSON
        FeatureCollection (pixel corners, x right, y down; each polygon's
        area its ``pixels``) and ImageJ's ROI set (a zip of ``N.roi``, each
        covering ``pixels + hole_pixels``). Each appears when the picture is
        done; an input or a file of another kind is never replaced.
    overwrite : bool, default False
        Replace an export file already there (as ``--overwrite``).
    split_touching : bool, default False
        With `objects`, split touching objects as ``skotula-measure
        --split-touching``: an object whose solidity is below
        `split_solidity` (default 0.95) is split by a watershed of its
        distance transform, a part for each maximum at least `split_depth`
        pixels (default 2.5) above the pass that joins it to a higher one.
        The parts are the rows (numbered in reading order), and each row of
        ``object_rows`` gains ``parent`` (int64: the object's number before
        splitting, the same in all its parts) and ``flags`` (str:
        ``"split-too-large"`` for an object the memory budget left whole).
        Not with the exports.
    split_solidity, split_depth : float, optional
        As ``--split-solidity`` (above 0, at most 1) and ``--split-depth``
        (pixels, above 0).

    Returns
    -------
    dict
        The keys and values of the row ``skotula-measure --format json``
        writes for the file, in the same order: numbers as int or float,
        texts as str, an area too large for a number as None; with
        `objects`, also ``object_rows`` (and with a lesion rule
        ``lesion_rows``). ``rule`` and ``region`` (empty
        without one) tell what was measured, ``calibration`` where the slope
        and intercept came from: the calib.cfg's path, ``"options"`` or
        ``"defaults"``.

    Raises
    ------
    PictureError
        The picture cannot be measured, or the region reaches outside it;
        ``reason`` is the batch program's.
    ValueError
        Bad settings (a whole number out of its range too), with the batch
        program's reason; a path holding a NUL byte.
    TypeError
        A setting of the wrong type.
    OSError
        An export file could not be written (the row is lost with it).
    KeyboardInterrupt
        The call was interrupted; the picture's measuring stops with it.
    """
    object_arguments = _objects(objects, connectivity, min_object_pixels, min_object_area)
    taught = _ClassesOption(classes)
    try:
        rule_arguments = _rule(rule, region, _scale(scale, reference_area, reference, reference_rule,
                                                    reference_limit, reference_shape, strict_scale,
                                                    reference_measure, perspective, marks, marks_at)
                               + _lesions(lesion_rule, lesion_limit, min_lesion_pixels, min_lesion_area)
                               + taught.options
                               + _stain_vectors(stain_vectors)
                               + _pages(_whole(page, "page") if page is not None else None, "page")
                               + _above(above, lesion_above)
                               + _exports(labels, geojson, imagej_rois, overwrite)
                               + _split(split_touching, split_solidity, split_depth))
        limit, slope, intercept, calib_text = _settings(limit, slope, intercept, calib)
        row = taught.row(_row(_core.measure(_path_bytes(path), limit, slope, intercept, calib_text, bool(sha256),
                                            object_arguments, rule_arguments), bool(split_touching)))
    finally:
        taught.close()
    if isinstance(row, PictureError):
        raise row
    return row


def measure_many(paths: Iterable[PathLike], jobs: Optional[int] = None, *, limit: Union[str, float, None] = None,
                 slope: Optional[str] = None, intercept: Optional[str] = None,
                 calib: Optional[PathLike] = None, sha256: bool = True,
                 recursive: bool = False, objects: bool = False, connectivity: int = 8,
                 min_object_pixels: int = 0, min_object_area: Optional[float] = None,
                 rule: str = "packed", region: Optional[Region] = None,
                 progress: bool = True, scale: Optional[str] = None,
                 reference_area: Optional[float] = None, reference: Optional[str] = None,
                 reference_rule: Optional[str] = None, reference_limit: Optional[str] = None,
                 reference_shape: Optional[str] = None,
                 strict_scale: bool = False,
                 report: Optional[PathLike] = None,
                 lesion_rule: Optional[str] = None, lesion_limit: Union[str, float, None] = None,
                 min_lesion_pixels: int = 0,
                 min_lesion_area: Optional[float] = None,
                 reference_measure: Optional[str] = None,
                 perspective: Optional[str] = None,
                 classes: Union[None, ClassModel, PathLike] = None,
                 stain_vectors: Optional[PathLike] = None,
                 pages: Union[None, int, str] = None, above: bool = False,
                 lesion_above: bool = False, marks: Optional[str] = None,
                 marks_at=None, split_touching: bool = False, split_solidity: Optional[float] = None,
                 split_depth: Optional[float] = None) -> List[Union[Row, PictureError]]:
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
    limit, slope, intercept, calib, sha256, objects, connectivity, min_object_pixels, min_object_area, rule, region, stain_vectors
        As for `measure`; a region outside a picture fails that picture
        only.
    lesion_rule, lesion_limit, min_lesion_pixels, min_lesion_area
        As for `measure`.
    scale, reference_area, reference, reference_rule, reference_limit, reference_shape, strict_scale, reference_measure, perspective, marks, marks_at
        As for `measure`; each picture's mm2 per pixel is also checked
        against the median of the pictures before it in input order
        (``scale_flag`` "run"), as ``skotula-measure`` checks it.
    recursive : bool, default False
        Also take pictures from folders inside the folders.
    pages : int or str, optional
        A row per page of each multi-page TIFF, as ``skotula-measure
        --pages``: ``"all"``, a page N or ``"N-M"``, from 1. Each row gains
        ``page``; a page asked for that a file does not have gives a
        `PictureError` with ``page`` set, saying how many the file has.
        Default: the first page of each file, and no ``page`` key.
    progress : bool, default True
        Show the batch program's progress bar, ``[#####.....] 7/20  0:12``
        (pictures done, pictures in all, time taken), on standard error
        while the run lasts, when standard error is a terminal or a
        notebook's output; nothing elsewhere. False shows none.
    report : str, bytes or os.PathLike, optional
        Also write the review report there, as ``skotula-measure --report``
        does (an HTML page ending in .html or .htm, its thumbnails in the
        folder beside it, made as the pictures stream), and give each row a
        ``flags`` key: the picture's own flags, identifiers separated by
        spaces. Read the page's data back with `read_report`.
    split_touching, split_solidity, split_depth : optional
        As for `measure`: touching objects split, each object row with
        ``parent`` and ``flags``.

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
        path holding a NUL byte; a `report` the program would not write
        (not .html, a picture, an input, or an existing file or folder that
        is not an earlier report), before anything is measured.
    KeyboardInterrupt
        The run was interrupted (Ctrl-C, a notebook's "Interrupt kernel"):
        it stops within about a second, the pictures being
        measured at their next band, and returns nothing (nor any report).

    Warns
    -----
    RuntimeWarning
        A thumbnail or the report itself could not be written (the rows are
        still returned).
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths is a list of paths; for one picture use measure()")
    object_arguments = _objects(objects, connectivity, min_object_pixels, min_object_area)
    taught = _ClassesOption(classes)
    rule_arguments = _rule(rule, region, _scale(scale, reference_area, reference, reference_rule,
                                                reference_limit, reference_shape, strict_scale,
                                                reference_measure, perspective, marks, marks_at)
                           + _lesions(lesion_rule, lesion_limit, min_lesion_pixels, min_lesion_area)
                           + taught.options
                           + _stain_vectors(stain_vectors)
                           + _pages(pages, "pages")
                           + _above(above, lesion_above)
                           + _split(split_touching, split_solidity, split_depth))
    path_list = [_path_bytes(p) for p in paths]
    jobs_text = None if jobs is None else str(_whole(jobs, "jobs"))
    limit, slope, intercept, calib_text = _settings(limit, slope, intercept, calib)
    report_text = None
    call = ""
    if report is not None:
        # A NUL would end the name early: another file, or none at all.
        report_text = _readable(os.fsdecode(_path_bytes(report, "report")), "report")
        given = {"limit": limit, "slope": slope, "intercept": intercept, "calib": calib, "recursive": recursive,
                 "objects": objects, "rule": rule, "region": region, "lesion_rule": lesion_rule,
                 "lesion_limit": lesion_limit, "min_lesion_pixels": min_lesion_pixels or None,
                 "min_lesion_area": min_lesion_area}
        defaults = {"limit": "225", "recursive": False, "objects": False, "rule": "packed"}
        settings = "".join(f", {name}={value!r}" for name, value in given.items()
                           if value is not None and defaults.get(name) != value)
        call = f"skotula.measure_many({[os.fsdecode(p) for p in path_list]!r}{settings}, report={report_text!r})"
    bar = ProgressBar(sys.stderr, enabled=progress)

    def show(done: int, total: int) -> None:
        bar.total = total
        bar.draw(done)

    try:
        outcomes, _, problems = _core.measure_many(path_list, jobs_text, limit, slope, intercept, calib_text,
                                                   bool(sha256), bool(recursive), object_arguments, rule_arguments,
                                                   show if bar.enabled else None, report_text, call)
    finally:
        bar.clear()
        taught.close()
    for problem in problems:
        warnings.warn(problem, RuntimeWarning, stacklevel=2)
    return [taught.row(_row(outcome, bool(split_touching))) for outcome in outcomes]


# What a report page starts with (report::ReportWriter::signature()), and
# the most read_report reads: far beyond a run's page of ~1 KB a picture.
_REPORT_SIGNATURE = b"<!DOCTYPE html>\n<!-- skotula review report -->\n"
_REPORT_LIMIT = 1 << 30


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
        `path` is not a regular file (a pipe, a device, a folder), is
        larger than a report of skotula may be (1 GiB), or is not a
        review report of skotula (its first line and mark, UTF-8 text,
        the block).
    OSError
        The file cannot be opened or read.
    """
    import json
    import stat

    name = os.fsdecode(_path_bytes(path))
    not_ours = f"{name} is not a review report of skotula"
    # Opened without waiting (a pipe with no writer would hang the open)
    # and judged by what was opened, not by the name again.
    fd = os.open(_path_bytes(path), os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        info = os.fstat(fd)
    except OSError:
        os.close(fd)
        raise
    if not stat.S_ISREG(info.st_mode):
        os.close(fd)
        raise ValueError(f"{name} is not a regular file (a pipe, a device or a folder); {not_ours}")
    if info.st_size > _REPORT_LIMIT:
        os.close(fd)
        raise ValueError(f"{name} is larger than a report may be ({info.st_size} bytes); {not_ours}")
    with os.fdopen(fd, "rb") as page:
        raw = page.read(_REPORT_LIMIT + 1)
    if len(raw) > _REPORT_LIMIT or not raw.startswith(_REPORT_SIGNATURE):
        raise ValueError(not_ours)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError(f"{not_ours}: not UTF-8 text") from None
    opening = '<script type="application/json" id="skotula-report-data">'
    start = text.find(opening)
    end = text.find("</script>", start)
    if start < 0 or end < 0:
        raise ValueError(f"{not_ours}: its data block is missing")
    try:
        data = json.loads(text[start + len(opening):end])
    except json.JSONDecodeError as error:
        raise ValueError(f"{not_ours}: its data block does not read ({error.msg})") from None
    if not isinstance(data, dict):
        raise ValueError(f"{not_ours}: its data block is not an object")
    return data


def fit(references: Iterable[Tuple[PathLike, float]], limit: Union[str, float] = "225") -> Dict[str, Any]:
    """Fit the calibration to pictures of known area, as ``skotula-measure --fit``.

    Each picture is measured at `limit`; the line area = slope * dark pixels
    + intercept is fitted to the known areas by least squares (through the
    origin for a single reference), its slope and intercept rounded to the
    precision calibration texts are read in.

    Parameters
    ----------
    references : iterable of (path, area_mm2)
        Reference pictures and their known dark areas in mm2 (positive).
    limit : str, int, float or numpy scalar, default "225"
        As for `measure`.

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
        or bad settings; a path holding a NUL byte.
    KeyboardInterrupt
        The fit was interrupted; the measuring stops with it.
    """
    if limit is None:
        raise TypeError("limit is a number or its text (str), not None")
    limit = _limit_text(limit)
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
    ValueError
        A path holding a NUL byte.
    """
    file, result = _core.read(_path_bytes(path))
    if isinstance(result, str):
        raise PictureError(file, result)
    return result


def _pixels(rgb: Any) -> np.ndarray:
    array = np.asarray(rgb)
    # 16-bit samples stored big-endian (as PNG stores them) are the same
    # numbers: read in this machine's order.
    if array.dtype.kind == "u" and array.dtype.itemsize == 2 and not array.dtype.isnative:
        array = array.astype(np.uint16)
    return array


def dark_mask(rgb: np.ndarray, limit: Union[str, float, None] = None, rule: str = "packed",
              stain_vectors: Optional[PathLike] = None) -> np.ndarray:
    """Which pixels of an array the program counts as dark.

    Parameters
    ----------
    rgb : array_like of uint8 or uint16, shape (height, width, 3), (height, width, 4) or (height, width)
        Channels R, G, B; R, G, B and alpha (ignored, as for files); or grey,
        a value v counting as the colour (v, v, v) (also (height, width, 1),
        and grey and alpha (height, width, 2)). uint16 samples are taken to 8
        bits as the decoders take 16-bit samples: round(v * 255 / 65535),
        halves up. Any memory layout (a strided view is read as it stands,
        without a copy).
    limit : str, int, float or numpy scalar, optional
        As for `measure`: the batch program's reading of a limit, by
        default the rule's own.
    rule : {"packed", "brightness", "ngrdi", "gli", "exg", "hue", "hdab-dab", "hdab-h", "he-h", "he-e", "stain"}, default "packed"
        As for `measure`: for a stain rule, True where the pixel is positive.
    stain_vectors : str, bytes or os.PathLike, optional
        As for `measure`, with the rule "stain".

    Returns
    -------
    numpy.ndarray
        bool, shape (height, width): True where the pixel is dark.

    Raises
    ------
    TypeError
        `rgb` is of another dtype than uint8 or uint16 (named in the
        message), or `limit` is neither a number nor a text.
    ValueError
        `rgb` is of another shape, a limit the batch program refuses, or an
        unknown rule, with the batch program's reason.
    """
    limit = _limit_text(limit)
    return _core.dark_mask(_pixels(rgb), limit, _rule(rule, None, _stain_vectors(stain_vectors)))


def count_dark(rgb: np.ndarray, limit: Union[str, float, None] = None, rule: str = "packed",
               stain_vectors: Optional[PathLike] = None) -> Tuple[int, int]:
    """Count the dark and light pixels of an array by the program's rule.

    Parameters
    ----------
    rgb : array_like of uint8 or uint16
        As for `dark_mask`: colour, colour and alpha, or grey.
    limit, rule, stain_vectors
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
    limit = _limit_text(limit)
    dark, light = _core.count_dark(_pixels(rgb), limit, _rule(rule, None, _stain_vectors(stain_vectors)))
    return dark, light


def suggest_limit(path_or_array: Union[PathLike, np.ndarray], rule: str = "packed",
                  region: Optional[Region] = None) -> Optional[Union[int, float]]:
    """The limit Otsu's method suggests, as ``skotula-measure --suggest-limit``.

    The pixels are sorted by the rule into bins whose edges are limits: for
    packed colour and brightness the 256 steps between the whole limits 0 to
    256, for ngrdi and gli bins 0.01 wide from -1 to 1.01, for exg bins 1
    wide from -510 to 511, for hue bins of 1 degree from 0 to 360. The
    suggestion is the inner edge that splits them into a dark and a light
    class with the largest variance between the two (the smallest such edge
    on a tie), in the rule's units. Nothing is measured besides.

    Parameters
    ----------
    path_or_array : str, bytes, os.PathLike or numpy.ndarray
        A picture file, streamed as rows as `measure` reads it, or an array
        of pixels as `dark_mask` takes them: colour, colour and alpha, or
        grey, uint8 or uint16, any memory layout.
    rule : {"packed", "brightness", "ngrdi", "gli", "exg", "hue", "hdab-dab", "hdab-h", "he-h", "he-e"}, default "packed"
        As for `measure`; the published stains' densities are binned by
        hundredths from -5 to 5, the end bins taking what lies beyond.
    region : (left, top, width, height) or str, optional
        Only the pixels of this rectangle count; it must lie inside the
        picture.

    Returns
    -------
    int, float or None
        The suggested limit: an int for packed colour, brightness, exg and
        hue, a float of two decimals for ngrdi and gli (``str()`` of it is
        the limit text ``--suggest-limit`` prints); None when no limit
        separates anything (a picture of one colour, or of no pixels).

    Raises
    ------
    PictureError
        The file cannot be read, or the region reaches outside it, with the
        batch program's reason.
    ValueError
        An unknown rule or a malformed region, with the batch program's
        reason; for an array, also a region outside it or an array of
        another shape; a path holding a NUL byte.
    TypeError
        An array of another dtype than uint8 or uint16, or a setting of the
        wrong type.
    KeyboardInterrupt
        The call on a file was interrupted.
    """
    rule_arguments = _rule(rule, region)
    if isinstance(path_or_array, np.ndarray):
        return _core.suggest_for_array(_pixels(path_or_array), rule_arguments)
    file, result = _core.suggest_for_file(_path_bytes(path_or_array), rule_arguments)
    if isinstance(result, str):
        raise PictureError(file, result)
    return result
