"""The user guide's examples, run against the built program.

Each ```console block of the guide (and of README.md) is a shell session:
a line starting with "$ " is a command (a line ending in a backslash goes on
to the next), and the lines after it, up to the next command, are what it
prints, standard output and standard error as a terminal shows them. Each
command is run by bash in a folder where the guide's own drawing script
(pictures.md) has made the example pictures, one fresh folder per document,
and its output must equal the guide's character for character. Only the
program's version is normalised (the guide may be older than the build),
and the CR LF that ends a CSV line is read as a line's end.
Each ```pycon block is a doctest, run in the same folder with the Python
package of the build. A "$ skotula-measure" anywhere outside such a block
is an error: every example of the program is one that runs.

A console block right after the comment <!-- pictures: NAME --> runs on the
public pictures of testdata/external/NAME (beside this repository, or in
SKOTULA_EXTERNAL_DATA), copied into its folder; where they are absent the
block is skipped with a message saying so, and the others still run.

Usage: guide_examples_test.py SKOTULA_MEASURE GUIDE_DIR README [--update]

--update writes what the program printed into the documents' console blocks
instead of comparing, for a person to review with git diff after a change
that is meant to alter the output.
"""

import contextlib
import difflib
import doctest
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

GUIDE_VERSION = "1.0.0"
EXTERNAL = os.environ.get("SKOTULA_EXTERNAL_DATA") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "testdata", "external")
PICTURES_COMMENT = re.compile(r"<!-- pictures: ([\w.-]+) -->\s*$")
# A fence may be indented (a block inside a list item); its lines then are too.
FENCE = re.compile(r"^([ \t]*)```(\S*)[^\n]*\n(.*?)^\1```[ \t]*$", re.M | re.S)


def dedented(match):
    indent = match.group(1)
    return "".join(line[len(indent):] if line.startswith(indent) else line
                   for line in match.group(3).splitlines(True))


def fenced_blocks(text):
    """(info string, body, line number of the body's first line) of each fenced block."""
    for match in FENCE.finditer(text):
        yield match.group(2), dedented(match), text.count("\n", 0, match.start(3)) + 1


def drawing_script(guide):
    text = open(os.path.join(guide, "pictures.md"), encoding="utf-8").read()
    scripts = [body for info, body, _ in fenced_blocks(text) if info == "python"]
    if len(scripts) != 1:
        raise SystemExit(f"pictures.md should hold one python block, the drawing script; it holds {len(scripts)}")
    return scripts[0]


def external_pictures(text, start):
    """The external folder a block starting at start asks for, from the comment just before it."""
    match = PICTURES_COMMENT.search(text, 0, start)
    return match.group(1) if match and not text[match.end():start].strip() else None


def session(body, first_line):
    """(command, expected output, line of the command) of each command in a console block."""
    lines = body.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    steps = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            raise ValueError(f"line {first_line + i}: a console block must start each command with '$ '")
        start = i
        command = [lines[i][2:]]
        while command[-1].endswith("\\") and i + 1 < len(lines):
            i += 1
            command.append(lines[i])
        i += 1
        output = []
        while i < len(lines) and not lines[i].startswith("$ "):
            output.append(lines[i])
            i += 1
        steps.append(("\n".join(command), "".join(line + "\n" for line in output), first_line + start))
    return steps


def run_console(body, first_line, folder, environment, version, where, rewritten=None):
    failures = []
    status = 0
    for command, expected, line in session(body, first_line):
        # Each command in a bash of its own that starts with the status the
        # one before left, so "$ echo $?" shows it as in one shell.
        done = subprocess.run(["bash", "-c", f"(exit {status}); {command}"], cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        status = done.returncode
        # CSV lines end in CR LF, as the format has them; the guide shows lines.
        printed = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n").replace(version, GUIDE_VERSION)
        printed = printed.replace(folder, "/tmp/try-skotula")
        if rewritten is not None:
            rewritten.append("$ " + command + "\n" + printed)
        elif printed != expected:
            diff = "".join(difflib.unified_diff(expected.splitlines(True), printed.splitlines(True),
                                                "the guide", "the program"))
            failures.append(f"{where}:{line}: $ {command}\n{diff}")
    return failures


def run_doctest(body, first_line, folder, globs, where):
    test = doctest.DocTestParser().get_doctest(body, globs, where, where, first_line - 1)
    report = []
    runner = doctest.DocTestRunner(verbose=False)
    previous = os.getcwd()
    os.chdir(folder)
    try:
        runner.run(test, out=report.append, clear_globs=False)
    finally:
        os.chdir(previous)
    # A document's blocks go on from one another, as in one session.
    globs.update(test.globs)
    return ["".join(report)] if runner.failures else []


def rewritten_doctest(body, folder, globs):
    """The block with each example's output as it is now, for --update."""
    pieces = []
    previous = os.getcwd()
    os.chdir(folder)
    try:
        for example in doctest.DocTestParser().get_examples(body):
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                exec(compile(example.source, "<guide>", "single"), globs)
            lines = example.source.rstrip("\n").split("\n")
            pieces.append(">>> " + "\n... ".join(lines) + "\n")
            pieces.append("".join(line if line.strip() else "<BLANKLINE>\n"
                                  for line in printed.getvalue().splitlines(True)))
    finally:
        os.chdir(previous)
    return "".join(pieces)


def untested_examples(text, where):
    """Lines showing the program run at a prompt outside a console block."""
    inside = set()
    for info, body, first in fenced_blocks(text):
        if info == "console":
            inside.update(range(first, first + body.count("\n") + 1))
    return [f"{where}:{n}: an example of skotula-measure outside a ```console block (it would not be run)"
            for n, line in enumerate(text.split("\n"), 1)
            if re.match(r"\s*\$ skotula-measure", line) and n not in inside]


def main():
    program, guide, readme = (os.path.abspath(argument) for argument in sys.argv[1:4])
    update = "--update" in sys.argv[4:]
    version = subprocess.run([program, "--version"], capture_output=True, text=True).stdout.split()[-1]
    # The built program first, then the Python running this test (Debian's,
    # with the packages the examples import) as the examples' python3.
    path = os.pathsep.join([os.path.dirname(program), os.path.dirname(sys.executable), os.environ["PATH"]])
    environment = dict(os.environ, PATH=path,
                       LC_ALL="C.UTF-8", COLUMNS="80")
    documents = [readme] + sorted(os.path.join(guide, name) for name in os.listdir(guide) if name.endswith(".md"))
    failures = []
    ran = 0
    with tempfile.TemporaryDirectory(prefix="skotula-guide-") as scratch:
        pictures = os.path.join(scratch, "pictures")
        os.mkdir(pictures)
        with open(os.path.join(pictures, "make_pictures.py"), "w", encoding="utf-8") as out:
            out.write(drawing_script(guide))
        subprocess.run([sys.executable, "make_pictures.py"], cwd=pictures, check=True)
        for document in documents:
            where = os.path.relpath(document, os.path.dirname(readme))
            text = open(document, encoding="utf-8").read()
            failures += untested_examples(text, where)
            folder = os.path.join(scratch, os.path.basename(document) + ".run")
            shutil.copytree(pictures, folder)
            globs = {"__name__": "__guide__"}
            pieces, done = [], 0
            for match in FENCE.finditer(text):
                info, body = match.group(2), dedented(match)
                first = text.count("\n", 0, match.start(3)) + 1
                if info == "console":
                    rewritten = [] if update else None
                    external = external_pictures(text, match.start())
                    if external:
                        source = os.path.join(EXTERNAL, external)
                        if not os.path.isdir(source):
                            print(f"{where}:{first}: skipped, its pictures ({source}) are absent")
                            continue
                        shutil.copytree(source, folder, dirs_exist_ok=True)
                    failures += run_console(body, first, folder, environment, version, where, rewritten)
                    if update:
                        indent = match.group(1)
                        pieces += [text[done:match.start(3)],
                                   "".join(indent + line if line != "\n" else line
                                           for line in "".join(rewritten).splitlines(True))]
                        done = match.end(3)
                    ran += 1
                elif info == "pycon":
                    if update:
                        indent = match.group(1)
                        pieces += [text[done:match.start(3)],
                                   "".join(indent + line if line != "\n" else line
                                           for line in rewritten_doctest(body, folder, globs).splitlines(True))]
                        done = match.end(3)
                    else:
                        failures += run_doctest(body, first, folder, globs, where)
                    ran += 1
            if update and pieces:
                with open(document, "w", encoding="utf-8") as out:
                    out.write("".join(pieces) + text[done:])
    for failure in failures:
        print(failure)
    print(f"{ran} examples in {len(documents)} documents, {len(failures)} failing")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
