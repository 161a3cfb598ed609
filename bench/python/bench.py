#!/usr/bin/python3
"""Formulas per second through formula_tokenizer.tokenize() on a corpus, against
the C++ tokenizer and against the command-line tool run once per batch.

    /usr/bin/python3 bench/python/bench.py [--build build-bench] [--corpus FILE] [--rounds 9]

Each round runs every contender once over the whole corpus, one after the
other, so that all of them share the machine's faster and slower spells; the
figures are the medians over the rounds. Times are CPU times (this process's,
plus the tool's for the batch), as Google Benchmark's rates are, so that other
work on a shared machine weighs less. Contenders:

  tokenize        tokenize(formula) for each formula: Token objects made
  no objects      the same call, parse and text conversion, but only the
                  number of tokens comes back (the module's _count_tokens)
  python loop     len(formula) for each formula: the loop's own cost
  C++             tokenizer_bench's Throughput/corpus_locale, the same parse
                  with the locale's separator, as tokenize(formula) does
  tool batch      formula-tokenize --format json on the whole corpus through a
                  pipe, each output line read with json.loads

The share of tokenize's time spent making Token objects is
1 - time(no objects) / time(tokenize).
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build-bench", help="a Release build (default build-bench)")
    parser.add_argument("--corpus", type=Path,
                        default=Path(os.environ.get("FTOK_CORPUS", ROOT.parent / "shared" / "corpus" / "real.txt")))
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    sys.path.insert(0, str(args.build / "python"))
    import formula_tokenizer as ft

    formulas = [f for f in args.corpus.read_text(encoding="utf-8").split("\n") if f]
    batch = ("\n".join(formulas) + "\n").encode("utf-8")
    tool = args.build / "bin" / "formula-tokenize"
    cxx_bench = args.build / "bin" / "tokenizer_bench"
    print(f"{len(formulas)} formulas from {args.corpus}; module {ft.__file__}")

    def loop(function):
        def run():
            for formula in formulas:
                function(formula)
        return run

    def tool_batch():
        done = subprocess.run([str(tool), "--format", "json"], input=batch, capture_output=True, check=True)
        # Each result dropped once read, as the tokenize loops drop theirs.
        read = sum(1 for line in done.stdout.splitlines() if json.loads(line))
        assert read == len(formulas)

    def cpu():
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        return time.process_time() + children.ru_utime + children.ru_stime

    def timed(run):
        start = cpu()
        run()
        return cpu() - start

    def cxx():
        done = subprocess.run([str(cxx_bench), "--benchmark_filter=Throughput/corpus_locale$",
                               "--benchmark_min_time=0.3", "--benchmark_format=json"],
                              env={**os.environ, "FTOK_CORPUS": str(args.corpus)},
                              capture_output=True, check=True, text=True)
        return len(formulas) / json.loads(done.stdout)["benchmarks"][0]["formulas/s"]

    contenders = {
        "tokenize": lambda: timed(loop(ft.tokenize)),
        "no objects": lambda: timed(loop(ft._core._count_tokens)),
        "python loop": lambda: timed(loop(len)),
    }
    if cxx_bench.exists():
        contenders["C++"] = cxx
    if tool.exists():
        contenders["tool batch"] = lambda: timed(tool_batch)
    times = {name: [] for name in contenders}
    for _ in range(args.rounds):
        for name, run in contenders.items():
            times[name].append(run())

    median = {name: statistics.median(t) for name, t in times.items()}
    for name, seconds in median.items():
        spread = (max(times[name]) - min(times[name])) / seconds
        print(f"{name:12} {len(formulas) / seconds:12,.0f} formulas/s   "
              f"{seconds / len(formulas) * 1e9:8.0f} ns/formula   (range {spread:.0%} of the median)")
    print(f"Token objects: {1 - median['no objects'] / median['tokenize']:.0%} of tokenize's time")
    if "C++" in median:
        print(f"tokenize takes {median['tokenize'] / median['C++']:.1f} times the C++ parse's time")
    if "tool batch" in median:
        print(f"tokenize is {median['tool batch'] / median['tokenize']:.1f} times as fast as the tool batch")


if __name__ == "__main__":
    main()
