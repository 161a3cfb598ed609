// check() and regions(): formula-check's findings and regions of a
// workbook, as dicts with the keys of its JSON Lines.

#include "Checks.h"

#include "Paths.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <ftok/Checks.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace ftok::python {

namespace {

namespace py = pybind11;
namespace an = ftok::analysis;
namespace wb = ftok::workbook;

// The workbook a call is given: a path, or its bytes (copied, so the
// reader can run without the GIL) and a name for them.
struct Input {
  std::string File;   // how the records name it, as bytes (shown through surrogateescape)
  std::string Path;   // the file system's bytes; empty for bytes
  std::optional<std::string> Contents;
};

Input inputOf(const py::object& source, const py::object& name) {
  Input in;
  if (PyObject_CheckBuffer(source.ptr()) && !PyUnicode_Check(source.ptr())) {
    const py::bytes bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(source.ptr()));
    if (!bytes) throw py::error_already_set();
    in.Contents = std::string(bytes);
    in.File = name.is_none() ? "<bytes>" : BytesOf(py::str(name));
    return in;
  }
  if (!name.is_none()) throw py::type_error("name is for a workbook given as bytes; a path names itself");
  in.Path = PathBytes(source);
  in.File = in.Path;
  return in;
}

std::string passwordOf(const py::object& password) {
  if (password.is_none()) return {};
  if (!PyUnicode_Check(password.ptr())) throw py::type_error("password is a str");
  return std::string(py::str(password));
}

an::CheckResult run(const Input& in, double minScore, bool regions, const std::string& password, bool review) {
  py::gil_scoped_release unlocked;
  wb::ReadOptions options;
  options.Constants = true;
  options.Password = password;
  const auto reader = in.Contents ? wb::WorkbookReader::FromBytes(*in.Contents, in.File, options)
                                  : OpenPath(in.Path, options);
  try {
    return an::Check(*reader, minScore, regions, review);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const wb::WorkbookError&) {
    throw;
  } catch (const std::exception& e) {
    // Nothing but the reader's own errors is expected; whatever else names
    // the workbook.
    throw std::runtime_error(in.File + ": cannot be checked: " + e.what());
  }
}

std::string rangeText(an::Cell first, an::Cell last) {
  return first == last ? first.ToString() : first.ToString() + ":" + last.ToString();
}

py::object textOrNone(const std::u16string& text) {
  if (text.empty()) return py::none();
  return py::str(ftok::ToUtf8(text));
}

void appendErrors(const py::object& errors, const std::string& file, const an::CheckResult& result) {
  if (errors.is_none()) return;
  for (const auto& e : result.Errors) {
    py::dict error;
    error["file"] = TextOf(file);
    error["part"] = TextOf(e.Part);
    error["error"] = TextOf(e.Message);
    error["reason"] = std::string(wb::ReasonName(e.Reason));
    errors.attr("append")(error);
  }
}

py::list check(const py::object& source, const py::object& name, double minScore, const py::object& kinds,
               const py::object& errors, const py::object& password, bool review) {
  if (!(minScore >= 0 && minScore <= 1)) throw py::value_error("min_score is a number from 0 to 1");
  std::vector<an::FindingKind> wanted;
  // One kind may come as a str, which is no list of one-letter kinds.
  const py::object kindList = py::isinstance<py::str>(kinds) ? py::object(py::make_tuple(kinds)) : kinds;
  if (!kinds.is_none()) {
    for (const auto& k : kindList) {
      const auto kind = an::ParseFindingKind(std::string(py::str(k)));
      if (!kind) throw py::value_error("unknown kind: " + std::string(py::str(k)));
      wanted.push_back(*kind);
      review = review || an::IsReviewKind(*kind);
    }
  }
  const Input in = inputOf(source, name);
  const an::CheckResult result = run(in, minScore, false, passwordOf(password), review);
  appendErrors(errors, in.File, result);
  py::list out;
  for (const auto& f : result.Findings) {
    if (!kinds.is_none() && std::find(wanted.begin(), wanted.end(), f.Kind) == wanted.end()) continue;
    py::dict d;
    d["file"] = TextOf(in.File);
    d["sheet"] = f.Sheet;
    d[f.First == f.Last ? "cell" : "range"] = rangeText(f.First, f.Last);
    d["kind"] = std::string(an::FindingKindName(f.Kind));
    d["score"] = f.Score;
    d["formula"] = textOrNone(f.Formula);
    d["expected"] = textOrNone(f.Expected);
    d["reason"] = f.Reason;
    out.append(d);
  }
  return out;
}

py::list regions(const py::object& source, const py::object& name, const py::object& errors,
                 const py::object& password) {
  const Input in = inputOf(source, name);
  const an::CheckResult result = run(in, 1.0, true, passwordOf(password), false);
  appendErrors(errors, in.File, result);
  py::list out;
  for (const auto& r : result.Regions) {
    py::dict d;
    d["file"] = TextOf(in.File);
    d["sheet"] = r.Sheet;
    d["range"] = rangeText(r.First, r.Last);
    d["formula"] = ftok::ToUtf8(r.Formula);
    d["r1c1"] = ftok::ToUtf8(r.Key);
    out.append(d);
  }
  return out;
}

}  // namespace

void RegisterChecks(py::module_& m) {
  m.def("check", &check, py::arg("source"), py::kw_only(), py::arg("name") = py::none(),
        py::arg("min_score") = an::kDefaultMinScore, py::arg("kinds") = py::none(), py::arg("errors") = py::none(),
        py::arg("password") = py::none(), py::arg("review") = false,
        R"(The formulas of a workbook that disagree with their neighbours, as formula-check finds them.

source and name are as read_workbook()'s. Returns a list of dicts with the
keys of formula-check --format json: 'file', 'sheet', 'cell' (or 'range'),
'kind' ('inconsistent', 'outlier', 'omitsAdjacent', 'constantInRegion',
'doubleCounting', 'splitLine', and with review=True or among kinds the
review kind 'takesInLabels'), 'score' (0 to 1), 'formula' and 'expected'
(None where there is none) and 'reason', most surprising first. min_score
(default 0.5) is the threshold, kinds a kind or an iterable of kinds to keep;
password (str) opens an encrypted workbook, as read_workbook()'s does. Parts that cannot be read are appended
to errors, when a list is given, as dicts {'file', 'part', 'error',
'reason'}; the rest is checked. The check runs without the GIL.

Raises WorkbookError when the file cannot be read as a workbook at all.)");
  m.def("regions", &regions, py::arg("source"), py::kw_only(), py::arg("name") = py::none(),
        py::arg("errors") = py::none(), py::arg("password") = py::none(),
        R"(Each sheet's rectangles of one copied formula (the same R1C1 key).

source, name, errors and password are as check()'s. Returns a list of dicts {'file',
'sheet', 'range', 'formula' (of the first cell, A1), 'r1c1' (the key)}, by
sheet, top row and left column.)");
}

}  // namespace ftok::python
