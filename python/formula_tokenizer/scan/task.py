"""The worker's task: one batch of workbooks, read in C++ from end to end.

The records never become Python objects: the module's _scan_batch reads each
workbook, writes its JSON Lines (the tool's, through the shared writer) into
the batch's part files or into bytes it hands back, and counts the
statistics, with the GIL released. What travels back to the client is a
small dict per workbook.
"""

from __future__ import annotations

import collections
import importlib
import os
from typing import Any

# Array constants are tokenized as function tokens named ARRAY and ARRAYROW;
# they are not functions anyone called.
NOT_FUNCTIONS = {"ARRAY", "ARRAYROW"}


def read_batch(workbooks: list[tuple[str, str | None, bytes | None]], formulas: str | None = None,
               errors: str | None = None, compress: bool = False, password: str | list[str] | None = None,
               graph: bool = False, check: bool = False, findings: str | None = None,
               macros: bool = False) -> dict[str, Any]:
    """workbooks: (name, path, data) each, where data is the workbook's bytes
    (read from path when None) and name how its records and messages name it.
    formulas and errors: the part files to write, or None to get the records
    back as bytes (then zstd-compressed, one frame per workbook, when compress).
    password: the run's password for encrypted workbooks (str), several to
    try in turn (a list of str), or None.
    graph: count each workbook's dependency graph.
    check: check each workbook as formula-check does; its findings go to the
    part file findings, or back as bytes when None.
    macros: count each workbook's macro sheets, hidden sheets, auto-run entry
    points and indicators (formula-macros').

    Returns {"workbooks": [result per workbook], "formulas": bytes or None,
    "errors": bytes or None, "findings": bytes or None}. A result: failed (a
    reason or None), error (a failed workbook's message), stats (as done.jsonl
    keeps them), formulas_end,
    errors_end and findings_end (where the workbook's lines end in its output).
    """
    core: Any = importlib.import_module("formula_tokenizer._core")  # the private part, which the stubs leave out

    def fs(p: str | None) -> bytes | None:
        return None if p is None else os.fsencode(p)

    items = [(os.fsencode(name), None if data is not None else fs(path), data) for name, path, data in workbooks]
    results, lines, error_lines, finding_lines = core._scan_batch(items, fs(formulas), fs(errors), compress, password,
                                                                    graph, check, fs(findings), macros)
    out = []
    for (name, _, _), r in zip(workbooks, results):
        functions: collections.Counter[str] = collections.Counter()
        for fn, n in r["functions"].items():
            fn = fn.upper()
            if fn not in NOT_FUNCTIONS:
                functions[fn] += n
        deepest = r["deepest"]
        if deepest is not None:
            deepest = {"depth": deepest.pop("depth"), "file": name, **deepest}
        failed = r["failed"]
        stats = {
            "formulas": r["formulas"],
            "kinds": r["kinds"],
            "functions": dict(functions),
            "depths": r["depths"],
            "lengths": r["lengths"],
            "deepest": deepest,
            "part_errors": r["part_errors"],
            "cpu_seconds": round(r["cpu_seconds"], 6),
        }
        if "graph" in r:  # cycles, longest chain, external books, dynamic references
            stats["graph"] = r["graph"]
        if "macros" in r:  # macro sheets, hidden sheets, auto-run entry points, indicators
            stats["macros"] = r["macros"]
        if "findings" in r:  # counts by kind, and the most surprising few
            stats["findings"] = r["findings"]
            stats["top_findings"] = r["top_findings"]
        if failed:  # what it read before it failed does not count
            stats = {"cpu_seconds": stats["cpu_seconds"]}
        done = {"failed": failed, "stats": stats, "formulas_end": r["formulas_end"], "errors_end": r["errors_end"],
                "findings_end": r["findings_end"]}
        if failed:
            done["error"] = r.get("error")
        out.append(done)
    return {"workbooks": out, "formulas": lines, "errors": error_lines, "findings": finding_lines}
