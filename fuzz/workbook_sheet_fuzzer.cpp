// Fuzz target: arbitrary bytes as the content of the one sheet part of an
// otherwise valid workbook, and the same bytes as a formula whose references
// are shifted.
//
// The package is put together in memory for each input, its members stored,
// so the sheet's bytes reach expat as they are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Utf.h>

#include "FormulaText.h"
#include "MemoryZip.h"
#include "WorkbookInvariants.h"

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
     "<sheet name=\"Sheet 1\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
     "<definedName name=\"N\" localSheetId=\"0\">'Sheet 1'!$A$1</definedName></definedNames></workbook>"},
    {"xl/_rels/workbook.xml.rels",
     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
     "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
};

std::string Package(std::string_view sheet) {
  std::vector<ftok::support::ZipMember> members;
  for (const auto& [name, data] : kParts) members.push_back({name, data});
  members.push_back({"xl/worksheets/sheet1.xml", sheet});
  return ftok::support::MakeZip(members, ftok::support::ZipMethod::Store);
}

// Rendering without a shift gives the text back; a text whose tokens were
// not all found is never changed; a shift there and back again gives the
// text back unless a reference fell off the sheet.
void CheckTemplate(std::string_view bytes) {
  using ftok::workbook::detail::FormulaTemplate;
  const auto text = ftok::FromUtf8(bytes);
  if (!text) return;
  const std::u16string formula = u"=" + *text;
  const FormulaTemplate formulaTemplate(formula);
  if (formulaTemplate.Render(0, 0, false) != formula) ftok::fuzz::WorkbookFail("unshifted text differs", bytes);
  const int offset = bytes.empty() ? 1 : static_cast<signed char>(bytes[0]);
  const std::u16string moved = formulaTemplate.Render(offset, -offset * 300, false);
  if (!formulaTemplate.Located() && moved != formula) ftok::fuzz::WorkbookFail("text changed unlocated", bytes);
  if (moved.find(u"#REF!") == std::u16string::npos && formula.find(u"#REF!") == std::u16string::npos) {
    const FormulaTemplate back(moved);
    // Moved column letters come back in capitals.
    const auto upper = [](std::u16string t) {
      for (char16_t& c : t) c = c >= u'a' && c <= u'z' ? c - 32 : c;
      return t;
    };
    if (upper(back.Render(-offset, offset * 300, false)) != upper(formula)) {
      ftok::fuzz::WorkbookFail("no way back", bytes);
    }
  }
  (void)formulaTemplate.Render(-offset * 5000, offset, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ftok::fuzz::CheckWorkbook(Package(bytes));
  CheckTemplate(bytes);
  return 0;
}
