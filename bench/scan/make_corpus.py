#!/usr/bin/python3
"""Writes a folder of generated workbooks for the scan benchmark.

    bench/scan/make_corpus.py DIR [--workbooks 2000] [--seed 13]

Sizes are mixed as on a shared drive: most workbooks are small, a few are
large (60% hold 10-300 formulas, 30% 300-3,000, 10% 3,000-12,000; about 2.6
million formulas for 2,000 workbooks). Each holds cell formulas, shared-formula
groups (as real sheets store filled-down columns), array formulas and defined
names, on two or three sheets. The XML is written with Python's zipfile: a
benchmark input, not a fixture of any writer's quirks.
"""

import argparse
import os
import random
import zipfile
from xml.sax.saxutils import escape

CELL_FORMULAS = [
    "SUM(A{r}:C{r})*1.1",
    'IF(B{r}>0,VLOOKUP(A{r},Data!$A$1:$D$500,2,FALSE),"")',
    "ROUND(AVERAGE(B{r}:F{r}),2)",
    "IFERROR(INDEX($A:$A,MATCH(B{r},$C:$C,0)),0)",
    'SUMIFS(Data!$C:$C,Data!$A:$A,A{r},Data!$B:$B,">="&B{r})',
    "_xlfn.XLOOKUP(A{r},Data!$A:$A,Data!$B:$B,\"none\")",
    'TEXT(DATE(YEAR(A{r}),MONTH(A{r})+1,1),"yyyy-mm")',
    "IF(AND(A{r}>0,B{r}<>\"\"),MAX(A{r}:B{r})-MIN(C{r}:D{r}),IF(OR(E{r}=1,F{r}=2),1,0))",
    "A{r}*Rate+B{r}",
    "CONCATENATE(LEFT(A{r},3),\"-\",UPPER(TRIM(B{r})))",
]
SHARED_MASTERS = ["B{r}*C{r}", "D{r}+E{r}-$F$1", "SUM($A$1:A{r})", "IF(A{r}>B{r},A{r},B{r})/2"]


def col(n):
    s = ""
    n += 1
    while n:
        n, rem = divmod(n - 1, 26)
        s = chr(65 + rem) + s
    return s


def sheet_xml(rng, formulas):
    rows = []
    r = 1
    left = formulas
    while left > 0:
        cells = []
        if rng.random() < 0.5 and left >= 20:
            # a filled-down column: a shared group of up to 200 rows in column G
            n = min(left, rng.randint(20, 200))
            master = rng.choice(SHARED_MASTERS).format(r=r)
            si = r
            for i in range(n):
                if i == 0:
                    f = f'<f t="shared" ref="G{r}:G{r + n - 1}" si="{si}">{escape(master)}</f>'
                else:
                    f = f'<f t="shared" si="{si}"/>'
                rows.append(f'<row r="{r + i}"><c r="G{r + i}">{f}<v>{i}</v></c></row>')
            r += n
            left -= n
            continue
        for c in range(min(left, rng.randint(1, 6))):
            text = rng.choice(CELL_FORMULAS).format(r=r)
            if rng.random() < 0.02:
                cells.append(f'<c r="{col(c + 8)}{r}"><f t="array" ref="{col(c + 8)}{r}">{escape("SUM(A1:A10*B1:B10)")}</f><v>0</v></c>')
            else:
                cells.append(f'<c r="{col(c + 8)}{r}"><f>{escape(text)}</f><v>0</v></c>')
        rows.append(f'<row r="{r}">{"".join(cells)}</row>')
        left -= len(cells)
        r += 1
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        f'<sheetData>{"".join(rows)}</sheetData></worksheet>'
    )


def write_workbook(path, rng, formulas):
    sheets = ["Summary", "Data", "Calc"][: rng.randint(2, 3)]
    split = [formulas // len(sheets)] * len(sheets)
    split[0] += formulas - sum(split)
    ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pns = "http://schemas.openxmlformats.org/package/2006/relationships"
    overrides = "".join(
        f'<Override PartName="/xl/worksheets/sheet{i + 1}.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        for i in range(len(sheets))
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(
            "[Content_Types].xml",
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            f"{overrides}</Types>",
        )
        z.writestr(
            "_rels/.rels",
            f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pns}">'
            f'<Relationship Id="rId1" Type="{ns}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        )
        z.writestr(
            "xl/workbook.xml",
            '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            f'xmlns:r="{ns}"><sheets>'
            + "".join(f'<sheet name="{n}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i, n in enumerate(sheets))
            + '</sheets><definedNames><definedName name="Rate">Summary!$B$1*1.05</definedName></definedNames></workbook>',
        )
        z.writestr(
            "xl/_rels/workbook.xml.rels",
            f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pns}">'
            + "".join(
                f'<Relationship Id="rId{i + 1}" Type="{ns}/worksheet" Target="worksheets/sheet{i + 1}.xml"/>'
                for i in range(len(sheets))
            )
            + "</Relationships>",
        )
        for i, n in enumerate(split):
            z.writestr(f"xl/worksheets/sheet{i + 1}.xml", sheet_xml(rng, n))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir")
    ap.add_argument("--workbooks", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=13)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    total = 0
    for i in range(args.workbooks):
        folder = os.path.join(args.dir, f"dept{i % 10}")
        os.makedirs(folder, exist_ok=True)
        u = rng.random()
        n = rng.randint(10, 300) if u < 0.6 else rng.randint(300, 3000) if u < 0.9 else rng.randint(3000, 12000)
        write_workbook(os.path.join(folder, f"book{i:05d}.xlsx"), rng, n)
        total += n + 1  # the defined name
    print(f"{args.workbooks} workbooks, {total} formulas in {args.dir}")


if __name__ == "__main__":
    main()
