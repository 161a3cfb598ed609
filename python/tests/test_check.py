"""check() and regions(): formula-check's findings and regions, from a path
or from bytes, as the tool's JSON Lines give them."""

import json
import os
import subprocess
import unittest

import formula_tokenizer as ft

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "analysis", "fixtures")
PLANTED = os.path.join(FIXTURES, "planted.xlsx")
CLEAN = os.path.join(FIXTURES, "clean.ods")


class CheckTest(unittest.TestCase):
    def test_the_same_records_as_the_tool(self):
        found = ft.check(PLANTED)
        self.assertEqual(len(found), 7)
        tool = os.environ.get("FTOK_CHECK_TOOL")
        if tool:
            run = subprocess.run([tool, "--format", "json", PLANTED], capture_output=True, check=False)
            self.assertEqual(run.returncode, 1)
            lines = [json.loads(line) for line in run.stdout.decode().splitlines()]
            for record in lines:
                record["score"] = round(record["score"], 2)
            for record in found:
                record["score"] = round(record["score"], 2)
            key = lambda r: (r["sheet"], r.get("cell", r.get("range")))
            self.assertEqual(sorted(found, key=key), sorted(lines, key=key))

    def test_options_bytes_and_errors(self):
        with open(PLANTED, "rb") as f:
            data = f.read()
        found = ft.check(data, name="p.xlsx", kinds=["omitsAdjacent"])
        self.assertEqual([(r["file"], r["sheet"], r["cell"], r["expected"]) for r in found],
                         [("p.xlsx", "Short", "B10", "=SUM(B2:B9)")])
        self.assertEqual(ft.check(CLEAN), [])
        self.assertEqual(len(ft.check(PLANTED, min_score=1.0)), len([r for r in ft.check(PLANTED) if r["score"] >= 1.0]))
        self.assertLess(len(ft.check(PLANTED, min_score=1.0)), 7)
        errors = []
        self.assertEqual(ft.check(CLEAN, errors=errors), [])
        self.assertEqual(errors, [])
        with self.assertRaises(ValueError):
            ft.check(PLANTED, kinds=["typo"])
        with self.assertRaises(ValueError):
            ft.check(PLANTED, min_score=2)
        with self.assertRaises(ft.WorkbookError):
            ft.check(b"not a workbook")
        with self.assertRaises(TypeError):
            ft.check(PLANTED, name="x")

    def test_password_and_review(self):
        encrypted = os.path.join(FIXTURES, "..", "..", "workbook", "fixtures", "encrypted-agile.xlsx")
        with self.assertRaises(ft.WorkbookError):
            ft.check(encrypted)
        self.assertIsInstance(ft.check(encrypted, password="tokenize"), list)
        self.assertIsInstance(ft.regions(encrypted, password="tokenize"), list)
        with self.assertRaises(ft.WorkbookError):
            ft.regions(encrypted, password="wrong")
        rules = os.path.join(FIXTURES, "rules.xlsx")
        review = [(r["sheet"], r["cell"]) for r in ft.check(rules, kinds=["takesInLabels"])]
        self.assertEqual(review, [("Headings", "B16")])
        self.assertNotIn("takesInLabels", {r["kind"] for r in ft.check(rules)})
        self.assertIn("takesInLabels", {r["kind"] for r in ft.check(rules, review=True)})

    def test_regions(self):
        regions = ft.regions(os.path.join(FIXTURES, "clean.xlsx"))
        self.assertIn({"file": os.path.join(FIXTURES, "clean.xlsx"), "sheet": "Table", "range": "B2:I9",
                       "formula": "=$A2*B$1", "r1c1": "=RC1*R1C"}, regions)


if __name__ == "__main__":
    unittest.main()
