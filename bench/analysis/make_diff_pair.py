#!/usr/bin/python3
"""Writes the new side of formula-diff's benchmark pair: a copy of a workbook
made by bench/workbook/make_workbook.py with 10 empty rows inserted into
Sheet1 (every later row, cell and reference to it moved, as the spreadsheet
moves them) and 100 cells of 'Other Sheet' given another formula.

    bench/workbook/make_workbook.py old.xlsx
    bench/analysis/make_diff_pair.py old.xlsx new.xlsx [--at ROW]

A benchmark input, not a test fixture: it edits the generator's own, regular
XML, and nothing else.
"""

import argparse
import re
import zipfile

INSERTED = 10
EDITED = 100

REF = re.compile(r"(?<![A-Za-z_!'])(\$?)([A-Z]{1,3})(\$?)(\d+)(?![\d(])")


def shift_refs(text, at, own):
    """Moves the row numbers at or past `at` in references to Sheet1 (own:
    unqualified references are to Sheet1 too)."""
    def move(m):
        row = int(m.group(4))
        return m.group(1) + m.group(2) + m.group(3) + str(row + INSERTED if row >= at else row)

    out, pos = [], 0
    # Qualified references: only Sheet1's move.
    for m in re.finditer(r"(Sheet1!|'[^']*'!|[A-Za-z_][\w.]*!)", text):
        out.append(REF.sub(move, text[pos:m.start()]) if own else text[pos:m.start()])
        out.append(m.group(0))
        # The reference (or range) right after the sheet.
        end = re.match(r"\$?[A-Z]{1,3}\$?\d+(:\$?[A-Z]{1,3}\$?\d+)?", text[m.end():])
        if end:
            piece = text[m.end():m.end() + end.end()]
            out.append(REF.sub(move, piece) if m.group(0) == "Sheet1!" else piece)
            pos = m.end() + end.end()
        else:
            pos = m.end()
    out.append(REF.sub(move, text[pos:]) if own else text[pos:])
    return "".join(out)


def sheet1(xml, at):
    def row(m):
        r = int(m.group(1))
        return '<row r="%d"' % (r + INSERTED if r >= at else r)

    def cell(m):
        r = int(m.group(2))
        return '<c r="%s%d"' % (m.group(1), r + INSERTED if r >= at else r)

    def formula(m):
        return m.group(1) + shift_refs(m.group(2), at, True) + "</f>"

    def ref(m):
        return 'ref="%s"' % shift_refs(m.group(1), at, True)

    xml = re.sub(r'<row r="(\d+)"', row, xml)
    xml = re.sub(r'<c r="([A-Z]+)(\d+)"', cell, xml)
    xml = re.sub(r"(<f[^>]*>)([^<]*)</f>", formula, xml)
    xml = re.sub(r'ref="([^"]+)"', ref, xml)
    return xml.replace('<dimension ref="A1:N', '<dimension ref="A1:N')


def other_sheets(xml, at, edit):
    def formula(m):
        return m.group(1) + shift_refs(m.group(2), at, False) + "</f>"

    xml = re.sub(r"(<f[^>]*>)([^<]*)</f>", formula, xml)
    if edit:
        # 100 cells of column E, spread down the sheet, given a formula of their own.
        rows = [int(r) for r in re.findall(r'<c r="E(\d+)"', xml)]
        step = max(1, len(rows) // EDITED)
        for r in rows[step // 2::step][:EDITED]:
            xml = re.sub(r'(<c r="E%d"[^>]*>)<f[^>]*(/>|>[^<]*</f>)' % r,
                         lambda m, r=r: m.group(1) + "<f>D%d*(1+$P$1)*2</f>" % r, xml, count=1)
    return xml


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--at", type=int, default=50_000, help="the first row moved down (default 50,000)")
    args = parser.parse_args()
    with zipfile.ZipFile(args.old) as src, zipfile.ZipFile(args.new, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as dst:
        for info in src.infolist():
            data = src.read(info.filename)
            if info.filename == "xl/worksheets/sheet1.xml":
                data = sheet1(data.decode(), args.at).encode()
            elif info.filename.startswith("xl/worksheets/sheet"):
                data = other_sheets(data.decode(), args.at, info.filename == "xl/worksheets/sheet2.xml").encode()
            elif info.filename == "xl/workbook.xml":
                data = shift_refs_names(data.decode(), args.at).encode()
            dst.writestr(info.filename, data)


def shift_refs_names(xml, at):
    return re.sub(r"(<definedName[^>]*>)([^<]*)</definedName>",
                  lambda m: m.group(1) + shift_refs(m.group(2), at, False) + "</definedName>", xml)


if __name__ == "__main__":
    main()
