#!/usr/bin/python3
"""Writes a large OpenDocument spreadsheet shaped like make_workbook.py's
workbook, as a benchmark input (not a test fixture): the same sheets, columns
and formulas, in the OpenDocument syntax and laid out as LibreOffice lays them
out (every formula cell written out, with its cached value and a paragraph
showing it; empty cells as repeats), an array formula every 1,000 rows, named
ranges and expressions.

    bench/workbook/make_ods.py OUT.ods [--cells N] [--seed S]

N is the number of formula cells (default 1,000,000). Only Python's standard
library is used; content.xml is streamed into the zip, so memory stays small.
"""

import argparse
import random
import zipfile

BIG_SHEETS = ["Sheet1", "Other Sheet", "Data 2024"]
LOOKUP_ROWS = 500

# The formula columns D.. of a big sheet, as make_workbook.py has them, in the
# OpenDocument syntax: the text for row r, and the kind of its value.
TEMPLATES = [
    (lambda r: f"[.B{r}]*[.C{r}]", "n"),
    (lambda r: f"[.D{r}]*(1+[.$P$1])", "n"),
    (lambda r: f"IF([.D{r}]>[.E{r}];[.D{r}]-[.E{r}];0)", "n"),
    (lambda r: f"SUM([.$D$2:.D{r}])", "n"),
    (lambda r: f"VLOOKUP([.A{r}];[$Lookup.$A$1:.$B${LOOKUP_ROWS}];2;0)", "n"),
    (lambda r: f"ROUND([.F{r}]/MAX(1;[.G{r}]);4)", "n"),
    (lambda r: f'IFERROR([.H{r}]/[.B{r}];"n/a")', "n"),
    (lambda r: f'COM.MICROSOFT.IFS([.B{r}]>50;"high";[.B{r}]>10;"mid";TRUE();"low")', "s"),
    (lambda r: f"[$Sheet1.D{r}]+[$'Other Sheet'.D{r}]-[.$B{r}]*[.C$1]", "n"),
    (lambda r: f'AVERAGE([.B{r}:.C{r}])&" units"', "s"),
]
TEXTS = ["high", "mid", "low"]
HEADERS = ["Id", "Units", "Price", "Amount", "Gross", "Margin", "Running", "Lookup", "Share",
           "Ratio", "Band", "Cross", "Average", "Array"]

NAMESPACES = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
              'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
              'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
              'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
              'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" '
              'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" '
              'office:version="1.3"')


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def number(value):
    return (f'<table:table-cell office:value-type="float" office:value="{value}" calcext:value-type="float">'
            f'<text:p>{value}</text:p></table:table-cell>')


def formula(text, value, kind, extra=""):
    if kind == "s":
        return (f'<table:table-cell table:formula="of:={esc(text)}"{extra} office:value-type="string" '
                f'office:string-value="{value}" calcext:value-type="string"><text:p>{value}</text:p>'
                '</table:table-cell>')
    return (f'<table:table-cell table:style-name="ce2" table:formula="of:={esc(text)}"{extra} '
            f'office:value-type="float" office:value="{value}" calcext:value-type="float">'
            f'<text:p>{value}</text:p></table:table-cell>')


def big_sheet(name, rows, rng):
    """Yields the XML of a big sheet piece by piece."""
    yield (f'<table:table table:name="{esc(name)}" table:style-name="ta1">'
           '<table:table-column table:number-columns-repeated="16" table:default-cell-style-name="Default"/>'
           '<table:table-row table:style-name="ro1">'
           + "".join(f'<table:table-cell office:value-type="string" calcext:value-type="string">'
                     f'<text:p>{h}</text:p></table:table-cell>' for h in HEADERS)
           + '<table:table-cell/>' + number(0.05)
           + '<table:table-cell table:number-columns-repeated="16368"/></table:table-row>')
    out = []
    for r in range(2, rows + 2):
        b, c = rng.randint(1, 100), round(rng.uniform(0.5, 20), 2)
        cells = [number(r % LOOKUP_ROWS + 1), number(b), number(c)]
        for k, (text, kind) in enumerate(TEMPLATES):
            value = TEXTS[r % 3] if kind == "s" else round(b * c * 1.05, 4)
            edited = "+0" if r % 97 == 0 and k == 2 else ""
            cells.append(formula(text(r) + edited, value, kind))
        if r % 1000 == 0 and r >= 11:
            cells.append(formula(f"SUM([.B{r - 9}:.B{r}]*[.C{r - 9}:.C{r}])", b * 10, "n",
                                 ' table:number-matrix-columns-spanned="1" table:number-matrix-rows-spanned="1"'))
            cells.append('<table:table-cell table:number-columns-repeated="16370"/>')
        else:
            cells.append('<table:table-cell table:number-columns-repeated="16371"/>')
        out.append(f'<table:table-row table:style-name="ro1">{"".join(cells)}</table:table-row>')
        if len(out) >= 2000:
            yield "".join(out)
            out = []
    yield "".join(out)
    yield ('<table:table-row table:style-name="ro1" table:number-rows-repeated="%d">'
           '<table:table-cell table:number-columns-repeated="16384"/></table:table-row>' % (1048576 - rows - 1))
    if name == "Sheet1":
        yield ('<table:named-expressions><table:named-expression table:name="Total" '
               'table:base-cell-address="$Sheet1.$A$1" table:expression="of:=SUM([$Sheet1.$G:.$G])"/>'
               '</table:named-expressions>')
    yield '</table:table>'


def lookup_sheet():
    rows = "".join('<table:table-row table:style-name="ro1">' + number(r) + number(r * 1.5)
                   + formula(f"[.B{r}]*2", r * 3.0, "n")
                   + '<table:table-cell table:number-columns-repeated="16381"/></table:table-row>'
                   for r in range(1, LOOKUP_ROWS + 1))
    return ('<table:table table:name="Lookup" table:style-name="ta1">'
            '<table:table-column table:number-columns-repeated="16384" table:default-cell-style-name="Default"/>'
            + rows + '</table:table>')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--cells", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=20261215)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    rows = -(-args.cells // (len(BIG_SHEETS) * len(TEMPLATES)))

    manifest = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
                'manifest:version="1.3"><manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>')
    head = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<office:document-content {NAMESPACES}><office:automatic-styles>'
            '<style:style style:name="ta1" style:family="table"/>'
            '<style:style style:name="ro1" style:family="table-row"/>'
            '<style:style style:name="ce2" style:family="table-cell" style:parent-style-name="Default"/>'
            '</office:automatic-styles><office:body><office:spreadsheet>')
    tail = ('<table:named-expressions>'
            '<table:named-range table:name="Rate" table:base-cell-address="$Sheet1.$P$1" '
            'table:cell-range-address="$Sheet1.$P$1"/>'
            f'<table:named-range table:name="Rates" table:base-cell-address="$Lookup.$B$1" '
            f'table:cell-range-address="$Lookup.$B$1:.$B${LOOKUP_ROWS}"/>'
            '</table:named-expressions></office:spreadsheet></office:body></office:document-content>')

    with zipfile.ZipFile(args.out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        # The kind comes first and stored, as OpenDocument packages have it.
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml", manifest)
        with z.open("content.xml", "w", force_zip64=True) as part:
            part.write(head.encode())
            for name in BIG_SHEETS:
                for piece in big_sheet(name, rows, rng):
                    part.write(piece.encode())
            part.write(lookup_sheet().encode())
            part.write(tail.encode())


if __name__ == "__main__":
    main()
