"""setup.py in a python that lacks what the build runs on (setuptools, or
wheel for bdist_wheel in setuptools before 70.1), as a pyenv python first on
PATH is: a message naming that interpreter and Debian's, not "invalid
command 'bdist_wheel'". Nothing is built: the check comes first."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]


def run_setup(hidden: str, *command: str) -> subprocess.CompletedProcess:
    """setup.py COMMAND with the package `hidden` made unimportable."""
    with tempfile.TemporaryDirectory() as shim:
        if hidden:
            (Path(shim) / hidden).mkdir()
            (Path(shim) / hidden / "__init__.py").write_text(f"raise ImportError('no {hidden} in this python')\n")
        env = dict(os.environ, PYTHONPATH=shim, PYTHONDONTWRITEBYTECODE="1")
        return subprocess.run([sys.executable, "setup.py", *command], cwd=SOURCE, env=env,
                              capture_output=True, text=True, timeout=120)


class MissingBuildTools(unittest.TestCase):
    def test_a_missing_tool_is_named_with_the_interpreter_and_the_way_out(self):
        try:
            import setuptools.command.bdist_wheel  # noqa: F401  (setuptools >= 70.1 needs no wheel)
            wheel_cases = []
        except ImportError:
            wheel_cases = [("wheel", "bdist_wheel"), ("wheel", "dist_info")]  # pip asks for the metadata first
        for hidden, command in [("setuptools", "bdist_wheel"), *wheel_cases]:
            with self.subTest(hidden=hidden, command=command):
                result = run_setup(hidden, command)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn("invalid command", result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertIn(f"cannot be built by {sys.executable}", result.stderr)
                self.assertIn(f"it lacks {hidden}", result.stderr)
                self.assertIn("/usr/bin/python3 -m venv --system-site-packages", result.stderr)
                self.assertIn(f"{sys.executable} -m pip install {hidden}", result.stderr)

    def test_the_long_description_is_the_readme_s_opening(self):
        result = run_setup("", "--long-description")
        self.assertEqual(result.returncode, 0, result.stderr)
        readme = (SOURCE / "README.md").read_text(encoding="utf-8")
        self.assertTrue(readme.startswith(result.stdout.split("\n\nThe programs, the libraries")[0]), result.stdout)
        self.assertIn("tokenizer", result.stdout)
        self.assertNotIn("## ", result.stdout)
        self.assertNotIn("![", result.stdout)
        self.assertLess(len(result.stdout), len(readme) / 2)

    def test_what_needs_no_wheel_runs_without_it(self):
        result = run_setup("wheel", "--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout.strip().splitlines()[-1], r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
