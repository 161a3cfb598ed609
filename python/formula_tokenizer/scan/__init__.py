"""formula-scan: every formula of a folder of workbooks, on this machine's processes or a Dask cluster.

Workbooks go to the workers in batches; a worker reads a batch in C++ from end
to end (formula_tokenizer._core._scan_batch) and writes its records, as
``formula-tokenize --workbook --format json`` writes them, into a part file of
the output folder, or sends them back compressed for the client to write. The
client keeps a bounded number of batches in flight and adds up the statistics
as counters, so its memory stays flat however many workbooks there are.

    discover  finding the workbooks, cutting them into batches
    task      the worker's task
    client    feeding the workers, taking in results
    local     the local engine: worker processes of this machine
    output    the output folder's parts, done.jsonl and resuming
    stats     the summary
    report    report.html
    charts    its bar charts, drawn as SVG
    cli       the command line
"""

from typing import Any

__all__ = ["main", "run_scan"]


def __getattr__(name: str) -> Any:
    # Imported when asked for: a worker process imports this package for its
    # task alone, and the client's modules would only slow its start.
    if name == "main":
        from .cli import main

        return main
    if name == "run_scan":
        from .client import run_scan

        return run_scan
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
