"""formula-diff as a process: the fixture pairs against their expected
records, the same books in other formats, exit status and passwords, git's
textconv in a scratch repository, and random edit scripts whose edits must
come back exactly.

Environment (set by ctest): FTOK_DIFF (formula-diff), FTOK_DIFF_FIXTURES (the
pairs), FTOK_CHECK_FIXTURES (one book in three formats), FTOK_FIXTURES (the
reader's fixtures: encrypted and damaged files).
"""

import glob
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

DIFF = os.environ.get("FTOK_DIFF", "formula-diff")
if os.sep in DIFF:
    DIFF = os.path.abspath(DIFF)
PAIRS = os.environ.get("FTOK_DIFF_FIXTURES", os.path.join(os.path.dirname(__file__), "diff-fixtures"))
CHECK_FIXTURES = os.environ.get("FTOK_CHECK_FIXTURES", os.path.join(os.path.dirname(__file__), "fixtures"))
FIXTURES = os.environ.get("FTOK_FIXTURES", "")
# The public workbooks of ../shared, not kept in the project.
SHARED = os.environ.get("FTOK_SHARED_WORKBOOKS", "")

sys.path.insert(0, PAIRS)
import make_diff_fixtures as fx  # noqa: E402


def run(*args, env=None):
    return subprocess.run([DIFF, *args], capture_output=True, text=True, env=env)


def records(old, new, *extra):
    p = run("--format", "json", *extra, old, new)
    lines = [json.loads(line) for line in p.stdout.splitlines()]
    summary = [r for r in lines if "summary" in r]
    return p.returncode, [r for r in lines if "summary" not in r], summary, p.stderr


def matches(expected, got):
    """Each expected record matches a distinct record on the keys it lists,
    and there is no other record."""
    left = list(got)
    for e in expected:
        hit = next((r for r in left if all(r.get(k) == v for k, v in e.items())), None)
        if hit is None:
            return "no record matches %s in %s" % (e, got)
        left.remove(hit)
    return "records not expected: %s" % left if left else None


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="diff-test-")
        self.addCleanup(shutil.rmtree, self.dir)


REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def linked(base, path, links):
    """`base` (written by xlsxwriter) with external links added as the
    spreadsheet stores them: each ("book", target, sheets) or ("dde", service,
    topic) a part of its own, in order, numbered from 1."""
    import zipfile
    parts = {}
    refs, rels = "", ""
    for i, link in enumerate(links, 1):
        name = "xl/externalLinks/externalLink%d.xml" % i
        if link[0] == "book":
            sheets = "".join('<sheetName val="%s"/>' % s for s in link[2])
            body = '<externalBook r:id="rId1"><sheetNames>%s</sheetNames></externalBook>' % sheets
            parts["xl/externalLinks/_rels/externalLink%d.xml.rels" % i] = (
                '<?xml version="1.0" encoding="UTF-8"?><Relationships '
                'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" '
                'Type="%s/externalLinkPath" Target="%s" TargetMode="External"/></Relationships>' % (REL, link[1]))
        else:
            body = '<ddeLink ddeService="%s" ddeTopic="%s"/>' % (link[1], link[2])
        parts[name] = ('<?xml version="1.0" encoding="UTF-8"?><externalLink '
                       'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="%s">%s'
                       '</externalLink>' % (REL, body))
        refs += '<externalReference r:id="rId9%d"/>' % i
        rels += '<Relationship Id="rId9%d" Type="%s/externalLink" Target="externalLinks/externalLink%d.xml"/>' % (
            i, REL, i)
    with zipfile.ZipFile(base) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for item in src.namelist():
            data = src.read(item).decode()
            if item == "xl/workbook.xml":
                data = data.replace("</sheets>", "</sheets><externalReferences>%s</externalReferences>" % refs)
            elif item == "xl/_rels/workbook.xml.rels":
                data = data.replace("</Relationships>", rels + "</Relationships>")
            out.writestr(item, data)
        for item, data in parts.items():
            out.writestr(item, data)


class Links(TempDir):
    def test_links_added_removed_and_pointed_elsewhere(self):
        base = os.path.join(PAIRS, "one-copy-old.xlsx")
        old, new = os.path.join(self.dir, "old.xlsx"), os.path.join(self.dir, "new.xlsx")
        linked(base, old, [("book", "Prices_v3.xlsx", ["Prices"]), ("dde", "MTX", "DATA"),
                           ("book", "Rates.xlsx", ["Q1"])])
        # Prices re-pointed, the DDE link gone, Rates renumbered with a sheet
        # more, Costs new.
        linked(base, new, [("book", "Prices_v4.xlsx", ["Prices"]), ("book", "Rates.xlsx", ["Q1", "Q2"]),
                           ("book", "Costs.xlsx", ["Sheet1"])])
        status, got, summary, _ = records(old, new)
        expected = [
            {"kind": "link", "change": "changed", "link": "workbook", "index": 1, "oldIndex": 1,
             "old": "Prices_v3.xlsx", "new": "Prices_v4.xlsx", "detail": "target"},
            {"kind": "link", "change": "removed", "link": "dde", "oldIndex": 2, "old": "MTX|DATA"},
            {"kind": "link", "change": "changed", "index": 2, "oldIndex": 3, "old": "Rates.xlsx",
             "new": "Rates.xlsx", "detail": "sheets"},
            {"kind": "link", "change": "added", "index": 3, "new": "Costs.xlsx"},
        ]
        self.assertIsNone(matches(expected, got))
        self.assertEqual(status, 1)
        self.assertEqual(summary[0]["summary"]["link"], {"added": 1, "changed": 2, "removed": 1})
        text = run("--color", "never", old, new).stdout
        self.assertIn("@@ links @@", text)
        self.assertIn("~ link changed  [1] workbook (target)  Prices_v3.xlsx  ->  Prices_v4.xlsx", text)
        # The same links on both sides are no change.
        self.assertEqual(records(old, old)[0], 0)


class FixturePairs(unittest.TestCase):
    def test_each_pair_gives_its_records(self):
        pairs = sorted(glob.glob(os.path.join(PAIRS, "*.json")))
        self.assertGreater(len(pairs), 5)
        for path in pairs:
            name = os.path.basename(path)[:-5]
            with self.subTest(pair=name):
                with open(path) as f:
                    expected = json.load(f)
                status, got, summary, _ = records(os.path.join(PAIRS, name + "-old.xlsx"),
                                                  os.path.join(PAIRS, name + "-new.xlsx"))
                self.assertIsNone(matches(expected, got))
                self.assertEqual(status, 1)
                self.assertEqual(summary[0]["summary"]["changes"], len(got))

    def test_a_book_against_itself_is_no_change(self):
        path = os.path.join(PAIRS, "one-copy-old.xlsx")
        status, got, summary, _ = records(path, path)
        self.assertEqual((status, got), (0, []))
        self.assertEqual(summary, [{"summary": {"changes": 0}}])

    def test_the_same_book_in_other_formats_is_no_change(self):
        for book in ("clean", "planted"):
            paths = [os.path.join(CHECK_FIXTURES, book + ext) for ext in (".xlsx", ".xls", ".ods")]
            for i in range(len(paths)):
                for j in range(len(paths)):
                    if i != j:
                        with self.subTest(old=paths[i], new=paths[j]):
                            status, got, _, _ = records(paths[i], paths[j])
                            self.assertEqual((status, got), (0, []))

    @unittest.skipUnless(SHARED and os.path.isdir(SHARED), "needs the public workbooks of ../shared/workbooks")
    def test_the_spreadsheets_own_formats_are_no_change(self):
        paths = [os.path.join(SHARED, "formula_stress_test" + ext) for ext in (".xlsx", ".xlsb", ".xls")]
        for old in paths:
            for new in paths:
                if old != new:
                    with self.subTest(old=old, new=new):
                        status, got, _, _ = records(old, new, "--no-impact")
                        self.assertEqual((status, got), (0, []))

    @unittest.skipUnless(FIXTURES, "needs FTOK_FIXTURES")
    def test_values_the_other_format_keeps_as_formulas_are_no_change(self):
        # LibreOffice writes a typed TRUE or error value as a formula holding it.
        xlsx = os.path.join(FIXTURES, "constants.xlsx")
        for other in ("constants.xls", "constants.ods"):
            with self.subTest(other=other):
                for old, new in ((xlsx, os.path.join(FIXTURES, other)), (os.path.join(FIXTURES, other), xlsx)):
                    status, got, _, _ = records(old, new)
                    self.assertEqual((status, got), (0, []))

    def test_impact_sorts_the_most_depended_on_first(self):
        # In the rows-and-columns pair nothing changes, so take the region
        # pair with the typed constant: each has one dependent (the total).
        status, got, _, _ = records(os.path.join(PAIRS, "region-old.xlsx"), os.path.join(PAIRS, "typed-new.xlsx"),
                                    "--sort", "impact")
        deps = [r.get("dependents", -1) for r in got]
        self.assertEqual(deps, sorted(deps, reverse=True))


class TextOutput(unittest.TestCase):
    def test_one_line_per_region_and_colour_only_when_asked(self):
        old, new = os.path.join(PAIRS, "region-old.xlsx"), os.path.join(PAIRS, "region-new.xlsx")
        plain = run(old, new)
        self.assertEqual(plain.returncode, 1)
        lines = [l for l in plain.stdout.splitlines() if l.startswith(("~", "+", "-")) and not l.startswith(("---", "+++"))]
        self.assertEqual(len(lines), 1, plain.stdout)
        self.assertIn("D2:D11", lines[0])
        self.assertIn("=B2*C2  ->  =B2*C2*(1+$F$1)", lines[0])
        self.assertNotIn("\x1b[", plain.stdout)  # piped: auto is plain
        self.assertIn("\x1b[", run("--color", "always", old, new).stdout)
        self.assertNotIn("\x1b[", run("--color", "never", old, new).stdout)

    def test_one_copy_says_which_run(self):
        p = run(os.path.join(PAIRS, "one-copy-old.xlsx"), os.path.join(PAIRS, "one-copy-new.xlsx"))
        self.assertIn("1 of the 10 copies in D2:D11", p.stdout)


class Trouble(TempDir):
    def test_usage_and_unreadable_files_exit_2_with_the_file_named(self):
        good = os.path.join(PAIRS, "one-copy-old.xlsx")
        missing = os.path.join(self.dir, "missing.xlsx")
        for args in ([good], [good, missing], ["--format", "xml", good, good], ["--password", "x", good, good]):
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, 2)
                self.assertIn("formula-diff:", p.stderr)
        self.assertIn(missing, run(good, missing).stderr)
        self.assertEqual(run("--help").returncode, 0)
        self.assertEqual(run("--version").returncode, 0)

    @unittest.skipUnless(FIXTURES, "needs FTOK_FIXTURES")
    def test_a_password_for_either_or_both(self):
        locked = os.path.join(FIXTURES, "encrypted-agile.xlsx")
        plain = os.path.join(FIXTURES, "formulas.xlsx")
        password = os.path.join(self.dir, "password")
        with open(password, "w") as f:
            f.write("tokenize\n")
        self.assertEqual(run(plain, locked).returncode, 2)
        self.assertEqual(run("--new-password-file", password, plain, locked).returncode, 0)
        self.assertEqual(run("--password-file", password, locked, locked).returncode, 0)
        env = dict(os.environ, FORMULA_TOKENIZE_PASSWORD="tokenize")
        self.assertEqual(run(locked, plain, env=env).returncode, 0)


class Git(TempDir):
    def git(self, *args):
        return subprocess.run(["git", "-C", self.dir, *args], capture_output=True, text=True, check=True)

    @unittest.skipUnless(shutil.which("git"), "needs git")
    def test_git_diff_shows_the_formula_changes_through_textconv(self):
        self.git("init", "-q")
        self.git("config", "user.email", "t@example.com")
        self.git("config", "user.name", "t")
        self.git("config", "diff.workbook.textconv", DIFF + " --textconv")
        self.git("config", "diff.workbook.binary", "true")
        with open(os.path.join(self.dir, ".gitattributes"), "w") as f:
            f.write("*.xlsx diff=workbook\n")
        book = os.path.join(self.dir, "book.xlsx")
        for step, source in enumerate(("region-old.xlsx", "region-new.xlsx", "insert-row-new.xlsx")):
            shutil.copy(os.path.join(PAIRS, source), book)
            self.git("add", "-A")
            self.git("commit", "-qm", "step %d" % step)
        changed = self.git("diff", "HEAD~2", "HEAD~1").stdout
        self.assertIn("-  D =RC[-2]*RC[-1]  x10", changed)
        self.assertIn("+  D =RC[-2]*RC[-1]*(1+R1C6)  x10", changed)
        # As the diff driver: the full report.
        self.git("config", "diff.workbook.command", "sh -c '\"$0\" \"$2\" \"$5\" || [ $? -eq 1 ]' " + DIFF)
        report = self.git("diff", "HEAD~2", "HEAD~1").stdout
        self.assertIn("D2:D11  =B2*C2  ->  =B2*C2*(1+$F$1)", report)
        # A row inserted above the block: the listing does not change.
        self.assertEqual(run("--textconv", os.path.join(PAIRS, "insert-row-old.xlsx")).stdout,
                         run("--textconv", os.path.join(PAIRS, "insert-row-new.xlsx")).stdout)


class EditScripts(TempDir):
    """Random scripts of row insertions and deletions, an empty column
    inserted and formulas edited, applied to a table whose rows each hold an
    id; the records must be exactly the script's edits."""

    COLUMNS = ["A", "B", "C", "D", "E"]  # id, qty, price, amount, note

    def table(self, rows):
        # Logical rows: ("old", i) for row i of the old table, ("new", k) inserted.
        return [("old", i) for i in range(rows)]

    def write(self, path, rows, columns, edits):
        """rows: logical rows in order (sheet row 2 on); columns: logical
        columns in order, None for an inserted empty one."""
        s = fx.Sheet("Data")
        letter = {c: fx.col(i) for i, c in enumerate(columns) if c}
        for i, c in enumerate(columns):
            if c:
                s.cells[(0, i)] = ("s", "h" + c)
        for r, row in enumerate(rows, start=1):
            tag = "%s%d" % row
            s.cells[(r, columns.index("A"))] = ("f", '="%s"' % tag)
            # Values that go with the row wherever it moves.
            qty = row[1] + 1 if row[0] == "old" else 1000 + row[1]
            s.cells[(r, columns.index("B"))] = ("n", qty)
            s.cells[(r, columns.index("C"))] = ("n", 2 * qty)
            amount = "={B}{r}*{C}{r}" if row not in edits else "={B}{r}*{C}{r}+%d" % edits[row]
            s.cells[(r, columns.index("D"))] = ("f", amount.replace("{B}", letter["B"]).replace("{C}", letter["C"]))
        kept = [r for r, row in enumerate(rows, start=1) if row[0] == "old"]
        s.cells[(len(rows) + 1, columns.index("D"))] = ("f", "=SUM({D}%d:{D}%d)".replace("{D}", letter["D"]) % (
            kept[0] + 1, kept[-1] + 1))
        fx.write(path, [s])

    def script(self, rng, n):
        rows = self.table(n)
        edits, deleted, inserted = {}, set(), 0
        for _ in range(rng.randint(1, 6)):
            op = rng.choice(["insert", "delete", "edit"])
            at = rng.randrange(1, len(rows) - 1)
            if op == "insert":
                rows.insert(at, ("new", inserted))
                inserted += 1
            elif op == "delete" and rows[at][0] == "old" and rows[at] not in edits:
                deleted.add(rows.pop(at))
            elif op == "edit" and rows[at][0] == "old":
                edits[rows[at]] = len(edits) + 1
        return rows, edits, deleted

    def expected(self, n, rows, edits, deleted, column):
        """The records, or None when the script is ambiguous by nature: a
        gap between kept rows holding both deleted and inserted rows (a
        replacement), or an edit next to either."""
        out = []
        olds = [i for kind, i in rows if kind == "old"]
        # Gaps: between consecutive kept old rows.
        prev_new, prev_old = 0, -1
        marks = [(p, row) for p, row in enumerate(rows, start=2)] + [(len(rows) + 2, ("end", n))]
        for pos, row in marks:
            if row[0] == "new":
                continue
            i = row[1]
            ins = [p for p, rr in marks if rr[0] == "new" and prev_new < p < pos]
            dels = list(range(prev_old + 1, i))
            if ins and dels:
                return None
            near = [rows_ for rows_ in (("old", prev_old), ("old", i)) if rows_ in edits]
            if (ins or dels) and near:
                return None
            for run in runs(ins):
                out.append({"kind": "rows", "change": "inserted", "rows": "%d:%d" % run})
            for run in runs([d + 2 for d in dels]):
                out.append({"kind": "rows", "change": "deleted", "rows": "%d:%d" % run})
            prev_new, prev_old = pos, i
        if column is not None:
            out.append({"kind": "columns", "change": "inserted", "columns": "%s:%s" % (fx.col(column), fx.col(column))})
        letters = [c for c in self.layout(column) if c]
        d = fx.col(self.layout(column).index("D"))
        for row, k in edits.items():
            r = rows.index(row) + 2
            out.append({"kind": "formula", "change": "changed", "cell": "%s%d" % (d, r), "copies": n})
        return out

    def layout(self, column):
        cols = list(self.COLUMNS)
        if column is not None:
            cols.insert(column, None)
        return cols

    def test_random_scripts_come_back_exactly(self):
        rng = random.Random(38)
        done = 0
        for case in range(200):
            if done == 25:
                break
            n = rng.randint(6, 20)
            rows, edits, deleted = self.script(rng, n)
            column = rng.choice([None, 1, 3, 4])
            expected = self.expected(n, rows, edits, deleted, column)
            if expected is None or not (edits or deleted or len(rows) != n or column is not None):
                continue
            old, new = os.path.join(self.dir, "old%d.xlsx" % case), os.path.join(self.dir, "new%d.xlsx" % case)
            self.write(old, self.table(n), self.COLUMNS, {})
            self.write(new, rows, self.layout(column), edits)
            status, got, _, _ = records(old, new, "--no-impact")
            with self.subTest(case=case, rows=rows, edits=edits, column=column):
                self.assertIsNone(matches(expected, got))
            done += 1
        self.assertEqual(done, 25)


def runs(numbers):
    out = []
    for x in sorted(numbers):
        if out and out[-1][1] + 1 == x:
            out[-1] = (out[-1][0], x)
        else:
            out.append((x, x))
    return out


if __name__ == "__main__":
    unittest.main()
