"""formula-scan: every formula of a folder of workbooks, on one machine or a Dask cluster.

Each workbook is one task: a worker reads and tokenizes it with
``formula_tokenizer.read_workbook`` and sends back its records, already as JSON
lines, with the workbook's statistics. The client only writes what comes back,
so its memory stays flat however many workbooks there are: it keeps a bounded
number of tasks in flight and adds up the statistics as counters.

The output folder holds:
  formulas.jsonl  one record per formula, as ``formula-tokenize --workbook --format json`` writes it
  errors.jsonl    one line per workbook that failed, and one per failed part of a workbook that was read
  done.jsonl      one line per finished workbook (path, size, mtime, statistics): what a re-run skips
  summary.json, report.html
"""

from __future__ import annotations

import argparse
import collections
import json
import math
import os
import shutil
import sys
import tempfile
import time
from dataclasses import dataclass
from json.encoder import encode_basestring as _quote  # JSON string, non-ASCII kept as it is

WORKBOOK_EXTENSIONS = {".xlsx", ".xlsm", ".xltx", ".xltm"}
TASKS_PER_WORKER = 4  # in flight: enough to keep every worker busy while results travel
TOP_FUNCTIONS = 50
# Array constants are tokenized as function tokens named ARRAY and ARRAYROW;
# they are not functions anyone called.
NOT_FUNCTIONS = {"ARRAY", "ARRAYROW"}


# ---------------------------------------------------------------------------
# Worker side


def failure_reason(message: str, path: str = "", part: str = "") -> str:
    """A short reason, for counting, from the reader's message (which starts
    with the file and the part: they are left out, so a file named
    "encrypted.xlsx" does not make its reason)."""
    m = message
    for prefix in (f"{path}: ", f"{part} "):
        if prefix.strip() and m.startswith(prefix):
            m = m[len(prefix) :]
    m = m.lower()
    for words, reason in (
        (("encrypted",), "encrypted"),
        (("legacy binary",), "legacy .xls"),
        (("binary workbook",), "binary .xlsb"),
        (("zip bomb", "inflates to more than"), "too large (zip bomb?)"),
        (("damaged", "truncated", "checksum"), "damaged zip"),
        (("not a zip",), "not a zip"),
        (("file is empty",), "empty file"),
        (("document type declaration", "declares an entity"), "DTD or entity refused"),
        (("longer than",), "too long"),
        (("is missing", "no workbook part", "no sheet relationship", "which no sheet has"), "missing part"),
        (("well-formed",), "malformed XML"),
        (("cannot open",), "cannot open"),
    ):
        if any(w in m for w in words):
            return reason
    return "other"


def length_bucket(n: int) -> int:
    """Bucket k holds lengths 2**(k-1) .. 2**k - 1 (0 for the empty text)."""
    return n.bit_length()


def bucket_label(k: int) -> str:
    if k <= 1:
        return str(k)
    lo, hi = 1 << (k - 1), (1 << k) - 1
    return f"{lo}-{hi}"


def _json_line(record: dict) -> bytes:
    try:
        return (json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8")
    except UnicodeEncodeError:
        # A lone surrogate (an escape such as _xD800_ in the file) has no
        # UTF-8 form; JSON's \\u escape keeps it exactly.
        return (json.dumps(record) + "\n").encode("ascii")


_OPTIONAL_KEYS = ("cell", "name", "range", "master", "inputs")


def _utf16_units(text: str):
    """UTF-16 offsets of each str index of text, or None when they are the
    same (no character above U+FFFF). The module's token spans are str
    indexes; the tool's JSON counts UTF-16 units."""
    if not text or max(text) <= "\uffff":
        return None
    units = [0]
    for c in text:
        units.append(units[-1] + (2 if c > "\uffff" else 1))
    return units


def _record_line(rec, file: str, trees, units) -> str:
    """The tool's JSON line of a record, written out directly: about four
    times faster than as_dict() and json.dumps(), with the same text."""
    quote = _quote
    parts = ['{"file": ', quote(file), ', "sheet": ', "null" if rec.sheet is None else quote(rec.sheet)]
    for key in _OPTIONAL_KEYS:
        value = getattr(rec, key)
        if value is not None:
            parts += [', "', key, '": ', quote(value)]
    if rec.hidden:
        parts.append(', "hidden": true')
    if rec.dynamic:
        parts.append(', "dynamic": true')
    parts += [', "kind": ', quote(rec.kind), ', "formula": ', quote(rec.formula), ', "stored": ', quote(rec.stored)]
    if rec.tokens is None:
        parts += [', "error": ', quote(rec.error or "formula"), "}\n"]
    else:
        parts.append(', "tokens": [')
        parts.append(
            ", ".join(
                f'{{"type": "{t.type}", "subtype": "{t.subtype}", "value": {quote(t.value)}, "tree": {quote(tree)}, '
                f'"depth": {t.depth}, "start": {units[t.start] if units else t.start}, '
                f'"end": {units[t.end] if units else t.end}}}'
                for t, tree in zip(rec.tokens, trees)
            )
        )
        parts.append("]}\n")
    return "".join(parts)


def _where(rec, file: str) -> dict:
    where = {"file": file, "sheet": rec.sheet}
    for key in ("cell", "name"):
        value = getattr(rec, key)
        if value is not None:
            where[key] = value
    return where


def read_one(path: str, read_as: str | None = None) -> dict:
    """Reads the workbook at read_as (default: path) and reports it as path.

    Returns {"lines": bytes of formulas.jsonl, "errors": [error dicts],
    "stats": per-workbook statistics, "failed": None or a reason}.
    """
    import formula_tokenizer as ft

    started = time.thread_time()  # CPU time: a busy machine does not inflate it
    source = read_as or path
    lines = []
    kinds = collections.Counter()
    functions = collections.Counter()
    depths = collections.Counter()
    lengths = collections.Counter()
    deepest = None
    count = 0
    errors = []
    failed = None
    tree = ft.tree

    def own(text):
        return text.replace(source, path) if read_as and isinstance(text, str) else text

    try:
        records = ft.read_workbook(source)
        for rec in records:
            count += 1
            kinds[rec.kind] += 1
            formula = rec.formula
            lengths[length_bucket(len(formula))] += 1
            tokens = rec.tokens
            depth = 0
            trees = ()
            if tokens is not None:
                trees = tree(tokens)
                for tok in tokens:
                    if tok.depth > depth:
                        depth = tok.depth
                    if tok.type == "Function" and tok.subtype == "Start":
                        name = tok.value.upper()
                        if name not in NOT_FUNCTIONS:
                            functions[name] += 1
            depths[depth] += 1
            if deepest is None or depth > deepest["depth"]:
                deepest = {"depth": depth, **_where(rec, path)}
            line = _record_line(rec, path, trees, _utf16_units(formula))
            try:
                lines.append(line.encode("utf-8"))
            except UnicodeEncodeError:
                # A lone surrogate (an escape such as _xD800_ in the file) has
                # no UTF-8 form; JSON's \\u escape keeps it exactly.
                lines.append(json.dumps(json.loads(line)).encode("ascii") + b"\n")
        for e in records.errors:
            e = {k: own(v) for k, v in dict(e).items()}
            e["file"] = path
            e["reason"] = failure_reason(e.get("error", ""), path, e.get("part", ""))
            errors.append(e)
    except ft.WorkbookError as exc:
        message = own(str(exc))
        failed = failure_reason(message, path)
        errors = [{"file": path, "error": message, "reason": failed}]
        lines = []
        count = 0
        kinds.clear(), functions.clear(), depths.clear(), lengths.clear()
        deepest = None
    stats = {
        "formulas": count,
        "kinds": dict(kinds),
        "functions": dict(functions),
        "depths": {str(k): v for k, v in depths.items()},
        "lengths": {str(k): v for k, v in lengths.items()},
        "deepest": deepest,
        "part_errors": len(errors) if failed is None else 0,
        "cpu_seconds": round(time.thread_time() - started, 6),
    }
    return {"lines": b"".join(lines), "errors": errors, "stats": stats, "failed": failed}


def scan_path(path: str) -> dict:
    """Task: the worker reads the workbook from its own file system."""
    return read_one(path)


def scan_bytes(path: str, data: bytes) -> dict:
    """Task: the client sent the workbook's bytes; the worker reads a private copy.

    The copy keeps the file's name (in a fresh folder, in memory where /dev/shm
    exists), and the records and messages name the client's path.
    """
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    folder = tempfile.mkdtemp(prefix="formula-scan-", dir=base)
    try:
        copy = os.path.join(folder, os.path.basename(path))
        with open(copy, "wb") as f:
            f.write(data)
        return read_one(path, read_as=copy)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------------------
# Finding the workbooks


@dataclass(frozen=True)
class Workbook:
    path: str
    size: int
    mtime_ns: int


def kind_of(name: str) -> str:
    ext = os.path.splitext(name)[1].lower()
    return ext if ext else "(no extension)"


def discover(paths):
    """Workbooks under the given folders and files, sorted, and skipped files by kind."""
    found = {}
    skipped = collections.Counter()
    problems = []

    def consider(p):
        try:
            st = os.stat(p)
        except OSError as e:
            problems.append(f"{p}: {e.strerror}")
            return
        if kind_of(p) in WORKBOOK_EXTENSIONS:
            found.setdefault(p, Workbook(p, st.st_size, st.st_mtime_ns))
        else:
            skipped[kind_of(p)] += 1

    for top in paths:
        if os.path.isdir(top):
            for folder, dirs, files in os.walk(top, onerror=lambda e: problems.append(f"{e.filename}: {e.strerror}")):
                dirs.sort()
                for name in sorted(files):
                    p = os.path.join(folder, name)
                    if os.path.isfile(p):
                        consider(p)
        else:
            consider(top)
    return sorted(found.values(), key=lambda w: w.path), skipped, problems


# ---------------------------------------------------------------------------
# Statistics


class Totals:
    """Sums of the per-workbook statistics; every field is a counter, so memory
    grows with the number of distinct values, not with the number of workbooks."""

    def __init__(self):
        self.read = 0
        self.with_part_errors = 0
        self.failed = collections.Counter()
        self.part_errors = collections.Counter()
        self.formulas = 0
        self.kinds = collections.Counter()
        self.functions = collections.Counter()
        self.depths = collections.Counter()
        self.lengths = collections.Counter()
        self.per_workbook = collections.Counter()  # formulas in a workbook -> workbooks
        self.largest = None  # (formulas, path)
        self.deepest = None
        self.seconds = 0.0
        self.bytes = 0

    def add(self, entry: dict) -> None:
        stats = entry["stats"]
        self.seconds += stats.get("cpu_seconds", 0.0)
        self.bytes += entry.get("size", 0)
        if entry["failed"]:
            self.failed[entry["failed"]] += 1
            return
        self.read += 1
        n = stats["formulas"]
        self.formulas += n
        self.per_workbook[n] += 1
        if self.largest is None or n > self.largest[0]:
            self.largest = (n, entry["path"])
        self.kinds.update(stats["kinds"])
        self.functions.update(stats["functions"])
        self.depths.update({int(k): v for k, v in stats["depths"].items()})
        self.lengths.update({int(k): v for k, v in stats["lengths"].items()})
        d = stats.get("deepest")
        if d and (self.deepest is None or d["depth"] > self.deepest["depth"]):
            self.deepest = d
        if stats["part_errors"]:
            self.with_part_errors += 1
            for reason, count in entry.get("part_reasons", {}).items():
                self.part_errors[reason] += count


def nearest_rank(counts: collections.Counter, q: float):
    """The smallest value with at least q of the items at or below it."""
    total = sum(counts.values())
    if total == 0:
        return None
    rank = max(1, math.ceil(q * total))
    seen = 0
    for value in sorted(counts):
        seen += counts[value]
        if seen >= rank:
            return value
    return None


def per_workbook_histogram(counts: collections.Counter):
    """Workbooks by formula count in buckets 0, 1, 2-3, 4-7, ..."""
    h = collections.Counter()
    for n, w in counts.items():
        h[length_bucket(n)] += w
    return [[bucket_label(k), h[k]] for k in range(0, max(h) + 1)] if h else []


def make_summary(totals: Totals, skipped, this_run: dict, phases: dict, out: str) -> dict:
    failed = sum(totals.failed.values())
    return {
        "out": out,
        "workbooks": {
            "read": totals.read,
            "with_part_errors": totals.with_part_errors,
            "failed": failed,
            "failed_by_reason": dict(totals.failed.most_common()),
            "part_errors_by_reason": dict(totals.part_errors.most_common()),
            "skipped_by_kind": dict(sorted(skipped.items(), key=lambda kv: (-kv[1], kv[0]))),
            "bytes": totals.bytes,
        },
        "this_run": this_run,
        "formulas": {
            "total": totals.formulas,
            "by_kind": dict(totals.kinds.most_common()),
            "per_workbook": {
                "median": nearest_rank(totals.per_workbook, 0.5),
                "p90": nearest_rank(totals.per_workbook, 0.9),
                "largest": totals.largest[0] if totals.largest else None,
                "largest_file": totals.largest[1] if totals.largest else None,
                "histogram": per_workbook_histogram(totals.per_workbook),
            },
            "deepest_nesting": totals.deepest,
            "nesting_depth": [[d, totals.depths[d]] for d in sorted(totals.depths)],
            "length": [[bucket_label(k), totals.lengths[k]] for k in range(min(totals.lengths), max(totals.lengths) + 1)]
            if totals.lengths
            else [],
        },
        "functions": [[name, n] for name, n in sorted(totals.functions.items(), key=lambda kv: (-kv[1], kv[0]))[:TOP_FUNCTIONS]],
        "distinct_functions": len(totals.functions),
        # CPU seconds the workers spent reading, tokenizing and writing lines,
        # over every workbook in the folder (earlier runs included).
        "reading_cpu_seconds": round(totals.seconds, 3),
        "phases": phases,
    }


def format_summary(s: dict, report_time: bool = True) -> str:
    w, f = s["workbooks"], s["formulas"]
    r = s["this_run"]
    out = []
    add = out.append
    add(f"Scan of {s['out']}")
    add(
        f"Workbooks: {w['read']:,} read ({w['with_part_errors']:,} with part errors), {w['failed']:,} failed; "
        f"this run read {r['read']:,}, {r['already_done']:,} were done before"
    )
    for reason, n in w["failed_by_reason"].items():
        add(f"  failed, {reason}: {n:,}")
    for reason, n in w["part_errors_by_reason"].items():
        add(f"  part errors, {reason}: {n:,}")
    skipped = ", ".join(f"{k} {n:,}" for k, n in w["skipped_by_kind"].items()) or "none"
    add(f"Skipped files by kind: {skipped}")
    add(f"Formulas: {f['total']:,}" + "".join(f"; {k} {n:,}" for k, n in f["by_kind"].items()))
    pw = f["per_workbook"]
    if pw["largest"] is not None:
        add(f"Formulas per workbook: median {pw['median']:,}, 90th percentile {pw['p90']:,}, largest {pw['largest']:,} ({pw['largest_file']})")
    d = f["deepest_nesting"]
    if d:
        where = " ".join(f"{k}={v}" for k, v in d.items() if k != "depth")
        add(f"Deepest nesting: {d['depth']} ({where})")
    if f["length"]:
        add("Formula length (characters): " + ", ".join(f"{label}: {n:,}" for label, n in f["length"] if n))
    if s["functions"]:
        add(f"Most used functions ({s['distinct_functions']:,} distinct):")
        items = [f"{name} {n:,}" for name, n in s["functions"]]
        for i in range(0, len(items), 5):
            add("  " + ", ".join(items[i : i + 5]))
    p = s["phases"]
    report = f", report {p['report']:.2f} s" if report_time else ""
    add(f"Time: discover {p['discover']:.2f} s, scan {p['scan']:.2f} s{report}")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# The output folder and resuming


class Output:
    """The files of the output folder. A workbook is done when its line in
    done.jsonl is written, after its records and errors were flushed; the line
    holds the length of formulas.jsonl and errors.jsonl at that moment, so a
    run that stopped mid-write is cut back to the last finished workbook."""

    def __init__(self, folder: str):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.done = {}  # path -> (size, mtime_ns)
        self.totals = Totals()
        ends = (0, 0)
        done_path = os.path.join(folder, "done.jsonl")
        good = 0
        if os.path.exists(done_path):
            with open(done_path, "rb") as f:
                for raw in f:
                    try:
                        entry = json.loads(raw)
                    except ValueError:
                        break  # a line cut short by a crash: everything after it is unfinished
                    if not raw.endswith(b"\n"):
                        break
                    good += len(raw)
                    self.done[entry["path"]] = (entry["size"], entry["mtime_ns"])
                    self.totals.add(entry)
                    ends = (entry["formulas_end"], entry["errors_end"])
        self.done_file = self._open("done.jsonl", good)
        self.formulas = self._open("formulas.jsonl", ends[0])
        self.errors = self._open("errors.jsonl", ends[1])

    def _open(self, name, length):
        path = os.path.join(self.folder, name)
        f = open(path, "ab")
        if f.tell() < length:
            f.close()
            raise RuntimeError(f"{path} is shorter than done.jsonl records; scan into a new --out folder")
        f.truncate(length)
        f.seek(length)
        return f

    def write(self, wb: Workbook, result: dict) -> None:
        self.formulas.write(result["lines"])
        for e in result["errors"]:
            self.errors.write(_json_line(e))
        self.formulas.flush()
        self.errors.flush()
        part_reasons = collections.Counter(e["reason"] for e in result["errors"]) if not result["failed"] else {}
        entry = {
            "path": wb.path,
            "size": wb.size,
            "mtime_ns": wb.mtime_ns,
            "failed": result["failed"],
            "stats": result["stats"],
            "part_reasons": dict(part_reasons),
            "formulas_end": self.formulas.tell(),
            "errors_end": self.errors.tell(),
        }
        self.done_file.write(_json_line(entry))
        self.done_file.flush()
        self.done[wb.path] = (wb.size, wb.mtime_ns)
        self.totals.add(entry)

    def close(self):
        for f in (self.formulas, self.errors, self.done_file):
            os.fsync(f.fileno())
            f.close()


# ---------------------------------------------------------------------------
# Progress


class Progress:
    """done/total, rate and time left on one line of a terminal; silent otherwise."""

    def __init__(self, total: int, stream=None):
        self.stream = stream or sys.stderr
        self.on = total > 0 and self.stream.isatty()
        self.total = total
        self.started = time.monotonic()
        self.shown = 0.0

    def update(self, done: int, final: bool = False) -> None:
        if not self.on:
            return
        now = time.monotonic()
        if not final and now - self.shown < 0.2:
            return
        self.shown = now
        elapsed = max(now - self.started, 1e-9)
        rate = done / elapsed
        left = (self.total - done) / rate if rate > 0 else float("inf")
        width = 30
        filled = int(width * done / self.total)
        eta = "--:--" if math.isinf(left) else time.strftime("%H:%M:%S", time.gmtime(left))
        self.stream.write(
            f"\r[{'#' * filled}{'.' * (width - filled)}] {done:,}/{self.total:,} workbooks  {rate:,.1f}/s  left {eta} "
        )
        if final:
            self.stream.write("\n")
        self.stream.flush()


# ---------------------------------------------------------------------------
# The scan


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
        silence_logs=logging.CRITICAL,  # a dead worker is reported in errors.jsonl, not by log lines across the progress bar
    )
    return Client(cluster), cluster


def run_scan(paths, out, *, scheduler=None, workers=None, send=None, task=None, progress_stream=None, quiet=False):
    """Scans; returns (summary dict, exit status). task replaces the worker's
    function (tests use it to make a worker die)."""
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    t0 = time.monotonic()
    output = Output(out)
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
    t1 = time.monotonic()

    send = send or ("bytes" if scheduler else "path")
    read_this_run = failed_this_run = 0
    if todo:
        # No more local workers than workbooks: each one costs a process start.
        client, cluster = _client(scheduler, min(workers or os.cpu_count() or 1, len(todo)))
        try:
            def capacity():
                return TASKS_PER_WORKER * max(1, sum(client.nthreads().values()))

            slots, checked = capacity(), time.monotonic()
            pending = iter(todo)
            by_key = {}
            bar = Progress(len(todo), progress_stream)

            killed = set()  # workbooks whose first task ended in KilledWorker

            def submit():
                wb = next(pending, None)
                return None if wb is None else submit_workbook(wb)

            def submit_workbook(wb):
                if task is not None:
                    fut = client.submit(task, wb.path, pure=False, retries=1)
                elif send == "bytes":
                    try:
                        with open(wb.path, "rb") as f:
                            data = f.read()
                    except OSError as e:
                        data = e
                    if isinstance(data, OSError):
                        fut = client.submit(_unreadable, wb.path, data.strerror, pure=False)
                    else:
                        fut = client.submit(scan_bytes, wb.path, data, pure=False, retries=1)
                else:
                    fut = client.submit(scan_path, wb.path, pure=False, retries=1)
                by_key[fut.key] = wb
                return fut

            futures = as_completed([f for f in (submit() for _ in range(slots)) if f is not None])
            done = 0
            for fut in futures:
                wb = by_key.pop(fut.key)
                try:
                    result = fut.result()
                except KilledWorker as e:
                    fut.release()
                    if wb.path not in killed:
                        # The scheduler also blames tasks that merely waited on a
                        # worker that died; a fresh task tells them from the culprit.
                        killed.add(wb.path)
                        futures.add(submit_workbook(wb))
                        continue
                    result = _failure(wb.path, "worker died", f"{wb.path}: the workers reading it died ({e})")
                except Exception as e:  # the task itself failed, even after its retry
                    result = _failure(wb.path, "internal error", f"{wb.path}: {type(e).__name__}: {e}")
                fut.release()
                output.write(wb, result)
                done += 1
                if result["failed"]:
                    failed_this_run += 1
                else:
                    read_this_run += 1
                bar.update(done)
                if scheduler and time.monotonic() - checked > 5:
                    # Workers come and go on a shared cluster: keep each one fed.
                    slots, checked = capacity(), time.monotonic()
                while len(by_key) < slots:
                    nxt = submit()
                    if nxt is None:
                        break
                    futures.add(nxt)
            bar.update(done, final=True)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    output.close()
    t2 = time.monotonic()

    import resource

    cpu = {  # this run's CPU seconds: the client (with a local cluster's scheduler) and its local workers
        "client": round(sum(resource.getrusage(resource.RUSAGE_SELF)[:2]), 3),
        "local_workers": round(sum(resource.getrusage(resource.RUSAGE_CHILDREN)[:2]), 3),
    }
    this_run = {"found": len(found), "already_done": already, "changed_not_read": len(changed), "read": read_this_run,
                "failed": failed_this_run, "cpu_seconds": cpu}
    phases = {"discover": round(t1 - t0, 3), "scan": round(t2 - t1, 3), "report": 0.0}
    summary = make_summary(output.totals, skipped, this_run, phases, out)
    write_report(os.path.join(out, "report.html"), summary)
    summary["phases"]["report"] = round(time.monotonic() - t2, 3)
    with open(os.path.join(out, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, ensure_ascii=False, indent=1)
        f.write("\n")
    if not quiet:
        sys.stdout.write(format_summary(summary))
        sys.stdout.flush()
    any_failed = summary["workbooks"]["failed"] or summary["workbooks"]["with_part_errors"]
    return summary, 1 if any_failed or problems else 0


def _failure(path, reason, message):
    return {"lines": b"", "errors": [{"file": path, "error": message, "reason": reason}], "stats": {"cpu_seconds": 0.0}, "failed": reason}


def _unreadable(path, why):
    return _failure(path, "unreadable", f"{path}: {why}")


# ---------------------------------------------------------------------------
# The report


def _svg(fig) -> str:
    import io

    buf = io.StringIO()
    fig.savefig(buf, format="svg", bbox_inches="tight", metadata={"Date": None, "Creator": None})
    text = buf.getvalue()
    return text[text.index("<svg") :]  # the XML prolog and DOCTYPE have no place inside HTML


def _charts(s: dict):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    plt.rcParams.update({"svg.fonttype": "none", "font.size": 10, "svg.hashsalt": "formula-scan"})
    charts = []

    def bar(title, labels, values, xlabel, ylabel, horizontal=False, color="#1f77b4", width=6):
        if not values or not any(values):
            charts.append((title, None))
            return
        if horizontal:
            fig, ax = plt.subplots(figsize=(width, max(2.0, 0.2 * len(labels) + 0.8)))
            bars = ax.barh(range(len(labels)), values, color=color)
            ax.bar_label(bars, labels=[f"{v:,}" for v in values], padding=3, fontsize=8)
            ax.set_yticks(range(len(labels)), labels)
            ax.invert_yaxis()
            ax.set_xlabel(xlabel)
        else:
            fig, ax = plt.subplots(figsize=(6, 3.2))
            ax.bar(range(len(labels)), values, color=color)
            ax.set_xticks(range(len(labels)), labels, rotation=45 if len(labels) > 8 else 0, ha="right" if len(labels) > 8 else "center")
            ax.set_xlabel(xlabel)
            ax.set_ylabel(ylabel)
        counts = ax.xaxis if horizontal else ax.yaxis
        counts.set_major_locator(MaxNLocator(integer=True))
        counts.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.0f}"))
        ax.spines[["top", "right"]].set_visible(False)
        charts.append((title, _svg(fig)))
        plt.close(fig)

    f = s["formulas"]
    fn = s["functions"][:25]
    bar("Most used functions", [n for n, _ in fn], [c for _, c in fn], "uses (function calls)", "", horizontal=True, width=10)
    h = f["per_workbook"]["histogram"]
    bar("Formulas per workbook", [label for label, _ in h], [n for _, n in h], "formulas in the workbook", "workbooks")
    bar("Nesting depth", [str(d) for d, _ in f["nesting_depth"]], [n for _, n in f["nesting_depth"]], "deepest nesting in the formula", "formulas")
    bar("Formula length", [label for label, _ in f["length"]], [n for _, n in f["length"]], "characters", "formulas")
    reasons = collections.Counter(s["workbooks"]["failed_by_reason"])
    for r, n in s["workbooks"]["part_errors_by_reason"].items():
        reasons[f"{r} (part)"] += n
    items = reasons.most_common()
    bar("Failures by reason", [r for r, _ in items], [n for _, n in items], "workbooks (or parts)", "", horizontal=True, color="#d62728")
    return charts


def write_report(path: str, s: dict) -> None:
    from html import escape

    charts = _charts(s)
    text = escape(format_summary(s, report_time=False))
    sections = []
    for title, svg in charts:
        body = svg if svg else '<p class="none">Nothing to show.</p>'
        sections.append(f'<section><h2>{escape(title)}</h2><div class="chart">{body}</div></section>')
    html = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Formula scan: {escape(s['out'])}</title>
<style>
body {{ font-family: sans-serif; margin: 1.5em auto; max-width: 72em; padding: 0 1em; color: #222; }}
pre {{ background: #f6f6f6; padding: 1em; overflow-x: auto; white-space: pre-wrap; }}
main {{ display: grid; grid-template-columns: repeat(auto-fit, minmax(30em, 1fr)); gap: 1em 2em; }}
section:first-child {{ grid-column: 1 / -1; }}
h2 {{ font-size: 1.15em; }}
.chart svg {{ max-width: 100%; height: auto; }}
.none {{ color: #777; }}
</style>
</head>
<body>
<h1>Formula scan</h1>
<pre>{text}</pre>
<main>
{chr(10).join(sections)}
</main>
</body>
</html>
"""
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)


# ---------------------------------------------------------------------------


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="formula-scan",
        description="Reads every workbook (.xlsx .xlsm .xltx .xltm) under the given folders and files and "
        "tokenizes its formulas, on a local Dask cluster or the one named by --scheduler. Writes "
        "formulas.jsonl, errors.jsonl, summary.json and report.html into --out; running again with the "
        "same --out resumes and reads only the workbooks not done yet.",
        epilog="Exit status: 0 when every workbook was read whole, 1 when any workbook or part failed, 2 for usage errors.",
    )
    parser.add_argument("paths", nargs="+", metavar="PATH", help="folders (searched recursively) and files")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, tcp://host:port (default: start a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N", help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--out", default="formula-scan-out", metavar="DIR", help="output folder (default: %(default)s)")
    parser.add_argument(
        "--send",
        choices=("path", "bytes"),
        help="what a task carries to the worker: the path (workers see the same files) or the workbook's "
        "bytes, read by this client (default: path for the local cluster, bytes with --scheduler)",
    )
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.workers is not None and args.scheduler:
        parser.error("--workers applies to the local cluster, not to --scheduler")
    missing = [p for p in args.paths if not os.path.exists(p)]
    if missing:
        parser.error("no such file or folder: " + ", ".join(missing))
    try:
        _, status = run_scan(args.paths, args.out, scheduler=args.scheduler, workers=args.workers, send=args.send)
    except RuntimeError as e:
        print(f"formula-scan: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("\nformula-scan: interrupted; run again with the same --out to go on", file=sys.stderr)
        return 130
    return status


if __name__ == "__main__":
    sys.exit(main())
