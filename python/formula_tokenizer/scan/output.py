"""The output folder, and resuming a scan that stopped.

    formulas/part-NNNNN.jsonl  the records of one batch of workbooks, each workbook's together
    errors/part-NNNNN.jsonl    the failed workbooks and parts of that batch (only when there are some)
    findings/part-NNNNN.jsonl  with --check: the findings of that batch's workbooks, as
                               formula-check --format json gives them (only when there are some)
    done.jsonl                 one line per finished workbook: path, size, mtime, statistics, and
                               where its records end in its part

With --compress zstd the parts are .jsonl.zst, each workbook one zstd frame,
so a part can be cut back at any workbook's end and still be read whole.

A workbook is done when its line is in done.jsonl; the line is written after
its part was written and closed. A run that stopped leaves parts no done line
names, or a part with more than its done lines cover: the next run removes the
first and cuts the second back to the end of its last finished workbook, so
every record is in the folder exactly once.
"""

from __future__ import annotations

import json
import os
import re
from typing import Any

from .stats import Totals

PART = re.compile(r"part-(\d+)\.jsonl(\.zst)?$")
FOLDERS = ("formulas", "errors", "findings")


def json_line(record: dict[str, Any]) -> bytes:
    """One JSON line in the compact style every program of the project writes."""
    try:
        return (json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")
    except UnicodeEncodeError:
        # A lone surrogate (an escape such as _xD800_ in a file name) has no
        # UTF-8 form; JSON's \\u escape keeps it exactly.
        return (json.dumps(record, separators=(",", ":")) + "\n").encode("ascii")


class Output:
    def __init__(self, folder: str, compress: bool, check: bool = False):
        self.folder = folder
        self.compress = compress
        self.suffix = ".jsonl.zst" if compress else ".jsonl"
        for sub in FOLDERS if check else FOLDERS[:2]:  # findings/ only once a scan checks
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        self.done = {}  # path -> (size, mtime_ns) of the workbooks earlier runs finished
        self.totals = Totals()
        keep: dict[tuple[str, str], int] = {}  # (folder, part name) -> bytes the finished workbooks fill
        done_path = os.path.join(folder, "done.jsonl")
        good = 0
        if os.path.exists(done_path):
            with open(done_path, "rb") as f:
                for raw in f:
                    if not raw.endswith(b"\n"):
                        break  # a line cut short by a crash: everything after it is unfinished
                    try:
                        entry = json.loads(raw)
                    except ValueError:
                        break
                    good += len(raw)
                    self.done[entry["path"]] = (entry["size"], entry["mtime_ns"])
                    self.totals.add(entry)
                    part = entry.get("part")
                    if part:
                        self._check_kind(part)
                        for sub in FOLDERS:
                            k = (sub, part)
                            # No findings_end: a workbook of a scan that did not check.
                            keep[k] = max(keep.get(k, 0), entry.get(f"{sub}_end", 0))
        self.next_part = self._tidy(keep)
        self.done_file = open(done_path, "ab")
        self.done_file.truncate(good)
        self.done_file.seek(good)

    def _check_kind(self, part: str) -> None:
        if not part.endswith(self.suffix) or (self.compress != part.endswith(".zst")):
            want, have = ("compressed", "plain") if self.compress else ("plain", "compressed")
            raise RuntimeError(
                f"{self.folder} holds {have} parts and this scan writes {want} ones; "
                "scan with the same --compress or into a new --out folder"
            )

    def _tidy(self, keep: dict[tuple[str, str], int]) -> int:
        """Removes the parts no finished workbook names, cuts the others back
        to their finished workbooks; returns the next part number."""
        highest = -1
        for sub in FOLDERS:
            d = os.path.join(self.folder, sub)
            for name in os.listdir(d) if os.path.isdir(d) else ():
                m = PART.match(name)
                if not m:
                    continue
                highest = max(highest, int(m.group(1)))  # never reuse a number, even a removed one's
                path = os.path.join(d, name)
                length = keep.get((sub, name), 0)
                if length == 0:
                    os.remove(path)
                    continue
                if os.path.getsize(path) < length:
                    raise RuntimeError(f"{path} is shorter than done.jsonl records; scan into a new --out folder")
                os.truncate(path, length)
        for (sub, name), length in keep.items():
            m = PART.match(name)
            highest = max(highest, int(m.group(1)) if m else -1)
            if length and not os.path.exists(os.path.join(self.folder, sub, name)):
                raise RuntimeError(f"{os.path.join(self.folder, sub, name)} is missing; scan into a new --out folder")
        return highest + 1

    def new_part(self) -> str:
        name = f"part-{self.next_part:05d}{self.suffix}"
        self.next_part += 1
        return name

    def part_path(self, sub: str, part: str) -> str:
        return os.path.join(self.folder, sub, part)

    def discard(self, part: str) -> None:
        """Removes what a task that did not finish may have written."""
        for sub in FOLDERS:
            try:
                os.remove(self.part_path(sub, part))
            except FileNotFoundError:
                pass

    def append(self, sub: str, part: str, data: bytes) -> int:
        """Appends to a part this client writes; returns the part's new length."""
        if not data:
            path = self.part_path(sub, part)
            return os.path.getsize(path) if os.path.exists(path) else 0
        with open(self.part_path(sub, part), "ab") as f:
            f.write(data)
            return f.tell()

    def finish(self, wb: Any, part: str | None, result: dict[str, Any]) -> dict[str, Any]:
        """Records wb as done: result holds failed, stats and the ends of its
        records in part (None when it wrote nothing)."""
        entry = {
            "path": wb.path,
            "size": wb.size,
            "mtime_ns": wb.mtime_ns,
            "failed": result["failed"],
            "stats": result["stats"],
            "part": part,
            "formulas_end": result.get("formulas_end", 0),
            "errors_end": result.get("errors_end", 0),
            "findings_end": result.get("findings_end", 0),
        }
        if result["failed"] and result.get("error"):
            entry["error"] = result["error"]  # for the report's list of failed workbooks
        self.done_file.write(json_line(entry))
        self.totals.add(entry)
        return entry

    def flush(self) -> None:
        self.done_file.flush()

    def close(self) -> None:
        self.done_file.flush()
        os.fsync(self.done_file.fileno())
        self.done_file.close()
