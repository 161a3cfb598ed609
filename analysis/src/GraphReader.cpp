// Formula records to graph formulas: the library's typed references of each
// formula, with the function each one is an argument of, since that decides
// whether calculation alone can tell what is read (OFFSET, INDEX as a
// reference, INDIRECT) or only where it lies (ROW, COLUMNS, ...).

#include <ftok/GraphReader.h>

#include <ftok/ExcelFormula.h>
#include <ftok/References.h>
#include <ftok/Utf.h>

#include <algorithm>
#include <string>

namespace ftok::analysis {

namespace {

std::string upper(std::u16string_view text) {
  std::string out = ToUtf8(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Where each token stands: the innermost function around it and which of
// its arguments the token is in.
struct Context {
  std::string Function;  // upper case; empty outside functions and inside plain parentheses
  std::size_t Argument = 0;
  bool AsReference = false;  // INDEX written as the end of a range: A1:INDEX(...)
};

std::vector<Context> contexts(const TExcelFormula& formula) {
  std::vector<Context> out(static_cast<std::size_t>(formula.GetCount()));
  std::vector<Context> stack;
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    const bool start = token.TokSubType() == enStart, stop = token.TokSubType() == enStop;
    if ((token.TokType() == enFunction || token.TokType() == enSubexpression) && stop && !stack.empty()) {
      stack.pop_back();
    }
    if (token.TokType() == enArgument && !stack.empty()) ++stack.back().Argument;
    out[static_cast<std::size_t>(i)] = stack.empty() ? Context{} : stack.back();
    if (token.TokType() == enFunction && start) {
      std::string name = upper(token.TokValue());
      Context frame;
      // "A1:INDEX(": the tokenizer keeps the range's start in the name.
      if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) {
        name = name.substr(colon + 1);
        frame.AsReference = true;
      }
      frame.Function = std::move(name);
      stack.push_back(std::move(frame));
    } else if (token.TokType() == enSubexpression && start) {
      stack.emplace_back();
    }
  }
  return out;
}

bool readsPositionOnly(const std::string& function) {
  return function == "ROW" || function == "ROWS" || function == "COLUMN" || function == "COLUMNS" ||
         function == "AREAS" || function == "ISREF";
}

// One reference as the graph takes it; nothing for what is no target.
std::optional<GraphTarget> targetOf(const Reference& ref, std::u16string_view text) {
  GraphTarget t;
  // "[Book.xlsx]", "[1]" or "C:\dir\[Book.xlsx]": the book without its brackets.
  t.Book = ToUtf8(ref.Book);
  if (const std::size_t open = t.Book.find('['), close = t.Book.rfind(']');
      open != std::string::npos && close != std::string::npos && open < close) {
    t.Book = t.Book.substr(0, open) + t.Book.substr(open + 1, close - open - 1) + t.Book.substr(close + 1);
  }
  t.Sheet = ToUtf8(ref.Sheet);
  t.LastSheet = ToUtf8(ref.LastSheet);
  switch (ref.Kind) {
    case RefKind::Cell:
    case RefKind::Area:
    case RefKind::Rows:
    case RefKind::Columns:
      // Open sides reach the sheet's edge.
      t.Top = static_cast<std::uint32_t>(ref.Top.value_or(1));
      t.Left = static_cast<std::uint32_t>(ref.Left.value_or(1));
      t.Bottom = static_cast<std::uint32_t>(ref.Bottom.value_or(static_cast<std::int32_t>(kMaxRows)));
      t.Right = static_cast<std::uint32_t>(ref.Right.value_or(static_cast<std::int32_t>(kMaxColumns)));
      return t;
    case RefKind::Name:
    case RefKind::ExternalName:
      t.TargetKind = GraphTarget::Kind::Name;
      t.Name = ToUtf8(ref.Name);
      if (ref.Kind == RefKind::ExternalName && t.Book.empty()) t.Book = "?";
      return t;
    case RefKind::Table:
      t.TargetKind = GraphTarget::Kind::Table;
      t.Name = ToUtf8(text.substr(ref.Start, ref.End - ref.Start));
      if (!t.Name.empty() && t.Name.front() == '@') t.Name.erase(0, 1);
      return t;
    case RefKind::Error:
      t.TargetKind = GraphTarget::Kind::Error;
      return t;
  }
  return std::nullopt;
}

}  // namespace

std::optional<GraphTarget> ParseReference(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '=')) text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto utf16 = FromUtf8(text);
  if (!utf16 || utf16->empty()) return std::nullopt;
  const std::u16string formula = u"=" + *utf16;
  const auto refs = References(formula);
  // Exactly one reference that is the whole text: "A1+B1" is no reference.
  if (refs.size() != 1 || refs[0].Start != 1 || refs[0].End != formula.size()) return std::nullopt;
  auto target = targetOf(refs[0], formula);
  if (target && target->TargetKind == GraphTarget::Kind::Name && !target->LastSheet.empty()) return std::nullopt;
  return target;
}

GraphFormula GraphFormulaOf(const workbook::FormulaRecord& record) {
  if (record.Formula.size() < 2 || record.Kind == workbook::FormulaKind::DataTable) {
    return GraphFormulaOf(record, record.Formula, nullptr);
  }
  const TExcelFormula parsed(record.Formula, u'.', TExcelFormulaSpans::Keep);
  return GraphFormulaOf(record, record.Formula, &parsed);
}

GraphFormula GraphFormulaOf(const workbook::FormulaRecord& record, std::u16string_view text,
                            const TExcelFormula* parsed) {
  using workbook::FormulaKind;
  GraphFormula formula;
  formula.Sheet = record.Sheet;
  switch (record.Kind) {
    case FormulaKind::Name:
      formula.SourceKind = GraphFormula::Kind::Name;
      formula.Name = record.Name;
      break;
    case FormulaKind::ConditionalFormat:
    case FormulaKind::DataValidation:
      formula.SourceKind = GraphFormula::Kind::Rule;
      formula.Name = std::string(workbook::KindName(record.Kind));
      formula.Range = record.Range;
      break;
    default:
      formula.SourceKind = GraphFormula::Kind::Cell;
      if (const auto cell = Cell::Parse(record.Cell)) {
        formula.Row = static_cast<std::uint32_t>(cell->Row);
        formula.Column = static_cast<std::uint32_t>(cell->Column);
      }
      break;
  }
  // A data table's TABLE(r1, r2) names its inputs, which are no references.
  if (parsed == nullptr || record.Kind == FormulaKind::DataTable) return formula;
  const std::vector<Context> where = contexts(*parsed);
  for (std::ptrdiff_t i = 0; i < parsed->GetCount(); ++i) {
    const TExcelFormulaToken& token = *parsed->GetToken(i);
    if (token.TokType() == enFunction && token.TokSubType() == enStart) {
      std::string name = upper(token.TokValue());
      name = name.substr(name.rfind(':') + 1);  // npos + 1 is 0
      if (name == "INDIRECT") {
        GraphTarget dynamic;
        dynamic.TargetKind = GraphTarget::Kind::Dynamic;
        dynamic.Name = name;
        formula.Targets.push_back(std::move(dynamic));
      }
    }
  }
  const std::vector<Reference> refs = References(text, *parsed);
  // Names that LET binds and a LAMBDA's parameters are no defined names.
  const std::vector<bool> local = LocalNames(*parsed, refs);
  for (std::size_t r = 0; r < refs.size(); ++r) {
    const Reference& ref = refs[r];
    auto target = targetOf(ref, text);
    if (!target || local[r]) continue;
    const Context& context = ref.FirstToken < where.size() ? where[ref.FirstToken] : Context{};
    const TExcelFormulaToken* first = parsed->GetToken(static_cast<std::ptrdiff_t>(ref.FirstToken));
    // The start of A1:INDEX(...) (read from the function's own token), and
    // the first argument of OFFSET or of INDEX used so.
    if (first != nullptr && first->TokType() == enFunction) target->Dynamic = true;
    if (context.Argument == 0 && (context.Function == "OFFSET" || (context.Function == "INDEX" && context.AsReference))) {
      target->Dynamic = true;
    }
    target->PositionOnly = readsPositionOnly(context.Function);
    formula.Targets.push_back(std::move(*target));
  }
  return formula;
}

Graph ReadGraph(workbook::WorkbookReader& reader, std::vector<workbook::PartError>& errors) {
  GraphBuilder builder;
  workbook::FormulaRecord record;
  workbook::PartError error;
  for (workbook::ReadEvent event; (event = reader.Next(record, error)) != workbook::ReadEvent::End;) {
    if (event == workbook::ReadEvent::Error) errors.push_back(error);
    else builder.Add(GraphFormulaOf(record));
  }
  std::vector<std::string> sheets;
  for (const auto& sheet : reader.Sheets()) sheets.push_back(sheet.Name);
  builder.SetSheets(std::move(sheets));
  return builder.Build();
}

}  // namespace ftok::analysis
