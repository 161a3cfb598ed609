#include "Paths.h"

#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ftok::python {

namespace py = pybind11;
namespace wb = ftok::workbook;

namespace {

// A file the reader could not open, and why as the operating system says it.
class OpenError : public wb::WorkbookError {
 public:
  OpenError(const wb::WorkbookError& error, int number, std::string path)
      : wb::WorkbookError(error), Errno(number), Path(std::move(path)) {}
  int Errno;
  std::string Path;
};

// Why path cannot be opened for reading: the errno of a fresh attempt.
int OpenErrno(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  ::close(fd);
  return folder ? EISDIR : 0;
}

// The classes, made once when the module is imported and kept for its life.
PyObject* gWorkbookError = nullptr;
PyObject* gNotFound = nullptr;      // WorkbookError and FileNotFoundError
PyObject* gPermission = nullptr;    // WorkbookError and PermissionError
PyObject* gIsADirectory = nullptr;  // WorkbookError and IsADirectoryError

PyObject* Subclass(py::module_& module, const char* name, PyObject* other, const char* doc) {
  py::dict body;
  body["__doc__"] = doc;
  body["__str__"] = py::module_::import("builtins").attr("BaseException").attr("__str__");
  body["__module__"] = module.attr("__name__");
  py::object type = py::module_::import("builtins")
                        .attr("type")(name, py::make_tuple(py::handle(gWorkbookError), py::handle(other)), body);
  module.attr(name) = type;
  return type.release().ptr();
}

// Raises the Python error for a reader's error: its message (surrogate
// escapes for bytes that are not UTF-8) and reason, and for a file that
// could not be opened its errno and filename.
void Raise(const wb::WorkbookError& error, const OpenError* open) {
  PyObject* type = gWorkbookError;
  if (open != nullptr) {
    if (open->Errno == ENOENT || open->Errno == ENOTDIR) type = gNotFound;
    else if (open->Errno == EACCES || open->Errno == EPERM) type = gPermission;
    else if (open->Errno == EISDIR) type = gIsADirectory;
  }
  try {
    py::object instance = py::reinterpret_borrow<py::object>(type)(TextOf(error.what()));
    instance.attr("reason") = std::string(wb::ReasonName(error.Reason()));
    if (open != nullptr) {
      if (open->Errno != 0) instance.attr("errno") = open->Errno;
      instance.attr("filename") = TextOf(open->Path);
    }
    PyErr_SetObject(type, instance.ptr());
  } catch (py::error_already_set& e) {
    e.restore();  // the error of making it stands
  }
}

}  // namespace

std::string PathBytes(const py::object& path) {
  return py::bytes(py::module_::import("os").attr("fsencode")(path));
}

py::str TextOf(std::string_view bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

std::string BytesOf(const py::str& text) {
  PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (bytes == nullptr) {
    // A lone surrogate that stands for no byte: kept as its own three bytes.
    PyErr_Clear();
    bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (bytes == nullptr) throw py::error_already_set();
  }
  std::string out(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return out;
}

std::unique_ptr<wb::WorkbookReader> OpenPath(const std::string& path, const wb::ReadOptions& options) {
  try {
    return std::make_unique<wb::WorkbookReader>(path, options);
  } catch (const wb::WorkbookError& e) {
    if (e.Reason() != wb::ErrorReason::CannotOpen) throw;
    throw OpenError(e, OpenErrno(path), path);
  }
}

void RegisterWorkbookErrors(py::module_& module) {
  static py::exception<wb::WorkbookError> workbookError(module, "WorkbookError", PyExc_OSError);
  workbookError.doc() =
      "A file that cannot be read as a workbook at all: not a zip, truncated, encrypted without the password "
      "given, or no readable workbook part. A subclass of OSError; the message names the file and says why, and "
      "reason says why for programs: 'cannotOpen', 'notWorkbook', 'encrypted' (no password given opens it), "
      "'wrongPassword', 'unsupportedFormat', 'damagedZip', "
      "'damagedRecord', 'malformedXml', 'missingPart', 'entityRefused', 'tooLarge', 'formulaTooLong', "
      "'badFormula' or 'badReference' (None for one raised by other code). A file that cannot be opened "
      "raises a subclass that is also the OSError the system gives (WorkbookNotFoundError is a "
      "FileNotFoundError, WorkbookPermissionError a PermissionError, WorkbookIsADirectoryError an "
      "IsADirectoryError), with errno and filename.";
  workbookError.attr("reason") = py::none();
  // The message as it is, also once errno is set (OSError would put
  // "[Errno 2]" and the file name around it).
  workbookError.attr("__str__") = py::module_::import("builtins").attr("BaseException").attr("__str__");
  gWorkbookError = workbookError.ptr();
  gNotFound = Subclass(module, "WorkbookNotFoundError", PyExc_FileNotFoundError,
                       "A workbook path that names no file: a WorkbookError and a FileNotFoundError.");
  gPermission = Subclass(module, "WorkbookPermissionError", PyExc_PermissionError,
                         "A workbook the user may not read: a WorkbookError and a PermissionError.");
  gIsADirectory = Subclass(module, "WorkbookIsADirectoryError", PyExc_IsADirectoryError,
                           "A workbook path that names a folder: a WorkbookError and an IsADirectoryError.");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const OpenError& e) {
      Raise(e, &e);
    } catch (const wb::WorkbookError& e) {
      Raise(e, nullptr);
    }
  });
}

}  // namespace ftok::python
