"""Finding the workbooks under the folders and files given, and cutting them into batches."""

from __future__ import annotations

import collections
import os
from dataclasses import dataclass

# Every file name ending the scan hands to the reader, lower case (names are
# compared in lower case, so "BOOK.XLSX" is a workbook too): the reader's own
# list, so a format it learns to read is scanned with no change here.
from .._core import WORKBOOK_EXTENSIONS


@dataclass(frozen=True)
class Workbook:
    path: str  # as found under the arguments: what the records name
    size: int
    mtime_ns: int


def kind_of(name: str) -> str:
    """The lower-case extension, which the summary counts skipped files by."""
    ext = os.path.splitext(name)[1].lower()
    return ext if ext else "(no extension)"


def is_workbook(name: str) -> bool:
    return kind_of(name) in WORKBOOK_EXTENSIONS


def discover(paths):
    """Workbooks under the given folders and files, sorted by path; skipped
    files counted by kind; and the paths that could not be looked at."""
    found = {}
    skipped = collections.Counter()
    problems = []

    def consider(p):
        try:
            st = os.stat(p)
        except OSError as e:
            problems.append(f"{p}: {e.strerror}")
            return
        if is_workbook(p):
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


def batches(workbooks, max_files: int, max_bytes: int):
    """Consecutive workbooks in lists of at most max_files and, unless one
    workbook alone is larger, max_bytes: small workbooks travel together, a
    large one is its own task."""
    batch, size = [], 0
    for wb in workbooks:
        if batch and (len(batch) >= max_files or size + wb.size > max_bytes):
            yield batch
            batch, size = [], 0
        batch.append(wb)
        size += wb.size
    if batch:
        yield batch
