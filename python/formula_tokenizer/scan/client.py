"""The scan as the client runs it: batches out to a Dask cluster, statistics and done lines in.

Two ways for records to reach the output folder:

- path: the task gets the workbooks' paths and writes its part files itself;
  only statistics come back. For the local cluster, and for a cluster whose
  workers see the output folder (a shared file system).
- bytes: the client reads the workbooks and sends their bytes; the task sends
  the records back zstd-compressed and the client writes the parts. Nothing
  is assumed about the workers' file systems.
"""

from __future__ import annotations

import collections
import json
import os
import resource
import sys
import threading
import time
import uuid
from dataclasses import dataclass, field

from .discover import Workbook, batches, discover
from .output import Output, json_line
from . import report
from .stats import format_summary, make_summary, throughput
from .task import read_batch

# Batches in flight per worker thread: one running, one waiting, so a worker
# never waits on the client.
TASKS_PER_WORKER = 2
BATCH_FILES = 32
BATCH_BYTES = 4 << 20


@dataclass
class Batch:
    workbooks: list  # Workbook, in the order the task reads them
    part: str
    alone: bool = False  # one workbook tried again by itself after its batch failed
    data_bytes: int = 0  # bytes this client holds for it (--send bytes)
    sent: list = field(default_factory=list)


def _client(scheduler, workers):
    import logging

    from distributed import Client, LocalCluster

    if scheduler:
        return Client(scheduler), None
    cluster = LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=logging.CRITICAL,  # a dead worker is reported in the errors, not by log lines across the progress bar
    )
    return Client(cluster), cluster


def _workers_see(client, out: str, probe: str) -> bool:
    """Whether every worker sees the output folder (a marker the client just
    wrote there) and the first workbook: then they share the client's files."""
    marker = os.path.join(os.path.abspath(out), f".formula-scan-{uuid.uuid4().hex}")
    with open(marker, "w"):
        pass
    try:
        seen = client.run(lambda paths: all(os.path.exists(p) for p in paths), [marker, os.path.abspath(probe)])
        return bool(seen) and all(seen.values())
    finally:
        os.remove(marker)


class Scan:
    """One run: feeds batches to the cluster and records what comes back."""

    def __init__(self, output: Output, task, bar):
        self.client = None
        self.output = output
        self.send = "path"
        self.task = task or read_batch
        self.bar = bar
        self.by_key = {}
        self.killed = set()  # paths whose task, alone, has ended once in KilledWorker
        self.again = collections.deque()  # batches to submit before new ones
        self.read = self.failed = self.formulas = self.bytes = 0
        self.tasks_cpu = 0.0
        self._zstd = None

    # -- submitting

    def submit(self, batch: Batch):
        if self.send == "bytes":
            items = []
            for wb in batch.workbooks:
                try:
                    with open(wb.path, "rb") as f:
                        data = f.read()
                except OSError as e:
                    self.fail_alone(wb, "cannotOpen", f"{wb.path}: cannot open the file: {e.strerror}")
                    continue
                items.append((wb.path, None, data))
                batch.sent.append(wb)
                batch.data_bytes += len(data)
            if not items:
                return None
            args = (items, None, None, True)
        else:
            args = _items(batch, self.output)
        fut = self.client.submit(self.task, *args, pure=False, retries=1)
        self.by_key[fut.key] = batch
        return fut

    # -- what comes back

    def done(self, fut):
        """Records a finished task; returns the batches to submit again."""
        from distributed.scheduler import KilledWorker

        batch = self.by_key.pop(fut.key)
        try:
            result = fut.result()
        except KilledWorker as e:
            fut.release()
            self.output.discard(batch.part)
            return self.failed_batch(batch, "workerDied", f"the workers reading it died ({e})", killed=True)
        except ImportError as e:  # no workbook's fault: every task would fail alike
            raise RuntimeError(f"a worker cannot import the scan's module ({e}); install formula_tokenizer "
                               "on every worker (README: How the scan grows to a cluster)") from e
        except Exception as e:  # the task itself failed, even after its retry
            fut.release()
            self.output.discard(batch.part)
            return self.failed_batch(batch, "taskFailed", f"{type(e).__name__}: {e}", killed=False)
        fut.release()
        if self.send == "bytes":
            result = self.write_part(batch, result)
        self.record(batch, result)
        return []

    def record(self, batch, result):
        for wb, r in zip(batch.sent, result["workbooks"]):
            self.finish(wb, batch.part, r)
        self.output.flush()

    def failed_batch(self, batch, reason, why, killed):
        if not batch.alone:
            # Which workbook failed the batch is unknown: each is tried by
            # itself, so only the culprit fails.
            return [Batch([wb], self.output.new_part(), alone=True) for wb in batch.sent]
        (wb,) = batch.sent
        if killed and wb.path not in self.killed:
            # The scheduler also blames tasks that merely waited on a worker
            # that died; a second try tells them from the culprit.
            self.killed.add(wb.path)
            return [Batch([wb], self.output.new_part(), alone=True)]
        self.fail_alone(wb, reason, f"{wb.path}: {why}")
        self.output.flush()
        return []

    def write_part(self, batch, result):
        """--send bytes: the records came back compressed, a zstd frame per
        workbook; they go into the part as they are, or inflated."""
        ends = {}
        for sub in ("formulas", "errors"):
            data = result[sub] or b""
            starts = [0] + [r[f"{sub}_end"] for r in result["workbooks"]]
            if not self.output.compress:
                inflate = self.zstd().ZstdDecompressor()
                pieces = [inflate.decompressobj().decompress(data[a:b]) if b > a else b"" for a, b in zip(starts, starts[1:])]
                data = b"".join(pieces)
                starts = [0]
                for p in pieces:
                    starts.append(starts[-1] + len(p))
            self.output.append(sub, batch.part, data)
            ends[sub] = starts[1:]
        for i, r in enumerate(result["workbooks"]):
            r["formulas_end"], r["errors_end"] = ends["formulas"][i], ends["errors"][i]
        return result

    def zstd(self):
        if self._zstd is None:
            import zstandard

            self._zstd = zstandard
        return self._zstd

    def finish(self, wb: Workbook, part, r) -> None:
        self.output.finish(wb, part, r)
        self.bar.update(1)
        self.tasks_cpu += r["stats"].get("cpu_seconds", 0.0)
        self.bytes += wb.size
        if r["failed"]:
            self.failed += 1
        else:
            self.read += 1
            self.formulas += r["stats"]["formulas"]

    def fail_alone(self, wb: Workbook, reason: str, message: str) -> None:
        """A failure the client writes: its line in a part of its own."""
        part = self.output.new_part()
        line = json_line({"file": wb.path, "error": message, "reason": reason})
        if self.output.compress:
            line = self.zstd().ZstdCompressor().compress(line)
        end = self.output.append("errors", part, line)
        self.finish(wb, part, {"failed": reason, "stats": {"cpu_seconds": 0.0}, "formulas_end": 0, "errors_end": end})




def _items(batch: Batch, output: Output):
    """A batch's task arguments when the task writes the parts itself."""
    batch.sent = list(batch.workbooks)
    items = [(wb.path, os.path.abspath(wb.path), None) for wb in batch.workbooks]
    return (items, os.path.abspath(output.part_path("formulas", batch.part)),
            os.path.abspath(output.part_path("errors", batch.part)), output.compress)


class EarlyReader:
    """Reads batches while the local cluster starts, which takes seconds (Dask's
    import, then its worker processes' own): a process of the client's, so a
    workbook that crashes the reader takes only that process down; its batch
    goes to the cluster, where each workbook is tried alone."""

    def __init__(self, queue: collections.deque, output: Output, task):
        import concurrent.futures
        import multiprocessing

        self.queue = queue
        self.output = output
        self.task = task
        self.finished = []  # (batch, result or None, exception or None)
        self.stopped = False
        self.pool = concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn"))
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped:
            try:
                batch = self.queue.popleft()
            except IndexError:
                return
            try:
                result = self.pool.submit(self.task, *_items(batch, self.output)).result()
            except Exception as e:  # the process died, or the task failed
                self.finished.append((batch, None, e))
                return
            self.finished.append((batch, result, None))

    def stop(self):
        """Waits for the batch being read; returns what was read."""
        self.stopped = True
        self.thread.join()
        self.pool.shutdown(wait=True, cancel_futures=True)
        return self.finished


def _process_cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def run_scan(paths, out, *, scheduler=None, workers=None, send=None, compress=None, batch_files=BATCH_FILES,
             batch_bytes=BATCH_BYTES, task=None, early=True, progress_stream=None, quiet=False):
    """Scans; returns (summary dict, exit status). task replaces the worker's
    function read_batch (tests use it to make a worker die); early=False
    leaves all reading to the cluster."""
    from tqdm import tqdm

    t0, c0 = time.monotonic(), time.process_time()
    output = Output(out, compress == "zstd")
    found, skipped, problems = discover(paths)
    for p in problems:
        print(f"formula-scan: {p}", file=sys.stderr)
    todo, already, changed = [], 0, []
    for wb in found:
        seen = output.done.get(wb.path)
        if seen is None:
            todo.append(wb)
        else:
            already += 1
            if seen != (wb.size, wb.mtime_ns):
                changed.append(wb.path)
    for p in changed:
        print(f"formula-scan: {p} changed since it was scanned into {out}; not read again (scan into a new --out)", file=sys.stderr)
    t1, c1 = time.monotonic(), time.process_time()
    t2, c2 = t1, c1

    scan = None
    closing = None
    workers_cpu = None
    if todo:
        bar = tqdm(total=len(todo), unit="workbook", file=progress_stream or sys.stderr, disable=None,
                   smoothing=0.1, dynamic_ncols=True)
        scan = Scan(output, task, bar)
        queue = collections.deque(Batch(wbs, output.new_part()) for wbs in batches(todo, batch_files, batch_bytes))
        # No more local workers than batches: each one costs a process start.
        n_workers = min(workers or os.cpu_count() or 1, len(queue))
        early = EarlyReader(queue, output, task or read_batch) if early and not scheduler and send != "bytes" else None
        # The client mostly waits for the cluster and the workers: time to load the report's charting.
        threading.Thread(target=report.prepare, daemon=True).start()
        client = cluster = None
        try:
            client, cluster = _client(scheduler, n_workers)
            if early:
                for batch, result, error in early.stop():
                    if error is None:
                        scan.record(batch, result)
                    else:
                        output.discard(batch.part)
                        scan.again.extend(scan.failed_batch(batch, "workerDied", f"the reader died ({error})", killed=True))
            scan.client = client
            if scheduler:
                shared = _workers_see(client, out, todo[0].path)
                if send == "path" and not shared:
                    raise RuntimeError(f"--send path: the workers do not see {out} or the workbooks; use --send bytes")
                send = send or ("path" if shared else "bytes")
            send = scan.send = send or "path"
            t2, c2 = time.monotonic(), time.process_time()
            _feed_cluster(scan, queue, scheduler)
            bar.close()
            if cluster is not None:
                workers_cpu = sum(client.run(_process_cpu).values())
        except BaseException:
            if early:
                early.stopped = True
            _close(client, cluster)
            raise
        # Closing a local cluster takes a while: it happens while the report is made.
        closing = threading.Thread(target=_close, args=(client, cluster))
        closing.start()
    output.close()
    t3, c3 = time.monotonic(), time.process_time()

    cpu = {  # this run's CPU seconds
        "client": round(c3 - c0, 3),  # with a local cluster, its scheduler too
        "client_by_phase": {"discover": round(c1 - c0, 3), "start": round(c2 - c1, 3), "scan": round(c3 - c2, 3), "report": 0.0},
        "tasks": round(scan.tasks_cpu if scan else 0.0, 3),
        "local_workers": round(workers_cpu, 3) if workers_cpu is not None else None,
    }
    this_run = {
        "found": len(found),
        "already_done": already,
        "changed_not_read": len(changed),
        "read": scan.read if scan else 0,
        "failed": scan.failed if scan else 0,
        "send": send if todo else None,
        "cpu_seconds": cpu,
        # From the cluster's start: the first batches are read while it starts.
        "throughput": throughput((scan.read + scan.failed) if scan else 0, scan.formulas if scan else 0,
                                 scan.bytes if scan else 0, t3 - t1),
    }
    phases = {"discover": round(t1 - t0, 3), "start": round(t2 - t1, 3), "scan": round(t3 - t2, 3), "report": 0.0}
    summary = make_summary(output.totals, skipped, this_run, phases, out)
    report.write_report(os.path.join(out, "report.html"), summary)
    summary["phases"]["report"] = round(time.monotonic() - t3, 3)
    cpu["client_by_phase"]["report"] = round(time.process_time() - c3, 3)
    cpu["client"] = round(time.process_time() - c0, 3)
    with open(os.path.join(out, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, ensure_ascii=False, indent=1)
        f.write("\n")
    if not quiet:
        sys.stdout.write(format_summary(summary))
        sys.stdout.flush()
    if closing is not None:
        closing.join()
    any_failed = summary["workbooks"]["failed"] or summary["workbooks"]["with_part_errors"]
    return summary, 1 if any_failed or problems else 0


def _close(client, cluster):
    if client is not None:
        client.close()
    if cluster is not None:
        cluster.close()


def _feed_cluster(scan: Scan, queue: collections.deque, scheduler) -> None:
    """Keeps TASKS_PER_WORKER batches in flight per worker thread until every batch is done."""
    from distributed import as_completed

    client = scan.client

    def capacity():
        return TASKS_PER_WORKER * max(1, sum(client.nthreads().values()))

    def feed():
        while len(scan.by_key) < slots:
            if scan.again:
                batch = scan.again.popleft()
            elif queue:
                batch = queue.popleft()
            else:
                return
            fut = scan.submit(batch)
            if fut is not None:
                futures.add(fut)

    slots, checked = capacity(), time.monotonic()
    futures = as_completed([])
    feed()
    for fut in futures:
        scan.again.extend(scan.done(fut))
        if scheduler and time.monotonic() - checked > 5:
            # Workers come and go on a shared cluster: keep each one fed.
            slots, checked = capacity(), time.monotonic()
        feed()
