#!/usr/bin/python3
"""skotula-measure with the reference's outline and the perspective correction
against the same run by the reference's pixels without it.

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/batch/tilt_correction_bench.py build/release/batch/skotula-measure

Writes a 24-megapixel JPEG (quality 90, with noise) once into /tmp/skotula-perspective-bench:
leaves on paper and a 20 mm square seen by a camera tilted 12 degrees, so the
correction is made. Then runs the program on it, one job, csv, with --objects:
--perspective off --reference-measure pixels and the defaults (the square's
pixels kept as the file is read once, the dark pixels counted in tiles, every
area corrected), alternating, several rounds so load from other
processes hits both alike, and prints each side's processor time as a ratio to
the first (best of the rounds) and its peak resident memory.
"""

import os
import resource
import subprocess
import sys

FOLDER = "/tmp/skotula-perspective-bench"
ROUNDS = 15

MAKE = r"""
import numpy as np, sys
from PIL import Image
w, h = 6000, 4000
tilt = np.radians(12)
f = float(w)
# plane (mm) -> picture: K [r1 r2 t], a turn about the picture's x axis.
r = np.array([[1, 0, 0], [0, np.cos(tilt), -np.sin(tilt)], [0, np.sin(tilt), np.cos(tilt)]])
k = np.array([[f, 0, w / 2], [0, f, h / 2], [0, 0, 1]])
g = k @ np.column_stack([r[:, 0], r[:, 1], [0, 0, 600.0]])
inv = np.linalg.inv(g)
ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
xs += 0.5
ys += 0.5
den = inv[2, 0] * xs + inv[2, 1] * ys + inv[2, 2]
px = (inv[0, 0] * xs + inv[0, 1] * ys + inv[0, 2]) / den
py = (inv[1, 0] * xs + inv[1, 1] * ys + inv[1, 2]) / den
del xs, ys, den
dark = (px >= -200) & (px < -180) & (py >= -130) & (py < -110)
rng = np.random.default_rng(5)
placed = 0
while placed < 40:
    cx, cy = rng.uniform(-220, 220), rng.uniform(-100, 150)
    if abs(cx + 190) < 70 and abs(cy + 120) < 70:
        continue  # clear of the square, which stays the smallest object
    a, b = rng.uniform(15, 30, 2)
    dark |= ((px - cx) / a) ** 2 + ((py - cy) / b) ** 2 <= 1
    placed += 1
rgb = np.full((h, w, 3), 236, np.uint8)
rgb[dark] = (40, 90, 30)
# A camera's noise, so the file decodes as a photo does.
rgb = np.clip(rgb.astype(np.int16) + rng.integers(-12, 13, (h, w, 1), dtype=np.int16), 0, 255).astype(np.uint8)
Image.fromarray(rgb).save(sys.argv[1], quality=90)
"""

COMMON = ["--reference-area", "400", "--reference", "smallest", "--reference-shape", "square",
          "--min-object-pixels", "20000"]
SIDES = {
    "pixels, perspective off": COMMON + ["--perspective", "off", "--reference-measure", "pixels"],
    "edges, perspective auto": COMMON,
}


def run(program, picture, extra):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(["/usr/bin/time", "-f", "%M", program, "--format", "csv", "--jobs", "1", "--limit",
                           "120", "--objects", os.path.join(FOLDER, "objects.csv"), "--overwrite", *extra, picture],
                          capture_output=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode not in (0,):
        sys.exit(f"{extra}: status {done.returncode}: {done.stderr.decode()}")
    peak = int(done.stderr.decode().strip().splitlines()[-1])
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), peak, done.stdout.decode()


def main():
    program = sys.argv[1]
    os.makedirs(FOLDER, exist_ok=True)
    picture = os.path.join(FOLDER, "photo.jpg")
    if not os.path.exists(picture):
        subprocess.run(["/usr/bin/python3", "-c", MAKE, picture], check=True)
    best = {name: float("inf") for name in SIDES}
    peaks = {}
    for _ in range(ROUNDS):
        for name, extra in SIDES.items():
            cpu, peak, out = run(program, picture, extra)
            best[name] = min(best[name], cpu)
            peaks[name] = peak
            if "auto" in name and "corrected" not in out:
                sys.exit(f"the correction was not made: {out}")
    base = best["pixels, perspective off"]
    print(f"{'side':<26}{'cpu s':>8}{'ratio':>8}{'peak MiB':>10}")
    for name in SIDES:
        print(f"{name:<26}{best[name]:>8.2f}{best[name] / base:>8.2f}{peaks[name] / 1024:>10.1f}")


if __name__ == "__main__":
    main()
