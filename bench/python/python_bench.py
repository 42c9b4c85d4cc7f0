"""The Python module against its baselines, in one run, as ratios.

Run by hand from a Release build (the build target python_bench does):
    PYTHONPATH=<build>/python SKOTULA_MEASURE_PROGRAM=<build>/batch/skotula-measure \
        /usr/bin/python3 bench/python/python_bench.py [folder]
Writes twenty 24-megapixel JPEGs into the folder once (default
/tmp/skotula-python-bench). Each comparison alternates its two sides for a
few rounds, so load from other processes hits both alike, and keeps the best
wall time of each. Targets: measure <= 1.05 x skotula-measure --jobs 1;
measure_many(jobs=2) <= 1.05 x skotula-measure --jobs 2; read <= 1.1 x
OpenCV's imread; count_dark >= 10 x faster than the rule in numpy.
"""

import os
import resource
import subprocess
import sys
import time

import numpy as np

import skotula

PROGRAM = os.environ["SKOTULA_MEASURE_PROGRAM"]
PICTURES = 20
WIDTH, HEIGHT = 6000, 4000
ROUNDS = 3


def write_pictures(folder):
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"scan_{k:02}.jpg") for k in range(PICTURES)]
    if all(os.path.exists(p) for p in paths):
        return paths
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    rng = np.random.default_rng(1)
    for k, path in enumerate(paths):
        base = (x * (3 + k) // 97 + y * 5 // 89 + k * 11) % 256
        noise = rng.integers(0, 24, (HEIGHT, WIDTH), dtype=np.int64)
        rgb = np.stack([(base + noise) % 256, (base * 3 + noise) % 256, (255 - base + noise) % 256], axis=2)
        Image.fromarray(rgb.astype(np.uint8)).save(path, quality=90)
    return paths


def cpu_seconds():
    """Processor time of this process (all threads) and its finished children."""
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return time.process_time() + children.ru_utime + children.ru_stime


def best(rounds, *sides):
    """The best wall and processor times of each side, the sides alternating:
    [(wall, cpu), ...]. Processor time varies less with the load of others."""
    walls = [float("inf")] * len(sides)
    cpus = [float("inf")] * len(sides)
    for _ in range(rounds):
        for i, side in enumerate(sides):
            start, start_cpu = time.perf_counter(), cpu_seconds()
            side()
            walls[i] = min(walls[i], time.perf_counter() - start)
            cpus[i] = min(cpus[i], cpu_seconds() - start_cpu)
    return list(zip(walls, cpus))


def program(*arguments):
    subprocess.run([PROGRAM, "--format", "json", *arguments], check=True, stdout=subprocess.DEVNULL)


# Linux keeps a process's peak memory across fork and exec, so a child of
# this (large) process would report this one's peak: a small launcher runs
# the command and reports the peak of its own child.
LAUNCHER = ("import os, subprocess, sys; c = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL); "
            "_, status, usage = os.wait4(c.pid, 0); print(usage.ru_maxrss, os.waitstatus_to_exitcode(status))")


def peak_mib(*command):
    """The peak resident memory of `command` run as a process of its own."""
    done = subprocess.run([sys.executable, "-I", "-c", LAUNCHER, *command], capture_output=True, text=True,
                          check=True)
    peak_kib, status = done.stdout.split()
    if status != "0":
        raise RuntimeError(f"{command} failed with status {status}")
    return int(peak_kib) / 1024


def python_peak_mib(code, path):
    return peak_mib(sys.executable, "-c", f"import skotula, sys; {code}", path)


def report(name, ours, baseline, target):
    print(f"{name:36} wall {ours[0]:7.3f} s / {baseline[0]:7.3f} s = {ours[0] / baseline[0]:6.3f}   "
          f"cpu {ours[1]:7.3f} s / {baseline[1]:7.3f} s = {ours[1] / baseline[1]:6.3f}   ({target})")


def report_speedup(name, ours, baseline, target):
    print(f"{name:36} wall {ours[0]:7.3f} s vs {baseline[0]:7.3f} s: {baseline[0] / ours[0]:5.1f}x faster  "
          f"({target})")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/tmp/skotula-python-bench"
    paths = write_pictures(folder)
    one = paths[0]
    print(f"{PICTURES} JPEGs of {WIDTH} x {HEIGHT} in {folder}; best of {ROUNDS} rounds\n")

    ours, base = best(2 * ROUNDS, lambda: skotula.measure(one), lambda: program("--jobs", "1", one))
    report("measure, one picture", ours, base, "target <= 1.05")

    ours, base = best(2, lambda: skotula.measure_many(paths, jobs=2), lambda: program("--jobs", "2", *paths))
    report("measure_many(jobs=2), 20 pictures", ours, base, "target <= 1.05")

    try:
        import cv2
        ours, base = best(ROUNDS, lambda: skotula.read(one), lambda: cv2.imread(one, cv2.IMREAD_COLOR))
        report("read vs cv2.imread", ours, base, "target <= 1.1")
    except ImportError:
        print("read vs cv2.imread: OpenCV (python3-opencv) is not installed")
    rgb = skotula.read(one)

    def numpy_rule():
        packed = rgb[..., 0].astype(np.int32) + 256 * rgb[..., 1].astype(np.int32) \
            + 65536 * rgb[..., 2].astype(np.int32)
        dark = int(np.count_nonzero(packed < 225 * 65793))
        return dark, packed.size - dark

    assert numpy_rule() == skotula.count_dark(rgb, "225")
    ours, base = best(ROUNDS, lambda: skotula.count_dark(rgb, "225"), numpy_rule)
    report_speedup("count_dark vs the rule in numpy", ours, base, "target >= 10")
    ours, base = best(ROUNDS, lambda: skotula.dark_mask(rgb, "225"), lambda: numpy_rule())
    report_speedup("dark_mask vs the rule in numpy", ours, base, "no target")

    print("\npeak memory of a process measuring one picture (MiB): "
          f"python3 importing skotula {python_peak_mib('pass', one):.0f}, "
          f"skotula.measure {python_peak_mib('skotula.measure(sys.argv[1])', one):.0f}, "
          f"skotula-measure --jobs 1 {peak_mib(PROGRAM, '--jobs', '1', '--format', 'json', one):.0f}, "
          f"skotula.read {python_peak_mib('skotula.read(sys.argv[1])', one):.0f}")


if __name__ == "__main__":
    main()
