"""The module's own behaviour: token fields, tree texts, errors and types."""

import locale
import pickle
import unittest

import formula_tokenizer as ft
from formula_tokenizer import Token


def fields(tokens):
    return [(t.type, t.subtype, t.value, t.depth) for t in tokens]


class TokenizeTest(unittest.TestCase):
    def test_fields_of_each_token(self):
        cases = [
            ("=SUM(A1:B2, -3)", [
                ("Function", "Start", "SUM", 0), ("Operand", "Range", "A1:B2", 1), ("Argument", "", ",", 1),
                ("OperatorPrefix", "", "-", 1), ("Operand", "Number", "3", 1), ("Function", "Stop", "", 0)]),
            ('=IF((A1>=1),"x""y",{1;#N/A})%', [
                ("Function", "Start", "IF", 0), ("Subexpression", "Start", "", 1), ("Operand", "Range", "A1", 2),
                ("OperatorInfix", "Logical", ">=", 2), ("Operand", "Number", "1", 2),
                ("Subexpression", "Stop", "", 1), ("Argument", "", ",", 1), ("Operand", "Text", 'x"y', 1),
                ("Argument", "", ",", 1), ("Function", "Start", "ARRAY", 1), ("Function", "Start", "ARRAYROW", 2),
                ("Operand", "Number", "1", 3), ("Function", "Stop", "", 2), ("Argument", "", ",", 2),
                ("Function", "Start", "ARRAYROW", 2), ("Operand", "Error", "#N/A", 3),
                ("Function", "Stop", "", 2), ("Function", "Stop", "", 1), ("Function", "Stop", "", 0),
                ("OperatorPostfix", "", "%", 0)]),
            # Texts of every width come back as they went in, surrogate pairs
            # as one character and a lone surrogate as itself.
            ('="é€😀\ud800"&ñ', [("Operand", "Text", "é€😀\ud800", 0), ("OperatorInfix", "Concatenation", "&", 0),
                               ("Operand", "Range", "ñ", 0)]),
            ("=A1 B1", [("Operand", "Range", "A1", 0), ("OperatorInfix", "Intersection", "", 0),
                        ("Operand", "Range", "B1", 0)]),
            ("=1", []),
            ("SUM(1)", []),
        ]
        for formula, expected in cases:
            with self.subTest(formula=formula):
                self.assertEqual(fields(ft.tokenize(formula)), expected)

    def test_decimal_separator(self):
        def subtype(formula, *separator):
            return ft.tokenize(formula, *separator)[0].subtype

        self.assertEqual(subtype("='1,5'", "."), "Number")
        self.assertEqual(subtype("='1,5'", ","), "Range")
        self.assertEqual(subtype("='1,5'", None), "Number")
        self.assertEqual(subtype("='1,5'"), "Number")
        # None reads the C library's LC_NUMERIC at each call.
        saved = locale.setlocale(locale.LC_NUMERIC)
        try:
            locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
        except locale.Error:
            self.skipTest("the de_DE.UTF-8 locale is missing: ./test generates it")
        try:
            self.assertEqual(subtype("='1,5'"), "Range")
            self.assertEqual(subtype("='1,5'", "."), "Number")
        finally:
            locale.setlocale(locale.LC_NUMERIC, saved)
        self.assertEqual(subtype("='1,5'"), "Number")

    def test_tree_texts(self):
        tokens = ft.tokenize("=IF(A1,SUM(B1),(2))")
        self.assertEqual(ft.tree(tokens), ["|IF", "| |A1", "| |,", "| |SUM", "| | |B1", "| |", "| |,", "| |",
                                           "| | |2", "| |", "|"])
        self.assertEqual(ft.tree([]), [])
        # The levels come from the subtypes of the tokens given, as they are.
        self.assertEqual(ft.tree(tokens[3:]), ["|SUM", "| |B1", "|", "|,", "|", "| |2", "|", "|"])
        self.assertEqual(ft.tree(iter([Token("Operand", "Text", "é😀")])), ["|é😀"])

    def test_token_object(self):
        token = ft.tokenize("=SUM(A1)")[1]
        self.assertEqual(token, Token("Operand", "Range", "A1", 1, 5, 7))
        self.assertEqual(token, Token(type="Operand", subtype="Range", value="A1", depth=1, start=5, end=7))
        self.assertNotEqual(token, Token("Operand", "Range", "A1", 0, 5, 7))
        self.assertNotEqual(token, Token("Operand", "Range", "A1", 1, 4, 7))
        self.assertNotEqual(token, ("Operand", "Range", "A1", 1, 5, 7))
        self.assertEqual(hash(token), hash(Token("Operand", "Range", "A1", 1, 5, 7)))
        self.assertEqual(repr(token), "Token(type='Operand', subtype='Range', value='A1', depth=1, start=5, end=7)")
        self.assertEqual(pickle.loads(pickle.dumps(token)), token)
        self.assertEqual(Token("Operand", "", "x"), Token("Operand", "", "x", 0, 0, 0))
        with self.assertRaises(AttributeError):
            token.value = "B1"

    def test_positions_are_str_indexes(self):
        # Indexes count code points, so a character outside the Basic
        # Multilingual Plane counts one; the text is the one given, untrimmed.
        cases = [
            (" =SUM(A1:B2, -3)", ["SUM(", "A1:B2", ",", "-", "3", ")"]),
            ('	=😀1&"é😀"&{1;2}', ["😀1", "&", '"é😀"', "&", "{", "{", "1", ";", ";", ";", "2", "}", "}"]),
            ("=A1 𐍈 B1", ["A1", " ", "𐍈", " ", "B1"]),
        ]
        for formula, sources in cases:
            with self.subTest(formula=formula):
                self.assertEqual([formula[t.start:t.end] for t in ft.tokenize(formula)], sources)

    def test_errors(self):
        cases = [
            ((), {}, TypeError),
            (("",), {}, ValueError),
            ((None,), {}, TypeError),
            ((b"=1+2",), {}, TypeError),
            ((12,), {}, TypeError),
            (("=1+2", ".", "x"), {}, TypeError),
            (("=1+2",), {"separator": "."}, TypeError),
            (("=1+2",), {"formula": "=1"}, TypeError),
            (("=1+2",), {"decimal_separator": ""}, ValueError),
            (("=1+2",), {"decimal_separator": ".,"}, ValueError),
            (("=1+2",), {"decimal_separator": "😀"}, ValueError),
            (("=1+2",), {"decimal_separator": 46}, TypeError),
            (("=1+2",), {"decimal_separator": b"."}, TypeError),
        ]
        for args, kwargs, error in cases:
            with self.subTest(args=args, kwargs=kwargs), self.assertRaises(error):
                ft.tokenize(*args, **kwargs)
        with self.assertRaises(ValueError) as raised:
            ft.tokenize("")
        self.assertEqual(raised.exception.args, ("formula",))
        self.assertEqual(ft.tokenize(formula="=1+2", decimal_separator=None), ft.tokenize("=1+2"))
        for bad in ([1], [("Operand", "", "x", 0)], None):
            with self.subTest(tree=bad), self.assertRaises(TypeError):
                ft.tree(bad)
        for args in (("Operand", "", None), ("Operand", ""), ("Operand", "", "x", -1), ("Operand", "", "x", 0, 2, 1)):
            with self.subTest(token=args), self.assertRaises((TypeError, ValueError)):
                Token(*args)

    def test_documented(self):
        for item in (ft, ft.Token, ft.tokenize, ft.tree, ft.Token.type, ft.Token.subtype, ft.Token.value,
                     ft.Token.depth, ft.Token.start, ft.Token.end):
            with self.subTest(item=item):
                self.assertTrue(item.__doc__)


if __name__ == "__main__":
    unittest.main()
