#pragma once

#include <pybind11/pybind11.h>

namespace ftok::python {

/// Adds macros(): formula-macros' Excel 4.0 macro findings of a workbook, with
/// the GIL released.
void RegisterMacros(pybind11::module_& module);

}  // namespace ftok::python
