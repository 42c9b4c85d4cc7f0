#!/usr/bin/python3
"""The object labelling against OpenCV's connectedComponentsWithStats.

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/measure/labelling_vs_opencv.py build/release/bench/measure/object_labelling_bench

Both label the same 6000 x 4000 masks on one thread, each in its own process
(so each one's peak resident memory, VmHWM, is its own): a scan of leaves with holes,
specks and leaves cut by the edge, and 50 % noise (the worst case: millions
of tiny objects and holes). Prints processor times (best of the repeats),
their ratio (labeller / OpenCV; at most 1 is the target) and peak memory.
OpenCV's figure covers the labels and the statistics; the labeller also
finds every object's holes, which OpenCV does not. The labeller is timed
twice: as above, and with the shape and colour sums --objects adds (its
rows given with colours and their flags as bits, as the batch program
gives them).
"""

import os
import subprocess
import sys

import cv2
import numpy as np

WIDTH, HEIGHT = 6000, 4000
REPEATS = 3
FOLDER = "/tmp/skotula-labelling-bench"

OPENCV_SIDE = r"""
import re, sys, time
import cv2, numpy as np
cv2.setNumThreads(1)
path, width, height, repeats, connectivity = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
mask = np.fromfile(path, dtype=np.uint8).reshape(height, width)
best = 1e30
for _ in range(repeats):
    start = time.process_time()
    count, labels, stats, centroids = cv2.connectedComponentsWithStats(mask, connectivity=connectivity, ltype=cv2.CV_32S)
    best = min(best, time.process_time() - start)
    del labels, stats, centroids
# VmHWM: this process's own peak (getrusage's also counts the parent's pages from before exec).
peak = re.search(r"VmHWM:\s+(\d+)", open("/proc/self/status").read()).group(1)
print(f"seconds={best:.4f} objects={count - 1} peak_rss_kib={peak}")
"""


def scan_of_leaves(seed):
    rng = np.random.default_rng(seed)
    mask = np.zeros((HEIGHT, WIDTH), np.uint8)
    for _ in range(60):
        centre = (int(rng.integers(0, WIDTH)), int(rng.integers(0, HEIGHT)))
        axes = (int(rng.integers(150, 500)), int(rng.integers(80, 300)))
        angle = float(rng.uniform(0, 180))
        cv2.ellipse(mask, centre, axes, angle, 0, 360, 1, -1)
        for _ in range(int(rng.integers(0, 6))):  # holes eaten into the leaf
            hole = (centre[0] + int(rng.integers(-60, 60)), centre[1] + int(rng.integers(-40, 40)))
            cv2.circle(mask, hole, int(rng.integers(5, 30)), 0, -1)
    specks = rng.integers(0, [WIDTH, HEIGHT], size=(20000, 2))
    for x, y in specks:
        mask[y:y + 2, x:x + 2] = 1
    return mask


def noise(seed):
    return (np.random.default_rng(seed).random((HEIGHT, WIDTH)) < 0.5).astype(np.uint8)


def parse(line):
    return {key: float(value) for key, value in (item.split("=") for item in line.split())}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    labeller = sys.argv[1]
    os.makedirs(FOLDER, exist_ok=True)
    for name, make in (("scan of leaves", lambda: scan_of_leaves(1)), ("50 % noise", lambda: noise(2))):
        path = os.path.join(FOLDER, name.replace(" ", "_").replace("%", "pc") + ".raw")
        make().tofile(path)
        for connectivity in (8, 4):
            ours = parse(subprocess.run([labeller, path, str(WIDTH), str(HEIGHT), str(REPEATS), str(connectivity)],
                                        check=True, capture_output=True, text=True).stdout)
            theirs = parse(subprocess.run([sys.executable, "-c", OPENCV_SIDE, path, str(WIDTH), str(HEIGHT),
                                           str(REPEATS), str(connectivity)],
                                          check=True, capture_output=True, text=True).stdout)
            if ours["objects"] != theirs["objects"]:
                sys.exit(f"{name}, {connectivity}: {ours['objects']:.0f} objects, OpenCV {theirs['objects']:.0f}")
            shaped = parse(subprocess.run([labeller, path, str(WIDTH), str(HEIGHT), str(REPEATS), str(connectivity),
                                           "shape"], check=True, capture_output=True, text=True).stdout)
            print(f"{name}, connectivity {connectivity}, {ours['objects']:.0f} objects: "
                  f"labeller {ours['seconds']:.3f} s (with the shape and colour sums, as --objects: "
                  f"{shaped['seconds']:.3f} s), OpenCV {theirs['seconds']:.3f} s, "
                  f"ratio {ours['seconds'] / theirs['seconds']:.2f} (target <= 1); "
                  f"peak memory labeller {ours['peak_rss_kib'] / 1024:.0f} MiB "
                  f"(own state {ours['state_bytes'] / 2**20:.1f} MiB, the mask {WIDTH * HEIGHT / 2**20:.0f} MiB), "
                  f"OpenCV {theirs['peak_rss_kib'] / 1024:.0f} MiB")
        os.remove(path)


if __name__ == "__main__":
    main()
