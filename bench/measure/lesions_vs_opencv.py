#!/usr/bin/python3
"""The lesion layer against OpenCV's connectedComponentsWithStats.

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/measure/lesions_vs_opencv.py build/release/bench/measure/lesion_labelling_bench

A 6000 x 4000 scan of leaves (with holes and specks) and a lesion mask over it
(round spots of every size, inside the leaves and across their edges, and
grain): the lesion layer's own cost is the time of the leaves with their
lesions less the time of the leaves alone, measured in one process, best of
the repeats; OpenCV labels the lesion mask (leaves AND lesions) on one
thread in another process. Prints both, their ratio (target <= 1), the
lesion mask alone in the labeller for comparison, and each one's peak memory.
"""

import os
import subprocess
import sys

import cv2
import numpy as np

WIDTH, HEIGHT = 6000, 4000
REPEATS = 3
FOLDER = "/tmp/skotula-lesions-bench"

OPENCV_SIDE = r"""
import re, sys, time
import cv2, numpy as np
cv2.setNumThreads(1)
leaves, lesions, width, height, repeats, connectivity = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
mask = np.fromfile(leaves, dtype=np.uint8).reshape(height, width) & np.fromfile(lesions, dtype=np.uint8).reshape(height, width)
best = 1e30
for _ in range(repeats):
    start = time.process_time()
    count, labels, stats, centroids = cv2.connectedComponentsWithStats(mask, connectivity=connectivity, ltype=cv2.CV_32S)
    best = min(best, time.process_time() - start)
    del labels, stats, centroids
peak = re.search(r"VmHWM:\s+(\d+)", open("/proc/self/status").read()).group(1)
print(f"seconds={best:.4f} objects={count - 1} peak_rss_kib={peak}")
"""


def masks(seed):
    rng = np.random.default_rng(seed)
    leaves = np.zeros((HEIGHT, WIDTH), np.uint8)
    lesions = np.zeros((HEIGHT, WIDTH), np.uint8)
    for _ in range(60):
        centre = (int(rng.integers(0, WIDTH)), int(rng.integers(0, HEIGHT)))
        axes = (int(rng.integers(150, 500)), int(rng.integers(80, 300)))
        cv2.ellipse(leaves, centre, axes, float(rng.uniform(0, 180)), 0, 360, 1, -1)
        for _ in range(int(rng.integers(0, 6))):
            hole = (centre[0] + int(rng.integers(-60, 60)), centre[1] + int(rng.integers(-40, 40)))
            cv2.circle(leaves, hole, int(rng.integers(5, 30)), 0, -1)
    for x, y in rng.integers(0, [WIDTH, HEIGHT], size=(20000, 2)):
        leaves[y:y + 2, x:x + 2] = 1
    for x, y in rng.integers(0, [WIDTH, HEIGHT], size=(30000, 2)):
        cv2.circle(lesions, (int(x), int(y)), int(rng.integers(1, 25)), 1, -1)
    lesions |= (rng.random((HEIGHT, WIDTH)) < 0.02).astype(np.uint8)
    return leaves, lesions


def parse(line):
    return {key: float(value) for key, value in (item.split("=") for item in line.split())}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench = sys.argv[1]
    os.makedirs(FOLDER, exist_ok=True)
    leaves_path, lesions_path = os.path.join(FOLDER, "leaves.raw"), os.path.join(FOLDER, "lesions.raw")
    leaves, lesions = masks(1)
    leaves.tofile(leaves_path)
    lesions.tofile(lesions_path)
    del leaves, lesions
    for connectivity in (8, 4):
        size = [str(WIDTH), str(HEIGHT), str(REPEATS), str(connectivity)]
        ours = parse(subprocess.run([bench, leaves_path, lesions_path, *size], check=True, capture_output=True,
                                    text=True).stdout)
        theirs = parse(subprocess.run([sys.executable, "-c", OPENCV_SIDE, leaves_path, lesions_path, *size],
                                      check=True, capture_output=True, text=True).stdout)
        if ours["lesion_objects"] != theirs["objects"]:
            sys.exit(f"connectivity {connectivity}: {ours['lesion_objects']:.0f} lesions, OpenCV {theirs['objects']:.0f}")
        layer = ours["both_seconds"] - ours["leaves_seconds"]
        print(f"connectivity {connectivity}, {ours['lesions']:.0f} lesions: lesion layer {layer:.3f} s "
              f"(leaves with lesions {ours['both_seconds']:.3f} s less leaves alone {ours['leaves_seconds']:.3f} s), "
              f"OpenCV on the lesion mask {theirs['seconds']:.3f} s, ratio {layer / theirs['seconds']:.2f} "
              f"(target <= 1); the lesion mask alone in the labeller {ours['lesion_mask_seconds']:.3f} s; "
              f"peak memory {ours['peak_rss_kib'] / 1024:.0f} MiB (three masks held), "
              f"OpenCV {theirs['peak_rss_kib'] / 1024:.0f} MiB")
    for path in (leaves_path, lesions_path):
        os.remove(path)


if __name__ == "__main__":
    main()
