"""formula-scan against formula-tokenize --workbook, on local workers and through a separate Dask scheduler.

Environment (set by ctest): FTOK_SCAN (the formula-scan launcher), FTOK_TOOL
(formula-tokenize), FTOK_FIXTURES (the reader's fixture workbooks), and a
PYTHONPATH that finds formula_tokenizer.
"""

import collections
import glob
import json
import re
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from formula_tokenizer.scan.discover import WORKBOOK_EXTENSIONS, Batches, Discovery, Workbook

SCAN = os.environ.get("FTOK_SCAN", "formula-scan")
TOOL = os.environ.get("FTOK_TOOL", "formula-tokenize")
CHECK = os.environ.get("FTOK_CHECK", "formula-check")
# The checks' fixtures: workbooks with planted errors, and clean ones.
CHECK_FIXTURES = os.environ.get("FTOK_CHECK_FIXTURES", "")
FIXTURES = os.environ.get("FTOK_FIXTURES", "")
# The public workbooks of ../shared, not kept in the project: scanned too when there.
SHARED_WORKBOOKS = os.environ.get("FTOK_SHARED_WORKBOOKS", "")
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
TIMEOUT = 900  # a loaded two-core machine starting workers is slow, never this slow
EXTENSIONS = tuple(WORKBOOK_EXTENSIONS)

SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def two_sheet_workbook(path, second_sheet_xml):
    """A minimal package whose second sheet holds the given XML."""
    sheets = {
        "xl/worksheets/sheet1.xml": f'<worksheet xmlns="{SHEET_NS}"><sheetData><row r="1">'
        '<c r="A1"><f>SUM(B1:B3)</f></c><c r="A2"><f>IF(B1&gt;0,MAX(B1,B2),0)</f></c></row></sheetData></worksheet>',
        "xl/worksheets/sheet2.xml": second_sheet_xml,
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(
            "[Content_Types].xml",
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>',
        )
        z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG_NS}"><Relationship Id="rId1" '
                   f'Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{SHEET_NS}" xmlns:r="{REL_NS}"><sheets>'
                   '<sheet name="Good" sheetId="1" r:id="rId1"/><sheet name="Bad" sheetId="2" r:id="rId2"/>'
                   "</sheets></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG_NS}">'
                   f'<Relationship Id="rId1" Type="{REL_NS}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{REL_NS}/worksheet" Target="worksheets/sheet2.xml"/>'
                   "</Relationships>")
        for name, xml in sheets.items():
            z.writestr(name, xml)


def make_corpus(root):
    """The reader's fixture workbooks, broken files and other files. Returns
    (the broken files' paths, the skipped kinds expected)."""
    os.makedirs(os.path.join(root, "fixtures"))
    if FIXTURES and os.path.isdir(FIXTURES):
        for name in sorted(os.listdir(FIXTURES)):
            if name.lower().endswith(EXTENSIONS):
                shutil.copy(os.path.join(FIXTURES, name), os.path.join(root, "fixtures", name))
    if SHARED_WORKBOOKS and os.path.isdir(SHARED_WORKBOOKS):
        os.makedirs(os.path.join(root, "shared"))
        for name in sorted(os.listdir(SHARED_WORKBOOKS)):
            if name.lower().endswith(EXTENSIONS):
                shutil.copy(os.path.join(SHARED_WORKBOOKS, name), os.path.join(root, "shared", name))
    else:
        print("the public workbooks of ../shared/workbooks are absent: the scan reads only the fixtures")
    good = os.path.join(root, "good.xlsx")
    # A character above U+FFFF: token spans count UTF-16 units in the tool's JSON.
    two_sheet_workbook(good, f'<worksheet xmlns="{SHEET_NS}"><sheetData><row r="1"><c r="C1">'
                             "<f>ROUND(AVERAGE(A1:A9),2)</f></c><c r=\"D1\"><f>\"\U0001F600\"&amp;SUM(A2)</f></c>"
                             "</row></sheetData></worksheet>")
    os.makedirs(os.path.join(root, "Sub", "deeper"))
    shutil.copy(good, os.path.join(root, "Sub", "deeper", "UPPER.XLTM"))
    broken = os.path.join(root, "broken")
    os.makedirs(broken)
    files = {
        "not-a-zip.xlsx": b"this is text, not a workbook\n",
        "empty.xlsm": b"",
        "encrypted.xlsx": bytes.fromhex("d0cf11e0a1b11ae1") + bytes(504),
        "OLD.XLS": b"x",  # a format of the table, in upper case
    }
    with open(good, "rb") as f:
        files["truncated.xlsx"] = f.read()[:300]
    for name, data in files.items():
        with open(os.path.join(broken, name), "wb") as f:
            f.write(data)
    part = os.path.join(broken, "bad-sheet.xlsx")  # one broken part: the good sheet still counts
    two_sheet_workbook(part, f'<worksheet xmlns="{SHEET_NS}"><sheetData><row r="1"><c r="A1"><f>1+')
    others = {"notes.txt": b"x", "picture.png": b"\x89PNG", "README": b"x", "slides.pptx": b"x", "Sub/data.CSV": b"a,b"}
    for name, data in others.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    broken_paths = sorted(os.path.join(os.path.basename(root), "broken", n) for n in [*files, "bad-sheet.xlsx"])
    return broken_paths, {".txt": 1, ".png": 1, "(no extension)": 1, ".pptx": 1, ".csv": 1}


def workbooks_under(root):
    out = []
    for folder, _, names in os.walk(root):
        out += [os.path.join(folder, n) for n in names if n.lower().endswith(EXTENSIONS)]
    return sorted(out)


def tool_output(paths, cwd):
    """{file: (records, errors)} from formula-tokenize --workbook FILE --format json, one run per file."""
    out = {}
    for p in paths:
        run = subprocess.run([TOOL, "--workbook", p, "--format", "json"], cwd=cwd, capture_output=True, timeout=TIMEOUT)
        assert run.returncode in (0, 1), (p, run.returncode, run.stderr)
        lines = [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()]
        # The tables and links a workbook declares are counted in the scan's summary, not kept in its parts.
        lines = [r for r in lines if r.get("kind") not in ("table", "link")]
        out[p] = ([r for r in lines if "formula" in r], [r for r in lines if "formula" not in r])
    return out


def part_lines(out_dir, sub):
    """The lines of the scan's parts in formulas/ or errors/, plain or zstd, in part order."""
    lines = []
    for path in sorted(glob.glob(os.path.join(out_dir, sub, "part-*.jsonl*"))):
        if path.endswith(".zst"):
            import zstandard

            with zstandard.open(path, "rb") as f:
                data = f.read()
        else:
            with open(path, "rb") as f:
                data = f.read()
        lines += data.splitlines(keepends=True)
    return lines


def scan_output(out_dir):
    """{file: (records, errors)} from the scan's parts; a workbook's records keep their order."""
    got = collections.defaultdict(lambda: ([], []))
    for i, sub in enumerate(("formulas", "errors")):
        for line in part_lines(out_dir, sub):
            r = json.loads(line)
            got[r["file"]][i].append(r)
    return got


def read_summary(out_dir):
    with open(os.path.join(out_dir, "summary.json"), encoding="utf-8") as f:
        return json.load(f)


def function_counts(expected):
    counts = collections.Counter()
    for records, _ in expected.values():
        for r in records:
            for t in r.get("tokens", ()):
                if t["type"] == "Function" and t["subtype"] == "Start" and t["value"].upper() not in ("ARRAY", "ARRAYROW"):
                    counts[t["value"].upper()] += 1
    return [[n, c] for n, c in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:50]]


class ScanCase(unittest.TestCase):
    """A corpus in a temporary folder and what the tool says about each of its workbooks."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="formula-scan-test-")
        cls.broken, cls.skipped = make_corpus(os.path.join(cls.tmp, "corpus"))
        cls.paths = [os.path.relpath(p, cls.tmp) for p in workbooks_under(os.path.join(cls.tmp, "corpus"))]
        cls.expected = tool_output(cls.paths, cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def scan(self, *args):
        run = subprocess.run([SCAN, *args], cwd=self.tmp, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 1, run.stderr)  # the broken files make it 1
        self.assertIn("Formulas per workbook", run.stdout)
        return run

    def assert_same_as_tool(self, out_dir):
        got = scan_output(out_dir)
        # A workbook without formulas or errors (a book of values alone) has no line in the parts.
        with_lines = [p for p in self.paths if self.expected[p] != ([], [])]
        self.assertEqual(sorted(got), sorted(with_lines))
        for p in self.paths:
            self.assertEqual(got[p][0], self.expected[p][0], f"records of {p}")
            self.assertEqual(got[p][1], self.expected[p][1], f"errors of {p}")
        for p in self.broken:
            self.assertTrue(got[p][1], f"{p} is not among the errors")

    def assert_lines_as_tool(self, out_dir):
        """The records, byte for byte, as one formula-tokenize run over the same files, as multisets."""
        run = subprocess.run([TOOL, "--format", "json", *(a for p in self.paths for a in ("--workbook", p))],
                             cwd=self.tmp, capture_output=True, timeout=TIMEOUT)
        tool = [line for line in run.stdout.splitlines(keepends=True)
                if b'"formula":' in line and json.loads(line).get("kind") not in ("table", "link")]
        self.assertTrue(tool)
        self.assertEqual(collections.Counter(part_lines(out_dir, "formulas")), collections.Counter(tool))

    def assert_summary(self, s, graphs=False):
        whole_failures = [p for p in self.paths if self.expected[p][1] and any("part" not in e for e in self.expected[p][1])]
        records = [r for p in self.paths for r in self.expected[p][0]]
        w = s["workbooks"]
        self.assertEqual(w["failed"], len(whole_failures))
        self.assertEqual(w["read"], len(self.paths) - len(whole_failures))
        self.assertGreaterEqual(w["with_part_errors"], 1)
        self.assertEqual(w["skipped_by_kind"], self.skipped)
        self.assertEqual(s["formulas"]["total"], len(records))
        self.assertEqual(s["formulas"]["by_kind"], dict(collections.Counter(r["kind"] for r in records)))
        self.assertEqual(s["functions"], function_counts(self.expected))
        reasons = collections.Counter(e["reason"] for p in whole_failures for e in self.expected[p][1])
        self.assertEqual(w["failed_by_reason"], dict(reasons))
        # Each failed workbook listed under its reason with the tool's message (fewer than the 20 listed here).
        listed = {(reason, p): m for reason, files in w["failed_files"].items() for p, m in files}
        self.assertEqual(listed, {(e["reason"], p): e["error"] for p in whole_failures for e in self.expected[p][1]})
        # Each workbook's dependency graph counted as read_graph() finds it, when asked for (--graph).
        if not graphs:
            self.assertIsNone(s["graphs"])
            return
        import formula_tokenizer as ft

        cycles = [len(ft.read_graph(os.path.join(self.tmp, p)).cycles()) for p in self.paths if p not in whole_failures]
        self.assertEqual(s["graphs"]["cycles"], sum(cycles))
        self.assertEqual(s["graphs"]["workbooks_with_cycles"], sum(1 for n in cycles if n))


class LocalScanTest(ScanCase):
    def test_scan_report_and_resume(self):
        out = os.path.join(self.tmp, "out")
        self.scan("--workers", "2", "--graph", "--out", "out", "corpus")
        self.assert_same_as_tool(out)
        self.assert_lines_as_tool(out)
        with open(os.path.join(out, "summary.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["this_run"]["send"], "path")
        reasons = {e["file"]: e["reason"] for e in map(json.loads, part_lines(out, "errors"))}
        cases = [("broken/not-a-zip.xlsx", "notWorkbook"), ("broken/empty.xlsm", "notWorkbook"),
                 ("broken/encrypted.xlsx", "damagedRecord"),  # an OLE header and nothing of a compound file
                 ("broken/truncated.xlsx", "damagedZip"), ("broken/bad-sheet.xlsx", "malformedXml"),
                 ("broken/OLD.XLS", "notWorkbook")]
        if FIXTURES:
            cases += [("fixtures/encrypted.xlsx", "encrypted"), ("fixtures/doctype.xlsx", "entityRefused")]
        for name, reason in cases:
            self.assertEqual(reasons[os.path.join("corpus", *name.split("/"))], reason, name)
        first = read_summary(out)
        self.assert_summary(first, graphs=True)

        # Again: nothing is read, the records stay as they are, the summary still covers everything.
        records = part_lines(out, "formulas")
        self.scan("--workers", "2", "--graph", "--out", "out", "corpus")
        again = read_summary(out)
        self.assertEqual(again["this_run"]["read"] + again["this_run"]["failed"], 0)
        self.assertEqual(again["this_run"]["already_done"], len(self.paths))
        for key in ("workbooks", "formulas", "functions"):
            self.assertEqual(again[key], first[key])
        self.assertEqual(part_lines(out, "formulas"), records)

        # A run that stopped mid-write: the last workbook's done line is cut short, a
        # part has a partial record, and a part no workbook finished is left over.
        # The next run reads that one workbook again and removes what was unfinished.
        with open(os.path.join(out, "done.jsonl"), "rb") as f:
            done = f.read().splitlines(keepends=True)
        last = json.loads(done[-1])
        with open(os.path.join(out, "done.jsonl"), "wb") as f:
            f.write(b"".join(done[:-1]) + done[-1][: len(done[-1]) // 2])
        with open(os.path.join(out, "formulas", last["part"]), "ab") as f:
            f.write(b'{"file": "corpus/half-written')
        with open(os.path.join(out, "formulas", "part-09999.jsonl"), "wb") as f:
            f.write(b'{"file": "corpus/never-finished.xlsx"}\n')
        self.scan("--workers", "2", "--graph", "--out", "out", "corpus")
        self.assertEqual(read_summary(out)["this_run"]["already_done"], len(self.paths) - 1)
        self.assertFalse(os.path.exists(os.path.join(out, "formulas", "part-09999.jsonl")))
        self.assert_same_as_tool(out)
        self.assert_summary(read_summary(out), graphs=True)
        self.check_report(os.path.join(out, "report.html"))

    def check_report(self, report):
        with open(report, encoding="utf-8") as f:
            html = f.read()
        self.assertIn("workbooks/s", html)  # the run's throughput
        self.assertIn("<h2>Failed workbooks</h2>", html)
        for name in ("not-a-zip.xlsx", "truncated.xlsx"):
            self.assertIn(name + "</code>: ", html)
        # Nothing outside the page: no script, no stylesheet, no link or url() but to the page's own ids.
        for outside in (r"<script", r"<link", r"@import", r"\b(?:src|href)\s*=\s*[\"'](?!#)", r"url\((?!#)"):
            self.assertIsNone(re.search(outside, html), outside)
        if not os.path.exists(CHROMIUM):
            self.skipTest("chromium is not installed (scripts/deps.sh installs it)")
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.tmp)
        flags = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--window-size=1000,3200"]
        url = "file://" + os.path.abspath(report)
        dom = subprocess.run(flags + ["--dump-dom", url], capture_output=True, text=True, timeout=TIMEOUT).stdout
        # Five charts, each drawn as an SVG with its bars.
        self.assertEqual(dom.count("<svg"), 5, dom[:300])
        shot = os.path.join(self.tmp, "report.png")
        subprocess.run(flags + [f"--screenshot={shot}", url], capture_output=True, timeout=TIMEOUT)
        from PIL import Image

        with Image.open(shot) as image:
            colours = image.convert("RGB").getcolors(maxcolors=1 << 24)
        # The bars' colours cover a good part of the page once it is drawn.
        for colour, least in (((0x1F, 0x77, 0xB4), 5000), ((0xD6, 0x27, 0x28), 1000)):
            near = sum(n for n, c in colours if all(abs(a - b) < 8 for a, b in zip(c, colour)))
            self.assertGreater(near, least, f"pixels of colour {colour} in the screenshot")


class BatchScanTest(ScanCase):
    """Small batches: broken workbooks among good ones, a resume inside a batch, compressed parts."""

    def test_batches_resume_inside_one_and_compressed_parts(self):
        out = os.path.join(self.tmp, "out")
        # Four workbooks a task: the broken ones share batches with good ones and fail alone.
        self.scan("--workers", "1", "--batch-files", "4", "--out", "out", "corpus")
        # Every batch writes a part: records, errors or both (a batch of broken files only errors).
        parts = {re.sub(r"\.jsonl.*", "", p) for sub in ("formulas", "errors") for p in os.listdir(os.path.join(out, sub))}
        self.assertGreaterEqual(len(parts), len(self.paths) // 4)
        self.assert_same_as_tool(out)
        self.assert_summary(read_summary(out))
        with open(os.path.join(out, "done.jsonl"), "rb") as f:
            done = f.read().splitlines(keepends=True)

        # Stopped after two of a batch's four workbooks were recorded as done: the
        # batch's part holds all four; the next run keeps the first two's records
        # only, and reads the other two and every later workbook again.
        by_part = collections.defaultdict(list)
        for i, line in enumerate(done):
            by_part[json.loads(line)["part"]].append(i)
        batch = [ix for ix in by_part.values() if len(ix) == 4][-1]
        with open(os.path.join(out, "done.jsonl"), "wb") as f:
            f.write(b"".join(done[: batch[1] + 1]))
        again = self.scan("--workers", "1", "--batch-files", "4", "--out", "out", "corpus")
        run = read_summary(out)["this_run"]
        self.assertEqual(run["read"] + run["failed"], len(done) - batch[1] - 1, again.stdout)
        self.assert_same_as_tool(out)
        self.assert_lines_as_tool(out)
        self.assert_summary(read_summary(out))

        # The same scan with zstd parts reads back as the same records and errors.
        zout = os.path.join(self.tmp, "zout")
        self.scan("--workers", "1", "--batch-files", "4", "--compress", "zstd", "--out", "zout", "corpus")
        self.assertTrue(all(p.endswith(".jsonl.zst") for p in os.listdir(os.path.join(zout, "formulas"))))
        self.assertEqual(scan_output(zout), scan_output(out))
        # Local workers sent the workbooks' bytes write nothing themselves: the same records.
        self.scan("--workers", "2", "--batch-files", "4", "--send", "bytes", "--out", "bout", "corpus")
        self.assertEqual(read_summary(os.path.join(self.tmp, "bout"))["this_run"]["send"], "bytes")
        self.assertEqual(scan_output(os.path.join(self.tmp, "bout")), scan_output(out))
        # A folder of compressed parts is not resumed with plain ones.
        run = subprocess.run([SCAN, "--workers", "1", "--out", "zout", "corpus"], cwd=self.tmp, capture_output=True,
                             text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--compress", run.stderr)


def die_on_marked(workbooks, *args):
    """A task that kills its worker process when its batch holds one workbook, as a crash in the reader would."""
    if any(os.path.basename(name) == "kills-its-worker.xlsx" for name, _, _ in workbooks):
        os._exit(3)
    from formula_tokenizer.scan import task

    return task.read_batch(workbooks, *args)


class WorkerDeathTest(unittest.TestCase):
    def test_a_worker_that_dies_fails_its_workbook_alone(self):
        from formula_tokenizer import scan

        tmp = tempfile.mkdtemp(prefix="formula-scan-death-")
        self.addCleanup(shutil.rmtree, tmp, True)
        corpus = os.path.join(tmp, "corpus")
        os.makedirs(corpus)
        for name in ("a.xlsx", "kills-its-worker.xlsx", "b.xlsx"):
            two_sheet_workbook(os.path.join(corpus, name), f'<worksheet xmlns="{SHEET_NS}"/>')
        # One batch: it dies with its worker; then each of its workbooks is tried
        # alone on fresh workers, and the one that kills every worker fails.
        # With small batches the culprit shares a worker's queue with another batch,
        # which is sent again and read whole.
        for batch_files in (3, 1):
            out = os.path.join(tmp, f"out-{batch_files}")
            with self.subTest(batch_files=batch_files):
                summary, status = scan.run_scan([corpus], out, workers=1, batch_files=batch_files, task=die_on_marked,
                                                quiet=True)
                self.assertEqual(status, 1)
                self.assertEqual(summary["workbooks"]["read"], 2)
                self.assertEqual(summary["formulas"]["total"], 4)
                self.assertEqual(summary["workbooks"]["failed_by_reason"], {"workerDied": 1})
                errors = [json.loads(line) for line in part_lines(out, "errors")]
                self.assertEqual([(e["file"], e["reason"]) for e in errors],
                                 [(os.path.join(corpus, "kills-its-worker.xlsx"), "workerDied")])


class SchedulerScanTest(ScanCase):
    """The same scan through a scheduler and two workers started on their own, as on a cluster."""

    def start(self, *args, cwd=None):
        proc = subprocess.Popen(list(args), cwd=cwd or self.tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)  # the nanny and the worker it started
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def test_scan_through_a_scheduler(self):
        dask_cli = shutil.which("dask") or "/usr/bin/dask"
        if not os.path.exists(dask_cli):
            self.skipTest("the dask command is missing (Debian's python3-distributed installs it)")
        info = os.path.join(self.tmp, "scheduler.json")
        self.start(dask_cli, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file", info)
        deadline = time.monotonic() + TIMEOUT
        address = None
        while address is None:
            self.assertLess(time.monotonic(), deadline, "the scheduler did not start")
            try:
                with open(info, encoding="utf-8") as f:
                    address = json.load(f)["address"]
            except (OSError, ValueError, KeyError):  # not there yet, or still being written
                time.sleep(0.2)
        self.assertTrue(address.startswith("tcp://127.0.0.1:"), address)
        for n in range(2):
            # In another folder than the client: the workers find the files by absolute paths. Each in one of
            # its own, with its scratch files there too, never shared with another test's workers.
            folder = os.path.join(self.tmp, f"worker-{n}")
            os.mkdir(folder)
            self.start(dask_cli, "worker", "--scheduler-file", info, "--host", "127.0.0.1", "--nthreads", "1",
                       "--no-dashboard", "--death-timeout", "120", "--local-directory", folder, cwd=folder)
        from distributed import Client

        with Client(address, timeout=120) as client:
            client.wait_for_workers(2, timeout=TIMEOUT)
        # The workers get each workbook's bytes from the client and send the records back,
        # as they would on machines of their own; the client writes them plain or as they came.
        for out, extra in (("out", []), ("zout", ["--compress", "zstd"])):
            self.scan("--scheduler", address, "--send", "bytes", "--out", out, *extra, "corpus")
            self.assertEqual(read_summary(os.path.join(self.tmp, out))["this_run"]["send"], "bytes")
            self.assert_same_as_tool(os.path.join(self.tmp, out))
            self.assert_summary(read_summary(os.path.join(self.tmp, out)))
        # Workers on this machine see the output folder: by default they write the parts themselves.
        self.scan("--scheduler", address, "--out", "shared", "corpus")
        self.assertEqual(read_summary(os.path.join(self.tmp, "shared"))["this_run"]["send"], "path")
        self.assert_lines_as_tool(os.path.join(self.tmp, "shared"))


@unittest.skipUnless(FIXTURES, "needs FTOK_FIXTURES")
class PasswordScanTest(unittest.TestCase):
    """The run's password, from the environment or a file, reaches the workers."""

    def test_password(self):
        with tempfile.TemporaryDirectory(prefix="formula-scan-test-") as tmp:
            corpus = os.path.join(tmp, "corpus")
            os.makedirs(corpus)
            for name in ("formulas.xlsx", "encrypted-agile.xlsx"):
                shutil.copy(os.path.join(FIXTURES, name), os.path.join(corpus, name))
            with open(os.path.join(tmp, "password"), "w", encoding="utf-8") as f:
                f.write("wrong\n")
            # One password a line, each tried in turn; blank lines are none.
            with open(os.path.join(tmp, "passwords"), "w", encoding="utf-8") as f:
                f.write("wrong\n\nalso-wrong\r\ntokenize\n")
            for out, args, env, status in (("right", [], {"FORMULA_SCAN_PASSWORD": "tokenize"}, 0),
                                           ("refused", ["--password-file", "password"], {}, 1),
                                           ("several", ["--password-file", "passwords"], {}, 0)):
                run = subprocess.run([SCAN, "--workers", "1", "--out", out, *args, "corpus"], cwd=tmp,
                                     capture_output=True, text=True, timeout=TIMEOUT, env={**os.environ, **env})
                self.assertEqual(run.returncode, status, run.stderr)
                # No password is ever written, neither to the terminal nor to the output folder.
                written = run.stdout + run.stderr
                for folder, _, names in os.walk(os.path.join(tmp, out)):
                    for name in names:
                        with open(os.path.join(folder, name), "rb") as f:
                            written += f.read().decode("utf-8", "replace")
                for password in ("wrong", "also-wrong", "tokenize"):
                    self.assertNotIn(password, written.replace("wrongPassword", ""), out)
                got = scan_output(os.path.join(tmp, out))
                plain, encrypted = (got[os.path.join("corpus", n)] for n in ("formulas.xlsx", "encrypted-agile.xlsx"))
                if status == 0:
                    self.assertEqual([r["formula"] for r in encrypted[0]], [r["formula"] for r in plain[0]])
                    self.assertEqual(encrypted[1], [])
                else:
                    self.assertEqual([e["reason"] for e in encrypted[1]], ["wrongPassword"])
            self.assertNotIn("tokenize", run.args)


class CheckScanTest(unittest.TestCase):
    """--check: each workbook's findings as formula-check gives them, counted in the summary and the report."""

    def test_findings_beside_the_formulas(self):
        with tempfile.TemporaryDirectory(prefix="formula-scan-test-") as tmp:
            corpus = os.path.join(tmp, "corpus")
            os.makedirs(corpus)
            for name in sorted(os.listdir(CHECK_FIXTURES)):
                if name.endswith(EXTENSIONS):
                    shutil.copy(os.path.join(CHECK_FIXTURES, name), os.path.join(corpus, name))
            with open(os.path.join(corpus, "broken.xlsx"), "wb") as f:
                f.write(b"not a workbook")
            paths = sorted(os.path.join("corpus", n) for n in os.listdir(corpus) if n != "broken.xlsx")
            tool = subprocess.run([CHECK, "--format", "json", *paths], cwd=tmp, capture_output=True, timeout=TIMEOUT)
            self.assertEqual(tool.returncode, 1, tool.stderr)  # the planted errors are found
            expected = tool.stdout.splitlines(keepends=True)
            by_kind = collections.Counter(json.loads(line)["kind"] for line in expected)
            by_file = collections.Counter(json.loads(line)["file"] for line in expected)

            def scan(out, *args, check=True):
                run = subprocess.run([SCAN, *(["--check"] if check else []), "--out", out, *args, "corpus"], cwd=tmp,
                                     capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(run.returncode, 1, run.stderr)  # the broken file
                return read_summary(os.path.join(tmp, out))

            # The workers write the findings; then the client, from what workers sent back compressed.
            summaries = {}
            for out, args in (("path", ["--workers", "2", "--batch-files", "2"]),
                              ("bytes", ["--workers", "1", "--send", "bytes", "--compress", "zstd"])):
                s = summaries[out] = scan(out, *args)
                self.assertEqual(collections.Counter(part_lines(os.path.join(tmp, out), "findings")),
                                 collections.Counter(expected), out)
                c = s["findings"]
                self.assertEqual(c["workbooks_checked"], len(paths))  # the broken file is not counted
                self.assertEqual(c["total"], len(expected))
                self.assertEqual(c["by_kind"], dict(by_kind))
                self.assertEqual(c["workbooks_with_findings"], len(by_file))
                self.assertEqual(dict(c["most_in"]), dict(by_file))
                scores = [t["score"] for t in c["top"]]
                self.assertEqual(scores, sorted(scores, reverse=True))
                self.assertEqual(max(scores), max(json.loads(line)["score"] for line in expected))

            # Resumed: nothing read again, the findings kept as they were and still counted.
            before = part_lines(os.path.join(tmp, "path"), "findings")
            again = scan("path", "--workers", "1")
            self.assertEqual(again["this_run"]["read"], 0)
            self.assertEqual(again["findings"], summaries["path"]["findings"])
            self.assertEqual(part_lines(os.path.join(tmp, "path"), "findings"), before)
            with open(os.path.join(tmp, "path", "report.html"), encoding="utf-8") as f:
                html = f.read()
            self.assertIn("Findings by kind", html)
            self.assertIn("Most surprising findings", html)
            # A scan without --check says nothing of findings and makes no folder for them.
            plain = scan("plain", "--workers", "1", check=False)
            self.assertIsNone(plain["findings"])
            self.assertFalse(os.path.exists(os.path.join(tmp, "plain", "findings")))


class MacroScanTest(unittest.TestCase):
    def test_macro_sheets_entries_and_indicators_are_counted(self):
        from formula_tokenizer import scan

        tmp = tempfile.mkdtemp(prefix="formula-scan-macros-")
        self.addCleanup(shutil.rmtree, tmp, True)
        corpus = os.path.join(tmp, "corpus")
        os.makedirs(corpus)
        # SYLK files written here: a macro sheet run on opening, with a URL and
        # a command line; a worksheet without macros.
        with open(os.path.join(corpus, "macro.slk"), "wb") as f:
            f.write(b'ID;PWXL;N;E\r\nO;E\r\nNN;NAuto_Open;ER1C1\r\n'
                    b'C;Y1;X1;EEXEC("cmd /c start http://example.invalid/a")\r\nC;Y2;X1;EHALT()\r\nE\r\n')
        with open(os.path.join(corpus, "plain.slk"), "wb") as f:
            f.write(b"ID;PWXL;N;E\r\nC;Y1;X1;E1+1\r\nE\r\n")
        summary, status = scan.run_scan([corpus], os.path.join(tmp, "out"), workers=1, quiet=True, macros=True)
        self.assertEqual(status, 0)
        self.assertEqual(summary["macros"], {
            "workbooks_counted": 2, "workbooks_with_macro_sheets": 1, "macro_sheets": 1,
            "workbooks_with_hidden_sheets": 0, "hidden_sheets": 0, "workbooks_with_auto_entries": 1,
            "auto_entries": 1, "workbooks_with_indicators": 1, "indicators": 3})
        from formula_tokenizer.scan.stats import format_summary
        self.assertIn("Excel 4.0 macros: 1 macro sheets in 1 of 2 workbooks", format_summary(summary))
        summary, _ = scan.run_scan([corpus], os.path.join(tmp, "out-plain"), workers=1, quiet=True)
        self.assertIsNone(summary["macros"])


class StandardInputTest(unittest.TestCase):
    def test_dash_is_refused_in_one_line_before_anything_is_read_or_written(self):
        tmp = tempfile.mkdtemp(prefix="scan-stdin-")
        self.addCleanup(shutil.rmtree, tmp)
        with open(os.path.join(FIXTURES, "formulas.xlsx"), "rb") as workbook:
            run = subprocess.run([SCAN, "--workers", "1", "--out", "out", "-"], cwd=tmp, stdin=workbook,
                                 capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertIn("standard input", run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(tmp, "out")))


class DiscoveryTest(unittest.TestCase):
    """Finding the workbooks as the scan goes: each once, however the arguments overlap."""

    def test_overlapping_arguments_missing_paths_and_earlier_runs(self):
        root = tempfile.mkdtemp(prefix="discovery-")
        self.addCleanup(shutil.rmtree, root)
        files = {"a.xlsx": b"a", "Sub/b.XLSB": b"bb", "Sub/c.txt": b"c", "Sub/deeper/d.ods": b"d", "e.xls": b"e"}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        sub = os.path.join(root, "Sub")
        os.symlink(os.path.join(root, "nowhere.xlsx"), os.path.join(sub, "dangling.xlsx"))  # passed over quietly
        st = os.stat(os.path.join(root, "a.xlsx"))
        done = {  # earlier runs: a.xlsx as it is, e.xls since changed
            os.path.join(root, "a.xlsx"): (st.st_size, st.st_mtime_ns),
            os.path.join(root, "e.xls"): (99, 0),
        }
        warnings = []
        # The subfolder before its parent, a file inside a given folder, the
        # root twice in two spellings, and a path that is not there.
        args = [sub, os.path.join(root, "a.xlsx"), root, os.path.join(sub, ".."), os.path.join(root, "missing.xlsx")]
        discovery = Discovery(args, done, warnings.append)
        todo = discovery.count_todo()
        found = [wb.path for wb in discovery]
        self.assertEqual(sorted(os.path.relpath(p, root) for p in found), ["Sub/b.XLSB", "Sub/deeper/d.ods"])
        self.assertEqual(found[0], os.path.join(sub, "b.XLSB"))  # the arguments' order, each folder's files first
        self.assertEqual(todo, len(found) + 2)  # the missing path and the dangling link, counted by their names
        self.assertEqual((discovery.found, discovery.already, discovery.changed), (4, 2, 1))
        self.assertEqual(dict(discovery.skipped), {".txt": 1})
        self.assertEqual(discovery.problems, 1)
        self.assertEqual(len(warnings), 2)
        self.assertTrue(any("e.xls changed" in w for w in warnings), warnings)
        self.assertTrue(any("missing.xlsx" in w for w in warnings), warnings)

    def test_batches_shrink_towards_the_end_and_keep_their_byte_limit(self):
        workbooks = [Workbook(f"w{i}", 10, 0) for i in range(100)] + [Workbook("big", 1000, 0), Workbook("last", 10, 0)]
        cut = Batches(workbooks, 8, 100, expected=len(workbooks))
        cut.parallel = 2
        sizes = [len(b) for b in cut]
        self.assertEqual([wb for b in Batches(workbooks, 8, 100, len(workbooks)) for wb in b], workbooks)
        self.assertEqual(sizes[:5], [8] * 5)  # full while plenty are left
        self.assertEqual(sizes[-3:], [1, 1, 1])  # the big one alone, and single ones at the very end
        self.assertEqual(sum(sizes), len(workbooks))
        # Files added since the count: the ten expected in shrinking batches, then full ones again.
        more = Batches(workbooks, 8, 10_000, expected=10)
        self.assertEqual([len(b) for b in more], [5, 2, 1, 1, 1] + [8] * 11 + [4])


if __name__ == "__main__":
    unittest.main()
