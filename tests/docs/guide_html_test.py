"""The user guide's HTML as a reader's browser shows it: Debian's chromium,
headless, loads every page from disk and the test checks that every link
between the pages reaches a page and, with an anchor, a heading on it; that
every picture loads; that the page asks for nothing but the guide's own
files; and that each page's headings form one outline (one h1 first, no
level skipped). Every chapter is reached from the contents page.

Usage: guide_html_test.py GUIDE_HTML_DIR
"""

import os
import shutil
import sys
import tempfile
import unittest
from urllib.parse import unquote, urlparse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
from browser_test import Browser  # noqa: E402

GUIDE = None

PAGE_FACTS = """(async () => {
    const images = Array.from(document.images);
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline && !images.every(i => i.complete)) await new Promise(r => setTimeout(r, 50));
    return {
        links: Array.from(document.querySelectorAll('a[href]')).map(a => a.href),
        images: images.map(i => ({src: i.src, loaded: i.complete && i.naturalWidth > 0, alt: i.alt})),
        headings: Array.from(document.querySelectorAll('h1, h2, h3, h4, h5, h6'))
            .map(h => ({level: Number(h.tagName[1]), text: h.textContent})),
        ids: Array.from(document.querySelectorAll('[id]')).map(e => e.id),
        title: document.title,
    };
})()"""


@unittest.skipUnless(shutil.which("chromium"), "chromium is not installed (scripts/install-deps installs it)")
class GuideInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="skotula-guide-browser-")
        cls.browser = Browser(os.path.join(cls.folder, "profile"))
        cls.browser.open_page()
        cls.pages = {}
        for name in sorted(os.listdir(GUIDE)):
            if name.endswith(".html"):
                cls.browser.call("Page.navigate", {"url": "file://" + os.path.join(GUIDE, name)})
                cls.browser.wait_for("Page.loadEventFired")
                cls.pages[name] = cls.browser.evaluate(PAGE_FACTS)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_link_reaches_a_page_and_its_heading(self):
        self.assertIn("index.html", self.pages)
        for name, page in self.pages.items():
            for link in page["links"]:
                with self.subTest(page=name, link=link):
                    address = urlparse(link)
                    self.assertEqual(address.scheme, "file", "a link out of the guide")
                    target = unquote(address.path)
                    self.assertEqual(os.path.dirname(target), GUIDE, "a link out of the guide's folder")
                    self.assertIn(os.path.basename(target), self.pages)
                    if address.fragment:
                        self.assertIn(unquote(address.fragment), self.pages[os.path.basename(target)]["ids"])

    def test_every_chapter_is_reached_from_the_contents(self):
        linked = {os.path.basename(unquote(urlparse(link).path)) for link in self.pages["index.html"]["links"]}
        self.assertEqual(set(self.pages) - linked - {"index.html"}, set())

    def test_every_picture_loads(self):
        shown = 0
        for name, page in self.pages.items():
            for image in page["images"]:
                shown += 1
                with self.subTest(page=name, picture=image["src"]):
                    self.assertTrue(image["loaded"])
                    self.assertTrue(image["alt"], "a picture without a text for screen readers")
        self.assertGreater(shown, 0, "the guide shows no picture at all: the screenshot is missing")

    def test_asks_for_nothing_but_the_guides_files(self):
        requests = [e["params"]["request"]["url"] for e in self.browser.events
                    if e.get("method") == "Network.requestWillBeSent"]
        self.assertTrue(requests)
        for url in requests:
            address = urlparse(url)
            self.assertIn(address.scheme, ("file", "data"), url)
            if address.scheme == "file":
                self.assertTrue(unquote(address.path).startswith(GUIDE + "/"), url)
        failed = [e["params"] for e in self.browser.events if e.get("method") == "Network.loadingFailed"]
        self.assertEqual(failed, [])

    def test_headings_form_one_outline(self):
        for name, page in self.pages.items():
            with self.subTest(page=name):
                levels = [h["level"] for h in page["headings"]]
                self.assertTrue(levels, "a page without headings")
                self.assertEqual(levels[0], 1, "the first heading is not the page's title")
                self.assertEqual(levels.count(1), 1, "more than one h1")
                for before, after, heading in zip(levels, levels[1:], page["headings"][1:]):
                    self.assertLessEqual(after, before + 1, f"a level skipped before \"{heading['text']}\"")
                self.assertTrue(page["title"].startswith(page["headings"][0]["text"]))


if __name__ == "__main__":
    GUIDE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
