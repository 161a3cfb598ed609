#!/usr/bin/python3
"""Writes the dependency graph's fixture workbooks with xlsxwriter (Debian's
python3-xlsxwriter). Run from anywhere; the files land beside this script.
GraphTest.cpp holds what each one's precedents, dependents and cycles are.

    tests/analysis/graph-fixtures/make_graph_fixtures.py
"""

import os

import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))


def book(name, sheets, names=(), rules=None):
    """sheets: [(sheet, {cell: value or "=formula"})]; names: [(name, formula)]
    (a name "Sheet1!x" is scoped to Sheet1); rules: callable(workbook, worksheets)."""
    wb = xlsxwriter.Workbook(os.path.join(HERE, name))
    worksheets = {}
    for sheet, cells in sheets:
        ws = wb.add_worksheet(sheet)
        worksheets[sheet] = ws
        for cell, value in cells.items():
            if isinstance(value, str) and value.startswith("="):
                ws.write_formula(cell, value, None, 0)
            else:
                ws.write(cell, value)
    for name, formula in names:
        wb.define_name(name, formula)
    if rules:
        rules(wb, worksheets)
    wb.close()


# A chain through a range, a name, another sheet and a 3D span.
book("chain.xlsx", [
    ("Sheet1", {"A1": 1, "A2": "=A1*2", "A3": "=A2+1", "A4": "=SUM(A1:A3)", "B1": "=A4*2",
                "C1": "=Rate*3", "C2": "=Local+1", "D1": "=42", "D2": "=1+2"}),
    ("Sheet2", {"A1": "=Sheet1!A4", "B2": "=Local"}),
    ("Sheet3", {"B1": "=SUM(Sheet1:Sheet2!A1)"}),
], names=[("Rate", "=Sheet1!$A$1"), ("Sheet1!Local", "=Sheet1!$A$2"), ("Local", "=Sheet2!$A$1")])

# Cycles: two cells, a cell and itself, a cell inside the range it sums,
# two names, and a cell that only asks for its own row (no cycle).
book("cycles.xlsx", [
    ("Sheet1", {"A1": "=B1+1", "B1": "=A1+1", "C1": "=C1+1", "D1": 1, "D5": "=SUM(D1:D10)",
                "E1": "=LoopA", "F1": "=ROW(F1)", "G1": "=A1"}),
], names=[("LoopA", "=LoopB"), ("LoopB", "=LoopA")])

# References only calculation can tell.
book("dynamic.xlsx", [
    ("Sheet1", {"A1": '=INDIRECT("B1")', "A2": "=OFFSET(B1,1,0)", "A3": "=SUM(B1:INDEX(B1:B10,3))",
                "A4": "=SUM(Dyn)", "A5": "=INDEX(C1:C5,2)", "A6": "=_xlfn.LET(_xlpm.x,B2,_xlpm.x*2)",
                "B1": 1, "B2": 2}),
], names=[("Dyn", "=OFFSET(Sheet1!$B$1,0,0,5)")])

# What the workbook does not have: a sheet, a 3D span, a name, a deleted
# reference; and another workbook's cell.
book("missing.xlsx", [
    ("Sheet1", {"A1": "=Nowhere!A1+1", "A2": "=SUM(Sheet8:Sheet9!A1)", "A3": "=NotDefined+1",
                "A4": "=#REF!+1", "A5": "=[Other.xlsx]Data!B2*2", "A6": "=A5"}),
])

# Whole columns, whole rows, a whole sheet and a million-cell column.
book("wide.xlsx", [
    ("Sheet1", {"A1": "=SUM(B:B)", "A2": "=SUM(1:1)", "A3": "=SUM(B1:XFD1048576)", "A4": "=SUM(C1:C1000000)",
                "B5": 1, "C7": "=B5"}),
])


def rules(wb, ws):
    sheet = ws["Sheet1"]
    sheet.conditional_format("A1:A5", {"type": "formula", "criteria": "=$B$1>0", "format": wb.add_format({"bold": 1})})
    sheet.data_validation("D1:D3", {"validate": "list", "source": "=$C$1:$C$3"})


# Conditional formats and validations read cells too.
book("rules.xlsx", [("Sheet1", {"B1": 1, "C1": "a", "C2": "=B1", "E1": "=B1"})], rules=rules)

# The picture of the README and docs/formula-graph.md: a small model with a range, a name, a cycle, a
# dynamic reference and a sheet that is gone.
book("example.xlsx", [
    ("Inputs", {"A1": "Price", "B1": 12.5, "A2": "Units", "B2": 40, "A3": "Costs", "B3": 100, "B4": 80, "B5": 60}),
    ("Model", {"B1": "=Inputs!B1*Inputs!B2", "B2": "=SUM(Inputs!B3:B5)", "B3": "=B1-B2-B5",
               "B4": "=B3*(1-TaxRate)", "B5": "=B6*0.05", "B6": "=B4+B5",
               "B7": '=INDIRECT("Inputs!B"&B8)', "B8": 2, "B9": "=Archive!C3"}),
], names=[("TaxRate", "=Inputs!$B$6")])


def table(wb, ws):
    ws["Sheet1"].add_table("A1:B4", {"name": "Sales", "columns": [{"header": "Region"}, {"header": "Amount"}]})


# A structured reference, resolved against the table it names.
book("tables.xlsx", [("Sheet1", {"A2": "x", "B2": 5, "D1": "=SUM(Sales[Amount])"})], rules=table)
