// Formula records to graph formulas: the library's typed references of each
// formula, with the function each one is an argument of, since that decides
// whether calculation alone can tell what is read (OFFSET, INDEX as a
// reference, INDIRECT) or only where it lies (ROW, COLUMNS, ...).

#include <ftok/GraphReader.h>

#include <ftok/ExcelFormula.h>
#include <ftok/FormatLimits.h>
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
      // [0]!Name: this workbook's own name, written so where a sheet's name of
      // that spelling would hide it.
      if (ref.Kind == RefKind::ExternalName && ref.Book == u"[0]") {
        t.Book.clear();
        t.WorkbookScope = true;
        return t;
      }
      if (ref.Kind == RefKind::ExternalName && t.Book.empty()) t.Book = "?";
      return t;
    case RefKind::Table:
      if (ref.Top && ref.Left && ref.Bottom && ref.Right) {  // resolved against the workbook's table
        t.Top = static_cast<std::uint32_t>(*ref.Top);
        t.Left = static_cast<std::uint32_t>(*ref.Left);
        t.Bottom = static_cast<std::uint32_t>(*ref.Bottom);
        t.Right = static_cast<std::uint32_t>(*ref.Right);
        return t;
      }
      t.TargetKind = GraphTarget::Kind::Table;
      t.Name = ToUtf8(text.substr(ref.Start, ref.End - ref.Start));
      if (!t.Name.empty() && t.Name.front() == '@') t.Name.erase(0, 1);
      return t;
    case RefKind::Error:
      t.TargetKind = GraphTarget::Kind::Error;
      return t;
    case RefKind::Dde:  // what another application gives: outside the workbook, as INDIRECT's is unknown
      t = GraphTarget{};
      t.TargetKind = GraphTarget::Kind::Dynamic;
      t.Name = "DDE " + ToUtf8(ref.Book) + "|" + ToUtf8(ref.Sheet) + "!" + ToUtf8(ref.Name);
      return t;
  }
  return std::nullopt;
}

// The areas a rule applies to ("A1:B3 C5"), at most kMaxAreas of them: the
// rest are taken together as the rectangle around them.
struct Area {
  std::int32_t Top, Left, Bottom, Right;
};
constexpr std::size_t kMaxAreas = 64;
// A rule's targets past this (each reference once per area) take the
// rectangle around all its areas instead: a long formula over many areas
// stays in proportion to its text.
constexpr std::size_t kMaxRuleTargets = 4096;

Area around(const std::vector<Area>& areas) {
  Area all = areas.front();
  for (const Area& a : areas) {
    all = {std::min(all.Top, a.Top), std::min(all.Left, a.Left), std::max(all.Bottom, a.Bottom), std::max(all.Right, a.Right)};
  }
  return all;
}

std::vector<Area> areasOf(std::string_view range, Limits bounds) {
  std::vector<Area> areas;
  while (!range.empty()) {
    const std::size_t space = range.find(' ');
    const std::string_view part = range.substr(0, space);
    range = space == std::string_view::npos ? std::string_view{} : range.substr(space + 1);
    const std::size_t colon = part.find(':');
    const auto first = Cell::Parse(part.substr(0, colon), bounds);
    const auto last = colon == std::string_view::npos ? first : Cell::Parse(part.substr(colon + 1), bounds);
    if (!first || !last) continue;
    const Area area{std::min(first->Row, last->Row), std::min(first->Column, last->Column),
                    std::max(first->Row, last->Row), std::max(first->Column, last->Column)};
    if (areas.size() < kMaxAreas) {
      areas.push_back(area);
    } else {
      Area& rest = areas.back();
      rest = {std::min(rest.Top, area.Top), std::min(rest.Left, area.Left), std::max(rest.Bottom, area.Bottom),
              std::max(rest.Right, area.Right)};
    }
  }
  return areas;
}

// A rule's reference as the spreadsheet evaluates it at every cell of an
// area: its relative sides move with the cell from the anchor, so the
// target grows to all that those cells read.
GraphTarget shifted(GraphTarget t, const Reference& ref, const Area& area, Cell anchor) {
  // A side at a shift of the cell from the anchor; an open side stays at the sheet's edge.
  const auto moved = [](const std::optional<std::int32_t>& at, bool absolute, std::uint32_t open, std::int32_t by) {
    return at ? std::int64_t{*at} + (absolute ? 0 : by) : std::int64_t{open};
  };
  const auto extent = [&](const std::optional<std::int32_t>& first, bool absFirst, std::uint32_t openFirst,
                          const std::optional<std::int32_t>& last, bool absLast, std::uint32_t openLast,
                          std::int32_t from, std::int32_t to, std::uint32_t edge, std::uint32_t& low, std::uint32_t& high) {
    std::int64_t lo = edge, hi = 1;
    for (const std::int32_t by : {from, to}) {
      for (const std::int64_t at : {moved(first, absFirst, openFirst, by), moved(last, absLast, openLast, by)}) {
        lo = std::min(lo, at);
        hi = std::max(hi, at);
      }
    }
    low = static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo, 1, edge));
    high = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi, 1, edge));
  };
  extent(ref.Top, ref.AbsTop, t.Top, ref.Bottom, ref.AbsBottom, t.Bottom, area.Top - anchor.Row, area.Bottom - anchor.Row,
         kMaxRows, t.Top, t.Bottom);
  extent(ref.Left, ref.AbsLeft, t.Left, ref.Right, ref.AbsRight, t.Right, area.Left - anchor.Column,
         area.Right - anchor.Column, kMaxColumns, t.Left, t.Right);
  return t;
}

}  // namespace

std::optional<GraphTarget> ParseReference(std::string_view text, Limits bounds) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '=')) text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto utf16 = FromUtf8(text);
  if (!utf16 || utf16->empty()) return std::nullopt;
  const std::u16string formula = u"=" + *utf16;
  const auto refs = References(formula, bounds);
  // Exactly one reference that is the whole text: "A1+B1" is no reference.
  if (refs.size() != 1 || refs[0].Start != 1 || refs[0].End != formula.size()) return std::nullopt;
  auto target = targetOf(refs[0], formula);
  if (target && target->TargetKind == GraphTarget::Kind::Name && !target->LastSheet.empty()) return std::nullopt;
  return target;
}

GraphFormula GraphFormulaOf(const workbook::FormulaRecord& record, Limits bounds) {
  if (record.Formula.size() < 2 || record.Kind == workbook::FormulaKind::DataTable) {
    return GraphFormulaOf(record, record.Formula, nullptr, bounds);
  }
  const TExcelFormula parsed(record.Formula, u'.', TExcelFormulaSpans::Keep);
  return GraphFormulaOf(record, record.Formula, &parsed, bounds);
}

GraphFormula GraphFormulaOf(const workbook::FormulaRecord& record, const Layout& layout, Limits bounds) {
  if (record.Formula.size() < 2 || record.Kind == workbook::FormulaKind::DataTable) {
    return GraphFormulaOf(record, record.Formula, nullptr, bounds, &layout);
  }
  const TExcelFormula parsed(record.Formula, u'.', TExcelFormulaSpans::Keep);
  return GraphFormulaOf(record, record.Formula, &parsed, bounds, &layout);
}

GraphFormula GraphFormulaOf(const workbook::FormulaRecord& record, std::u16string_view text,
                            const TExcelFormula* parsed, Limits bounds, const Layout* layout) {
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
      if (const auto cell = Cell::Parse(record.Cell, bounds)) {
        formula.Row = static_cast<std::uint32_t>(cell->Row);
        formula.Column = static_cast<std::uint32_t>(cell->Column);
      }
      if (record.Kind == FormulaKind::Array) {
        const auto areas = areasOf(record.Range, bounds);
        if (areas.size() == 1 && (areas[0].Bottom > areas[0].Top || areas[0].Right > areas[0].Left)) {
          formula.Row = static_cast<std::uint32_t>(areas[0].Top);
          formula.Column = static_cast<std::uint32_t>(areas[0].Left);
          formula.LastRow = static_cast<std::uint32_t>(areas[0].Bottom);
          formula.LastColumn = static_cast<std::uint32_t>(areas[0].Right);
        }
      }
      break;
  }
  const bool rule = formula.SourceKind == GraphFormula::Kind::Rule;
  const Cell anchor = rule ? AnchorOf(record, bounds) : Cell{};
  const std::vector<Area> areas = rule ? areasOf(record.Range, bounds) : std::vector<Area>{};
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
  std::vector<Reference> refs = References(text, *parsed, bounds);
  if (layout != nullptr) {
    Resolve(text, refs, *layout, FromUtf8(record.Sheet).value_or(u""), AnchorOf(record, bounds));
  }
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
    if (rule && target->TargetKind == GraphTarget::Kind::Area && target->Book.empty() && !areas.empty()) {
      if (formula.Targets.size() + areas.size() > kMaxRuleTargets) {
        formula.Targets.push_back(shifted(*target, ref, around(areas), anchor));
      } else {
        for (const Area& area : areas) formula.Targets.push_back(shifted(*target, ref, area, anchor));
      }
      continue;
    }
    formula.Targets.push_back(std::move(*target));
  }
  return formula;
}

Graph ReadGraph(workbook::WorkbookReader& reader, std::vector<workbook::PartError>& errors) {
  GraphBuilder builder;
  const Limits bounds = LimitsOf(reader.Format());
  builder.SetLimits(bounds);
  workbook::FormulaRecord record;
  workbook::PartError error;
  // Structured references, spills and links resolve against what the
  // workbook declares; an array's spill is known from its record on.
  Layout layout(reader);
  for (workbook::ReadEvent event; (event = reader.Next(record, error)) != workbook::ReadEvent::End;) {
    if (event == workbook::ReadEvent::Error) {
      errors.push_back(error);
      continue;
    }
    layout.AddArray(record, bounds);
    builder.Add(layout.Empty() ? GraphFormulaOf(record, bounds) : GraphFormulaOf(record, layout, bounds));
  }
  std::vector<std::string> sheets;
  for (const auto& sheet : reader.Sheets()) sheets.push_back(sheet.Name);
  builder.SetSheets(std::move(sheets));
  return builder.Build();
}

}  // namespace ftok::analysis
