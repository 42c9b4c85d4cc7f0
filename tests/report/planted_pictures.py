"""A run of leaf scans with planted faults, drawn here with Pillow: 20 clean
scans, a blank one, a black one, one at another resolution, one whose
leaves are cut by the edge, and a damaged file. Each clean scan has three to
five leaves (dark green ellipses) well inside white paper at 300 dpi."""

import os
import random

from PIL import Image, ImageDraw

WIDTH, HEIGHT = 360, 240
PAPER = (250, 250, 246)
LEAF = (40, 96, 36)

# The pictures the report must flag, by file name, and the one that fails.
PLANTED = {"blank.png", "black.png", "other_dpi.png", "cut_at_edge.png"}
DAMAGED = "damaged.png"


def _leaves(draw, rng, count, inside=True):
    for _ in range(count):
        w, h = rng.randint(30, 60), rng.randint(20, 40)
        if inside:
            x, y = rng.randint(10, WIDTH - w - 10), rng.randint(10, HEIGHT - h - 10)
        else:
            # Across the left or right edge, so each leaf is cut.
            x = rng.choice([-w // 2, WIDTH - w // 2])
            y = rng.randint(10, HEIGHT - h - 10)
        draw.ellipse([x, y, x + w, y + h], fill=LEAF)


def _scan(rng, count, inside=True):
    picture = Image.new("RGB", (WIDTH, HEIGHT), PAPER)
    _leaves(ImageDraw.Draw(picture), rng, count, inside)
    return picture


def write_run(folder, clean=20, seed=7):
    """Writes the pictures into `folder`; returns their names in input
    (sorted) order."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    names = []
    for i in range(clean):
        name = f"scan_{i:02d}.png"
        _scan(rng, rng.randint(3, 5)).save(os.path.join(folder, name), dpi=(300, 300))
        names.append(name)
    Image.new("RGB", (WIDTH, HEIGHT), PAPER).save(os.path.join(folder, "blank.png"), dpi=(300, 300))
    Image.new("RGB", (WIDTH, HEIGHT), (0, 0, 0)).save(os.path.join(folder, "black.png"), dpi=(300, 300))
    _scan(rng, 4).save(os.path.join(folder, "other_dpi.png"), dpi=(150, 150))
    _scan(rng, 4, inside=False).save(os.path.join(folder, "cut_at_edge.png"), dpi=(300, 300))
    # A PNG cut short after its header: it names itself a picture, then fails.
    with open(os.path.join(folder, "scan_00.png"), "rb") as good:
        head = good.read(60)
    with open(os.path.join(folder, DAMAGED), "wb") as damaged:
        damaged.write(head)
    names += ["blank.png", "black.png", "other_dpi.png", "cut_at_edge.png", DAMAGED]
    return sorted(names)


def report_data(html_path):
    """The report's machine-readable block, as a dict."""
    import json

    with open(html_path, encoding="utf-8") as page:
        text = page.read()
    start_tag = '<script type="application/json" id="skotula-report-data">'
    start = text.index(start_tag) + len(start_tag)
    end = text.index("</script>", start)
    return json.loads(text[start:end])
