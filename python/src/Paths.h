#pragma once
// Paths and the messages that name them, for Python. A path reaches the
// reader as the file system's bytes (os.fsencode); a name or message comes
// back as str through surrogateescape, as os.fsdecode makes it, so a file
// name that is not UTF-8 is neither refused nor garbled.

#include <memory>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include <ftok/Workbook.h>

namespace ftok::python {

/// The file system's bytes of a path: str, bytes or os.PathLike.
std::string PathBytes(const pybind11::object& path);

/// UTF-8 bytes as str; a byte that is not UTF-8 becomes its surrogate escape.
pybind11::str TextOf(std::string_view bytes);

/// A str as bytes: UTF-8, surrogate escapes back to the bytes they stand for.
std::string BytesOf(const pybind11::str& text);

/// The workbook at Path (the file system's bytes). A file that cannot be
/// opened raises, in Python, a WorkbookError that is also the OSError the
/// operating system gives (FileNotFoundError, PermissionError,
/// IsADirectoryError), with errno and filename. Needs no GIL.
/// @throws workbook::WorkbookError as the reader does.
std::unique_ptr<workbook::WorkbookReader> OpenPath(const std::string& path, const workbook::ReadOptions& options = {});

/// Adds WorkbookError (and its subclasses for files that cannot be opened)
/// and the translation of the reader's errors into them.
void RegisterWorkbookErrors(pybind11::module_& module);

}  // namespace ftok::python
