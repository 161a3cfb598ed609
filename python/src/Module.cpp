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
#include <pybind11/stl.h>

#include <algorithm>
#include <limits>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/ExcelFormulaToken.h>
#include <ftok/FormatLimits.h>
#include <ftok/TokenTree.h>
#include <ftok/Graph.h>
#include <ftok/GraphReader.h>
#include <ftok/JsonRecord.h>
#include <ftok/Workbook.h>

#include "Analysis.h"
#include "Checks.h"
#include "Macros.h"
#include "Tables.h"
#include "Paths.h"
#include "Diff.h"
#include "ScanTask.h"

namespace py = pybind11;

namespace {

// ---- Text between Python and UTF-16 ----------------------------------------

// Into out, replacing what it held. Code points above U+FFFF become surrogate
// pairs; a lone surrogate in the Python text stays one unit. When the text has
// code points above U+FFFF and points is given, points[u] becomes the Python
// index of the code point that UTF-16 unit u belongs to (points[size] the
// length); otherwise points is emptied, and units and indexes are the same.
void ToUtf16(PyObject* text, std::u16string& out, std::vector<Py_ssize_t>* points = nullptr) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  out.clear();
  if (points != nullptr) points->clear();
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
      const auto* codePoints = static_cast<const Py_UCS4*>(data);
      out.reserve(static_cast<std::size_t>(length) + 8);
      for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = codePoints[i];
        if (points != nullptr) points->push_back(i);
        if (c < 0x10000) {
          out += static_cast<char16_t>(c);
        } else {
          out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
          out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
          if (points != nullptr) points->push_back(i);
        }
      }
      if (points != nullptr) points->push_back(length);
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
  Py_ssize_t start;  // Python indexes into the formula: formula[start:end]
  Py_ssize_t end;
};

PyTypeObject* gTokenType = nullptr;
// The display names by the stored byte, interned once: every token of a kind
// shares one string.
std::array<PyObject*, 256> gTypeNames{};
std::array<PyObject*, 256> gSubtypeNames{};

// Released tokens kept for the next ones: a list of tokens is usually
// dropped just before the next formula's is made. The GIL guards it.
std::array<TokenObject*, 1024> gFreeTokens;
std::size_t gFreeCount = 0;

// Takes over the reference to value, even when it fails.
PyObject* NewToken(PyObject* type, PyObject* subtype, PyObject* value, Py_ssize_t depth, Py_ssize_t start,
                   Py_ssize_t end) {
  TokenObject* self = gFreeCount > 0 ? reinterpret_cast<TokenObject*>(PyObject_Init(
                                           reinterpret_cast<PyObject*>(gFreeTokens[--gFreeCount]), gTokenType))
                                     : PyObject_New(TokenObject, gTokenType);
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
  self->start = start;
  self->end = end;
  return reinterpret_cast<PyObject*>(self);
}

PyObject* Token_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"type", "subtype", "value", "depth", "start", "end", nullptr};
  PyObject* type = nullptr;
  PyObject* subtype = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t depth = 0;
  Py_ssize_t start = 0;
  Py_ssize_t end = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UUU|nnn:Token", const_cast<char**>(names), &type, &subtype, &value,
                                   &depth, &start, &end))
    return nullptr;
  if (depth < 0 || start < 0 || end < start) {
    PyErr_SetString(PyExc_ValueError, "Token needs 0 <= depth and 0 <= start <= end");
    return nullptr;
  }
  Py_INCREF(value);
  return NewToken(type, subtype, value, depth, start, end);
}

void Token_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<TokenObject*>(object);
  Py_DECREF(self->type);
  Py_DECREF(self->subtype);
  Py_DECREF(self->value);
  if (gFreeCount < gFreeTokens.size()) {
    gFreeTokens[gFreeCount++] = self;
  } else {
    Py_TYPE(object)->tp_free(object);
  }
}

PyObject* Token_repr(PyObject* object) {
  auto* self = reinterpret_cast<TokenObject*>(object);
  return PyUnicode_FromFormat("Token(type=%R, subtype=%R, value=%R, depth=%zd, start=%zd, end=%zd)", self->type,
                              self->subtype, self->value, self->depth, self->start, self->end);
}

PyObject* Token_richcompare(PyObject* a, PyObject* b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, gTokenType)) Py_RETURN_NOTIMPLEMENTED;
  auto* x = reinterpret_cast<TokenObject*>(a);
  auto* y = reinterpret_cast<TokenObject*>(b);
  int equal = x->depth == y->depth && x->start == y->start && x->end == y->end;
  for (auto [p, q] : {std::pair{x->type, y->type}, {x->subtype, y->subtype}, {x->value, y->value}}) {
    if (!equal) break;
    equal = PyUnicode_Compare(p, q) == 0;
  }
  if (equal == (op == Py_EQ)) Py_RETURN_TRUE;
  Py_RETURN_FALSE;
}

PyObject* Token_fields(TokenObject* self) {
  return Py_BuildValue("(OOOnnn)", self->type, self->subtype, self->value, self->depth, self->start, self->end);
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
    {"start", T_PYSSIZET, offsetof(TokenObject, start), READONLY,
     "Where the token's source begins in the formula as given (untrimmed), as a str index: "
     "formula[token.start:token.end] is what was written for it."},
    {"end", T_PYSSIZET, offsetof(TokenObject, end), READONLY, "Where the token's source ends: see start."},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef gTokenMethods[] = {
    {"__reduce__", Token_reduce, METH_NOARGS, "Pickles the token by its fields."},
    {nullptr, nullptr, 0, nullptr},
};

// The Token type, a static type filled in once when the module loads.
PyTypeObject gTokenTypeObject{};

void ReadyTokenType() {
  PyTypeObject& t = gTokenTypeObject;
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);  // a static object, never released
  t.tp_name = "formula_tokenizer.Token";
  t.tp_basicsize = sizeof(TokenObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_new = Token_new;
  t.tp_dealloc = Token_dealloc;
  t.tp_repr = Token_repr;
  t.tp_richcompare = Token_richcompare;
  t.tp_hash = Token_hash;
  t.tp_members = gTokenMembers;
  t.tp_methods = gTokenMethods;
  t.tp_doc =
      "Token(type, subtype, value, depth=0, start=0, end=0)\n--\n\n"
      "One token of a formula. Tokens are immutable and compare equal when all their fields are equal.";
  if (PyType_Ready(&t) != 0) throw py::error_already_set();
  gTokenType = &t;
}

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

// points maps UTF-16 units to str indexes, or is empty when they are equal.
PyObject* Tokens(const TExcelFormula& parsed, const std::vector<Py_ssize_t>& points) {
  const std::ptrdiff_t count = parsed.GetCount();
  PyObject* result = PyList_New(count);
  if (result == nullptr) return nullptr;
  ftok::TokenTreeLevels levels;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& token = *parsed.GetToken(i);
    const TExcelFormulaTokenSpan span = parsed.GetTokenSpan(i).value_or(TExcelFormulaTokenSpan{});
    auto index = [&points](std::size_t unit) {
      return points.empty() ? static_cast<Py_ssize_t>(unit) : points[std::min(unit, points.size() - 1)];
    };
    PyObject* value = FromUtf16(token.TokValue());
    PyObject* item = value == nullptr ? nullptr
                                      : NewToken(gTypeNames[token.TokType()], gSubtypeNames[token.TokSubType()],
                                                 value, levels.next(token), index(span.Start), index(span.End));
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
    // Per thread: the text is read while other threads run. Behind a pointer:
    // the module's thread-local objects must stay small for the loader to
    // give them its fast access.
    struct Scratch {
      std::u16string Text;
      std::vector<Py_ssize_t> Points;
    };
    thread_local std::unique_ptr<Scratch> scratch;
    if (!scratch) scratch = std::make_unique<Scratch>();
    std::u16string& text = scratch->Text;
    std::vector<Py_ssize_t>& points = scratch->Points;
    ToUtf16(formula, text, &points);
    std::optional<TExcelFormula> parsed;
    {
      py::gil_scoped_release unlocked;
      parsed.emplace(text, separator, TExcelFormulaSpans::Keep);
    }
    if constexpr (MakeTokens) {
      return Tokens(*parsed, points);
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


// ---- Workbooks ----------------------------------------------------------------

namespace wb = ftok::workbook;

py::object TextOrNone(const std::string& text) {
  return text.empty() ? py::object(py::none()) : py::object(py::str(text));
}

py::str PyText(std::u16string_view text) {
  PyObject* result = FromUtf16(text);
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(result);
}

// A str as the bytes a program would have been given for it: the file
// system's bytes for a name os.fsdecode() made (surrogate escapes), UTF-8
// otherwise; a lone surrogate that is no escape stays as surrogatepass bytes,
// which the JSON writer shows as U+FFFD like any byte that is not UTF-8.
std::string Utf8Bytes(const py::str& text) {
  PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (bytes == nullptr) {
    PyErr_Clear();
    bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (bytes == nullptr) throw py::error_already_set();
  }
  std::string result(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return result;
}

// A whole number from 1 to most for the argument called name, or a
// TypeError or ValueError that names it.
unsigned long long PositiveInt(const py::object& value, const char* name, unsigned long long most) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an int, not " + Py_TYPE(value.ptr())->tp_name);
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || n < 1 || static_cast<unsigned long long>(n) > most) {
    throw py::value_error(std::string(name) + " must be from 1 to " + std::to_string(most));
  }
  return static_cast<unsigned long long>(n);
}

// The list a graph query gives, with its attribute truncated; made when the
// module is imported and kept for its life.
PyObject* gQueryResult = nullptr;

// The workbook read_workbook() and workbook_jsonl() are given: a path, or the
// workbook's bytes and a name for them.
struct Source {
  py::str File;          // how records name the workbook: the path as given (os.fsdecode), or the name
  std::string FileBytes;  // the same as bytes, for the JSON writer and the reader's messages
  std::string Path;       // the file system's bytes of the path; empty for bytes
  py::object Contents;    // the workbook's bytes (a bytes object) when given, else null
};

Source SourceOf(const py::object& source, const py::object& name) {
  Source s;
  if (PyObject_CheckBuffer(source.ptr()) && !PyUnicode_Check(source.ptr())) {
    // bytes are immutable and kept alive here; a bytearray or memoryview
    // could change under the reader, so it is copied.
    s.Contents = PyBytes_Check(source.ptr()) ? py::reinterpret_borrow<py::object>(source)
                                             : py::reinterpret_steal<py::object>(PyBytes_FromObject(source.ptr()));
    if (!s.Contents) throw py::error_already_set();
    s.File = name.is_none() ? py::str("<bytes>") : py::str(name);
    s.FileBytes = Utf8Bytes(s.File);
    return s;
  }
  if (!name.is_none()) throw py::type_error("name is for a workbook given as bytes; a path names itself");
  const py::module_ os = py::module_::import("os");
  s.File = py::str(os.attr("fsdecode")(source));
  const py::bytes path = os.attr("fsencode")(source);
  s.Path = path;
  s.FileBytes = s.Path;
  return s;
}

// Opens the workbook; the caller has released the GIL, so nothing here
// touches Python objects but the bytes' buffer, which the source keeps alive.
std::unique_ptr<wb::WorkbookReader> OpenWorkbook(const Source& source, std::string_view contents,
                                                 const wb::ReadOptions& options) {
  if (source.Contents) return wb::WorkbookReader::FromBytes(contents, source.FileBytes, options);
  return ftok::python::OpenPath(source.Path, options);
}

// The reader's options for a password given as str, or None.
wb::ReadOptions OptionsOf(const py::object& password) {
  wb::ReadOptions options;
  if (!password.is_none()) options.Password = Utf8Bytes(py::str(password));
  return options;
}

std::string_view ContentsOf(const Source& source) {
  if (!source.Contents) return {};
  return {PyBytes_AS_STRING(source.Contents.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(source.Contents.ptr()))};
}

py::dict ErrorDict(const py::str& file, const wb::PartError& error) {
  py::dict e;
  e["file"] = file;
  e["part"] = ftok::python::TextOf(error.Part);
  e["error"] = ftok::python::TextOf(error.Message);
  e["reason"] = std::string(wb::ReasonName(error.Reason));
  return e;
}

/// One formula of a workbook, with the fields of the tool's JSON record. It
/// keeps the reader's record and its tokens too, for its JSON line.
struct Record {
  py::str file;
  py::object sheet, cell, name, range, master, inputs;  // str or None
  bool hidden = false;
  bool dynamic = false;
  py::str kind, formula, stored;
  py::object tokens;  // list[Token], or None when not asked for or refused
  py::object error;   // "formula" when the tokenizer refused the text, else None

  wb::FormulaRecord source;
  bool storedText = false;
  std::shared_ptr<const TExcelFormula> parsed;  // null without tokens or when refused
  std::string refusal;                            // the tokenizer's message when it refused the text
  std::shared_ptr<const ftok::output::JsonRecordWriter> writer;
  ftok::analysis::Limits bounds;  // the sheet size of the workbook's format

  py::bytes JsonLine() const {
    std::string line;
    const std::u16string& text = storedText ? source.Stored : source.Formula;
    if (!error.is_none()) {
      writer->RefusedRecord(line, source, text, refusal);
    } else {
      writer->Record(line, source, text, parsed.get());
    }
    return py::bytes(line);
  }

  py::dict AsDict() const { return py::module_::import("json").attr("loads")(JsonLine()); }
};

/// The iterator read_workbook() returns.
class Records {
 public:
  Records(Source source, bool stored, bool tokens, const wb::ReadOptions& options)
      : FSource(std::move(source)),
        FStored(stored),
        FTokens(tokens),
        FWriter(std::make_shared<ftok::output::JsonRecordWriter>(FSource.FileBytes)) {
    const std::string_view contents = ContentsOf(FSource);
    py::gil_scoped_release unlocked;
    FReader = OpenWorkbook(FSource, contents, options);
    FDecrypted = wb::DecryptionName(FReader->Decrypted());
    FTables = FReader->Tables();
    FLinks = FReader->Links();
  }

  std::string_view Decrypted() const { return FDecrypted; }
  py::list Tables() const { return ftok::python::TableDicts(FTables); }
  py::list Links() const { return ftok::python::LinkDicts(FLinks); }

  Record Next() {
    if (!FReader) throw py::stop_iteration();
    if (FBusy) throw py::value_error("this workbook is being read by another thread");
    FBusy = true;
    wb::FormulaRecord record;
    std::optional<TExcelFormula> parsed;
    std::vector<wb::PartError> errors;
    wb::ReadEvent event = wb::ReadEvent::End;
    std::string refusal;
    try {
      py::gil_scoped_release unlocked;
      wb::PartError error;
      while ((event = FReader->Next(record, error)) == wb::ReadEvent::Error) errors.push_back(std::move(error));
      if (event == wb::ReadEvent::Record && FTokens) {
        try {
          // Files store numbers with "." whatever the locale.
          parsed.emplace(FStored ? record.Stored : record.Formula, u'.', TExcelFormulaSpans::Keep);
        } catch (const std::invalid_argument& e) {
          refusal = e.what();
        }
      }
    } catch (...) {
      FBusy = false;
      throw;
    }
    FBusy = false;
    for (const auto& error : errors) FErrors.append(ErrorDict(FSource.File, error));
    if (event == wb::ReadEvent::End) {
      FReader.reset();  // closes the file
      throw py::stop_iteration();
    }
    Record r;
    r.file = FSource.File;
    r.sheet = TextOrNone(record.Sheet);
    r.cell = TextOrNone(record.Cell);
    r.name = TextOrNone(record.Name);
    r.range = TextOrNone(record.Range);
    r.master = TextOrNone(record.Master);
    r.inputs = TextOrNone(record.Inputs);
    r.hidden = record.Hidden;
    r.dynamic = record.Dynamic;
    r.kind = py::str(std::string(wb::KindName(record.Kind)));
    r.stored = PyText(record.Stored);
    r.formula = FStored ? r.stored : PyText(record.Formula);
    r.tokens = py::none();
    r.error = py::none();
    if (!refusal.empty()) {
      r.error = py::str(refusal);
    } else if (parsed) {
      // The text tokenized is held as UTF-16 already; its str indexes are
      // worked out from the str.
      std::u16string units;
      std::vector<Py_ssize_t> points;
      ToUtf16(r.formula.ptr(), units, &points);
      PyObject* list = Tokens(*parsed, points);
      if (list == nullptr) throw py::error_already_set();
      r.tokens = py::reinterpret_steal<py::list>(list);
      r.parsed = std::make_shared<const TExcelFormula>(std::move(*parsed));
    }
    r.source = std::move(record);
    r.storedText = FStored;
    r.refusal = std::move(refusal);
    r.writer = FWriter;
    r.bounds = ftok::analysis::LimitsOf(FReader->Format());
    return r;
  }

  const py::list& Errors() const { return FErrors; }
  const py::str& File() const { return FSource.File; }

 private:
  Source FSource;
  bool FStored;
  bool FTokens;
  bool FBusy = false;
  std::shared_ptr<const ftok::output::JsonRecordWriter> FWriter;
  std::unique_ptr<wb::WorkbookReader> FReader;
  std::string_view FDecrypted;  // kept once the reader is closed
  std::vector<wb::TableInfo> FTables;  // and so are these
  std::vector<wb::LinkInfo> FLinks;
  py::list FErrors;
};

// workbook_jsonl(): the whole workbook read, tokenized and written as the
// tool's JSON Lines without the GIL, so threads read workbooks in parallel.
py::tuple WorkbookJsonl(const py::object& source, const py::object& name, bool stored, bool tokens,
                        const py::object& password) {
  const Source s = SourceOf(source, name);
  const std::string_view contents = ContentsOf(s);
  const wb::ReadOptions readOptions = OptionsOf(password);
  std::string lines;
  std::vector<wb::PartError> errors;
  {
    py::gil_scoped_release unlocked;
    const std::unique_ptr<wb::WorkbookReader> reader = OpenWorkbook(s, contents, readOptions);
    ftok::output::JsonLinesOptions options;
    options.Stored = stored;
    options.Tokens = tokens;
    ftok::output::WriteJsonLines(*reader, s.FileBytes, options, lines, errors);
  }
  py::list errorDicts;
  for (const auto& error : errors) errorDicts.append(ErrorDict(s.File, error));
  return py::make_tuple(py::bytes(lines), errorDicts);
}


// read_graph(): a workbook's dependency graph, built and asked without the GIL.
class PyGraph {
 public:
  PyGraph(ftok::analysis::Graph graph, py::list errors) : FGraph(std::move(graph)), FErrors(std::move(errors)) {}

  py::object Query(const std::string& ref, bool dependents, const py::object& depth, const py::object& limit) const {
    const auto start = ftok::analysis::ParseReference(ref, FGraph.SheetLimits());
    if (!start) throw py::value_error("'" + ref + "' is neither a cell, a range nor a name");
    ftok::analysis::QueryLimits limits;
    if (!depth.is_none()) limits.MaxDepth = static_cast<std::uint32_t>(PositiveInt(depth, "depth", 0xFFFFFFFFu));
    limits.MaxNodes = static_cast<std::size_t>(PositiveInt(limit, "limit", std::numeric_limits<std::uint32_t>::max()));
    ftok::analysis::QueryResult result;
    {
      py::gil_scoped_release unlocked;
      const auto nodes = FGraph.Locate(*start, dependents);
      result = dependents ? FGraph.Dependents(nodes, limits) : FGraph.Precedents(nodes, limits);
    }
    py::list out;
    for (const auto& reached : result.Nodes) {
      py::dict d = NodeDict(reached.Node);
      d["depth"] = reached.Depth;
      d["dynamic"] = reached.Dynamic;
      out.append(std::move(d));
    }
    // A list that says whether limit cut it short, as the tool says on
    // standard error.
    py::object answer = py::reinterpret_borrow<py::object>(gQueryResult)(out);
    answer.attr("truncated") = result.Truncated;
    return answer;
  }

  py::list Cycles() const {
    std::vector<std::vector<std::uint32_t>> cycles;
    {
      py::gil_scoped_release unlocked;
      cycles = FGraph.Cycles();
    }
    py::list out;
    for (const auto& cycle : cycles) {
      py::list cells;
      for (const std::uint32_t node : cycle) cells.append(FGraph.Label(node));
      out.append(std::move(cells));
    }
    return out;
  }

  // networkx is imported here only: the module needs it nowhere else.
  py::object ToNetworkx() const {
    const py::module_ nx = py::module_::import("networkx");
    py::object graph = nx.attr("DiGraph")();
    std::vector<std::string> labels(FGraph.NodeCount());
    std::unordered_map<std::string, int> seen;
    for (std::uint32_t node = 0; node < FGraph.NodeCount(); ++node) {
      labels[node] = FGraph.Label(node);
      // Two rules of one kind on one range share a label: the second gets " (2)".
      if (const int n = ++seen[labels[node]]; n > 1) labels[node] += " (" + std::to_string(n) + ")";
      py::dict attributes = NodeDict(node);
      attributes.attr("pop")("node");
      graph.attr("add_node")(labels[node], **attributes);
    }
    std::vector<std::uint32_t> targets;
    std::vector<bool> dynamic;
    for (std::uint32_t node = 0; node < FGraph.NodeCount(); ++node) {
      FGraph.DirectPrecedents(node, targets, dynamic);
      for (std::size_t i = 0; i < targets.size(); ++i) {
        graph.attr("add_edge")(labels[targets[i]], labels[node], py::arg("relation") = "reads",
                               py::arg("dynamic") = static_cast<bool>(dynamic[i]));
      }
      if (FGraph.Node(node).Kind == ftok::analysis::NodeKind::Range) {
        for (const std::uint32_t cell : FGraph.CellsInside(node)) {
          graph.attr("add_edge")(labels[cell], labels[node], py::arg("relation") = "contains",
                                 py::arg("dynamic") = false);
        }
      }
    }
    return graph;
  }

  std::size_t Size() const { return FGraph.NodeCount(); }
  std::size_t EdgeCount() const { return FGraph.EdgeCount(); }
  const py::list& Errors() const { return FErrors; }
  py::list Warnings() const { return py::cast(FGraph.Warnings()); }

 private:
  py::dict NodeDict(std::uint32_t id) const {
    using ftok::analysis::NodeKind;
    static constexpr const char* kinds[] = {"cell", "range", "name", "rule", "dynamic", "error", "table"};
    const auto& node = FGraph.Node(id);
    py::dict d;
    d["node"] = FGraph.Label(id);
    d["kind"] = kinds[static_cast<std::size_t>(node.Kind)];
    d["formula"] = node.Has(ftok::analysis::kFormula);
    if (node.Has(ftok::analysis::kMissingSheet)) d["missing"] = "sheet";
    else if (node.Has(ftok::analysis::kMissingName)) d["missing"] = "name";
    if (node.Has(ftok::analysis::kExternal)) d["external"] = true;
    return d;
  }

  ftok::analysis::Graph FGraph;
  py::list FErrors;
};

PyGraph ReadGraph(const py::object& source, const py::object& name, const py::object& password) {
  const Source s = SourceOf(source, name);
  const std::string_view contents = ContentsOf(s);
  const wb::ReadOptions readOptions = OptionsOf(password);
  ftok::analysis::Graph graph;
  std::vector<wb::PartError> errors;
  {
    py::gil_scoped_release unlocked;
    const std::unique_ptr<wb::WorkbookReader> reader = OpenWorkbook(s, contents, readOptions);
    graph = ftok::analysis::ReadGraph(*reader, errors);
  }
  py::list errorDicts;
  for (const auto& error : errors) errorDicts.append(ErrorDict(s.File, error));
  return PyGraph(std::move(graph), std::move(errorDicts));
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
  ReadyTokenType();
  m.add_object("Token", py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(gTokenType)));

  if (PyModule_AddFunctions(m.ptr(), gFunctions) != 0) throw py::error_already_set();
  ftok::python::RegisterWorkbookErrors(m);
  {
    py::dict body;
    body["__doc__"] =
        "What Graph.precedents() and Graph.dependents() give: a list of dicts, and truncated, True when the "
        "query's limit stopped it before it reached everything.";
    body["__module__"] = m.attr("__name__");
    body["truncated"] = false;
    gQueryResult = py::module_::import("builtins")
                       .attr("type")("QueryResult", py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyList_Type))), body)
                       .release()
                       .ptr();
    m.attr("QueryResult") = py::handle(gQueryResult);
  }

  py::class_<Record>(m, "FormulaRecord", R"(One formula of a workbook.

Its attributes are the keys of the tool's JSON record; a field the record
does not have is None (hidden and dynamic are False).)")
      .def_readonly("file", &Record::file, "The path as given to read_workbook(), or the name given with bytes.")
      .def_readonly("sheet", &Record::sheet, "The sheet's name; None for a workbook-wide defined name.")
      .def_readonly("cell", &Record::cell, "The cell in A1 style, for cell, array, shared and dataTable records.")
      .def_readonly("name", &Record::name, "The defined name, for name records.")
      .def_readonly("range", &Record::range,
                    "The range an array formula or data table covers, or that a rule applies to.")
      .def_readonly("master", &Record::master, "The master cell of a shared formula.")
      .def_readonly("inputs", &Record::inputs, "The input cells of a data table, as stored: 'r1=A1 r2=B1'.")
      .def_readonly("hidden", &Record::hidden, "A defined name marked hidden.")
      .def_readonly("dynamic", &Record::dynamic, "An array formula that spills.")
      .def_readonly("kind", &Record::kind,
                    "'cell', 'array', 'shared', 'dataTable', 'name', 'conditionalFormat' or 'dataValidation'.")
      .def_readonly("formula", &Record::formula,
                    "The text tokenized: as displayed ('_xlfn.' and like prefixes removed), or as stored when "
                    "read_workbook() was given stored=True.")
      .def_readonly("stored", &Record::stored, "The formula as stored, escapes decoded.")
      .def_readonly("tokens", &Record::tokens,
                    "The tokens of formula, a list of Token; None when read_workbook() was given tokens=False "
                    "or the tokenizer refused the text (see error).")
      .def_readonly("error", &Record::error, "'formula' when the tokenizer refused the text as empty, else None.")
      .def("json_line", &Record::JsonLine,
           "The record's line of JSON Lines, ending in a newline, as UTF-8 bytes: exactly the line "
           "formula-tokenize --workbook --format json writes for it (with --list when read without tokens). "
           "Token positions there count UTF-16 units, as the tool's do.")
      .def("as_dict", &Record::AsDict,
           "json.loads() of json_line(): the tool's keys in the tool's order, the same omissions, tokens as dicts "
           "whose start and end count UTF-16 units as the tool's do (the Token objects' count str indexes; the two "
           "differ only after a character above U+FFFF).")
      .def(
          "references",
          [](const Record& r) { return ftok::python::ReferencesOf(r.formula, r.parsed.get(), r.bounds); },
          "The references of formula, as formula_tokenizer.references() gives them, with the sheet size of the "
          "workbook's format.")
      .def_property_readonly(
          "r1c1",
          [](const Record& r) {
            return ftok::python::R1C1Of(r.formula, r.parsed.get(), ftok::analysis::AnchorOf(r.source, r.bounds),
                                        r.bounds);
          },
          "The R1C1 form of formula relative to its cell (a rule's: the first cell of its range; a name's: A1), or "
          "None when it has none.")
      .def("__repr__", [](const Record& r) {
        const py::object where = r.cell.is_none() ? r.name : r.cell;
        return py::str("FormulaRecord(kind={!r}, sheet={!r}, at={!r}, formula={!r})")
            .format(r.kind, r.sheet, where, r.formula);
      });

  py::class_<Records>(m, "WorkbookReader", "An iterator over the formula records of a workbook; see read_workbook().")
      .def("__repr__", [](const Records& r) { return "<WorkbookReader of " + py::repr(r.File()).cast<std::string>() + ">"; })
      .def("__iter__", [](py::object self) { return self; }, "The iterator itself.")
      .def("__next__", &Records::Next, "Reads on to the next formula record.")
      .def_property_readonly("errors", &Records::Errors,
                             "The parts that could not be read so far, as dicts {'file', 'part', 'error', 'reason'} "
                             "(reason as WorkbookError's); final once the iteration has ended.")
      .def_property_readonly("decrypted", &Records::Decrypted,
                             "How the workbook was opened: 'none' (not encrypted), 'password' (with the password "
                             "given) or 'defaultPassword' (an .xls encrypted with the spreadsheet's built-in default "
                             "password, which opens without one).")
      .def_property_readonly("tables", &Records::Tables, "The workbook's tables, known once open: dicts {'name', "
                             "'display_name', 'sheet', 'range', 'header_rows', 'totals_rows', 'columns': [{'name', "
                             "'formula'}]} (formula None but for a calculated column).")
      .def_property_readonly("links", &Records::Links, "The workbook's external links, known once open, in the order "
                             "formulas number them ([1] first): dicts {'index', 'kind' ('workbook', 'dde', 'ole'), "
                             "'target' (the linked file as stored), 'application', 'topic' (a DDE link's), 'sheets', "
                             "'names'}.");

  m.def(
      "read_workbook",
      [](const py::object& source, const py::object& name, bool stored, bool tokens, const py::object& password) {
        return Records(SourceOf(source, name), stored, tokens, OptionsOf(password));
      },
      py::arg("source"), py::kw_only(), py::arg("name") = py::none(), py::arg("stored") = false,
      py::arg("tokens") = true, py::arg("password") = py::none(),
      R"(Reads the formulas of a workbook in any format the reader reads.

The formats are those of WORKBOOK_EXTENSIONS (.xlsx and its kin, .xlsb, .xls
from Excel 2 to 2003, .ods, .fods...), told from the bytes, not the name.

source is a path (str or os.PathLike), or the workbook's contents as bytes
(or another bytes-like object, which is copied); name then stands for the
file in the records and in messages (default '<bytes>').

Returns an iterator of FormulaRecord, in workbook order: defined names first,
then each sheet's cells followed by its conditional-format and validation
rules. Numbers are read with "." as the decimal separator, as files store
them. With stored=True the stored text (prefixes such as '_xlfn.' kept) is
tokenized instead of the displayed one; with tokens=False nothing is
tokenized. Reading releases the GIL.

password (str) opens an encrypted workbook: an .xls (XOR obfuscation, RC4,
RC4 CryptoAPI) or an .xlsx, .xlsm or .xlsb in an encrypted package
(Standard or Agile encryption); it is ignored for a workbook that is not
encrypted. An .xls encrypted with the spreadsheet's built-in default password
opens without one; the iterator's decrypted attribute says how the workbook
was opened. Decrypted bytes stay in memory, never on disk.

Raises WorkbookError (an OSError, with a reason) when the file cannot be read
as a workbook at all: reason 'encrypted' when it is encrypted and no password
was given that opens it, 'wrongPassword' when the one given does not. A part
that cannot be read raises nothing: the iterator's errors attribute lists it,
and the rest is still read.)");
  m.def("workbook_jsonl", &WorkbookJsonl, py::arg("source"), py::kw_only(), py::arg("name") = py::none(),
        py::arg("stored") = false, py::arg("tokens") = true, py::arg("password") = py::none(),
        R"(Reads a whole workbook and gives its records as JSON Lines, in one call.

source, name, stored, tokens and password are as read_workbook()'s. Returns (lines,
errors): lines is bytes, exactly what formula-tokenize --workbook FILE
--format json writes for its records (with --list when tokens=False); errors
lists the parts that could not be read, as read_workbook()'s iterator does.
The whole read, tokenizing and writing run without the GIL.

Raises WorkbookError (an OSError, with a reason) when the file cannot be read
as a workbook at all.)");
  {
    py::tuple extensions(ftok::workbook::WorkbookExtensions().size());
    std::size_t i = 0;
    for (const std::string_view extension : ftok::workbook::WorkbookExtensions()) {
      extensions[i++] = py::str("." + std::string(extension));
    }
    // The file extensions the reader reads, lower case with the dot, for
    // finding workbooks in folders (the reader goes by a file's bytes).
    m.attr("WORKBOOK_EXTENSIONS") = extensions;
  }
  ftok::python::RegisterScanTask(m);
  ftok::python::RegisterAnalysis(m);
  ftok::python::RegisterChecks(m);
  ftok::python::RegisterMacros(m);
  ftok::python::RegisterDiff(m);
  m.def("tree", &Tree, py::arg("tokens"),
        R"(The token tree texts of a list of tokens, one per token, as the window shows them:
"|", then " |" once per nesting level, then the token's text.)");

  py::class_<PyGraph>(m, "Graph", "A workbook's dependency graph; see read_graph().")
      .def("precedents", [](const PyGraph& g, const std::string& ref, const py::object& depth, const py::object& limit) {
             return g.Query(ref, false, depth, limit);
           }, py::arg("ref"), py::kw_only(), py::arg("depth") = py::none(), py::arg("limit") = 1000000,
           "What ref (a cell, range or name: 'A5', 'Sheet1!B2:C9', 'Rate') reads, directly and through others: "
           "dicts {'node', 'kind', 'formula', 'depth', 'dynamic'}, breadth first; depth=1 for direct ones. "
           "At most limit nodes: the list's attribute truncated is True when the limit cut it short.")
      .def("dependents", [](const PyGraph& g, const std::string& ref, const py::object& depth, const py::object& limit) {
             return g.Query(ref, true, depth, limit);
           }, py::arg("ref"), py::kw_only(), py::arg("depth") = py::none(), py::arg("limit") = 1000000,
           "What reads ref, directly and through others; as precedents().")
      .def("cycles", &PyGraph::Cycles, "The circular references, each as the list of its cells and names.")
      .def("to_networkx", &PyGraph::ToNetworkx,
           "The graph as a networkx.DiGraph keyed by label, edges from what is read to what reads it "
           "(needs networkx: Debian's python3-networkx).")
      .def("__len__", &PyGraph::Size)
      .def("__repr__", [](const PyGraph& g) {
        return "<Graph of " + std::to_string(g.Size()) + " nodes, " + std::to_string(g.EdgeCount()) + " edges, " +
               std::to_string(py::len(g.Errors())) + " part errors>";
      })
      .def_property_readonly("errors", &PyGraph::Errors, "The parts that could not be read, as read_workbook's.")
      .def_property_readonly("warnings", &PyGraph::Warnings, "What could not be followed, in words.");
  m.def("read_graph", &ReadGraph, py::arg("source"), py::kw_only(), py::arg("name") = py::none(),
        py::arg("password") = py::none(),
        R"(Reads a workbook's dependency graph: what every formula, defined name and
rule refers to. source, name and password as for read_workbook(). Reading
releases the GIL.)");
}
