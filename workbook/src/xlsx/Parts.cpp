/*
 * Reads the table parts and the external link parts of an xlsx package into TableInfo and LinkInfo
 * records. The two functions at the end find the parts through relationships and run each one
 * through an XML handler, which fills a record held by the caller and refuses input by setting
 * Failure and FailureReason. Both draw on a KeptBudget that limits the text kept, and begin no
 * further part once it is spent. Trouble with one part becomes a PartProblem and reading goes on,
 * but a failed table is dropped while a failed link keeps its place.
 */
#include "Parts.h"

#include <ftok/Utf.h>

#include "../Format.h"
#include "../FormulaText.h"
#include "SheetHandler.h"

namespace ftok::workbook::detail {

namespace {

// Names are stored with the _xHHHH_ escapes of the XML formats.
std::string decoded(std::string_view text) {
  // Without "_x" there can be no escape, so the round trip through UTF-16 is skipped.
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  const auto wide = FromUtf8(text);
  // Text that does not convert from UTF-8 is kept undecoded instead of being lost.
  return wide ? ToUtf8(DecodeEscapes(*wide)) : std::string(text);
}

// Matches the id attribute by namespace, whatever prefix the part uses: names arrive as the
// namespace, a space and the local name, in an array alternating names and values up to a null.
// The view returned points into the parser's attributes, so it has to be copied before the
// callback ends.
std::string_view relationshipId(const XML_Char** attributes) {
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    const std::string_view name(a[0]);
    const auto space = name.find(' ');
    if (space != std::string_view::npos && name.substr(space + 1) == "id" &&
        IsRelationshipNamespace(name.substr(0, space))) {
      return a[1];
    }
  }
  return {};
}

// Gives the fallback for empty text or any non-digit. The check on n comes before the
// multiplication, so the result cannot pass 1000 * 10 + 9: "10009" is accepted, while "10010" has
// reached 1001 before its last digit and gives the fallback.
std::uint32_t count(std::string_view text, std::uint32_t otherwise) {
  if (text.empty()) return otherwise;
  std::uint32_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || n > 1000) return otherwise;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

// Fills one table from its part. It holds references to the table and the budget, so both must
// outlive it. Formula text can arrive in several pieces, which are gathered between the start and
// end tags.
class TableHandler : public XmlHandler {
 public:
  TableHandler(TableInfo& table, std::uint64_t maxText, KeptBudget& budget)
      : FTable(table), FMaxText(maxText), FBudget(budget) {}

  void Start(std::string_view uri, std::string_view local, const XML_Char** attributes) override {
    if (!IsMainNamespace(uri)) return;
    if (local == "table") {
      FTable.Name = decoded(Attribute(attributes, "name"));
      FTable.DisplayName = decoded(Attribute(attributes, "displayName"));
      if (FTable.Name.empty()) FTable.Name = FTable.DisplayName;
      FTable.Range = std::string(Attribute(attributes, "ref"));
      // An absent headerRowCount means one header row; only an explicit "0" means none. Totals
      // rows default to none.
      FTable.HeaderRows = count(Attribute(attributes, "headerRowCount"), 1);
      FTable.TotalsRows = count(Attribute(attributes, "totalsRowCount"), 0);
    } else if (local == "tableColumn") {
      if (FTable.Columns.size() >= kMaxTableColumns) {
        Failure = "has more than " + std::to_string(kMaxTableColumns) + " columns, which is refused";
        FailureReason = ErrorReason::TooLarge;
        return;
      }
      FTable.Columns.push_back({decoded(Attribute(attributes, "name")), {}});
      // The decoded name is charged after the column is added; a refusal fails the part, and
      // ReadXlsxTables then drops the whole table.
      if (!FBudget.Spend(FTable.Columns.back().Name.size())) {
        Failure = KeptBudget::Refusal();
        FailureReason = ErrorReason::TooLarge;
      }
    } else if (local == "calculatedColumnFormula" && !FTable.Columns.empty()) {
      // The formula belongs to the column added last. Capturing starts only when a column exists,
      // which is what lets End call back() on the list.
      FCapturing = true;
      FText.clear();
    }
  }
  void End(std::string_view uri, std::string_view local) override {
    if (!FCapturing || local != "calculatedColumnFormula" || !IsMainNamespace(uri)) return;
    FCapturing = false;
    FormulaRecord record;
    SetFormula(record, FText);
    FTable.Columns.back().Formula = std::move(record.Stored);
    // The budget counts bytes, so a stored formula of 10 UTF-16 units costs 20.
    if (!FBudget.Spend(FTable.Columns.back().Formula.size() * sizeof(char16_t))) {
      Failure = KeptBudget::Refusal();
      FailureReason = ErrorReason::TooLarge;
    }
  }
  void Text(std::string_view text) override {
    if (!FCapturing) return;
    // Tested before appending, so FText never grows past the limit. With a limit of 100 and 90
    // bytes held, a piece of 10 is taken and one of 11 refused.
    if (FText.size() + text.size() > FMaxText) {
      Failure = "holds a calculated column's formula longer than " + std::to_string(FMaxText) +
                " bytes, which is refused";
      FailureReason = ErrorReason::FormulaTooLong;
      return;
    }
    FText += text;
  }

 private:
  TableInfo& FTable;
  std::uint64_t FMaxText;
  KeptBudget& FBudget;
  bool FCapturing = false;
  std::string FText;
};

// Handles workbook, DDE and OLE links alike; defined names, DDE items and OLE items all go into
// Names, in document order.
class LinkHandler : public XmlHandler {
 public:
  LinkHandler(LinkInfo& link, KeptBudget& budget) : FLink(link), FBudget(budget) {}

  void Start(std::string_view uri, std::string_view local, const XML_Char** attributes) override {
    if (!IsMainNamespace(uri)) return;
    if (local == "externalBook") {
      FLink.Kind = LinkKind::Workbook;
      TargetId = relationshipId(attributes);
    } else if (local == "sheetName") {
      Keep(FLink.Sheets, Attribute(attributes, "val"));
    } else if (local == "definedName") {
      Keep(FLink.Names, Attribute(attributes, "name"));
    } else if (local == "ddeLink") {
      FLink.Kind = LinkKind::Dde;
      FLink.Application = decoded(Attribute(attributes, "ddeService"));
      FLink.Topic = decoded(Attribute(attributes, "ddeTopic"));
    } else if (local == "ddeItem") {
      Keep(FLink.Names, Attribute(attributes, "name"));
    } else if (local == "oleLink") {
      FLink.Kind = LinkKind::Ole;
      FLink.Application = decoded(Attribute(attributes, "progId"));
      TargetId = relationshipId(attributes);
    } else if (local == "oleItem") {
      Keep(FLink.Names, Attribute(attributes, "name"));
    }
  }
  void End(std::string_view, std::string_view) override {}
  void Text(std::string_view) override {}

  // Relationship id of the link's target, resolved by ReadXlsxLinks after parsing. It stays empty
  // for DDE links, which name their source by application and topic.
  std::string TargetId;

 private:
  // Charges the text as written, before decoding, so a refused name is never added.
  void Keep(std::vector<std::string>& list, std::string_view text) {
    if (!FBudget.Spend(text.size())) {
      Failure = KeptBudget::Refusal();
      FailureReason = ErrorReason::TooLarge;
      return;
    }
    list.push_back(decoded(text));
  }

  LinkInfo& FLink;
  KeptBudget& FBudget;
};

}  // namespace

void ReadXlsxTables(zip_t* zip, const std::vector<SheetInfo>& sheets, Context& context, std::vector<TableInfo>& out,
                    std::vector<PartProblem>& problems, KeptBudget& budget) {
  for (const SheetInfo& sheet : sheets) {
    if (budget.Spent()) return;
    if (sheet.Part.empty() || sheet.Type != "worksheet") continue;
    std::string failure;
    ErrorReason reason;
    const Relationships rels = ReadRelationshipsOf(zip, sheet.Part, context, failure, reason);
    if (!failure.empty()) {
      // A sheet without relationships simply has no tables, so a missing part is not reported.
      if (reason != ErrorReason::MissingPart) problems.push_back({RelationshipsOf(sheet.Part), reason, failure});
      continue;
    }
    // The sheet's table relationships name its tables (its tableParts only
    // repeat them, after all its cells).
    for (const Relationship& r : rels.Items) {
      if (r.External || TypeName(r.Type) != "table") continue;
      const std::string part = ResolveTarget(sheet.Part, r.Target);
      // Counts the tables kept across all sheets, since they share one list. Reaching the limit
      // reports one problem and ends the reading for the remaining sheets too.
      if (out.size() >= kMaxTables) {
        problems.push_back({part, ErrorReason::TooLarge,
                            "is past the " + std::to_string(kMaxTables) + " tables a workbook may hold; not read"});
        return;
      }
      TableInfo table;
      table.Sheet = sheet.Name;
      // Checked again for each table, as an earlier one on the same sheet may have used up the
      // budget.
      if (budget.Spent()) return;
      TableHandler handler(table, context.Options.MaxFormulaBytes, budget);
      if (failure = ReadWholePart(zip, part, context, handler, reason); !failure.empty()) {
        problems.push_back({part, reason, failure + "; the table is left out"});
        continue;
      }
      out.push_back(std::move(table));
    }
  }
}

void ReadXlsxLinks(zip_t* zip, const std::string& workbookPart, const Relationships& rels,
                   const std::vector<std::string>& ids, Context& context, std::vector<LinkInfo>& out,
                   std::vector<PartProblem>& problems, KeptBudget& budget) {
  for (const std::string& id : ids) {
    if (budget.Spent()) return;
    LinkInfo link;
    // Numbers start at 1 and follow the list: with two links already in it, the next is 3.
    link.Index = static_cast<std::uint32_t>(out.size() + 1);
    const Relationship* r = rels.Find(id);
    if (r == nullptr || r->External) {
      problems.push_back({workbookPart, ErrorReason::MissingPart,
                          "names the external link " + std::to_string(link.Index) +
                              ", but no relationship gives its part"});
      out.push_back(std::move(link));  // keeps the numbers of the links after it
      continue;
    }
    const std::string part = ResolveTarget(workbookPart, r->Target);
    LinkHandler handler(link, budget);
    ErrorReason reason;
    if (const std::string failure = ReadWholePart(zip, part, context, handler, reason); !failure.empty()) {
      problems.push_back({part, reason, failure + "; what the link points at is not known"});
    } else if (!handler.TargetId.empty()) {
      std::string relFailure;
      // The target's id is looked up in the link part's own relationships, not in the workbook's.
      const Relationships own = ReadRelationshipsOf(zip, part, context, relFailure, reason);
      if (const Relationship* target = own.Find(handler.TargetId); target != nullptr) link.Target = target->Target;
    }
    // Reached after a failed read as well, so later links keep their numbers.
    out.push_back(std::move(link));
  }
}

}  // namespace ftok::workbook::detail
