"""Reads the running program through AT-SPI, the way a screen reader does.

Started by read_through_atspi.sh with the program already showing PICTURE
(given on its command line). Checks that the window opened with the picture,
that every label reads the text it shows before and after "Calculate area"
and across the G toggle, and that the About window's labels read their
texts. Exits non-zero with the differences on failure.
"""

import sys
import time

import pyatspi

PICTURE = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def wait_for(read, wanted, seconds=15):
    """Polls read() until it returns something for which wanted() holds."""
    end = time.time() + seconds
    value = read()
    while not wanted(value) and time.time() < end:
        time.sleep(0.2)
        value = read()
    return value


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "skotula":
            return app
    return None


def children(node):
    return [child for child in node if child is not None]


def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)


def labels(window):
    """Every label of the window, in order: (name, description, labelled by)."""
    found = []
    for node in descendants(window):
        if node.getRole() != pyatspi.ROLE_LABEL:
            continue
        labelled_by = [relation.getTarget(i).name
                       for relation in node.getRelationSet()
                       if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                       for i in range(relation.getNTargets())]
        found.append((node.name, node.description, labelled_by))
    return found


def named(window, name):
    return next(node for node in descendants(window) if node.name == name)


def press(window, name):
    node = named(window, name)
    node.queryAction().doAction(0)


app = wait_for(application, lambda app: app is not None)
if app is None:
    print("skotula did not appear on the accessibility bus")
    sys.exit(1)
main = wait_for(lambda: children(app)[0] if children(app) else None, lambda window: window is not None)
# The window shows first and loads the picture after: wait for its caption.
caption = wait_for(lambda: main.name, lambda name: name == "Skotula - " + PICTURE)
check(caption == "Skotula - " + PICTURE, "window reads %r, not the loaded picture" % caption)

HINT_PANEL = "Ctrl+Alt+Shift+G - calibration parameters"
HINT_PICTURE = "Ctrl+Alt+Shift+G - picture"


NOTE_DESCRIPTION = ("The picture's size, the resolution its file gives, and where the calibration of the "
                    "results comes from")


def expected(results, hint):
    area, dark, pixels = results
    # After a calculation the results say which calibration they used, and
    # the note under them the picture's size, resolution and calibration.
    note = "60 \u00d7 40 px, 72 dpi"
    calibration = ""
    if area != "unknown":
        separator = "," if "," in area else "."
        calibration = ", calibration: the defaults (101%s9 dpi)" % separator
        note += "\nCalibration: the defaults (101%s9 dpi)" % separator
    return [
        ("mm2 =", "", []), ("* pixels +", "", []), ("Scale:", "", []), ("Perspective:", "", []),
        ("Reference mm2:", "", []), ("Reference at least:", "", []), ("Shape:", "", []), ("Sides mm:", "", []),
        ("Measured by:", "", []), ("Marks mm:", "", []), ("Centres:", "", []),
        ("Picture area:", "", []), (area, "Picture area in mm2" + calibration, ["Picture area:"]), ("mm2", "", []),
        ("Dark area:", "", []), (dark, "Dark area in mm2" + calibration, ["Dark area:"]), ("mm2", "", []),
        ("Dark pixels:", "", []), (pixels, "Number of dark pixels", ["Dark pixels:"]),
        ("Limit color: (0-255)", "", []), (hint, "", []), (note, NOTE_DESCRIPTION, []),
    ]


def results_of(read):
    # Each result is the label after its caption.
    names = [name for name, _, _ in read]
    return [names[names.index(caption) + 1] if caption in names else None
            for caption in ("Picture area:", "Dark area:", "Dark pixels:")]


read = labels(main)
check(read == expected(["unknown"] * 3, HINT_PANEL), "at start: %r" % (read,))

press(main, "Calculate area")
read = wait_for(lambda: labels(main), lambda read: "unknown" not in results_of(read))
measured = results_of(read)
check(all(text and text[0] in "-0123456789" for text in measured), "results after calculating: %r" % measured)
check(read == expected(measured, HINT_PANEL), "after calculating: %r" % (read,))

for hint in (HINT_PICTURE, HINT_PANEL):
    pyatspi.Registry.generateKeyboardEvent(ord("g"), None, pyatspi.KEY_SYM)
    read = wait_for(lambda: labels(main), lambda read: read[-2][0] == hint)
    check(read == expected(measured, hint), "after G: %r" % (read,))

press(main, "About")
about = wait_for(lambda: next((w for w in children(app) if w.name == "About skotula"), None),
                 lambda window: window is not None)
if about is None:
    failures.append("the About window did not appear")
else:
    texts = [name for name, _, _ in labels(about)]
    check(texts == ["skotula", "Version 1.0.0", "Determination of dark area.", "",
                    "Qt, libjpeg-turbo, libpng and libtiff."],
          "About reads %r" % texts)
    press(about, "OK")

print("read through AT-SPI: %d labels of the main window, results %r" % (len(read), measured))
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
