#!/usr/bin/python3
"""The memory --report takes for many small pictures: skotula-measure on
1,000 and on 10,000 small pictures, each with and without --report, one
job; each run's peak resident memory (from wait4), and what --report adds
a picture (the difference between the two runs with a report, over the
9,000 pictures between them). The cards wait in a temporary file until the
page is written a card at a time, so that figure is what memory keeps of a
picture for the run's flags and plots (the target: about 1 KB a picture,
flat however many pictures; it was about 10 KB when the page was made in
memory: 10,000 pictures took 126 MB with --report against 31 MB without).

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/report/report_memory_bench.py build/release/batch/skotula-measure

Writes the pictures once into /tmp/skotula-report-memory-bench.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

FOLDER = "/tmp/skotula-report-memory-bench"


def write_bmp(path, seed):
    """A 24 x 16 24-bit BMP of grey stripes, a little different each."""
    width, height = 24, 16
    row_bytes = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(height):
        grey = 20 if (y + seed) % 5 == 0 else 235
        rows.append(bytes([grey] * (width * 3)) + b"\0" * (row_bytes - width * 3))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def pictures(count):
    folder = os.path.join(FOLDER, str(count))
    if not os.path.isdir(folder) or len(os.listdir(folder)) != count:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for i in range(count):
            write_bmp(os.path.join(folder, f"p{i:05d}.bmp"), i)
    return folder


def peak_kib(program, arguments):
    process = subprocess.Popen([program, *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} {' '.join(arguments)}: status {os.waitstatus_to_exitcode(status)}")
    return usage.ru_maxrss


def main():
    program = sys.argv[1]
    peaks = {}
    with tempfile.TemporaryDirectory(prefix="skotula-report-memory-") as out:
        for count in (1000, 10000):
            folder = pictures(count)
            plain = peak_kib(program, ["--jobs", "1", "--format", "csv", folder])
            reported = peak_kib(program, ["--jobs", "1", "--format", "csv", "--report",
                                          os.path.join(out, f"r{count}.html"), folder])
            peaks[count] = (plain, reported)
            print(f"{count:6d} pictures: {plain / 1024:7.1f} MiB without --report, "
                  f"{reported / 1024:7.1f} MiB with it")
    plain = (peaks[10000][0] - peaks[1000][0]) * 1024 / 9000
    reported = (peaks[10000][1] - peaks[1000][1]) * 1024 / 9000
    print(f"a picture more: {plain:.0f} bytes without --report, {reported:.0f} with it; "
          f"--report adds {reported - plain:.0f} bytes a picture (target about 1 KB)")


if __name__ == "__main__":
    main()
