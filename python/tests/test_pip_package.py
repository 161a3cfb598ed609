"""The Python package as pip builds and installs it, in fresh virtual
environments of Debian's python3 (--system-site-packages, so that setuptools,
Dask and the rest come from Debian's packages; pip reaches no index).

One build serves every check: `pip install .` from a copy of the source as a
clean clone has it (no build tree), then `pip wheel .` in the same copy, which
finds its CMake build done. The wheel goes into a second environment and is
used from a folder with neither source nor build tree.

Environment (set by ctest): FTOK_SOURCE (the source tree, a git checkout),
FTOK_TOOL (formula-tokenize), FTOK_FIXTURES (the reader's fixture workbooks).
"""

import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

SOURCE = Path(os.environ.get("FTOK_SOURCE", Path(__file__).resolve().parents[2]))
TOOL = os.environ.get("FTOK_TOOL", "formula-tokenize")
FIXTURES = Path(os.environ.get("FTOK_FIXTURES", SOURCE / "tests" / "workbook" / "fixtures"))
PYTHON = "/usr/bin/python3"
TIMEOUT = 1500  # one build of the libraries and the module on a loaded two-core machine

# Nothing of this build's environment reaches pip's: no PYTHONPATH to the
# build tree, bytecode written as an installing user's pip writes it, and no
# pip settings of this machine's (no wheel folder to take packages from).
ENV = {k: v for k, v in os.environ.items()
       if k not in ("PYTHONPATH", "PYTHONDONTWRITEBYTECODE", "VIRTUAL_ENV") and not k.startswith("PIP_")}
ENV.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")

CHECK = r"""
import sys, formula_tokenizer as ft
assert ft.__file__.startswith(sys.prefix), ft.__file__
print(ft.__version__)
assert [t.value for t in ft.tokenize("=1+2")] == ["1", "+", "2"]
records = list(ft.read_workbook(sys.argv[1]))
assert records and all(r.formula for r in records), records
"""


def run(*args, cwd, ok=True):
    result = subprocess.run([str(a) for a in args], cwd=cwd, env=ENV, capture_output=True, text=True,
                            timeout=TIMEOUT)
    if ok and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


def make_venv(path):
    run(PYTHON, "-m", "venv", "--system-site-packages", path, cwd=path.parent)
    run(path / "bin" / "pip", "--version", cwd=path.parent)  # pip's own bytecode, before the snapshot
    return path


def tree(path):
    return {p.relative_to(path) for p in path.rglob("*")}


def leftovers(before, after):
    """What is new in after, but for bytecode Python wrote into folders that were there before."""
    def cache(p):
        return (p.name == "__pycache__" and p.parent in before) or (p.parent.name == "__pycache__" and p.parent.parent in before)

    return sorted(str(p) for p in after - before if not cache(p))


class PipPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (SOURCE / ".git").exists():
            raise unittest.SkipTest(f"{SOURCE} is no git checkout: its clean copy is made from git's file list")
        cls.tmp = Path(tempfile.mkdtemp(prefix="ftok-pip-"))
        # The clone's files as they are in the working tree, new ones not yet committed included.
        cls.src = cls.tmp / "src"
        files = run("git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard",
                    cwd=cls.tmp).stdout.split("\0")
        for name in filter(None, files):
            if (SOURCE / name).is_file():
                (cls.src / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SOURCE / name, cls.src / name)
        cls.venv = make_venv(cls.tmp / "venv")
        cls.before = tree(cls.venv)
        cls.installed = run(cls.venv / "bin" / "pip", "install", "--no-build-isolation", ".", cwd=cls.src)
        run(cls.venv / "bin" / "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", cls.tmp / "wheels", ".",
            cwd=cls.src)
        (cls.wheel,) = (cls.tmp / "wheels").glob("formula_tokenizer-*.whl")
        cls.version = run(TOOL, "--version", cwd=cls.tmp).stdout.split()[-1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check_package(self, venv):
        """The module imports from the environment and reads a workbook; formula-scan runs from its bin/."""
        work = self.tmp / f"work-{venv.name}"  # neither source nor build tree
        work.mkdir()
        out = run(venv / "bin" / "python", "-c", CHECK, FIXTURES / "formulas.xlsx", cwd=work)
        self.assertEqual(out.stdout.strip(), self.version)
        self.assertIn("--scheduler", run(venv / "bin" / "formula-scan", "--help", cwd=work).stdout)
        return work

    def test_install_from_a_clean_copy_then_uninstall(self):
        self.check_package(self.venv)
        run(self.venv / "bin" / "pip", "uninstall", "-y", "formula-tokenizer", cwd=self.tmp)
        self.assertEqual(leftovers(self.before, tree(self.venv)), [])

    def test_wheel_in_another_environment_with_the_scan_extra(self):
        with zipfile.ZipFile(self.wheel) as whl:
            names = {n for n in whl.namelist() if not re.match(r"formula_tokenizer-[^/]*\.dist-info/", n)}
            metadata = whl.read(f"formula_tokenizer-{self.version}.dist-info/METADATA").decode()
        # The package's files as the source has them, the built ones in place of their templates.
        package = run("git", "-C", SOURCE, "ls-files", "--cached", "--others", "--exclude-standard",
                      "python/formula_tokenizer", cwd=self.tmp).stdout.split()
        expected = {p.removeprefix("python/").removesuffix(".in") for p in package}
        self.assertEqual({re.sub(r"_core\..*\.so$", "_core.so", n) for n in names},
                         expected | {"formula_tokenizer/_core.so"})
        self.assertIn(f"Version: {self.version}\n", metadata)
        # The summary is the short description; the long one the README's opening, not the manual.
        self.assertRegex(metadata, r"\nSummary: Spreadsheet formulas[^\n]*\n")
        self.assertIn("Description-Content-Type: text/markdown\n", metadata)
        body = metadata.split("\n\n", 1)[1]
        self.assertIn("# Formula tokenizer", body)
        self.assertLess(len(body), 8000)

        venv = make_venv(self.tmp / "wheel-venv")
        # The extra's packages are Debian's (python3-distributed, -tqdm, -zstandard), seen through the system site.
        run(venv / "bin" / "pip", "install", f"{self.wheel}[scan]", cwd=self.tmp)
        work = self.check_package(venv)
        scan = run(venv / "bin" / "formula-scan", "--workers", "1", "--out", "out",
                   FIXTURES / "formulas.xlsx", cwd=work)
        self.assertIn("Formulas per workbook", scan.stdout)

    def test_sdist_holds_the_build_s_sources_alone(self):
        run(PYTHON, "-m", "build", "--sdist", "--no-isolation", "-o", self.tmp / "sdist", cwd=self.src)
        (sdist,) = (self.tmp / "sdist").glob("formula-tokenizer-*.tar.gz")
        with tarfile.open(sdist) as tar:
            tar.extractall(self.tmp / "sdist")
            names = [n.split("/", 1)[1] for n in tar.getnames() if "/" in n]
        self.assertEqual({n.split("/")[0] for n in names},
                         {"CMakeLists.txt", "MANIFEST.in", "PKG-INFO", "README.md", "pyproject.toml", "setup.cfg",
                          "setup.py", "formula_tokenizer.egg-info", "cmake", "tokenizer", "workbook", "output", "analysis", "python"})
        self.assertEqual([n for n in names if any(p in ("tests", "__pycache__") or p.startswith("build") for p in n.split("/"))], [])
        # Everything the build names is there: CMake generates the build of the module without complaint.
        unpacked = self.tmp / "sdist" / sdist.name.removesuffix(".tar.gz")
        run("cmake", "-S", unpacked, "-B", self.tmp / "sdist-build", "-DFTOK_PYTHON_ONLY=ON", cwd=self.tmp)

    def test_a_machine_without_the_build_s_packages_is_told_which(self):
        empty = self.tmp / "no-pkg-config"
        empty.mkdir()
        result = subprocess.run(
            [self.venv / "bin" / "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", self.tmp / "none", "."],
            cwd=self.src, capture_output=True, text=True, timeout=TIMEOUT,
            env=dict(ENV, CXX="/nonexistent/c++", PKG_CONFIG_LIBDIR=str(empty), PKG_CONFIG_PATH=""))
        self.assertNotEqual(result.returncode, 0)
        output = result.stdout + result.stderr
        self.assertNotIn("CMake Error", output)
        match = re.search(r"sudo apt-get install (.*)", output)
        self.assertTrue(match, output)
        named = match.group(1).split()
        self.assertEqual(sorted(named), sorted(["g++", "libpcre2-dev", "libzip-dev", "libexpat1-dev", "libgsf-1-dev",
                                                "libzstd-dev"]))
        deps = (SOURCE / "scripts" / "deps.sh").read_text()
        packages = re.search(r"FTOK_PACKAGES=\((.*?)\n\)", deps, re.S).group(1)
        listed = {w for line in packages.splitlines() for w in line.split("#")[0].split()}
        self.assertLessEqual(set(named), listed)


if __name__ == "__main__":
    unittest.main()
