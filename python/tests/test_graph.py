"""read_graph() on the dependency graph's fixture workbooks."""

import tempfile
import unittest
from pathlib import Path

import formula_tokenizer as ft

try:
    import xlsxwriter
except ImportError:  # only to write a workbook at test time
    xlsxwriter = None

try:
    import networkx
except ImportError:  # the module works without it; only the export needs it
    networkx = None

FIXTURES = Path(__file__).resolve().parents[2] / "tests" / "analysis" / "graph-fixtures"


class ReadGraphTest(unittest.TestCase):
    def test_precedents_dependents_and_cycles(self):
        graph = ft.read_graph(FIXTURES / "chain.xlsx")
        direct = graph.dependents("Sheet1!A1", depth=1)
        self.assertEqual(sorted(d["node"] for d in direct), ["Rate", "Sheet1!A2", "Sheet1!A4", "Sheet3!B1"])
        self.assertTrue(all(d["depth"] == 1 and not d["dynamic"] for d in direct))
        self.assertEqual([d["node"] for d in graph.precedents("Sheet3!B1", depth=1)],
                         ["Sheet1!A1", "Sheet2!A1", "Sheet1:Sheet2!A1"])  # the span: one node, its cells with it
        self.assertEqual(graph.cycles(), [])
        self.assertEqual(graph.errors, [])
        cycles = ft.read_graph((FIXTURES / "cycles.xlsx").read_bytes(), name="cycles.xlsx").cycles()
        self.assertIn(["LoopA", "LoopB"], cycles)
        self.assertIn(["Sheet1!C1"], cycles)

    @unittest.skipUnless(xlsxwriter, "xlsxwriter is not installed (python3-xlsxwriter)")
    def test_names_in_let_and_lambda_bodies_and_short_formulas(self):
        # LET's names and a LAMBDA's parameters are no defined names; every other
        # name in their bodies is one, and so is the name alone in "=Q".
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "names.xlsx"
            book = xlsxwriter.Workbook(str(path))
            sheet = book.add_worksheet("Sheet1")
            book.define_name("Rate", "=Sheet1!$D$1")
            book.define_name("Q", "=Sheet1!$D$2")
            sheet.write_formula("A1", "=_xlfn.LET(_xlpm.x,1,_xlpm.x+Rate)")
            sheet.write_formula("A2", "=_xlfn.LET(_xlpm.x,1,_xlpm.y,2,_xlpm.x+_xlpm.y+Rate)")
            sheet.write_formula("A3", "=_xlfn.LAMBDA(_xlpm.p,_xlpm.p+Rate)(1)")
            sheet.write_formula("A4", "=Q")
            book.close()
            graph = ft.read_graph(path)
        for cell, name in [("A1", "Rate"), ("A2", "Rate"), ("A3", "Rate"), ("A4", "Q")]:
            self.assertEqual([p["node"] for p in graph.precedents("Sheet1!" + cell, depth=1)], [name], cell)

    def test_a_bad_reference_and_a_bad_depth_raise(self):
        graph = ft.read_graph(FIXTURES / "chain.xlsx")
        with self.assertRaises(ValueError):
            graph.precedents("1+2")
        with self.assertRaises(ValueError):
            graph.dependents("A1", depth=0)
        with self.assertRaises(ft.WorkbookError):
            ft.read_graph(FIXTURES / "no-such-file.xlsx")

    @unittest.skipUnless(networkx, "networkx is not installed (python3-networkx)")
    def test_to_networkx_reaches_what_dependents_reach(self):
        graph = ft.read_graph(FIXTURES / "chain.xlsx")
        g = graph.to_networkx()
        self.assertEqual(g.number_of_nodes(), len(graph))
        reached = {n for n in networkx.descendants(g, "Sheet1!A1") if g.nodes[n]["kind"] != "range"}
        self.assertEqual(reached, {d["node"] for d in graph.dependents("Sheet1!A1")})


if __name__ == "__main__":
    unittest.main()
