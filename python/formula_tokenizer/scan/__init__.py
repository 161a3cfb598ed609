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
    cli       the command line
"""

from .cli import main
from .client import run_scan

__all__ = ["main", "run_scan"]
