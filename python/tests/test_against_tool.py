"""The module gives the same tokens as the command-line tool, formula by
formula: a built-in list of awkward texts, and the shared corpus when it is
there. FTOK_TOOL names the tool; FTOK_CORPUS_DIR the corpus folder."""

import json
import os
import subprocess
import unittest
from pathlib import Path

import formula_tokenizer as ft

TOOL = os.environ.get("FTOK_TOOL")
CORPUS = Path(os.environ.get("FTOK_CORPUS_DIR", Path(__file__).resolve().parents[2].parent / "shared" / "corpus"))

# Every width of text, surrogate pairs and lone surrogates, NUL, line breaks,
# trimming, nesting and the forms the scanner treats specially.
BUILT_IN = [
    "=SUM(A1:B2, -3)",
    '=IF(AND(A1>0, B1<>""), SUM(A1:B2, -3) * 2, "none")',
    "=+A1 -B1%  & 'My Sheet'!C3 ",
    '="é€😀\ud800\udfff\udc00"&[1]Sheet1!$A$1',
    "  \t=1.5E+3+\u00a0x\n",
    "=A1\x00B1",
    "={1,2;3,4}*#REF!+#DIV/0!",
    "=Table1[[#This Row],[Col 1]]",
    "=((((((1))))))",
    "=)",
    "='unterminated",
    '="unterminated',
    "=1E+",
    "=😀😀(😀)",
]


def tool_results(formulas, decimal_separator="."):
    """The tool's JSON objects for formulas, given exactly (JSON input)."""
    lines = "".join(json.dumps(f) + "\n" for f in formulas)
    done = subprocess.run([TOOL, "--input", "json", "--format", "json", "--decimal-separator", decimal_separator],
                          input=lines.encode("utf-8", "surrogatepass"), capture_output=True, check=False)
    results = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
    assert len(results) == len(formulas), done.stderr
    return results


def str_indexes(formula):
    """For each UTF-16 unit of formula, the index of its character in the str."""
    index = []
    for i, c in enumerate(formula):
        index += [i] * (2 if ord(c) > 0xFFFF else 1)
    return index + [len(formula)]


@unittest.skipUnless(TOOL, "FTOK_TOOL names no tool")
class AgainstToolTest(unittest.TestCase):
    def compare(self, formulas):
        for formula, expected in zip(formulas, tool_results(formulas)):
            if "error" in expected:
                with self.assertRaises(ValueError, msg=repr(formula)):
                    ft.tokenize(formula, ".")
                continue
            tokens = ft.tokenize(formula, ".")
            index = str_indexes(formula)
            got = [{"type": t.type, "subtype": t.subtype, "value": t.value, "tree": tree, "depth": t.depth,
                    "start": t.start, "end": t.end}
                   for t, tree in zip(tokens, ft.tree(tokens))]
            for token in expected["tokens"]:
                token["start"], token["end"] = index[token["start"]], index[token["end"]]
            if got != expected["tokens"]:  # one message per formula, not per token
                self.assertEqual(got, expected["tokens"], repr(formula))

    def test_built_in_formulas(self):
        self.compare(BUILT_IN)

    def test_shared_corpus(self):
        files = sorted(CORPUS.glob("*.txt"))
        if not files:
            self.skipTest(f"no corpus in {CORPUS}")
        for path in files:
            with self.subTest(corpus=path.name):
                # Lines end at LF alone, as the tool reads them.
                formulas = path.read_text(encoding="utf-8").split("\n")
                self.compare([f for f in formulas if f])


if __name__ == "__main__":
    unittest.main()
