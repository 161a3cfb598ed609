#pragma once
// The formulas of one sheet part, collected as expat delivers its elements.

#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include <ftok/Workbook.h>

#include "FormulaText.h"
#include "Package.h"

namespace ftok::workbook::detail {

/// Records read but not yet handed out. Its records, and the text buffers
/// they hold, serve again once handed out, so a sheet's formulas cost no
/// allocations once the first chunks have been read.
class RecordQueue {
 public:
  /// A cleared record at the end of the queue, to fill.
  FormulaRecord& Add();
  /// Swaps the first record into out; false when the queue is empty.
  bool Take(FormulaRecord& out);
  bool Empty() const noexcept { return FHead == FSize; }

 private:
  std::vector<FormulaRecord> FRecords;
  std::size_t FHead = 0, FSize = 0;
};

/// Spreadsheet namespaces, transitional and strict.
bool IsMainNamespace(std::string_view uri);
bool IsRelationshipNamespace(std::string_view uri);

/// "=" and the formula's text from the XML (UTF-8, escapes not yet decoded):
/// fills Stored and Formula.
void SetFormula(FormulaRecord& record, std::string_view xmlText);
/// Fills a record's Formula from its Stored text.
void SetDisplay(FormulaRecord& record);

/// Turns a sheet part's elements into records, in document order, appended
/// to the queue as they complete. Cell formulas go out at once; rules are
/// held until the part ends (Finish), since they stand after the cells.
///
/// Shared formulas: the master (the cell whose <f t="shared"> holds text)
/// goes out with its text, each dependent with the master's text moved by its
/// offset. A dependent found before its master is held (its cell only) and
/// goes out right after the master. A group is forgotten once the rows have
/// passed the last row of its range.
class SheetHandler : public XmlHandler {
 public:
  SheetHandler(std::string sheet, RecordQueue& out, std::uint64_t maxText);

  void Start(std::string_view uri, std::string_view local, const XML_Char** attributes) override;
  void End(std::string_view uri, std::string_view local) override;
  void Text(std::string_view text) override;

  /// At the end of the part: hands out the rules, and describes dependents
  /// whose master never came (empty when none).
  std::string Finish();

 private:
  enum class Tag : std::uint8_t {
    Other, Row, Cell, F, CondFormat, CfRule, RuleFormula, Validation, ValidationFormula,
    X14CondFormat, X14CfRule, X14Validation, X14ValidationFormula, XmF, XmSqref,
  };
  struct CellFormula {
    std::string Type, Ref, Si, R1, R2;
    bool TwoD = false, RowInput = false;
  };
  struct Group {
    CellPos Master;
    std::string MasterName;
    std::int32_t LastRow = 0;
    std::unique_ptr<FormulaTemplate> Template;
  };

  Tag Parent() const { return FStack.empty() ? Tag::Other : FStack.back(); }
  void StartCapture();
  void CellFormulaEnded();
  void EmitShared(const Group& group, CellPos cell);
  void StartRow(std::int32_t row);
  void AddRule(FormulaKind kind, std::string_view range);

  std::string FSheet;
  RecordQueue& FOut;
  std::uint64_t FMaxText;
  std::vector<Tag> FStack;

  bool FCapturing = false;
  std::string FText;

  std::int32_t FRow = 0, FColumn = 0;
  CellPos FCell;
  bool FDynamic = false;
  CellFormula FFormula;

  std::unordered_map<std::string, Group> FGroups;
  // (last row of the group's range, si): the groups to forget as rows pass.
  std::priority_queue<std::pair<std::int32_t, std::string>, std::vector<std::pair<std::int32_t, std::string>>,
                      std::greater<>>
      FGroupEnds;
  std::unordered_map<std::string, std::vector<CellPos>> FWaiting;
  std::size_t FWaitingCount = 0;

  std::string FRange;                    // sqref of the rule being read
  std::vector<FormulaRecord> FRules;     // every rule of the sheet, in document order
  std::vector<FormulaRecord> FX14Rules;  // rules of an x14 block, before its xm:sqref
};

}  // namespace ftok::workbook::detail
