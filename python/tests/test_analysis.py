"""references(), to_r1c1(), to_a1(), r1c1_key(), and a record's references() and r1c1."""

import json
import os
import subprocess
import unittest
from pathlib import Path

import formula_tokenizer as ft

FIXTURES = Path(__file__).resolve().parents[2] / "tests" / "workbook" / "fixtures"
TOOL = os.environ.get("FTOK_TOOL")

# The tool's keys of a reference, and the Python fields they are.
FIELDS = {"start": "start", "end": "end", "kind": "kind", "book": "book", "sheet": "sheet",
          "lastSheet": "last_sheet", "top": "top", "left": "left", "bottom": "bottom", "right": "right",
          "absTop": "abs_top", "absLeft": "abs_left", "absBottom": "abs_bottom", "absRight": "abs_right",
          "name": "name", "table": "table", "items": "items", "columns": "columns", "spill": "spill",
          "implicitIntersection": "implicit_intersection"}

FORMULAS = [
    "=SUM('It''s'!$A$1:B2,Sheet1:Sheet3!B:D)+[1]Sheet1!A1#*@Tbl[[#This Row],[a]:[b]]+Rate+#REF!+$3:5",
    "=LOG10(A1) + R2C3 + A1B + XFE1 + \"A1\" + (A1:B2 C1:D4, E5)",
    "=[Book.xlsx]Sheet1!$B$2:B + '[b.xlsx]My Sheet'!A1 + [1]!Ext + Sheet1!Local",
    "=SUM(A1:B2",
]


def tool(*args):
    if not TOOL:
        raise unittest.SkipTest("FTOK_TOOL is not set: the tool's output is not at hand")
    run = subprocess.run([TOOL, *args], capture_output=True, check=True, env={**os.environ, "LC_ALL": "C"})
    return [json.loads(line) for line in run.stdout.splitlines()]


def as_tool(ref):
    """A Reference as the tool's dict: its keys that apply, lists for tuples."""
    d = {}
    for key, field in FIELDS.items():
        value = getattr(ref, field)
        d[key] = list(value) if isinstance(value, tuple) else value
    return d


def same(tool_ref, ref):
    """The tool's reference and a Reference agree on every key the tool gave."""
    mine = as_tool(ref)
    return all(mine[key] == value for key, value in tool_ref.items())


class ReferencesTest(unittest.TestCase):
    def test_agree_with_the_tool(self):
        lines = tool("--format", "json", "--refs", *FORMULAS)
        for formula, line in zip(FORMULAS, lines, strict=True):
            refs = ft.references(formula)
            self.assertEqual(len(refs), len(line["refs"]), formula)
            for theirs, mine in zip(line["refs"], refs):
                self.assertTrue(same(theirs, mine), (formula, theirs, mine))
                # What the tool leaves out does not apply: None, False or empty here.
                for key in FIELDS.keys() - theirs.keys():
                    self.assertFalse(getattr(mine, FIELDS[key]), (formula, key))

    def test_positions_are_str_indexes(self):
        formula = '="😀é"&\'Q 😀\'!B2:C3'
        (ref,) = ft.references(formula)
        self.assertEqual(formula[ref.start:ref.end], "'Q 😀'!B2:C3")
        self.assertEqual((ref.sheet, ref.top, ref.left, ref.bottom, ref.right), ("Q 😀", 2, 2, 3, 3))

    def test_the_sheet_size(self):
        self.assertEqual([r.kind for r in ft.references("=IV65536+IW1+A65537")], ["cell", "cell", "cell"])
        self.assertEqual([r.kind for r in ft.references("=IV65536+IW1+A65537", xls=True)], ["cell", "name", "name"])

    def test_values_compare_and_hash(self):
        a, b = ft.references("=A1+A1")
        self.assertNotEqual(a, b)  # they stand at different places
        self.assertEqual(ft.references("=A1"), ft.references("=A1"))
        self.assertEqual(len({*ft.references("=A1"), *ft.references("=A1")}), 1)

    def test_short_formulas(self):
        # The tokenizer gives no token for "=Q", yet its operand is read.
        (ref,) = ft.references("=Q")
        self.assertEqual((ref.kind, ref.name, ref.start, ref.end), ("name", "Q", 1, 2))
        self.assertEqual([r.kind for r in ft.references("=1")], [])

    def test_any_text(self):
        for text in ["", "=", "=((((", "='unclosed", "=[", "=#REF", "\ud800", "=A1:"]:
            refs = ft.references(text)
            for ref in refs:
                self.assertLessEqual(0, ref.start)
                self.assertLessEqual(ref.start, ref.end)
                self.assertLessEqual(ref.end, len(text))


class R1C1Test(unittest.TestCase):
    def test_both_ways(self):
        cases = [
            ("=SUM(A1:B2)", "C5", "=SUM(R[-4]C[-2]:R[-3]C[-1])"),
            ("=$A$1+A$1+$A1", "B2", "=R1C1+R1C[-1]+R[-1]C1"),
            ("=SUM(3:5)+B:B", "C3", "=SUM(R:R[2])+C[-1]"),
            ("='It''s'!A1&\"A1\"&LOG10(B2)", "A1", "='It''s'!RC&\"A1\"&LOG10(R[1]C[1])"),
            # A single own column or row is one letter: a formula too short for tokens, still read.
            ("=A:A", "A1", "=C"),
            ("=B:B", "B2", "=C"),
            ("=2:2", "B2", "=R"),
            # A book's brackets hold no reference.
            ("=[A1]!", "C5", "=[A1]!"),
        ]
        for a1, cell, r1c1 in cases:
            self.assertEqual(ft.to_r1c1(a1, cell), r1c1, a1)
            self.assertEqual(ft.to_a1(r1c1, cell), a1, r1c1)

    def test_edges_and_names(self):
        self.assertEqual(ft.to_a1("=R[-1]C", "A1"), "=A1048576")
        self.assertEqual(ft.to_a1("=R[-1]C", "A1", xls=True), "=A65536")
        self.assertEqual(ft.to_a1("=R[-1]C", "A1", ref_errors=True), "=#REF!")
        self.assertIsNone(ft.to_r1c1("=RC+1"))  # the name RC reads as a reference in R1C1
        self.assertIsNone(ft.to_r1c1("=C", "B2"))  # and so does C
        self.assertIsNone(ft.to_r1c1("=F!A9:R1C!"))  # a malformed text that would not read back
        self.assertEqual(ft.r1c1_key("=sum( A1 )", "B1"), ft.r1c1_key("=SUM(B1)", "C1"))

    def test_bad_cells(self):
        for cell in ["", "A0", "XFE1", "$A$1", "A1:B2"]:
            with self.assertRaises(ValueError, msg=cell):
                ft.to_r1c1("=A1", cell)
        with self.assertRaises(ValueError):
            ft.to_a1("=RC", "IW1", xls=True)


class RecordTest(unittest.TestCase):
    def test_records_agree_with_the_tool(self):
        for name in ["shared.xlsx", "formulas.xlsx", "legacy.xls", "formulas.ods"]:
            path = str(FIXTURES / name)
            lines = tool("--workbook", path, "--format", "json", "--list", "--refs", "--r1c1")
            for tokens in (True, False):
                records = list(ft.read_workbook(path, tokens=tokens))
                self.assertEqual(len(records), len(lines), name)
                for record, line in zip(records, lines):
                    self.assertEqual(record.r1c1, line["r1c1"], (name, record))
                    refs = record.references()
                    self.assertEqual(len(refs), len(line["refs"]), (name, record))
                    for theirs, mine in zip(line["refs"], refs):
                        self.assertTrue(same(theirs, mine), (name, record, theirs, mine))


if __name__ == "__main__":
    unittest.main()
