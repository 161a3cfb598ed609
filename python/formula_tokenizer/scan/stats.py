"""The scan's statistics: sums of the per-workbook figures the tasks send, the summary and its text."""

from __future__ import annotations

import bisect
import collections
import heapq
import math
from typing import Any

TOP_FUNCTIONS = 50
TOP_FINDINGS = 20  # the most surprising findings the summary lists
TOP_FINDING_WORKBOOKS = 10  # the workbooks with most findings it lists
FAILED_LISTED = 20  # the failed workbooks it lists for each reason, first by path


def bucket_label(k: int) -> str:
    """Bucket k holds lengths 2**(k-1) .. 2**k - 1 (bucket 0 the empty text)."""
    if k <= 1:
        return str(k)
    lo, hi = 1 << (k - 1), (1 << k) - 1
    return f"{lo}-{hi}"


class Totals:
    """Sums of the per-workbook statistics; every field is a counter, so memory
    grows with the number of distinct values, not with the number of workbooks."""

    def __init__(self) -> None:
        self.read = 0
        self.with_part_errors = 0
        self.failed: collections.Counter[str] = collections.Counter()
        self.failed_files: collections.defaultdict[str, list[list[str]]] = collections.defaultdict(list)  # reason -> sorted [path, message], FAILED_LISTED at most
        self.part_errors: collections.Counter[str] = collections.Counter()
        self.formulas = 0
        self.kinds: collections.Counter[str] = collections.Counter()
        self.functions: collections.Counter[str] = collections.Counter()
        self.depths: collections.Counter[int] = collections.Counter()
        self.lengths: collections.Counter[int] = collections.Counter()
        self.per_workbook: collections.Counter[int] = collections.Counter()  # formulas in a workbook -> workbooks
        self.largest: tuple[int, str] | None = None  # (formulas, path)
        self.deepest: dict[str, Any] | None = None
        self.seconds = 0.0
        self.bytes = 0
        # The dependency graphs: sums, and how many workbooks have any.
        self.graph: collections.Counter[str] = collections.Counter()
        self.graph_workbooks: collections.Counter[str] = collections.Counter()
        self.longest_chain: tuple[int, str] | None = None  # (formulas, path)
        self.graphs_counted = 0  # workbooks whose graph was counted (formula-scan --graph)
        # Excel 4.0 macros (formula-scan --macros): sums, and workbooks with any.
        self.macros: collections.Counter[str] = collections.Counter()
        self.macro_workbooks: collections.Counter[str] = collections.Counter()
        self.macros_counted = 0
        # The checks (formula-scan --check): counts by kind, and bounded heaps
        # of the workbooks with most findings and of the top findings.
        self.checked = 0
        # Tables and external links, as the workbooks declare them.
        self.tables = 0
        self.with_tables = 0
        self.with_links = 0
        self.dde_links = 0
        self.linked_files: collections.Counter[str] = collections.Counter()
        self.findings: collections.Counter[str] = collections.Counter()
        self.with_findings = 0
        self.most_findings: list[tuple[tuple[int, str], str]] = []  # ((count, path), path), smallest first
        self.top_findings: list[tuple[tuple[Any, ...], dict[str, Any]]] = []  # ((score, path, sheet, place), finding), lowest first

    def add(self, entry: dict[str, Any]) -> None:
        """Adds a done.jsonl entry: path, size, failed (a reason or None) and stats."""
        stats = entry["stats"]
        self.seconds += stats.get("cpu_seconds", 0.0)
        self.bytes += entry.get("size", 0)
        if entry["failed"]:
            self.failed[entry["failed"]] += 1
            # The first by path, so that the list does not depend on the order
            # in which the tasks came back.
            listed = self.failed_files[entry["failed"]]
            bisect.insort(listed, [entry["path"], entry.get("error") or ""])
            del listed[FAILED_LISTED:]
            return
        self.read += 1
        n = stats["formulas"]
        self.formulas += n
        self.per_workbook[n] += 1
        if self.largest is None or n > self.largest[0]:
            self.largest = (n, entry["path"])
        self.kinds.update(stats["kinds"])
        self.functions.update(stats["functions"])
        # Keys are ints from a task and strs once read back from done.jsonl.
        for key, counter in (("depths", self.depths), ("lengths", self.lengths)):
            for k, v in stats[key].items():
                counter[int(k)] += v
        d = stats.get("deepest")
        if d and (self.deepest is None or d["depth"] > self.deepest["depth"]):
            self.deepest = d
        g = stats.get("graph")  # absent in entries of scans made before graphs were counted
        if g:
            self.graphs_counted += 1
            for key in ("cycles", "external_books", "dynamic_references"):
                self.graph[key] += g[key]
                self.graph_workbooks[key] += 1 if g[key] else 0
            if g["longest_chain"] and (self.longest_chain is None or g["longest_chain"] > self.longest_chain[0]):
                self.longest_chain = (g["longest_chain"], entry["path"])
        m = stats.get("macros")
        if m:
            self.macros_counted += 1
            for key in ("macro_sheets", "hidden_sheets", "auto_entries", "indicators"):
                self.macros[key] += m[key]
                self.macro_workbooks[key] += 1 if m[key] else 0
        self.tables += stats.get("tables", 0)
        self.with_tables += 1 if stats.get("tables") else 0
        links = stats.get("links")  # absent in entries of scans made before links were read
        if links and links["count"]:
            self.with_links += 1
            self.dde_links += links["dde"]
            self.linked_files.update(links["files"])
        if "findings" in stats:
            self.add_findings(entry["path"], stats["findings"], stats["top_findings"])
        if stats["part_errors"]:
            self.with_part_errors += 1
            self.part_errors.update(stats["part_errors"])

    def add_findings(self, path: str, by_kind: dict[str, Any], top: list[Any]) -> None:
        self.checked += 1
        self.findings.update(by_kind)
        n = sum(by_kind.values())
        if not n:
            return
        self.with_findings += 1
        _keep_largest(self.most_findings, (n, path), path, TOP_FINDING_WORKBOOKS)
        for f in top:
            key = (f["score"], path, f["sheet"], f.get("cell") or f.get("range"))
            _keep_largest(self.top_findings, key, {"file": path, **f}, TOP_FINDINGS)


def _keep_largest(heap: list[Any], key: tuple[Any, ...], value: Any, keep: int) -> None:
    """Keeps the values of the keep largest keys. Keys are unique (they hold
    the path), so the values are never compared, and what is kept does not
    depend on the order in which the tasks came back."""
    if len(heap) < keep:
        heapq.heappush(heap, (key, value))
    elif key > heap[0][0]:
        heapq.heapreplace(heap, (key, value))


def nearest_rank(counts: collections.Counter[int], q: float) -> int | None:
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


def per_workbook_histogram(counts: collections.Counter[int]) -> list[list[Any]]:
    """Workbooks by formula count in buckets 0, 1, 2-3, 4-7, ..."""
    h: collections.Counter[int] = collections.Counter()
    for n, w in counts.items():
        h[n.bit_length()] += w
    return [[bucket_label(k), h[k]] for k in range(0, max(h) + 1)] if h else []


def make_summary(totals: Totals, skipped: dict[str, int], this_run: dict[str, Any], phases: dict[str, Any], out: str) -> dict[str, Any]:
    failed = sum(totals.failed.values())
    return {
        "out": out,
        "workbooks": {
            "read": totals.read,
            "with_part_errors": totals.with_part_errors,
            "failed": failed,
            "failed_by_reason": dict(totals.failed.most_common()),
            # reason -> [[path, message], ...]: the first FAILED_LISTED by path
            "failed_files": {reason: totals.failed_files[reason] for reason in sorted(totals.failed_files)},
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
        # null unless the scan counted graphs (--graph).
        "graphs": None if not totals.graphs_counted else {
            "cycles": totals.graph["cycles"],
            "workbooks_with_cycles": totals.graph_workbooks["cycles"],
            "longest_chain": totals.longest_chain[0] if totals.longest_chain else None,
            "longest_chain_file": totals.longest_chain[1] if totals.longest_chain else None,
            "external_books": totals.graph["external_books"],
            "workbooks_with_external_books": totals.graph_workbooks["external_books"],
            "dynamic_references": totals.graph["dynamic_references"],
            "workbooks_with_dynamic_references": totals.graph_workbooks["dynamic_references"],
        },
        # null unless the scan counted macros (--macros).
        "macros": None if not totals.macros_counted else {
            "workbooks_counted": totals.macros_counted,
            "workbooks_with_macro_sheets": totals.macro_workbooks["macro_sheets"],
            "macro_sheets": totals.macros["macro_sheets"],
            "workbooks_with_hidden_sheets": totals.macro_workbooks["hidden_sheets"],
            "hidden_sheets": totals.macros["hidden_sheets"],
            "workbooks_with_auto_entries": totals.macro_workbooks["auto_entries"],
            "auto_entries": totals.macros["auto_entries"],
            "workbooks_with_indicators": totals.macro_workbooks["indicators"],
            "indicators": totals.macros["indicators"],
        },
        "tables_and_links": {
            "tables": totals.tables,
            "workbooks_with_tables": totals.with_tables,
            "workbooks_with_links": totals.with_links,
            "dde_links": totals.dde_links,
            # The linked files named most, most first; equal ones by name.
            "linked_files": [[f, n] for f, n in sorted(totals.linked_files.items(), key=lambda kv: (-kv[1], kv[0]))[:TOP_FUNCTIONS]],
        },
        # null unless the scan checked workbooks (--check).
        "findings": None if not totals.checked else {
            "workbooks_checked": totals.checked,
            "workbooks_with_findings": totals.with_findings,
            "total": sum(totals.findings.values()),
            "by_kind": dict(sorted(totals.findings.items(), key=lambda kv: (-kv[1], kv[0]))),
            # Most first; equal ones by path (and place).
            "most_in": [[path, n] for (n, _), path in sorted(totals.most_findings, key=lambda t: (-t[0][0], t[0][1]))],
            "top": [f for _, f in sorted(totals.top_findings, key=lambda t: (-t[0][0], *t[0][1:]))],
        },
        "functions": [[name, n] for name, n in sorted(totals.functions.items(), key=lambda kv: (-kv[1], kv[0]))[:TOP_FUNCTIONS]],
        "distinct_functions": len(totals.functions),
        # CPU seconds the workers' tasks spent reading, tokenizing and writing,
        # over every workbook in the folder (earlier runs included).
        "reading_cpu_seconds": round(totals.seconds, 3),
        "phases": phases,
    }


def throughput(workbooks: int, formulas: int, read_bytes: int, seconds: float) -> dict[str, Any]:
    """This run's rates over the scan phase's wall time."""
    s = max(seconds, 1e-9)
    return {
        "workbooks": workbooks,
        "formulas": formulas,
        "bytes_read": read_bytes,
        "seconds": round(seconds, 3),
        "workbooks_per_second": round(workbooks / s, 1),
        "formulas_per_second": round(formulas / s),
        "megabytes_per_second": round(read_bytes / s / 1e6, 2),
    }


def format_summary(s: dict[str, Any], report_time: bool = True) -> str:
    w, f = s["workbooks"], s["formulas"]
    r = s["this_run"]
    out: list[str] = []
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
    g = s.get("graphs")
    if g and f["total"]:
        chain = f", longest calculation chain {g['longest_chain']:,} formulas ({g['longest_chain_file']})" if g["longest_chain"] else ""
        add(
            f"Dependency graphs: {g['cycles']:,} cycles in {g['workbooks_with_cycles']:,} workbooks{chain}; "
            f"{g['external_books']:,} external workbooks referred to from {g['workbooks_with_external_books']:,}; "
            f"{g['dynamic_references']:,} dynamic references in {g['workbooks_with_dynamic_references']:,}"
        )
    m = s.get("macros")
    if m:
        add(
            f"Excel 4.0 macros: {m['macro_sheets']:,} macro sheets in {m['workbooks_with_macro_sheets']:,} of "
            f"{m['workbooks_counted']:,} workbooks; {m['auto_entries']:,} auto-run entry points in "
            f"{m['workbooks_with_auto_entries']:,}; {m['indicators']:,} indicators in {m['workbooks_with_indicators']:,}; "
            f"{m['hidden_sheets']:,} hidden sheets in {m['workbooks_with_hidden_sheets']:,}"
        )
    c = s.get("findings")
    if c:
        kinds = "".join(f"; {k} {n:,}" for k, n in c["by_kind"].items())
        add(f"Findings: {c['total']:,} in {c['workbooks_with_findings']:,} of {c['workbooks_checked']:,} workbooks checked{kinds}")
        if c["most_in"]:
            add("Most findings: " + ", ".join(f"{path} {n:,}" for path, n in c["most_in"]))
        if c["top"]:
            add("Most surprising findings:")
            for t in c["top"]:
                add(f"  {t['score']:.2f} {t['kind']} {t['file']}: {t['sheet']}!{t.get('cell') or t.get('range')}: {t['reason']}")
    if f["length"]:
        add("Formula length (characters): " + ", ".join(f"{label}: {n:,}" for label, n in f["length"] if n))
    if s["functions"]:
        add(f"Most used functions ({s['distinct_functions']:,} distinct):")
        items = [f"{name} {n:,}" for name, n in s["functions"]]
        for i in range(0, len(items), 5):
            add("  " + ", ".join(items[i : i + 5]))
    t = r.get("throughput")
    if t and t["workbooks"]:
        add(
            f"This run: {t['workbooks_per_second']:,.1f} workbooks/s, {t['formulas_per_second']:,} formulas/s, "
            f"{t['megabytes_per_second']:,.2f} MB/s of workbooks ({t['bytes_read'] / 1e6:,.1f} MB in {t['seconds']:.2f} s)"
        )
    p = s["phases"]
    names = ("discover", "start", "scan", "report") if report_time else ("discover", "start", "scan")
    add("Time: " + ", ".join(f"{n} {p[n]:.2f} s" for n in names) + " (start: the workers or the cluster)")
    cpu = r.get("cpu_seconds")
    if cpu:
        by = cpu["client_by_phase"]
        add(
            "CPU seconds: client " + ", ".join(f"{n} {by[n]:.2f}" for n in names)
            + f"; workers' tasks {cpu['tasks']:.2f}"
            + (f"; local worker processes {cpu['local_workers']:.2f}" if cpu.get("local_workers") else "")
        )
    return "\n".join(out) + "\n"
