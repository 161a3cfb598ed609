#!/usr/bin/python3
"""Writes a large workbook shaped like a real financial model, as a benchmark
input (not a test fixture): several sheets, most formulas in shared groups
running down columns, some ordinary and array formulas among them, cached
values in every formula cell, a shared-strings part and defined names.

    bench/workbook/make_workbook.py OUT.xlsx [--cells N] [--seed S]

N is the number of formula cells (default 1,000,000). Only Python's standard
library is used; the sheet XML is streamed into the zip, so memory stays small.
"""

import argparse
import random
import zipfile

BIG_SHEETS = ["Sheet1", "Other Sheet", "Data 2024"]
LOOKUP_ROWS = 500

# Formula columns D.. of a big sheet: the master's text for row r, and how to
# make a plausible cached value. Relative, absolute and mixed references,
# cross-sheet references (quoted and not), functions with prefixes.
TEMPLATES = [
    ("D", lambda r: f"B{r}*C{r}", "n"),
    ("E", lambda r: f"D{r}*(1+$P$1)", "n"),
    ("F", lambda r: f"IF(D{r}>E{r},D{r}-E{r},0)", "n"),
    ("G", lambda r: f"SUM($D$2:D{r})", "n"),
    ("H", lambda r: f"VLOOKUP(A{r},Lookup!$A$1:$B${LOOKUP_ROWS},2,FALSE)", "n"),
    ("I", lambda r: f"ROUND(F{r}/MAX(1,G{r}),4)", "n"),
    ("J", lambda r: f'IFERROR(H{r}/B{r},"n/a")', "n"),
    ("K", lambda r: f'_xlfn.IFS(B{r}>50,"high",B{r}>10,"mid",TRUE,"low")', "s"),
    ("L", lambda r: f"Sheet1!D{r}+'Other Sheet'!D{r}-$B{r}*C$1", "n"),
    ("M", lambda r: f"AVERAGE(B{r}:C{r})&\" units\"", "s"),
]
TEXTS = ["high", "mid", "low"]


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def sheet_rows(rows, rng):
    """Yields the XML of a big sheet piece by piece."""
    yield ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
           'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
           f'<dimension ref="A1:N{rows + 1}"/><sheetViews><sheetView workbookViewId="0"/></sheetViews>'
           '<sheetFormatPr defaultRowHeight="15"/><sheetData>')
    # Row 1: headers (shared strings 0-13) and the rate in P1.
    header = "".join(f'<c r="{chr(65 + i)}1" t="s"><v>{i}</v></c>' for i in range(14))
    yield f'<row r="1" spans="1:16">{header}<c r="P1"><v>0.05</v></c></row>'
    # Each column's shared groups: [first, last] row spans of random length.
    si = 0
    groups = {}  # column -> list of (first, last, si)
    for col, _, _ in TEMPLATES:
        spans, r = [], 2
        while r <= rows + 1:
            length = rng.randint(200, 5000)
            last = min(rows + 1, r + length - 1)
            spans.append((r, last, si))
            si += 1
            r = last + 1
        groups[col] = spans
    cursor = {col: 0 for col, _, _ in TEMPLATES}
    out = []
    for r in range(2, rows + 2):
        b, c = rng.randint(1, 100), round(rng.uniform(0.5, 20), 2)
        cells = [f'<c r="A{r}"><v>{r % LOOKUP_ROWS + 1}</v></c><c r="B{r}"><v>{b}</v></c>'
                 f'<c r="C{r}" s="1"><v>{c}</v></c>']
        for col, text, kind in TEMPLATES:
            spans = groups[col]
            while spans[cursor[col]][1] < r:
                cursor[col] += 1
            first, last, group = spans[cursor[col]]
            if r % 97 == 0 and col == "F" and r != first:
                # An edited cell among its column's shared formulas.
                f = f"<f>{esc(text(r))}+0</f>"
            elif r == first:
                f = f'<f t="shared" ref="{col}{first}:{col}{last}" si="{group}">{esc(text(r))}</f>'
            else:
                f = f'<f t="shared" si="{group}"/>'
            if kind == "s":
                cells.append(f'<c r="{col}{r}" t="str">{f}<v>{TEXTS[r % 3]}</v></c>')
            else:
                cells.append(f'<c r="{col}{r}" s="2">{f}<v>{round(b * c * 1.05, 4)}</v></c>')
        if r % 1000 == 0 and r >= 11:
            cells.append(f'<c r="N{r}"><f t="array" ref="N{r}">SUM(B{r - 9}:B{r}*C{r - 9}:C{r})</f>'
                         f'<v>{b * 10}</v></c>')
        out.append(f'<row r="{r}" spans="1:14">{"".join(cells)}</row>')
        if len(out) >= 2000:
            yield "".join(out)
            out = []
    yield "".join(out)
    yield ('</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
           '</worksheet>')


def lookup_sheet():
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>{r * 1.5}</v></c>'
                   f'<c r="C{r}"><f>B{r}*2</f><v>{r * 3.0}</v></c></row>' for r in range(1, LOOKUP_ROWS + 1))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            f'<sheetData>{rows}</sheetData></worksheet>')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--cells", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=20261215)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    rows = -(-args.cells // (len(BIG_SHEETS) * len(TEMPLATES)))
    sheets = BIG_SHEETS + ["Lookup"]

    ns_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    ct = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Override PartName="/xl/workbook.xml" '
          'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
          + "".join(f'<Override PartName="/xl/worksheets/sheet{i + 1}.xml" '
                    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                    for i in range(len(sheets)))
          + '<Override PartName="/xl/styles.xml" '
          'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
          '<Override PartName="/xl/sharedStrings.xml" '
          'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
          '</Types>')
    root_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 f'<Relationship Id="rId1" Type="{ns_rel}/officeDocument" Target="xl/workbook.xml"/>'
                 '</Relationships>')
    workbook = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                f'xmlns:r="{ns_rel}"><sheets>'
                + "".join(f'<sheet name="{esc(name)}" sheetId="{i + 1}" r:id="rId{i + 1}"/>'
                          for i, name in enumerate(sheets))
                + '</sheets><definedNames>'
                '<definedName name="Rate">Sheet1!$P$1</definedName>'
                f'<definedName name="Rates">Lookup!$B$1:$B${LOOKUP_ROWS}</definedName>'
                '<definedName name="Total" localSheetId="0">SUM(Sheet1!$G:$G)</definedName>'
                '</definedNames><calcPr calcId="191029"/></workbook>')
    wb_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               + "".join(f'<Relationship Id="rId{i + 1}" Type="{ns_rel}/worksheet" '
                         f'Target="worksheets/sheet{i + 1}.xml"/>' for i in range(len(sheets)))
               + f'<Relationship Id="rId{len(sheets) + 1}" Type="{ns_rel}/sharedStrings" '
               'Target="sharedStrings.xml"/>'
               f'<Relationship Id="rId{len(sheets) + 2}" Type="{ns_rel}/styles" Target="styles.xml"/>'
               '</Relationships>')
    headers = ["Id", "Units", "Price", "Amount", "Gross", "Margin", "Running", "Lookup", "Share",
               "Ratio", "Band", "Cross", "Average", "Array"]
    strings = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
               f'count="{len(headers)}" uniqueCount="{len(headers)}">'
               + "".join(f"<si><t>{h}</t></si>" for h in headers) + "</sst>")

    styles = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              '<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00"/></numFmts>'
              '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
              '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
              '<borders count="1"><border/></borders>'
              '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
              '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
              '<xf numFmtId="2" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
              '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
              '</styleSheet>')

    with zipfile.ZipFile(args.out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels", root_rels)
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", wb_rels)
        z.writestr("xl/sharedStrings.xml", strings)
        z.writestr("xl/styles.xml", styles)
        for i, _ in enumerate(BIG_SHEETS):
            with z.open(f"xl/worksheets/sheet{i + 1}.xml", "w", force_zip64=True) as part:
                for piece in sheet_rows(rows, rng):
                    part.write(piece.encode())
        z.writestr(f"xl/worksheets/sheet{len(sheets)}.xml", lookup_sheet())


if __name__ == "__main__":
    main()
