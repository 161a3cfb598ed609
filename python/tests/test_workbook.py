"""read_workbook() on the workbook reader's fixtures."""

import io
import json
import os
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

import formula_tokenizer as ft

FIXTURES = Path(__file__).resolve().parents[2] / "tests" / "workbook" / "fixtures"
GOOD = FIXTURES / "formulas.xlsx"
TOOL = os.environ.get("FTOK_TOOL")

# Keys of a record's dict in the tool's order; all but these may be left out.
KEYS = ["file", "sheet", "cell", "name", "range", "master", "inputs", "hidden", "dynamic", "array", "kind", "formula",
        "stored", "tokens", "error"]
ALWAYS = {"file", "sheet", "kind", "formula", "stored"}


class ReadWorkbookTest(unittest.TestCase):
    def test_records_and_their_tokens(self):
        records = ft.read_workbook(str(GOOD))
        seen = set()
        for record in records:
            seen.add(record.kind)
            self.assertEqual(record.tokens, ft.tokenize(record.formula, "."), record)
            d = record.as_dict()
            self.assertEqual(list(d), [k for k in KEYS if k in d])
            self.assertLessEqual(ALWAYS, set(d))
            self.assertEqual(d["file"], str(GOOD))
            self.assertEqual([t["tree"] for t in d["tokens"]], ft.tree(record.tokens))
            for key in ("cell", "name", "range", "master", "inputs"):
                self.assertEqual(d.get(key), getattr(record, key))
            self.assertEqual(d.get("hidden", False), record.hidden)
            self.assertEqual(json.loads(json.dumps(d)), d)
        self.assertEqual(records.errors, [])
        self.assertLessEqual({"cell", "array", "name", "conditionalFormat", "dataValidation"}, seen)

    def test_options(self):
        listed = list(ft.read_workbook(GOOD, tokens=False))  # a path object too
        self.assertTrue(listed)
        self.assertTrue(all(r.tokens is None and "tokens" not in r.as_dict() for r in listed))
        for record in ft.read_workbook(GOOD, stored=True):
            self.assertEqual(record.formula, record.stored)
            self.assertEqual(record.tokens, ft.tokenize(record.stored, "."))
        with self.assertRaises(TypeError):
            ft.read_workbook(GOOD, True)

    def test_a_file_that_is_no_workbook_raises(self):
        for name in ("not-a-zip.xlsx", "missing-workbook.xlsx", "truncated.xlsx", "encrypted.xlsx", "no-such-file.xlsx"):
            with self.subTest(name=name), self.assertRaises(ft.WorkbookError) as raised:
                list(ft.read_workbook(FIXTURES / name))
            self.assertIsInstance(raised.exception, OSError)
            self.assertIn(name, str(raised.exception))

    def test_a_part_that_fails_is_listed_and_the_rest_read(self):
        path = str(FIXTURES / "bad-sheet.xlsx")
        records = ft.read_workbook(path)
        read = list(records)
        self.assertTrue(read)
        self.assertEqual(len(records.errors), 1)
        error = records.errors[0]
        self.assertEqual(list(error), ["file", "part", "error", "reason"])
        self.assertEqual(error["file"], path)
        self.assertEqual(error["part"], "xl/worksheets/sheet2.xml")
        self.assertIn(path, error["error"])
        self.assertEqual(list(records), [])  # ended for good

    @unittest.skipUnless(TOOL, "FTOK_TOOL names no tool")
    def test_as_dict_is_the_tools_json(self):
        for path in (GOOD, FIXTURES / "bad-sheet.xlsx"):
            done = subprocess.run([TOOL, "--workbook", str(path), "--format", "json"], capture_output=True, check=False)
            if done.returncode == 2:
                self.skipTest("the tool reads no workbooks yet")
            lines = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
            records = ft.read_workbook(str(path))
            got = [r.as_dict() for r in records]
            self.assertEqual(got + records.errors, [line for line in lines if "part" not in line] +
                             [line for line in lines if "part" in line])


def with_sheet(sheet_data: str) -> bytes:
    """formulas.xlsx with its third sheet's cells replaced by sheet_data."""
    out = io.BytesIO()
    with zipfile.ZipFile(GOOD) as source, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as copy:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename == "xl/worksheets/sheet3.xml":
                data = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
                        f"{sheet_data}</sheetData></worksheet>").encode()
            copy.writestr(item, data)
    return out.getvalue()


# Texts the JSON writer must spell as the tool does: characters above U+FFFF
# (positions in UTF-16 units), a lone surrogate (a \u escape), NUL and ESC
# (escapes), and a formula the tokenizer refuses (a text of blanks).
AWKWARD = with_sheet(
    '<row r="1"><c r="A1"><f>"😀_xD83D__xDE00_"&amp;B1</f></c>'
    '<c r="B1"><f>"_xD800_x"&amp;"a_x0000_b_x001B_"</f></c></row>'
    '<row r="2"><c r="A2"><f t="array" ref="A2:B3">_xlfn.SORT(A1:A5)</f></c></row>')


class TablesAndLinksTest(unittest.TestCase):
    def test_tables_are_known_once_open_and_kept_after_the_end(self):
        reader = ft.read_workbook(FIXTURES / "tables.xlsx", tokens=False)
        names = [(t["name"], t["sheet"], t["range"], t["header_rows"], t["totals_rows"]) for t in reader.tables]
        self.assertEqual(names, [("Sales", "Data", "B2:E7", 1, 1), ("Odd", "Data", "G3:H5", 0, 0)])
        amount = reader.tables[0]["columns"][3]
        self.assertEqual(amount, {"name": "Amount", "formula": "=Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]"})
        self.assertIsNone(reader.tables[0]["columns"][0]["formula"])
        list(reader)
        self.assertEqual(len(reader.tables), 2)  # the reader is closed, what it declared stays
        self.assertEqual(reader.links, [])

    def test_the_dde_link_of_the_public_workbook(self):
        path = Path(__file__).resolve().parents[3] / "shared" / "workbooks" / "oletools-dde-test-encrypt-standardpassword.xlsb"
        if not path.exists():
            self.skipTest("needs the public workbooks of ../shared/workbooks, which is absent")
        reader = ft.read_workbook(path, tokens=False)
        self.assertEqual([(l["index"], l["kind"], l["application"], l["topic"]) for l in reader.links],
                         [(1, "dde", "cmd", "/c calc.exe")])
        self.assertEqual([r.formula for r in reader], ["=cmd|'/c calc.exe'!A1"])


class JsonLinesTest(unittest.TestCase):
    def tool(self, path, *options):
        done = subprocess.run([TOOL, "--workbook", str(path), "--format", "json", *options], capture_output=True,
                              check=False)
        if done.returncode == 2:
            self.skipTest("the tool reads no workbooks yet")
        records = b"".join(line + b"\n" for line in done.stdout.splitlines() if b'"part":' not in line)
        errors = [json.loads(line) for line in done.stdout.splitlines() if b'"part":' in line]
        return records, errors

    @unittest.skipUnless(TOOL, "FTOK_TOOL names no tool")
    def test_lines_are_the_tools_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            awkward = Path(folder) / "awkward 😀.xlsx"
            awkward.write_bytes(AWKWARD)
            for path in (GOOD, FIXTURES / "bad-sheet.xlsx", awkward):
                for options, flags in (({}, ()), ({"tokens": False}, ("--list",)), ({"stored": True}, ("--stored",))):
                    with self.subTest(path=path.name, options=options):
                        lines, errors = self.tool(path, *flags)
                        records = ft.read_workbook(str(path), **options)
                        self.assertEqual(b"".join(r.json_line() for r in records), lines)
                        self.assertEqual(records.errors, errors)
                        self.assertEqual(ft.workbook_jsonl(str(path), **options), (lines, errors))

    def test_as_dict_is_the_line_read_back(self):
        records = [r for r in ft.read_workbook(AWKWARD, name="awkward.xlsx") if r.sheet == "Shared"]
        emoji = next(r for r in records if r.cell == "A1")
        self.assertEqual(emoji.as_dict(), json.loads(emoji.json_line()))
        # The line counts UTF-16 units, as the tool does; the tokens count str indexes.
        self.assertEqual([t["end"] for t in emoji.as_dict()["tokens"]], [7, 8, 10])
        self.assertEqual([t.end for t in emoji.tokens], [5, 6, 8])
        lone = next(r for r in records if r.cell == "B1")
        self.assertIn(b'"\\ud800x"', lone.json_line())
        self.assertIn(b'"a\\u0000b\\u001b"', lone.json_line())
        self.assertTrue(all(r.json_line().endswith(b"}\n") and r.json_line().count(b"\n") == 1 for r in records))

    def test_bytes_and_path_give_the_same_records(self):
        data = GOOD.read_bytes()
        by_path = [r.as_dict() for r in ft.read_workbook(GOOD)]
        for contents in (data, bytearray(data), memoryview(data)):
            with self.subTest(type=type(contents).__name__):
                by_bytes = [r.as_dict() for r in ft.read_workbook(contents, name=str(GOOD))]
                self.assertEqual(by_bytes, by_path)
                self.assertEqual(ft.workbook_jsonl(contents, name=str(GOOD)), ft.workbook_jsonl(GOOD))
        self.assertEqual({r.file for r in ft.read_workbook(data)}, {"<bytes>"})
        with self.assertRaises(TypeError):
            ft.read_workbook(GOOD, name="other.xlsx")
        bad = FIXTURES / "bad-sheet.xlsx"
        _, errors = ft.workbook_jsonl(bad.read_bytes(), name="sent.xlsx")
        self.assertEqual([(e["file"], e["part"]) for e in errors], [("sent.xlsx", "xl/worksheets/sheet2.xml")])
        self.assertTrue(errors[0]["error"].startswith("sent.xlsx: "), errors)

    def test_reasons(self):
        unreadable = [("not-a-zip.xlsx", "notWorkbook"), ("truncated.xlsx", "damagedZip"),
                      ("encrypted.xlsx", "encrypted"),
                      ("binary.xlsb", "damagedRecord"), ("missing-workbook.xlsx", "missingPart"),
                      ("bad-rels.xlsx", "malformedXml"), ("no-such-file.xlsx", "cannotOpen")]
        for name, reason in unreadable:
            for read in (lambda p: list(ft.read_workbook(p)), ft.workbook_jsonl):
                with self.subTest(name=name, read=read), self.assertRaises(ft.WorkbookError) as raised:
                    read(FIXTURES / name)
                self.assertEqual(raised.exception.reason, reason)
                self.assertIn(name, str(raised.exception))
        with self.assertRaises(ft.WorkbookError) as raised:
            ft.workbook_jsonl(b"PK\x03\x04 not really", name="fake.xlsx")
        self.assertEqual(raised.exception.reason, "damagedZip")
        self.assertIsNone(ft.WorkbookError("raised by other code").reason)
        broken = [("bad-sheet.xlsx", "malformedXml"), ("doctype.xlsx", "entityRefused"),
                  ("missing-sheet.xlsx", "missingPart"), ("crc.xlsx", "damagedZip")]
        for name, reason in broken:
            with self.subTest(name=name):
                records = ft.read_workbook(FIXTURES / name)
                list(records)
                self.assertEqual([e["reason"] for e in records.errors], [reason])
                self.assertEqual([e["reason"] for e in ft.workbook_jsonl(FIXTURES / name)[1]], [reason])

    def test_password(self):
        plain = [r.as_dict() for r in ft.read_workbook(GOOD, tokens=False)]
        for name in ("encrypted-agile.xlsx", "encrypted-standard.xlsx"):
            with self.subTest(name=name):
                records = ft.read_workbook(FIXTURES / name, tokens=False, password="tokenize")
                self.assertEqual(records.decrypted, "password")
                self.assertEqual([dict(r.as_dict(), file=str(GOOD)) for r in records], plain)
                lines, _ = ft.workbook_jsonl((FIXTURES / name).read_bytes(), name="x", password="tokenize")
                self.assertEqual(lines, ft.workbook_jsonl(GOOD.read_bytes(), name="x")[0])
                for password, reason in ((None, "encrypted"), ("Tokenize", "wrongPassword")):
                    with self.assertRaises(ft.WorkbookError) as raised:
                        ft.read_workbook(FIXTURES / name, password=password)
                    self.assertEqual(raised.exception.reason, reason)
        # A password on a workbook that is not encrypted changes nothing.
        records = ft.read_workbook(GOOD, tokens=False, password="tokenize")
        self.assertEqual(records.decrypted, "none")
        self.assertEqual([r.as_dict() for r in records], plain)

    def test_password_public_xls(self):
        shared = Path(os.environ.get("FTOK_SHARED_WORKBOOKS", Path(__file__).resolve().parents[3] / "shared" / "workbooks"))
        if not (shared / "poi-35897-type4.xls").exists():
            self.skipTest("needs the public workbooks of ../shared/workbooks, which is absent")
        for name, password in (("poi-xor-encryption-abc.xls", "abc"), ("poi-35897-type4.xls", "freedom")):
            with self.subTest(name=name):
                records = ft.read_workbook(shared / name, password=password)
                self.assertEqual((list(records), records.errors, records.decrypted), ([], [], "password"))
                with self.assertRaises(ft.WorkbookError) as raised:
                    ft.read_workbook(shared / name, password="wrong")
                self.assertEqual(raised.exception.reason, "wrongPassword")


if __name__ == "__main__":
    unittest.main()
