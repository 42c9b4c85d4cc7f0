#!/usr/bin/python3
"""skotula-measure with each scale against the same run with the calibration.

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/batch/scale_bench.py build/release/batch/skotula-measure

Writes a 24-megapixel PNG at 300 dpi (leaves on paper and a blue reference
square) once into /tmp/skotula-scale-bench, then runs the program on it, one
job, csv: plain, --scale dpi, --reference largest (labelling the main rule's
objects), --reference-rule (a second rule classified and labelled, its
pixels kept out of the dark ones), alternating, several rounds so load from
other processes hits every side alike, and prints each side's processor
time as a ratio to the plain run (best of the rounds) and its peak resident
memory.
"""

import os
import resource
import subprocess
import sys

FOLDER = "/tmp/skotula-scale-bench"
ROUNDS = 3

MAKE = r"""
import numpy as np, sys
from PIL import Image
rng = np.random.default_rng(5)
rgb = np.full((4000, 6000, 3), 236, np.uint8)
for _ in range(400):
    x, y = rng.integers(0, 5800), rng.integers(600, 3800)
    w, h = rng.integers(20, 200, 2)
    rgb[y:y + h, x:x + w] = (40, 90, 30)
rgb[100:400, 100:400] = (0, 0, 255)
Image.fromarray(rgb).save(sys.argv[1], dpi=(300, 300))
"""

SIDES = {
    "calibration": [],
    "--scale dpi": ["--scale", "dpi"],
    "--reference largest": ["--reference-area", "645.16", "--reference", "largest"],
    "--reference-rule": ["--reference-area", "645.16", "--reference-rule", "brightness", "--reference-limit", "60"],
}


def run(program, picture, extra):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(["/usr/bin/time", "-f", "%M", program, "--format", "csv", "--jobs", "1", "--limit",
                           "120", *extra, picture], capture_output=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode not in (0,):
        sys.exit(f"{extra}: status {done.returncode}: {done.stderr.decode()}")
    peak = int(done.stderr.decode().strip().splitlines()[-1])
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), peak


def main():
    program = sys.argv[1]
    os.makedirs(FOLDER, exist_ok=True)
    picture = os.path.join(FOLDER, "scan.png")
    if not os.path.exists(picture):
        subprocess.run(["/usr/bin/python3", "-c", MAKE, picture], check=True)
    best = {name: float("inf") for name in SIDES}
    peaks = {}
    for _ in range(ROUNDS):
        for name, extra in SIDES.items():
            cpu, peak = run(program, picture, extra)
            best[name] = min(best[name], cpu)
            peaks[name] = peak
    base = best["calibration"]
    print(f"{'side':<22}{'cpu s':>8}{'ratio':>8}{'peak MiB':>10}")
    for name in SIDES:
        print(f"{name:<22}{best[name]:>8.2f}{best[name] / base:>8.2f}{peaks[name] / 1024:>10.1f}")


if __name__ == "__main__":
    main()
