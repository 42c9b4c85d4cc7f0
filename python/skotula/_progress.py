"""The batch program's progress bar, for the Python functions and the
cluster runner: "[#####.....] 7/20  0:12" on standard error, redrawn in
place."""

import time


def _is_notebook_stream(stream):
    # A Jupyter kernel's standard error: not a terminal, but its front-ends
    # redraw a line after a carriage return as a terminal does.
    return type(stream).__module__.split(".")[0] == "ipykernel"


class ProgressBar:
    """Drawn on a terminal, as the batch program draws it, and in a
    notebook's output; nothing anywhere else (a file, a pipe), so that a log
    holds no bars. A notebook keeps the last bar as a line of its output; a
    terminal's is cleared at the end."""

    WIDTH = 30

    def __init__(self, stream, total=0, enabled=True):
        self.stream = stream
        self.total = total
        self.notebook = _is_notebook_stream(stream)
        try:
            terminal = stream.isatty()
        except (AttributeError, ValueError, OSError):
            terminal = False
        self.enabled = bool(enabled) and (terminal or self.notebook)
        self.shown = False
        self.start = time.monotonic()

    def line(self, done):
        filled = self.WIDTH * done // self.total if self.total > 0 else self.WIDTH
        seconds = int(time.monotonic() - self.start)
        if seconds >= 3600:
            elapsed = f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
        else:
            elapsed = f"{seconds // 60}:{seconds % 60:02d}"
        return f"[{'#' * filled}{'.' * (self.WIDTH - filled)}] {done}/{self.total}  {elapsed}"

    def draw(self, done):
        if not self.enabled:
            return
        # A notebook draws no terminal escapes: the line only grows, so the
        # carriage return alone redraws it.
        lead = "\r" if self.notebook else "\r\033[K"
        self.stream.write(lead + self.line(done))
        self.stream.flush()
        self.shown = True

    def clear(self):
        if not self.shown:
            return
        self.stream.write("\n" if self.notebook else "\r\033[K")
        self.stream.flush()
        self.shown = False
