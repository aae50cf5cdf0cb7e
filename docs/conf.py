"""Sphinx configuration of the zorv documentation.

Build: python -m sphinx -W --keep-going -b html docs docs/_build/html
(the zorv package must be importable: installed, or a CMake build folder on
PYTHONPATH).  The gallery's examples run during the build.
"""

from __future__ import annotations

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # the gallery draws without a screen

import zorv  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "docs" / "_ext"))  # mathml: the formulas as MathML

project = "zorv"
author = "the zorv developers"
copyright = "the zorv developers"  # noqa: A001
release = version = zorv.__version__

extensions = [
    "myst_parser",
    "numpydoc",
    "sphinx.ext.autodoc",
    "mathml",
    "sphinx_gallery.gen_gallery",
]

source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["_build", "tables", "gallery/*.ipynb", "gallery/*.py", "gallery/*.zip"]
myst_enable_extensions = ["dollarmath"]
# Formulas written into the pages as MathML, rendered by the browser without a
# script or a network connection.
html_math_renderer = "mathml"
myst_heading_anchors = 3

# The API pages list members explicitly; numpydoc renders the docstrings.
autodoc_member_order = "bysource"
autodoc_typehints = "none"  # the signatures and the Parameters sections say it
numpydoc_show_class_members = False
numpydoc_xref_param_type = False

sphinx_gallery_conf = {
    "examples_dirs": str(ROOT / "examples" / "gallery"),
    "gallery_dirs": "gallery",
    "filename_pattern": r"/plot_",  # every example runs
    "abort_on_example_error": True,
    "download_all_examples": False,
    "remove_config_comments": True,
    "matplotlib_animations": False,
    "within_subsection_order": "FileNameSortKey",
    # The pages of execution times load their table script from a network; the
    # build's own output gives the times.
    "write_computation_times": False,
}

html_theme = "furo"
html_title = f"zorv {release}"
