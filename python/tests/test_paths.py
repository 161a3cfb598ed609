"""Paths, errors and arguments as users of file APIs expect them: a file
name that is not UTF-8 works everywhere, a missing file is a
FileNotFoundError, a bad argument a TypeError or ValueError naming it."""

import errno
import os
import shutil
import tempfile
import unittest
from pathlib import Path

import formula_tokenizer as ft

HERE = Path(__file__).resolve().parents[2] / "tests"
PLANTED = HERE / "analysis" / "fixtures" / "planted.xlsx"
CHAIN = HERE / "analysis" / "graph-fixtures" / "chain.xlsx"

# Every function that reads a workbook from a path, made to read it whole.
READERS = {
    "check": ft.check,
    "regions": ft.regions,
    "read_graph": ft.read_graph,
    "read_workbook": lambda path: list(ft.read_workbook(path)),
    "workbook_jsonl": ft.workbook_jsonl,
}


class PathTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ftok-paths-")
        # A name the file system holds as bytes that are not UTF-8 (Latin-1 "é").
        cls.latin = os.fsdecode(os.path.join(os.fsencode(cls.folder), b"caf\xe9.xlsx"))
        shutil.copy(PLANTED, cls.latin)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_a_name_that_is_not_utf8_is_read_and_named_as_given(self):
        for name, read in READERS.items():
            with self.subTest(name):
                result = read(self.latin)
                self.assertTrue(len(result) > 0)
        self.assertEqual({f["file"] for f in ft.check(self.latin)}, {self.latin})
        self.assertEqual({r["file"] for r in ft.regions(self.latin)}, {self.latin})
        self.assertEqual({r.file for r in ft.read_workbook(self.latin)}, {self.latin})

    def test_what_cannot_be_opened_is_the_oserror_the_system_gives(self):
        missing = os.fsdecode(os.path.join(os.fsencode(self.folder), b"gone\xff.xlsx"))
        damaged = os.path.join(self.folder, "damaged.xlsx")
        with open(damaged, "wb") as f:
            f.write(b"PK\x03\x04 not really")
        cases = [
            (missing, ft.WorkbookNotFoundError, FileNotFoundError, errno.ENOENT, "cannotOpen"),
            (self.folder, ft.WorkbookIsADirectoryError, IsADirectoryError, errno.EISDIR, "cannotOpen"),
            (damaged, ft.WorkbookError, OSError, None, "damagedZip"),
        ]
        for path, kind, system, number, reason in cases:
            for name, read in READERS.items():
                with self.subTest(name, path=path), self.assertRaises(kind) as raised:
                    read(path)
                e = raised.exception
                self.assertIsInstance(e, ft.WorkbookError)
                self.assertIsInstance(e, system)
                self.assertEqual(e.reason, reason)
                self.assertEqual(e.errno, number)
                if number is not None:
                    self.assertEqual(e.filename, path)
                self.assertTrue(str(e).startswith(path + ": "), str(e))
        self.assertNotIsInstance(raised.exception, FileNotFoundError)


class ArgumentTest(unittest.TestCase):
    def test_depth_and_limit_are_positive_ints(self):
        graph = ft.read_graph(CHAIN)
        bad = [(1.5, TypeError), ("3", TypeError), (True, TypeError), (2**70, ValueError), (0, ValueError),
               (-1, ValueError)]
        for query in (graph.precedents, graph.dependents):
            for argument in ("depth", "limit"):
                for value, error in bad:
                    with self.subTest(query.__name__, argument=argument, value=value):
                        with self.assertRaisesRegex(error, argument):
                            query("A1", **{argument: value})

    def test_a_query_cut_at_its_limit_says_so(self):
        graph = ft.read_graph(CHAIN)
        # The chain's first cell reaches every other one of the chain.
        starts = [node for node in ("A1", "Sheet1!A1", "B1") if len(graph.dependents(node)) > 2]
        self.assertTrue(starts, "no cell of the chain has dependents")
        whole = graph.dependents(starts[0])
        self.assertIsInstance(whole, list)
        self.assertIsInstance(whole, ft.QueryResult)
        self.assertFalse(whole.truncated)
        cut = graph.dependents(starts[0], limit=2)
        self.assertEqual((len(cut), cut.truncated), (2, True))
        self.assertTrue(all(node in whole for node in cut))
        self.assertFalse(graph.dependents(starts[0], limit=len(whole)).truncated)

    def test_one_kind_may_come_as_a_str(self):
        outliers = ft.check(PLANTED, kinds=["outlier"])
        self.assertTrue(outliers)
        self.assertEqual(ft.check(PLANTED, kinds="outlier"), outliers)
        with self.assertRaisesRegex(ValueError, "unknown kind: outlyer"):
            ft.check(PLANTED, kinds="outlyer")

    def test_objects_say_what_they_hold(self):
        graph = ft.read_graph(CHAIN)
        self.assertRegex(repr(graph), r"^<Graph of \d+ nodes, \d+ edges, 0 part errors>$")
        self.assertEqual(repr(ft.read_workbook(str(CHAIN))), f"<WorkbookReader of {str(CHAIN)!r}>")
        self.assertTrue(repr(next(iter(ft.read_workbook(CHAIN)))).startswith("FormulaRecord("))
        self.assertTrue(repr(ft.references("=A1")[0]).startswith("Reference("))


if __name__ == "__main__":
    unittest.main()
