#!/usr/bin/python3
"""formula-check on planted slips: writes a workbook of 40 small tables, most
with one slip of a shape the checks look for (a reference moved inside a
column or at its end, two cells moved, a term dropped or added, a total that
stops a row short, a subtotal counted twice, one or two numbers typed among
copies, a totals row split half and half), some with none; runs the tool and
counts what it finds, misses and flags wrongly.

    bench/analysis/planted.py [SEED...] [--tool build/bin/formula-check]
"""
import json
import os
import random
import subprocess
import sys
import tempfile

import xlsxwriter
from xlsxwriter.utility import xl_col_to_name as col

planted = {}
SHAPES = ["moved", "moved_end", "two", "dropped", "added", "short_total", "double", "typed", "typed2", "split", "none", "none"]

def table(ws, name, shape):
    """Items in rows 3..n+2 (a label, a quantity, a price, amount =B*C, tax =D*$H$1, net =D-E), a totals row
    under them, and the slip of the shape asked for: the cells it plants."""
    n = random.randint(6, 25)
    first, last = 3, n + 2
    ws.write_string("A1", name)
    ws.write_row("A2", ["Item", "Qty", "Price", "Amount", "Tax", "Net"])
    ws.write_number("H1", 0.2)
    cells = {}
    for r in range(first, last + 1):
        ws.write_string("A%d" % r, "item %d" % r)
        ws.write_number("B%d" % r, random.randint(1, 50))
        ws.write_number("C%d" % r, round(random.uniform(1, 99), 2))
        cells["D%d" % r] = "=B%d*C%d" % (r, r)
        cells["E%d" % r] = "=D%d*$H$1" % r
        cells["F%d" % r] = "=D%d-E%d" % (r, r)
    tot = last + 1
    ws.write_string("A%d" % tot, "Total")
    for c in "BDEF":
        cells["%s%d" % (c, tot)] = "=SUM(%s%d:%s%d)" % (c, first, c, last)
    bad = []
    mid = random.randint(first + 1, last - 1)
    c = random.choice("DEF")
    if shape == "moved":
        if c == "D": cells["D%d" % mid] = "=B%d*C%d" % (mid, mid - 1)
        if c == "E": cells["E%d" % mid] = "=D%d*$H$1" % (mid - 1)
        if c == "F": cells["F%d" % mid] = "=D%d-E%d" % (mid, mid + 1)
        bad = ["%s%d" % (c, mid)]
    elif shape == "moved_end":
        cells["D%d" % last] = "=B%d*C%d" % (last, last - 1)
        bad = ["D%d" % last]
    elif shape == "two":
        cells["D%d" % mid] = "=B%d*C%d" % (mid, mid - 1)
        cells["D%d" % (mid + 1)] = "=B%d*C%d" % (mid + 1, mid)
        bad = ["D%d" % mid, "D%d" % (mid + 1)]
    elif shape == "dropped":
        cells["F%d" % mid] = "=D%d" % mid
        bad = ["F%d" % mid]
    elif shape == "added":
        cells["D%d" % mid] = "=B%d*C%d+B%d" % (mid, mid, mid)
        bad = ["D%d" % mid]
    elif shape == "short_total":
        cc = random.choice("BDEF")
        cells["%s%d" % (cc, tot)] = "=SUM(%s%d:%s%d)" % (cc, first, cc, last - 1)
        bad = ["%s%d" % (cc, tot)]
    elif shape == "typed":
        cells["D%d" % mid] = 123.0
        bad = ["D%d" % mid]
    elif shape == "typed2":
        cells["E%d" % mid] = 50.0
        cells["E%d" % (mid + 1)] = 60.0
        bad = ["E%d" % mid, "E%d" % (mid + 1)]
        if mid + 1 >= last: bad = []; cells["E%d" % mid] = "=D%d*$H$1" % mid; cells["E%d" % (mid + 1)] = "=D%d*$H$1" % (mid + 1)
    elif shape == "double":
        # a subtotal row inside and a grand total over everything
        pass
    for k, v in cells.items():
        if isinstance(v, float): ws.write_number(k, v)
        else: ws.write_formula(k, v)
    return bad

def write(path):
    """The workbook at path; the planted cells by sheet."""
    planted.clear()
    wb = xlsxwriter.Workbook(path)
    for i in range(40):
        shape = random.choice(SHAPES)
        name = "S%d_%s" % (i, shape)
        ws = wb.add_worksheet(name[:31])
        if shape == "double":
            r = 2; subs = []
            for blk in range(3):
                f = r
                for k in range(random.randint(3, 6)):
                    ws.write_string("A%d" % r, "x"); ws.write_number("B%d" % r, random.randint(1, 9)); r += 1
                ws.write_string("A%d" % r, "Subtotal"); ws.write_formula("B%d" % r, "=SUM(B%d:B%d)" % (f, r - 1)); subs.append(r); r += 1
            ws.write_string("A%d" % r, "Total"); ws.write_formula("B%d" % r, "=SUM(B2:B%d)" % (r - 1))
            planted[name[:31]] = ["B%d" % r]
        elif shape == "split":
            ws.write_row("A1", ["m"] + ["R%d" % k for k in range(6)])
            for rr in range(2, 12):
                ws.write_string("A%d" % rr, "month")
                for k in range(6): ws.write_number(rr - 1, k + 1, random.randint(1, 99))
            for k in range(6):
                c = col(k + 1)
                ws.write_formula("%s12" % c, "=SUM(%s%d:%s11)" % (c, 3 if k >= 3 else 2, c))
            planted[name[:31]] = ["E12", "F12", "G12"]
        else:
            planted[name[:31]] = table(ws, name, shape)
    wb.close()
    return dict(planted)


def main():
    args = sys.argv[1:]
    tool = "build/bin/formula-check"
    if "--tool" in args:
        tool = args[args.index("--tool") + 1]
        del args[args.index("--tool"):args.index("--tool") + 2]
    seeds = [int(a) for a in args] or list(range(1, 11))
    totals = [0, 0, 0]
    with tempfile.TemporaryDirectory() as folder:
        for seed in seeds:
            random.seed(seed)
            path = os.path.join(folder, "planted-%d.xlsx" % seed)
            want = {(s, c) for s, cells in write(path).items() for c in cells}
            run = subprocess.run([tool, "--format", "json", path], capture_output=True, check=False)
            got = {(r["sheet"], r.get("cell")) for r in map(json.loads, run.stdout.decode().splitlines())}
            found, false, missed = len(got & want), len(got - want), len(want - got)
            totals = [totals[0] + found, totals[1] + false, totals[2] + missed]
            print("seed %d: %d planted, %d found, %d false alarms, %d missed %s"
                  % (seed, len(want), found, false, missed, sorted(want - got)[:4]))
    print("all: %d found, %d false alarms, %d missed" % tuple(totals))


if __name__ == "__main__":
    main()
