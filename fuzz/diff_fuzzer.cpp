// Fuzz target: formula-diff's comparison of two one-sheet workbooks.
//
// Input: the old sheet's XML, a NUL byte, the new sheet's XML; each is put
// into a valid package. For any pair: no crash, no unbounded time; a book
// compared with itself gives no record; every record of a cell or range
// names a place inside the sheet, and a run of copies is larger than the
// record's part of it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Diff.h>
#include <ftok/References.h>
#include <ftok/Workbook.h>

#include "MemoryZip.h"

namespace {

constexpr const char* kParts[][2] = {
    {"[Content_Types].xml",
     "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
     "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
    {"_rels/.rels",
     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
     "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
    {"xl/workbook.xml",
     "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
     "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
     "<definedName name=\"N\">S!$A$1:$A$3</definedName></definedNames></workbook>"},
    {"xl/_rels/workbook.xml.rels",
     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
     "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
};

std::string package(std::string_view sheet) {
  std::vector<ftok::support::ZipMember> members;
  for (const auto& [name, data] : kParts) members.push_back({name, data});
  members.push_back({"xl/worksheets/sheet1.xml", sheet});
  return ftok::support::MakeZip(members, ftok::support::ZipMethod::Store);
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

ftok::analysis::DiffResult diff(const std::string& a, const std::string& b) {
  ftok::workbook::ReadOptions options;
  options.Constants = true;
  options.MaxPartBytes = 1 << 20;
  const auto oldBook = ftok::workbook::WorkbookReader::FromBytes(a, "old.xlsx", options);
  const auto newBook = ftok::workbook::WorkbookReader::FromBytes(b, "new.xlsx", options);
  return ftok::analysis::DiffWorkbooks(*oldBook, *newBook);
}

void checkPlace(const std::string& range) {
  if (range.empty()) return;
  const std::size_t colon = range.find(':');
  const auto a = ftok::analysis::Cell::Parse(range.substr(0, colon));
  const auto b = colon == std::string::npos ? a : ftok::analysis::Cell::Parse(range.substr(colon + 1));
  if (!a || !b || b->Row < a->Row || b->Column < a->Column) broken("a record's place is not a range of the sheet");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string a = package(input.substr(0, nul));
  const std::string b = package(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
  try {
    if (!diff(a, a).Records.empty()) broken("a book differs from itself");
    using ftok::analysis::DiffKind;
    for (const auto& r : diff(a, b).Records) {
      if (r.Kind == DiffKind::Formula || r.Kind == DiffKind::Constant) {
        checkPlace(r.Range);
        checkPlace(r.OldRange);
        if (r.Copies && r.Copies <= r.Cells) broken("a part of a run of copies as large as the run");
      }
    }
  } catch (const ftok::workbook::WorkbookError&) {
    // A package the reader refuses as a whole: a defined result too.
  }
  return 0;
}
