"""Picture files written byte by byte for the tests, so each one shows
exactly the case it is named after and the expected pixels are known
without any decoder."""

import struct
import zlib

import numpy as np


def varied_pixels(height, width, seed):
    """RGB uint8 pixels of every kind the dark rule tells apart: greys around
    any limit, blues that decide against high red and green, random colours."""
    rng = np.random.default_rng(seed)
    rgb = rng.integers(0, 256, (height, width, 3), dtype=np.uint8)
    grey = np.arange(height * width, dtype=np.int64).reshape(height, width) % 256
    rgb[::3, :, :] = grey[::3, :, None].astype(np.uint8)
    rgb[1::3, ::2, :2] = 255
    return rgb


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bytes(samples, bit_depth=8, color_type=2):
    """A PNG of `samples` (height, width, channels) as they stand: uint8 for
    8 bits, uint16 for 16 (written big-endian). color_type 2 RGB, 6 RGBA,
    0 grey."""
    height, width = samples.shape[:2]
    dtype = ">u2" if bit_depth == 16 else "u1"
    rows = samples.astype(dtype).reshape(height, -1)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)
    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw))
            + _chunk(b"IEND", b""))


def bottom_up_bmp_bytes(rgb):
    """A 24-bit BMP with rows stored bottom row first (positive height), each
    row padded to four bytes."""
    height, width = rgb.shape[:2]
    row_size = (width * 3 + 3) // 4 * 4
    pixels = b""
    for y in range(height - 1, -1, -1):
        row = rgb[y, :, ::-1].tobytes()  # BGR
        pixels += row + b"\0" * (row_size - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def sixteen_bit_to_eight(samples):
    """round(v * 255 / 65535), halves up, in whole numbers."""
    v = samples.astype(np.int64)
    return ((v * 255 * 2 + 65535) // (2 * 65535)).astype(np.uint8)


def dark_by_rule(rgb, limit):
    """The dark rule written out: packed colour R + 256 G + 65536 B below the
    grey of the limit, (T + 256 T) + 65536 T."""
    packed = rgb[..., 0].astype(np.float64) + 256.0 * rgb[..., 1] + 65536.0 * rgb[..., 2]
    return packed < (limit + 256.0 * limit) + 65536.0 * limit


def brightness(rgb):
    """(299 R + 587 G + 114 B + 500) div 1000, in whole numbers."""
    v = rgb.astype(np.int64)
    return (299 * v[..., 0] + 587 * v[..., 1] + 114 * v[..., 2] + 500) // 1000


def otsu_limit(values, limits):
    """Otsu's method written out on whole values 0..255 (a pixel of value v
    is dark at limit T iff v < T): the T in 1..255 with the largest variance
    between the classes, the smallest on a tie, None when none separates.
    Exact, in fractions."""
    from fractions import Fraction
    counts = np.bincount(values.ravel(), minlength=256)[:256].tolist()
    total = sum(counts)
    best, best_limit = None, None
    for limit in limits:
        dark = counts[:limit]
        n0 = sum(dark)
        n1 = total - n0
        if n0 == 0 or n1 == 0:
            continue
        s0 = sum(k * c for k, c in enumerate(dark))
        s1 = sum(k * c for k, c in enumerate(counts)) - s0
        between = Fraction(n0 * n1, total * total) * (Fraction(s0, n0) - Fraction(s1, n1)) ** 2
        if best is None or between > best:
            best, best_limit = between, limit
    return best_limit


def rule_bins(rgb, rule):
    """The step of each pixel between the whole limits: its brightness, or
    for the packed rule floor(packed / 65793), 65793 being the packed grey 1."""
    if rule == "brightness":
        return brightness(rgb)
    v = rgb.astype(np.int64)
    return (v[..., 0] + 256 * v[..., 1] + 65536 * v[..., 2]) // 65793
