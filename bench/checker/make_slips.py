#!/usr/bin/python3
"""Writes synthetic workbooks with planted formula slips, and their labels.

    bench/checker/make_slips.py DIR [--count 300] [--seed 1]

Each workbook is built clean from a few layouts people really use (a budget
by month with row totals and a share column, sales by month with a units
block, a spacer column and a revenue block priced per row, a cost sheet with
section headings, subtotals and a grand total, a timesheet of week blocks
whose date header counts on with `=B1+1` and starts each week again, a
summary that looks up another sheet and pulls each section's subtotal from
it, a rates table whose divisor changes from row to row, quarter sheets of
one layout and a summary that takes each quarter's totals, a forecast whose
typed actual months carry on as formulas with a cumulative row, a cash book
whose running balance each month starts again from a balance typed in, a
payroll whose formulas wrap their references in ROUND, MIN and IF). Then zero to three
slips are planted, each of one of the shapes in SLIPS, on cells where it
changes what the formula reads. DIR/labels.json lists, per workbook, every
planted slip (its cells, the formula written and the one it replaced) and
the cells of the layouts that look like slips and are not (decoys), so a
scorer can tell found slips, misses and false alarms apart.

The same seed and count give the same files, byte for byte, and the same
labels.
"""

import argparse
import datetime
import json
import multiprocessing
import os
import random
import re
import sys

import xlsxwriter

# Every slip shape planted, with what it does to a clean workbook.
SLIPS = {
    "moved": "one reference of one copy moved a row or column, inside a run of copies",
    "runEnd": "the last one or two cells of a run read one row or column off",
    "adjacent": "two or three adjacent copies inside a run with the same reference moved",
    "termAdded": "a term added to one copy (=B7*C7+D7 among =B7*C7)",
    "termDropped": "a term dropped from one copy (=+E7 among =+E7+D7)",
    "splitHalf": "one half of a totals row leaves out the first data row",
    "stopsShort": "every copy of a totals row stops one row short of the data",
    "doubleCount": "a grand total sums its items together with their subtotals",
    "typedConstant": "a computed cell replaced by its value, typed in",
    "missingDollar": "one copy lacks a $ mark the others have (reads the same cell)",
}

# Layouts that look like slips and are right; findings on them are false alarms.
DECOYS = {
    "periodic": "a date header that adds 1 and starts each week again, week totals every 8 columns",
    "rowTotal": "a row total over typed numbers",
    "divisor": "a per-row divisor that differs as a constant (=C5/12, =C6/3)",
    "crossSheet": "references into another sheet whose offsets shift, rightly",
    "parallel": "a block of copies beside a block of typed numbers (units and revenue)",
    "percent": "a share or growth percentage column or row",
    "forecast": "typed actual months carried on by formulas along the row",
    "lookupIndex": "lookups into one table side by side that differ only in the column they take",
    "statsRow": "rows of AVERAGE, MAX or MIN under a totals row, over the same range",
    "restart": "a running balance typed in again after a month's heading",
    "mixedTotals": "an average price beside the sums of a totals row",
    "staggered": "a grand total over a column that holds only the subtotals",
    "typedWeekStart": "each week's first date typed in, between the formulas of the weeks around it",
    "statement": "a profit and loss statement: a formula of its own on each row, copied along the row",
    "yearHeader": "a table under a row of years typed in, beside a table under text headers",
    "subtotalCorner": "a subtotal row's total: the row's sum, or the column's sum of the row totals",
    "cornerTotal": "the totals row's last copy, under a column of row totals",
    "running": "the first cell of a cumulative row, unlike the copies after it",
}

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
WORDS = ["Staff", "Rent", "Travel", "Software", "Training", "Insurance", "Marketing", "Energy",
         "Printing", "Postage", "Cleaning", "Repairs", "Legal", "Audit", "Phones", "Catering",
         "Freight", "Licences", "Hardware", "Consulting"]
SECTIONS = ["Materials", "Labour", "Equipment", "Subcontract", "Overheads", "Transport"]
PRODUCTS = ["Widget", "Gadget", "Bracket", "Valve", "Sensor", "Cable", "Panel", "Pump",
            "Filter", "Hinge", "Bolt", "Spring"]
NAMES = ["Ana", "Ben", "Chen", "Dara", "Eli", "Fay", "Gus", "Hana", "Ivo", "Jun", "Kai", "Lea"]


def col_name(c):
    s = ""
    c += 1
    while c:
        c, rem = divmod(c - 1, 26)
        s = chr(65 + rem) + s
    return s


def col_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


def a1(r, c):
    return "%s%d" % (col_name(c), r + 1)


class Ref:
    """One corner of a reference: an offset from the formula's cell, or (with $) a fixed coordinate."""

    def __init__(self, r, c, ar, ac):
        self.r, self.c, self.ar, self.ac = r, c, ar, ac

    def at(self, r0, c0):
        return (self.r if self.ar else r0 + self.r, self.c if self.ac else c0 + self.c)

    def text(self, r0, c0):
        r, c = self.at(r0, c0)
        return "%s%s%s%d" % ("$" if self.ac else "", col_name(c), "$" if self.ar else "", r + 1)

    def copy(self):
        return Ref(self.r, self.c, self.ar, self.ac)


class Area:
    """A reference: one cell or a rectangle, maybe on another sheet."""

    def __init__(self, sheet, a, b=None):
        self.sheet, self.a, self.b = sheet, a, b

    def text(self, r0, c0):
        s = (self.sheet + "!") if self.sheet else ""
        s += self.a.text(r0, c0)
        if self.b:
            s += ":" + self.b.text(r0, c0)
        return s

    def cells(self, r0, c0):
        ra, ca = self.a.at(r0, c0)
        rb, cb = self.b.at(r0, c0) if self.b else (ra, ca)
        return [(r, c) for r in range(min(ra, rb), max(ra, rb) + 1)
                for c in range(min(ca, cb), max(ca, cb) + 1)]

    def copy(self):
        return Area(self.sheet, self.a.copy(), self.b.copy() if self.b else None)


REF_RE = re.compile(r"(?:([A-Za-z_][A-Za-z0-9_]*)!)?(\$?)([A-Z]{1,3})(\$?)(\d+)(?::(\$?)([A-Z]{1,3})(\$?)(\d+))?")
PY_FUNCS = {"SUM": "_sum", "AVERAGE": "_avg", "MAX": "_max", "MIN": "_min", "ROUND": "_round"}


class Formula:
    """A formula as text pieces and references, so it can be copied to any cell and edited."""

    def __init__(self, parts):
        self.parts = parts

    @staticmethod
    def parse(text, r0, c0):
        """Reads A1 text written for the cell (r0, c0)."""
        parts, pos = [], 0
        for m in REF_RE.finditer(text):
            if m.start() > pos:
                parts.append(text[pos:m.start()])
            sheet, d1, cl, d2, rw, d3, cl2, d4, rw2 = m.groups()

            def corner(dc, letters, dr, row):
                r, c = int(row) - 1, col_index(letters)
                return Ref(r if dr else r - r0, c if dc else c - c0, bool(dr), bool(dc))
            a = corner(d1, cl, d2, rw)
            b = corner(d3, cl2, d4, rw2) if cl2 else None
            parts.append(Area(sheet, a, b))
            pos = m.end()
        if pos < len(text):
            parts.append(text[pos:])
        return Formula(parts)

    def text(self, r0, c0):
        return "".join(p if isinstance(p, str) else p.text(r0, c0) for p in self.parts)

    def areas(self):
        return [i for i, p in enumerate(self.parts) if isinstance(p, Area)]

    def copy(self):
        return Formula([p if isinstance(p, str) else p.copy() for p in self.parts])

    def python(self, sheet, r0, c0):
        """The formula as a Python expression over V (a cell) and R (a rectangle), or None."""
        out = []
        for p in self.parts:
            if isinstance(p, str):
                s = p.lstrip("=")
                for name in re.findall(r"[A-Z]+(?=\()", s):
                    if name not in PY_FUNCS:
                        return None
                for name, py in PY_FUNCS.items():
                    s = s.replace(name + "(", py + "(")
                out.append(s.replace("^", "**"))
            else:
                sh = repr(p.sheet or sheet)
                ra, ca = p.a.at(r0, c0)
                if p.b:
                    rb, cb = p.b.at(r0, c0)
                    out.append("R(%s,%d,%d,%d,%d)" % (sh, ra, ca, rb, cb))
                else:
                    out.append("V(%s,%d,%d)" % (sh, ra, ca))
        return "".join(out)


class Run:
    """Cells holding copies of one formula along a row or a column, as the layout made them."""

    def __init__(self, sheet, cells, role, axis, variants=None, aggregate=None):
        self.sheet, self.cells, self.role, self.axis = sheet, cells, role, axis
        self.variants = variants or {}   # slip kind -> text written for the run's first cell
        self.aggregate = aggregate       # "adjacent" for totals right under their data


class Sheet:
    def __init__(self, name):
        self.name = name
        self.cells = {}      # (row, col) -> ("n", number) | ("s", text) | ("f", Formula) | ("d", serial)
        self.runs = []
        self.decoys = []     # (cell, decoy kind)

    def num(self, r, c, v):
        self.cells[(r, c)] = ("n", v)

    def text(self, r, c, t):
        self.cells[(r, c)] = ("s", t)

    def formula(self, r, c, text_at_first, first=None):
        """Writes the formula given as text for cell `first` (default: this cell) into (r, c)."""
        fr, fc = first or (r, c)
        self.cells[(r, c)] = ("f", Formula.parse(text_at_first, fr, fc))

    def fill(self, cells, text, role, axis, variants=None, aggregate=None, decoy=None):
        """Copies one formula, written for the first cell, into every cell; records the run."""
        first = cells[0]
        f = Formula.parse(text, *first)
        for cell in cells:
            self.cells[cell] = ("f", f)
        vs = {k: Formula.parse(v, *first) for k, v in (variants or {}).items()}
        self.runs.append(Run(self.name, list(cells), role, axis, vs, aggregate))
        if decoy:
            self.decoys += [(cell, decoy) for cell in cells]


def rnd_amount(rng, lo, hi, step=1):
    return round(rng.uniform(lo, hi) / step) * step


# ---- layouts -----------------------------------------------------------------

def budget(rng, name):
    sh = Sheet(name)
    months = rng.randint(4, 12)
    quarterly = months == 12 or rng.random() < 0.25
    if quarterly:
        months = 12
    sh.text(0, 0, "Budget %d" % rng.randint(2019, 2027))
    top = 2
    sh.text(top, 0, "Category")
    # the months' columns; with quarters, each quarter's total after its three months
    month_col, quarter_col, c = [], [], 1
    for m in range(months):
        sh.text(top, c, MONTHS[m])
        month_col.append(c)
        c += 1
        if quarterly and m % 3 == 2:
            sh.text(top, c, "Q%d" % (m // 3 + 1))
            quarter_col.append(c)
            c += 1
    tc = c                    # the row-total column
    sh.text(top, tc, "Total")
    share = rng.random() < 0.6
    if share:
        sh.text(top, tc + 1, "Share")
    r = top + 1
    items = []
    headings = rng.random() < 0.4
    n_sections = rng.randint(2, 3) if headings else 1
    subtotals = headings and rng.random() < 0.5   # each section's subtotal row, the total adds them up
    subs = []                                      # (subtotal row, its item rows)
    words = rng.sample(WORDS, len(WORDS))
    for s in range(n_sections):
        if headings:
            sh.text(r, 0, SECTIONS[s])
            r += 1
        for _ in range(rng.randint(3, 6) if headings else rng.randint(5, 14)):
            sh.text(r, 0, words.pop())
            base = rnd_amount(rng, 200, 5000, 10)
            for mc in month_col:
                sh.num(r, mc, max(0, base + rnd_amount(rng, -150, 150, 5)))
            items.append(r)
            r += 1
        if subtotals:
            subs.append((r, [x for x in items if x > (subs[-1][0] if subs else 0)]))
            r += 1
    first, last = items[0], items[-1]
    gap = rng.random() < 0.4
    total_row = (subs[-1][0] if subtotals else last) + (2 if gap else 1)
    # row totals: one stretch per section (heading rows break the column)
    stretches, cur = [], [items[0]]
    for a, b in zip(items, items[1:]):
        if b == a + 1:
            cur.append(b)
        else:
            stretches.append(cur)
            cur = [b]
    stretches.append(cur)
    for rows in stretches:
        if quarterly:
            for qc in quarter_col:
                sh.fill([(x, qc) for x in rows], "=SUM(%s:%s)" % (a1(rows[0], qc - 3), a1(rows[0], qc - 1)),
                        "compute", "col", decoy="periodic")
            sh.fill([(x, tc) for x in rows], "=" + "+".join(a1(rows[0], qc) for qc in quarter_col),
                    "compute", "col", decoy="rowTotal")
        else:
            sh.fill([(x, tc) for x in rows], "=SUM(%s:%s)" % (a1(rows[0], 1), a1(rows[0], tc - 1)),
                    "compute", "col", decoy="rowTotal")
        if share:
            sh.fill([(x, tc + 1) for x in rows], "=%s/%s" % (a1(rows[0], tc), "%s$%d" % (col_name(tc), total_row + 1)),
                    "compute", "col", decoy="percent")
    for sub, rows in subs:
        sh.text(sub, 0, "Subtotal")
        cols = [c for c in range(1, tc) if c not in quarter_col]
        sh.fill([(sub, c) for c in cols], "=SUM(%s:%s)" % (a1(rows[0], 1), a1(rows[-1], 1)), "total", "row",
                aggregate="adjacent")
        for qc in quarter_col:
            sh.formula(sub, qc, "=SUM(%s:%s)" % (a1(sub, qc - 3), a1(sub, qc - 1)))
        # the subtotal's row total: the row's sum as above it, or the column's sum of the row totals; both right
        if rng.random() < 0.5:
            sh.formula(sub, tc, "=SUM(%s:%s)" % (a1(rows[0], tc), a1(rows[-1], tc)))
        else:
            sh.cells[(sub, tc)] = sh.cells[(rows[0], tc)]
        sh.decoys.append(((sub, tc), "subtotalCorner"))
    sh.text(total_row, 0, "Total")
    if subtotals:
        sh.fill([(total_row, c) for c in range(1, tc + 1)], "=" + "+".join(a1(x, 1) for x, _ in subs),
                "grand", "row", variants={"doubleCount": "=SUM(%s:%s)" % (a1(first, 1), a1(subs[-1][0], 1))})
    else:
        sh.fill([(total_row, c) for c in range(1, tc + 1)], "=SUM(%s:%s)" % (a1(first, 1), a1(last, 1)),
                "total", "row", aggregate=None if gap else "adjacent")
    # the corner: a copy of the totals row under the column of row totals, whose formula it is not
    sh.decoys.append(((total_row, tc), "cornerTotal"))
    if not subtotals and rng.random() < 0.4:
        # statistics under the total: the same range, other functions, one row further each
        for i, (label, fn) in enumerate(rng.sample([("Average", "AVERAGE"), ("Largest", "MAX"),
                                                    ("Smallest", "MIN")], rng.randint(1, 2))):
            x = total_row + 1 + i
            sh.text(x, 0, label)
            sh.fill([(x, mc) for mc in month_col], "=%s(%s:%s)" % (fn, a1(first, 1), a1(last, 1)), "compute", "row",
                    decoy="statsRow")
    return [sh]


def ledger(rng, name):
    """A cash book: a running balance that each month starts again from a balance typed in."""
    sh = Sheet(name)
    for c, h in enumerate(["Date", "Description", "In", "Out", "Balance"]):
        sh.text(0, c, h)
    r = 1
    day = 46000 + rng.randint(0, 300)
    rows_all = []
    for m in range(rng.randint(1, 3)):
        sh.text(r, 0, MONTHS[m])
        r += 1
        sh.cells[(r, 0)] = ("d", day)
        sh.text(r, 1, "balance brought forward")
        sh.num(r, 4, rnd_amount(rng, 1000, 20000, 0.01))
        if m:
            sh.decoys.append(((r, 4), "restart"))
        r += 1
        rows = list(range(r, r + rng.randint(4, 12)))
        for x in rows:
            day += rng.randint(0, 3)
            sh.cells[(x, 0)] = ("d", day)
            sh.text(x, 1, rng.choice(["invoice", "refund", "fees", "transfer", "cash", "salary"]))
            if rng.random() < 0.5:
                sh.num(x, 2, rnd_amount(rng, 10, 3000, 0.01))
            else:
                sh.num(x, 3, rnd_amount(rng, 10, 2000, 0.01))
        sh.fill([(x, 4) for x in rows], "=E%d+C%d-D%d" % (rows[0], rows[0] + 1, rows[0] + 1), "compute", "col")
        rows_all += rows
        r = rows[-1] + 2
    sh.text(r, 1, "Totals")
    sh.fill([(r, 2), (r, 3)], "=SUM(C2:C%d)" % (r - 1), "total", "row")
    return [sh]


def sales(rng, name):
    sh = Sheet(name)
    months = rng.randint(3, 6)
    top = 1
    sh.text(0, 0, "Sales by month")
    sh.text(top, 0, "Product")
    sh.text(top, 1, "Price")
    u0 = 2                    # units block
    r0 = u0 + months + 1      # revenue block, after a spacer column
    for m in range(months):
        sh.text(top, u0 + m, "Units " + MONTHS[m])
        sh.text(top, r0 + m, "Revenue " + MONTHS[m])
    tc = r0 + months
    sh.text(top, tc, "Total")
    n = rng.randint(5, 12)
    rows = list(range(top + 1, top + 1 + n))
    for i, r in enumerate(rows):
        sh.text(r, 0, PRODUCTS[i])
        sh.num(r, 1, rnd_amount(rng, 2, 80, 0.25))
        for m in range(months):
            sh.num(r, u0 + m, rng.randint(0, 400))
    for m in range(months):
        sh.fill([(r, r0 + m) for r in rows], "=%s*$B%d" % (a1(rows[0], u0 + m), rows[0] + 1), "compute", "col",
                decoy="parallel" if m == 0 else None)
    sh.fill([(r, tc) for r in rows], "=SUM(%s:%s)" % (a1(rows[0], r0), a1(rows[0], tc - 1)), "compute", "col")
    tot = rows[-1] + 1
    sh.text(tot, 0, "Total")
    cols = [c for c in range(u0, tc + 1) if c != r0 - 1]
    sh.fill([(tot, c) for c in cols], "=SUM(%s:%s)" % (a1(rows[0], u0), a1(rows[-1], u0)), "total", "row",
            aggregate="adjacent")
    # the price column's total is an average, or the revenue over the units: another function beside the sums
    if rng.random() < 0.5:
        sh.formula(tot, 1, "=AVERAGE(B%d:B%d)" % (rows[0] + 1, rows[-1] + 1))
    else:
        sh.formula(tot, 1, "=SUM(%s:%s)/SUM(%s:%s)" % (a1(tot, r0), a1(tot, tc - 1), a1(tot, u0), a1(tot, u0 + months - 1)))
    sh.decoys.append(((tot, 1), "mixedTotals"))
    if rng.random() < 0.6:   # growth row under the totals
        g = tot + 1
        sh.text(g, 0, "Growth")
        sh.fill([(g, c) for c in range(u0 + 1, u0 + months)],
                "=(%s-%s)/%s" % (a1(tot, u0 + 1), a1(tot, u0), a1(tot, u0)), "compute", "row", decoy="percent")
    return [sh]


def costs(rng, name):
    sh = Sheet(name)
    sh.text(0, 0, "Cost estimate")
    heads = ["Item", "Qty", "Unit cost", "Freight", "Amount", "Total"]
    for c, h in enumerate(heads):
        sh.text(1, c, h)
    r = 2
    subtotals = []
    first_item = None
    plus = rng.random() < 0.5
    stagger = rng.random() < 0.3
    if stagger:
        sh.text(1, 6, "Section")
    for s in rng.sample(SECTIONS, rng.randint(2, 4)):
        sh.text(r, 0, s)
        r += 1
        rows = list(range(r, r + rng.randint(3, 7)))
        if first_item is None:
            first_item = rows[0]
        for i, x in enumerate(rows):
            sh.text(x, 0, "%s %d" % (s.lower(), i + 1))
            sh.num(x, 1, rng.randint(1, 40))
            sh.num(x, 2, rnd_amount(rng, 5, 900, 0.5))
            sh.num(x, 3, rnd_amount(rng, 0, 60, 1))
        f0 = rows[0] + 1
        sh.fill([(x, 4) for x in rows], "=B%d*C%d" % (f0, f0), "compute", "col",
                variants={"termAdded": "=B%d*C%d+D%d" % (f0, f0, f0)})
        sh.fill([(x, 5) for x in rows], ("=+E%d+D%d" if plus else "=E%d+D%d") % (f0, f0), "compute", "col",
                variants={"termDropped": ("=+E%d" if plus else "=E%d") % f0})
        sub = rows[-1] + 1
        sh.text(sub, 0, "Subtotal " + s.lower())
        if stagger:
            sh.fill([(sub, 6)], "=SUM(F%d:F%d)" % (f0, rows[-1] + 1), "total", "row")
        else:
            sh.fill([(sub, 4), (sub, 5)], "=SUM(E%d:E%d)" % (f0, rows[-1] + 1), "total", "row", aggregate="adjacent")
        subtotals.append(sub)
        r = sub + 2
    g = r
    sh.text(g, 0, "Grand total")
    if stagger:
        # the subtotals stand in a column of their own: summing that column counts each item once
        sh.fill([(g, 6)], "=SUM(G%d:G%d)" % (first_item + 1, subtotals[-1] + 1), "grand", "row", decoy="staggered")
        return [sh]
    if rng.random() < 0.5:
        text = "=" + "+".join("E%d" % (x + 1) for x in subtotals)
    else:
        text = "=SUM(" + ",".join("E%d" % (x + 1) for x in subtotals) + ")"
    sh.fill([(g, 4), (g, 5)], text, "grand", "row",
            variants={"doubleCount": "=SUM(E%d:E%d)" % (first_item + 1, subtotals[-1] + 1)})
    return [sh]


def timesheet(rng, name):
    sh = Sheet(name)
    weeks = rng.randint(3, 5)
    sh.text(0, 0, "Week of")
    start = rng.choice(["plus7", "plus1", "typed"])   # how each week's first date is made
    day0 = 46000 + rng.randint(0, 300)
    cols_total = []
    for w in range(weeks):
        c0 = 1 + 8 * w
        if w == 0:
            sh.cells[(0, c0)] = ("d", day0)
        elif start == "typed":
            # typed in, between a week's formulas and the next week's, across the week's label
            sh.cells[(0, c0)] = ("d", day0 + 7 * w)
            sh.decoys.append(((0, c0), "typedWeekStart"))
        elif start == "plus7":
            sh.formula(0, c0, "=%s+7" % a1(0, c0 - 8))
        else:
            sh.formula(0, c0, "=%s+1" % a1(0, c0 - 2))
        if w and start != "typed":
            sh.decoys.append(((0, c0), "periodic"))
        sh.fill([(0, c) for c in range(c0 + 1, c0 + 7)], "=%s+1" % a1(0, c0), "compute", "row", decoy="periodic")
        sh.text(0, c0 + 7, "Week %d" % (w + 1))
        cols_total.append(c0 + 7)
    people = rng.sample(NAMES, rng.randint(4, 10))
    rows = list(range(2, 2 + len(people)))
    gc = 1 + 8 * weeks
    sh.text(1, gc, "All weeks")
    for i, r in enumerate(rows):
        sh.text(r, 0, people[i])
        for w in range(weeks):
            for d in range(7):
                sh.num(r, 1 + 8 * w + d, 0 if d >= 5 else rng.choice([0, 4, 6, 7.5, 8, 8, 8]))
    for w, c in enumerate(cols_total):
        sh.fill([(r, c) for r in rows], "=SUM(%s:%s)" % (a1(rows[0], c - 7), a1(rows[0], c - 1)), "compute", "col",
                decoy="periodic")
    sh.fill([(r, gc) for r in rows], "=" + "+".join(a1(rows[0], c) for c in cols_total), "compute", "col")
    tot = rows[-1] + 1
    sh.text(tot, 0, "Total")
    sh.fill([(tot, c) for c in range(1, gc + 1)], "=SUM(%s:%s)" % (a1(rows[0], 1), a1(rows[-1], 1)), "total", "row",
            aggregate="adjacent")
    return [sh]


def lookup(rng, name):
    data = Sheet("Data")
    summ = Sheet(name)
    data.text(0, 0, "Code")
    data.text(0, 1, "Name")
    data.text(0, 2, "Price")
    data.text(0, 3, "Stock")
    r = 1
    codes = []
    subtotals = []
    groups = rng.randint(3, 5)
    for g in range(groups):
        rows = list(range(r, r + rng.randint(3, 6)))
        for x in rows:
            code = "P%03d" % (100 + len(codes))
            codes.append(code)
            data.text(x, 0, code)
            data.text(x, 1, rng.choice(PRODUCTS).lower())
            data.num(x, 2, rnd_amount(rng, 1, 99, 0.05))
            data.num(x, 3, rng.randint(0, 500))
        sub = rows[-1] + 1
        data.text(sub, 1, "group %d" % (g + 1))
        data.fill([(sub, 3)], "=SUM(D%d:D%d)" % (rows[0] + 1, rows[-1] + 1), "total", "row")
        subtotals.append(sub)
        r = sub + 1
    last = r
    data.text(last, 1, "all groups")
    if rng.random() < 0.5:
        text = "=" + "+".join("D%d" % (x + 1) for x in subtotals)
    else:
        text = "=SUM(" + ",".join("D%d" % (x + 1) for x in subtotals) + ")"
    data.fill([(last, 3)], text, "grand", "row", variants={"doubleCount": "=SUM(D2:D%d)" % last})
    summ.text(0, 0, "Order")
    for c, h in enumerate(["Code", "Qty", "Price", "Amount"]):
        summ.text(1, c, h)
    picks = rng.sample(codes, min(len(codes), rng.randint(4, 10)))
    rows = list(range(2, 2 + len(picks)))
    for i, x in enumerate(rows):
        summ.text(x, 0, picks[i])
        summ.num(x, 1, rng.randint(1, 30))
    f0 = rows[0] + 1
    summ.fill([(x, 2) for x in rows], "=VLOOKUP($A%d,Data!$A$2:$D$%d,3,FALSE)" % (f0, last), "compute", "col")
    summ.fill([(x, 3) for x in rows], "=B%d*C%d" % (f0, f0), "compute", "col")
    # more columns looked up from the same table: along a row only the column index differs
    summ.text(1, 4, "Name")
    summ.text(1, 5, "In stock")
    summ.fill([(x, 4) for x in rows], "=VLOOKUP($A%d,Data!$A$2:$D$%d,2,FALSE)" % (f0, last), "compute", "col",
              decoy="lookupIndex")
    summ.fill([(x, 5) for x in rows], "=VLOOKUP($A%d,Data!$A$2:$D$%d,4,FALSE)" % (f0, last), "compute", "col",
              decoy="lookupIndex")
    tot = rows[-1] + 1
    summ.text(tot, 2, "Total")
    summ.fill([(tot, 3)], "=SUM(D%d:D%d)" % (f0, tot), "total", "row")
    # stock per group, pulled from the data sheet's subtotals: offsets shift, rightly
    s0 = tot + 2
    summ.text(s0, 0, "Stock by group")
    for g, sub in enumerate(subtotals):
        summ.text(s0 + 1 + g, 0, "group %d" % (g + 1))
        summ.formula(s0 + 1 + g, 1, "=Data!D%d" % (sub + 1))
        summ.decoys.append(((s0 + 1 + g, 1), "crossSheet"))
    # a rates table: each row converts its own period to a month
    t0 = s0 + groups + 3
    summ.text(t0, 0, "Rates")
    summ.text(t0, 2, "Amount")
    summ.text(t0, 3, "Monthly")
    for i, (period, div) in enumerate(rng.sample([("year", 12), ("quarter", 3), ("month", 1), ("half", 6),
                                                    ("2 years", 24)], 4)):
        x = t0 + 1 + i
        summ.text(x, 0, rng.choice(WORDS))
        summ.text(x, 1, period)
        summ.num(x, 2, rnd_amount(rng, 100, 20000, 10))
        summ.formula(x, 3, "=C%d/%d" % (x + 1, div))
        summ.decoys.append(((x, 3), "divisor"))
    return [summ, data]


def quarters(rng, name):
    """Quarter sheets of one layout and a summary that takes each quarter's row totals."""
    n_q = rng.randint(2, 4)
    cats = rng.sample(WORDS, rng.randint(4, 9))
    qs = []
    for q in range(n_q):
        sh = Sheet("Q%d" % (q + 1))
        sh.text(0, 0, "Quarter %d" % (q + 1))
        sh.text(2, 0, "Category")
        for m in range(3):
            sh.text(2, 1 + m, MONTHS[3 * q + m])
        sh.text(2, 4, "Total")
        rows = list(range(3, 3 + len(cats)))
        for i, r in enumerate(rows):
            sh.text(r, 0, cats[i])
            for m in range(3):
                sh.num(r, 1 + m, rnd_amount(rng, 100, 3000, 5))
        sh.fill([(r, 4) for r in rows], "=SUM(B4:D4)", "compute", "col", decoy="rowTotal")
        tot = rows[-1] + 1
        sh.text(tot, 0, "Total")
        sh.fill([(tot, c) for c in range(1, 5)], "=SUM(B4:B%d)" % tot, "total", "row", aggregate="adjacent")
        qs.append(sh)
    summ = Sheet(name)
    summ.text(0, 0, "Year to date")
    summ.text(2, 0, "Category")
    rows = list(range(3, 3 + len(cats)))
    for q in range(n_q):
        summ.text(2, 1 + q, "Q%d" % (q + 1))
        # each quarter's column copies down; along a row the cells differ only by sheet, rightly
        summ.fill([(r, 1 + q) for r in rows], "=Q%d!E4" % (q + 1), "compute", "col", decoy="crossSheet")
    tc = 1 + n_q
    summ.text(2, tc, "Year")
    summ.fill([(r, tc) for r in rows], "=SUM(B4:%s4)" % col_name(tc - 1), "compute", "col")
    summ.text(2, tc + 1, "Change")
    summ.fill([(r, tc + 1) for r in rows], "=(%s4-B4)/B4" % col_name(tc - 1), "compute", "col", decoy="percent")
    tot = rows[-1] + 1
    summ.text(tot, 0, "Total")
    summ.fill([(tot, c) for c in range(1, tc + 1)], "=SUM(B4:B%d)" % tot, "total", "row", aggregate="adjacent")
    return [summ] + qs


def forecast(rng, name):
    """Actual months typed in, the rest forecast from the last one; a cumulative row under the totals."""
    sh = Sheet(name)
    sh.text(0, 0, "Growth")
    sh.num(0, 1, rng.choice([0.01, 0.02, 0.03, 0.05]))
    months = rng.randint(8, 12)
    actual = rng.randint(2, months - 4)
    sh.text(2, 0, "Line")
    for m in range(months):
        sh.text(2, 1 + m, MONTHS[m] + (" (actual)" if m < actual else ""))
    tc = 1 + months
    sh.text(2, tc, "Year")
    rows = list(range(3, 3 + rng.randint(3, 8)))
    for i, r in enumerate(rows):
        sh.text(r, 0, rng.choice(PRODUCTS))
        for m in range(actual):
            sh.num(r, 1 + m, rnd_amount(rng, 500, 9000, 10))
    c0 = 1 + actual
    for r in rows:
        # a line of typed numbers that carries on as formulas: no typed slip
        sh.fill([(r, c) for c in range(c0, tc)], "=%s*(1+$B$1)" % a1(r, c0 - 1), "compute", "row")
        sh.decoys.append(((r, c0), "forecast"))
    for c in range(c0, tc):
        sh.runs.append(Run(sh.name, [(r, c) for r in rows], "compute", "col"))
    sh.fill([(r, tc) for r in rows], "=SUM(%s:%s)" % (a1(rows[0], 1), a1(rows[0], tc - 1)), "compute", "col",
            decoy="rowTotal")
    tot = rows[-1] + 1
    sh.text(tot, 0, "Total")
    sh.fill([(tot, c) for c in range(1, tc + 1)], "=SUM(%s:%s)" % (a1(rows[0], 1), a1(rows[-1], 1)), "total", "row",
            aggregate="adjacent")
    cum = tot + 1
    sh.text(cum, 0, "Cumulative")
    sh.formula(cum, 1, "=%s" % a1(tot, 1))
    sh.decoys.append(((cum, 1), "running"))
    sh.fill([(cum, c) for c in range(2, tc)], "=%s+%s" % (a1(cum, 1), a1(tot, 2)), "compute", "row")
    return [sh]


def statement(rng, name):
    """A profit and loss statement by month: each row its own formula, copied along the row."""
    sh = Sheet(name)
    months = rng.randint(3, 12)
    sh.text(0, 0, "Profit and loss")
    for m in range(months):
        sh.text(1, 1 + m, MONTHS[m])
    yc = 1 + months
    sh.text(1, yc, "Year")
    lines = []          # (label, kind, text for column B or None for typed)
    r = 2
    sh.text(r, 0, "Revenue")
    rev = r
    r += 1
    sh.text(r, 0, "Cost of sales")
    cos = r
    r += 1
    for row in (rev, cos):
        base = rnd_amount(rng, 5000, 90000, 100) * (0.6 if row == cos else 1)
        for m in range(months):
            sh.num(row, 1 + m, round(base * rng.uniform(0.9, 1.1), 0))
    gp = r
    sh.text(gp, 0, "Gross profit")
    sh.fill([(gp, 1 + m) for m in range(months)], "=B%d-B%d" % (rev + 1, cos + 1), "compute", "row")
    gm = gp + 1
    sh.text(gm, 0, "Gross margin")
    sh.fill([(gm, 1 + m) for m in range(months)], "=B%d/B%d" % (gp + 1, rev + 1), "compute", "row",
            decoy="statement")
    r = gm + 2
    sh.text(r - 1, 0, "Expenses")
    ex = list(range(r, r + rng.randint(3, 7)))
    for x in ex:
        sh.text(x, 0, rng.choice(WORDS))
        base = rnd_amount(rng, 300, 9000, 10)
        for m in range(months):
            sh.num(x, 1 + m, base)
    te = ex[-1] + 1
    sh.text(te, 0, "Total expenses")
    sh.fill([(te, 1 + m) for m in range(months)], "=SUM(B%d:B%d)" % (ex[0] + 1, ex[-1] + 1), "total", "row",
            aggregate="adjacent")
    ebit = te + 1
    sh.text(ebit, 0, "Operating profit")
    sh.fill([(ebit, 1 + m) for m in range(months)], "=B%d-B%d" % (gp + 1, te + 1), "compute", "row",
            decoy="statement")
    tax = ebit + 1
    sh.text(tax, 0, "Tax")
    sh.fill([(tax, 1 + m) for m in range(months)], "=B%d*%s" % (ebit + 1, rng.choice(["0.25", "0.2", "0.19"])),
            "compute", "row", decoy="statement")
    net = tax + 1
    sh.text(net, 0, "Net profit")
    sh.fill([(net, 1 + m) for m in range(months)], "=B%d-B%d" % (ebit + 1, tax + 1), "compute", "row",
            decoy="statement")
    rows = [rev, cos, gp] + ex + [te, ebit, tax, net]
    for x in rows:
        sh.formula(x, yc, "=SUM(%s:%s)" % (a1(x, 1), a1(x, yc - 1)))
    for a, b in ((rev, gp), (ex[0], net)):
        sh.runs.append(Run(sh.name, [(x, yc) for x in range(a, b + 1) if x in rows], "compute", "col"))
    sh.formula(gm, yc, "=%s/%s" % (a1(gp, yc), a1(rev, yc)))
    return [sh]


def regions(rng, name):
    """Two tables side by side ending on one row: the right one under a row of years typed in, so its data
    starts a row lower and its totals, rightly, a row lower too."""
    sh = Sheet(name)
    sh.text(0, 0, "Units by region")
    regions_ = rng.sample(["North", "South", "East", "West", "Centre", "Coast"], rng.randint(3, 5))
    years = list(range(2024, 2024 + rng.randint(3, 4)))
    left = [1 + i for i in range(len(regions_))]
    c0 = left[-1] + 2
    right = [c0 + i for i in range(len(years))]
    for i, c in enumerate(left):
        sh.text(1, c, regions_[i])
    sh.text(1, c0, "Plan")
    for i, c in enumerate(right):
        sh.num(2, c, years[i])
        sh.decoys.append(((2, c), "yearHeader"))
    end = 3 + rng.randint(4, 10)
    for r in range(2, end):
        sh.text(r, 0, rng.choice(PRODUCTS))
        for c in left:
            sh.num(r, c, rng.randint(10, 900))
        if r > 2:
            for c in right:
                sh.num(r, c, rng.randint(10, 900))
    tot = end
    sh.text(tot, 0, "Total")
    sh.fill([(tot, c) for c in left], "=SUM(B3:B%d)" % end, "total", "row", aggregate="adjacent",
            decoy="yearHeader")
    sh.fill([(tot, c) for c in right], "=SUM(%s4:%s%d)" % (col_name(c0), col_name(c0), end), "total", "row",
            aggregate="adjacent", decoy="yearHeader")
    return [sh]

def payroll(rng, name):
    """Pay by person: functions around the references, a rate and a threshold typed above the table."""
    sh = Sheet(name)
    sh.text(0, 0, "Tax rate")
    sh.num(0, 1, rng.choice([0.2, 0.22, 0.25]))
    sh.text(1, 0, "Hours before overtime")
    sh.num(1, 1, rng.choice([37.5, 38, 40]))
    for c, h in enumerate(["Name", "Hours", "Rate", "Gross", "Overtime", "Tax", "Net"]):
        sh.text(3, c, h)
    rows = list(range(4, 4 + rng.randint(5, 14)))
    for i, r in enumerate(rows):
        sh.text(r, 0, NAMES[i % len(NAMES)] + ("" if i < len(NAMES) else " 2"))
        sh.num(r, 1, rng.choice([20, 30, 37.5, 40, 42, 45, 50]))
        sh.num(r, 2, rnd_amount(rng, 12, 60, 0.25))
    f0 = rows[0] + 1
    cells = lambda c: [(r, c) for r in rows]
    sh.fill(cells(3), "=ROUND(MIN(B%d,$B$2)*C%d,2)" % (f0, f0), "compute", "col",
            variants={"termAdded": "=ROUND(MIN(B%d,$B$2)*C%d,2)+E%d" % (f0, f0, f0)})
    sh.fill(cells(4), "=IF(B%d>$B$2,(B%d-$B$2)*C%d*1.5,0)" % (f0, f0, f0), "compute", "col")
    sh.fill(cells(5), "=ROUND((D%d+E%d)*$B$1,2)" % (f0, f0), "compute", "col",
            variants={"termDropped": "=ROUND(D%d*$B$1,2)" % f0})
    sh.fill(cells(6), "=D%d+E%d-F%d" % (f0, f0, f0), "compute", "col",
            variants={"termDropped": "=D%d-F%d" % (f0, f0)})
    tot = rows[-1] + 1
    sh.text(tot, 0, "Total")
    sh.fill([(tot, c) for c in range(1, 7) if c != 2], "=SUM(B%d:B%d)" % (f0, rows[-1] + 1), "total", "row",
            aggregate="adjacent")
    return [sh]


LAYOUTS = [budget, sales, costs, timesheet, lookup, quarters, forecast, ledger, statement, regions,
           payroll]
# How often each layout is drawn, against 1 for the others: tables side by side under years are less common.
WEIGHTS = {regions: 0.4}


# ---- values --------------------------------------------------------------------

def evaluate(sheets):
    """Each formula cell's value (None where the formula is beyond this small evaluator)."""
    by_name = {s.name: s for s in sheets}
    memo = {}

    def V(sheet, r, c):
        key = (sheet, r, c)
        if key in memo:
            return memo[key] if memo[key] is not None else 0
        cell = by_name[sheet].cells.get((r, c)) if sheet in by_name else None
        if cell is None or cell[0] == "s":
            return 0
        if cell[0] in ("n", "d"):
            return cell[1]
        memo[key] = None  # a cycle reads 0
        expr = cell[1].python(sheet, r, c)
        try:
            v = eval(expr, env) if expr is not None else None
        except (ZeroDivisionError, TypeError, SyntaxError):
            v = None
        memo[key] = v
        return v if v is not None else 0

    def R(sheet, r0, c0, r1, c1):
        return [V(sheet, r, c) for r in range(r0, r1 + 1) for c in range(c0, c1 + 1)
                if sheet in by_name and by_name[sheet].cells.get((r, c), ("s",))[0] != "s"]

    def flat(args):
        out = []
        for a in args:
            out += a if isinstance(a, list) else [a]
        return out

    env = {"V": V, "R": R, "_sum": lambda *a: sum(flat(a)), "_max": lambda *a: max(flat(a) or [0]),
           "_min": lambda *a: min(flat(a) or [0]), "_round": lambda x, n=0: round(x, int(n)),
           "_avg": lambda *a: sum(flat(a)) / len(flat(a)), "__builtins__": {}}
    for s in sheets:
        for (r, c), cell in s.cells.items():
            if cell[0] == "f":
                V(s.name, r, c)
    return {k: v for k, v in memo.items()}


# ---- slips ---------------------------------------------------------------------

def reads_values(sheet_of, own, f, cell):
    """The cells holding numbers or formulas that the formula at `cell` reads (on its own and other sheets)."""
    out = set()
    for i in f.areas():
        area = f.parts[i]
        sh = sheet_of(area.sheet or own)
        if sh is None:
            continue
        for rc in area.cells(*cell):
            if sh.cells.get(rc, ("s",))[0] != "s":
                out.add((sh.name, rc))
    return out


def reads_self(f, cell):
    return any(f.parts[i].sheet is None and cell in f.parts[i].cells(*cell) for i in f.areas())


def shifted(f, part, corner, dr, dc):
    """A copy of f with one reference (corner None: both corners) moved by (dr, dc)."""
    g = f.copy()
    area = g.parts[part]
    for name in (["a", "b"] if corner is None else [corner]):
        ref = getattr(area, name)
        if ref is None:
            continue
        if not ref.ar:
            ref.r += dr
        if not ref.ac:
            ref.c += dc
    return g


def in_bounds(f, cell):
    """Every corner on the sheet, and a rectangle's corners in order (top left first), as people write them."""
    for i in f.areas():
        area = f.parts[i]
        for ref in (area.a, area.b):
            if ref is not None:
                r, c = ref.at(*cell)
                if r < 0 or c < 0:
                    return False
        if area.b is not None:
            (ra, ca), (rb, cb) = area.a.at(*cell), area.b.at(*cell)
            if ra > rb or ca > cb:
                return False
    return True


class Planter:
    def __init__(self, rng, sheets):
        self.rng, self.sheets = rng, sheets
        self.by_name = {s.name: s for s in sheets}
        self.used = set()      # (sheet, cell) already touched by a slip
        self.slips = []

    def sheet_of(self, name):
        return self.by_name.get(name)

    def free(self, run, cells):
        """No cell of `cells` within two cells of another slip: each slip is judged on its own."""
        return all((run.sheet, (r + dr, c + dc)) not in self.used
                   for r, c in cells for dr in range(-2, 3) for dc in range(-2, 3))

    def record(self, kind, run, cells, new):
        if not self.free(run, cells):
            return False
        sh = self.by_name[run.sheet]
        was = [sh.cells[c][1].text(*c) if sh.cells[c][0] == "f" else None for c in cells]
        for c, f in zip(cells, new):
            sh.cells[c] = ("n", f) if not isinstance(f, Formula) else ("f", f)
            self.used.add((run.sheet, c))
        self.slips.append({
            "kind": kind, "sheet": run.sheet, "cells": [a1(*c) for c in cells],
            "formulas": [(repr(f) if not isinstance(f, Formula) else f.text(*c)) for c, f in zip(cells, new)],
            "was": was,
        })
        return True

    def a_move(self, run, cells, along=None, far=False):
        """One edit (a reference moved by one; with `far`, now and then by two to five, as a reference
        picked from the wrong row does) that changes what every cell in `cells` reads, or None."""
        sh = self.by_name[run.sheet]
        f = sh.cells[cells[0]][1]
        options = []
        step = self.rng.choice([1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 5]) if far else 1
        for part in f.areas():
            area = f.parts[part]
            for corner in ([None, "a", "b"] if area.b else [None]):
                for dr, dc in ((step, 0), (-step, 0), (0, step), (0, -step)):
                    if along == "run" and ((run.axis == "row") != (dc != 0)):
                        continue
                    options.append((part, corner, dr, dc))
        self.rng.shuffle(options)
        for part, corner, dr, dc in options:
            g = shifted(f, part, corner, dr, dc)
            ok = True
            for c in cells:
                if not in_bounds(g, c) or g.text(*c) == f.text(*c) or reads_self(g, c) or \
                        reads_values(self.sheet_of, run.sheet, g, c) == reads_values(self.sheet_of, run.sheet, f, c) or \
                        not reads_values(self.sheet_of, run.sheet, g, c):
                    ok = False
                    break
            if ok:
                return g
        return None

    def plant(self, kind):
        rng = self.rng
        runs = [r for r in self.runs() if not any((r.sheet, c) in self.used for c in r.cells)]
        rng.shuffle(runs)
        for run in runs:
            n = len(run.cells)
            sh = self.by_name[run.sheet]
            if kind == "moved" and n >= 5:
                i = rng.randint(1, n - 2)
                g = self.a_move(run, [run.cells[i]], far=True)
                if g:
                    if self.record(kind, run, [run.cells[i]], [g]):
                        return True
            elif kind == "runEnd" and n >= 4:
                k = rng.choice([1, 1, 2]) if n >= 5 else 1
                cells = run.cells[n - k:]
                g = self.a_move(run, cells, along="run")
                if g:
                    if self.record(kind, run, cells, [g] * k):
                        return True
            elif kind == "adjacent" and n >= 7:
                k = rng.choice([2, 3])
                i = rng.randint(1, n - k - 1)
                cells = run.cells[i:i + k]
                g = self.a_move(run, cells)
                if g:
                    if self.record(kind, run, cells, [g] * k):
                        return True
            elif kind in ("termAdded", "termDropped") and kind in run.variants and n >= 3:
                i = rng.randint(1, n - 1) if n < 5 else rng.randint(1, n - 2)
                if self.record(kind, run, [run.cells[i]], [run.variants[kind]]):
                    return True
            elif kind == "doubleCount" and kind in run.variants:
                cells = run.cells if rng.random() < 0.5 else run.cells[:1]
                if self.record(kind, run, cells, [run.variants[kind]] * len(cells)):
                    return True
            elif kind in ("splitHalf", "stopsShort") and run.role == "total" and run.aggregate == "adjacent" \
                    and n >= (4 if kind == "splitHalf" else 1):
                f = sh.cells[run.cells[0]][1]
                part = f.areas()[0]
                area = f.parts[part]
                if kind == "splitHalf":
                    g = shifted(f, part, "a", 1, 0)
                    half = n // 2
                    cells = run.cells[n - half:] if rng.random() < 0.5 else run.cells[:half]
                else:
                    g = shifted(f, part, "b", -1, 0)
                    cells = run.cells
                    if area.b.r != -1:
                        continue
                if g.parts[part].a.r > g.parts[part].b.r:
                    continue
                if self.record(kind, run, cells, [g] * len(cells)):
                    return True
            elif kind == "typedConstant" and n >= 4:
                i = rng.randint(1, n - 2)
                values = evaluate(self.sheets)
                v = values.get((run.sheet,) + run.cells[i])
                if v is None or v == 0:
                    continue
                if self.record(kind, run, [run.cells[i]], [round(v, 2)]):
                    return True
            elif kind == "missingDollar" and n >= 4:
                f = sh.cells[run.cells[0]][1]
                i = rng.randint(1, n - 2)
                cell = run.cells[i]
                for part in f.areas():
                    area = f.parts[part]
                    if any(ref.ar or ref.ac for ref in (area.a, area.b) if ref):
                        g = f.copy()
                        for ref in (g.parts[part].a, g.parts[part].b):
                            if ref and (ref.ar or ref.ac):
                                r, c = ref.at(*cell)
                                ref.r, ref.c, ref.ar, ref.ac = r - cell[0], c - cell[1], False, False
                        if self.record(kind, run, [cell], [g]):
                            return True
        return None

    def runs(self):
        return [r for s in self.sheets for r in s.runs]


def make_workbook(args):
    path, seed = args
    rng = random.Random(seed)
    sheets = []
    names = set()
    chosen = []
    for _ in range(rng.randint(1, 3)):
        pool = [x for x in LAYOUTS if x not in chosen]
        chosen.append(rng.choices(pool, [WEIGHTS.get(x, 1.0) for x in pool])[0])
    for layout in chosen:
        name = layout.__name__.capitalize()
        for sh in layout(rng, name):
            if sh.name in names:
                continue
            names.add(sh.name)
            sheets.append(sh)
    decoys = [{"sheet": s.name, "cell": a1(*c), "kind": k} for s in sheets for c, k in s.decoys]
    planter = Planter(rng, sheets)
    count = rng.choice([0, 0, 1, 1, 1, 2, 2, 3])
    kinds = list(SLIPS)
    for _ in range(count):
        for _ in range(6):   # a kind this workbook's layouts cannot take: try another
            if planter.plant(rng.choice(kinds)):
                break
    slipped = {(s["sheet"], c) for s in planter.slips for c in s["cells"]}
    decoys = [d for d in decoys if (d["sheet"], d["cell"]) not in slipped]
    values = evaluate(sheets)

    wb = xlsxwriter.Workbook(path)
    wb.set_properties({"created": datetime.datetime(2026, 1, 1)})   # the same bytes on every run
    datef = wb.add_format({"num_format": "dd mmm"})
    for s in sheets:
        ws = wb.add_worksheet(s.name)
        for (r, c), (t, v) in sorted(s.cells.items()):
            if t == "n":
                ws.write_number(r, c, v)
            elif t == "d":
                ws.write_number(r, c, v, datef)
            elif t == "s":
                ws.write_string(r, c, v)
            else:
                val = values.get((s.name, r, c))
                ws.write_formula(r, c, v.text(r, c), datef if r == 0 and s.name == "Timesheet" else None,
                                 round(val, 6) if isinstance(val, (int, float)) else 0)
    wb.close()
    return {"file": os.path.basename(path), "slips": planter.slips, "decoys": decoys}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dir")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    jobs = [(os.path.join(a.dir, "wb%04d.xlsx" % i), a.seed * 1000003 + i) for i in range(a.count)]
    if a.jobs > 1:
        with multiprocessing.Pool(a.jobs) as pool:
            books = pool.map(make_workbook, jobs, chunksize=8)
    else:
        books = [make_workbook(j) for j in jobs]
    labels = {"seed": a.seed, "count": a.count, "slipKinds": SLIPS, "decoyKinds": DECOYS, "workbooks": books}
    with open(os.path.join(a.dir, "labels.json"), "w") as f:
        json.dump(labels, f, indent=1)
    n = sum(len(b["slips"]) for b in books)
    print("%d workbooks, %d slips, %d slip cells in %s" % (
        a.count, n, sum(len(s["cells"]) for b in books for s in b["slips"]), a.dir), file=sys.stderr)


if __name__ == "__main__":
    main()
