#!/usr/bin/python3
"""Scan throughput: formula-scan with 1 and 2 local workers against one
formula-tokenize process reading the same workbooks, interleaved.

    bench/scan/make_corpus.py /tmp/scan-corpus
    bench/scan/bench.py /tmp/scan-corpus [--bin build-bench/bin] [--rounds 2]

Each round runs the three in turn, so a slow spell of a shared machine hits
them alike; the table gives each one's best round. formula-scan's time is its
whole run as a process (cluster start-up, discovery, scan, summary and report
included); its summary.json splits it into phases, also shown.
Both write their JSON Lines to files in the same fresh folder: formula-tokenize
one file, formula-scan its parts. CPU seconds (user + system, of every
process the run started) are steadier than wall time on a busy machine.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import tempfile
import time


def workbooks(root):
    out = []
    for folder, _, names in os.walk(root):
        out += [os.path.join(folder, n) for n in names if os.path.splitext(n)[1].lower() in (".xlsx", ".xlsm", ".xltx", ".xltm")]
    return sorted(out)


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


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
    cpu = {}
    phases = {}
    formulas = None
    try:
        for r in range(args.rounds):
            t, c = time.perf_counter(), children_cpu()
            cmd = [tool, "--format", "json"]
            for f in files:
                cmd += ["--workbook", f]
            lines = os.path.join(tmp, "tool.jsonl")
            with open(lines, "wb") as f:
                subprocess.run(cmd, stdout=f, check=False)
            os.remove(lines)
            name = "formula-tokenize, one process"
            if time.perf_counter() - t < best.get(name, 1e9):
                best[name], cpu[name] = time.perf_counter() - t, children_cpu() - c
            for n in (1, 2):
                out = os.path.join(tmp, f"out{n}-{r}")
                t, c = time.perf_counter(), children_cpu()
                subprocess.run([scan, "--workers", str(n), "--out", out, args.corpus], stdout=subprocess.DEVNULL, check=False)
                name = f"formula-scan --workers {n}"
                elapsed, used = time.perf_counter() - t, children_cpu() - c
                with open(os.path.join(out, "summary.json")) as f:
                    s = json.load(f)
                formulas = s["formulas"]["total"]
                if elapsed < best.get(name, 1e9):
                    best[name], cpu[name] = elapsed, used
                    phases[name] = s["phases"] | {"reading": s["reading_cpu_seconds"], "read": s["workbooks"]["read"],
                                                  "cpu": s["this_run"]["cpu_seconds"]}
                shutil.rmtree(out)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{len(files)} workbooks, {formulas} formulas, {sum(os.path.getsize(f) for f in files) / 1e6:.1f} MB; best of {args.rounds} rounds")
    print(f"{'':34} {'seconds':>8} {'workbooks/s':>12} {'formulas/s':>12} {'CPU s':>8} {'formulas/CPU s':>15}")
    for name, sec in best.items():
        print(f"{name:34} {sec:8.2f} {len(files) / sec:12.1f} {formulas / sec:12.0f} {cpu[name]:8.2f} {formulas / cpu[name]:15.0f}")
    for name, p in phases.items():
        per = p["reading"] / max(1, p["read"]) * 1000
        cpu_ = p["cpu"]
        client_per = cpu_["client_by_phase"]["scan"] / max(1, p["read"]) * 1000
        print(f"{name}: phases {p['discover']:.2f} / {p['start']:.2f} / {p['scan']:.2f} / {p['report']:.2f} s "
              f"(discover / cluster start / scan / report); CPU: {per:.2f} ms per workbook in the reading tasks, "
              f"{cpu_['local_workers']:.1f} s in the worker processes, {cpu_['client']:.1f} s in the client "
              f"({client_per:.2f} ms per workbook while the workers read)")


if __name__ == "__main__":
    main()
