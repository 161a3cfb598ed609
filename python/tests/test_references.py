"""Calls leave no objects or references behind."""

import gc
import sys
import tracemalloc
import unittest

import formula_tokenizer as ft

CALLS = 100_000


class ReferenceTest(unittest.TestCase):
    def test_no_growth_over_many_calls(self):
        formula = '=IF(A1>0,"é😀",{1,2})+x'
        tokens = ft.tokenize(formula)
        shared = [tokens[0].type, tokens[0].subtype, tokens[3].value, formula, ft.Token]
        counts = [sys.getrefcount(o) for o in shared]

        def run(calls=CALLS):
            for _ in range(calls):
                ft.tree(ft.tokenize(formula, "."))
                try:
                    ft.tokenize("")
                except ValueError:
                    pass
                try:
                    ft.tokenize(formula, "..")
                except ValueError:
                    pass

        run(1000)  # warm-up: caches and free lists reach their size
        gc.collect()
        objects = len(gc.get_objects())
        tracemalloc.start()
        try:
            before = tracemalloc.get_traced_memory()[0]
            run()
            gc.collect()
            grown = tracemalloc.get_traced_memory()[0] - before
        finally:
            tracemalloc.stop()
        # A token, text or list lost per call would be megabytes.
        self.assertLess(grown, 64 * 1024)
        self.assertLessEqual(len(gc.get_objects()), objects + 100)
        self.assertEqual([sys.getrefcount(o) for o in shared], counts)


if __name__ == "__main__":
    unittest.main()
