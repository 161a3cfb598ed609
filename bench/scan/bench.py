#!/usr/bin/python3
"""Scan throughput: formula-scan with 1 and 2 local workers against one
formula-tokenize process reading the same workbooks (and two reading half
each, the machine's own ceiling for two processes), interleaved.

    bench/scan/make_corpus.py /tmp/scan-corpus
    bench/scan/bench.py /tmp/scan-corpus [--bin build-bench/bin] [--rounds 2] [--cluster]

Each round runs them all in turn, so a slow spell of a shared machine hits
them alike; the table gives each one's best round. formula-scan's time is its
whole run as a process (workers' start, discovery, scan, summary and report
included); its summary.json splits it into phases, also shown.
Both write their JSON Lines to files in the same fresh folder: formula-tokenize
one file, formula-scan its parts, about 2 GB a run: the page cache is synced
after each removal, so that one run's write-back never runs in the next one's
time. CPU seconds (user + system, of every process the run started) are
steadier than wall time on a busy machine.

--cluster also scans through a Dask scheduler and two workers started once
before the rounds, as a cluster that is already running: no start-up in the
scan's time. Its CPU seconds are the client's and the reading tasks' (the
workers' other CPU is not counted).
"""

import argparse
import collections
import json
import os
import resource
import shutil
import signal
import statistics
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


def start_cluster(tmp, started, bin_dir):
    """A scheduler and two one-thread workers on 127.0.0.1 that import the
    module built beside bin_dir; returns the scheduler's address."""
    info = os.path.join(tmp, "scheduler.json")
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.dirname(os.path.abspath(bin_dir)), "python"))

    def start(*args):
        started.append(subprocess.Popen(["dask", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True, env=env))

    start("scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file", info)
    for _ in range(2):
        start("worker", "--scheduler-file", info, "--host", "127.0.0.1", "--nthreads", "1", "--no-dashboard")
    from distributed import Client

    while not os.path.exists(info):
        time.sleep(0.2)
    time.sleep(0.5)  # written whole
    with open(info) as f:
        address = json.load(f)["address"]
    with Client(address, timeout=120) as client:
        client.wait_for_workers(2, timeout=300)
    return address


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("corpus")
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--cluster", action="store_true", help="also scan through a running scheduler and two workers")
    args = ap.parse_args()
    files = workbooks(args.corpus)
    tool = os.path.join(args.bin, "formula-tokenize")
    scan = os.path.join(args.bin, "formula-scan")
    tmp = tempfile.mkdtemp(prefix="scan-bench-")
    best = {}
    rounds = collections.defaultdict(list)  # name -> its time in each round
    cpu = {}
    phases = {}
    formulas = None
    started = []
    runs = [(f"formula-scan --workers {n}", ["--workers", str(n)]) for n in (1, 2)]
    try:
        if args.cluster:
            runs.append(("formula-scan, running cluster of 2", ["--scheduler", start_cluster(tmp, started, args.bin)]))
        for r in range(args.rounds):
            # One tool over every workbook, then two over halves at once: what
            # this machine gives two processes, the ceiling for two workers.
            for name, shares in (("formula-tokenize, one process", [files]),
                                 ("formula-tokenize, two processes on halves", [files[0::2], files[1::2]])):
                t, c = time.perf_counter(), children_cpu()
                procs = []
                for k, share in enumerate(shares):
                    with open(os.path.join(tmp, f"tool{k}.jsonl"), "wb") as f:
                        procs.append(subprocess.Popen([tool, "--format", "json", *(a for p in share for a in ("--workbook", p))], stdout=f))
                for proc in procs:
                    proc.wait()
                elapsed, used = time.perf_counter() - t, children_cpu() - c
                rounds[name].append(elapsed)
                for k in range(len(shares)):
                    os.remove(os.path.join(tmp, f"tool{k}.jsonl"))
                os.sync()
                if elapsed < best.get(name, 1e9):
                    best[name], cpu[name] = elapsed, used
            for i, (name, how) in enumerate(runs):
                out = os.path.join(tmp, f"out{i}-{r}")
                t, c = time.perf_counter(), children_cpu()
                subprocess.run([scan, *how, "--out", out, args.corpus], stdout=subprocess.DEVNULL, check=False)
                elapsed, used = time.perf_counter() - t, children_cpu() - c
                rounds[name].append(elapsed)
                with open(os.path.join(out, "summary.json")) as f:
                    s = json.load(f)
                formulas = s["formulas"]["total"]
                if "--scheduler" in how:
                    used += s["this_run"]["cpu_seconds"]["tasks"]
                if elapsed < best.get(name, 1e9):
                    best[name], cpu[name] = elapsed, used
                    phases[name] = s["phases"] | {"reading": s["reading_cpu_seconds"], "read": s["workbooks"]["read"],
                                                  "cpu": s["this_run"]["cpu_seconds"]}
                shutil.rmtree(out)
                os.sync()
    finally:
        for proc in started:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{len(files)} workbooks, {formulas} formulas, {sum(os.path.getsize(f) for f in files) / 1e6:.1f} MB; best of {args.rounds} rounds")
    # The tool's time over each one's in the same round: a slow spell of the
    # machine slows both alike, so this varies less than either time.
    tool_times = rounds["formula-tokenize, one process"]
    print(f"{'':42} {'seconds':>8} {'workbooks/s':>12} {'formulas/s':>12} {'CPU s':>8} {'formulas/CPU s':>15} {'speed vs tool':>14}")
    for name, sec in best.items():
        ratio = statistics.median(a / b for a, b in zip(tool_times, rounds[name]))
        print(f"{name:42} {sec:8.2f} {len(files) / sec:12.1f} {formulas / sec:12.0f} {cpu[name]:8.2f} {formulas / cpu[name]:15.0f} {ratio:13.2f}x")
    print("speed vs tool: the median over the rounds of the tool's time divided by this one's, both in the same round")
    for name, p in phases.items():
        per = p["reading"] / max(1, p["read"]) * 1000
        cpu_ = p["cpu"]
        client_per = cpu_["client_by_phase"]["scan"] / max(1, p["read"]) * 1000
        workers = f"{cpu_['local_workers']:.1f} s in the worker processes, " if cpu_["local_workers"] is not None else ""
        print(f"{name}: phases {p['discover']:.2f} / {p['start']:.2f} / {p['scan']:.2f} / {p['report']:.2f} s "
              f"(discover / start / scan / report); CPU: {per:.2f} ms per workbook in the reading tasks, "
              f"{workers}{cpu_['client']:.1f} s in the client "
              f"({client_per:.2f} ms per workbook while the workers read)")


if __name__ == "__main__":
    main()
