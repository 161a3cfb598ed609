#pragma once

#include <pybind11/pybind11.h>

namespace ftok::python {

/// Adds _scan_batch, formula-scan's task: a batch of workbooks read, written
/// as JSON Lines and counted in C++, with the GIL released.
void RegisterScanTask(pybind11::module_& module);

}  // namespace ftok::python
