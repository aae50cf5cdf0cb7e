"""Keep what a measuring script prints in a file as well, headed by the date, the
machine and the command that made it, so that the documentation shows the
figures of a run rather than figures typed by hand.

    with recorded(args.markdown):          # None: print only
        ...                                # everything printed goes to both
"""

from __future__ import annotations

import contextlib
import datetime
import io
import os
import platform
import sys
from collections.abc import Iterator
from pathlib import Path

import numpy as np


def processor() -> str:
    """The processor's model name as the kernel reports it, with its vector extension."""
    try:
        info = Path("/proc/cpuinfo").read_text()
    except OSError:
        return platform.processor() or platform.machine()
    model = next((line.split(":", 1)[1].strip() for line in info.splitlines()
                  if line.startswith("model name")), platform.machine())
    flags = next((line.split(":", 1)[1].split() for line in info.splitlines()
                  if line.startswith("flags")), [])
    widest = next((name for flag, name in (("avx512f", "AVX-512"), ("avx2", "AVX2"))
                   if flag in flags), None)
    return f"{model}, {widest}" if widest else model


def provenance() -> str:
    """One line: when, on what, with which versions and by which command."""
    command = " ".join(["python", *(sys.argv[:1] and [os.path.relpath(sys.argv[0])]),
                        *sys.argv[1:]])
    return (f"Measured on {datetime.date.today()} on {processor()} ({os.cpu_count()} cores, "
            f"{platform.system()} {platform.machine()}), Python {platform.python_version()}, "
            f"NumPy {np.__version__}, by `{command}`.")


class _Tee(io.TextIOBase):
    def __init__(self, *streams: io.TextIOBase) -> None:
        self.streams = streams

    def write(self, text: str) -> int:
        for stream in self.streams:
            stream.write(text)
        return len(text)

    def flush(self) -> None:
        for stream in self.streams:
            stream.flush()


@contextlib.contextmanager
def recorded(path: Path | None, fenced: bool = False) -> Iterator[None]:
    """Print as usual and, with a path, also write the output there in Markdown
    below a line of provenance; ``fenced`` keeps column-aligned text as a block."""
    if path is None:
        yield
        return
    kept = io.StringIO()
    stdout = sys.stdout
    sys.stdout = _Tee(stdout, kept)
    try:
        yield
    finally:
        sys.stdout = stdout
    body = kept.getvalue().strip("\n")
    if fenced:
        body = f"```text\n{body}\n```"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(f"{provenance()}\n\n{body}\n")
