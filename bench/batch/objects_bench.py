#!/usr/bin/python3
"""skotula-measure with --objects against the same run without it.

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/batch/objects_bench.py build/release/batch/skotula-measure

Writes a 24-megapixel scan of leaves on paper (leaves with holes, specks,
grain) as a JPEG and as a 24-bit BMP once into /tmp/skotula-objects-bench,
then runs the program on each, one job, with and without --objects
(alternating, several rounds, so load from other processes hits both alike)
and prints the ratio of processor times (best of the rounds; the targets
are at most 1.15 for the JPEG and 1.6 for the BMP) and each run's peak
resident memory.

Then the memory of a tall picture: a 2000 x 200000 PNG of 2.7 million specks under one
ring that encloses them all (every object waits for the ring, which ends
last), and the same picture without the ring, both with --objects.

    /usr/bin/python3 bench/batch/objects_bench.py --waiting PROGRAM

The shapes that make finished objects wait in the temporary file: a 1000 x
40000 PNG with a dark line down column 0 beside 9,960,000 single-pixel
specks, and a 3300 x 3300 PNG with a one-pixel frame round 2.7 million
specks; each against the same specks without the line or frame (nothing
waits), alternating, best of three: processor time ratio (target <= 1.5)
and peak memory of each.

The cost of the shape and colour columns: --objects of this program against
--objects of a build without them (the baseline), on the 24-megapixel JPEG
of leaves and on a 4000 x 6000 PNG of noise at 50 % (each pixel dark or light
at random: the most objects and corners a picture has), alternating, best
of six: processor time ratio (target <= 1.2) and peak memory of each
(target within 1.2 times).

    /usr/bin/python3 bench/batch/objects_bench.py --shape BASELINE PROGRAM

The labeller against an earlier build of it (the baseline: say, the last
build before a change to the labeller's core or parts): --objects, and
--objects with the lesion rule ngrdi 0 and --lesions, on the 24-megapixel
JPEG of leaves and the 4000 x 6000 noise, each in both connectivities,
alternating, best of five: processor time ratio (target <= 1.03) and peak
memory ratio (target <= 1.05), and whether the two wrote the same bytes.

    /usr/bin/python3 bench/batch/objects_bench.py --against BASELINE PROGRAM

The objects written out: --objects with --labels, with --geojson and with
--imagej-rois against --objects alone, on the 24-megapixel JPEG of leaves,
alternating, best of three: processor time ratio (targets <= 1.3) and peak
memory of each. Then the three together on a 30000 x 30000 PNG of 2500
leaves (lesions_bench.py's huge picture, made once in its folder): peak
memory (target: within 100 MiB), against --objects alone.

    /usr/bin/python3 bench/batch/objects_bench.py --exports PROGRAM

Splitting touching objects: --objects --split-touching against --objects
alone, alternating, best of five: on a 24-megapixel JPEG of leaves that
are all solid (discs apart, no holes; specks under the floor), where
nothing is split and the picture is read once (target <= 1.05), and on
the JPEG of leaves above (overlapping ellipses with holes: objects looked
at, some split, the picture read twice), for the record; peak memory of
each.

    /usr/bin/python3 bench/batch/objects_bench.py --split PROGRAM
"""

import os
import subprocess
import sys

FOLDER = "/tmp/skotula-objects-bench"
ROUNDS = 3


# The pictures are made by a child process, so this one stays small: a
# program's peak memory as the system reports it also counts the pages of the
# process that started it.
def make(kind, path):
    import cv2
    if kind == "noise":
        import numpy as np
        cv2.imwrite(path, np.where(np.random.default_rng(9).random((4000, 6000)) < 0.5, 0, 255).astype(np.uint8))
    elif kind in ("line", "frame", "line-specks", "frame-specks"):
        cv2.imwrite(path, waiting_specks(kind))
    elif kind == "scan":
        cv2.imwrite(path, scan_of_leaves(), [cv2.IMWRITE_JPEG_QUALITY, 90])
    elif kind == "solid":
        cv2.imwrite(path, scan_of_leaves(solid=True), [cv2.IMWRITE_JPEG_QUALITY, 90])
    else:
        cv2.imwrite(path, tall_specks(kind == "ring"))


def scan_of_leaves(solid=False):
    import cv2
    import numpy as np
    rng = np.random.default_rng(5)
    height, width = 4000, 6000
    paper = 200 + rng.integers(0, 40, size=(height, width), dtype=np.uint8)
    mask = np.zeros((height, width), np.uint8)
    if solid:
        # Discs apart on a grid, no holes: nothing to split.
        for row in range(5):
            for column in range(8):
                cv2.circle(mask, (375 + 750 * column, 400 + 800 * row), int(rng.integers(150, 330)), 1, -1)
    for _ in range(0 if solid else 40):
        centre = (int(rng.integers(300, width - 300)), int(rng.integers(300, height - 300)))
        cv2.ellipse(mask, centre, (int(rng.integers(150, 450)), int(rng.integers(80, 250))),
                    float(rng.uniform(0, 180)), 0, 360, 1, -1)
        for _ in range(int(rng.integers(0, 5))):
            hole = (centre[0] + int(rng.integers(-60, 60)), centre[1] + int(rng.integers(-40, 40)))
            cv2.circle(mask, hole, int(rng.integers(5, 25)), 0, -1)
    for x, y in rng.integers(0, [width, height], size=(3000, 2)):
        mask[y:y + 2, x:x + 2] = 1
    grey = np.where(mask == 1, 40 + rng.integers(0, 40, size=(height, width), dtype=np.uint8), paper)
    return cv2.merge([grey, (grey * 0.9).astype(np.uint8), (grey * 0.8).astype(np.uint8)])


def tall_specks(with_ring):
    import numpy as np
    height, width = 200000, 2000
    picture = np.full((height, width), 255, np.uint8)
    picture[20:height - 20:12, 30:width - 30:12] = 0  # 2.7 million specks
    if with_ring:
        picture[5:8, 5:width - 5] = 0
        picture[height - 8:height - 5, 5:width - 5] = 0
        picture[5:height - 5, 5:8] = 0
        picture[5:height - 5, width - 8:width - 5] = 0
    return picture


def waiting_specks(kind):
    import numpy as np
    width, height = (1000, 40000) if kind.startswith("line") else (3300, 3300)
    picture = np.full((height, width), 255, np.uint8)
    picture[2:height - 2:2, 2:width - 2:2] = 0
    if kind == "line":
        picture[:, 0] = 0
    elif kind == "frame":
        picture[0, :] = picture[-1, :] = picture[:, 0] = picture[:, -1] = 0
    return picture


def waiting(program):
    os.makedirs(FOLDER, exist_ok=True)
    objects = os.path.join(FOLDER, "objects.csv")
    common = ["--jobs", "1", "--format", "csv"]
    for shape, alone, size in (("line", "line-specks", "1000x40000"), ("frame", "frame-specks", "3300x3300")):
        paths = {}
        for kind in (shape, alone):
            paths[kind] = os.path.join(FOLDER, kind + ".png")
            if not os.path.exists(paths[kind]):
                subprocess.run([sys.executable, __file__, "--make", kind, paths[kind]], check=True)
        results = {shape: [], alone: []}
        for _ in range(ROUNDS):
            for kind in (shape, alone):
                results[kind].append(run(program, [*common, "--objects", objects, paths[kind]]))
        waits, plain = min(t for t, _ in results[shape]), min(t for t, _ in results[alone])
        print(f"{size} {shape} + specks: {waits:.2f} s, peak {max(m for _, m in results[shape]):.0f} MiB; "
              f"specks alone: {plain:.2f} s, peak {max(m for _, m in results[alone]):.0f} MiB; "
              f"time ratio {waits / plain:.2f} (target <= 1.5)")
    os.remove(objects)


def shape(baseline, program):
    os.makedirs(FOLDER, exist_ok=True)
    objects = os.path.join(FOLDER, "objects.csv")
    common = ["--jobs", "1", "--format", "csv", "--limit", "120"]
    for name, kind in (("leaves.jpg", "scan"), ("noise.png", "noise")):
        path = os.path.join(FOLDER, name)
        if not os.path.exists(path):
            subprocess.run([sys.executable, __file__, "--make", kind, path], check=True)
        results = {baseline: [], program: []}
        for _ in range(2 * ROUNDS):  # short runs: more rounds against the machine's other load
            for binary in (baseline, program):
                # Neither takes the other's CSV for its own.
                if os.path.exists(objects):
                    os.remove(objects)
                results[binary].append(run(binary, [*common, "--objects", objects, path]))
        before, after = min(t for t, _ in results[baseline]), min(t for t, _ in results[program])
        peak_before, peak_after = (max(m for _, m in results[b]) for b in (baseline, program))
        print(f"{name} --objects: without the shape columns {before:.2f} s, peak {peak_before:.0f} MiB; "
              f"with them {after:.2f} s, peak {peak_after:.0f} MiB; time ratio {after / before:.2f}, "
              f"memory ratio {peak_after / peak_before:.2f} (targets <= 1.2)")
    os.remove(objects)


def against(baseline, program):
    os.makedirs(FOLDER, exist_ok=True)
    rounds = 5
    for name, kind in (("leaves.jpg", "scan"), ("noise.png", "noise")):
        path = os.path.join(FOLDER, name)
        if not os.path.exists(path):
            subprocess.run([sys.executable, __file__, "--make", kind, path], check=True)
        for lesions in (False, True):
            for connectivity in ("8", "4"):
                results, outputs = {baseline: [], program: []}, {}
                for _ in range(rounds):
                    for binary in (baseline, program):
                        made = [os.path.join(FOLDER, f"{tag}-{id(binary)}.csv") for tag in ("objects", "lesions")]
                        arguments = ["--jobs", "1", "--format", "csv", "--limit", "120", "--overwrite",
                                     "--connectivity", connectivity, "--objects", made[0]]
                        if lesions:
                            arguments += ["--lesion-rule", "ngrdi", "--lesion-limit", "0", "--lesions", made[1]]
                        results[binary].append(run(binary, [*arguments, path]))
                        outputs[binary] = [open(f, "rb").read() for f in made if os.path.exists(f)]
                        for f in made:
                            if os.path.exists(f):
                                os.remove(f)
                before, after = min(t for t, _ in results[baseline]), min(t for t, _ in results[program])
                peak_before, peak_after = (max(m for _, m in results[b]) for b in (baseline, program))
                print(f"{name} --objects{' with lesions' if lesions else ''}, connectivity {connectivity}: "
                      f"baseline {before:.2f} s, peak {peak_before:.0f} MiB; this build {after:.2f} s, "
                      f"peak {peak_after:.0f} MiB; time ratio {after / before:.3f} (target <= 1.03), memory ratio "
                      f"{peak_after / peak_before:.3f} (target <= 1.05); "
                      f"{'same bytes' if outputs[baseline] == outputs[program] else 'OUTPUTS DIFFER'}")


def exports(program):
    os.makedirs(FOLDER, exist_ok=True)
    jpeg = os.path.join(FOLDER, "leaves.jpg")
    if not os.path.exists(jpeg):
        subprocess.run([sys.executable, __file__, "--make", "scan", jpeg], check=True)
    objects = os.path.join(FOLDER, "objects.csv")
    common = ["--jobs", "1", "--format", "csv", "--limit", "120", "--overwrite", "--objects", objects,
              "--min-object-pixels", "16"]
    variants = {
        "--objects": [],
        "--labels": ["--labels", os.path.join(FOLDER, "labels.tif")],
        "--geojson": ["--geojson", os.path.join(FOLDER, "objects.geojson")],
        "--imagej-rois": ["--imagej-rois", os.path.join(FOLDER, "rois.zip")],
    }
    results = {name: [] for name in variants}
    for _ in range(ROUNDS):
        for name, extra in variants.items():
            results[name].append(run(program, [*common, *extra, jpeg]))
    base = min(t for t, _ in results["--objects"])
    for name in variants:
        best = min(t for t, _ in results[name])
        print(f"leaves.jpg {name}: {best:.2f} s, ratio {best / base:.2f} against --objects (target <= 1.3); "
              f"peak memory {max(m for _, m in results[name]):.0f} MiB")
    for extra in variants.values():
        if extra:
            os.remove(extra[1])

    huge = os.path.join("/tmp/skotula-lesions-bench", "huge.png")
    if not os.path.exists(huge):
        os.makedirs(os.path.dirname(huge), exist_ok=True)
        made = os.path.join(os.path.dirname(__file__), "lesions_bench.py")
        subprocess.run([sys.executable, made, "--make-huge", huge + ".part.png"], check=True)
        os.rename(huge + ".part.png", huge)
    every = [argument for extra in variants.values() for argument in extra]
    alone = run(program, [*common, huge])
    together = run(program, [*common, *every, huge])
    print(f"30000 x 30000 PNG, 2500 leaves: --objects {alone[0]:.1f} s, peak {alone[1]:.0f} MiB; with --labels, "
          f"--geojson and --imagej-rois {together[0]:.1f} s, peak {together[1]:.0f} MiB (target <= 100 MiB)")
    for extra in variants.values():
        if extra:
            os.remove(extra[1])
    os.remove(objects)
    os.remove(objects + ".json")


def split(program):
    os.makedirs(FOLDER, exist_ok=True)
    objects = os.path.join(FOLDER, "objects.csv")
    common = ["--jobs", "1", "--format", "csv", "--limit", "120", "--overwrite", "--objects", objects,
              "--min-object-pixels", "16"]
    for kind, name, target in (("solid", "solid.jpg", " (target <= 1.05)"), ("scan", "leaves.jpg", "")):
        path = os.path.join(FOLDER, name)
        if not os.path.exists(path):
            subprocess.run([sys.executable, __file__, "--make", kind, path], check=True)
        plain, split_runs = [], []
        for _ in range(5):
            plain.append(run(program, [*common, path]))
            split_runs.append(run(program, [*common, "--split-touching", path]))
        with open(objects) as f:
            parents = [line.rstrip("\r\n").split(",")[-2] for line in f][1:]
        base, best = min(t for t, _ in plain), min(t for t, _ in split_runs)
        print(f"{name}: --objects {base:.2f} s, --split-touching {best:.2f} s, ratio {best / base:.3f}{target}; "
              f"{len(parents)} objects of {len(set(parents))} before splitting; peak memory "
              f"{max(m for _, m in plain):.0f} MiB without, {max(m for _, m in split_runs):.0f} MiB with")
    os.remove(objects)
    os.remove(objects + ".json")


def run(program, arguments):
    """Processor seconds and peak memory (MiB) of one run of the program."""
    pid = os.posix_spawn(program, [program, *arguments], os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} {' '.join(arguments)} failed")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    os.makedirs(FOLDER, exist_ok=True)
    jpeg, bmp = os.path.join(FOLDER, "leaves.jpg"), os.path.join(FOLDER, "leaves.bmp")
    for path in (jpeg, bmp):
        if not os.path.exists(path):
            subprocess.run([sys.executable, __file__, "--make", "scan", path], check=True)
    objects = os.path.join(FOLDER, "objects.csv")
    common = ["--jobs", "1", "--format", "csv", "--limit", "120"]
    for path, target in ((jpeg, 1.15), (bmp, 1.6)):
        plain, counted = [], []
        for _ in range(ROUNDS):
            plain.append(run(program, [*common, path]))
            counted.append(run(program, [*common, "--objects", objects, "--min-object-pixels", "16", path]))
        best_plain = min(t for t, _ in plain)
        best_counted = min(t for t, _ in counted)
        print(f"{os.path.basename(path)}: without --objects {best_plain:.3f} s, with {best_counted:.3f} s, "
              f"ratio {best_counted / best_plain:.2f} (target <= {target}); "
              f"peak memory {max(m for _, m in plain):.0f} MiB without, {max(m for _, m in counted):.0f} MiB with")

    for with_ring in (False, True):
        path = os.path.join(FOLDER, "tall.png")
        subprocess.run([sys.executable, __file__, "--make", "ring" if with_ring else "specks", path], check=True)
        seconds, peak = run(program, [*common, "--objects", objects, path])
        print(f"2000x200000 PNG, 2.7 million specks{' inside one ring' if with_ring else ''}: "
              f"{seconds:.2f} s, peak memory {peak:.0f} MiB")
        os.remove(path)
    os.remove(objects)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--make":
        make(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "--shape":
        shape(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "--against":
        against(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "--exports":
        exports(os.path.abspath(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "--split":
        split(os.path.abspath(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "--waiting":
        waiting(os.path.abspath(sys.argv[2]))
    else:
        main()
