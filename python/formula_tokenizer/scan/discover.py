"""Finding the workbooks under the folders and files given, and cutting them into batches.

The workbooks are found as the scan goes, never listed whole, so the client's
memory does not grow with their number. A first walk, names only, counts them
for the progress bar.
"""

from __future__ import annotations

import collections
import os
import stat
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Iterator

# Every file name ending the scan hands to the reader, lower case (names are
# compared in lower case, so "BOOK.XLSX" is a workbook too): the reader's own
# list, so a format it learns to read is scanned with no change here.
from .. import WORKBOOK_EXTENSIONS


@dataclass(frozen=True, slots=True)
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


class Discovery:
    """The workbooks under the arguments that earlier runs did not finish,
    in order: the arguments as given, each folder's files and then its
    subfolders by name. A place given twice, or inside a folder also given,
    is read once, as its own argument.

    done maps the paths earlier runs finished to their (size, mtime_ns).
    Iterating counts, as it goes, the workbooks found, those already done
    (and which of them changed since), and the other files by kind; warn
    gets each path that cannot be looked at and each changed workbook.
    """

    def __init__(self, paths: Iterable[str], done: dict[str, Any], warn: Callable[[str], None]):
        self.done = done
        self.warn = warn
        self.tops = []  # (as given, real path)
        reals = set()
        for p in paths:
            real = os.path.realpath(p)
            if real not in reals:
                reals.add(real)
                self.tops.append((p, real))
        self.reals = reals
        self.found = self.already = self.changed = 0
        self.skipped: collections.Counter[str] = collections.Counter()
        self.problems = 0

    def count_todo(self) -> int:
        """How many workbooks are left to read, from names alone (no file is opened or looked at)."""
        return sum(1 for p, _ in self._files(quiet=True) if is_workbook(p) and p not in self.done)

    def __iter__(self) -> Iterator[Workbook]:
        for p, given in self._files(quiet=False):
            try:
                st = os.stat(p)
            except OSError as e:
                if given:  # what a walk finds and cannot look at (a dangling link) is no file to read
                    self._problem(f"{p}: {e.strerror}")
                continue
            if not stat.S_ISREG(st.st_mode):
                continue  # a device, a pipe: nothing a reader reads
            if not is_workbook(p):
                self.skipped[kind_of(p)] += 1
                continue
            self.found += 1
            seen = self.done.get(p)
            if seen is None:
                yield Workbook(p, st.st_size, st.st_mtime_ns)
                continue
            self.already += 1
            if seen != (st.st_size, st.st_mtime_ns):
                self.changed += 1
                self.warn(f"{p} changed since an earlier run read it; not read again (scan into a new --out)")

    def _problem(self, message: str) -> None:
        self.problems += 1
        self.warn(message)

    def _files(self, quiet: bool) -> Iterator[tuple[str, bool]]:
        """(path, whether it was given as an argument) of everything under the arguments but folders."""
        onerror = None if quiet else (lambda e: self._problem(f"{e.filename}: {e.strerror}"))
        for top, _ in self.tops:
            if not os.path.isdir(top):
                yield top, True  # a file, or a path the stat above reports
                continue
            for folder, dirs, files in os.walk(top, onerror=onerror):
                real = os.path.realpath(folder)
                # What is an argument of its own is read as that argument.
                dirs[:] = sorted(d for d in dirs if os.path.join(real, d) not in self.reals)
                for name in sorted(files):
                    if os.path.join(real, name) not in self.reals:
                        yield os.path.join(folder, name), False


class Batches:
    """Consecutive workbooks in lists of at most max_files and, unless one
    workbook alone is larger, max_bytes: small workbooks travel together, a
    large one is its own task.

    Towards the end the lists get shorter, so that the workers finish
    together instead of one reading a whole batch while the others wait:
    expected is how many workbooks should come in all (the first walk's
    count), parallel how many batches are read or waiting at once, which
    whoever hands them out sets.
    """

    def __init__(self, workbooks: Iterable[Workbook], max_files: int, max_bytes: int, expected: int):
        self._workbooks = iter(workbooks)
        self._held: Workbook | None = None  # the workbook that did not fit the last batch
        self.max_files = max_files
        self.max_bytes = max_bytes
        self.left = expected
        self.parallel = 1

    def __iter__(self) -> Batches:
        return self

    def __next__(self) -> list[Workbook]:
        # Past the expected count (files added since) nothing is known of the end.
        limit = max(1, min(self.max_files, self.left // (2 * self.parallel))) if self.left > 0 else self.max_files
        batch: list[Workbook] = []
        size = 0
        while len(batch) < limit:
            wb = self._held
            if wb is None:
                wb = next(self._workbooks, None)
            self._held = None
            if wb is None:
                break
            if batch and size + wb.size > self.max_bytes:
                self._held = wb
                break
            batch.append(wb)
            size += wb.size
        if not batch:
            raise StopIteration
        self.left -= len(batch)
        return batch
