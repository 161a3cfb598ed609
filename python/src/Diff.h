#pragma once

#include <pybind11/pybind11.h>

namespace ftok::python {

/// Adds diff() and DiffRecord: formula-diff's changes between two
/// workbooks, with the GIL released.
void RegisterDiff(pybind11::module_& module);

}  // namespace ftok::python
