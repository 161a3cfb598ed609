"""read_workbook() on the workbook reader's fixtures."""

import json
import os
import subprocess
import unittest
from pathlib import Path

import formula_tokenizer as ft

FIXTURES = Path(__file__).resolve().parents[2] / "tests" / "workbook" / "fixtures"
GOOD = FIXTURES / "formulas.xlsx"
TOOL = os.environ.get("FTOK_TOOL")

# Keys of a record's dict in the tool's order; all but these may be left out.
KEYS = ["file", "sheet", "cell", "name", "range", "master", "inputs", "hidden", "dynamic", "kind", "formula",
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
        self.assertEqual(list(error), ["file", "part", "error"])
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


if __name__ == "__main__":
    unittest.main()
