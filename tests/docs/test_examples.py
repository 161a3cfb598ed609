"""The worked examples of README.md and docs/*.md, run: every line of a
```sh block that starts with "$ " is a command, run from the source folder
with build/bin/ standing for the programs as built, and the lines after it,
up to the next command or the block's end, are what it prints (standard
output and error together); a line "..." stands for any lines. The commands
of one block run in one shell, so `echo $?` sees the command before it.

  FTOK_BIN=build/bin python3 -m unittest -v test_examples
"""

import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("FTOK_BIN", SOURCE / "build" / "bin")).resolve()
MARK = "@@@ the example command ends here @@@"


def pages():
    return [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]


def examples(text: str):
    """Each block's commands with what they print: [(line, [(command, [expected])])]."""
    blocks = []
    for match in re.finditer(r"^```(?:sh|console)\n(.*?)^```", text, re.M | re.S):
        line = text.count("\n", 0, match.start()) + 1
        session = []
        for row in match.group(1).splitlines():
            if row.startswith("$ "):
                session.append((row[2:], []))
            elif session:
                session[-1][1].append(row)
        if session:
            blocks.append((line, session))
    return blocks


def matches(expected: list, actual: list) -> bool:
    """Whether actual reads as expected, each "..." standing for any lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and actual[0] == expected[0] and matches(expected[1:], actual[1:])


def run(session: list, home: str) -> list:
    script = "".join(f"{command.replace('build/bin/', f'{BIN}/')}\n__status=$?; echo '{MARK}'; (exit $__status)\n"
                     for command, _ in session)
    result = subprocess.run(["bash", "-c", script], cwd=SOURCE, capture_output=False, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=120,
                            env=dict(os.environ, HOME=home, TMPDIR=home, LC_ALL="C.UTF-8"))
    outputs, current = [], []
    for row in result.stdout.splitlines():
        if row == MARK:
            outputs.append(current)
            current = []
        else:
            current.append(row)
    return outputs


class Examples(unittest.TestCase):
    def test_every_example_prints_what_its_page_shows(self):
        found = 0
        for page in pages():
            for line, session in examples(page.read_text(encoding="utf-8")):
                found += 1
                with self.subTest(page=page.relative_to(SOURCE).as_posix(), line=line), \
                        tempfile.TemporaryDirectory() as home:
                    outputs = run(session, home)
                    self.assertEqual(len(outputs), len(session), outputs)
                    for (command, expected), actual in zip(session, outputs):
                        self.assertTrue(matches(expected, actual),
                                        f"$ {command}\nthe page shows:\n" + "\n".join(expected) +
                                        "\nit prints:\n" + "\n".join(actual))
        self.assertGreater(found, 0, "no example with a $ prompt in README.md or docs/")

    def test_the_matcher(self):
        for expected, actual, result in [
            (["a", "...", "d"], ["a", "b", "c", "d"], True),
            (["a", "...", "d"], ["a", "d"], True),
            (["a", "..."], ["a"], True),
            (["a", "...", "d"], ["a", "b"], False),
            (["a"], ["a", "b"], False),
            ([], [], True),
        ]:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(matches(expected, actual), result)


if __name__ == "__main__":
    unittest.main()
