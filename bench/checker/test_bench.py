#!/usr/bin/python3
"""Smoke test of the planted-slip benchmark: the labels say what the files hold, and the scorer runs.

    FTOK_BIN=build/bin /usr/bin/python3 -m unittest -v test_bench   (in bench/checker)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from xml.sax.saxutils import unescape

HERE = os.path.dirname(os.path.abspath(__file__))
PY = sys.executable


def sheet_cells(path):
    """{sheet name: {cell: ("f", text) | ("v", value)}} read from an xlsx written by xlsxwriter."""
    with zipfile.ZipFile(path) as z:
        names = re.findall(r'<sheet name="([^"]*)"', z.read("xl/workbook.xml").decode())
        out = {}
        for i, name in enumerate(names):
            xml = z.read("xl/worksheets/sheet%d.xml" % (i + 1)).decode()
            cells = {}
            for m in re.finditer(r'<c r="([A-Z]+\d+)"[^>]*?(?:/>|>(.*?)</c>)', xml):
                body = m.group(2) or ""
                f = re.search(r"<f>(.*?)</f>", body)
                v = re.search(r"<v>(.*?)</v>", body)
                cells[m.group(1)] = ("f", unescape(f.group(1))) if f else ("v", v.group(1) if v else None)
            out[unescape(name)] = cells
        return out


class Bench(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="checker-bench-test.")
        self.addCleanup(shutil.rmtree, self.dir)

    def make(self, sub, seed, count):
        d = os.path.join(self.dir, sub)
        subprocess.run([PY, os.path.join(HERE, "make_slips.py"), d, "--seed", str(seed), "--count", str(count),
                        "--jobs", "1"], check=True, capture_output=True)
        with open(os.path.join(d, "labels.json")) as f:
            return d, json.load(f)

    def test_labels_match_the_files_and_repeat(self):
        d, labels = self.make("a", 2, 40)
        kinds = {s["kind"] for b in labels["workbooks"] for s in b["slips"]}
        self.assertGreaterEqual(len(kinds), 7, kinds)
        for b in labels["workbooks"]:
            cells = sheet_cells(os.path.join(d, b["file"]))
            for s in b["slips"]:
                for cell, planted, was in zip(s["cells"], s["formulas"], s["was"]):
                    got = cells[s["sheet"]].get(cell)
                    if planted.startswith("="):
                        self.assertEqual(got, ("f", planted[1:]), (b["file"], s))
                    else:
                        self.assertEqual(got[0], "v", (b["file"], s))
                        self.assertAlmostEqual(float(got[1]), float(planted), places=6)
                    self.assertNotEqual(planted, was)
            for dec in b["decoys"]:
                self.assertIn(dec["cell"], cells[dec["sheet"]], (b["file"], dec))
        _, again = self.make("b", 2, 40)
        self.assertEqual(labels, again)

    def test_scorer_runs_the_checker(self):
        tool = os.path.join(os.environ.get("FTOK_BIN", os.path.join(HERE, "..", "..", "build", "bin")),
                            "formula-check")
        if not os.access(tool, os.X_OK):
            self.skipTest("no formula-check built at " + tool)
        d, labels = self.make("a", 3, 30)
        out = os.path.join(self.dir, "figures.json")
        p = subprocess.run([PY, os.path.join(HERE, "score.py"), d, "--tool", tool, "--json", out, "--details", "2"],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("precision", p.stdout)
        with open(out) as f:
            r = json.load(f)
        self.assertEqual(r["slips"], sum(len(b["slips"]) for b in labels["workbooks"]))
        self.assertGreater(r["hits"], 0)
        self.assertEqual(r["hits"] + r["falseAlarms"], r["flaggedCells"])


if __name__ == "__main__":
    unittest.main()
