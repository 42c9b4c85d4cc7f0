"""The cluster runner against skotula-measure --jobs 2, on a scheduler and two
single-threaded workers started on this machine before the clock starts.

Run by hand (see CMakeLists.txt for the wrapper the build writes):
    distributed_bench [folder]
Writes twenty 24-megapixel JPEGs, 2000 thumbnails (640x480 JPEG) and 2000
tiny PNGs into the folder once (default /tmp/skotula-distributed-bench),
then prints, per set, the wall time of skotula-measure --jobs 2 (the
baseline), of the runner with the grouping of small pictures into tasks and
of the runner with one picture per task, as ratios to the baseline, and the
peak memory of each process. The runner's start (Python, Dask's import, the
connection) is timed on one picture and printed apart: on the tiny pictures
it is nearly all of the run.
Targets: 24 MP at most 1.15, small pictures at most 1.5 (with grouping).
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "python", "distributed"))
import cluster_fixture  # noqa: E402

MEASURE = os.environ["SKOTULA_MEASURE"]
PYTHON_PATH = os.environ["SKOTULA_PYTHONPATH"]


def write_sets(folder):
    """The pictures, each set written once under a temporary name."""
    import cv2
    import numpy as np

    large = os.path.join(folder, "large")
    thumbs = os.path.join(folder, "thumbs")
    small = os.path.join(folder, "small")
    rng = np.random.default_rng(3)
    if not os.path.isdir(large):
        os.makedirs(large + ".part", exist_ok=True)
        # A smooth scene with grain, as a scan compresses, not pure noise.
        y, x = np.mgrid[0:4000, 0:6000]
        base = ((np.sin(x / 310.0) + np.cos(y / 170.0)) * 60 + 128).astype(np.int16)
        for i in range(20):
            grain = rng.integers(-12, 13, size=(4000, 6000), dtype=np.int16)
            grey = np.clip(base + grain + i * 3, 0, 255).astype(np.uint8)
            picture = np.dstack([grey, np.roll(grey, 7 * i, axis=1), grey[::-1]])
            cv2.imwrite(os.path.join(large + ".part", f"scan{i:02d}.jpg"), picture, [cv2.IMWRITE_JPEG_QUALITY, 90])
        os.rename(large + ".part", large)
    if not os.path.isdir(small):
        os.makedirs(small + ".part", exist_ok=True)
        for i in range(2000):
            picture = rng.integers(0, 256, size=(48 + i % 17, 64 + i % 13, 3), dtype=np.uint8)
            cv2.imwrite(os.path.join(small + ".part", f"leaf{i:04d}.png"), picture)
        os.rename(small + ".part", small)
    if not os.path.isdir(thumbs):
        os.makedirs(thumbs + ".part", exist_ok=True)
        y, x = np.mgrid[0:480, 0:640]
        for i in range(2000):
            grey = ((np.sin(x / (20.0 + i % 7)) + np.cos(y / 15.0)) * 60 + 128 + rng.integers(-9, 10, size=(480, 640)))
            picture = np.dstack([np.clip(grey + k * 9, 0, 255).astype(np.uint8) for k in range(3)])
            cv2.imwrite(os.path.join(thumbs + ".part", f"leaf{i:04d}.jpg"), picture, [cv2.IMWRITE_JPEG_QUALITY, 85])
        os.rename(thumbs + ".part", thumbs)


def timed(command):
    """(seconds, peak resident MiB of the process). Started from this small
    process, which holds no pictures: a child's peak counts its parent's
    size at the fork."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, PYTHONPATH=PYTHON_PATH))
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        raise RuntimeError(f"{command[0]} failed")
    return time.perf_counter() - start, usage.ru_maxrss / 1024


def peak_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/tmp/skotula-distributed-bench"
    if len(sys.argv) > 2 and sys.argv[2] == "--write":
        write_sets(folder)
        return
    # Written by a process of its own, so this one stays small.
    subprocess.run([sys.executable, __file__, folder, "--write"], check=True)
    large, thumbs, small = (os.path.join(folder, name) for name in ("large", "thumbs", "small"))
    cluster = cluster_fixture.LocalCluster(PYTHON_PATH, workers=2)
    try:
        runner = ["/usr/bin/python3", "-m", "skotula.distributed", "--scheduler", cluster.address, "--format", "csv"]
        start, _ = timed(runner + [os.path.join(small, "leaf0000.png")])
        start, _ = timed(runner + [os.path.join(small, "leaf0000.png")])
        print(f"runner's start (one tiny picture): {start:.2f} s")
        print(f"{'set':<32}{'wall s':>9}{'ratio':>8}{'peak MiB':>10}")
        for name, pictures in (("20 x 24 MP JPEG", large), ("2000 thumbnails", thumbs), ("2000 tiny PNG", small)):
            timed(runner + [pictures])  # warms the workers and the page cache
            base, base_peak = timed([MEASURE, "--jobs", "2", "--format", "csv", pictures])
            print(f"{name + ': --jobs 2':<32}{base:>9.2f}{1.0:>8.2f}{base_peak:>10.0f}")
            for label, group_pictures in (("cluster", None), ("one per task", "1")):
                if group_pictures:
                    os.environ["SKOTULA_CLUSTER_GROUP_PICTURES"] = group_pictures
                wall, peak = timed(runner + [pictures])
                os.environ.pop("SKOTULA_CLUSTER_GROUP_PICTURES", None)
                print(f"{name + ': ' + label:<32}{wall:>9.2f}{wall / base:>8.2f}{peak:>10.0f}")
        workers = ", ".join(f"{peak_mib(w.pid):.0f}" for w in cluster.live_workers())
        print(f"workers' peak MiB: {workers}")
    finally:
        cluster.stop()


if __name__ == "__main__":
    main()
