"""The marked copy is a PNG any reader takes: its chunks (lengths, CRCs, the
header, the resolution) read by a parser written here, its image data one
zlib stream that Python's zlib inflates to exactly the rows and nothing
after, and its pixels, read by Pillow, the source's with the dark ones in
the marking green. On pictures of one pixel, of a row wider than the piece
the compressor takes at once, of several bands given bottom-up, and of
noise whose data fills several IDAT chunks.

Usage: marked_png_test.py SKOTULA_MEASURE
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy as np
from PIL import Image

PROGRAM = None
GREEN = (0, 128, 0)


def write_bmp(path, rgb, pixels_per_metre=2835):
    """A bottom-up 24-bit BMP of the (height, width, 3) uint8 array `rgb`."""
    height, width, _ = rgb.shape
    row_bytes = (width * 3 + 3) // 4 * 4
    rows = np.zeros((height, row_bytes), np.uint8)
    rows[:, :width * 3] = rgb[:, :, ::-1].reshape(height, width * 3)
    pixels = rows[::-1].tobytes()
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), pixels_per_metre,
                       pixels_per_metre, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def chunks(data):
    """The PNG's chunks as (type, data), each CRC checked."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("no PNG signature")
    at = 8
    found = []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body):
            raise AssertionError(f"{kind} chunk at {at}: CRC wrong")
        found.append((kind, body))
        at += 12 + length
    return found


def expected_marked(rgb, limit):
    """The source with its dark pixels (packed colour, blue highest, below
    the limit's grey) green."""
    packed = rgb[:, :, 0].astype(np.int64) + 256 * rgb[:, :, 1] + 65536 * rgb[:, :, 2].astype(np.int64)
    marked = rgb.copy()
    marked[packed < limit * 65793] = GREEN
    return marked


class MarkedPngTest(unittest.TestCase):
    def check(self, rgb, limit, make):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "scan." + make)
            if make == "bmp":
                write_bmp(source, rgb)
            else:
                Image.fromarray(rgb).save(source, dpi=(300, 300))
            run = subprocess.run([PROGRAM, "--limit", str(limit), "--marked", os.path.join(folder, "out"), source],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(folder, "out", "scan." + make + ".marked.png"), "rb") as f:
                data = f.read()
            found = chunks(data)
            kinds = [kind for kind, _ in found]
            self.assertEqual(kinds[0], b"IHDR")
            self.assertEqual(kinds[-1], b"IEND")
            self.assertEqual(found[-1][1], b"")
            height, width = rgb.shape[:2]
            self.assertEqual(struct.unpack(">IIBBBBB", found[0][1]), (width, height, 8, 2, 0, 0, 0))
            wanted_ppm = 2835 if make == "bmp" else round(300 / 0.0254)
            self.assertIn((b"pHYs", struct.pack(">IIB", wanted_ppm, wanted_ppm, 1)), found)
            idat = [i for i, kind in enumerate(kinds) if kind == b"IDAT"]
            self.assertEqual(idat, list(range(idat[0], idat[-1] + 1)), "IDAT chunks not together")
            stream = zlib.decompressobj()
            rows = stream.decompress(b"".join(found[i][1] for i in idat))
            self.assertTrue(stream.eof, "the zlib stream does not end")
            self.assertEqual(stream.unused_data, b"")
            self.assertEqual(len(rows), height * (1 + 3 * width))
            with Image.open(os.path.join(folder, "out", "scan." + make + ".marked.png")) as image:
                self.assertEqual(image.mode, "RGB")
                pixels = np.asarray(image)
            wanted = expected_marked(rgb, limit)
            self.assertTrue(np.array_equal(pixels, wanted),
                            f"{np.count_nonzero(np.any(pixels != wanted, axis=2))} pixels differ")
            return len(idat)

    def test_pictures(self):
        rng = np.random.default_rng(4)
        cases = [
            ("one pixel", rng.integers(0, 256, (1, 1, 3), dtype=np.uint8), 255, "bmp"),
            ("rows packed four pixels at a time, the last three one by one",
             rng.integers(0, 256, (5, 11, 3), dtype=np.uint8), 128, "bmp"),
            ("one row wider than a compressor's piece", rng.integers(0, 256, (2, 100_000, 3), dtype=np.uint8), 128,
             "png"),
            ("bottom-up bands", rng.integers(0, 256, (900, 700, 3), dtype=np.uint8) // 2 * 2, 100, "bmp"),
            ("leaves on paper", np.where(rng.random((600, 800, 1)) < 0.3, [40, 90, 30], [230, 225, 215])
             .astype(np.uint8), 120, "png"),
        ]
        for name, rgb, limit, make in cases:
            with self.subTest(name):
                self.check(rgb, limit, make)
        # Noise does not compress: its data takes several chunks.
        self.assertGreater(self.check(rng.integers(0, 256, (700, 900, 3), dtype=np.uint8), 0, "png"), 1)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
