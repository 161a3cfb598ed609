#pragma once

#include <vector>

#include <pybind11/pybind11.h>

#include <ftok/Workbook.h>

namespace ftok::python {

/// A workbook's tables as WorkbookReader.tables gives them: dicts {'name',
/// 'display_name', 'sheet', 'range', 'header_rows', 'totals_rows',
/// 'columns': [{'name', 'formula'}]}, formula None for a column of values.
pybind11::list TableDicts(const std::vector<ftok::workbook::TableInfo>& tables);

/// Its external links as WorkbookReader.links gives them: dicts {'index',
/// 'kind' ('workbook', 'dde', 'ole'), 'target', 'application', 'topic'
/// (None when empty), 'sheets', 'names'}.
pybind11::list LinkDicts(const std::vector<ftok::workbook::LinkInfo>& links);

}  // namespace ftok::python
