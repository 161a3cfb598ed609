#!/usr/bin/python3
"""Writes the formula-diff fixtures in this folder: pairs NAME-old.xlsx and
NAME-new.xlsx, and NAME.json, the records formula-diff --format json must
give for the pair (each listed key must match; no other record may come).

    /usr/bin/python3 tests/analysis/diff-fixtures/make_diff_fixtures.py

The same builders serve the property test (tests/analysis/test_diff.py),
which applies random edit scripts to them.
"""
import json
import os

import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))


def col(c):
    """0-based column index to letters."""
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


class Sheet:
    """A sheet as a grid of cells: (row, col) 0-based -> ("f", formula with
    {r} for the 1-based row of the cell) or ("n", number) or ("s", text)."""

    def __init__(self, name):
        self.name = name
        self.cells = {}
        self.rules = []  # (range, formula)

    def copy(self):
        s = Sheet(self.name)
        s.cells = dict(self.cells)
        s.rules = list(self.rules)
        return s


def items(name="Data", rows=10):
    """A header, items with a quantity and a price, an amount =B*C copied
    down D, and a total under it."""
    s = Sheet(name)
    for c, title in enumerate(["Item", "Qty", "Price", "Amount"]):
        s.cells[(0, c)] = ("s", title)
    for r in range(1, rows + 1):
        s.cells[(r, 0)] = ("s", "item %d" % r)
        s.cells[(r, 1)] = ("n", r + 2)
        s.cells[(r, 2)] = ("n", 1.5 * r)
        s.cells[(r, 3)] = ("f", "=B{r}*C{r}")
    s.cells[(rows + 1, 3)] = ("f", "=SUM(D2:D%d)" % (rows + 1))
    return s


def insert_row(s, at):
    """Inserts an empty row before 0-based row `at`, moving references as the
    spreadsheet does ({r} forms move by themselves)."""
    out = s.copy()
    out.cells = {}
    for (r, c), v in s.cells.items():
        out.cells[(r + 1 if r >= at else r, c)] = v
    return out


def write(path, sheets, names=()):
    wb = xlsxwriter.Workbook(path)
    for s in sheets:
        ws = wb.add_worksheet(s.name)
        for (r, c), (kind, v) in sorted(s.cells.items()):
            if kind == "f":
                ws.write_formula(r, c, v.replace("{r}", str(r + 1)))
            elif kind == "n":
                ws.write_number(r, c, v)
            else:
                ws.write_string(r, c, v)
        for rng, formula in s.rules:
            ws.conditional_format(rng, {"type": "formula", "criteria": formula})
    for name, formula in names:
        wb.define_name(name, formula)
    wb.close()


def pair(name, old, new, expected, old_names=(), new_names=()):
    write(os.path.join(HERE, name + "-old.xlsx"), old, old_names)
    write(os.path.join(HERE, name + "-new.xlsx"), new, new_names)
    with open(os.path.join(HERE, name + ".json"), "w") as f:
        json.dump(expected, f, indent=1)
        f.write("\n")


def main():
    base = items()

    # A row inserted above the block of copies, and the total's range moved
    # with it: only the row.
    new = insert_row(base, 1)
    new.cells[(12, 3)] = ("f", "=SUM(D3:D12)")
    pair("insert-row", [base], [new], [{"kind": "rows", "change": "inserted", "rows": "2:2", "cells": 0}])

    # A row inserted inside the block and filled in, a column inserted
    # before the amounts: both found, nothing else.
    new = Sheet("Data")
    for (r, c), v in base.cells.items():
        r2 = r + 1 if r >= 5 else r
        c2 = c + 1 if c >= 3 else c
        if v[0] == "f":
            v = ("f", v[1].replace("B{r}*C{r}", "B{r}*C{r}").replace("SUM(D2:D11)", "SUM(E2:E12)"))
        if c == 3 and v[0] == "f" and "SUM" not in v[1]:
            v = ("f", "=B{r}*C{r}")
        new.cells[(r2, c2)] = v
    for r in range(1, 13):
        if (r, 1) in new.cells:
            new.cells[(r, 3)] = ("f", "=C{r}*0.2")
    new.cells[(0, 3)] = ("s", "Tax")
    pair("rows-and-columns", [base], [new],
         [{"kind": "rows", "change": "inserted", "rows": "6:6"},
          {"kind": "columns", "change": "inserted", "columns": "D:D"}])

    # A filled row and a filled column inserted at once: no row or column
    # reads as it did, and both are still found.
    new = Sheet("Data")
    for (r, c), v in base.cells.items():
        r2 = r + 1 if r >= 5 else r
        c2 = c + 1 if c >= 3 else c
        if v == ("f", "=SUM(D2:D11)"):
            v = ("f", "=SUM(E2:E12)")
        new.cells[(r2, c2)] = v
    new.cells[(5, 0)] = ("s", "item new")
    new.cells[(5, 1)] = ("n", 99)
    new.cells[(5, 2)] = ("n", 2.5)
    new.cells[(5, 4)] = ("f", "=B{r}*C{r}")
    new.cells[(0, 3)] = ("s", "Tax")
    for r in range(1, 12):
        new.cells[(r, 3)] = ("f", "=C{r}*0.2")
    pair("filled-row-and-column", [base], [new],
         [{"kind": "rows", "change": "inserted", "rows": "6:6", "cells": 5},
          {"kind": "columns", "change": "inserted", "columns": "D:D", "cells": 12}])

    # One copy of ten edited: one record that says so.
    new = base.copy()
    new.cells[(6, 3)] = ("f", "=B7*C6")
    pair("one-copy", [base], [new],
         [{"kind": "formula", "change": "changed", "cell": "D7", "old": "=B7*C7", "new": "=B7*C6",
           "copies": 10, "copiesRange": "D2:D11", "dependents": 1}])

    # The whole region changed alike: one record.
    new = base.copy()
    for r in range(1, 11):
        new.cells[(r, 3)] = ("f", "=B{r}*C{r}*(1+$F$1)")
    pair("region", [base], [new],
         [{"kind": "formula", "change": "changed", "range": "D2:D11", "old": "=B2*C2", "new": "=B2*C2*(1+$F$1)",
           "cells": 10}])

    # A number typed over a formula.
    new = base.copy()
    new.cells[(5, 3)] = ("n", 42)
    pair("typed", [base], [new],
         [{"kind": "constant", "change": "changed", "cell": "D6", "old": "=B6*C6", "new": "42",
           "copies": 10}])

    # Numbers typed over other numbers: two next to each other are one
    # region, shown by its first cell; one apart is a record of its own.
    new = base.copy()
    new.cells[(3, 1)] = ("n", 7)
    new.cells[(4, 1)] = ("n", 8)
    new.cells[(8, 2)] = ("n", 0.5)
    pair("values", [base], [new],
         [{"kind": "constant", "change": "changed", "range": "B4:B5", "old": "5", "new": "7", "cells": 2},
          {"kind": "constant", "change": "changed", "cell": "C9", "old": "12", "new": "0.5"}])

    # A sheet renamed, one moved to the front.
    notes = Sheet("Notes")
    notes.cells[(0, 0)] = ("s", "about")
    summary = Sheet("Summary")
    summary.cells[(0, 0)] = ("f", "=Data!D12")
    renamed = base.copy()
    renamed.name = "Input"
    summary2 = Sheet("Summary")
    summary2.cells[(0, 0)] = ("f", "=Input!D12")
    pair("sheets", [base, summary, notes], [notes, renamed, summary2],
         [{"kind": "sheet", "change": "renamed", "sheet": "Input", "oldSheet": "Data"},
          {"kind": "sheet", "change": "moved", "sheet": "Notes"}])

    # A name's formula changed.
    pair("name", [base], [base], [{"kind": "name", "change": "changed", "name": "Rate",
                                   "old": "=Data!$F$1", "new": "=Data!$F$2"}],
         old_names=[("Rate", "=Data!$F$1")], new_names=[("Rate", "=Data!$F$2")])

    # A conditional format's range grown.
    old = base.copy()
    old.rules = [("D2:D11", "=D2>10")]
    new = base.copy()
    new.rules = [("D2:D20", "=D2>10")]
    pair("rule", [old], [new], [{"kind": "rule", "change": "changed", "range": "D2:D20", "oldRange": "D2:D11",
                                 "detail": "range"}])


if __name__ == "__main__":
    main()
