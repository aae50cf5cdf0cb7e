"""The code of the README and of the documentation pages runs as written and
prints what the page shows.

In each Markdown file, the ```python blocks run in order in one namespace,
as a reader would paste them; the ```pycon blocks are sessions whose output is
compared with what they print (doctest).  The docstring examples of the
package are sessions too.  Shell blocks are the README's set-up commands, run
by the CI script."""

from __future__ import annotations

import doctest
import re
import warnings
from pathlib import Path

import pytest

import zorv

ROOT = Path(__file__).resolve().parents[1]
PAGES = [ROOT / "README.md", ROOT / "DESCRIPTION.md", *sorted((ROOT / "docs").glob("*.md"))]
FENCE = re.compile(r"^```(\w+)[^\n]*\n(.*?)^```$", re.DOTALL | re.MULTILINE)
IMPORT = re.compile(r"^(?:>>> )?(?:import|from) (\w+)", re.MULTILINE)
OPTIONS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def code_blocks(page: Path) -> list[tuple[str, str, int]]:
    """(language, code, line number) of each fenced python or pycon block."""
    text = page.read_text()
    return [(m[1], m[2], text.count("\n", 0, m.start()) + 2)
            for m in FENCE.finditer(text) if m[1] in ("python", "pycon")]


def run_session(code: str, namespace: dict, name: str, line: int) -> None:
    """Run a pycon block as a doctest in the page's namespace; fail on any difference."""
    test = doctest.DocTestParser().get_doctest(code, namespace, name, name, line)
    runner = doctest.DocTestRunner(optionflags=OPTIONS)
    report: list[str] = []
    runner.run(test, out=report.append, clear_globs=False)
    namespace.update(test.globs)  # the session's names serve the blocks after it
    assert runner.failures == 0, "".join(report)


@pytest.mark.parametrize("page", PAGES, ids=lambda p: str(p.relative_to(ROOT)))
def test_code_blocks_run_and_print_what_the_page_shows(page):
    blocks = code_blocks(page)
    if not blocks:
        pytest.skip("no code blocks")
    for module in sorted({m for _, code, _ in blocks for m in IMPORT.findall(code)}):
        pytest.importorskip(module)  # SciPy comes with the docs extra, not the test extra
    namespace: dict = {"__name__": "__main__"}
    name = str(page.relative_to(ROOT))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zorv.AccuracyWarning)  # a page may show one
        for language, code, line in blocks:
            if language == "python":
                exec(compile(code, f"{name}:{line}", "exec"), namespace)
            else:
                run_session(code, namespace, name, line)


@pytest.mark.parametrize("module", ["zorv", "zorv._invert", "zorv._plan", "zorv._automatic.plan"])
def test_docstring_examples(module):
    import importlib

    mod = importlib.import_module(module)
    finder = doctest.DocTestFinder(exclude_empty=True)
    runner = doctest.DocTestRunner(optionflags=OPTIONS)
    report: list[str] = []
    for test in finder.find(mod, module, globs={"np": __import__("numpy"), "zorv": zorv}):
        if test.examples and test.name.startswith(module):
            runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)


# The width of the documentation's column: longer code lines are cut off at
# its right edge.  (Shell commands stay whole: CI runs them as the README shows
# them.)
CODE_WIDTH = 88


@pytest.mark.parametrize("page", PAGES, ids=lambda p: str(p.relative_to(ROOT)))
def test_code_lines_fit_the_column(page):
    long = [(line_number + k, len(text)) for _, code, line_number in code_blocks(page)
            for k, text in enumerate(code.splitlines()) if len(text) > CODE_WIDTH]
    assert long == [], f"code lines over {CODE_WIDTH} characters (line, length): {long}"
