#!/usr/bin/env python3
"""Runs the adversarial benchmarks and prints, per shape, the CPU time per
byte at each size and the ratio of 1 MB to 1 KB (at most 2 means linear).

  bench/tokenizer/linear_table.py [BENCH_BINARY] [--repetitions N] [--filter REGEX]

BENCH_BINARY defaults to build-bench/bin/tokenizer_bench. Medians of N
repetitions (default 3) are used, since the machines are shared and noisy.
Exits 1 when any shape's ratio is above 2.

With --no-trim the benchmarks run with glibc's heap trimming and mmap use
turned off (GLIBC_TUNABLES), so memory freed by one parse is not handed back
to the kernel and faulted in again by the next: comparing the two tables tells
time spent in the tokenizer from time spent in page faults, which are costly
on virtual machines.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys

LIMIT = 2.0


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=str(root / "build-bench" / "bin" / "tokenizer_bench"))
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--filter", default=".*")
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("--no-trim", action="store_true")
    args = parser.parse_args()

    env = dict(os.environ)
    if args.no_trim:
        env["GLIBC_TUNABLES"] = "glibc.malloc.trim_threshold=4294967295:glibc.malloc.mmap_threshold=4294967295"
    run = subprocess.run(
        [args.binary, f"--benchmark_filter=Adversarial/({args.filter})/",
         f"--benchmark_repetitions={args.repetitions}", "--benchmark_report_aggregates_only=true",
         f"--benchmark_min_time={args.min_time}", "--benchmark_format=json"],
        check=True, stdout=subprocess.PIPE, text=True, env=env)
    results = json.loads(run.stdout)["benchmarks"]

    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    table = {}  # shape -> {size: ns per byte}
    for b in results:
        if b.get("aggregate_name") != "median":
            continue
        _, shape, size = b["run_name"].split("/")
        size = int(size)
        table.setdefault(shape, {})[size] = b["cpu_time"] * scale[b["time_unit"]] / size

    sizes = sorted({s for row in table.values() for s in row})
    label = {1 << 10: "1 KB", 10 << 10: "10 KB", 100 << 10: "100 KB", 1 << 20: "1 MB"}
    header = ["shape"] + [f"ns/B {label.get(s, s)}" for s in sizes] + ["1 MB / 1 KB"]
    rows, failed = [], []
    for shape, row in table.items():
        ratio = row[sizes[-1]] / row[sizes[0]]
        if ratio > LIMIT:
            failed.append(shape)
        rows.append([shape] + [f"{row[s]:.2f}" for s in sizes] + [f"{ratio:.2f}" + ("  OVER" if ratio > LIMIT else "")])
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))) + " |")
    if failed:
        print(f"over {LIMIT}x: {', '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
