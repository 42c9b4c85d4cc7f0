#!/usr/bin/python3
"""The window on a 60,000 x 60,000 slide: opened, and level 0 measured with
"Measuring the slide", against reading level 0 through OpenSlide alone in
bands of 1024 rows, side by side, with each one's peak resident memory
against the window's bound of 500 MiB.

Run by hand after building (Release or RelWithDebInfo) the targets
slide_window_bench and slide_bands_bench:

    /usr/bin/python3 bench/main_window/slide_window_bench.py \
        build/test/bench/main_window/slide_window_bench build/test/bench/decoding/slide_bands_bench [side]

Writes once, into /tmp/skotula-slide-window-bench, a pyramidal tiled TIFF
(levels by 4 x, deflated 256 x 256 tiles, mostly glass with a round
stained section whose noisy stain keeps it some 400 MB on disk, against
10.8 GB of pixels) with slide_window_bench's own libtiff
writer. Then, alternating for ROUNDS rounds so that load from other
processes hits both alike, the baseline (OpenSlide, 1024-row bands,
nothing done with the rows) and the window (offscreen: open the slide,
then "Calculate area"). Prints each side's best wall time, the ratio, and
each side's peak resident memory (ru_maxrss, by /usr/bin/time), and the
window's own figures after opening and after measuring (VmHWM).
"""

import os
import subprocess
import sys

FOLDER = "/tmp/skotula-slide-window-bench"
ROUNDS = 2
BOUND_MIB = 500


def timed(command):
    """Wall seconds, peak KiB and standard output of a command, by /usr/bin/time."""
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + command, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=environment)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    seconds, kib = result.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib), result.stdout


def main():
    window, baseline = sys.argv[1], sys.argv[2]
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 60000
    os.makedirs(FOLDER, exist_ok=True)
    path = os.path.join(FOLDER, f"slide-{side}.tif")
    if not os.path.exists(path):
        print(f"writing {path} ...", flush=True)
        subprocess.run([window, "write", path + ".part", str(side)], check=True)
        os.replace(path + ".part", path)
    print(f"{path}: {os.path.getsize(path) / 2**20:.1f} MiB on disk, level 0 {side} x {side}")
    best, memory, told = {}, {}, ""
    for _ in range(ROUNDS):
        for name, command in (("openslide 1024-row bands", [baseline, path, "1024"]),
                              ("window: open and measure", [window, "window", path])):
            seconds, kib, output = timed(command)
            best[name] = min(best.get(name, seconds), seconds)
            memory[name] = max(memory.get(name, 0), kib)
            if command[0] == window:
                told = output
    base = best["openslide 1024-row bands"]
    for name in best:
        print(f"{name:26s} {best[name]:8.2f} s  ratio {best[name] / base:5.2f}  peak {memory[name] / 1024:7.1f} MiB")
    print("the window's last run:\n  " + "\n  ".join(told.strip().splitlines()))
    peak = memory["window: open and measure"] / 1024
    print(f"window peak {peak:.1f} MiB: {'within' if peak <= BOUND_MIB else 'OVER'} the bound of {BOUND_MIB} MiB")


if __name__ == "__main__":
    main()
