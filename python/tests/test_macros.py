"""macros(): formula-macros' static reading of Excel 4.0 macros, from bytes or
a path, with the keys of the tool's JSON Lines."""

import json
import os
import subprocess
import tempfile
import unittest

import formula_tokenizer as ft

SHARED = os.environ.get("FTOK_SHARED_WORKBOOKS", "")

# A SYLK macro sheet: a formula built from CHAR codes written into A4 by
# FORMULA, a jump to it, and an end.
SLK = (b'ID;PWXL;N;E\r\nO;E\r\nNN;NAUTO_OPEN;ER1C1\r\n'
       b'C;Y1;X1;EFORMULA(CHAR(61)&"EXEC(""calc"")",R[3]C)\r\n'
       b'C;Y2;X1;EGOTO(R4C1)\r\nC;Y5;X1;EHALT()\r\nE\r\n')


class MacrosTest(unittest.TestCase):
    def test_bytes_give_entries_flow_writes_and_indicators(self):
        got = ft.macros(SLK, name="m.slk")
        self.assertEqual(got["sheets"], [{"name": "m", "type": "macrosheet", "visibility": "visible",
                                          "international": False}])
        self.assertEqual((got["macro_sheets"], got["auto_entries"], got["errors"]), (1, 1, []))
        lines = [(f["kind"], f["detail"], f["cell"], f["text"]) for f in got["findings"] if f["kind"] != "macro"]
        self.assertIn(("entry", "auto", "A1", "AUTO_OPEN -> m!A1"), lines)
        self.assertIn(("folded", "write", "A4", '=EXEC("calc")'), lines)
        self.assertIn(("flow", "goto", "A2", "GOTO m!A4"), lines)
        self.assertIn(("indicator", "exec", "A4", "calc"), lines)
        self.assertIn(("flow", "end", "A5", "HALT"), lines)
        self.assertTrue(all(f["file"] == "m.slk" for f in got["findings"]))

    def test_the_same_findings_as_the_tool(self):
        tool = os.environ.get("FTOK_MACROS_TOOL")
        if not tool:
            self.skipTest("FTOK_MACROS_TOOL is not set")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "m.slk")
            with open(path, "wb") as f:
                f.write(SLK)
            run = subprocess.run([tool, "--format", "json", path], capture_output=True, check=False)
            self.assertEqual(run.returncode, 1)
            lines = [json.loads(line) for line in run.stdout.decode().splitlines()]
            self.assertEqual(ft.macros(path)["findings"], lines)
            # A workbook without macro sheets: exit 0, no finding.
            with open(path, "wb") as f:
                f.write(b"ID;PWXL\r\nC;Y1;X1;E1+1\r\nE\r\n")
            run = subprocess.run([tool, "--format", "json", path], capture_output=True, check=False)
            self.assertEqual((run.returncode, run.stdout), (0, b""))
            # Not a workbook: exit 2, said on standard error with the file's name.
            with open(path, "wb") as f:
                f.write(b"hello")
            run = subprocess.run([tool, path], capture_output=True, check=False)
            self.assertEqual(run.returncode, 2)
            self.assertIn(path.encode(), run.stderr)

    def test_the_public_sample_in_every_container(self):
        names = ["oletools-excel4_sample_macro" + e for e in (".xls", ".xlt", "_excel5_format.xls", ".xlsb", ".xlsm",
                                                                ".xltm")]
        paths = [os.path.join(SHARED, n) for n in names]
        if not SHARED or not all(os.path.exists(p) for p in paths):
            self.skipTest("needs the public workbooks of ../shared/workbooks, which is absent")
        texts = []
        for path in paths:
            got = ft.macros(path)
            texts.append([(f["kind"], f["sheet"], f["cell"], f["text"]) for f in got["findings"]])
        for other in texts[1:]:
            self.assertEqual(other, texts[0])
        self.assertIn(("macro", "Macro1", "A1", '=ALERT("This is a sample Excel 4 macro")'), texts[0])

    def test_bad_input(self):
        with self.assertRaises(ft.WorkbookError):
            ft.macros(b"not a workbook", name="x.xlsm")
        with self.assertRaises(TypeError):
            ft.macros("/nowhere.xlsm", name="x")


if __name__ == "__main__":
    unittest.main()
