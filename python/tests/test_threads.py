"""tokenize() lets other threads run while it parses."""

import sys
import threading
import unittest

import formula_tokenizer as ft


class GilTest(unittest.TestCase):
    def test_other_threads_run_during_a_parse(self):
        # With a switch interval far longer than the test, the interpreter
        # never takes the GIL from a running thread: the watcher can only run
        # while the main thread is inside tokenize() if the parse releases it.
        # The watcher gives the GIL up in time.sleep(0), so the main thread
        # always gets it back.
        formula = "=" + "+".join(f"SUM(A{i}:B{i},{i})" for i in range(200_000))
        state = {"parsing": False, "seen": False, "stop": False}

        def watch():
            import time
            while not state["stop"]:
                if state["parsing"]:
                    state["seen"] = True
                time.sleep(0)

        saved = sys.getswitchinterval()
        sys.setswitchinterval(1000)
        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            for _ in range(5):  # a loaded machine may not wake the watcher in time once
                state["parsing"] = True
                ft.tokenize(formula)
                state["parsing"] = False
                if state["seen"]:
                    break
        finally:
            state["stop"] = True
            watcher.join()
            sys.setswitchinterval(saved)
        self.assertTrue(state["seen"], "no other thread ran while tokenize() parsed")

    def test_threads_get_the_same_results(self):
        formulas = [f'=IF(A{i}>{i},"{"é" * (i % 5)}😀",SUM(B1:B{i}))' for i in range(2000)]
        expected = [ft.tokenize(f) for f in formulas]
        results = {}

        def work(n):
            results[n] = [ft.tokenize(f) for f in formulas]

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for n in range(4):
            self.assertEqual(results[n], expected)


if __name__ == "__main__":
    unittest.main()
