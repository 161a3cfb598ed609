"""The report: the summary's text and its charts in one HTML file (inline SVG), no scripts."""

from __future__ import annotations

import collections
from typing import Any

from . import charts
from .stats import format_summary


def _short(path: str, keep: int = 48) -> str:
    """A path short enough to label a bar: its end, which names the file."""
    return path if len(path) <= keep else "\u2026" + path[-(keep - 1):]


def _charts(s: dict[str, Any]) -> list[tuple[str, str | None]]:
    drawn: list[tuple[str, str | None]] = []

    def bar(title: str, labels: list[Any], values: list[Any], xlabel: str, ylabel: str, horizontal: bool = False,
            color: str = "#1f77b4", width: float | None = None) -> None:
        if not values or not any(values):
            drawn.append((title, None))
        elif horizontal:
            drawn.append((title, charts.horizontal(labels, values, xlabel, color, width or 480)))
        else:
            drawn.append((title, charts.vertical(labels, values, xlabel, ylabel, color)))

    f = s["formulas"]
    fn = s["functions"][:25]
    bar("Most used functions", [n for n, _ in fn], [c for _, c in fn], "uses (function calls)", "", horizontal=True, width=800)
    h = f["per_workbook"]["histogram"]
    bar("Formulas per workbook", [label for label, _ in h], [n for _, n in h], "formulas in the workbook", "workbooks")
    bar("Nesting depth", [str(d) for d, _ in f["nesting_depth"]], [n for _, n in f["nesting_depth"]], "deepest nesting in the formula", "formulas")
    bar("Formula length", [label for label, _ in f["length"]], [n for _, n in f["length"]], "characters", "formulas")
    reasons = collections.Counter(s["workbooks"]["failed_by_reason"])
    for r, n in s["workbooks"]["part_errors_by_reason"].items():
        reasons[f"{r} (part)"] += n
    items = sorted(reasons.items(), key=lambda item: (-item[1], item[0]))
    bar("Failures by reason", [r for r, _ in items], [n for _, n in items], "workbooks (or parts)", "", horizontal=True, color="#d62728")
    c = s.get("findings")
    if c:  # the scan checked the workbooks
        kinds = list(c["by_kind"].items())
        bar("Findings by kind", [k for k, _ in kinds], [n for _, n in kinds], "findings", "", horizontal=True, color="#ff7f0e")
        bar("Workbooks with most findings", [_short(p) for p, _ in c["most_in"]], [n for _, n in c["most_in"]], "findings", "",
            horizontal=True, color="#ff7f0e", width=800)
    return drawn


def _failed_list(s: dict[str, Any]) -> str:
    """The failed workbooks, the first few of each reason with their messages; empty when none failed."""
    from html import escape

    w = s["workbooks"]
    listed = w.get("failed_files") or {}
    blocks = []
    for reason, n in w["failed_by_reason"].items():
        files = listed.get(reason, [])
        items = "".join(f"<li><code>{escape(p)}</code>" + (f": {escape(m)}" if m else "") + "</li>" for p, m in files)
        more = f'<p class="none">and {n - len(files):,} more</p>' if n > len(files) else ""
        blocks.append(f"<h3>{escape(reason)}: {n:,}</h3><ul>{items}</ul>{more}")
    if not blocks:
        return ""
    return '<section class="failed"><h2>Failed workbooks</h2>' + "".join(blocks) + "</section>"


def write_report(path: str, s: dict[str, Any]) -> None:
    from html import escape

    text = escape(format_summary(s, report_time=False))
    sections = []
    for title, svg in _charts(s):
        body = svg if svg else '<p class="none">Nothing to show.</p>'
        sections.append(f'<section><h2>{escape(title)}</h2><div class="chart">{body}</div></section>')
    if failed := _failed_list(s):
        sections.append(failed)
    html = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Formula scan: {escape(s['out'])}</title>
<style>
body {{ font-family: sans-serif; margin: 1.5em auto; max-width: 72em; padding: 0 1em; color: #222; }}
pre {{ background: #f6f6f6; padding: 1em; overflow-x: auto; white-space: pre-wrap; }}
main {{ display: grid; grid-template-columns: repeat(auto-fit, minmax(30em, 1fr)); gap: 1em 2em; }}
section:first-child {{ grid-column: 1 / -1; }}
h2 {{ font-size: 1.15em; }}
.chart svg {{ max-width: 100%; height: auto; }}
.none {{ color: #777; }}
.failed {{ grid-column: 1 / -1; }}
.failed li {{ overflow-wrap: anywhere; }}
</style>
</head>
<body>
<h1>Formula scan</h1>
<pre>{text}</pre>
<main>
{chr(10).join(sections)}
</main>
</body>
</html>
"""
    # A file name that is not UTF-8 (surrogate escapes) shows a "?" rather than fail the report.
    with open(path, "w", encoding="utf-8", errors="replace") as f:
        f.write(html)
