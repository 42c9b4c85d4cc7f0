#!/usr/bin/python3
"""skotula-measure with taught colour classes against the two-rule lesions.

Run by hand after building (Release or RelWithDebInfo):

    /usr/bin/python3 bench/batch/classes_bench.py build/release/batch/skotula-measure [ROUNDS]

Uses the 24-megapixel JPEG of lesions_bench.py (green leaves with brown
spots on paper, made once in /tmp/skotula-lesions-bench), and writes once
a 10-megapixel sample JPEG per class (paper, leaf, spot colours with
grain, 30 M samples in all; teaching is bound by decoding them, so sample
PNGs of noise take about as long as measuring the JPEG). Then, alternating for several rounds, one job
each:
 - the JPEG with --lesion-rule ngrdi --lesion-limit 0 (and --limit 120)
   against the same run with --classes (target: ratio at most 1.2);
 - teaching and saving the model from the 10-megapixel sample pictures
   against measuring the JPEG with it (target: teaching from one 10 M
   sample picture no slower than measuring; three are taught here, so the
   ratio printed is per 10 M samples);
 - peak resident memory of the runs measuring the JPEG.
"""

import os
import subprocess
import sys

FOLDER = "/tmp/skotula-lesions-bench"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lesions_bench import run  # noqa: E402


def make_samples(folder):
    import cv2
    import numpy as np
    rng = np.random.default_rng(11)
    for name, bgr in (("paper", (230, 232, 228)), ("leaf", (40, 140, 60)), ("spot", (36, 72, 120))):
        grain = rng.integers(-20, 21, size=(2500, 4000, 3), dtype=np.int16)
        picture = np.clip(np.array(bgr, np.int16) + grain, 0, 255).astype(np.uint8)
        cv2.imwrite(os.path.join(folder, f"sample_{name}.jpg"), picture, [cv2.IMWRITE_JPEG_QUALITY, 95])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    os.makedirs(FOLDER, exist_ok=True)
    jpeg = os.path.join(FOLDER, "leaves.jpg")
    if not os.path.exists(jpeg):
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "lesions_bench.py"), "--make", jpeg],
                       check=True)
    if not os.path.exists(os.path.join(FOLDER, "sample_spot.jpg")):
        subprocess.run([sys.executable, __file__, "--make-samples", FOLDER], check=True)
    model = os.path.join(FOLDER, "bench.classes")
    teach = [f"--sample=background:paper={FOLDER}/sample_paper.jpg", f"--sample=leaf:leaf={FOLDER}/sample_leaf.jpg",
             f"--sample=symptom:spot={FOLDER}/sample_spot.jpg", "--save-classes", model]
    common = ["--jobs", "1", "--format", "csv"]
    rules, classes, taught = [], [], []
    for _ in range(rounds):
        taught.append(run(program, teach))
        rules.append(run(program, [*common, "--limit", "120", "--lesion-rule", "ngrdi", "--lesion-limit", "0", jpeg]))
        classes.append(run(program, [*common, "--classes", model, jpeg]))
    best_rules, best_classes = min(t for t, _ in rules), min(t for t, _ in classes)
    best_taught = min(t for t, _ in taught) / 3
    print(f"24 MP JPEG: two rules {best_rules:.3f} s, classes {best_classes:.3f} s, "
          f"ratio {best_classes / best_rules:.2f} (target <= 1.2); peak memory "
          f"{max(m for _, m in rules):.0f} MiB and {max(m for _, m in classes):.0f} MiB")
    print(f"teaching from 10 M samples {best_taught:.3f} s against measuring the JPEG {best_classes:.3f} s: "
          f"ratio {best_taught / best_classes:.2f} (target <= 1)")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--make-samples":
        make_samples(sys.argv[2])
    else:
        main()
