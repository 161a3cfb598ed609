// formula-scan's task, from the workbooks' bytes to their JSON Lines and
// statistics, without a Python object per formula or token: the scan is
// as fast per workbook as formula-tokenize, whichever process runs it.

#include "ScanTask.h"

#include <sys/resource.h>
#include <zstd.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ftok/Checks.h>
#include <ftok/Macros.h>
#include <ftok/ExcelFormula.h>
#include <ftok/FormatLimits.h>
#include <ftok/GraphReader.h>
#include <ftok/JsonRecord.h>
#include <ftok/TokenTree.h>
#include <ftok/Workbook.h>

namespace py = pybind11;

namespace ftok::python {

namespace {

namespace wb = ftok::workbook;

// Lines go out in pieces of about this size, so a workbook of millions of
// formulas is never held whole as JSON, and the buffer stays in cache.
constexpr std::size_t kChunk = std::size_t{256} << 10;

// The findings of a workbook that travel back with its statistics, for the
// report's list of the most surprising ones; all of them are in the part.
constexpr std::size_t kTopFindings = 10;

// The calling thread's CPU time, user and system.
double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Code points, as Python's len() counts the formula: a surrogate pair is one.
std::size_t codePoints(std::u16string_view text) {
  std::size_t pairs = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++pairs;
      ++i;
    }
  }
  return text.size() - pairs;
}

// Bucket k holds lengths 2**(k-1) .. 2**k - 1, bucket 0 the empty text.
int lengthBucket(std::size_t n) {
  int k = 0;
  for (; n != 0; n >>= 1) ++k;
  return k;
}

struct ZstdContext {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

/// Where one kind of line of a batch goes: a part file, opened when the
/// first line comes, or bytes handed back to the caller. Compressed, each
/// workbook is one zstd frame, so a part can be cut back at any workbook's
/// end and the rest still reads as one stream.
class PartSink {
 public:
  PartSink(std::string path, bool compress) : FPath(std::move(path)) {
    if (compress) {
      FZstd.reset(ZSTD_createCCtx());
      if (!FZstd) throw std::bad_alloc();
      ZSTD_CCtx_setParameter(FZstd.get(), ZSTD_c_compressionLevel, 3);
    }
  }

  /// Takes what is in text, which it clears.
  void Write(std::string& text) {
    if (text.empty()) return;
    FInFrame = true;
    if (FZstd) {
      compress(text, ZSTD_e_continue);
    } else {
      emit(text);
    }
    text.clear();
  }

  /// Ends the workbook's lines; returns the bytes written so far, the
  /// workbook's end in the part.
  std::uint64_t EndWorkbook() {
    if (FZstd && FInFrame) {
      std::string none;
      compress(none, ZSTD_e_end);
    }
    FInFrame = false;
    return FWritten;
  }

  void Close() {
    if (FFile && std::fclose(FFile.release()) != 0) fail("cannot write");
  }

  std::string& Bytes() { return FBytes; }

 private:
  void compress(const std::string& text, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    std::string out(ZSTD_CStreamOutSize(), '\0');
    for (;;) {
      ZSTD_outBuffer buffer{out.data(), out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(FZstd.get(), &buffer, &in, mode);
      if (ZSTD_isError(left)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(left));
      emit(std::string_view(out.data(), buffer.pos));
      const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) break;
    }
  }

  void emit(std::string_view bytes) {
    if (bytes.empty()) return;
    FWritten += bytes.size();
    if (FPath.empty()) {
      FBytes += bytes;
      return;
    }
    if (!FFile) {
      FFile.reset(std::fopen(FPath.c_str(), "wb"));  // a retried task starts the part again
      if (!FFile) fail("cannot create");
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), FFile.get()) != bytes.size()) fail("cannot write");
  }

  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string(what) + " " + FPath + ": " + std::strerror(errno));
  }

  std::string FPath;  // empty: the bytes go back to the caller
  std::unique_ptr<ZSTD_CCtx, ZstdContext> FZstd;
  std::unique_ptr<std::FILE, FileCloser> FFile;
  std::string FBytes;
  std::uint64_t FWritten = 0;
  bool FInFrame = false;
};

void bump(std::vector<std::size_t>& counts, int value) {
  const auto at = static_cast<std::size_t>(value);
  if (at >= counts.size()) counts.resize(at + 1);
  ++counts[at];
}

/// One workbook of the batch as it was given, and what its reading found.
struct Workbook {
  std::string Name;  // how records and messages name it (the client's path, as bytes)
  std::string Path;  // where to read it, when Data is not given
  std::optional<std::string_view> Data;  // its bytes, lent by a Python bytes object

  std::optional<wb::ErrorReason> FailedReason;
  std::string FailedMessage;  // the error line's message, for the report's list of failed workbooks
  bool Failed = false;
  std::size_t Formulas = 0;
  // Counts by kind, depth and length bucket, indexed by the value: a few
  // dozen entries at most, counted for every formula.
  std::vector<std::size_t> Kinds;
  std::unordered_map<std::u16string, std::size_t> Functions;
  std::vector<std::size_t> Depths;
  std::vector<std::size_t> Lengths;
  std::map<std::string_view, std::size_t> PartErrors;  // by reason
  std::optional<int> Deepest;
  std::string DeepestSheet, DeepestCell, DeepestName;
  double CpuSeconds = 0;
  std::uint64_t FormulasEnd = 0;
  std::uint64_t ErrorsEnd = 0;
  // What the workbook declares: its tables, and its links (the linked
  // files, the first kMaxLinkedFiles of them, and how many are DDE links).
  std::size_t Tables = 0, Links = 0, DdeLinks = 0;
  std::vector<std::string> LinkedFiles;
  // The dependency graph, when the run counts graphs: built as the records
  // pass and dropped once counted.
  std::unique_ptr<ftok::analysis::GraphBuilder> Graph;
  // What the graph resolves structured references, spills and links against.
  std::unique_ptr<ftok::analysis::Layout> Layout;
  ftok::analysis::Limits Bounds;  // the workbook's sheet size, for the graph's references
  struct GraphCounts {
    std::size_t Cycles = 0, LongestChain = 0, ExternalBooks = 0, DynamicReferences = 0;
  };
  std::optional<GraphCounts> GraphFound;
  // The checks, when the run checks workbooks: the checker sees the records
  // and constant cells as they pass, one sheet at a time.
  bool Check = false;
  std::unique_ptr<ftok::analysis::Checker> Checker;
  std::map<std::string_view, std::size_t> FindingCounts;  // by kind
  std::vector<ftok::analysis::Finding> TopFindings;
  std::uint64_t FindingsEnd = 0;
  // Excel 4.0 macros, when the run counts them: the sheets' kinds, and for a
  // workbook with macro sheets its entry points and indicators, read again.
  bool Macros = false;
  struct MacroCounts {
    std::uint64_t MacroSheets = 0, HiddenSheets = 0, AutoEntries = 0, Indicators = 0;
  };
  std::optional<MacroCounts> MacrosFound;

  void CountMacros(std::string_view bytes, const wb::ReadOptions& options,
                   const std::vector<wb::SheetInfo>& sheets) {
    MacroCounts c;
    for (const auto& sheet : sheets) {
      if (sheet.Type == "macrosheet") ++c.MacroSheets;
      if (sheet.Visibility != wb::SheetVisibility::Visible) ++c.HiddenSheets;
    }
    if (c.MacroSheets > 0) {
      auto again = wb::WorkbookReader::FromBytes(bytes, Name, options);
      const ftok::analysis::MacroReport report = ftok::analysis::AnalyseMacros(*again);
      c.AutoEntries = report.AutoEntries;
      c.Indicators = report.Indicators;
    }
    MacrosFound = c;
  }

  // Writes the findings to lines and keeps their counts and the first few.
  void WriteFindings(std::string& lines) {
    auto findings = Checker->Findings();
    Checker.reset();
    for (const auto& f : findings) {
      ++FindingCounts[ftok::analysis::FindingKindName(f.Kind)];
      ftok::output::AppendFindingJson(lines, Name, f);
    }
    // Most surprising first already.
    findings.resize(std::min(findings.size(), kTopFindings));
    TopFindings = std::move(findings);
  }

  void CountGraph(const std::vector<wb::SheetInfo>& sheets) {
    std::vector<std::string> names;
    for (const auto& sheet : sheets) names.push_back(sheet.Name);
    Graph->SetSheets(std::move(names));
    const ftok::analysis::Graph graph = Graph->Build();
    Graph.reset();
    Layout.reset();
    GraphCounts c;
    c.Cycles = graph.Cycles().size();
    const auto chains = graph.LongestChains(1);
    c.LongestChain = chains.empty() ? 0 : chains.front().size();
    std::vector<std::string_view> books;
    for (const auto& sheet : graph.Sheets()) {
      if (!sheet.Book.empty() && std::find(books.begin(), books.end(), sheet.Book) == books.end()) books.push_back(sheet.Book);
    }
    c.ExternalBooks = books.size();
    c.DynamicReferences = graph.DynamicEdgeCount();
    GraphFound = c;
  }

  // The statistics of one record with its tokens (null when the tokenizer
  // refused the text).
  void Count(const wb::FormulaRecord& record, std::u16string_view text, const TExcelFormula* formula) {
    ++Formulas;
    bump(Kinds, static_cast<int>(record.Kind));
    bump(Lengths, lengthBucket(codePoints(text)));
    int depth = 0;
    if (formula != nullptr) {
      ftok::TokenTreeLevels levels;
      for (std::ptrdiff_t i = 0; i < formula->GetCount(); ++i) {
        const TExcelFormulaToken& token = *formula->GetToken(i);
        depth = std::max(depth, levels.next(token));
        if (token.TokType() == enFunction && token.TokSubType() == enStart) ++Functions[token.TokValue()];
      }
    }
    bump(Depths, depth);
    if (Graph) {
      if (Layout) Layout->AddArray(record, Bounds);
      Graph->Add(ftok::analysis::GraphFormulaOf(record, text, formula, Bounds, Layout.get()));
    }
    if (Checker) Checker->Add(record);
    if (!Deepest || depth > *Deepest) {
      Deepest = depth;
      DeepestSheet = record.Sheet;
      DeepestCell = record.Cell;
      DeepestName = record.Name;
    }
  }
};

// The whole file, as the reader's own opening would read it.
std::string readFile(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw wb::WorkbookError(wb::ErrorReason::CannotOpen, name + ": cannot open the file: " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw wb::WorkbookError(wb::ErrorReason::CannotOpen, name + ": cannot read the file: " + std::strerror(errno));
  return data;
}

// Text buffers kept from workbook to workbook of a batch: growing fresh ones
// for each workbook costs more than writing the lines.
struct Buffers {
  std::string Lines;
  std::string ErrorLines;
  std::string FindingLines;
  std::vector<wb::PartError> PartErrors;
};

// Reads one workbook into the sinks: its records, then its errors, as
// formula-tokenize --workbook NAME --format json writes them.
// Opens the workbook with each of the run's passwords in turn until one
// opens it: a password that does not is no failure while others are left.
std::unique_ptr<wb::WorkbookReader> openWithPasswords(std::string_view bytes, const std::string& name,
                                                      wb::ReadOptions options,
                                                      const std::vector<std::string>& passwords) {
  for (std::size_t i = 0;; ++i) {
    options.Password = i < passwords.size() ? passwords[i] : std::string();
    try {
      return wb::WorkbookReader::FromBytes(bytes, name, options);
    } catch (const wb::WorkbookError& e) {
      if (e.Reason() != wb::ErrorReason::WrongPassword || i + 1 >= passwords.size()) throw;
    }
  }
}

void readWorkbook(Workbook& w, const wb::ReadOptions& options, const std::vector<std::string>& passwords,
                  Buffers& buffers, PartSink& formulas, PartSink& errors, PartSink& findings) {
  const double started = threadCpuSeconds();
  const ftok::output::JsonRecordWriter writer(w.Name);
  std::string& lines = buffers.Lines;
  std::string& errorLines = buffers.ErrorLines;
  std::vector<wb::PartError>& partErrors = buffers.PartErrors;
  partErrors.clear();
  try {
    std::string owned;
    std::string_view bytes;
    if (w.Data) {
      bytes = *w.Data;
    } else {
      owned = readFile(w.Path, w.Name);
      bytes = owned;
    }
    auto reader = openWithPasswords(bytes, w.Name, options, passwords);
    if (w.Graph) w.Layout = std::make_unique<ftok::analysis::Layout>(*reader);
    w.Tables = reader->Tables().size();
    w.Links = reader->Links().size();
    for (const auto& link : reader->Links()) {
      if (link.Kind == wb::LinkKind::Dde) ++w.DdeLinks;
      else if (!link.Target.empty() && w.LinkedFiles.size() < 64) w.LinkedFiles.push_back(link.Target);
    }
    ftok::output::ConstantVisitor constants;
    w.Bounds = ftok::analysis::LimitsOf(reader->Format());
    if (w.Check) {
      w.Checker = std::make_unique<ftok::analysis::Checker>(ftok::analysis::LimitsOf(reader->Format()), false);
      constants = [&w](const wb::ConstantBlock& block) { w.Checker->Add(block); };
    }
    ftok::output::WriteJsonLines(
        *reader, w.Name, {}, lines, partErrors,
        [&](const wb::FormulaRecord& record, std::u16string_view text, const TExcelFormula* f) {
          w.Count(record, text, f);
          // lines is ours: what is written so far goes out between records.
          if (lines.size() >= kChunk) formulas.Write(lines);
        },
        constants);
    if (w.Graph) w.CountGraph(reader->Sheets());
    if (w.Macros) w.CountMacros(bytes, options, reader->Sheets());
    if (w.Checker) w.WriteFindings(buffers.FindingLines);
  } catch (const wb::WorkbookError& e) {
    w.Failed = true;
    w.FailedReason = e.Reason();
    w.FailedMessage = e.what();
    writer.Failure(errorLines, {}, e.what(), e.Reason());
  } catch (const std::bad_alloc&) {
    throw;  // the batch fails and its workbooks are tried alone
  } catch (const std::exception& e) {
    // As the tool reports it: the message, no reason the reader gave.
    w.Failed = true;
    w.FailedMessage = w.Name + ": " + e.what();
    writer.Failure(errorLines, {}, w.FailedMessage, std::nullopt);
  }
  formulas.Write(lines);
  for (const wb::PartError& e : partErrors) {
    ++w.PartErrors[wb::ReasonName(e.Reason)];
    writer.Failure(errorLines, e);
  }
  errors.Write(errorLines);
  if (w.Failed) {  // what it found before it failed does not count
    w.Checker.reset();
    buffers.FindingLines.clear();
    w.FindingCounts.clear();
    w.TopFindings.clear();
  }
  findings.Write(buffers.FindingLines);
  w.FormulasEnd = formulas.EndWorkbook();
  w.ErrorsEnd = errors.EndWorkbook();
  w.FindingsEnd = findings.EndWorkbook();
  w.CpuSeconds = threadCpuSeconds() - started;
}

py::str utf16Text(const std::u16string& text) {
  // Native byte order; a lone surrogate passes as Python strings allow.
  int order = 0;
  PyObject* result = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                           static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass", &order);
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(result);
}

template <typename Map>
py::dict counts(const Map& map) {
  py::dict d;
  for (const auto& [key, n] : map) d[py::cast(key)] = n;
  return d;
}

py::dict counts(const std::vector<std::size_t>& byValue) {
  py::dict d;
  for (std::size_t value = 0; value < byValue.size(); ++value) {
    if (byValue[value] != 0) d[py::int_(value)] = byValue[value];
  }
  return d;
}

py::dict result(const Workbook& w) {
  py::dict r;
  r["failed"] = !w.Failed ? py::object(py::none())
                : w.FailedReason ? py::object(py::str(std::string(wb::ReasonName(*w.FailedReason))))
                                 : py::object(py::str("other"));
  if (w.Failed) r["error"] = py::bytes(w.FailedMessage).attr("decode")("utf-8", "replace");
  r["formulas"] = w.Formulas;
  py::dict kinds;
  for (std::size_t k = 0; k < w.Kinds.size(); ++k) {
    if (w.Kinds[k] != 0) kinds[py::str(std::string(wb::KindName(static_cast<wb::FormulaKind>(k))))] = w.Kinds[k];
  }
  r["kinds"] = kinds;
  py::dict functions;
  for (const auto& [name, n] : w.Functions) functions[utf16Text(name)] = n;
  r["functions"] = functions;
  r["depths"] = counts(w.Depths);
  r["lengths"] = counts(w.Lengths);
  if (w.Deepest) {
    py::dict d;
    d["depth"] = *w.Deepest;
    d["sheet"] = w.DeepestSheet.empty() ? py::object(py::none()) : py::object(py::str(w.DeepestSheet));
    if (!w.DeepestCell.empty()) d["cell"] = w.DeepestCell;
    if (!w.DeepestName.empty()) d["name"] = w.DeepestName;
    r["deepest"] = d;
  } else {
    r["deepest"] = py::none();
  }
  if (w.GraphFound) {
    py::dict g;
    g["cycles"] = w.GraphFound->Cycles;
    g["longest_chain"] = w.GraphFound->LongestChain;
    g["external_books"] = w.GraphFound->ExternalBooks;
    g["dynamic_references"] = w.GraphFound->DynamicReferences;
    r["graph"] = g;
  }
  if (w.MacrosFound && !w.Failed) {
    py::dict m;
    m["macro_sheets"] = w.MacrosFound->MacroSheets;
    m["hidden_sheets"] = w.MacrosFound->HiddenSheets;
    m["auto_entries"] = w.MacrosFound->AutoEntries;
    m["indicators"] = w.MacrosFound->Indicators;
    r["macros"] = m;
  }
  if (w.Check && !w.Failed) {
    r["findings"] = counts(w.FindingCounts);
    py::list top;
    for (const auto& f : w.TopFindings) {
      py::dict d;
      d["sheet"] = f.Sheet;
      d[f.First == f.Last ? "cell" : "range"] = f.Place();
      d["kind"] = std::string(ftok::analysis::FindingKindName(f.Kind));
      d["score"] = f.Score;
      d["reason"] = f.Reason;
      top.append(d);
    }
    r["top_findings"] = top;
  }
  r["tables"] = w.Tables;
  py::dict links;
  links["count"] = w.Links;
  links["dde"] = w.DdeLinks;
  py::list files;
  for (const auto& file : w.LinkedFiles) files.append(py::bytes(file).attr("decode")("utf-8", "replace"));
  links["files"] = files;
  r["links"] = links;
  r["part_errors"] = counts(w.PartErrors);
  r["cpu_seconds"] = w.CpuSeconds;
  r["formulas_end"] = w.FormulasEnd;
  r["errors_end"] = w.ErrorsEnd;
  r["findings_end"] = w.FindingsEnd;
  return r;
}

py::tuple scanBatch(const py::list& items, const py::object& formulasPath, const py::object& errorsPath,
                    bool compress, const py::object& password, bool graph, bool check,
                    const py::object& findingsPath, bool macros) {
  wb::ReadOptions options;
  // One password, or several to try in turn.
  std::vector<std::string> passwords;
  if (py::isinstance<py::str>(password)) passwords.push_back(password.cast<std::string>());
  else if (!password.is_none()) passwords = password.cast<std::vector<std::string>>();
  options.Constants = check;
  std::vector<Workbook> batch;
  std::vector<py::bytes> lent;  // keeps the workbooks' bytes alive while the GIL is released
  batch.reserve(py::len(items));
  for (const py::handle item : items) {
    const auto fields = item.cast<py::tuple>();
    if (fields.size() != 3) throw py::value_error("a workbook is (name, path or None, bytes or None)");
    Workbook& w = batch.emplace_back();
    w.Name = fields[0].cast<py::bytes>();
    if (graph) w.Graph = std::make_unique<ftok::analysis::GraphBuilder>();
    w.Check = check;
    w.Macros = macros;
    if (!fields[2].is_none()) {
      lent.push_back(fields[2].cast<py::bytes>());
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(lent.back().ptr(), &data, &size) != 0) throw py::error_already_set();
      w.Data = std::string_view(data, static_cast<std::size_t>(size));
    } else {
      w.Path = fields[1].cast<py::bytes>();
    }
  }
  const auto path = [](const py::object& p) { return p.is_none() ? std::string() : std::string(p.cast<py::bytes>()); };
  PartSink formulas(path(formulasPath), compress);
  PartSink errors(path(errorsPath), compress);
  PartSink findings(path(findingsPath), compress);
  {
    py::gil_scoped_release unlocked;
    Buffers buffers;
    buffers.Lines.reserve(kChunk + (kChunk >> 2));
    for (Workbook& w : batch) readWorkbook(w, options, passwords, buffers, formulas, errors, findings);
    formulas.Close();
    errors.Close();
    findings.Close();
  }
  py::list results;
  for (const Workbook& w : batch) results.append(result(w));
  const auto back = [](const py::object& p, PartSink& sink) {
    return p.is_none() ? py::object(py::bytes(sink.Bytes())) : py::object(py::none());
  };
  return py::make_tuple(results, back(formulasPath, formulas), back(errorsPath, errors),
                        check ? back(findingsPath, findings) : py::object(py::none()));
}

}  // namespace

void RegisterScanTask(py::module_& module) {
  module.def("_scan_batch", &scanBatch, py::arg("workbooks"), py::arg("formulas"), py::arg("errors"),
             py::arg("compress"), py::arg("password") = py::none(), py::arg("graph") = false,
             py::arg("check") = false, py::arg("findings") = py::none(), py::arg("macros") = false,
             R"(formula-scan's task: reads a batch of workbooks (GIL released).

workbooks is a list of (name, path, data): name (bytes) is how records and
messages name the workbook; it is read from data (bytes) when given, else from
path (bytes). The records go to the file formulas (bytes path) and the errors
to the file errors, each created when its first line comes, or, where None,
back to the caller as bytes. compress makes each workbook's lines a zstd frame.
password (str, a list of str tried in turn, or None) opens the encrypted
workbooks of the batch. graph
counts each workbook's dependency graph (cycles, longest chain, external
books, dynamic references) at about the cost of reading it again. check
reads the constant cells too and writes each workbook's findings, as
formula-check --format json gives them, to the file findings (or back as
bytes where None). macros counts each workbook's macro sheets and hidden
sheets and, where it has macro sheets, its auto-run entry points and
indicators, as formula-macros finds them ("macros" in its result).

Returns (per-workbook results, formulas bytes or None, errors bytes or None,
findings bytes or None); a result holds failed (a reason or None) and for a
failed workbook error (its message), the
statistics, with check "findings" (counts by kind) and "top_findings" (the
first few), cpu_seconds and formulas_end / errors_end / findings_end, where
the workbook's lines end in its output.)");
}

}  // namespace ftok::python
