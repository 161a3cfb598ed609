// macros(): formula-macros' reading of a workbook's Excel 4.0 macros, as a
// dict: the sheets (with their type and visibility), the findings as dicts
// with the keys of its JSON Lines, and the counts.

#include "Macros.h"

#include <memory>
#include <optional>
#include <string>

#include <ftok/Macros.h>
#include <ftok/Workbook.h>

namespace ftok::python {

namespace {

namespace py = pybind11;
namespace an = ftok::analysis;
namespace wb = ftok::workbook;

// An empty string stands for an absent field and becomes None. Other text is decoded with
// "replace", so bytes that are not UTF-8 turn into U+FFFD instead of raising: the bytes 41 FF give
// "A" followed by U+FFFD.
py::object textOrNone(const std::string& text) {
  if (text.empty()) return py::none();
  return py::str(py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
}

// Works in three stages: the arguments are turned into C++ strings while the GIL is held, the
// workbook is read and analysed without it, and the Python dicts are built once it is held again.
// Python objects must stay out of the middle stage.
py::dict macros(const py::object& source, const py::object& name, const py::object& password) {
  std::string file, path;
  std::optional<std::string> contents;
  if (PyObject_CheckBuffer(source.ptr()) && !PyUnicode_Check(source.ptr())) {
    const py::bytes bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(source.ptr()));
    if (!bytes) throw py::error_already_set();
    // A copy in C++ memory, so the reading below depends on no Python buffer that another thread
    // could change.
    contents = std::string(bytes);
    file = name.is_none() ? "<bytes>" : std::string(py::str(name));
  } else {
    // Refused rather than ignored, because the findings of a path are labelled with the path
    // itself.
    if (!name.is_none()) throw py::type_error("name is for a workbook given as bytes; a path names itself");
    const py::module_ os = py::module_::import("os");
    path = py::bytes(os.attr("fsencode")(source));
    file = py::bytes(os.attr("fsencode")(source));
  }
  wb::ReadOptions options;
  if (!password.is_none()) options.Password = py::str(password);
  // Declared outside the unlocked block so that the results outlive the reader, which is destroyed
  // at the end of that block.
  an::MacroReport report;
  std::vector<wb::SheetInfo> sheets;
  {
    // The GIL is taken again when this goes out of scope, also when opening or analysing throws,
    // so an exception reaches pybind11 with the GIL held.
    py::gil_scoped_release unlocked;
    const auto reader = contents ? wb::WorkbookReader::FromBytes(*contents, file, options)
                                 : std::make_unique<wb::WorkbookReader>(path, options);
    report = an::AnalyseMacros(*reader);
    // Assigned to a vector of its own, since the loop over the sheets runs after the reader is
    // gone.
    sheets = reader->Sheets();
  }
  // A path's bytes come back as the str os.fsdecode gives for them.
  const py::object shownFile = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(file.data(), static_cast<Py_ssize_t>(file.size()), "surrogateescape"));
  if (!shownFile) throw py::error_already_set();
  py::list sheetList;
  for (const auto& s : sheets) {
    py::dict d;
    d["name"] = textOrNone(s.Name);
    d["type"] = s.Type.empty() ? py::object(py::none()) : py::object(py::str(s.Type));
    d["visibility"] = std::string(wb::SheetVisibilityName(s.Visibility));
    d["international"] = s.International;
    sheetList.append(d);
  }
  py::list findings;
  for (const auto& f : report.Findings) {
    py::dict d;
    // One str object is shared by the dicts of all findings and errors. The text fields below go
    // through textOrNone, so a finding without a cell, say, still has the key 'cell', with the
    // value None.
    d["file"] = shownFile;
    d["sheet"] = textOrNone(f.Sheet);
    d["cell"] = textOrNone(f.Cell);
    d["kind"] = std::string(an::MacroKindName(f.Kind));
    d["text"] = textOrNone(f.Text);
    d["from"] = textOrNone(f.From);
    d["detail"] = textOrNone(f.Detail);
    findings.append(d);
  }
  py::list errors;
  for (const auto& e : report.Errors) {
    py::dict d;
    d["file"] = shownFile;
    d["part"] = e.Part;
    d["error"] = textOrNone(e.Message);
    d["reason"] = std::string(wb::ReasonName(e.Reason));
    errors.append(d);
  }
  py::dict out;
  out["sheets"] = sheetList;
  out["findings"] = findings;
  out["errors"] = errors;
  out["macro_sheets"] = report.MacroSheets;
  out["auto_entries"] = report.AutoEntries;
  out["indicators"] = report.Indicators;
  out["findings_left_out"] = report.FindingsLeftOut;
  return out;
}

}  // namespace

// Everything after source is keyword-only, so a password cannot be passed by position and be taken
// for the name.
void RegisterMacros(py::module_& m) {
  m.def("macros", &macros, py::arg("source"), py::kw_only(), py::arg("name") = py::none(),
        py::arg("password") = py::none(),
        R"(The Excel 4.0 macros of a workbook, read statically as formula-macros reads them (nothing runs).

source and name are as read_workbook()'s; password opens an encrypted
workbook (the default password is always tried). Returns a dict:
'sheets' (each {'name', 'type', 'visibility', 'international'}: type
'worksheet', 'macrosheet', ...; visibility 'visible', 'hidden',
'veryHidden'), 'findings' (dicts with the keys of formula-macros --format
json: 'file', 'sheet', 'cell', 'kind' ('macro', 'entry', 'flow', 'folded',
'indicator', 'hidden'), 'text', 'from', 'detail'), 'errors' (the parts that
could not be read, {'file', 'part', 'error', 'reason'}), and the counts
'macro_sheets', 'auto_entries', 'indicators', 'findings_left_out'. Runs
without the GIL.

Raises WorkbookError when the file cannot be read as a workbook at all.)");
}

}  // namespace ftok::python
