"""Math of the documentation as MathML, written into the pages when they are built.

Every browser in current use renders MathML itself, so the pages show their
formulas without a script or a network connection.  latex2mathml converts the
TeX of each ``math`` and ``math_block`` node; a construct it does not know (it
would leave a ``\\command`` or an alignment ``&`` in the output as a plain
identifier) is reported as a warning, which the documentation's build turns
into an error.
"""

from __future__ import annotations

import re
from typing import TYPE_CHECKING, Any

from docutils import nodes
from latex2mathml.converter import convert
from sphinx.util import logging
from sphinx.util.math import get_node_equation_number

if TYPE_CHECKING:
    from sphinx.application import Sphinx
    from sphinx.writers.html5 import HTML5Translator

logger = logging.getLogger(__name__)

# What latex2mathml leaves unconverted: a TeX command or an alignment tab as
# the text of a token element.
_UNCONVERTED = re.compile(r"<m[ion][^>]*>(\\[A-Za-z]+|&amp;|&)</m[ion]>")


def _mathml(node: nodes.Element, latex: str, display: str) -> str:
    mathml = convert(latex, display=display)
    left = _UNCONVERTED.search(mathml)
    if left:
        logger.warning(
            "math: %r is not converted to MathML in %r", left.group(1), latex, location=node
        )
    return mathml


def visit_math(self: HTML5Translator, node: nodes.math) -> None:
    self.body.append(self.starttag(node, "span", "", CLASS="math notranslate nohighlight"))
    self.body.append(_mathml(node, node.astext(), "inline"))
    self.body.append("</span>")
    raise nodes.SkipNode


def visit_displaymath(self: HTML5Translator, node: nodes.math_block) -> None:
    self.body.append(self.starttag(node, "div", CLASS="math notranslate nohighlight"))
    if node["number"]:
        number = get_node_equation_number(self, node)
        self.body.append(f'<span class="eqno">({number})')
        self.add_permalink_ref(node, "Link to this equation")
        self.body.append("</span>")
    # Equations separated by a blank line are shown one below the other.
    for part in node.astext().split("\n\n"):
        if part.strip():
            self.body.append(_mathml(node, part, "block"))
    self.body.append("</div>\n")
    raise nodes.SkipNode


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_html_math_renderer(
        "mathml",
        inline_renderers=(visit_math, None),
        block_renderers=(visit_displaymath, None),
    )
    return {"parallel_read_safe": True, "parallel_write_safe": True}
