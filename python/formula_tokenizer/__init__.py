"""Spreadsheet formulas in Excel's syntax, split into tokens.

    >>> import formula_tokenizer as ft
    >>> ft.tokenize('=SUM(A1:B2, -3)')[1]
    Token(type='Operand', subtype='Range', value='A1:B2', depth=1)

tokenize() gives a formula's tokens, tree() the indented texts of the
tokenizer window's "Token Tree" column.
"""

from ._core import Token, tokenize, tree

__all__ = ["Token", "tokenize", "tree"]
