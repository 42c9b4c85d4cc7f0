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


# (address, threads) while the runner's own threads measure (--local).
local_worker = None


def _worker():
    """(address, threads) of the worker running this task."""
    if local_worker is not None:
        return local_worker
    try:
        from distributed import get_worker

        worker = get_worker()
        return worker.address, worker.state.nthreads
    except (ImportError, ValueError, AttributeError):
        return "", 1


def with_objects_file(arguments, target, option=b"--objects"):
    """`arguments` with the file of every `option` (--objects, --report)
    replaced by `target` (bytes), up to a "--"."""
    out = []
    replace_next = False
    ended = False
    for argument in arguments:
        if replace_next:
            out.append(target)
            replace_next = False
        elif not ended and argument == option:
            out.append(argument)
            replace_next = True
        elif not ended and argument.startswith(option + b"="):
            out.append(option + b"=" + target)
        else:
            ended = ended or argument == b"--"
            out.append(argument)
    return out


def _card(page):
    """(the picture's entry in a one-picture report's data, thumbnail bytes
    or b"") from the report `page` (bytes path) a worker's run wrote; both
    are gone afterwards. None when the run wrote no report."""
    folder = page[:-len(b".html")] + b"_files"
    try:
        if not os.path.exists(page):
            return None
        import json

        with open(page, encoding="utf-8") as text:
            html = text.read()
        opening = '<script type="application/json" id="skotula-report-data">'
        start = html.index(opening) + len(opening)
        pictures = json.loads(html[start:html.index("</script>", start)])["pictures"]
        if len(pictures) != 1:
            return None
        picture = pictures[0]
        thumbnail = b""
        if picture.get("thumbnail"):
            with open(os.path.join(os.path.dirname(page), os.fsencode(picture["thumbnail"])), "rb") as image:
                thumbnail = image.read()
        return picture, thumbnail
    finally:
        if os.path.exists(page):
            os.remove(page)
        import shutil

        shutil.rmtree(folder, ignore_errors=True)


def _without_report_summary(errors, page):
    """The run's messages without the report's summary line, which is the
    client's to print for the whole run."""
    lead = b"skotula-measure: report " + page + b":"
    return b"".join(line for line in errors.splitlines(keepends=True) if not line.startswith(lead))


def measure_group(paths, sizes, pages, exports, arguments, calibration, separator, objects, report=False,
                  lesions=False):
    """Run the batch program on each of `paths` (bytes, as the client listed
    them, resolved in this worker's working folder) with the client's
    `arguments` and settled `calibration` (slope, intercept, source).
    `sizes` holds each file's size in bytes as the client listed it (None
    where unknown): a file of another size here is not measured. `pages`
    holds each picture's page with --pages (the run measures that page
    alone), or 0 each without. `exports` holds each picture's export files
    (labels, geojson, rois; b"" for none) as the client planned them, or None
    each without: the run writes them itself, as skotula-measure does for
    one picture.

    With `report`, each run also writes a one-picture report in a scratch
    folder, whose card (the entry of its data block and the thumbnail) is
    sent back for the client's report. With `lesions`, the run's --lesions
    file goes to a scratch file too, and its bytes come back.

    Returns
    -------
    (worker address, [(status, output bytes, error bytes, objects bytes or None, unseen reason, size here,
                       mm2 per pixel from a reference or None, card, lesions bytes or None)])
        `unseen reason` is the listing's reason (such as "no such file or
        folder") when the path names nothing on this worker, else None, so
        the client can tell a filesystem the workers do not share from a
        damaged picture. `size here` is the file's size on this worker when
        it differs from the client's (and the file was not measured), else
        None. `card` is the picture's report card (its entry in the data of a
        one-picture report, and its thumbnail's bytes) with `report`, else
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
                out.append((1, b"", b"", None, None, here, None, None, None))
                continue
        objects_file = None
        run_arguments = arguments
        if objects:
            objects_file = os.path.join(_scratch_folder(), f"objects-{uuid.uuid4().hex}.csv").encode()
            run_arguments = with_objects_file(arguments, objects_file)
        lesions_file = None
        if lesions:
            lesions_file = os.path.join(_scratch_folder(), f"lesions-{uuid.uuid4().hex}.csv").encode()
            run_arguments = with_objects_file(run_arguments, lesions_file, b"--lesions")
        if exports[index] is not None:
            for option, target in zip((b"--labels", b"--geojson", b"--imagej-rois"), exports[index]):
                if target:
                    run_arguments = with_objects_file(run_arguments, target, option)
        report_page = None
        if report:
            report_page = os.path.join(_scratch_folder(), f"report-{uuid.uuid4().hex}.html").encode()
            run_arguments = with_objects_file(run_arguments, report_page, b"--report")
        card = None
        try:
            status, output, errors, scales = _rows.run_batch(run_arguments, [path], calibration, separator, budget,
                                                             pages[index])
            if report_page is not None:
                errors = _without_report_summary(errors, report_page)
                card = _card(report_page)
            object_lines = None
            if objects_file is not None and os.path.exists(objects_file):
                with open(objects_file, "rb") as lines:
                    object_lines = lines.read()
            lesion_lines = None
            if lesions_file is not None and os.path.exists(lesions_file):
                with open(lesions_file, "rb") as lines:
                    lesion_lines = lines.read()
        finally:
            # The objects file and the settings file beside it; the lesions file.
            made_files = [objects_file, objects_file + b".json"] if objects_file is not None else []
            made_files += [lesions_file] if lesions_file is not None else []
            for made in made_files:
                if os.path.exists(made):
                    os.remove(made)
        out.append((status, output, errors, object_lines, _unseen_reason(path) if status != 0 else None, None,
                    scales[0] if scales else None, card, lesion_lines))
    return address, out


def _unseen_reason(path):
    if os.path.lexists(path):
        return None
    listed, _ = _rows.collect([path], False)
    return (listed[0][2] if listed and listed[0][2] else None) or "no such file or folder"


def version():
    """The version of skotula this process measures with."""
    import skotula

    return skotula.__version__
