#!/usr/bin/python3
"""Runs formula-check over a folder written by make_slips.py and scores what it finds.

    bench/checker/score.py DIR [--tool build/bin/formula-check] [--details 5] [--json OUT]
                               [--sweep] [--against OTHER-formula-check] [-- TOOL-OPTIONS]

Counting, in cells: a finding on a cell counts once, however many findings
name it (a finding on a range names each of its cells); a flagged cell that
a planted slip wrote is a hit whatever the finding's kind, any other flagged
cell is a false alarm (grouped by the decoy layout it sits on, if any).
Precision is hits over flagged cells, recall hits over slip cells. A slip
counts as found when any of its cells is flagged.

Means per workbook: precision is averaged over the workbooks with at least
one finding, recall over the workbooks with at least one planted slip; a
workbook with neither is in neither mean. Typed constants are also scored on
their own: the precision of the `constantInRegion` findings (typed cells they
hit over all such findings) and the recall of the typed cells.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys

from make_slips import col_index, col_name  # the generator's own, beside this file

CELL_RE = re.compile(r"^\$?([A-Z]{1,3})\$?(\d+)$")


def cells_of(ref):
    """The cells of "B4" or "B4:C9"."""
    ends = ref.split(":")
    m = [CELL_RE.match(e) for e in ends]
    if not all(m):
        return [ref]
    (c0, r0), (c1, r1) = [(col_index(x.group(1)), int(x.group(2))) for x in (m[0], m[-1])]
    return ["%s%d" % (col_name(c), r) for r in range(min(r0, r1), max(r0, r1) + 1)
            for c in range(min(c0, c1), max(c0, c1) + 1)]


def run_tool(tool, files, extra):
    """The findings of the tool over the files, and its complaints."""
    findings, errors = [], []
    for i in range(0, len(files), 200):
        chunk = files[i:i + 200]
        p = subprocess.run([tool, "--format", "json"] + extra + chunk, capture_output=True, text=True)
        if p.returncode not in (0, 1):
            errors.append("exit %d: %s" % (p.returncode, p.stderr.strip()[:2000]))
        for line in p.stdout.splitlines():
            line = line.strip()
            if line:
                findings.append(json.loads(line))
    return findings, errors


def pct(a, b):
    return "%5.1f%%" % (100.0 * a / b) if b else "    -"


def mean(xs):
    return sum(xs) / len(xs) if xs else float("nan")


def score(labels, findings):
    slip_cell = {}       # (file, sheet, cell) -> (slip kind, slip index, planted, was)
    decoy_cell = {}
    slips = []
    for b in labels["workbooks"]:
        for s in b["slips"]:
            idx = len(slips)
            slips.append((b["file"], s))
            for cell, f, w in zip(s["cells"], s["formulas"], s["was"]):
                slip_cell[(b["file"], s["sheet"], cell)] = (s["kind"], idx, f, w)
        for d in b["decoys"]:
            decoy_cell[(b["file"], d["sheet"], d["cell"])] = d["kind"]

    flagged = {}         # (file, sheet, cell) -> the first finding naming it, best score first
    for f in sorted(findings, key=lambda f: -f.get("score", 0)):
        name = os.path.basename(f["file"])
        for cell in cells_of(f.get("cell") or f.get("range") or ""):
            flagged.setdefault((name, f.get("sheet"), cell), f)

    hits = {k: v for k, v in flagged.items() if k in slip_cell}
    false = {k: v for k, v in flagged.items() if k not in slip_cell}
    r = {"workbooks": len(labels["workbooks"]), "slips": len(slips), "slipCells": len(slip_cell),
         "flaggedCells": len(flagged), "hits": len(hits), "falseAlarms": len(false)}
    r["precision"] = len(hits) / len(flagged) if flagged else float("nan")
    r["recall"] = len(hits) / len(slip_cell) if slip_cell else float("nan")
    found_slips = {slip_cell[k][1] for k in hits}
    r["slipsFound"] = len(found_slips)

    # per workbook
    per_p, per_r, clean_flagged, missed_all = [], [], 0, 0
    for b in labels["workbooks"]:
        fl = [k for k in flagged if k[0] == b["file"]]
        lab = [k for k in slip_cell if k[0] == b["file"]]
        h = sum(1 for k in fl if k in slip_cell)
        if fl:
            per_p.append(h / len(fl))
        if lab:
            per_r.append(h / len(lab))
        if fl and not lab:
            clean_flagged += 1
        if lab and not h:
            missed_all += 1
    r["meanPrecision"], r["meanRecall"] = mean(per_p), mean(per_r)
    r["workbooksInPrecision"], r["workbooksInRecall"] = len(per_p), len(per_r)
    r["cleanWorkbooksFlagged"] = clean_flagged
    r["slippedWorkbooksMissed"] = missed_all
    r["cleanWorkbooks"] = sum(1 for b in labels["workbooks"] if not b["slips"])

    # per slip kind
    kinds = collections.OrderedDict((k, {"slips": 0, "found": 0, "cells": 0, "hits": 0,
                                         "by": collections.Counter()}) for k in labels["slipKinds"])
    for idx, (file, s) in enumerate(slips):
        k = kinds[s["kind"]]
        k["slips"] += 1
        k["found"] += idx in found_slips
        k["cells"] += len(s["cells"])
    for key, f in hits.items():
        k = kinds[slip_cell[key][0]]
        k["hits"] += 1
        k["by"][f["kind"]] += 1
    r["kinds"] = kinds

    # false alarms by where they sit and by the finding's kind
    r["falseBy"] = collections.Counter(decoy_cell.get(k, "other") for k in false)
    r["falseByFinding"] = collections.Counter(f["kind"] for f in false.values())
    r["hitsByFinding"] = collections.Counter(f["kind"] for f in hits.values())

    # typed constants on their own
    typed = [k for k, v in slip_cell.items() if v[0] == "typedConstant"]
    cir = {k: f for k, f in flagged.items() if f["kind"] == "constantInRegion"}
    # a cell flagged by several findings: any constantInRegion finding on it counts for that kind
    for f in findings:
        if f["kind"] == "constantInRegion":
            for cell in cells_of(f.get("cell") or f.get("range") or ""):
                cir[(os.path.basename(f["file"]), f.get("sheet"), cell)] = f
    cir_hits = [k for k in cir if k in slip_cell and slip_cell[k][0] == "typedConstant"]
    r["typed"] = {"cells": len(typed), "found": sum(1 for k in typed if k in flagged),
                  "constantInRegionFindings": len(cir), "constantInRegionHits": len(cir_hits)}
    r["_misses"] = [(k, slip_cell[k]) for k in slip_cell if k not in flagged]
    r["_false"] = [(k, f, decoy_cell.get(k, "other")) for k, f in false.items()]
    return r


def report(r, details, out):
    w = out.write
    w("workbooks %d (%d with no slip), slips %d over %d cells\n" % (
        r["workbooks"], r["cleanWorkbooks"], r["slips"], r["slipCells"]))
    w("flagged cells %d: %d hits, %d false alarms\n" % (r["flaggedCells"], r["hits"], r["falseAlarms"]))
    w("overall      precision %s  recall %s (cells)  slips found %d of %d (%s)\n" % (
        pct(r["hits"], r["flaggedCells"]), pct(r["hits"], r["slipCells"]), r["slipsFound"], r["slips"],
        pct(r["slipsFound"], r["slips"]).strip()))
    w("per workbook precision %5.1f%% (mean of %d with a finding)  recall %5.1f%% (mean of %d with a slip)\n" % (
        100 * r["meanPrecision"], r["workbooksInPrecision"], 100 * r["meanRecall"], r["workbooksInRecall"]))
    w("             clean workbooks flagged %d of %d, slipped workbooks with no slip cell found %d\n" % (
        r["cleanWorkbooksFlagged"], r["cleanWorkbooks"], r["slippedWorkbooksMissed"]))
    t = r["typed"]
    w("typed constants: %d of %d typed cells flagged (%s); constantInRegion findings %d, %d on typed cells "
      "(precision %s)\n" % (t["found"], t["cells"], pct(t["found"], t["cells"]).strip(),
                            t["constantInRegionFindings"], t["constantInRegionHits"],
                            pct(t["constantInRegionHits"], t["constantInRegionFindings"]).strip()))
    w("\n%-14s %6s %6s %7s %6s %6s %7s  found as\n" % ("slip kind", "slips", "found", "recall", "cells", "hits",
                                                        "recall"))
    for name, k in r["kinds"].items():
        w("%-14s %6d %6d %7s %6d %6d %7s  %s\n" % (
            name, k["slips"], k["found"], pct(k["found"], k["slips"]), k["cells"], k["hits"],
            pct(k["hits"], k["cells"]), ", ".join("%s %d" % kv for kv in k["by"].most_common())))
    w("\nfalse alarms by layout: %s\n" % (", ".join("%s %d" % kv for kv in r["falseBy"].most_common()) or "none"))
    w("findings by kind: %s\n" % ", ".join(
        "%s %d hit / %d false" % (k, r["hitsByFinding"][k], r["falseByFinding"][k])
        for k in sorted(set(r["hitsByFinding"]) | set(r["falseByFinding"]))))
    if details:
        w("\nmisses (up to %d per slip kind): file sheet!cell  planted  (was)\n" % details)
        by = collections.defaultdict(list)
        for (file, sheet, cell), (kind, idx, f, was) in sorted(r["_misses"]):
            by[kind].append("  %s %s!%s  %s  (was %s)" % (file, sheet, cell, f, was))
        for kind in r["kinds"]:
            if by[kind]:
                w("%s: %d cells missed\n%s\n" % (kind, len(by[kind]), "\n".join(by[kind][:details])))
        w("\nfalse alarms (up to %d per layout and finding kind): file sheet!cell kind score formula -> expected; reason\n"
          % details)
        by = collections.defaultdict(list)
        for (file, sheet, cell), f, where in sorted(r["_false"], key=lambda x: x[0]):
            by[(where, f["kind"])].append("  %s %s!%s %s %.2f %s -> %s; %s" % (
                file, sheet, cell, f["kind"], f.get("score", 0), f.get("formula"), f.get("expected"),
                f.get("reason")))
        for key in sorted(by):
            w("%s / %s: %d\n%s\n" % (key[0], key[1], len(by[key]), "\n".join(by[key][:details])))


def compare(r, o, limit, out):
    """What the tool finds or flags that the other does not, and the other way round."""
    mine = {k for k, _ in r["_misses"]}
    theirs = {k for k, _ in o["_misses"]}
    label = {k: v for k, v in r["_misses"] + o["_misses"]}
    fa = {k: (f, w) for k, f, w in r["_false"]}
    fb = {k: (f, w) for k, f, w in o["_false"]}
    w = out.write
    for title, cells in (("slip cells found only by --tool", theirs - mine),
                         ("slip cells found only by --against", mine - theirs)):
        w("\n%s: %d\n" % (title, len(cells)))
        for k in sorted(cells)[:limit]:
            kind, _, planted, was = label[k]
            w("  %s %s!%s %s  %s  (was %s)\n" % (k[0], k[1], k[2], kind, planted, was))
    for title, cells, src in (("false alarms only of --tool", set(fa) - set(fb), fa),
                              ("false alarms only of --against", set(fb) - set(fa), fb)):
        w("\n%s: %d\n" % (title, len(cells)))
        for k in sorted(cells)[:limit]:
            f, where = src[k]
            w("  %s %s!%s [%s] %s %.2f %s -> %s\n" % (k[0], k[1], k[2], where, f["kind"], f.get("score", 0),
                                                    f.get("formula"), f.get("expected")))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dir")
    ap.add_argument("--tool", default=os.path.join(here, "..", "..", "build", "bin", "formula-check"))
    ap.add_argument("--details", type=int, default=0, help="list up to N misses and false alarms per kind")
    ap.add_argument("--json", help="also write the figures as JSON to this file")
    ap.add_argument("--against", metavar="TOOL",
                    help="also run another formula-check and list the slip cells and false alarms that differ")
    ap.add_argument("--sweep", action="store_true",
                    help="run the tool once with --min-score 0 and give the figures at thresholds 0.3 to 0.9")
    ap.epilog = "Options after -- go to the tool (-- --min-score 0.4)."
    argv = sys.argv[1:]
    tool_args = argv[argv.index("--") + 1:] if "--" in argv else []
    a = ap.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    with open(os.path.join(a.dir, "labels.json")) as f:
        labels = json.load(f)
    files = [os.path.join(a.dir, b["file"]) for b in labels["workbooks"]]
    findings, errors = run_tool(a.tool, files, tool_args + (["--min-score", "0"] if a.sweep else []))
    for e in errors:
        print("formula-check: " + e, file=sys.stderr)
    if a.sweep:
        sys.stdout.write("%-9s %7s %6s %6s %9s %7s %9s %8s %8s\n" % (
            "min-score", "flagged", "hits", "false", "precision", "recall", "slips", "mean P", "mean R"))
        for t in (0.3, 0.4, 0.45, 0.5, 0.55, 0.6, 0.7, 0.8, 0.9):
            r = score(labels, [f for f in findings if f.get("score", 0) >= t - 1e-9])
            sys.stdout.write("%-9.2f %7d %6d %6d %9s %7s %9s %7.1f%% %7.1f%%\n" % (
                t, r["flaggedCells"], r["hits"], r["falseAlarms"], pct(r["hits"], r["flaggedCells"]),
                pct(r["hits"], r["slipCells"]), pct(r["slipsFound"], r["slips"]), 100 * r["meanPrecision"],
                100 * r["meanRecall"]))
        return 1 if errors else 0
    r = score(labels, findings)
    report(r, a.details, sys.stdout)
    if a.against:
        other, more = run_tool(a.against, files, tool_args)
        errors += more
        compare(r, score(labels, other), a.details or 20, sys.stdout)
    if a.json:
        with open(a.json, "w") as f:
            json.dump({k: v for k, v in r.items() if not k.startswith("_")}, f, indent=1)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
