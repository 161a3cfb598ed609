"""The scan as the client runs it: batches out to worker processes of this
machine (local.py) or to a Dask cluster (--scheduler), statistics and done lines in.

Two ways for records to reach the output folder:

- path: the task gets the workbooks' paths and writes its part files itself;
  only statistics come back. For local workers, and for a cluster whose
  workers see the output folder (a shared file system).
- bytes: the client reads the workbooks and sends their bytes; the task sends
  the records back zstd-compressed and the client writes the parts. Nothing
  is assumed about the workers' file systems.
"""

from __future__ import annotations

import collections
import itertools
import json
import os
import sys
import threading
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable

from .discover import Batches, Discovery, Workbook
from .output import FOLDERS, Output, json_line
from . import report
from .stats import format_summary, make_summary, throughput
from .local import TASKS_PER_WORKER, LocalEngine
from .task import read_batch

BATCH_FILES = 32
BATCH_BYTES = 4 << 20


@dataclass
class Batch:
    workbooks: list[Any]  # Workbook, in the order the task reads them
    part: str
    alone: bool = False  # one workbook tried again by itself after its batch failed
    tries: int = 0  # times its task raised
    data_bytes: int = 0  # bytes this client holds for it (--send bytes)
    sent: list[Any] = field(default_factory=list)


def _client(scheduler: str) -> Any:
    from distributed import Client

    connect: Any = Client  # distributed's own annotations are partial
    try:
        return connect(scheduler)
    except ValueError as e:  # an address Dask cannot read
        raise RuntimeError(f"--scheduler {scheduler}: {e}") from None


def _workers_see(client: Any, out: str, probe: str) -> bool:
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


class SameVersion:
    """Refuses workers that import another version of the module than this
    client: their records and counts would not be this version's, and would
    show up later as confusing errors or wrong figures."""

    def __init__(self) -> None:
        from .. import __version__

        self.version = __version__
        self.checked: set[str] = set()  # worker addresses

    def check(self, client: Any) -> None:
        """Checks the workers not checked yet."""

        def version() -> str | None:  # runs on the worker, sent by value: it needs nothing of this package there
            try:
                import formula_tokenizer
            except ImportError:
                return None
            return getattr(formula_tokenizer, "__version__", "unknown")

        new = [w for w in client.scheduler_info()["workers"] if w not in self.checked]
        if not new:
            return
        versions = client.run(version, workers=new, on_error="ignore")  # a worker gone meanwhile gives no answer
        cannot = sorted(w for w, v in versions.items() if v is None)
        if cannot:
            raise RuntimeError(f"workers cannot import the scan's module formula_tokenizer: {', '.join(cannot)}; install "
                               f"formula_tokenizer {self.version} on every worker "
                               "(docs/formula-scan.md: How the scan grows to a cluster)")
        other = sorted((v, w) for w, v in versions.items() if v != self.version)
        if other:
            listed = ", ".join(f"{w} imports {v}" for v, w in other)
            raise RuntimeError(f"the workers must import the same formula_tokenizer as this client, {self.version}, "
                               f"but {listed}; install the same wheel on every worker "
                               "(docs/formula-scan.md: How the scan grows to a cluster)")
        self.checked.update(versions)


class Scan:
    """One run: hands batches to the engine (local processes or a Dask
    cluster) and records what comes back."""

    def __init__(self, output: Output, task: Callable[..., Any] | None, bar: Any, pending: Batches):
        self.client: Any = None
        self.output = output
        self.send = "path"
        self.password: list[str] | None = None  # the run's passwords for encrypted workbooks (a list, tried in turn), sent with each task
        self.graph = False  # whether tasks count each workbook's dependency graph
        self.check = False  # whether tasks check each workbook and write its findings
        self.macros = False  # whether tasks count each workbook's Excel 4.0 macros
        self.task = task or read_batch
        self.bar = bar
        self.pending = pending  # Batches: lists of workbooks not handed out yet, made as the walk goes
        self.by_key: dict[Any, Batch] = {}  # Dask: a task's key -> its batch
        self.started: tuple[float, float] | None = None  # Dask: (wall, CPU) when the cluster was ready
        self.killed: set[str] = set()  # paths whose task, alone, has ended once in a dead worker
        self.again: collections.deque[Batch] = collections.deque()  # batches to hand out before new ones
        self.read = self.failed = self.formulas = self.bytes = 0
        self.tasks_cpu = 0.0
        self._zstd: Any = None

    # -- handing out

    def next_batch(self) -> Batch | None:
        if self.again:
            return self.again.popleft()
        workbooks = next(self.pending, None)
        return None if workbooks is None else Batch(workbooks, self.output.new_part())

    def task_args(self, batch: Batch) -> tuple[Any, ...] | None:
        """The task's arguments for a batch; None when none of its workbooks can be sent."""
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
            return (items, None, None, True, self.password, self.graph, self.check, None) + self._macros()
        findings = os.path.abspath(self.output.part_path("findings", batch.part)) if self.check else None
        return _items(batch, self.output) + (self.password, self.graph, self.check, findings) + self._macros()

    def _macros(self) -> tuple[bool, ...]:
        # Only when asked, so a task of the older signature still fits a run without it.
        return (True,) if self.macros else ()

    def submit(self, batch: Batch) -> Any:
        """Dask: the batch as a task on the cluster."""
        args = self.task_args(batch)
        if args is None:
            return None
        fut = self.client.submit(self.task, *args, pure=False, retries=1)
        self.by_key[fut.key] = batch
        return fut

    # -- what comes back

    def done(self, fut: Any) -> None:
        """Dask: records a finished task."""
        from distributed.scheduler import KilledWorker

        batch = self.by_key.pop(fut.key)
        try:
            result = fut.result()
        except KilledWorker as e:
            fut.release()
            self.task_died(batch, f"the workers reading it died ({e})")
            return
        except Exception as e:  # the task itself failed, even after its retry
            fut.release()
            batch.tries = 2
            self.task_failed(batch, type(e).__name__, str(e), isinstance(e, ImportError))
            return
        fut.release()
        self.task_done(batch, result)

    def task_done(self, batch: Batch, result: dict[str, Any]) -> None:
        if self.send == "bytes":
            result = self.write_part(batch, result)
        self.record(batch, result)

    def task_failed(self, batch: Batch, name: str, message: str, import_error: bool) -> None:
        if import_error:  # no workbook's fault: every task would fail alike
            raise RuntimeError(f"a worker cannot import the scan's module ({name}: {message}); install "
                               "formula_tokenizer on every worker "
                               "(docs/formula-scan.md: How the scan grows to a cluster)")
        self.output.discard(batch.part)
        batch.tries += 1
        if batch.tries < 2:  # once more, as Dask retries a task that raised
            batch.sent, batch.data_bytes = [], 0
            self.again.append(batch)
            return
        self.again.extend(self.failed_batch(batch, "taskFailed", f"{name}: {message}", killed=False))

    def task_died(self, batch: Batch, why: str) -> None:
        self.output.discard(batch.part)
        self.again.extend(self.failed_batch(batch, "workerDied", why, killed=True))

    def record(self, batch: Batch, result: dict[str, Any]) -> None:
        for wb, r in zip(batch.sent, result["workbooks"]):
            self.finish(wb, batch.part, r)
        self.output.flush()

    def failed_batch(self, batch: Batch, reason: str, why: str, killed: bool) -> list[Batch]:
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

    def write_part(self, batch: Batch, result: dict[str, Any]) -> dict[str, Any]:
        """--send bytes: the records came back compressed, a zstd frame per
        workbook; they go into the part as they are, or inflated."""
        ends = {}
        for sub in FOLDERS:
            data = result.get(sub) or b""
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
            for sub in FOLDERS:
                r[f"{sub}_end"] = ends[sub][i]
        return result

    def zstd(self) -> Any:
        if self._zstd is None:
            import zstandard

            self._zstd = zstandard
        return self._zstd

    def finish(self, wb: Workbook, part: str | None, r: dict[str, Any]) -> None:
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
        self.finish(wb, part, {"failed": reason, "error": message, "stats": {"cpu_seconds": 0.0}, "formulas_end": 0,
                               "errors_end": end})




def _items(batch: Batch, output: Output) -> tuple[Any, ...]:
    """A batch's task arguments when the task writes the parts itself."""
    batch.sent = list(batch.workbooks)
    items = [(wb.path, os.path.abspath(wb.path), None) for wb in batch.workbooks]
    return (items, os.path.abspath(output.part_path("formulas", batch.part)),
            os.path.abspath(output.part_path("errors", batch.part)), output.compress)


def run_scan(paths: Iterable[str], out: str, *, scheduler: str | None = None, workers: int | None = None,
             send: str | None = None, compress: str | None = None, batch_files: int = BATCH_FILES,
             batch_bytes: int = BATCH_BYTES, task: Callable[..., Any] | None = None, progress_stream: Any = None,
             quiet: bool = False, password: str | list[str] | None = None, graph: bool = False,
             check: bool = False, macros: bool = False) -> tuple[dict[str, Any], int]:
    """Scans, on local worker processes or on the Dask cluster at scheduler;
    returns (summary dict, exit status). task replaces the worker's function
    read_batch (tests use it to make a worker die). password opens the
    encrypted workbooks of the run (each task carries it to its worker); graph
    counts each workbook's dependency graph; check writes each workbook's
    findings, as formula-check gives them, into findings/; macros counts each
    workbook's Excel 4.0 macros (macro sheets, hidden sheets, auto-run entry
    points, indicators)."""
    from tqdm import tqdm  # type: ignore[import]  # no annotations in Debian's

    t0, c0 = time.monotonic(), time.process_time()
    output = Output(out, compress == "zstd", check)
    discovery = Discovery(paths, output.done, lambda message: print(f"formula-scan: {message}", file=sys.stderr))
    todo = discovery.count_todo()
    workbooks = iter(discovery)
    first = next(workbooks, None)  # also walks the whole tree when every workbook was done before
    t1, c1 = time.monotonic(), time.process_time()
    t2, c2 = t1, c1

    scan = None
    closing = None
    workers_cpu = None
    if first is not None:
        bar = tqdm(total=todo, unit="workbook", file=progress_stream or sys.stderr, disable=None,
                   smoothing=0.1, dynamic_ncols=True)
        scan = Scan(output, task, bar, Batches(itertools.chain([first], workbooks), batch_files, batch_bytes, todo))
        scan.password = [password] if isinstance(password, str) else password
        scan.graph = graph
        scan.check = check
        scan.macros = macros
        if scheduler:
            closing = _scan_on_cluster(scan, scheduler, send, out, first.path)
        else:
            # No more workers than batches: each one costs a process start.
            engine = LocalEngine(min(workers or os.cpu_count() or 1, max(1, -(-todo // batch_files))), scan.task)
            scan.pending.parallel = len(engine.workers) * TASKS_PER_WORKER
            try:
                send = scan.send = send or "path"
                t2, c2 = time.monotonic(), time.process_time()
                engine.run(scan)
            except BaseException:
                engine.kill()
                raise
            workers_cpu = engine.close()
        send = scan.send
        if scheduler and scan.started is not None:
            t2, c2 = scan.started
        bar.close()
    output.close()
    t3, c3 = time.monotonic(), time.process_time()

    cpu: dict[str, Any] = {  # this run's CPU seconds
        "client": round(c3 - c0, 3),
        "client_by_phase": {"discover": round(c1 - c0, 3), "start": round(c2 - c1, 3), "scan": round(c3 - c2, 3), "report": 0.0},
        "tasks": round(scan.tasks_cpu if scan else 0.0, 3),
        "local_workers": round(workers_cpu, 3) if workers_cpu is not None else None,
    }
    this_run = {
        "found": discovery.found,
        "already_done": discovery.already,
        "changed_not_read": discovery.changed,
        "read": scan.read if scan else 0,
        "failed": scan.failed if scan else 0,
        "send": send if scan else None,
        "cpu_seconds": cpu,
        # From the engine's start.
        "throughput": throughput((scan.read + scan.failed) if scan else 0, scan.formulas if scan else 0,
                                 scan.bytes if scan else 0, t3 - t1),
    }
    phases = {"discover": round(t1 - t0, 3), "start": round(t2 - t1, 3), "scan": round(t3 - t2, 3), "report": 0.0}
    summary = make_summary(output.totals, discovery.skipped, this_run, phases, out)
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
    return summary, 1 if any_failed or discovery.problems else 0


def _scan_on_cluster(scan: Scan, scheduler: str, send: str | None, out: str, probe: str) -> threading.Thread:
    """Runs the scan on a Dask cluster; returns the thread closing the client."""
    client: Any = None
    try:
        client = scan.client = _client(scheduler)
        versions = SameVersion()
        versions.check(client)
        shared = _workers_see(client, out, probe)
        if send == "path" and not shared:
            raise RuntimeError(f"--send path: the workers do not see {out} or the workbooks; use --send bytes")
        scan.send = send or ("path" if shared else "bytes")
        scan.started = time.monotonic(), time.process_time()
        _feed_cluster(scan, versions)
    except BaseException:
        if client is not None:
            client.close()
        raise
    # Closing takes a while: it happens while the report is made.
    closing = threading.Thread(target=client.close)
    closing.start()
    return closing


def _feed_cluster(scan: Scan, versions: SameVersion) -> None:
    """Keeps TASKS_PER_WORKER batches in flight per worker thread until every batch is done."""
    from distributed import as_completed

    client = scan.client

    def capacity() -> int:
        return TASKS_PER_WORKER * max(1, int(sum(client.nthreads().values())))

    def feed() -> None:
        while len(scan.by_key) < slots:
            batch = scan.next_batch()
            if batch is None:
                return
            fut = scan.submit(batch)
            if fut is not None:
                futures.add(fut)

    slots, checked = capacity(), time.monotonic()
    scan.pending.parallel = slots
    completed: Any = as_completed  # distributed's own annotations are partial
    futures = completed([])
    feed()
    for fut in futures:
        scan.done(fut)
        if time.monotonic() - checked > 5:
            # Workers come and go on a shared cluster: keep each one fed, the newcomers checked.
            versions.check(client)
            slots, checked = capacity(), time.monotonic()
            scan.pending.parallel = slots
        feed()
