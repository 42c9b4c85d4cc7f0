#!/usr/bin/python3
"""skotula-measure --objects with a lesion rule against the same run without it.

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/batch/lesions_bench.py build/release/batch/skotula-measure [ROUNDS]

Writes a 24-megapixel scan of green leaves with brown spots on paper (leaves
with holes, spots inside them and across their edges, grain) as a JPEG and
as a 24-bit BMP once into /tmp/skotula-lesions-bench, then runs the program
on each, one job, with --objects and with --objects --lesion-rule ngrdi
--lesion-limit 0 --lesions (alternating, several rounds, so load from other
processes hits both alike) and prints the ratio of processor times (best of
the rounds; the targets are at most 1.25 for the JPEG and 1.4 for the BMP)
and of peak resident memory (target at most 1.2).

Then a 30000 x 30000 PNG (900 megapixels, written row by row into the same
folder once: a grid of 2500 leaves, each with a ring-shaped lesion round a
hole and spots at its edge), measured with --objects alone and with the
lesion rule and --lesions: peak memory of each, which follows the width, not
the height.

    /usr/bin/python3 bench/batch/lesions_bench.py --huge PROGRAM
"""

import os
import subprocess
import sys

FOLDER = "/tmp/skotula-lesions-bench"


def make(path):
    # In a child process, so this one stays small: a program's peak memory
    # as the system reports it also counts the pages of the process that
    # started it.
    import cv2
    import numpy as np
    rng = np.random.default_rng(7)
    height, width = 4000, 6000
    leaf = np.zeros((height, width), np.uint8)
    for _ in range(40):
        centre = (int(rng.integers(300, width - 300)), int(rng.integers(300, height - 300)))
        cv2.ellipse(leaf, centre, (int(rng.integers(150, 450)), int(rng.integers(80, 250))),
                    float(rng.uniform(0, 180)), 0, 360, 1, -1)
        for _ in range(int(rng.integers(0, 5))):
            hole = (centre[0] + int(rng.integers(-60, 60)), centre[1] + int(rng.integers(-40, 40)))
            cv2.circle(leaf, hole, int(rng.integers(5, 25)), 0, -1)
    spot = np.zeros((height, width), np.uint8)
    for x, y in rng.integers(0, [width, height], size=(6000, 2)):
        cv2.circle(spot, (int(x), int(y)), int(rng.integers(2, 30)), 1, -1)
    grain = rng.integers(-12, 13, size=(height, width), dtype=np.int16)
    # BGR: paper grey-white, leaves green, spots brown.
    channels = []
    for paper, green, brown in ((230, 40, 36), (232, 140, 72), (228, 60, 120)):
        value = np.where(leaf == 1, np.where(spot == 1, brown, green), paper).astype(np.int16) + grain
        channels.append(np.clip(value, 0, 255).astype(np.uint8))
    cv2.imwrite(path, cv2.merge(channels), [cv2.IMWRITE_JPEG_QUALITY, 90])


def make_huge(path):
    import numpy as np
    import struct
    import zlib
    side, cell = 30000, 600
    y, x = np.mgrid[0:cell, 0:cell]
    d2 = (x - 300) ** 2 + (y - 300) ** 2
    tile = np.zeros((cell, cell, 3), np.uint8)
    tile[:] = (236, 236, 230)
    tile[d2 < 250 ** 2] = (60, 140, 40)
    tile[(d2 < 120 ** 2) & (d2 >= 80 ** 2)] = (120, 72, 36)
    tile[d2 < 40 ** 2] = (236, 236, 230)
    for cx, cy in ((300, 55), (545, 300), (120, 130)):
        tile[(x - cx) ** 2 + (y - cy) ** 2 < 15 ** 2] = (120, 72, 36)
    rows = np.tile(tile, (1, side // cell, 1))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)))
        packer = zlib.compressobj(1)
        for r in range(side):
            data = packer.compress(b"\0" + rows[r % cell].tobytes())
            if data:
                f.write(chunk(b"IDAT", data))
        f.write(chunk(b"IDAT", packer.flush()) + chunk(b"IEND", b""))


def huge(program):
    os.makedirs(FOLDER, exist_ok=True)
    path = os.path.join(FOLDER, "huge.png")
    if not os.path.exists(path):
        subprocess.run([sys.executable, __file__, "--make-huge", path], check=True)
    objects, lesions = os.path.join(FOLDER, "objects.csv"), os.path.join(FOLDER, "lesions.csv")
    common = ["--jobs", "1", "--format", "csv", "--limit", "200", "--overwrite", "--objects", objects]
    plain = run(program, [*common, path])
    with_lesions = run(program, [*common, "--lesion-rule", "ngrdi", "--lesion-limit", "0", "--lesions", lesions, path])
    with open(lesions) as f:
        count = sum(1 for _ in f) - 1
    print(f"30000x30000: --objects {plain[0]:.1f} s, peak {plain[1]:.0f} MiB; with lesions ({count} lesions) "
          f"{with_lesions[0]:.1f} s, peak {with_lesions[1]:.0f} MiB")
    for made in (objects, objects + ".json", lesions):
        os.remove(made)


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
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    os.makedirs(FOLDER, exist_ok=True)
    jpeg, bmp = os.path.join(FOLDER, "leaves.jpg"), os.path.join(FOLDER, "leaves.bmp")
    for path in (jpeg, bmp):
        if not os.path.exists(path):
            subprocess.run([sys.executable, __file__, "--make", path], check=True)
    objects, lesions = os.path.join(FOLDER, "objects.csv"), os.path.join(FOLDER, "lesions.csv")
    common = ["--jobs", "1", "--format", "csv", "--limit", "120", "--overwrite", "--objects", objects,
              "--min-object-pixels", "16"]
    for path, target in ((jpeg, 1.25), (bmp, 1.4)):
        plain, with_lesions = [], []
        for _ in range(rounds):
            plain.append(run(program, [*common, path]))
            with_lesions.append(run(program, [*common, "--lesion-rule", "ngrdi", "--lesion-limit", "0",
                                              "--lesions", lesions, path]))
        best_plain, best_lesions = min(t for t, _ in plain), min(t for t, _ in with_lesions)
        peak_plain, peak_lesions = max(m for _, m in plain), max(m for _, m in with_lesions)
        print(f"{os.path.basename(path)}: --objects {best_plain:.3f} s, with lesions {best_lesions:.3f} s, "
              f"ratio {best_lesions / best_plain:.2f} (target <= {target}); peak memory {peak_plain:.0f} MiB "
              f"without, {peak_lesions:.0f} MiB with, ratio {peak_lesions / peak_plain:.2f} (target <= 1.2)")
    with open(lesions) as f:
        print(f"lesions in the last run: {sum(1 for _ in f) - 1}")
    for made in (objects, objects + ".json", lesions):
        os.remove(made)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--make":
        make(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "--make-huge":
        make_huge(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "--huge":
        huge(os.path.abspath(sys.argv[2]))
    else:
        main()
