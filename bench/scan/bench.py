#!/usr/bin/python3
"""Scan throughput: formula-scan with 1 and 2 local workers against one
formula-tokenize process reading the same workbooks, interleaved.

    bench/scan/make_corpus.py /tmp/scan-corpus
    bench/scan/bench.py /tmp/scan-corpus [--bin build-bench/bin] [--rounds 2]

Each round runs the three in turn, so a slow spell of a shared machine hits
them alike; the table gives each one's best round. formula-scan's time is its
whole run as a process (cluster start-up, discovery, scan, summary and report
included); its summary.json splits it into phases, also shown.
formula-tokenize writes its JSON Lines to /dev/null, formula-scan its
formulas.jsonl to a fresh folder.
"""

import argparse
import json
import os
import shutil
import subprocess
import tempfile
import time


def workbooks(root):
    out = []
    for folder, _, names in os.walk(root):
        out += [os.path.join(folder, n) for n in names if n.lower().endswith((".xlsx", ".xlsm", ".xltx", ".xltm"))]
    return sorted(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("corpus")
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--rounds", type=int, default=2)
    args = ap.parse_args()
    files = workbooks(args.corpus)
    tool = os.path.join(args.bin, "formula-tokenize")
    scan = os.path.join(args.bin, "formula-scan")
    tmp = tempfile.mkdtemp(prefix="scan-bench-")
    best = {}
    phases = {}
    formulas = None
    try:
        for r in range(args.rounds):
            t = time.perf_counter()
            cmd = [tool, "--format", "json"]
            for f in files:
                cmd += ["--workbook", f]
            with open(os.devnull, "wb") as null:
                subprocess.run(cmd, stdout=null, check=False)
            best["formula-tokenize, one process"] = min(best.get("formula-tokenize, one process", 1e9), time.perf_counter() - t)
            for n in (1, 2):
                out = os.path.join(tmp, f"out{n}-{r}")
                t = time.perf_counter()
                subprocess.run([scan, "--workers", str(n), "--out", out, args.corpus], stdout=subprocess.DEVNULL, check=False)
                name = f"formula-scan --workers {n}"
                elapsed = time.perf_counter() - t
                with open(os.path.join(out, "summary.json")) as f:
                    s = json.load(f)
                formulas = s["formulas"]["total"]
                if elapsed < best.get(name, 1e9):
                    best[name] = elapsed
                    phases[name] = s["phases"] | {"worker_seconds": s["worker_seconds"], "read": s["workbooks"]["read"]}
                shutil.rmtree(out)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{len(files)} workbooks, {formulas} formulas, {sum(os.path.getsize(f) for f in files) / 1e6:.1f} MB; best of {args.rounds} rounds")
    print(f"{'':34} {'seconds':>8} {'workbooks/s':>12} {'formulas/s':>12}")
    for name, sec in best.items():
        print(f"{name:34} {sec:8.2f} {len(files) / sec:12.1f} {formulas / sec:12.0f}")
    for name, p in phases.items():
        per = p["worker_seconds"] / max(1, p["read"]) * 1000
        print(f"{name}: phases {p['discover']:.2f} / {p['scan']:.2f} / {p['report']:.2f} s (discover / scan / report); "
              f"{per:.2f} ms of worker time per workbook")


if __name__ == "__main__":
    main()
