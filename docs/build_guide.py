#!/usr/bin/python3
"""Makes the user guide's HTML from its Markdown chapters, offline, with
Debian's python3-markdown: one page per chapter, links between chapters
turned from .md into .html, every picture a chapter shows copied into
images/ beside the pages, and a plain style sheet inside each page (no
network, no script, no framework).

Usage: build_guide.py GUIDE_DIR OUTPUT_DIR
"""

import html
import os
import re
import shutil
import sys

import markdown

# The order of the chapters in the pages' "previous" and "next" links; a
# chapter missing here is an error, so none is left out of the HTML.
CHAPTERS = ["index", "install", "pictures", "window", "rules", "classes", "folder", "objects", "lesions", "scale", "report",
            "calibration", "python", "cluster", "reference"]

STYLE = """
body { font-family: sans-serif; line-height: 1.45; max-width: 52em; margin: 0 auto; padding: 0 1em 2em; color: #1a1a1a; }
nav { margin: 1em 0; padding: 0.4em 0; border-bottom: 1px solid #ccc; font-size: 0.95em; }
nav.foot { border-top: 1px solid #ccc; border-bottom: none; }
nav a { margin-right: 1.2em; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; font-size: 0.9em; }
code { font-size: 0.95em; }
table { border-collapse: collapse; margin: 0.8em 0; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.5em; vertical-align: top; text-align: left; }
img { max-width: 100%; }
a { color: #0645ad; }
"""


def convert(text):
    converter = markdown.Markdown(extensions=["tables", "fenced_code", "toc", "sane_lists"],
                                  extension_configs={"toc": {"permalink": False}})
    return converter.convert(text)


def relinked(body, source_dir, output_dir, pictures):
    """Chapter links to their pages, pictures to images/ (copied there once)."""
    def link(match):
        target = html.unescape(match.group(2))
        if re.match(r"^[a-z]+:", target) or target.startswith("#"):
            return match.group(0)
        path, _, anchor = target.partition("#")
        if path.endswith(".md"):
            name = os.path.basename(path)[:-3]
            if os.path.dirname(path) not in ("", ".") or name not in CHAPTERS:
                raise SystemExit(f"a link out of the guide: {target}")
            page = name + ".html"
            return f'{match.group(1)}="{html.escape(page + ("#" + anchor if anchor else ""))}"'
        return match.group(0)

    def picture(match):
        source = os.path.normpath(os.path.join(source_dir, html.unescape(match.group(1))))
        name = os.path.basename(source)
        if pictures.setdefault(name, source) != source:
            raise SystemExit(f"two pictures named {name}")
        os.makedirs(os.path.join(output_dir, "images"), exist_ok=True)
        shutil.copyfile(source, os.path.join(output_dir, "images", name))
        return f'src="images/{html.escape(name)}"'

    body = re.sub(r'(href)="([^"]*)"', link, body)
    return re.sub(r'src="([^"]*)"', picture, body)


def page(title, body, index):
    previous = CHAPTERS[index - 1] if index > 0 else None
    following = CHAPTERS[index + 1] if index + 1 < len(CHAPTERS) else None
    links = ['<a href="index.html">Contents</a>']
    if previous:
        links.append(f'<a href="{previous}.html" rel="prev">Previous</a>')
    if following:
        links.append(f'<a href="{following}.html" rel="next">Next</a>')
    nav = " ".join(links)
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f'<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f'<title>{html.escape(title)} \u2014 skotula user guide</title>\n<style>{STYLE}</style>\n</head>\n'
            f'<body>\n<nav aria-label="Chapters">{nav}</nav>\n<main>\n{body}\n</main>\n'
            f'<nav class="foot" aria-label="Chapters, again">{nav}</nav>\n</body>\n</html>\n')


def main():
    source_dir, output_dir = (os.path.abspath(argument) for argument in sys.argv[1:3])
    found = sorted(name[:-3] for name in os.listdir(source_dir) if name.endswith(".md"))
    if sorted(CHAPTERS) != found:
        raise SystemExit(f"docs/build_guide.py lists the chapters {sorted(CHAPTERS)}, the guide has {found}")
    # Written beside and moved into place, so an interrupted build leaves
    # no half guide for the window to open.
    building = output_dir + ".building"
    shutil.rmtree(building, ignore_errors=True)
    os.makedirs(building)
    pictures = {}
    for index, name in enumerate(CHAPTERS):
        text = open(os.path.join(source_dir, name + ".md"), encoding="utf-8").read()
        title = re.match(r"# (.+)\n", text)
        if title is None:
            raise SystemExit(f"{name}.md does not start with its title (a line '# ...')")
        body = relinked(convert(text), source_dir, building, pictures)
        plain_title = re.sub(r"[`*]", "", title.group(1))
        with open(os.path.join(building, name + ".html"), "w", encoding="utf-8") as out:
            out.write(page(plain_title, body, index))
    shutil.rmtree(output_dir, ignore_errors=True)
    os.rename(building, output_dir)


if __name__ == "__main__":
    main()
