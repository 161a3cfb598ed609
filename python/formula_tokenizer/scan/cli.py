"""The formula-scan command."""

from __future__ import annotations

import argparse
import os
import sys

from .client import BATCH_BYTES, BATCH_FILES, run_scan
from .. import WORKBOOK_EXTENSIONS


def _size(text: str) -> int:
    """A byte count: 4000000, 4M, 512K."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    t = text.strip().upper().removesuffix("B")
    try:
        n = int(float(t[:-1]) * units[t[-1]]) if t and t[-1] in units else int(t)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a size: {text}") from None
    if n < 1:
        raise argparse.ArgumentTypeError("a size must be at least 1 byte")
    return n


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="formula-scan",
        description=f"Reads every workbook ({' '.join(WORKBOOK_EXTENSIONS)}) under the given folders and files "
        "and tokenizes its formulas, on worker processes of this machine or on the Dask cluster named by --scheduler. Writes "
        "formulas/part-*.jsonl, errors/part-*.jsonl, summary.json and report.html into --out; running again "
        "with the same --out resumes and reads only the workbooks not done yet.",
        epilog="Exit status: 0 when every workbook was read whole, 1 when any workbook or part failed, 2 for usage errors "
        "and when the output folder cannot be written.",
    )
    from .. import __version__

    parser.add_argument("--version", action="version", version=f"formula-scan {__version__}")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="folders (searched recursively) and files")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, tcp://host:port (default: worker processes of this machine)")
    parser.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: one per core)")
    parser.add_argument("--out", default="formula-scan-out", metavar="DIR", help="output folder (default: %(default)s)")
    parser.add_argument(
        "--send",
        choices=("path", "bytes"),
        help="path: workers read the workbooks and write their part files themselves (they share this "
        "machine's files); bytes: this client reads the workbooks, sends their bytes and writes the records "
        "the workers send back compressed (default: path for local workers; with --scheduler, path when "
        "every worker sees --out and the workbooks, else bytes)",
    )
    parser.add_argument("--compress", choices=("zstd",), help="write the parts zstd-compressed (.jsonl.zst)")
    parser.add_argument("--batch-files", type=int, default=BATCH_FILES, metavar="N",
                        help="workbooks per task at most (default: %(default)s)")
    parser.add_argument("--batch-bytes", type=_size, default=BATCH_BYTES, metavar="SIZE",
                        help="workbook bytes per task at most, unless one workbook alone is larger "
                        "(default: 4M; K, M and G suffixes)")
    parser.add_argument("--password-file", metavar="FILE",
                        help="the passwords of the encrypted workbooks of this run: one a line of FILE, each tried "
                        "in turn until one opens the workbook (default: the environment variable "
                        "FORMULA_SCAN_PASSWORD; never on the command line, where other users see it). Each task "
                        "carries them to its worker; no password is ever printed, and decrypted workbooks stay in "
                        "memory")
    parser.add_argument("--graph", action="store_true",
                        help="count each workbook's dependency graph: cycles, the longest calculation chain, external "
                        "workbooks and dynamic references (about doubles the tasks' CPU time)")
    parser.add_argument("--check", action="store_true",
                        help="check each workbook as formula-check does: its findings go to findings/part-*.jsonl, "
                        "their counts and the most surprising ones to the summary and the report (adds a fifth to a "
                        "half to the tasks' CPU time). Workbooks done by an earlier run are not checked again")
    parser.add_argument("--macros", action="store_true",
                        help="count each workbook's Excel 4.0 macros as formula-macros reads them: macro sheets, "
                        "hidden sheets, auto-run entry points and indicators, in the summary and the report "
                        "(workbooks with macro sheets are read a second time)")
    args = parser.parse_args(argv)
    password = os.environ.get("FORMULA_SCAN_PASSWORD")
    passwords = [password] if password else []
    if args.password_file:
        try:
            with open(args.password_file, "rb") as f:
                lines = f.read(1 << 20).splitlines()
        except OSError as e:
            parser.error(f"cannot read the password file {args.password_file}: {e.strerror}")
        passwords = [os.fsdecode(line) for line in lines if line]
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.batch_files < 1:
        parser.error("--batch-files must be at least 1")
    if args.workers is not None and args.scheduler:
        parser.error("--workers applies to local workers, not to --scheduler")
    if "-" in args.paths:
        # Not read: a scan resumes from --out by each workbook's path, size and
        # time, and its workers read the files themselves; standard input can
        # be read once and names no file to come back to.
        print("formula-scan: '-' (standard input) is not taken: a scan resumes by each workbook's path and its "
              "workers read the files; save the workbook to a file and scan that", file=sys.stderr)
        return 2
    missing = [p for p in args.paths if not os.path.exists(p)]
    if missing:
        parser.error("no such file or folder: " + ", ".join(missing))
    if os.path.exists(args.out) and not os.path.isdir(args.out):
        parser.error(f"--out {args.out} is a file; name a folder (a new one, or one an earlier scan wrote)")
    try:
        _, status = run_scan(args.paths, args.out, scheduler=args.scheduler, workers=args.workers, send=args.send,
                             compress=args.compress, batch_files=args.batch_files, batch_bytes=args.batch_bytes,
                             password=passwords or None, graph=args.graph, check=args.check, macros=args.macros)
    except RuntimeError as e:
        print(f"formula-scan: {e}", file=sys.stderr)
        return 2
    except OSError as e:  # the output folder cannot be written (a full disk, no permission) or a folder read
        # A failed write names no file: it was one of the output folder's.
        where = os.fsdecode(e.filename) if e.filename is not None else f"cannot write into {args.out}"
        print(f"formula-scan: {where}: {e.strerror or e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("\nformula-scan: interrupted; run again with the same --out to go on", file=sys.stderr)
        return 130
    return status
