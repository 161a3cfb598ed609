// The formula_tokenizer extension, formula_tokenizer._core.
//
// A formula of real data gives a handful of tokens, and a Python program may
// tokenize millions of formulas, so the token objects are built the cheapest
// way CPython allows: Token is a plain C-level type whose type and subtype
// are shared interned strings, filled straight from the C++ tokens. The rest
// of the module goes through pybind11.

#include <Python.h>
#include <structmember.h>

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/ExcelFormulaToken.h>
#include <ftok/TokenTree.h>

namespace py = pybind11;

namespace {

// ---- Text between Python and UTF-16 ----------------------------------------

// Into out, replacing what it held. Code points above U+FFFF become surrogate
// pairs; a lone surrogate in the Python text stays one unit.
void ToUtf16(PyObject* text, std::u16string& out) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  out.clear();
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: {
      const auto* units = static_cast<const Py_UCS1*>(data);
      out.assign(units, units + length);
      break;
    }
    case PyUnicode_2BYTE_KIND: {
      const auto* units = static_cast<const Py_UCS2*>(data);
      out.assign(units, units + length);
      break;
    }
    default: {
      const auto* points = static_cast<const Py_UCS4*>(data);
      out.reserve(static_cast<std::size_t>(length) + 8);
      for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = points[i];
        if (c < 0x10000) {
          out += static_cast<char16_t>(c);
        } else {
          out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
          out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
      }
    }
  }
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The texts of one ASCII character, made once: most operators, every
// separator and every stop token have one.
std::array<PyObject*, 128> gShortTexts{};

// A new reference, or nullptr with a Python error set. A surrogate pair
// becomes one code point; a lone surrogate stays a code point of its own, as
// Python strings allow.
PyObject* FromUtf16(std::u16string_view text) {
  const auto length = static_cast<Py_ssize_t>(text.size());
  char16_t any = 0;
  for (const char16_t c : text) any |= c;
  if (any < 0x80) {  // most token texts
    if (length == 1) {
      PyObject* shared = gShortTexts[text[0]];
      Py_INCREF(shared);
      return shared;
    }
    PyObject* result = PyUnicode_New(length, 127);
    if (result == nullptr) return nullptr;
    Py_UCS1* out = PyUnicode_1BYTE_DATA(result);
    for (Py_ssize_t i = 0; i < length; ++i) out[i] = static_cast<Py_UCS1>(text[static_cast<std::size_t>(i)]);
    return result;
  }
  bool pairs = false;
  for (std::size_t i = 0; i + 1 < text.size() && !pairs; ++i) pairs = IsHigh(text[i]) && IsLow(text[i + 1]);
  if (!pairs) return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, text.data(), length);
  std::vector<Py_UCS4> points;
  points.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
      points.push_back(0x10000 + ((static_cast<Py_UCS4>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      points.push_back(text[i]);
    }
  }
  return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, points.data(), static_cast<Py_ssize_t>(points.size()));
}

// ---- The Token type ---------------------------------------------------------

struct TokenObject {
  PyObject_HEAD
  PyObject* type;     // str
  PyObject* subtype;  // str
  PyObject* value;    // str
  Py_ssize_t depth;
};

PyTypeObject* gTokenType = nullptr;
// The display names by the stored byte, interned once: every token of a kind
// shares one string.
std::array<PyObject*, 256> gTypeNames{};
std::array<PyObject*, 256> gSubtypeNames{};

// Takes over the reference to value, even when it fails.
PyObject* NewToken(PyObject* type, PyObject* subtype, PyObject* value, Py_ssize_t depth) {
  TokenObject* self = PyObject_New(TokenObject, gTokenType);
  if (self == nullptr) {
    Py_DECREF(value);
    return nullptr;
  }
  Py_INCREF(type);
  Py_INCREF(subtype);
  self->type = type;
  self->subtype = subtype;
  self->value = value;
  self->depth = depth;
  return reinterpret_cast<PyObject*>(self);
}

PyObject* Token_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"type", "subtype", "value", "depth", nullptr};
  PyObject* type = nullptr;
  PyObject* subtype = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t depth = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UUU|n:Token", const_cast<char**>(names), &type, &subtype, &value,
                                   &depth))
    return nullptr;
  if (depth < 0) {
    PyErr_SetString(PyExc_ValueError, "depth must not be negative");
    return nullptr;
  }
  Py_INCREF(value);
  return NewToken(type, subtype, value, depth);
}

// Heap types are owned by their instances.
void Token_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<TokenObject*>(object);
  PyTypeObject* type = Py_TYPE(object);
  Py_DECREF(self->type);
  Py_DECREF(self->subtype);
  Py_DECREF(self->value);
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* Token_repr(PyObject* object) {
  auto* self = reinterpret_cast<TokenObject*>(object);
  return PyUnicode_FromFormat("Token(type=%R, subtype=%R, value=%R, depth=%zd)", self->type, self->subtype,
                              self->value, self->depth);
}

PyObject* Token_richcompare(PyObject* a, PyObject* b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, gTokenType)) Py_RETURN_NOTIMPLEMENTED;
  auto* x = reinterpret_cast<TokenObject*>(a);
  auto* y = reinterpret_cast<TokenObject*>(b);
  int equal = x->depth == y->depth;
  for (auto [p, q] : {std::pair{x->type, y->type}, {x->subtype, y->subtype}, {x->value, y->value}}) {
    if (!equal) break;
    equal = PyUnicode_Compare(p, q) == 0;
  }
  if (equal == (op == Py_EQ)) Py_RETURN_TRUE;
  Py_RETURN_FALSE;
}

PyObject* Token_fields(TokenObject* self) {
  return Py_BuildValue("(OOOn)", self->type, self->subtype, self->value, self->depth);
}

Py_hash_t Token_hash(PyObject* object) {
  PyObject* fields = Token_fields(reinterpret_cast<TokenObject*>(object));
  if (fields == nullptr) return -1;
  const Py_hash_t hash = PyObject_Hash(fields);
  Py_DECREF(fields);
  return hash;
}

PyObject* Token_reduce(PyObject* object, PyObject*) {
  PyObject* fields = Token_fields(reinterpret_cast<TokenObject*>(object));
  if (fields == nullptr) return nullptr;
  return Py_BuildValue("(ON)", reinterpret_cast<PyObject*>(Py_TYPE(object)), fields);
}

PyMemberDef gTokenMembers[] = {
    {"type", T_OBJECT_EX, offsetof(TokenObject, type), READONLY,
     "The token's type: 'Operand', 'Function', 'Subexpression', 'Argument', 'OperatorPrefix', "
     "'OperatorInfix', 'OperatorPostfix', 'Whitespace', 'Noop' or 'Unknown'."},
    {"subtype", T_OBJECT_EX, offsetof(TokenObject, subtype), READONLY,
     "The token's subtype: 'Start', 'Stop', 'Text', 'Number', 'Logical', 'Error', 'Range', 'Math', "
     "'Concatenation', 'Intersection', 'Union', or '' for none."},
    {"value", T_OBJECT_EX, offsetof(TokenObject, value), READONLY, "The token's text."},
    {"depth", T_PYSSIZET, offsetof(TokenObject, depth), READONLY,
     "How many functions, parentheses and array constants enclose the token: its level in the token tree."},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef gTokenMethods[] = {
    {"__reduce__", Token_reduce, METH_NOARGS, "Pickles the token by its fields."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot gTokenSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Token_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Token_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(Token_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(Token_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(Token_hash)},
    {Py_tp_members, gTokenMembers},
    {Py_tp_methods, gTokenMethods},
    {Py_tp_doc, const_cast<char*>(
                    "Token(type, subtype, value, depth=0)\n--\n\n"
                    "One token of a formula. Tokens are immutable and compare equal when all their fields are equal.")},
    {0, nullptr},
};

PyType_Spec gTokenSpec = {"formula_tokenizer.Token", sizeof(TokenObject), 0, Py_TPFLAGS_DEFAULT, gTokenSlots};

// The byte of a subtype display name, for tokens made in Python; enNothing
// for a name the tokenizer does not give.
TExcelFormulaTokenSubtype SubtypeOf(PyObject* name) {
  for (int b = 0; b < 12; ++b) {
    if (PyUnicode_Compare(name, gSubtypeNames[static_cast<std::size_t>(b)]) == 0)
      return static_cast<TExcelFormulaTokenSubtype>(b);
  }
  return enNothing;
}

// ---- The functions ------------------------------------------------------------

std::optional<char16_t> DecimalSeparator(const py::object& separator) {
  if (separator.is_none()) return std::nullopt;
  if (!PyUnicode_Check(separator.ptr())) throw py::type_error("decimal_separator must be a str or None");
  const py::str text = py::reinterpret_borrow<py::str>(separator);
  if (PyUnicode_GET_LENGTH(text.ptr()) != 1 || PyUnicode_READ_CHAR(text.ptr(), 0) > 0xFFFF)
    throw py::value_error("decimal_separator must be one character of the Basic Multilingual Plane");
  return static_cast<char16_t>(PyUnicode_READ_CHAR(text.ptr(), 0));
}

// The argument parsing is written out: tokenize() is called once per formula,
// and pybind11's general dispatch would cost about as much as the parse.
bool TokenizeArguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& formula,
                       PyObject*& separator) {
  static constexpr std::array<const char*, 2> kNames{"formula", "decimal_separator"};
  std::array<PyObject*, 2> given{};
  if (nargs > 2) {
    PyErr_Format(PyExc_TypeError, "tokenize() takes at most 2 arguments (%zd given)", nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) given[static_cast<std::size_t>(i)] = args[i];
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    std::size_t at = 0;
    while (at < kNames.size() && PyUnicode_CompareWithASCIIString(name, kNames[at]) != 0) ++at;
    if (at == kNames.size()) {
      PyErr_Format(PyExc_TypeError, "tokenize() got an unexpected keyword argument %R", name);
      return false;
    }
    if (given[at] != nullptr) {
      PyErr_Format(PyExc_TypeError, "tokenize() got multiple values for argument '%s'", kNames[at]);
      return false;
    }
    given[at] = args[nargs + k];
  }
  formula = given[0];
  separator = given[1];
  if (formula == nullptr) {
    PyErr_SetString(PyExc_TypeError, "tokenize() missing required argument 'formula'");
    return false;
  }
  if (!PyUnicode_Check(formula)) {
    PyErr_Format(PyExc_TypeError, "tokenize() argument 'formula' must be str, not %.100s", Py_TYPE(formula)->tp_name);
    return false;
  }
  return true;
}

PyObject* Tokens(const TExcelFormula& parsed) {
  const std::ptrdiff_t count = parsed.GetCount();
  PyObject* result = PyList_New(count);
  if (result == nullptr) return nullptr;
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& token = *parsed.GetToken(i);
    PyObject* value = FromUtf16(token.TokValue());
    PyObject* item = value == nullptr ? nullptr
                                      : NewToken(gTypeNames[token.TokType()], gSubtypeNames[token.TokSubType()],
                                                 value, levels.next(token));
    if (item == nullptr) {
      Py_DECREF(result);
      return nullptr;
    }
    PyList_SET_ITEM(result, i, item);
  }
  return result;
}

// tokenize(), and with MakeTokens false the same work without the Token
// objects: the benchmark's measure of what the objects cost.
template <bool MakeTokens>
PyObject* Tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* formula = nullptr;
  PyObject* separatorArgument = nullptr;
  if (!TokenizeArguments(args, nargs, kwnames, formula, separatorArgument)) return nullptr;
  try {
    const std::optional<char16_t> separator =
        DecimalSeparator(py::reinterpret_borrow<py::object>(separatorArgument ? separatorArgument : Py_None));
    // Per thread: the text is read while other threads run.
    thread_local std::u16string text;
    ToUtf16(formula, text);
    std::optional<TExcelFormula> parsed;
    {
      py::gil_scoped_release unlocked;
      if (separator) {
        parsed.emplace(text, *separator);
      } else {
        parsed.emplace(text);
      }
    }
    if constexpr (MakeTokens) {
      return Tokens(*parsed);
    } else {
      return PyLong_FromSsize_t(parsed->GetCount());
    }
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

PyMethodDef gFunctions[] = {
    {"tokenize", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Tokenize<true>)), METH_FASTCALL | METH_KEYWORDS,
     R"(tokenize($module, /, formula, decimal_separator=None)
--

Splits a formula into its tokens, a list of Token.

The text is trimmed (characters up to U+0020 at either end) and tokenized as
the tokenizer's window does: a text that does not begin with "=" or is shorter
than three characters gives an empty list, and no formula is rejected for its
syntax. The parse releases the GIL, so threads tokenize in parallel.

decimal_separator is the one character that separates a number's decimals;
None means the separator of the C library's current LC_NUMERIC locale, which
is "." unless the program has called locale.setlocale().

Raises ValueError("formula") when the text is empty, TypeError when formula is
not a str.)"},
    {"_count_tokens", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Tokenize<false>)),
     METH_FASTCALL | METH_KEYWORDS,
     "_count_tokens($module, /, formula, decimal_separator=None)\n--\n\n"
     "As tokenize(), but gives the number of tokens and makes no Token objects (for benchmarks)."},
    {nullptr, nullptr, 0, nullptr},
};

py::list Tree(const py::iterable& tokens) {
  py::list result;
  ftok::TokenTreeLevels levels;
  std::u16string value;
  for (const py::handle item : tokens) {
    if (!PyObject_TypeCheck(item.ptr(), gTokenType)) throw py::type_error("tree() takes Token objects");
    const auto* token = reinterpret_cast<const TokenObject*>(item.ptr());
    const TExcelFormulaToken probe(std::u16string_view(), enNoop, SubtypeOf(token->subtype));
    ToUtf16(token->value, value);
    const std::u16string line = ftok::TreeText(levels.next(probe), value);
    PyObject* text = FromUtf16(line);
    if (text == nullptr) throw py::error_already_set();
    result.append(py::reinterpret_steal<py::str>(text));
  }
  return result;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The C++ formula tokenizer. Import formula_tokenizer rather than this module.";

  for (std::size_t c = 0; c < gShortTexts.size(); ++c) {
    const char one = static_cast<char>(c);
    gShortTexts[c] = PyUnicode_FromStringAndSize(&one, 1);  // kept for the process's life
    if (gShortTexts[c] == nullptr) throw py::error_already_set();
  }
  for (int b = 0; b < 256; ++b) {
    const TExcelFormulaToken probe(std::u16string_view(), static_cast<TExcelFormulaTokenType>(b),
                                   static_cast<TExcelFormulaTokenSubtype>(b));
    for (auto [names, name] : {std::pair{&gTypeNames, probe.GetTokenTypeString()},
                               std::pair{&gSubtypeNames, probe.GetTokenSubTypeString()}}) {
      PyObject* text = FromUtf16(name);
      if (text == nullptr) throw py::error_already_set();
      PyUnicode_InternInPlace(&text);
      (*names)[static_cast<std::size_t>(b)] = text;  // kept for the process's life
    }
  }
  gTokenType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&gTokenSpec));
  if (gTokenType == nullptr) throw py::error_already_set();
  m.add_object("Token", py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(gTokenType)));

  if (PyModule_AddFunctions(m.ptr(), gFunctions) != 0) throw py::error_already_set();
  m.def("tree", &Tree, py::arg("tokens"),
        R"(The token tree texts of a list of tokens, one per token, as the window shows them:
"|", then " |" once per nesting level, then the token's text.)");
}
