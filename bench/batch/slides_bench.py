#!/usr/bin/python3
"""skotula-measure on a 60,000 x 60,000 slide against reading its level 0
through OpenSlide alone in bands of 1024 rows, side by side.

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/batch/slides_bench.py build/test/batch/skotula-measure \
        build/test/bench/decoding/slide_bands_bench [side]

Writes once, into /tmp/skotula-slides-bench, a generic pyramidal TIFF (level
0 side x side, default 60,000, uncompressed 256 x 256 tiles drawn from a few
stained-looking patterns, and a level a quarter as wide) with tifffile, tile
by tile, so the picture is never held. Then, alternating for ROUNDS rounds so
that load from other processes hits both alike: the baseline (OpenSlide,
1024-row bands, nothing done with the rows) and skotula-measure --format csv
(the hdab-dab rule, one job, the file hashed for its sha256) and the table
(the packed rule, no hash): what the program adds to reading the rows. Prints each side's best wall time, the ratio,
and each side's peak resident memory (ru_maxrss).
"""

import os
import subprocess
import sys

import numpy as np
import tifffile

FOLDER = "/tmp/skotula-slides-bench"
ROUNDS = 2


def tiles(side, count, seed):
    rng = np.random.default_rng(seed)
    patterns = []
    for k in range(count):
        tile = np.empty((256, 256, 3), np.uint8)
        tile[:] = (236, 232, 240)
        y, x = np.ogrid[0:256, 0:256]
        for colour in ((215, 130, 185), (120, 80, 50)):
            cy, cx, r = rng.integers(0, 256, 3)
            tile[(y - cy) ** 2 + (x - cx) ** 2 < (r // 2) ** 2] = colour
        patterns.append(tile)
    across = (side + 255) // 256
    for i in range(across * across):
        yield patterns[(i * 7 + i // across) % count]


def write_slide(path, side):
    with tifffile.TiffWriter(path, bigtiff=True) as tiff:
        for level_side, subfile in ((side, 0), (side // 4, 1)):
            tiff.write(tiles(level_side, 16, level_side), shape=(level_side, level_side, 3), dtype=np.uint8,
                       photometric="rgb", tile=(256, 256), resolution=(20000.0, 20000.0),
                       resolutionunit="CENTIMETER", subfiletype=subfile)


def timed(command):
    """Wall seconds and peak KiB of a command, by /usr/bin/time."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + command, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, check=True)
    seconds, kib = result.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib), result.stdout


def main():
    program, baseline = sys.argv[1], sys.argv[2]
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 60000
    os.makedirs(FOLDER, exist_ok=True)
    path = os.path.join(FOLDER, f"slide-{side}.tif")
    if not os.path.exists(path):
        print(f"writing {path} ...", flush=True)
        write_slide(path + ".part", side)
        os.replace(path + ".part", path)
    best = {}
    memory = {}
    for _ in range(ROUNDS):
        for name, command in (("openslide 1024-row bands", [baseline, path, "1024"]),
                              ("skotula-measure table", [program, "-j1", path]),
                              ("skotula-measure csv hdab-dab", [program, "--format", "csv", "-j1", "--rule",
                                                                "hdab-dab", path])):
            seconds, kib, _ = timed(command)
            best[name] = min(best.get(name, seconds), seconds)
            memory[name] = max(memory.get(name, 0), kib)
    base = best["openslide 1024-row bands"]
    for name in best:
        print(f"{name:28s} {best[name]:8.2f} s  ratio {best[name] / base:5.2f}  peak {memory[name] / 1024:7.1f} MiB")


if __name__ == "__main__":
    main()
