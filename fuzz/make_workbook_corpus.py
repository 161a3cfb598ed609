#!/usr/bin/python3
"""Writes the seed corpus of the two workbook fuzz targets into fuzz/corpus/.

workbook_fuzzer gets the fixture workbooks (tests/workbook/fixtures/), good
and bad; workbook_sheet_fuzzer gets their sheet parts and a few small sheets,
one per trap of the sheet format. Run it again after changing the fixtures.
"""
import pathlib
import shutil
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE.parent / "tests" / "workbook" / "fixtures"
MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'

WORKBOOKS = ["formulas.xlsx", "libreoffice.xlsx", "encrypted.xlsx", "binary.xlsb", "doctype.xlsx",
             "bad-sheet.xlsx", "missing-sheet.xlsx", "crc.xlsx", "truncated.xlsx", "not-a-zip.xlsx"]

SHEETS = {
    "shared_before_master": f'<worksheet {MAIN}><sheetData><row r="1"><c r="B1"><f t="shared" si="3"/></c>'
                            '<c r="C1"><f t="shared" si="3" ref="B1:D2">A1+$A$1+SUM(A:A,1:1)</f></c></row>'
                            '<row r="2"><c r="D2"><f t="shared" si="3"/></c></row></sheetData></worksheet>',
    "shared_edge": f'<worksheet {MAIN}><sheetData><row r="1048575"><c r="XFC1048575"><f t="shared" si="0" '
                   'ref="XFC1048575:XFD1048576">Sheet1!XFD1048576+\'A b\'!A1</f></c></row><row><c r="XFD1048576">'
                   '<f t="shared" si="0"/></c></row></sheetData></worksheet>',
    "no_references": f'<worksheet {MAIN}><sheetData><row><c><f>1+1</f></c><c><f>_xlfn.SUM(A1)</f></c></row>'
                     '<row><c/><c><f>"_x005F_x0041_"&amp;A1</f></c></row></sheetData></worksheet>',
    "array_and_table": f'<worksheet {MAIN}><sheetData><row r="2"><c r="A2" cm="1"><f t="array" ref="A2:A4">'
                       '_xlfn._xlws.SORT(B1:B3)</f></c><c r="B2"><f t="dataTable" ref="B2:C3" dt2D="1" '
                       'dtr="0" r1="A1" r2="B1"/></c></row></sheetData></worksheet>',
    "rules": f'<worksheet {MAIN} xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" '
             'xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><conditionalFormatting sqref="A1:A5">'
             '<cfRule type="expression"><formula>$A1&gt;2</formula></cfRule></conditionalFormatting>'
             '<dataValidations><dataValidation sqref="B1"><formula1>A1</formula1><formula2>9</formula2>'
             '</dataValidation></dataValidations><extLst><ext><x14:conditionalFormattings><x14:conditionalFormatting>'
             '<x14:cfRule type="expression"><xm:f>Sheet2!A1</xm:f></x14:cfRule><xm:sqref>C1</xm:sqref>'
             '</x14:conditionalFormatting></x14:conditionalFormattings><x14:dataValidations><x14:dataValidation>'
             '<x14:formula1><xm:f>Sheet2!$A:$A</xm:f></x14:formula1><xm:sqref>D1</xm:sqref></x14:dataValidation>'
             '</x14:dataValidations></ext></extLst><sheetData/></worksheet>',
    "doctype": '<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "A1">]><worksheet><sheetData><row><c><f>&a;</f>'
               '</c></row></sheetData></worksheet>',
}


def main():
    whole = HERE / "corpus" / "workbook_fuzzer"
    sheets = HERE / "corpus" / "workbook_sheet_fuzzer"
    for folder in (whole, sheets):
        folder.mkdir(parents=True, exist_ok=True)
    for name in WORKBOOKS:
        shutil.copy(FIXTURES / name, whole / name)
    for name in ["formulas.xlsx", "libreoffice.xlsx"]:
        with zipfile.ZipFile(FIXTURES / name) as z:
            for member in z.namelist():
                if member.startswith("xl/worksheets/sheet"):
                    (sheets / f"{name.split('.')[0]}_{member.rsplit('/', 1)[1]}").write_bytes(z.read(member))
    for name, xml in SHEETS.items():
        (sheets / name).write_text(xml, encoding="utf-8")


if __name__ == "__main__":
    main()
