// WorkbookReader.tables and .links: what a workbook declares beside its
// formulas, as plain dicts.

#include "Tables.h"

#include <ftok/Utf.h>

namespace py = pybind11;

namespace ftok::python {

namespace {

// The none is wrapped in py::object because both arms of the conditional need a common type. ""
// gives None, "a" gives 'a'.
py::object textOrNone(const std::string& text) { return text.empty() ? py::object(py::none()) : py::str(text); }

py::list texts(const std::vector<std::string>& values) {
  py::list out;
  for (const auto& value : values) out.append(py::str(value));
  return out;
}

}  // namespace

// Creates Python objects throughout, so the caller must hold the GIL. The list keeps the order of
// the input, and no tables give an empty list, not None.
py::list TableDicts(const std::vector<ftok::workbook::TableInfo>& tables) {
  py::list out;
  for (const auto& table : tables) {
    py::list columns;
    for (const auto& column : table.Columns) {
      py::dict c;
      c["name"] = py::str(column.Name);
      // The formula, unlike the names, is converted to UTF-8 first, since py::str reads a
      // std::string as UTF-8.
      c["formula"] = column.Formula.empty() ? py::object(py::none()) : py::str(ftok::ToUtf8(column.Formula));
      columns.append(std::move(c));
    }
    py::dict d;
    d["name"] = py::str(table.Name);
    d["display_name"] = py::str(table.DisplayName);
    d["sheet"] = py::str(table.Sheet);
    d["range"] = py::str(table.Range);
    d["header_rows"] = table.HeaderRows;
    d["totals_rows"] = table.TotalsRows;
    d["columns"] = std::move(columns);
    out.append(std::move(d));
  }
  return out;
}

// Needs the GIL too, as TableDicts does.
py::list LinkDicts(const std::vector<ftok::workbook::LinkInfo>& links) {
  py::list out;
  for (const auto& link : links) {
    py::dict d;
    d["index"] = link.Index;
    d["kind"] = py::str(std::string(ftok::workbook::LinkKindName(link.Kind)));
    d["target"] = textOrNone(link.Target);
    d["application"] = textOrNone(link.Application);
    d["topic"] = textOrNone(link.Topic);
    // Without entries these two stay empty lists, so a caller can loop over them without the None
    // check that target, application and topic need.
    d["sheets"] = texts(link.Sheets);
    d["names"] = texts(link.Names);
    out.append(std::move(d));
  }
  return out;
}

}  // namespace ftok::python
