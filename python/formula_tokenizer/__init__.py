"""Spreadsheet formulas in Excel's syntax, split into tokens.

    >>> import formula_tokenizer as ft
    >>> ft.tokenize('=SUM(A1:B2, -3)')[1]
    Token(type='Operand', subtype='Range', value='A1:B2', depth=1, start=5, end=10)

tokenize() gives a formula's tokens, tree() the indented texts of the
tokenizer window's "Token Tree" column, read_workbook() the formulas of a
workbook in any format of WORKBOOK_EXTENSIONS (.xlsx and its kin, .xlsb, .xls
from Excel 2 to 2003, OpenDocument; password= for an encrypted one) with
their tokens, workbook_jsonl() a whole workbook's formulas as the JSON Lines
formula-tokenize writes, read_graph() its dependency graph, check() the
formulas that disagree with their neighbours and regions() the rectangles of
one copied formula, as formula-check gives them, and diff() what changed
between two workbooks, as formula-diff gives it. references() gives what
a formula refers to, to_r1c1() and to_a1() its R1C1 and A1 forms, and
r1c1_key() the key that copies of one formula share.
"""

from ._core import (
    WORKBOOK_EXTENSIONS,
    DiffRecord,
    FormulaRecord,
    Graph,
    QueryResult,
    Reference,
    Token,
    WorkbookError,
    WorkbookIsADirectoryError,
    WorkbookNotFoundError,
    WorkbookPermissionError,
    WorkbookReader,
    check,
    macros,
    diff,
    r1c1_key,
    read_graph,
    read_workbook,
    references,
    regions,
    to_a1,
    to_r1c1,
    tokenize,
    tree,
    workbook_jsonl,
)
from ._version import __version__

__all__ = [
    "WORKBOOK_EXTENSIONS",
    "DiffRecord",
    "FormulaRecord",
    "Graph",
    "QueryResult",
    "Reference",
    "Token",
    "WorkbookError",
    "WorkbookIsADirectoryError",
    "WorkbookNotFoundError",
    "WorkbookPermissionError",
    "WorkbookReader",
    "check",
    "macros",
    "diff",
    "r1c1_key",
    "read_graph",
    "read_workbook",
    "references",
    "regions",
    "to_a1",
    "to_r1c1",
    "tokenize",
    "tree",
    "workbook_jsonl",
]
