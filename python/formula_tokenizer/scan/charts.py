"""Bar charts as inline SVG, for the report.

Drawn here rather than with a plotting library: loading one costs over half a
second of CPU, which a scan on every core takes from its workers. Text widths
are estimated from the font size, which is all a bar label needs.
"""

from __future__ import annotations

import math
from html import escape
from typing import Any, Sequence

FONT = 11  # px


def _width(s: object, size: float = FONT) -> float:
    """About how wide s is in a sans-serif font, rather more than less (a
    label cut at the chart's edge is worse than a margin): capitals, digits
    and "m", "w" wider than the rest, spaces, "i", "l" and brackets narrower."""
    s = str(s)
    wide = sum(c.isupper() or c.isdigit() or c in "mwMW@%" for c in s)
    narrow = sum(c in " iljtfr()[].,:;'|!" for c in s)
    return float(size) * (0.78 * wide + 0.4 * narrow + 0.62 * (len(s) - wide - narrow))


def _ticks(top: float) -> list[float]:
    """Round values from 0 to at least top, in four to eight steps of 1, 2 or 5 times a power of ten."""
    if top <= 0:
        return [0, 1]
    rough = top / 8
    power = 10 ** math.floor(math.log10(rough))
    step = next(power * m for m in (1, 2, 5, 10) if power * m >= rough)
    step = max(step, 1)  # counts are whole numbers
    n = math.ceil(top / step)
    return [i * step for i in range(n + 1)]


def _number(v: float) -> str:
    return f"{v:,.0f}" if v == int(v) else f"{v:,.1f}"


def _text(x: float, y: float, s: object, anchor: str = "start", size: float = FONT, extra: str = "") -> str:
    return f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}"{extra}>{escape(str(s))}</text>'


def _svg(width: float, height: float, parts: list[str]) -> str:
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:.0f}" height="{height:.0f}" '
            f'viewBox="0 0 {width:.0f} {height:.0f}" font-family="sans-serif" fill="#222">'
            + "".join(parts) + "</svg>")


def horizontal(labels: Sequence[Any], values: Sequence[float], xlabel: str, color: str, width: float = 600) -> str:
    """One bar a row, largest scale at the bottom axis, each bar's value at its end."""
    row = FONT + 9
    left = max(_width(s) for s in labels) + 12
    right = _width(_number(max(values)), FONT - 2) + 40
    ticks = _ticks(max(values))
    width = max(width, left + right + 160)  # long labels widen the chart rather than squeeze the bars
    plot = width - left - right
    top = 8
    bottom = top + row * len(labels) + 4
    scale = plot / ticks[-1]
    parts = []
    for i, (label, v) in enumerate(zip(labels, values)):
        y = top + i * row
        w = v * scale
        parts.append(f'<rect x="{left:.1f}" y="{y + 2:.1f}" width="{w:.1f}" height="{row - 4}" fill="{color}"/>')
        parts.append(_text(left - 6, y + row / 2 + FONT / 3, label, "end"))
        parts.append(_text(left + w + 4, y + row / 2 + FONT / 3, _number(v), size=FONT - 2))
    parts.append(f'<path d="M{left:.1f} {top - 2} V{bottom} H{left + plot:.1f}" stroke="#222" fill="none"/>')
    for t in ticks:
        x = left + t * scale
        parts.append(f'<path d="M{x:.1f} {bottom} v4" stroke="#222"/>')
        parts.append(_text(x, bottom + 6 + FONT, _number(t), "middle", FONT - 1))
    parts.append(_text(left + plot / 2, bottom + 12 + 2 * FONT, xlabel, "middle"))
    return _svg(width, bottom + 20 + 2 * FONT, parts)


def vertical(labels: Sequence[Any], values: Sequence[float], xlabel: str, ylabel: str, color: str, width: float = 480,
             height: float = 260) -> str:
    """Bars side by side over a labelled axis, counts up the left."""
    ticks = _ticks(max(values))
    slanted = len(labels) > 8
    under = (max(_width(s, FONT - 1) for s in labels) * 0.75 if slanted else FONT) + 8
    left = _width(_number(ticks[-1]), FONT - 1) + FONT + 20
    top, plot_h = 8, height - 8 - under - 2 * FONT - 12
    bottom = top + plot_h
    plot_w = width - left - 10
    slot = plot_w / len(labels)
    scale = plot_h / ticks[-1]
    parts = []
    for i, (label, v) in enumerate(zip(labels, values)):
        x = left + i * slot
        h = v * scale
        parts.append(f'<rect x="{x + slot * 0.1:.1f}" y="{bottom - h:.1f}" width="{slot * 0.8:.1f}" height="{h:.1f}" fill="{color}"/>')
        cx = x + slot / 2
        if slanted:
            parts.append(_text(cx, bottom + FONT + 2, label, "end", FONT - 1, f' transform="rotate(-45 {cx:.1f} {bottom + FONT + 2:.1f})"'))
        else:
            parts.append(_text(cx, bottom + FONT + 4, label, "middle", FONT - 1))
    parts.append(f'<path d="M{left:.1f} {top} V{bottom:.1f} H{left + plot_w:.1f}" stroke="#222" fill="none"/>')
    for t in ticks:
        y = bottom - t * scale
        parts.append(f'<path d="M{left - 4:.1f} {y:.1f} h4" stroke="#222"/>')
        parts.append(_text(left - 6, y + FONT / 3, _number(t), "end", FONT - 1))
    parts.append(_text(left + plot_w / 2, height - 6, xlabel, "middle"))
    cy = top + plot_h / 2
    parts.append(_text(FONT, cy, ylabel, "middle", extra=f' transform="rotate(-90 {FONT} {cy:.1f})"'))
    return _svg(width, height, parts)
