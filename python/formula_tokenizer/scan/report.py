"""The report: the summary's text and its charts in one HTML file (matplotlib, inline SVG), no scripts."""

from __future__ import annotations

import collections

from .stats import format_summary


def _svg(fig) -> str:
    import io

    buf = io.StringIO()
    fig.savefig(buf, format="svg", bbox_inches="tight", metadata={"Date": None, "Creator": None})
    text = buf.getvalue()
    return text[text.index("<svg") :]  # the XML prolog and DOCTYPE have no place inside HTML


def prepare() -> None:
    """Loads matplotlib (about a second), which a scan does while its workers read."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot  # noqa: F401


def _charts(s: dict):
    prepare()
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    plt.rcParams.update({"svg.fonttype": "none", "font.size": 10, "svg.hashsalt": "formula-scan"})
    charts = []

    def bar(title, labels, values, xlabel, ylabel, horizontal=False, color="#1f77b4", width=6):
        if not values or not any(values):
            charts.append((title, None))
            return
        if horizontal:
            fig, ax = plt.subplots(figsize=(width, max(2.0, 0.2 * len(labels) + 0.8)))
            bars = ax.barh(range(len(labels)), values, color=color)
            ax.bar_label(bars, labels=[f"{v:,}" for v in values], padding=3, fontsize=8)
            ax.set_yticks(range(len(labels)), labels)
            ax.invert_yaxis()
            ax.set_xlabel(xlabel)
        else:
            fig, ax = plt.subplots(figsize=(6, 3.2))
            ax.bar(range(len(labels)), values, color=color)
            ax.set_xticks(range(len(labels)), labels, rotation=45 if len(labels) > 8 else 0, ha="right" if len(labels) > 8 else "center")
            ax.set_xlabel(xlabel)
            ax.set_ylabel(ylabel)
        counts = ax.xaxis if horizontal else ax.yaxis
        counts.set_major_locator(MaxNLocator(integer=True))
        counts.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.0f}"))
        ax.spines[["top", "right"]].set_visible(False)
        charts.append((title, _svg(fig)))
        plt.close(fig)

    f = s["formulas"]
    fn = s["functions"][:25]
    bar("Most used functions", [n for n, _ in fn], [c for _, c in fn], "uses (function calls)", "", horizontal=True, width=10)
    h = f["per_workbook"]["histogram"]
    bar("Formulas per workbook", [label for label, _ in h], [n for _, n in h], "formulas in the workbook", "workbooks")
    bar("Nesting depth", [str(d) for d, _ in f["nesting_depth"]], [n for _, n in f["nesting_depth"]], "deepest nesting in the formula", "formulas")
    bar("Formula length", [label for label, _ in f["length"]], [n for _, n in f["length"]], "characters", "formulas")
    reasons = collections.Counter(s["workbooks"]["failed_by_reason"])
    for r, n in s["workbooks"]["part_errors_by_reason"].items():
        reasons[f"{r} (part)"] += n
    items = reasons.most_common()
    bar("Failures by reason", [r for r, _ in items], [n for _, n in items], "workbooks (or parts)", "", horizontal=True, color="#d62728")
    return charts


def write_report(path: str, s: dict) -> None:
    from html import escape

    charts = _charts(s)
    text = escape(format_summary(s, report_time=False))
    sections = []
    for title, svg in charts:
        body = svg if svg else '<p class="none">Nothing to show.</p>'
        sections.append(f'<section><h2>{escape(title)}</h2><div class="chart">{body}</div></section>')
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
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)
