"""diff(): formula-diff's records as DiffRecord objects, the same as the
tool's JSON Lines; bytes and paths; errors; threads."""

import json
import os
import subprocess
import threading
import unittest

import formula_tokenizer as ft

HERE = os.path.dirname(os.path.abspath(__file__))
PAIRS = os.path.join(HERE, "..", "..", "tests", "analysis", "diff-fixtures")
DIFF = os.environ.get("FTOK_DIFF_TOOL", "")


def pair(name):
    return os.path.join(PAIRS, name + "-old.xlsx"), os.path.join(PAIRS, name + "-new.xlsx")


class DiffTest(unittest.TestCase):
    def test_records_are_typed(self):
        (record,) = ft.diff(*pair("one-copy"))
        self.assertIsInstance(record, ft.DiffRecord)
        self.assertEqual((record.kind, record.change, record.range), ("formula", "changed", "D7"))
        self.assertEqual((record.old, record.new), ("=B7*C7", "=B7*C6"))
        self.assertEqual((record.copies, record.copies_range, record.dependents), (10, "D2:D11", 1))
        self.assertIsNone(record.old_sheet)
        self.assertEqual(ft.diff(*pair("one-copy"), impact=False)[0].dependents, None)

    @unittest.skipUnless(DIFF, "needs FTOK_DIFF_TOOL")
    def test_the_same_records_as_the_tool(self):
        for name in ("insert-row", "sheets", "name", "rule", "typed"):
            with self.subTest(pair=name):
                tool = subprocess.run([DIFF, "--format", "json", *pair(name)], capture_output=True, text=True)
                lines = [json.loads(l) for l in tool.stdout.splitlines()][:-1]
                self.assertEqual([json.loads(r.to_json()) for r in ft.diff(*pair(name))], lines)

    def test_bytes_and_errors(self):
        old, new = pair("region")
        with open(old, "rb") as f:
            data = f.read()
        self.assertEqual(len(ft.diff(data, new, old_name="old.xlsx")), 1)
        with self.assertRaises(ft.WorkbookError):
            ft.diff(b"not a workbook", new)
        with self.assertRaises(ValueError):
            ft.diff(old, new, sort="size")

    def test_threads(self):
        results = []
        threads = [threading.Thread(target=lambda: results.append(len(ft.diff(*pair("region"))))) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [1, 1, 1, 1])


if __name__ == "__main__":
    unittest.main()
