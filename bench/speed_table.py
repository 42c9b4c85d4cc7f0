#!/usr/bin/python3
"""The costs of the program's extras, this build beside a baseline build.

Run by hand, with two builds made the same way (the baseline from an older
commit, e.g. `git worktree add /tmp/base COMMIT` built into /tmp/base/build):

    /usr/bin/python3 bench/speed_table.py BASELINE_BUILD BUILD [ROW ...] [--pairs N]

ROW is any of the names below (all when none is given). Each row is a cost
read as a ratio against the same build's own plain run in the same round:

  objects-jpeg   --objects / the plain count, a 24-megapixel JPEG of leaves
  objects-noise  --objects / the plain count, a 24-megapixel PNG of noise at
                 50 %, 8-connected and 4-connected (1.58 million objects)
  lesions        --objects --lesion-rule ngrdi / --objects alone, the leaves
  report         --report / without, 200 JPEGs of 1 megapixel
  marked         --marked / without, the 24-megapixel JPEG of leaves
  cluster        python3 -m skotula.distributed --local 2 / skotula-measure
                 --jobs 2, twenty 24-megapixel JPEGs, the whole command; and
                 the seconds from its start to the first row on its output
  jpeg           the count of the twenty JPEGs (--jobs 1) / TurboJPEG's bare
                 decode of them, each into a fresh buffer, in one process
  python-memory  peak memory of Python's measure(path, objects=True) on a
                 picture of a million objects, and after `import skotula`
  noise-floor    what OpenCV's labelling alone (cv2.connectedComponents and
                 ...WithStats, one thread, the noise picture's dark pixels
                 as a mask in memory) costs, as a ratio against this build's
                 plain count of the noise picture: 1 + its time / the
                 count's, the least an objects row could be with it in
                 place of the labeller (not in the default rows)

The pictures are written once into /tmp/skotula-speed-table. The machine is
shared: every ratio is the median of N alternated pairs (baseline, this
build, baseline, ...; within a pair the two runs alternate too), of
processor time (user + system of the process and its children, not wall
time), and the load average is printed before and after. Each row also
compares the outputs of the two builds byte for byte (cmp): the csv rows,
the objects file, the report's page and thumbnails, the marked copies (and,
when their bytes differ, their pixels).
"""

import ctypes
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

FOLDER = "/tmp/skotula-speed-table"
GOALS = {
    "objects-jpeg": 1.05, "objects-noise 8": 1.6, "objects-noise 4": 2.0, "lesions": 1.1, "report": 1.3,
    "marked": 2.0, "cluster": 1.3, "jpeg": 0.65,
}


# --- the pictures: made by a child process, so this one stays small (a
# program's peak memory as the system reports it counts the pages of the
# process that started it).

def _scan_of_leaves(height=4000, width=6000, seed=5):
    import cv2
    import numpy as np
    rng = np.random.default_rng(seed)
    paper = 200 + rng.integers(0, 40, size=(height, width), dtype=np.uint8)
    mask = np.zeros((height, width), np.uint8)
    scale = width / 6000
    for _ in range(40):
        centre = (int(rng.integers(300, 5700) * scale), int(rng.integers(300, 3700) * scale))
        cv2.ellipse(mask, centre, (int(rng.integers(150, 450) * scale), int(rng.integers(80, 250) * scale)),
                    float(rng.uniform(0, 180)), 0, 360, 1, -1)
        for _ in range(int(rng.integers(0, 5))):
            hole = (centre[0] + int(rng.integers(-60, 60) * scale), centre[1] + int(rng.integers(-40, 40) * scale))
            cv2.circle(mask, hole, max(1, int(rng.integers(5, 25) * scale)), 0, -1)
    for x, y in rng.integers(0, [width, height], size=(int(3000 * scale * scale) + 1, 2)):
        mask[y:y + 2, x:x + 2] = 1
    grey = np.where(mask == 1, 40 + rng.integers(0, 40, size=(height, width), dtype=np.uint8), paper)
    # As bench/batch/objects_bench.py colours its leaves (blue, green, red).
    return cv2.merge([grey, (grey * 0.9).astype(np.uint8), (grey * 0.8).astype(np.uint8)])


def make(kind, path):
    import cv2
    import numpy as np
    if kind == "leaves":
        cv2.imwrite(path, _scan_of_leaves(), [cv2.IMWRITE_JPEG_QUALITY, 90])
    elif kind == "noise":
        cv2.imwrite(path, np.where(np.random.default_rng(9).random((4000, 6000)) < 0.5, 0, 255).astype(np.uint8))
    elif kind == "small":
        os.makedirs(path)
        for i in range(200):
            cv2.imwrite(os.path.join(path, f"leaf{i:03d}.jpg"), _scan_of_leaves(816, 1224, 100 + i),
                        [cv2.IMWRITE_JPEG_QUALITY, 90])
    elif kind == "large":
        os.makedirs(path)
        rng = np.random.default_rng(3)
        y, x = np.mgrid[0:4000, 0:6000]
        base = ((np.sin(x / 310.0) + np.cos(y / 170.0)) * 60 + 128).astype(np.int16)
        for i in range(20):
            grain = rng.integers(-12, 13, size=(4000, 6000), dtype=np.int16)
            grey = np.clip(base + grain + i * 3, 0, 255).astype(np.uint8)
            picture = np.dstack([grey, np.roll(grey, 7 * i, axis=1), grey[::-1]])
            cv2.imwrite(os.path.join(path, f"scan{i:02d}.jpg"), picture, [cv2.IMWRITE_JPEG_QUALITY, 90])
    elif kind == "specks":
        picture = np.full((2000, 2000), 255, np.uint8)
        picture[::2, ::2] = 0  # a million single-pixel objects
        cv2.imwrite(path, picture)


def picture(kind, name):
    path = os.path.join(FOLDER, name)
    if not os.path.exists(path):
        os.makedirs(FOLDER, exist_ok=True)
        partial = path + ".part" + ("" if "." not in name else os.path.splitext(name)[1])
        shutil.rmtree(partial, ignore_errors=True)
        subprocess.run([sys.executable, __file__, "--make", kind, partial], check=True)
        os.rename(partial, path)
    return path


# --- running

class Build:
    def __init__(self, folder, label):
        self.folder = os.path.abspath(folder)
        self.label = label
        self.measure = os.path.join(self.folder, "batch", "skotula-measure")
        self.python = os.path.join(self.folder, "python")
        if not os.access(self.measure, os.X_OK):
            sys.exit(f"no skotula-measure in {self.folder}/batch")


def run(command, env=None, first_line_after=None):
    """(processor seconds of the process and its children, wall seconds,
    peak MiB, seconds to the first output line after the line count
    `first_line_after` or None, the output when read or None)."""
    start = time.monotonic()
    first = None
    if first_line_after is None:
        pid = os.posix_spawn(command[0], command, env or os.environ,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                           (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    else:
        read, write = os.pipe()
        pid = os.posix_spawn(command[0], command, env or os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, write, 1), (os.POSIX_SPAWN_CLOSE, write),
                                           (os.POSIX_SPAWN_CLOSE, read),
                                           (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
        os.close(write)
        lines = 0
        output = []
        with os.fdopen(read, "rb") as out:
            for line in out:
                output.append(line)
                lines += 1
                if lines == first_line_after + 1 and first is None:
                    first = time.monotonic() - start
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) not in (0,):
        sys.exit(f"failed ({os.waitstatus_to_exitcode(status)}): {' '.join(command)}")
    return (usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024, first,
            b"".join(output) if first_line_after is not None else None)


def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)
    return path


def same_files(a, b):
    """An empty text when the files or folders `a` and `b` hold the same
    bytes, else what differs (with the marked copies' pixels compared too)."""
    if os.path.isdir(a):
        # The report folder's marker names its files, in a form that may
        # change between builds: the thumbnails are what is compared.
        names = sorted(n for n in os.listdir(a) if n != ".skotula-report")
        if names != sorted(n for n in os.listdir(b) if n != ".skotula-report"):
            return f"{a} and {b} hold different files"
        return "; ".join(filter(None, (same_files(os.path.join(a, n), os.path.join(b, n)) for n in names)))
    if filecmp.cmp(a, b, shallow=False):
        return ""
    what = f"{os.path.basename(a)} differs"
    if a.endswith(".png"):
        import cv2
        import numpy as np
        pixels_a, pixels_b = (cv2.imread(p, cv2.IMREAD_UNCHANGED) for p in (a, b))
        if np.array_equal(pixels_a, pixels_b):
            what += f" (same pixels; {os.path.getsize(a)} -> {os.path.getsize(b)} bytes)"
    return what


def alternate(builds, pairs, with_run, without_run):
    """Per build: the median ratio of processor time, its runs' medians and
    peak MiB. `with_run`/`without_run` take a build and a round."""
    ratios = {b.label: [] for b in builds}
    times = {b.label: ([], []) for b in builds}
    peaks = {b.label: [0, 0] for b in builds}
    for round_ in range(pairs):
        order = builds if round_ % 2 == 0 else builds[::-1]
        for build in order:
            sides = (with_run, without_run) if round_ % 2 == 0 else (without_run, with_run)
            result = {}
            for side in sides:
                result[side] = side(build, round_)
            ratios[build.label].append(result[with_run][0] / result[without_run][0])
            times[build.label][0].append(result[with_run][0])
            times[build.label][1].append(result[without_run][0])
            peaks[build.label][0] = max(peaks[build.label][0], result[with_run][2])
            peaks[build.label][1] = max(peaks[build.label][1], result[without_run][2])
    return {b.label: (statistics.median(ratios[b.label]), statistics.median(times[b.label][0]),
                      statistics.median(times[b.label][1]), peaks[b.label]) for b in builds}


def show(name, results, note=""):
    base, this = results["baseline"], results["this"]
    goal = GOALS.get(name)
    met = "" if goal is None else ("  goal <= %.2f %s" % (goal, "met" if this[0] <= goal else "NOT met"))
    print(f"{name:16} baseline {base[0]:5.2f}x ({base[1]:.2f} s / {base[2]:.2f} s)   "
          f"this build {this[0]:5.2f}x ({this[1]:.2f} s / {this[2]:.2f} s)   "
          f"this/baseline {this[1] / base[1]:.2f}{met}   peak MiB {base[3][0]:.0f} -> {this[3][0]:.0f}{note}",
          flush=True)


COMMON = ["--jobs", "1", "--format", "csv", "--limit", "120"]

OPENCV_LABELLING = r"""
import statistics, sys, time
import cv2, numpy as np
cv2.setNumThreads(1)
path, connectivity, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
mask = (grey < 120).astype(np.uint8)  # the noise is 0 and 255: the dark pixels at limit 120
for name, label in (("labels", lambda: cv2.connectedComponents(mask, connectivity=connectivity, ltype=cv2.CV_32S)),
                    ("stats", lambda: cv2.connectedComponentsWithStats(mask, connectivity=connectivity,
                                                                       ltype=cv2.CV_32S))):
    times = []
    for _ in range(repeats):
        start = time.process_time()
        result = label()
        times.append(time.process_time() - start)
        del result
    print(name, statistics.median(times), flush=True)
"""


def row_noise_floor(builds, pairs, path):
    this = builds[1]
    plain = statistics.median(run([this.measure, *COMMON, path])[0] for _ in range(pairs))
    for connectivity in (8, 4):
        out = subprocess.run([sys.executable, "-c", OPENCV_LABELLING, path, str(connectivity), str(pairs)],
                             check=True, capture_output=True, text=True).stdout.split()
        seconds = dict(zip(out[0::2], map(float, out[1::2])))
        goal = GOALS[f"objects-noise {connectivity}"]
        print(f"noise-floor {connectivity}    plain count {plain:.3f} s; OpenCV labels only {seconds['labels']:.3f} s "
              f"({1 + seconds['labels'] / plain:.2f}x), with stats {seconds['stats']:.3f} s "
              f"({1 + seconds['stats'] / plain:.2f}x); the row's goal <= {goal:.2f}x", flush=True)


def row_objects(builds, pairs, name, path, extra):
    out = os.path.join(FOLDER, "out")

    def objects_file(build):
        return os.path.join(out, build.label, "objects.csv")

    def with_run(build, _):
        os.makedirs(os.path.join(out, build.label), exist_ok=True)
        return run([build.measure, *COMMON, *extra, "--objects", fresh(objects_file(build)), path])

    def without_run(build, _):
        return run([build.measure, *COMMON, path])

    results = alternate(builds, pairs, with_run, without_run)
    show(name, results, "   " + (same_files(objects_file(builds[0]), objects_file(builds[1])) or "same bytes"))


def row_lesions(builds, pairs, path):
    out = os.path.join(FOLDER, "out")
    lesion = ["--lesion-rule", "ngrdi", "--lesion-limit", "0"]

    def files(build):
        folder = os.path.join(out, build.label)
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, "leaves.csv"), os.path.join(folder, "lesions.csv")

    def with_run(build, _):
        objects, lesions = (fresh(f) for f in files(build))
        return run([build.measure, *COMMON, "--objects", objects, *lesion, "--lesions", lesions, path])

    def without_run(build, _):
        return run([build.measure, *COMMON, "--objects", fresh(os.path.join(out, build.label, "alone.csv")), path])

    results = alternate(builds, pairs, with_run, without_run)
    differ = [same_files(a, b) for a, b in zip(files(builds[0]), files(builds[1]))]
    show("lesions", results, "   " + ("; ".join(filter(None, differ)) or "same bytes"))


def row_report(builds, pairs, folder):
    out = os.path.join(FOLDER, "out")

    def page(build):
        return os.path.join(out, build.label, "report")

    def with_run(build, _):
        fresh(page(build))
        os.makedirs(page(build))
        return run([build.measure, *COMMON, "--report", os.path.join(page(build), "run.html"), folder])

    def without_run(build, _):
        return run([build.measure, *COMMON, folder])

    results = alternate(builds, pairs, with_run, without_run)
    # The page names the build's own program and the time it was made: the
    # thumbnails are compared.
    show("report", results, "   thumbnails: "
         + (same_files(os.path.join(page(builds[0]), "run_files"), os.path.join(page(builds[1]), "run_files"))
            or "same bytes"))


def row_marked(builds, pairs, path):
    out = os.path.join(FOLDER, "out")

    def folder(build):
        return os.path.join(out, build.label, "marked")

    def with_run(build, _):
        return run([build.measure, *COMMON, "--marked", fresh(folder(build)), path])

    def without_run(build, _):
        return run([build.measure, *COMMON, path])

    results = alternate(builds, pairs, with_run, without_run)
    show("marked", results, "   " + (same_files(folder(builds[0]), folder(builds[1])) or "same bytes"))


def row_cluster(builds, pairs, folder):
    firsts = {b.label: [] for b in builds}
    outputs = {}

    def with_run(build, _):
        env = dict(os.environ, PYTHONPATH=build.python)
        command = [sys.executable, "-m", "skotula.distributed", "--local", "2", "--format", "csv", "--limit", "120",
                   folder]
        result = run(command, env=env, first_line_after=1)
        firsts[build.label].append(result[3])
        outputs[build.label] = result[4]
        return result

    def without_run(build, _):
        return run([build.measure, "--jobs", "2", "--format", "csv", "--limit", "120", folder])

    results = alternate(builds, pairs, with_run, without_run)
    first = {label: statistics.median(values) for label, values in firsts.items()}
    same = "same bytes" if outputs["baseline"] == outputs["this"] else "the csv rows differ"
    show("cluster", results, f"   first row after {first['baseline']:.1f} s -> {first['this']:.1f} s (goal <= 3); "
         + same)


_BARE_DECODE = r"""
import ctypes, os, sys, time
tj = ctypes.CDLL("libturbojpeg.so.0")
tj.tjInitDecompress.restype = ctypes.c_void_p
handle = ctypes.c_void_p(tj.tjInitDecompress())
start = time.process_time()
for path in sys.argv[1:]:
    data = open(path, "rb").read()
    w, h, s, c = (ctypes.c_int() for _ in range(4))
    tj.tjDecompressHeader3(handle, data, ctypes.c_ulong(len(data)), ctypes.byref(w), ctypes.byref(h),
                           ctypes.byref(s), ctypes.byref(c))
    out = ctypes.create_string_buffer(w.value * h.value * 4)  # a fresh buffer each picture
    if tj.tjDecompress2(handle, data, ctypes.c_ulong(len(data)), out, w, 0, h, 3, 0) != 0:
        sys.exit("decode failed")
    del out
print(time.process_time() - start)
"""


def row_jpeg(builds, pairs, folder):
    pictures = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    decode = {b.label: [] for b in builds}

    def with_run(build, _):
        return run([build.measure, "--jobs", "1", "--format", "csv", "--limit", "120", folder])

    def without_run(build, _):
        seconds = float(subprocess.run([sys.executable, "-c", _BARE_DECODE, *pictures], capture_output=True,
                                       check=True, text=True).stdout)
        return seconds, seconds, 0, None, None

    show("jpeg", alternate(builds, pairs, with_run, without_run))


_PYTHON_MEMORY = r"""
import resource, sys
import skotula
after_import = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
rows = skotula.measure(sys.argv[1], limit="120", objects=True, sha256=False)
print(after_import, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


def row_python_memory(builds, pairs, path):
    for build in builds:
        env = dict(os.environ, PYTHONPATH=build.python)
        peaks = [subprocess.run([sys.executable, "-c", _PYTHON_MEMORY, path], env=env, capture_output=True,
                                check=True, text=True).stdout.split() for _ in range(max(1, pairs // 2))]
        after_import = statistics.median(float(p[0]) for p in peaks)
        peak = statistics.median(float(p[1]) for p in peaks)
        print(f"python-memory    {build.label}: measure(objects=True) on a million objects: peak {peak:.0f} MiB "
              f"({after_import:.0f} MiB after import){'  goal <= 300 ' + ('met' if peak <= 300 else 'NOT met') if build.label == 'this' else ''}",
              flush=True)


def main():
    arguments = sys.argv[1:]
    pairs = 5
    if "--pairs" in arguments:
        at = arguments.index("--pairs")
        pairs = int(arguments[at + 1])
        del arguments[at:at + 2]
    if len(arguments) < 2:
        sys.exit(__doc__)
    builds = [Build(arguments[0], "baseline"), Build(arguments[1], "this")]
    rows = arguments[2:] or ["objects-jpeg", "objects-noise", "lesions", "report", "marked", "cluster", "jpeg",
                             "python-memory"]
    leaves = picture("leaves", "leaves.jpg")
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    print(f"processor-time ratios, medians of {pairs} alternated pairs; baseline {builds[0].folder}, "
          f"this build {builds[1].folder}", flush=True)
    for row in rows:
        if row == "objects-jpeg":
            row_objects(builds, pairs, "objects-jpeg", leaves, ["--min-object-pixels", "16"])
        elif row == "objects-noise":
            noise = picture("noise", "noise.png")
            row_objects(builds, pairs, "objects-noise 8", noise, [])
            row_objects(builds, pairs, "objects-noise 4", noise, ["--connectivity", "4"])
        elif row == "lesions":
            row_lesions(builds, pairs, leaves)
        elif row == "report":
            row_report(builds, pairs, picture("small", "small"))
        elif row == "marked":
            row_marked(builds, pairs, leaves)
        elif row == "cluster":
            row_cluster(builds, max(1, pairs // 2), picture("large", "large"))
        elif row == "jpeg":
            row_jpeg(builds, pairs, picture("large", "large"))
        elif row == "noise-floor":
            row_noise_floor(builds, pairs, picture("noise", "noise.png"))
        elif row == "python-memory":
            row_python_memory(builds, pairs, picture("specks", "specks.png"))
        else:
            sys.exit(f"no row {row}")
    print("load average after: %.2f %.2f %.2f" % os.getloadavg(), flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--make":
        make(sys.argv[2], sys.argv[3])
    else:
        main()
