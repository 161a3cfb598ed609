"""formula-scan refuses a Dask cluster whose worker imports another version of
formula_tokenizer than the client.

The worker's version is a copy of the built package whose _version.py says
another version: a second install, as on a worker machine that was not
updated, without a second build. Environment (set by ctest): FTOK_SCAN (the
formula-scan launcher), FTOK_FIXTURES, and a PYTHONPATH that finds
formula_tokenizer.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import formula_tokenizer

SCAN = os.environ.get("FTOK_SCAN", "formula-scan")
FIXTURES = os.environ.get("FTOK_FIXTURES", "")
DASK = shutil.which("dask") or "/usr/bin/dask"
TIMEOUT = 300


class ClusterVersionTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(DASK):
            self.skipTest("the dask command is missing (Debian's python3-distributed installs it)")
        self.tmp = tempfile.mkdtemp(prefix="formula-scan-version-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def start(self, *args, env=None):
        proc = subprocess.Popen(list(args), cwd=self.tmp, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        self.addCleanup(self.stop, proc)

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)  # the nanny and the worker it started
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def other_version(self, version):
        """A copy of the package this test imports, saying it is version."""
        parent = os.path.join(self.tmp, "other")
        package = os.path.join(parent, "formula_tokenizer")
        shutil.copytree(os.path.dirname(formula_tokenizer.__file__), package,
                        ignore=shutil.ignore_patterns("__pycache__"))
        with open(os.path.join(package, "_version.py"), "w", encoding="utf-8") as f:
            f.write(f"__version__ = {version!r}\n")
        return parent

    def test_a_worker_of_another_version_is_refused(self):
        other = "0.0.1-other"
        self.assertNotEqual(formula_tokenizer.__version__, other)
        info = os.path.join(self.tmp, "scheduler.json")
        self.start(DASK, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file", info)
        env = dict(os.environ, PYTHONPATH=self.other_version(other))
        self.start(DASK, "worker", "--scheduler-file", info, "--host", "127.0.0.1", "--nthreads", "1",
                   "--no-dashboard", "--death-timeout", "120", "--local-directory", self.tmp, env=env)
        deadline = time.monotonic() + TIMEOUT
        address = None
        while address is None:
            self.assertLess(time.monotonic(), deadline, "the scheduler did not start")
            try:
                with open(info, encoding="utf-8") as f:
                    address = json.load(f)["address"]
            except (OSError, ValueError, KeyError):  # not there yet, or still being written
                time.sleep(0.2)
        from distributed import Client

        with Client(address, timeout=120) as client:
            client.wait_for_workers(1, timeout=TIMEOUT)
        workbook = os.path.join(FIXTURES, "binary.xlsb")
        out = os.path.join(self.tmp, "out")
        run = subprocess.run([SCAN, "--scheduler", address, "--out", out, workbook],
                             capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn(f"same formula_tokenizer as this client, {formula_tokenizer.__version__}", run.stderr)
        self.assertIn(f"imports {other}", run.stderr)
        self.assertEqual(os.listdir(os.path.join(out, "formulas")), [], "the scan started")


if __name__ == "__main__":
    unittest.main()
