// diff(): formula-diff's records between two workbooks, as DiffRecord
// objects whose fields are the keys of its JSON Lines.

#include "Diff.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <ftok/Diff.h>
#include <ftok/JsonRecord.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace ftok::python {

namespace {

namespace py = pybind11;
namespace an = ftok::analysis;
namespace wb = ftok::workbook;

// One side: a path, or the workbook's bytes (copied, so the readers run
// without the GIL) and a name for them.
struct Side {
  std::string File, Path;
  std::optional<std::string> Contents;
};

Side sideOf(const py::object& source, const py::object& name) {
  Side s;
  if (PyObject_CheckBuffer(source.ptr()) && !PyUnicode_Check(source.ptr())) {
    const py::bytes bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(source.ptr()));
    if (!bytes) throw py::error_already_set();
    s.Contents = std::string(bytes);
    s.File = name.is_none() ? "<bytes>" : std::string(py::str(name));
    return s;
  }
  if (!name.is_none()) throw py::type_error("a name is for a workbook given as bytes; a path names itself");
  const py::module_ os = py::module_::import("os");
  s.File = py::str(os.attr("fsdecode")(source));
  s.Path = py::bytes(os.attr("fsencode")(source));
  return s;
}

std::unique_ptr<wb::WorkbookReader> open(const Side& s, wb::ReadOptions options) {
  options.Constants = true;
  return s.Contents ? wb::WorkbookReader::FromBytes(*s.Contents, s.File, options)
                    : std::make_unique<wb::WorkbookReader>(s.Path, options);
}

py::object strOrNone(const std::string& text) { return text.empty() ? py::none() : py::object(py::str(text)); }
py::object strOrNone(const std::u16string& text) {
  return text.empty() ? py::none() : py::object(py::str(ftok::ToUtf8(text)));
}

py::list diff(const py::object& oldSource, const py::object& newSource, const py::object& oldName,
              const py::object& newName, const std::optional<std::string>& password,
              const std::optional<std::string>& oldPassword, const std::optional<std::string>& newPassword,
              bool impact, const std::string& sort, const py::object& errors) {
  if (sort != "workbook" && sort != "impact") throw py::value_error("sort is 'workbook' or 'impact'");
  if (sort == "impact" && !impact) throw py::value_error("sort='impact' needs impact=True");
  const Side oldSide = sideOf(oldSource, oldName), newSide = sideOf(newSource, newName);
  an::DiffOptions options;
  options.Impact = impact;
  options.SortByImpact = sort == "impact";
  options.OldRead.Password = oldPassword.value_or(password.value_or(""));
  options.NewRead.Password = newPassword.value_or(password.value_or(""));
  an::DiffResult result;
  {
    py::gil_scoped_release unlocked;
    const auto oldBook = open(oldSide, options.OldRead);
    const auto newBook = open(newSide, options.NewRead);
    result = an::DiffWorkbooks(*oldBook, *newBook, options);
  }
  if (!errors.is_none()) {
    for (const auto& [side, list] : {std::pair(&oldSide, &result.OldErrors), std::pair(&newSide, &result.NewErrors)}) {
      for (const auto& e : *list) {
        py::dict error;
        error["file"] = side->File;
        error["part"] = e.Part;
        error["error"] = e.Message;
        error["reason"] = std::string(wb::ReasonName(e.Reason));
        errors.attr("append")(error);
      }
    }
  }
  py::list out;
  for (auto& r : result.Records) out.append(py::cast(std::move(r)));
  return out;
}

}  // namespace

void RegisterDiff(py::module_& m) {
  py::class_<an::DiffRecord>(m, "DiffRecord", R"(One change between two workbooks; see diff().)")
      .def_property_readonly("kind", [](const an::DiffRecord& r) { return std::string(an::DiffKindName(r.Kind)); },
                             "'formula', 'constant', 'name', 'rule', 'sheet', 'rows', 'columns' or 'link'")
      .def_property_readonly("change",
                             [](const an::DiffRecord& r) { return std::string(an::DiffChangeName(r.Change)); },
                             "'added', 'removed', 'changed', 'renamed', 'moved', 'inserted' or 'deleted'")
      .def_property_readonly("sheet", [](const an::DiffRecord& r) { return strOrNone(r.Sheet); },
                             "the sheet in the new workbook (a name's scope; None: the workbook)")
      .def_property_readonly("old_sheet", [](const an::DiffRecord& r) { return strOrNone(r.OldSheet); },
                             "the sheet's old name, when it differs")
      .def_property_readonly("range", [](const an::DiffRecord& r) { return strOrNone(r.Range); },
                             "the place in the new workbook: 'D5', 'D2:D1001', rows '5:7', columns 'C:D'; a link's number")
      .def_property_readonly("old_range", [](const an::DiffRecord& r) { return strOrNone(r.OldRange); },
                             "the place in the old workbook")
      .def_property_readonly("name", [](const an::DiffRecord& r) { return strOrNone(r.Name); },
                             "a defined name; a rule's kind; a sheet's type when not a worksheet; a link's kind")
      .def_property_readonly("old", [](const an::DiffRecord& r) { return strOrNone(r.Old); },
                             "the text before (A1 style), None for none")
      .def_property_readonly("new", [](const an::DiffRecord& r) { return strOrNone(r.New); },
                             "the text after (A1 style), None for none")
      .def_readonly("cells", &an::DiffRecord::Cells, "how many cells the record covers")
      .def_readonly("copies", &an::DiffRecord::Copies,
                    "part of a run of copies: how many the run held (0: the record covers its run)")
      .def_property_readonly("copies_range", [](const an::DiffRecord& r) { return strOrNone(r.CopiesRange); },
                             "where the run of copies stands")
      .def_property_readonly("detail", [](const an::DiffRecord& r) { return strOrNone(r.Detail); },
                             "'scope' or 'range' when a name or rule changed in that; a link's 'target', 'sheets', 'names', 'items'")
      .def_readonly("dependents", &an::DiffRecord::Dependents,
                    "formulas of the new workbook that depend on the change; None when unknown")
      .def("to_json", [](const an::DiffRecord& r) {
        std::string line;
        ftok::output::AppendDiffJson(line, r);
        line.pop_back();
        return line;
      }, "The record as formula-diff --format json writes it (one line, no line break).")
      .def("__repr__", [](const an::DiffRecord& r) {
        std::string line;
        ftok::output::AppendDiffJson(line, r);
        line.pop_back();
        return "DiffRecord(" + line + ")";
      });
  m.def("diff", &diff, py::arg("old"), py::arg("new"), py::kw_only(), py::arg("old_name") = py::none(),
        py::arg("new_name") = py::none(), py::arg("password") = py::none(), py::arg("old_password") = py::none(),
        py::arg("new_password") = py::none(), py::arg("impact") = true, py::arg("sort") = "workbook",
        py::arg("errors") = py::none(),
        R"(What changed between two workbooks, as formula-diff gives it.

old and new are paths or bytes (old_name and new_name name bytes). Returns a
list of DiffRecord: sheets matched (renamed, moved, added, removed), rows and
columns inserted or deleted (found by content), formulas and constants
changed by region, names and rules. password opens both when encrypted,
old_password and new_password one each. impact counts each change's
dependents in the new workbook; sort='impact' puts the most depended-on
first. Parts that cannot be read are appended to errors, when a list is
given, as dicts {'file', 'part', 'error', 'reason'}; the rest is compared.
Runs without the GIL.

Raises WorkbookError when either file cannot be read as a workbook at all.)");
}

}  // namespace ftok::python
