"""The review report in a real browser: Debian's chromium, headless, driven
through the DevTools protocol over a pipe (the standard library alone).
It loads a report of a run with planted faults from disk and checks that
the page asks for nothing but its own files, renders every card with its
thumbnail, that "only flagged" shows exactly the flagged cards, and that a
click on a thumbnail opens the larger view. With --screenshot PNG it also
saves the page as the browser drew it, for a person to look at.

Usage: browser_test.py SKOTULA_MEASURE [--screenshot PNG]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import unquote, urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import planted_pictures  # noqa: E402

PROGRAM = None
SCREENSHOT = None


class Browser:
    """chromium --headless with --remote-debugging-pipe: requests go in on
    its descriptor 3, answers and events come out of its descriptor 4,
    each a JSON text ended by a NUL byte."""

    def __init__(self, profile):
        import fcntl

        def high(fd):
            # Above 3 and 4, so that putting the child's ends there
            # overwrites neither of them.
            moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
            os.close(fd)
            return moved

        to_child, self._to_browser = (high(fd) for fd in os.pipe())
        self._from_browser, from_child = (high(fd) for fd in os.pipe())

        def descriptors():
            os.dup2(to_child, 3)
            os.dup2(from_child, 4)

        self.process = subprocess.Popen(
            [shutil.which("chromium"), "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-extensions", "--hide-scrollbars", "--window-size=1280,1000", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=descriptors, close_fds=False)
        os.close(to_child)
        os.close(from_child)
        self._buffer = b""
        self._next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("chromium did not answer")
            import select

            ready, _, _ = select.select([self._from_browser], [], [], 0.5)
            if ready:
                chunk = os.read(self._from_browser, 1 << 16)
                if not chunk:
                    raise EOFError("chromium closed its pipe")
                self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=30):
        self._next_id += 1
        request = {"id": self._next_id, "method": method, "params": params or {}}
        if session and self.session:
            request["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            message = self._read_message(deadline)
            if message.get("id") == self._next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        for i, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(i)
        while True:
            message = self._read_message(deadline)
            if message.get("method") == method:
                return message
            self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open_page(self):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                             session=False)
        self.session = attached["sessionId"]
        for domain in ("Page", "Network", "Runtime"):
            self.call(f"{domain}.enable")


@unittest.skipUnless(shutil.which("chromium"), "chromium is not installed (scripts/install-deps installs it)")
class ReportInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="skotula-report-browser-")
        pictures = os.path.join(cls.folder, "pictures")
        planted_pictures.write_run(pictures)
        cls.report = os.path.join(cls.folder, "review report.html")
        run = subprocess.run([PROGRAM, "--objects", os.path.join(cls.folder, "objects.csv"), "--format", "csv",
                              "--report", cls.report, pictures], capture_output=True, cwd=cls.folder)
        assert run.returncode == 1, run.stderr  # the damaged file fails
        cls.data = planted_pictures.report_data(cls.report)
        cls.browser = Browser(os.path.join(cls.folder, "profile"))
        cls.browser.open_page()
        url = "file://" + cls.report.replace(" ", "%20")
        cls.browser.call("Page.navigate", {"url": url})
        cls.browser.wait_for("Page.loadEventFired")
        # Scroll through the cards, so the lazy thumbnails all load.
        cls.browser.evaluate("""(async () => {
            for (let y = 0; y < document.body.scrollHeight; y += 500) {
                window.scrollTo(0, y);
                await new Promise(r => setTimeout(r, 50));
            }
            const images = Array.from(document.querySelectorAll('#cards img'));
            const deadline = Date.now() + 15000;
            while (Date.now() < deadline && !images.every(i => i.complete)) await new Promise(r => setTimeout(r, 100));
            window.scrollTo(0, 0);
        })()""")

    @classmethod
    def tearDownClass(cls):
        if SCREENSHOT:
            shot = cls.browser.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
            import base64

            with open(SCREENSHOT, "wb") as out:
                out.write(base64.b64decode(shot["data"]))
        cls.browser.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_asks_for_nothing_but_its_own_files(self):
        requests = [e["params"]["request"]["url"] for e in self.browser.events
                    if e.get("method") == "Network.requestWillBeSent"]
        own_folder = os.path.dirname(self.report)
        self.assertTrue(requests, "the browser's network log recorded nothing")
        for url in requests:
            parsed = urlparse(url)
            self.assertIn(parsed.scheme, ("file", "data"), url)
            if parsed.scheme == "file":
                self.assertTrue(unquote(parsed.path).startswith(own_folder + "/"), url)
        failed = [e for e in self.browser.events if e.get("method") == "Network.loadingFailed"]
        self.assertEqual(failed, [])
        errors = [e for e in self.browser.events if e.get("method") == "Runtime.exceptionThrown"]
        self.assertEqual(errors, [])

    def test_renders_every_card_with_its_thumbnail(self):
        cards = self.browser.evaluate("""Array.from(document.querySelectorAll('#cards > li.card')).map(c => {
            const r = c.getBoundingClientRect();
            const img = c.querySelector('img');
            return {name: c.querySelector('h3').textContent, height: r.height, width: r.width,
                    thumbnail: img ? img.naturalWidth : null};
        })""")
        self.assertEqual([c["name"] for c in cards], [p["file"] for p in self.data["pictures"]])
        for card, picture in zip(cards, self.data["pictures"]):
            self.assertGreater(card["height"], 50, card)
            self.assertGreater(card["width"], 50, card)
            if picture["failure"] is None:
                self.assertGreater(card["thumbnail"] or 0, 0, f"{card['name']}: its thumbnail did not load")
            else:
                self.assertIsNone(card["thumbnail"])

    def test_filters_show_only_flagged_or_failed_cards(self):
        def shown(choice):
            return self.browser.evaluate(f"""(() => {{
                document.querySelector("input[name=show][value={choice}]").click();
                return Array.from(document.querySelectorAll('#cards > li.card'))
                    .filter(c => c.offsetParent !== null).map(c => c.querySelector('h3').textContent);
            }})()""")

        flagged = sorted(p["file"] for p in self.data["pictures"] if p["flags"])
        self.assertEqual(sorted(os.path.basename(f) for f in flagged), sorted(planted_pictures.PLANTED))
        self.assertEqual(sorted(shown("flagged")), flagged)
        self.assertEqual([os.path.basename(f) for f in shown("failed")], [planted_pictures.DAMAGED])
        self.assertEqual(len(shown("all")), len(self.data["pictures"]))
        # Sorting by dark fraction, descending: the black scan first, the
        # failed picture (no number) last.
        order = self.browser.evaluate("""(() => {
            const sort = document.getElementById('sort'), order = document.getElementById('order');
            sort.value = 'dark_fraction'; sort.dispatchEvent(new Event('change'));
            order.value = 'desc'; order.dispatchEvent(new Event('change'));
            const names = Array.from(document.querySelectorAll('#cards > li.card h3')).map(h => h.textContent);
            sort.value = 'index'; sort.dispatchEvent(new Event('change'));
            order.value = 'asc'; order.dispatchEvent(new Event('change'));
            return names;
        })()""")
        self.assertTrue(order[0].endswith("black.png"), order)
        self.assertTrue(order[-1].endswith(planted_pictures.DAMAGED), order)

    def test_the_titles_flagged_count_opens_the_flagged_view(self):
        count = self.browser.evaluate("""(async () => {
            document.querySelector('h1 a').click();
            await new Promise(r => setTimeout(r, 200));
            const shown = Array.from(document.querySelectorAll('#cards > li.card')).filter(c => !c.hidden).length;
            location.hash = '#show=all';
            await new Promise(r => setTimeout(r, 200));
            return shown;
        })()""")
        self.assertEqual(count, len(planted_pictures.PLANTED))

    def test_a_link_to_the_flagged_view_opens_on_it(self):
        self.browser.evaluate("location.hash = '#show=flagged'; undefined")
        time.sleep(0.2)
        count = self.browser.evaluate(
            "Array.from(document.querySelectorAll('#cards > li.card')).filter(c => !c.hidden).length")
        self.assertEqual(count, len(planted_pictures.PLANTED))
        self.browser.evaluate("location.hash = '#show=all'; undefined")

    def test_a_click_on_a_thumbnail_shows_it_larger_with_its_numbers(self):
        view = self.browser.evaluate("""(async () => {
            document.querySelector('#cards > li.card a.thumb').click();
            await new Promise(r => setTimeout(r, 300));
            const dialog = document.getElementById('view');
            const image = document.getElementById('view-image');
            const result = {open: dialog.open, title: document.getElementById('view-title').textContent,
                            numbers: document.querySelectorAll('#view-details dd').length,
                            image: image.naturalWidth, shown: image.getBoundingClientRect().width};
            document.getElementById('view-close').click();
            result.closed = !dialog.open;
            return result;
        })()""")
        first = self.data["pictures"][0]
        self.assertTrue(view["open"])
        self.assertEqual(view["title"], first["file"])
        self.assertGreaterEqual(view["numbers"], 3)
        self.assertGreater(view["image"], 0)
        self.assertGreater(view["shown"], 300)
        self.assertTrue(view["closed"])


# Every element of a card inside the card: its right edge not past the
# card's, and nothing scrolled sideways.
OVERFLOWING = """Array.from(document.querySelectorAll('#cards > li.card')).flatMap(card => {
    const box = card.getBoundingClientRect();
    const out = [];
    if (card.scrollWidth > card.clientWidth + 1) out.push(card.id + ' scrolls ' + card.scrollWidth);
    card.querySelectorAll('*').forEach(e => {
        const r = e.getBoundingClientRect();
        if (r.width > 0 && (r.right > box.right + 0.5 || r.left < box.left - 0.5))
            out.push(card.id + ' ' + e.tagName + ' "' + e.textContent.slice(0, 40) + '" ' + r.left + '..' + r.right
                     + ' outside ' + box.left + '..' + box.right);
    });
    return out;
})"""


@unittest.skipUnless(shutil.which("chromium"), "chromium is not installed (scripts/install-deps installs it)")
class ScaledLesionReportInBrowserTest(unittest.TestCase):
    """A run under the file's own scale (299 dpi: a long mm2 per pixel) with
    a lesion rule: the numbers are written for reading and stay inside their
    cards at any length, and severity has its place on the cards, in the
    sorting, in a plot and, leaf by leaf, in the large view."""

    @classmethod
    def setUpClass(cls):
        from PIL import Image, ImageDraw

        cls.folder = tempfile.mkdtemp(prefix="skotula-report-lesions-")
        pictures = os.path.join(cls.folder, "pictures")
        os.makedirs(pictures)
        for i in range(3):
            picture = Image.new("RGB", (360, 240), planted_pictures.PAPER)
            draw = ImageDraw.Draw(picture)
            draw.ellipse([40, 40, 160, 120], fill=planted_pictures.LEAF)
            draw.ellipse([200, 100, 330, 200], fill=planted_pictures.LEAF)
            draw.ellipse([60, 60, 60 + 10 * (i + 1), 80], fill=(110, 60, 20))  # a brown lesion
            picture.save(os.path.join(pictures, f"leaf_{i}.png"), dpi=(299, 299))
        cls.report = os.path.join(cls.folder, "lesions.html")
        run = subprocess.run([PROGRAM, "--rule", "brightness", "--limit", "200", "--scale", "dpi", "--objects",
                              os.path.join(cls.folder, "objects.csv"), "--lesion-rule", "ngrdi", "--lesion-limit",
                              "0", "--format", "csv", "--report", cls.report, pictures],
                             capture_output=True, cwd=cls.folder)
        assert run.returncode == 0, run.stderr
        cls.data = planted_pictures.report_data(cls.report)
        cls.browser = Browser(os.path.join(cls.folder, "profile"))
        cls.browser.open_page()
        cls.browser.call("Page.navigate", {"url": "file://" + cls.report})
        cls.browser.wait_for("Page.loadEventFired")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_numbers_are_readable_and_stay_inside_their_cards(self):
        shown = self.browser.evaluate("""Array.from(document.querySelectorAll('#cards > li.card dl.numbers'))
            .map(dl => Object.fromEntries(Array.from(dl.querySelectorAll('dt'))
                .map(dt => [dt.textContent, dt.nextElementSibling.textContent])))""")
        self.assertEqual(len(shown), 3)
        scale = 1e6 / round(299 / 0.0254) ** 2  # the PNG's pixels per metre
        for numbers in shown:
            self.assertEqual(numbers["Scale"], f"{scale:.8f}\u00a0mm²/pixel")  # six significant digits
            for text in numbers.values():
                digits = [c for c in text.split("\u00a0")[0] if c.isdigit()]
                self.assertLessEqual(len("".join(digits).lstrip("0")), 7, numbers)
            self.assertRegex(numbers["Severity"], r"^\d+\.\d\d\u00a0%$")
        self.assertEqual(self.browser.evaluate(OVERFLOWING), [])
        # The longest text any field could hold: still inside, at every width a card takes.
        for width in (1280, 700, 360):
            self.browser.call("Emulation.setDeviceMetricsOverride",
                              {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": False})
            self.browser.evaluate("""document.querySelectorAll('#cards dl.numbers dd').forEach(dd => {
                dd.textContent = '18\u202f446\u202f744\u202f073\u202f709\u202f551\u202f615.00\u00a0mm²/pixel'; });
                document.querySelectorAll('#cards dl.numbers dt').forEach(dt => {
                dt.textContent = 'Lesion area of the object'; }); undefined""")
            self.assertEqual(self.browser.evaluate(OVERFLOWING), [], f"at {width} pixels")
        self.browser.call("Emulation.clearDeviceMetricsOverride")

    def test_severity_is_sortable_plotted_and_listed_per_leaf(self):
        options = self.browser.evaluate("Array.from(document.querySelectorAll('#sort option')).map(o => o.value)")
        self.assertIn("severity", options)
        self.assertIn("lesion_area_mm2", options)
        plots = self.browser.evaluate("Array.from(document.querySelectorAll('.plots svg')).map(s => s.getAttribute('aria-label'))")
        self.assertTrue(any("severity" in p for p in plots), plots)
        table = self.browser.evaluate("""(async () => {
            document.querySelector('#cards > li.card a.thumb').click();
            await new Promise(r => setTimeout(r, 300));
            const rows = Array.from(document.querySelectorAll('#view-details table.leaves tbody tr'))
                .map(tr => Array.from(tr.cells).map(td => td.textContent));
            document.getElementById('view-close').click();
            return rows;
        })()""")
        leaves = self.data["pictures"][0]["leaves"]
        self.assertEqual(len(table), 2)
        self.assertEqual(table, [[str(l["object"]), str(l["pixels"]), str(l["lesions"]), str(l["lesion_pixels"]),
                                  l["severity_percent"]] for l in leaves])
        # The percent is the exact fraction's, rounded.
        for leaf in leaves:
            self.assertEqual(leaf["severity_percent"], f"{leaf['lesion_pixels'] / leaf['pixels'] * 100:.2f}")
        self.assertTrue(any(l["lesion_pixels"] > 0 for l in leaves), leaves)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    PROGRAM = arguments.pop(0)
    if "--screenshot" in arguments:
        at = arguments.index("--screenshot")
        SCREENSHOT = arguments[at + 1]
        del arguments[at:at + 2]
    unittest.main(argv=[sys.argv[0]] + arguments, verbosity=2)
