"""pip's build of the Python package formula_tokenizer (pyproject.toml names
setuptools as the backend; this file is its build step).

CMake builds the extension _core with the project's libraries linked in
statically, the same target the CMake build makes, in a build tree of its own
(build-pip/, kept for the next run); `cmake --install --component python`
then lays the package out (the extension, __init__.py and its stubs,
py.typed, _version.py, the scan package) where setuptools puts it into the
wheel, so the package holds what `cmake --install` installs and nothing else.

The version is the one project() gives in CMakeLists.txt, read from there;
the long description is the README's opening, not the whole manual.
"""

import importlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent


def missing_build_tools(tools: list) -> str:
    """What to do when the python running this build lacks setuptools or
    wheel: pip runs the build in its own interpreter, which with pyenv and the
    like is not Debian's, whatever packages Debian has."""
    names = " and ".join(tools)
    return (
        f"formula_tokenizer cannot be built by {sys.executable} (Python {sysconfig.get_python_version()}): "
        f"it lacks {names}, which the build runs on.\n"
        "Build with Debian's python, which has them (python3-setuptools, python3-wheel):\n"
        "  /usr/bin/python3 -m venv --system-site-packages ~/ftok && . ~/ftok/bin/activate\n"
        '  pip install --no-build-isolation ".[scan]"\n'
        f"or give this python what it lacks: {sys.executable} -m pip install {' '.join(tools)}\n"
        "(docs/python.md: Installing the Python package with pip)."
    )


try:
    from setuptools import Extension, setup
    from setuptools.command.build_ext import build_ext
except ImportError:
    sys.exit(missing_build_tools(["setuptools"]))


def wheel_missing() -> bool:
    """Whether a wheel or its metadata is asked for (pip asks for the metadata
    first, which setuptools makes with bdist_wheel too) and nothing gives
    setuptools its bdist_wheel command (setuptools' own since 70.1, else the
    wheel package's): without this, the build ends in "invalid command
    'bdist_wheel'"."""
    if not {"bdist_wheel", "dist_info"} & set(sys.argv[1:]):
        return False
    for module in ("setuptools.command.bdist_wheel", "wheel.bdist_wheel"):
        try:
            importlib.import_module(module)
            return False
        except ImportError:
            pass
    return True

# What the build needs, named as the Debian packages scripts/deps.sh installs.
PKG_CONFIG_MODULES = {
    "libpcre2-16": "libpcre2-dev",
    "libzip": "libzip-dev",
    "expat": "libexpat1-dev",
    "libgsf-1": "libgsf-1-dev",
    "libzstd": "libzstd-dev",
}
PYBIND11_CONFIGS = ("/usr/lib/cmake/pybind11", "/usr/share/cmake/pybind11", "/usr/local/lib/cmake/pybind11")


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*FormulaTokenizer\s+VERSION\s+([0-9.]+)", text)
    if not match:
        sys.exit("setup.py: no project(FormulaTokenizer VERSION ...) in CMakeLists.txt")
    return match.group(1)


def long_description() -> str:
    """What the project is: the README up to its first picture or section
    (pictures and links into docs/ would not show on a package index)."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    opening = re.split(r"^(?:!\[|## )", text, maxsplit=1, flags=re.M)[0].rstrip()
    return opening + "\n\nThe programs, the libraries and this module are documented in the source's README.md and docs/.\n"


def pybind11_dir():
    """pybind11's CMake package: Debian's pybind11-dev, or a pybind11 this python imports."""
    for folder in PYBIND11_CONFIGS:
        if os.path.exists(os.path.join(folder, "pybind11Config.cmake")):
            return folder
    try:
        import pybind11
    except ImportError:
        return None
    return pybind11.get_cmake_dir()


def missing_packages() -> list:
    """The Debian packages whose programs, headers or pkg-config files this
    machine lacks, each with what was looked for."""
    missing = []
    for program, package in (("cmake", "cmake"), ("make", "make"), ("pkg-config", "pkg-config")):
        if not shutil.which(program):
            missing.append((package, f"the program {program}"))
    compiler = (shlex.split(os.environ.get("CXX", "")) or ["c++"])[0]  # CMake's choice: CXX, else c++
    if not shutil.which(compiler):
        missing.append(("g++", f"a C++ compiler, {compiler}"))
    if shutil.which("pkg-config"):
        for module, package in PKG_CONFIG_MODULES.items():
            if subprocess.run(["pkg-config", "--exists", module]).returncode != 0:
                missing.append((package, f"pkg-config's {module}.pc"))
    if not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")):
        missing.append(("python3-dev", f"Python.h for python {sysconfig.get_python_version()}"))
    if pybind11_dir() is None:
        missing.append(("pybind11-dev", "pybind11's CMake package"))
    return missing


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        missing = missing_packages()
        if missing:
            names = " ".join(package for package, _ in missing)
            what = "".join(f"  {package}: {why}\n" for package, why in missing)
            sys.exit(
                f"formula_tokenizer cannot be built on this machine; it lacks\n{what}"
                f"On Debian: sudo apt-get install {names}\n"
                "(scripts/deps.sh lists every package the project needs.)"
            )
        build = Path(self.build_temp).resolve() / "cmake"
        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DFTOK_PYTHON_ONLY=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11_dir()}",
            "-DFTOK_PYTHON_INSTALL_DIR=.",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_core", "-j", jobs], check=True)
        # Laid out fresh each time, so that nothing an earlier build left stays in.
        with tempfile.TemporaryDirectory(dir=self.build_temp) as stage:
            subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix", stage, "--strip"],
                           check=True, stdout=subprocess.DEVNULL)
            shutil.rmtree(package, ignore_errors=True)
            shutil.copytree(os.path.join(stage, "formula_tokenizer"), package)


if wheel_missing():
    sys.exit(missing_build_tools(["wheel"]))

setup(
    version=project_version(),
    long_description=long_description(),
    long_description_content_type="text/markdown",
    # The package comes whole from CMake's install: setuptools finds none itself.
    packages=[],
    py_modules=[],
    ext_modules=[Extension("formula_tokenizer._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside CMake's build/, not inside it.
    options={"build": {"build_base": "build-pip"}},
)
