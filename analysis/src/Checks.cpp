// The checks. Each sheet is modelled once: every formula cell with the facts
// of its formula (its normalised form, operator skeleton, reference shape,
// the rectangles it reads on its own sheet, its literals), shared by all
// copies of one R1C1 form, and every other cell's kind, kept as runs of a
// row. Then the rules:
//
//   1. the odd one out along a line: each row and column is cut into
//      stretches of formula cells (one non-formula cell may stand between
//      two of them, a text label ends a stretch); a near copy of the
//      stretch's majority form next to the majority is flagged;
//   2. split lines: a stretch half one form, half another, where one half
//      leaves out data the other takes in;
//   3. an aggregate that stops one cell short of its own cell;
//   4. a SUM that takes in a subtotal of its own range;
//   5. a number typed among copies of one formula (found by rule 1's walk);
//   and, for review only, a column total whose range takes in label rows.
//
// Layouts that look like slips are excluded where rule 1 finds them (see
// Exclusions below). When a rule is unsure it says nothing.

#include <ftok/Checks.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <ftok/ExcelFormula.h>
#include <ftok/FormatLimits.h>
#include <ftok/R1C1.h>
#include <ftok/TableChecks.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

namespace ftok::analysis {

std::string_view FindingKindName(FindingKind kind) noexcept {
  switch (kind) {
    case FindingKind::Inconsistent: return "inconsistent";
    case FindingKind::Outlier: return "outlier";
    case FindingKind::OmitsAdjacent: return "omitsAdjacent";
    case FindingKind::ConstantInRegion: return "constantInRegion";
    case FindingKind::DoubleCounting: return "doubleCounting";
    case FindingKind::SplitLine: return "splitLine";
    case FindingKind::TakesInLabels: return "takesInLabels";
    case FindingKind::InconsistentColumn: return "inconsistentColumn";
  }
  return "unknown";
}

std::optional<FindingKind> ParseFindingKind(std::string_view name) noexcept {
  for (const auto kind : kFindingKinds) {
    if (FindingKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

FindingKindHelp HelpOf(FindingKind kind) noexcept {
  switch (kind) {
    case FindingKind::Inconsistent:
      return {"A formula unlike the copies of one formula on both sides of it along its row or column.",
              "The cell holds the formula copied along its line with one change: a reference moved, or a term "
              "added or dropped. Copies on both sides agree, so the change is most likely a slip made by hand.",
              "Compare the cell with its neighbours and copy their formula into it (the finding's expected "
              "formula), unless the difference is meant."};
    case FindingKind::Outlier:
      return {"A formula that ends a run of copies of one formula but differs from them.",
              "The last one or two cells of a run (often the last cells of a totals row) hold the run's formula "
              "with a reference moved or a term added or dropped: an edit that was not copied along.",
              "Copy the run's formula into the cell (the finding's expected formula), unless the cell is meant "
              "to differ."};
    case FindingKind::OmitsAdjacent:
      return {"An aggregate whose range stops one cell short of the data above or before the formula.",
              "A SUM, AVERAGE, COUNT, MIN, MAX (and kin) over one column or row ends one cell before the "
              "formula's own cell, and that cell holds data of the range's kind: a line added above the total "
              "and left out of it.",
              "Widen the range to take in the cell left out (the finding's expected formula)."};
    case FindingKind::ConstantInRegion:
      return {"A number typed where the neighbouring cells compute the value with one formula.",
              "A hand-typed value among computed ones does not follow when the inputs change: an old result "
              "pasted over the formula, or a formula overwritten.",
              "Put the neighbours' formula back in the cell (the finding's expected formula)."};
    case FindingKind::DoubleCounting:
      return {"A total whose range takes in a subtotal of part of the same range.",
              "The items of the subtotal are summed once directly and once more through the subtotal, so the "
              "total counts them twice.",
              "Sum the items alone or the subtotals alone (the finding's expected formula)."};
    case FindingKind::SplitLine:
      return {"Half of a line of copies reads less than the other half.",
              "A row or column of copies is split between two forms, and this half leaves out data cells that "
              "the other half takes in: one half was edited and the other not.",
              "Copy the other half's formula into these cells (the finding's expected formula)."};
    case FindingKind::TakesInLabels:
      return {"A column total whose range reaches past the data into label rows (for review).",
              "The range takes in two or more rows that carry a label and no value: the total is usually right "
              "today, but the range covers more than the data and will take in whatever is typed there.",
              "Make the range cover the data rows alone."};
    case FindingKind::InconsistentColumn:
      return {"A cell of a table's calculated column whose formula is not the column's.",
              "Every row of a calculated column is meant to hold the column's one formula; a row that holds "
              "another was edited by hand, or the column's formula was changed and this row kept the old one.",
              "Put the column's formula back in the cell (the finding's expected formula), unless the row is "
              "meant to differ."};
  }
  return {};
}

namespace {

using workbook::FormulaKind;
using workbook::FormulaRecord;

// One coordinate of a reference: absolute, or an offset from the formula's
// cell.
struct Coord {
  std::int32_t Value = 0;
  bool Absolute = false;
  std::int32_t At(std::int32_t anchor) const { return Absolute ? Value : anchor + Value; }
};

// A rectangle of the formula's own sheet that it reads.
struct Area {
  Coord Top, Left, Bottom, Right;
  bool Aggregate = false;  // an argument of SUM, AVERAGE and their kin
  bool Sum = false;        // an argument of SUM itself
};

struct Rect {
  std::int32_t Top, Left, Bottom, Right;
  bool OneColumn() const { return Left == Right && Bottom > Top; }
  bool OneRow() const { return Top == Bottom && Right > Left; }
  bool Holds(std::int32_t row, std::int32_t column) const {
    return Top <= row && row <= Bottom && Left <= column && column <= Right;
  }
  std::int64_t Size() const { return (std::int64_t{Bottom} - Top + 1) * (std::int64_t{Right} - Left + 1); }
  friend bool operator==(const Rect&, const Rect&) = default;
  friend auto operator<=>(const Rect&, const Rect&) = default;
};

Rect place(const Area& a, Cell at) {
  Rect r{a.Top.At(at.Row), a.Left.At(at.Column), a.Bottom.At(at.Row), a.Right.At(at.Column)};
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  return r;
}

// What is known of one formula, relative to its cell. Copies of one R1C1
// form share one: a million copies of a formula cost one of these.
struct Facts {
  std::uint32_t Key = 0;       // the R1C1 key, for the regions (when they are kept)
  std::uint32_t Class = 0;     // skeleton, shape and literals: copies, however spelt, alike
  std::uint32_t Skeleton = 0;  // functions and operators, references and literals as placeholders
  std::uint32_t Literals = 0;  // the numbers and texts, sorted
  // One text per reference, relative, by its number in the sheet's
  // interner of shapes, sorted; an own-sheet reference's text starts with
  // '0', another sheet's or book's with '1'.
  std::vector<std::uint32_t> Shape;
  std::vector<Area> Areas;
  bool AllAreas = false;  // every reference is an own-sheet rectangle
  // The R1C1 form, from which every copy's A1 text is made again; for a
  // formula with a name that reads as an R1C1 reference (not Movable), the
  // cell's own formula, and the facts are that cell's alone.
  std::u16string Form;
  bool Movable = false;
  bool HasLiterals = false;  // a number or a text in the formula itself
};

// Functions whose ranges a total or an average runs over.
bool isAggregate(std::u16string_view name) {
  static const std::unordered_set<std::u16string_view> names{
      u"SUM",    u"AVERAGE", u"AVERAGEA", u"COUNT",   u"COUNTA", u"MIN",    u"MINA",     u"MAX",
      u"MAXA",   u"PRODUCT", u"MEDIAN",   u"SUMSQ",   u"STDEV",  u"STDEVA", u"STDEVP",   u"STDEV.S",
      u"STDEV.P", u"VAR",    u"VARA",     u"VARP",    u"VAR.S",  u"VAR.P",  u"SUBTOTAL", u"AGGREGATE"};
  return names.contains(name);
}

std::u16string upper(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return out;
}

void appendCoord(std::u16string& out, const std::optional<std::int32_t>& value, bool absolute, std::int32_t anchor) {
  if (!value) {
    out += u'_';
    return;
  }
  if (absolute) out += u'$';
  const std::string n = std::to_string(absolute ? *value : *value - anchor);
  out.append(n.begin(), n.end());
  out += u',';
}

// Texts by number: equal texts, equal numbers.
class Interner {
 public:
  std::uint32_t operator()(const std::u16string& text) {
    const auto [it, added] = FIds.try_emplace(text, static_cast<std::uint32_t>(FTexts.size()));
    if (added) FTexts.push_back(&it->first);  // the map's keys stay where they are
    return it->second;
  }
  const std::u16string& Text(std::uint32_t id) const { return *FTexts[id]; }

 private:
  std::unordered_map<std::u16string, std::uint32_t> FIds;
  std::vector<const std::u16string*> FTexts;
};

std::uint64_t hashOf(std::u16string_view text) { return std::hash<std::u16string_view>{}(text); }

// Texts by number, told apart by their hash alone.
class HashIds {
 public:
  std::uint32_t operator()(std::u16string_view text) {
    return FIds.try_emplace(hashOf(text), static_cast<std::uint32_t>(FIds.size())).first->second;
  }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> FIds;
};

std::uint64_t pack(std::int64_t row, std::int64_t column) {
  return static_cast<std::uint64_t>(row) << 32 | static_cast<std::uint32_t>(column);
}

struct FormulaCell {
  Cell At;
  std::uint32_t Facts = 0;
};

// What a cell that is not a formula holds.
// A Series is a number of three or more side by side in a row that count
// up by one (years, dates, 1 2 3 over columns): a header row, not data.
enum class CellKind : std::uint8_t { Empty, Number, Text, Boolean, Error, Formula, Series };

// Constant cells side by side in one row, of one kind: a sheet of ten
// million numbers in a few columns is a few runs a row.
// Eight bytes: rows fit in 24 bits and columns in 16 in every format.
struct ValueRun {
  std::uint32_t Row : 24;
  std::uint32_t Kind : 8;  // a CellKind
  std::uint16_t First, Last;
};
static_assert(sizeof(ValueRun) == 8);

struct Sheet {
  std::string Name;
  std::vector<FormulaCell> Cells;
  std::vector<ValueRun> Runs;
  std::unordered_map<std::string, std::uint32_t> Masters;  // shared master -> its facts
  // The last number added and how many before it, side by side in its
  // row, counted up by one to it.
  std::uint32_t LastRow = 0, LastColumn = 0, Streak = 0;
  double LastValue = 0;
};

std::string cellText(Cell c) { return c.ToString(); }
std::string rangeText(Cell a, Cell b) { return a == b ? a.ToString() : a.ToString() + ":" + b.ToString(); }

// How a formula relates to the copies of another.
enum class Relation : std::uint8_t {
  Copy,      // the same form
  Moved,     // the same skeleton and literals, some references differ (each on its counterpart's sheet)
  Anchored,  // as Moved, but the same cells reached: only "$" marks differ
  Dropped,   // its references a strict part of the other's, literals equal: a term dropped
  Added,     // the other's references a strict part of its own: a term added
  Weak,      // the same references and literals under other operators
  None,      // a number differs (parameters vary by row), or another formula altogether
};

bool nearCopy(Relation r) { return r != Relation::Copy && r != Relation::None; }

std::u16string_view sheetPart(const std::u16string& shape) {
  return std::u16string_view(shape).substr(0, shape.find(u'\x1e'));
}

Relation relate(const Facts& a, const Facts& b, const Interner& shapes) {
  if (a.Class == b.Class) return Relation::Copy;
  if (a.Literals != b.Literals) return Relation::None;
  if (a.Skeleton == b.Skeleton) {
    if (a.Shape == b.Shape) return Relation::Copy;
    if (a.Shape.size() != b.Shape.size()) return Relation::None;
    // Each reference on the sheet of its counterpart.
    std::vector<std::u16string_view> sa, sb;
    for (const auto id : a.Shape) sa.push_back(sheetPart(shapes.Text(id)));
    for (const auto id : b.Shape) sb.push_back(sheetPart(shapes.Text(id)));
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    return sa == sb ? Relation::Moved : Relation::None;
  }
  if (a.Shape == b.Shape) return a.Shape.empty() ? Relation::None : Relation::Weak;
  if (a.Shape.size() < b.Shape.size() && !a.Shape.empty() &&
      std::includes(b.Shape.begin(), b.Shape.end(), a.Shape.begin(), a.Shape.end())) {
    return Relation::Dropped;
  }
  if (b.Shape.size() < a.Shape.size() && !b.Shape.empty() &&
      std::includes(a.Shape.begin(), a.Shape.end(), b.Shape.begin(), b.Shape.end())) {
    return Relation::Added;
  }
  return Relation::None;
}

struct Direction {
  std::int32_t Rows, Columns;
  const char* Line;  // "column", "row"
};
constexpr Direction kDown{1, 0, "column"};
constexpr Direction kRight{0, 1, "row"};

}  // namespace

// Sheets are checked one at a time: a sheet's records come together, so
// once the next sheet's begin, the last one is checked and forgotten, and
// memory holds the largest sheet, not the workbook.
struct Checker::State {
  Limits Bounds;
  bool KeepRegions = true;
  bool Review = false;
  Interner Keys, Skeletons, Shapes;
  // Classes and literals by a 64-bit hash of their text, and the facts of
  // an R1C1 form by its hash (checked against the form kept in the facts):
  // a sheet of a million formulas that are all different keeps no second
  // copy of each.
  HashIds Classes, Literals;
  std::deque<Facts> AllFacts;  // grows without moving what it holds
  std::unordered_map<std::uint64_t, std::uint32_t> ByForm;  // hash of an R1C1 form -> facts
  std::optional<Sheet> Current;
  std::vector<Finding> Done;        // of the sheets checked, every score, by sheet, row and column
  std::vector<Region> DoneRegions;  // of the sheets checked, when kept
  // Storage used again formula after formula.
  std::vector<Reference> Refs;
  std::u16string R1C1Text;

  Sheet& SheetNamed(const std::string& name) {
    if (!Current || Current->Name != name) {
      Finish();
      Current.emplace(Sheet{name, {}, {}, {}});
    }
    return *Current;
  }
  // Checks the current sheet and forgets it.
  void Finish();
  // The facts of a formula held by anchor; nullopt for a text the tokenizer
  // does not take.
  std::optional<std::uint32_t> Analyze(const std::u16string& text, Cell anchor);

  // The findings of one sheet, added to out.
  void Check(const Sheet& sheet, std::vector<Finding>& out) const;
  void RegionsOf(const Sheet& sheet, std::vector<Region>& out) const;
};

std::optional<std::uint32_t> Checker::State::Analyze(const std::u16string& text, Cell anchor) {
  if (text.size() < 2) return std::nullopt;
  std::optional<TExcelFormula> parsed;
  try {
    parsed.emplace(text, u'.', TExcelFormulaSpans::Keep);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  const TExcelFormula& formula = *parsed;
  const bool movable = ReferencesAndR1C1(text, formula, anchor, Refs, R1C1Text, Bounds);
  if (movable) {
    const auto known = ByForm.find(hashOf(R1C1Text));
    if (known != ByForm.end() && AllFacts[known->second].Form == R1C1Text) return known->second;
  }
  Facts facts;
  if (KeepRegions) facts.Key = Keys(R1C1Key(text, formula, anchor, Bounds));

  // The skeleton and the literals, normalised: whitespace, a unary "+" and
  // parentheses around the whole formula are dropped, so =+A1, =(A1) and
  // =A1 are one form. For each token, the innermost function.
  const std::ptrdiff_t count = formula.GetCount();
  std::ptrdiff_t first = 0, last = count;  // the tokens that count
  while (first < last && formula.GetToken(first)->TokType() == enWhitespace) ++first;
  while (last > first && formula.GetToken(last - 1)->TokType() == enWhitespace) --last;
  for (;;) {
    if (first >= last) break;
    const TExcelFormulaToken* open = formula.GetToken(first);
    const TExcelFormulaToken* close = formula.GetToken(last - 1);
    if (open->TokType() != enSubexpression || open->TokSubType() != enStart || close->TokType() != enSubexpression ||
        close->TokSubType() != enStop) {
      break;
    }
    // Only when the first parenthesis closes at the very end.
    std::ptrdiff_t depth = 0, closes = -1;
    for (std::ptrdiff_t i = first; i < last && closes < 0; ++i) {
      const TExcelFormulaToken* t = formula.GetToken(i);
      if (t->TokType() != enSubexpression && t->TokType() != enFunction) continue;
      depth += t->TokSubType() == enStart ? 1 : t->TokSubType() == enStop ? -1 : 0;
      if (depth == 0) closes = i;
    }
    if (closes != last - 1) break;
    ++first;
    --last;
  }
  std::u16string skeleton;
  std::vector<std::u16string> literalList;
  std::vector<std::u16string> functions;  // open functions, in upper case ("" for a parenthesis)
  std::vector<std::uint8_t> inAggregate(static_cast<std::size_t>(std::max<std::ptrdiff_t>(count, 0)));
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken* t = formula.GetToken(i);
    const std::u16string& v = t->TokValue();
    if (!functions.empty() && isAggregate(functions.back())) {
      inAggregate[static_cast<std::size_t>(i)] = functions.back() == u"SUM" ? 2 : 1;
    }
    const bool counts = i >= first && i < last;
    const auto add = [&](std::u16string_view part) {
      if (!counts) return;
      skeleton += part;
      skeleton += u'\x1f';
    };
    switch (t->TokType()) {
      case enOperand:
        switch (t->TokSubType()) {
          case enRange: add(u"R"); break;
          case enNumber: add(u"N"); literalList.push_back(u"n" + v); break;
          case enText: add(u"S"); literalList.push_back(u"s" + v); break;
          default: add(upper(v)); break;
        }
        break;
      case enFunction:
        if (t->TokSubType() == enStart) {
          functions.push_back(upper(v));
          add(functions.back() + u"(");
        } else {
          add(u")");
          if (!functions.empty()) functions.pop_back();
        }
        break;
      case enSubexpression:
        if (t->TokSubType() == enStart) {
          add(u"(");
          functions.push_back(u"");
        } else {
          add(u")");
          if (!functions.empty()) functions.pop_back();
        }
        break;
      case enWhitespace: break;
      case enOperatorPrefix:
        if (v != u"+") add(v);
        break;
      case enOperatorInfix: add(t->TokSubType() == enIntersection ? std::u16string_view(u" ") : v); break;
      default: add(v); break;
    }
  }
  std::sort(literalList.begin(), literalList.end());
  std::u16string literals;
  for (const auto& l : literalList) (literals += l) += u'\x1f';

  facts.AllAreas = true;
  for (const Reference& r : Refs) {
    const bool own = r.Book.empty() && r.Sheet.empty();
    std::u16string shape;
    shape += own ? u'0' : u'1';
    shape += r.Book + u'\x1f' + r.Sheet + u'\x1f' + r.LastSheet + u'\x1e';
    shape += static_cast<char16_t>(u'a' + static_cast<int>(r.Kind));
    if (r.Kind == RefKind::Name || r.Kind == RefKind::ExternalName) {
      shape += upper(r.Name);
    } else if (r.Kind == RefKind::Table) {
      shape += upper(r.Table) + u'[' + upper(r.FirstColumn) + u':' + upper(r.LastColumn) + u']';
      for (const auto& item : r.Items) shape += item;
    } else {
      appendCoord(shape, r.Top, r.AbsTop, anchor.Row);
      appendCoord(shape, r.Left, r.AbsLeft, anchor.Column);
      appendCoord(shape, r.Bottom, r.AbsBottom, anchor.Row);
      appendCoord(shape, r.Right, r.AbsRight, anchor.Column);
    }
    facts.Shape.push_back(Shapes(shape));
    const bool rect = r.Kind == RefKind::Cell || r.Kind == RefKind::Area;
    if (rect && own && r.Top && r.Left && r.Bottom && r.Right) {
      const auto coord = [](std::int32_t v, bool absolute, std::int32_t a) {
        return Coord{absolute ? v : v - a, absolute};
      };
      const std::uint8_t aggregate = r.FirstToken < inAggregate.size() ? inAggregate[r.FirstToken] : 0;
      facts.Areas.push_back({coord(*r.Top, r.AbsTop, anchor.Row), coord(*r.Left, r.AbsLeft, anchor.Column),
                             coord(*r.Bottom, r.AbsBottom, anchor.Row), coord(*r.Right, r.AbsRight, anchor.Column),
                             aggregate != 0, aggregate == 2});
    } else {
      facts.AllAreas = false;
    }
  }
  std::sort(facts.Shape.begin(), facts.Shape.end());
  facts.Skeleton = Skeletons(skeleton);
  facts.Literals = Literals(literals);
  facts.HasLiterals = !literals.empty();
  std::u16string whole = skeleton;
  whole += u'\x1d';
  for (const auto id : facts.Shape) {
    const std::string n = std::to_string(id);
    whole.append(n.begin(), n.end());
    whole += u'\x1d';
  }
  whole += u'\x1d';
  whole += literals;
  facts.Class = Classes(whole);
  const auto id = static_cast<std::uint32_t>(AllFacts.size());
  if (movable) {
    facts.Form = R1C1Text;
    facts.Movable = true;
    ByForm.try_emplace(hashOf(R1C1Text), id);
  } else {
    facts.Form = text;
  }
  AllFacts.push_back(std::move(facts));
  return id;
}

void Checker::State::Finish() {
  if (!Current) return;
  Sheet& sheet = *Current;
  // Row by row, left to right; a cell given twice keeps its first record.
  std::stable_sort(sheet.Cells.begin(), sheet.Cells.end(), [](const FormulaCell& a, const FormulaCell& b) {
    return std::tie(a.At.Row, a.At.Column) < std::tie(b.At.Row, b.At.Column);
  });
  sheet.Cells.erase(std::unique(sheet.Cells.begin(), sheet.Cells.end(),
                                [](const FormulaCell& a, const FormulaCell& b) { return a.At == b.At; }),
                    sheet.Cells.end());
  std::stable_sort(sheet.Runs.begin(), sheet.Runs.end(), [](const ValueRun& a, const ValueRun& b) {
    return std::pair<std::uint32_t, std::uint16_t>{a.Row, a.First} < std::pair<std::uint32_t, std::uint16_t>{b.Row, b.First};
  });
  const std::size_t from = Done.size();
  Check(sheet, Done);
  std::sort(Done.begin() + static_cast<std::ptrdiff_t>(from), Done.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.First.Row, a.First.Column) < std::tie(b.First.Row, b.First.Column);
  });
  if (KeepRegions) RegionsOf(sheet, DoneRegions);
  Current.reset();
  AllFacts.clear();
  ByForm.clear();
  Keys = {};
  Classes = {};
  Skeletons = {};
  Shapes = {};
  Literals = {};
}

Checker::Checker(Limits bounds, bool regions, bool review) : FState(std::make_unique<State>()) {
  FState->Bounds = bounds;
  FState->KeepRegions = regions;
  FState->Review = review;
}
Checker::~Checker() = default;
Checker::Checker(Checker&&) noexcept = default;
Checker& Checker::operator=(Checker&&) noexcept = default;

void Checker::Add(const FormulaRecord& record) {
  if (record.Kind != FormulaKind::Cell && record.Kind != FormulaKind::Shared && record.Kind != FormulaKind::Array) {
    return;
  }
  const auto at = Cell::Parse(record.Cell, FState->Bounds);
  if (!at || record.Formula.size() < 2) return;
  Sheet& sheet = FState->SheetNamed(record.Sheet);
  // A shared group's cells are copies of its master by construction: they
  // take its facts without being read again, unless a reference fell off
  // the sheet in the copy or the master has no R1C1 form to move (then the
  // copy is read from its own text).
  const bool shared = record.Kind == FormulaKind::Shared && record.Formula.find(u"#REF!") == std::u16string::npos;
  if (shared) {
    const auto master = sheet.Masters.find(record.Master);
    if (master != sheet.Masters.end() && FState->AllFacts[master->second].Movable) {
      sheet.Cells.push_back({*at, master->second});
      return;
    }
  }
  const auto facts = FState->Analyze(record.Formula, *at);
  if (!facts) return;
  sheet.Cells.push_back({*at, *facts});
  if (shared) sheet.Masters.try_emplace(record.Master, *facts);
}

void Checker::Add(const workbook::ConstantBlock& block) {
  Sheet* sheet = nullptr;
  for (const auto& c : block.Cells) {
    if (c.Row < 1 || c.Column < 1 || c.Row > 0xFFFFFF || c.Column > 0xFFFF) continue;
    if (sheet == nullptr) sheet = &FState->SheetNamed(block.Sheet);
    const CellKind kind = c.Type == workbook::ValueType::Number  ? CellKind::Number
                          : c.Type == workbook::ValueType::Text  ? CellKind::Text
                          : c.Type == workbook::ValueType::Error ? CellKind::Error
                                                                 : CellKind::Boolean;
    const std::uint32_t row = c.Row;
    const auto column = static_cast<std::uint16_t>(c.Column);
    auto& runs = sheet->Runs;
    CellKind kind2 = kind;
    if (kind == CellKind::Number) {
      const bool next = sheet->Streak > 0 && sheet->LastRow == row && sheet->LastColumn + 1 == c.Column &&
                        c.Value == sheet->LastValue + 1 && c.Value == std::floor(c.Value);
      sheet->Streak = next ? sheet->Streak + 1 : 1;
      sheet->LastRow = row;
      sheet->LastColumn = c.Column;
      sheet->LastValue = c.Value;
      if (sheet->Streak == 3 && !runs.empty() && runs.back().Row == row && runs.back().Last + 1 == column) {
        // The two numbers before this one become the series' start.
        ValueRun& back = runs.back();
        if (back.First + 2 <= back.Last) {
          back.Last = static_cast<std::uint16_t>(back.Last - 2);
          runs.push_back({row, static_cast<std::uint32_t>(CellKind::Series), static_cast<std::uint16_t>(column - 2),
                          static_cast<std::uint16_t>(column - 1)});
        } else {
          back.Kind = static_cast<std::uint32_t>(CellKind::Series);
        }
      }
      if (sheet->Streak >= 3) kind2 = CellKind::Series;
    } else {
      sheet->Streak = 0;
    }
    if (!runs.empty() && runs.back().Row == row && runs.back().Last + 1 == column &&
        runs.back().Kind == static_cast<std::uint32_t>(kind2)) {
      runs.back().Last = column;
    } else {
      runs.push_back({row, static_cast<std::uint32_t>(kind2), column, column});
    }
  }
}

void Checker::Finish() { FState->Finish(); }

namespace {

// Looks at one sheet's cells and their neighbours.
class SheetView {
 public:
  SheetView(const Sheet& sheet, const std::deque<Facts>& facts, Limits bounds)
      : FSheet(sheet), FFacts(facts), FBounds(bounds) {
    FByColumn.reserve(sheet.Cells.size());
    for (std::uint32_t i = 0; i < sheet.Cells.size(); ++i) FByColumn.push_back(i);
    std::sort(FByColumn.begin(), FByColumn.end(), [&](std::uint32_t a, std::uint32_t b) {
      const Cell& x = sheet.Cells[a].At;
      const Cell& y = sheet.Cells[b].At;
      return std::tie(x.Column, x.Row) < std::tie(y.Column, y.Row);
    });
  }

  const std::vector<FormulaCell>& Cells() const { return FSheet.Cells; }
  const std::vector<std::uint32_t>& ByColumn() const { return FByColumn; }

  const FormulaCell* At(std::int64_t row, std::int64_t column) const {
    const auto it = std::lower_bound(FSheet.Cells.begin(), FSheet.Cells.end(), std::pair{row, column},
                                     [](const FormulaCell& c, const std::pair<std::int64_t, std::int64_t>& p) {
                                       return std::pair<std::int64_t, std::int64_t>{c.At.Row, c.At.Column} < p;
                                     });
    return it != FSheet.Cells.end() && it->At.Row == row && it->At.Column == column ? &*it : nullptr;
  }
  const FormulaCell* Step(Cell c, const Direction& d, std::int32_t n) const {
    return At(std::int64_t{c.Row} + std::int64_t{d.Rows} * n, std::int64_t{c.Column} + std::int64_t{d.Columns} * n);
  }
  CellKind KindAt(std::int64_t row, std::int64_t column) const {
    if (At(row, column) != nullptr) return CellKind::Formula;
    return ValueAt(row, column);
  }
  // A series counts as a header only where it stands alone: not under
  // numbers, nor over or under another series (a table of regular
  // numbers, 20 21 22 over 30 31 32, is data).
  CellKind ValueAt(std::int64_t row, std::int64_t column) const {
    const CellKind k = StoredAt(row, column);
    if (k != CellKind::Series) return k;
    const CellKind above = At(row - 1, column) != nullptr ? CellKind::Formula : StoredAt(row - 1, column);
    if (IsValue(above) || above == CellKind::Series || StoredAt(row + 1, column) == CellKind::Series) {
      return CellKind::Number;
    }
    return k;
  }
  CellKind StoredAt(std::int64_t row, std::int64_t column) const {
    const auto& runs = FSheet.Runs;
    auto it = std::upper_bound(runs.begin(), runs.end(), std::pair{row, column},
                               [](const std::pair<std::int64_t, std::int64_t>& p, const ValueRun& r) {
                                 return p < std::pair<std::int64_t, std::int64_t>{std::int64_t{r.Row}, r.First};
                               });
    if (it == runs.begin()) return CellKind::Empty;
    --it;
    return std::int64_t{it->Row} == row && column <= it->Last ? static_cast<CellKind>(it->Kind) : CellKind::Empty;
  }
  static bool IsValue(CellKind k) { return k == CellKind::Number || k == CellKind::Formula; }

  // The formula cells of one column between two rows, or of one row
  // between two columns, in order.
  std::vector<const FormulaCell*> InColumn(std::int32_t column, std::int32_t top, std::int32_t bottom) const {
    std::vector<const FormulaCell*> out;
    auto it = std::lower_bound(FByColumn.begin(), FByColumn.end(), std::pair{column, top},
                               [&](std::uint32_t i, const std::pair<std::int32_t, std::int32_t>& p) {
                                 const Cell& c = FSheet.Cells[i].At;
                                 return std::pair{c.Column, c.Row} < p;
                               });
    for (; it != FByColumn.end() && out.size() <= 64; ++it) {
      const FormulaCell& c = FSheet.Cells[*it];
      if (c.At.Column != column || c.At.Row > bottom) break;
      out.push_back(&c);
    }
    return out;
  }
  std::vector<const FormulaCell*> InRow(std::int32_t row, std::int32_t left, std::int32_t right) const {
    std::vector<const FormulaCell*> out;
    auto it = std::lower_bound(FSheet.Cells.begin(), FSheet.Cells.end(), std::pair{row, left},
                               [](const FormulaCell& c, const std::pair<std::int32_t, std::int32_t>& p) {
                                 return std::pair{c.At.Row, c.At.Column} < p;
                               });
    for (; it != FSheet.Cells.end() && out.size() <= 64; ++it) {
      if (it->At.Row != row || it->At.Column > right) break;
      out.push_back(&*it);
    }
    return out;
  }

  const Facts& Of(const FormulaCell& c) const { return FFacts[c.Facts]; }
  std::uint32_t ClassOf(const FormulaCell* c) const { return c == nullptr ? UINT32_MAX : Of(*c).Class; }

  // The cell's formula, made again from the R1C1 form of its facts.
  std::u16string Text(const FormulaCell& c) const { return TextOf(Of(c), c.At); }
  // The formula of facts as it would read in cell at; empty when there is
  // no R1C1 form to move.
  std::u16string TextOf(const Facts& f, Cell at) const {
    if (!f.Movable) return f.Form;
    return ToA1(f.Form, at, FBounds).value_or(std::u16string());
  }
  std::u16string Suggest(const Facts& f, Cell at) const { return f.Movable ? TextOf(f, at) : std::u16string(); }

  // Whether any cell of the rectangles holds a value (a number or a
  // formula). A rectangle too large to look through counts as holding one.
  bool ReadsValues(const std::vector<Rect>& rects) const {
    for (const Rect& r : rects) {
      if (r.Size() > 4096 || !Spend(r.Size())) return true;
      for (std::int32_t row = r.Top; row <= r.Bottom; ++row) {
        for (std::int32_t column = r.Left; column <= r.Right; ++column) {
          if (IsValue(KindAt(row, column))) return true;
        }
      }
    }
    return false;
  }
  // Cells looked at one by one cost from a budget per sheet, so that no
  // sheet, however made, takes long: once it is spent, the checks that
  // look cell by cell assume values where they would have looked.
  bool Spend(std::int64_t cells) const {
    FBudget -= cells;
    return FBudget >= 0;
  }

  std::vector<Rect> Placed(const Facts& f, Cell at) const {
    std::vector<Rect> out;
    for (const Area& a : f.Areas) out.push_back(place(a, at));
    std::sort(out.begin(), out.end());
    return out;
  }
  // A total of the cells next to it along d: one of its areas ends or
  // starts right beside it, in its own line, over two cells or more.
  // An empty cell may stand between the two, as it may in a stretch.
  bool Totals(const FormulaCell& c, const Direction& d) const {
    const std::int64_t row = c.At.Row, column = c.At.Column;
    for (const Area& a : Of(c).Areas) {
      const Rect r = place(a, c.At);
      if (d.Rows != 0 && r.Left <= c.At.Column && c.At.Column <= r.Right && r.Bottom > r.Top &&
          (r.Bottom == row - 1 || r.Top == row + 1 || (r.Bottom == row - 2 && KindAt(row - 1, column) == CellKind::Empty) ||
           (r.Top == row + 2 && KindAt(row + 1, column) == CellKind::Empty))) {
        return true;
      }
      if (d.Columns != 0 && r.Top <= c.At.Row && c.At.Row <= r.Bottom && r.Right > r.Left &&
          (r.Right == column - 1 || r.Left == column + 1 ||
           (r.Right == column - 2 && KindAt(row, column - 1) == CellKind::Empty) ||
           (r.Left == column + 2 && KindAt(row, column + 1) == CellKind::Empty))) {
        return true;
      }
    }
    return false;
  }

 private:
  const Sheet& FSheet;
  const std::deque<Facts>& FFacts;
  Limits FBounds;
  std::vector<std::uint32_t> FByColumn;
  mutable std::int64_t FBudget = 50'000'000;
};

// The A1 text of a rectangle's corners, with the "$" marks of the reference.
std::u16string areaText(const Reference& r, Rect rect) {
  std::string text;
  const auto corner = [&](std::int32_t row, bool absRow, std::int32_t column, bool absColumn) {
    if (absColumn) text += '$';
    text += ColumnLetters(column);
    if (absRow) text += '$';
    text += std::to_string(row);
  };
  corner(rect.Top, r.AbsTop, rect.Left, r.AbsLeft);
  if (!(rect.Top == rect.Bottom && rect.Left == rect.Right)) {
    text += ':';
    corner(rect.Bottom, r.AbsBottom, rect.Right, r.AbsRight);
  }
  return ftok::FromUtf8(text).value_or(std::u16string());
}

// The cell's formula with the reference over `from` replaced by the
// rectangles `to`, separated by commas; empty when no reference covers
// exactly `from`.
std::u16string replaceArea(const std::u16string& text, Rect from, const std::vector<Rect>& to, Limits bounds) {
  if (text.size() < 2 || to.empty()) return {};
  try {
    const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
    for (const Reference& r : References(text, formula, bounds)) {
      if (r.Kind != RefKind::Area || !r.Sheet.empty() || !r.Book.empty() || !r.Top || !r.Bottom || !r.Left ||
          !r.Right) {
        continue;
      }
      if (std::min(*r.Top, *r.Bottom) != from.Top || std::max(*r.Top, *r.Bottom) != from.Bottom ||
          std::min(*r.Left, *r.Right) != from.Left || std::max(*r.Left, *r.Right) != from.Right) {
        continue;
      }
      std::u16string out = text.substr(0, r.Start);
      for (std::size_t i = 0; i < to.size(); ++i) {
        if (i > 0) out += u',';
        out += areaText(r, to[i]);
      }
      out += text.substr(r.End);
      return out;
    }
  } catch (const std::invalid_argument&) {
  }
  return {};
}

// The references of a formula text, each as its text in upper case.
std::vector<std::string> referenceTexts(const std::u16string& text, Limits bounds) {
  std::vector<std::string> out;
  if (text.size() < 2) return out;
  try {
    const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
    for (const Reference& r : References(text, formula, bounds)) {
      out.push_back(ftok::ToUtf8(std::u16string_view(text).substr(r.Start, r.End - r.Start)));
    }
  } catch (const std::invalid_argument&) {
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 4; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > 4) out += ", ...";
  return out;
}

// How the cell's formula differs from the suggestion, in words.
std::string difference(Relation relation, const std::u16string& own, const std::u16string& expected, Limits bounds) {
  const auto a = referenceTexts(own, bounds), b = referenceTexts(expected, bounds);
  std::vector<std::string> onlyOwn, onlyExpected;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyOwn));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyExpected));
  switch (relation) {
    case Relation::Moved:
      if (!onlyOwn.empty() && !onlyExpected.empty()) {
        return "it reads " + joined(onlyOwn) + " where the copies read " + joined(onlyExpected);
      }
      return "its references differ";
    case Relation::Anchored: return "it reaches the same cells, anchored otherwise";
    case Relation::Dropped:
      return onlyExpected.empty() ? "it drops a term" : "it drops the term " + joined(onlyExpected);
    case Relation::Added: return onlyOwn.empty() ? "it adds a term" : "it adds the term " + joined(onlyOwn);
    case Relation::Weak: return "it computes something else from the same cells";
    default: return "it is another formula";
  }
}

// The skeleton of =SUM(range) and nothing else.
constexpr std::u16string_view kSumAlone = u"SUM(\x1fR\x1f)\x1f";

std::string copies(std::size_t n) { return std::to_string(n) + (n == 1 ? " copy" : " copies"); }

// A formula cell of a stretch and its place along the line.
struct Member {
  const FormulaCell* Cell;
  std::int32_t Position;
};

}  // namespace

void Checker::State::Check(const Sheet& sheet, std::vector<Finding>& out) const {
  const SheetView view(sheet, AllFacts, Bounds);
  // The best finding per cell.
  std::unordered_map<std::uint64_t, Finding> best;
  const auto offer = [&](Finding f) {
    if (IsReviewKind(f.Kind) && !Review) return;
    auto [it, added] = best.try_emplace(pack(f.First.Row, f.First.Column), f);
    if (!added && (f.Score > it->second.Score || (f.Score == it->second.Score && f.Kind < it->second.Kind))) {
      it->second = std::move(f);
    }
  };
  const auto finding = [&](FindingKind kind, Cell at, double score, std::u16string formula, std::u16string expected,
                           std::string reason) {
    return Finding{kind, sheet.Name, at, at, std::min(1.0, score), std::move(formula), std::move(expected),
                   std::move(reason)};
  };
  // Relations between forms, by class pair (the same for every cell).
  std::map<std::pair<std::uint32_t, std::uint32_t>, Relation> relations;
  const auto relation = [&](const Facts& a, const Facts& b) {
    const auto [it, added] = relations.try_emplace({a.Class, b.Class}, Relation::None);
    if (added) it->second = relate(a, b, Shapes);
    return it->second;
  };

  // Exclusion 2: the form of c recurs at a constant spacing of two or more,
  // three times or more, along the line (repeating blocks, alternating
  // columns).
  const auto periodic = [&](const FormulaCell& c, const Direction& d) {
    const std::uint32_t cls = view.Of(c).Class;
    // A recurrence counts only with another form between it and the one
    // before: a run of copies side by side (the half of a split line) is
    // no period.
    const auto recurs = [&](std::int32_t from, std::int32_t s) {
      if (view.ClassOf(view.Step(c.At, d, from + s)) != cls) return false;
      for (std::int32_t k = 1; k < std::abs(s); ++k) {
        if (view.ClassOf(view.Step(c.At, d, from + (s > 0 ? k : -k))) != cls) return true;
      }
      return false;
    };
    for (std::int32_t s = 2; s <= 20; ++s) {
      std::int32_t n = 1;
      for (std::int32_t k = 1; k <= 2 && recurs(-s * (k - 1), -s); ++k) ++n;
      for (std::int32_t k = 1; k <= 2 && recurs(s * (k - 1), s); ++k) ++n;
      if (n >= 3) return true;
    }
    return false;
  };
  // Exclusion 3: the form of c copied three times or more across the line
  // (a parallel block: judged along the other axis).
  // A block that stands inside a line of one other formula across (the
  // same form just before and just after it) is a group of slips, not a
  // parallel block.
  const auto parallel = [&](const FormulaCell& c, const Direction& across) {
    const std::uint32_t cls = view.Of(c).Class;
    std::int32_t before = 0, after = 0;
    while (before < 64 && view.ClassOf(view.Step(c.At, across, -(before + 1))) == cls) ++before;
    while (after < 64 && view.ClassOf(view.Step(c.At, across, after + 1)) == cls) ++after;
    if (before + after + 1 < 3) return false;
    const std::uint32_t outside = view.ClassOf(view.Step(c.At, across, -(before + 1)));
    return outside == UINT32_MAX || outside != view.ClassOf(view.Step(c.At, across, after + 1));
  };
  // Exclusion 4, the fix check: the majority's formula, put in the cell,
  // would read only empty cells or labels where the cell's own reads
  // values. Only what the two read on this sheet is compared.
  const auto deliberate = [&](const Facts& own, const Facts& major, Cell at) {
    const std::vector<Rect> a = view.Placed(own, at), b = view.Placed(major, at);
    std::vector<Rect> onlyOwn, onlyMajor;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyOwn));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyMajor));
    if (onlyMajor.empty()) return !b.empty() && major.AllAreas && !view.ReadsValues(b);
    if (view.ReadsValues(onlyMajor)) return false;
    return onlyOwn.empty() || view.ReadsValues(onlyOwn);
  };
  // How many value cells x's formula, put in at, reads that y's leaves out
  // (none when the budget is spent or the rectangles are too large).
  const auto more = [&](const Facts& x, const Facts& y, Cell at) {
    const std::vector<Rect> rx = view.Placed(x, at), ry = view.Placed(y, at);
    std::size_t extra = 0, looked = 0;
    std::int64_t size = 0;
    for (const Rect& r : rx) size += std::min<std::int64_t>(r.Size(), 4096);
    if (!view.Spend(std::min<std::int64_t>(size, 4096))) return std::optional<std::size_t>();
    for (const Rect& r : rx) {
      for (std::int32_t row = r.Top; row <= r.Bottom && looked < 4096; ++row) {
        for (std::int32_t column = r.Left; column <= r.Right && looked < 4096; ++column, ++looked) {
          const bool elsewhere =
              std::any_of(ry.begin(), ry.end(), [&](const Rect& o) { return o.Holds(row, column); });
          if (!elsewhere && SheetView::IsValue(view.KindAt(row, column))) ++extra;
        }
      }
    }
    return looked >= 4096 ? std::optional<std::size_t>() : std::optional<std::size_t>(extra);
  };
  // Exclusion 4 again, from both cells: each formula starts where its own
  // line's data starts. What the cell's formula leaves out of the
  // majority's holds no values in the cell (a header there), yet it holds
  // values in a majority cell: two tables under different headers. A cell
  // that takes in more values than the majority is judged.
  const auto ownData = [&](const Facts& own, const Facts& major, Cell at, Cell majorAt) {
    if (!own.AllAreas || !major.AllAreas) return false;
    // Only ranges that start or end elsewhere: each rectangle of one that
    // the other lacks overlaps one the other has instead (a reference that
    // points somewhere else altogether is a slip, not a header).
    const std::vector<Rect> a = view.Placed(own, at), b = view.Placed(major, at);
    std::vector<Rect> onlyOwn, onlyMajor;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyOwn));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyMajor));
    const auto overlapping = [](const std::vector<Rect>& xs, const std::vector<Rect>& ys) {
      return std::all_of(xs.begin(), xs.end(), [&](const Rect& x) {
        return std::any_of(ys.begin(), ys.end(), [&](const Rect& y) {
          return x.Top <= y.Bottom && y.Top <= x.Bottom && x.Left <= y.Right && y.Left <= x.Right;
        });
      });
    };
    if (onlyOwn.empty() || onlyMajor.empty() || !overlapping(onlyOwn, onlyMajor) || !overlapping(onlyMajor, onlyOwn)) {
      return false;
    }
    const auto leftOut = more(major, own, at), takenIn = more(own, major, at);
    const auto headerThere = more(own, major, majorAt), dataThere = more(major, own, majorAt);
    if (!leftOut || !takenIn || !headerThere || !dataThere) return false;
    return *leftOut == 0 && *takenIn == 0 && *headerThere == 0 && *dataThere > 0;
  };
  // Exclusion 5: the two differ only in references to other sheets or books.
  const auto elsewhereOnly = [&](const Facts& a, const Facts& b) {
    std::vector<std::uint32_t> diff;
    std::set_symmetric_difference(a.Shape.begin(), a.Shape.end(), b.Shape.begin(), b.Shape.end(),
                                  std::back_inserter(diff));
    return !diff.empty() &&
           std::all_of(diff.begin(), diff.end(), [&](std::uint32_t id) { return Shapes.Text(id)[0] == u'1'; });
  };

  // How much a majority of n copies in a stretch of `size` formulas weighs.
  const auto strength = [](std::size_t n, std::size_t size) {
    const double byCount = n >= 5 ? 1.0 : n == 4 ? 0.92 : n == 3 ? 0.82 : 0.72;
    return byCount * (4 * n >= 3 * size ? 1.0 : 0.92);
  };
  const auto base = [](Relation r) {
    switch (r) {
      case Relation::Moved: return 0.95;
      case Relation::Dropped:
      case Relation::Added: return 0.82;
      case Relation::Anchored: return 0.4;
      case Relation::Weak: return 0.35;
      default: return 0.0;
    }
  };

  // Rules 1, 2 and 5 along one stretch of a line (d: along the line).
  struct FormCount {
    std::uint32_t Class;
    std::size_t Cells;
    const Facts* Model;
  };
  std::vector<FormCount> counts;
  const auto stretch = [&](const std::vector<Member>& m, const Direction& d) {
    const Direction& across = d.Rows != 0 ? kRight : kDown;
    if (m.size() < 3) return;
    // Cells per form, each form with one of its cells' facts (a form's
    // skeleton, shape and literals are the same in all of them).
    counts.clear();
    for (const Member& x : m) counts.push_back({view.Of(*x.Cell).Class, 0, &view.Of(*x.Cell)});
    std::sort(counts.begin(), counts.end(), [](const FormCount& a, const FormCount& b) { return a.Class < b.Class; });
    counts.erase(std::unique(counts.begin(), counts.end(),
                             [](const FormCount& a, const FormCount& b) { return a.Class == b.Class; }),
                 counts.end());
    for (const Member& x : m) {
      const std::uint32_t cls = view.Of(*x.Cell).Class;
      std::lower_bound(counts.begin(), counts.end(), cls,
                       [](const FormCount& a, std::uint32_t c) { return a.Class < c; })
          ->Cells++;
    }
    const auto majorIt = std::max_element(counts.begin(), counts.end(),
                                          [](const FormCount& a, const FormCount& b) { return a.Cells < b.Cells; });
    const std::uint32_t major = majorIt->Class;
    const std::size_t n = majorIt->Cells;
    // Less than half, two halves with two cells beside them at most (rule 2).
    if (n < 2 || 2 * n + 2 < m.size()) return;
    const Facts& majorFacts = *majorIt->Model;
    std::size_t near = 0, variants = 0;
    std::size_t rival = 0;  // the cells of the largest near copy's form
    std::uint32_t rivalClass = UINT32_MAX;
    for (const FormCount& f : counts) {
      if (f.Class == major || !nearCopy(relation(*f.Model, majorFacts))) continue;
      near += f.Cells;
      ++variants;
      if (f.Cells > rival) {
        rival = f.Cells;
        rivalClass = f.Class;
      }
    }
    // A majority of half the stretch or more; or, for rule 2, two halves
    // with at most two other cells beside them.
    const bool half = 2 * n >= m.size();
    if (!half && (rival != n || n + rival + 2 < m.size())) return;
    Cell firstMajor{}, lastMajor{};
    bool seen = false;
    for (const Member& x : m) {
      if (view.Of(*x.Cell).Class != major) continue;
      if (!seen) firstMajor = x.Cell->At;
      lastMajor = x.Cell->At;
      seen = true;
    }
    const std::string majority = "the " + copies(n) + " of one formula in " + rangeText(firstMajor, lastMajor);

    // Rule 5: a number typed in the gap between two copies of the majority,
    // or just past the end of a totals row (or column) of one aggregate.
    if (half && n >= 3) {
      // A number typed in a chain that steps (each formula reads the cell
      // before it along the line and adds a number: a count or a date that
      // goes on by one) starts the chain again, as sections and weeks do; a
      // running balance typed in between its copies is a slip.
      const bool chain = std::any_of(majorFacts.Areas.begin(), majorFacts.Areas.end(), [&](const Area& a) {
        const Rect placed = place(a, m.front().Cell->At);
        const Cell& c = m.front().Cell->At;
        return placed.Holds(c.Row - d.Rows, c.Column - d.Columns);
      });
      // A number between two copies that comes back two cells on, or in
      // the next line across, between copies again: a column (or row) of
      // inputs between computed ones, a layout.
      const auto between = [&](Cell x) {
        return view.KindAt(x.Row, x.Column) == CellKind::Number &&
               view.ClassOf(view.Step(x, d, -1)) == major && view.ClassOf(view.Step(x, d, 1)) == major;
      };
      const auto inputs = [&](Cell at) {
        for (const std::int32_t k : {-2, 2}) {
          if (between({at.Row + d.Rows * k, at.Column + d.Columns * k})) return true;
        }
        for (const std::int32_t k : {-1, 1}) {
          if (between({at.Row + across.Rows * k, at.Column + across.Columns * k})) return true;
        }
        return false;
      };
      const auto typed = [&](Cell at, const char* where) {
        if ((chain && majorFacts.HasLiterals) || view.KindAt(at.Row, at.Column) != CellKind::Number || inputs(at)) {
          return;
        }
        // The formula in the cell must read what its neighbours read.
        const std::vector<Rect> reads = view.Placed(majorFacts, at);
        if (reads.empty() || !view.ReadsValues(reads)) return;
        const double score = 0.6 + 0.05 * static_cast<double>(std::min<std::size_t>(n, 5));
        offer(finding(FindingKind::ConstantInRegion, at, score, {}, view.Suggest(majorFacts, at),
                      std::string("a number typed ") + where + " " + majority));
      };
      for (std::size_t i = 1; i < m.size(); ++i) {
        if (m[i].Position - m[i - 1].Position != 2) continue;
        if (view.Of(*m[i].Cell).Class != major || view.Of(*m[i - 1].Cell).Class != major) continue;
        typed({m[i - 1].Cell->At.Row + d.Rows, m[i - 1].Cell->At.Column + d.Columns}, "among");
      }
      // A totals line: every copy an aggregate over the line of cells next
      // to it across this one.
      const bool totals = std::all_of(m.begin(), m.end(), [&](const Member& x) {
        return view.Of(*x.Cell).Class == major && view.Totals(*x.Cell, across);
      });
      if (totals) {
        const Cell& a = m.front().Cell->At;
        const Cell& b = m.back().Cell->At;
        typed({a.Row - d.Rows, a.Column - d.Columns}, "before");
        typed({b.Row + d.Rows, b.Column + d.Columns}, "after");
      }
    }

    // Rule 2: two forms tie (or nearly: one cell apart, three cells or
    // more each; a group of one or two is rule 1's), each on its own side
    // of the stretch. Other formulas may stand at the stretch's ends (an
    // average, the row's own total: two cells at most when they are near
    // copies too), not between the halves; with them, a
    // split line that says nothing leaves the stretch to rule 1.
    const bool onlyTwo = counts.size() == 2;
    const bool splitJudged = near <= rival + 2 && rival >= 2 && (rival == n || (rival >= 3 && rival + 1 == n)) && [&] {
      const auto side = [&](std::size_t i) { return view.Of(*m[i].Cell).Class; };
      std::size_t first = 0, last = m.size() - 1;
      while (first < last && side(first) != major && view.Of(*m[first].Cell).Class != rivalClass) ++first;
      while (last > first && side(last) != major && view.Of(*m[last].Cell).Class != rivalClass) --last;
      std::size_t changes = 0, boundary = 0;
      for (std::size_t i = first + 1; i <= last; ++i) {
        if (side(i) != side(i - 1)) {
          ++changes;
          boundary = i;
        }
      }
      if (changes != 1) return onlyTwo;
      const FormulaCell& a = *m[boundary - 1].Cell;
      const FormulaCell& b = *m[boundary].Cell;
      if (!view.Of(a).AllAreas || !view.Of(b).AllAreas) return onlyTwo;
      const Facts& fa = view.Of(a);
      const Facts& fb = view.Of(b);
      // The same verdict from both sides' cells, or none.
      const auto aMore1 = more(fa, fb, a.At), bMore1 = more(fb, fa, a.At);
      const auto aMore2 = more(fa, fb, b.At), bMore2 = more(fb, fa, b.At);
      if (!aMore1 || !bMore1 || !aMore2 || !bMore2) return onlyTwo;
      const FormulaCell* lessFirst = nullptr;
      const Facts* fuller = nullptr;
      if (*aMore1 > 0 && *aMore2 > 0 && *bMore1 == 0 && *bMore2 == 0) {
        fuller = &fa;
        lessFirst = &b;
      } else if (*bMore1 > 0 && *bMore2 > 0 && *aMore1 == 0 && *aMore2 == 0) {
        fuller = &fb;
        lessFirst = &a;
      }
      if (fuller == nullptr) return onlyTwo;
      const std::uint32_t lessClass = view.Of(*lessFirst).Class;
      const Cell fullFirst = lessFirst == &b ? m[first].Cell->At : b.At;
      const Cell fullLast = lessFirst == &b ? a.At : m[last].Cell->At;
      for (const Member& x : m) {
        if (view.Of(*x.Cell).Class != lessClass || parallel(*x.Cell, across)) continue;
        const std::u16string own = view.Text(*x.Cell), expected = view.Suggest(*fuller, x.Cell->At);
        offer(finding(FindingKind::SplitLine, x.Cell->At, 0.7, own, expected,
                      "half of a " + std::string(d.Line) + " of copies split with " + rangeText(fullFirst, fullLast) +
                          ", whose formula takes in data cells this half leaves out: " +
                          difference(relation(view.Of(*x.Cell), *fuller), own, expected, Bounds)));
      }
      return true;
    }();
    if (splitJudged) return;

    // Rule 1: the odd one out.
    if (2 * n < m.size() || near >= n || variants > 3 || near == 0) return;
    for (std::size_t i = 0; i < m.size(); ++i) {
      const FormulaCell& c = *m[i].Cell;
      const Facts& own = view.Of(c);
      if (own.Class == major) continue;
      Relation r = relation(own, majorFacts);
      if (!nearCopy(r)) continue;
      // Copies of the majority within two cells, on each side.
      bool before = false, after = false, adjacent = false;
      const FormulaCell* nearest = nullptr;
      for (std::size_t j = i >= 2 ? i - 2 : 0; j < std::min(m.size(), i + 3); ++j) {
        if (j == i || view.Of(*m[j].Cell).Class != major) continue;
        const std::int32_t gap = std::abs(m[j].Position - m[i].Position);
        if (gap > 2) continue;
        if (nearest == nullptr || gap == 1) nearest = m[j].Cell;
        (j < i ? before : after) = true;
        adjacent = adjacent || gap == 1;
      }
      if (!before && !after) continue;
      if (n == 2 && !(before && after)) continue;
      // Exclusion 1: a total of its own stretch at the stretch's end.
      if (!(before && after) && view.Totals(c, d)) continue;
      if (periodic(c, d) || parallel(c, across)) continue;
      if (r == Relation::Moved && own.AllAreas && majorFacts.AllAreas &&
          view.Placed(own, c.At) == view.Placed(majorFacts, c.At)) {
        r = Relation::Anchored;
      }
      if (r != Relation::Anchored && deliberate(own, majorFacts, c.At)) continue;
      if (r != Relation::Anchored && nearest != nullptr && ownData(own, majorFacts, c.At, nearest->At)) continue;
      if (elsewhereOnly(own, majorFacts)) {
        // Only a lone slip (one or two cells) between copies, in a run of
        // four or more.
        std::size_t run = 1;
        for (std::size_t j = i + 1; j < m.size() && view.Of(*m[j].Cell).Class == own.Class; ++j) ++run;
        for (std::size_t j = i; j > 0 && view.Of(*m[j - 1].Cell).Class == own.Class; --j) ++run;
        if (!(before && after) || run > 2 || m.size() < 4) continue;
      }
      const std::u16string text = view.Text(c), expected = view.Suggest(majorFacts, c.At);
      const double score = base(r) * strength(n, m.size()) + (adjacent ? 0.05 : 0.0);
      offer(finding(before && after ? FindingKind::Inconsistent : FindingKind::Outlier, c.At, score, text, expected,
                    std::string(before && after ? "unlike " : "ends ") + majority + " along its " + d.Line + ": " +
                        difference(r, text, expected, Bounds)));
    }
  };

  // Walk a line's formula cells (in order along it) into stretches: one
  // non-formula cell may stand between two, unless it holds a label.
  std::vector<Member> members;
  const auto walk = [&](const Direction& d, const auto& cellAt, std::size_t count) {
    for (std::size_t i = 0; i < count;) {
      members.clear();
      const FormulaCell* first = cellAt(i);
      const std::int32_t line = d.Rows != 0 ? first->At.Column : first->At.Row;
      std::size_t j = i;
      for (; j < count; ++j) {
        const FormulaCell* c = cellAt(j);
        const std::int32_t l = d.Rows != 0 ? c->At.Column : c->At.Row;
        if (l != line) break;
        const std::int32_t p = d.Rows != 0 ? c->At.Row : c->At.Column;
        if (!members.empty()) {
          const std::int32_t gap = p - members.back().Position;
          const bool joins = gap == 1 || (gap == 2 && view.ValueAt(std::int64_t{c->At.Row} - d.Rows,
                                                                    std::int64_t{c->At.Column} - d.Columns) !=
                                                          CellKind::Text);
          if (!joins) {
            stretch(members, d);
            members.clear();
          }
        }
        members.push_back({c, p});
      }
      stretch(members, d);
      i = j;
    }
  };
  const auto& cells = view.Cells();
  const auto& byColumn = view.ByColumn();
  walk(kRight, [&](std::size_t i) { return &cells[i]; }, cells.size());
  walk(kDown, [&](std::size_t i) { return &cells[byColumn[i]]; }, byColumn.size());

  // Rule 5 for two numbers typed side by side in a line of copies: copies
  // of one formula on each side of them, two on one side at least, which
  // read values when put in their cells, and no chain (a formula that reads
  // the cell before it).
  const auto typedPair = [&](const Direction& d, const auto& cellAt, std::size_t count) {
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const FormulaCell& a = *cellAt(i);
      const FormulaCell& b = *cellAt(i + 1);
      const std::int32_t gap = d.Rows != 0 ? b.At.Row - a.At.Row : b.At.Column - a.At.Column;
      if (gap != 3 || (d.Rows != 0 ? a.At.Column != b.At.Column : a.At.Row != b.At.Row)) continue;
      const Facts& f = view.Of(a);
      if (f.Class != view.Of(b).Class || (view.ClassOf(view.Step(a.At, d, -1)) != f.Class &&
                                           view.ClassOf(view.Step(b.At, d, 1)) != f.Class)) {
        continue;
      }
      const bool chain = std::any_of(f.Areas.begin(), f.Areas.end(), [&](const Area& area) {
        return place(area, a.At).Holds(a.At.Row - d.Rows, a.At.Column - d.Columns);
      });
      if (chain) continue;
      const Cell x{a.At.Row + d.Rows, a.At.Column + d.Columns}, y{a.At.Row + 2 * d.Rows, a.At.Column + 2 * d.Columns};
      if (view.ValueAt(x.Row, x.Column) != CellKind::Number || view.ValueAt(y.Row, y.Column) != CellKind::Number) {
        continue;
      }
      // The same two numbers between the same copies in the next line
      // across: columns (or rows) of inputs, a layout.
      const Direction& across = d.Rows != 0 ? kRight : kDown;
      bool layout = false;
      for (const std::int32_t k : {-1, 1}) {
        const FormulaCell* next = view.Step(a.At, across, k);
        layout = layout || (next != nullptr && view.Of(*next).Class == f.Class &&
                            view.ValueAt(next->At.Row + d.Rows, next->At.Column + d.Columns) == CellKind::Number);
      }
      if (layout) continue;
      const std::vector<Rect> rx = view.Placed(f, x), ry = view.Placed(f, y);
      if (rx.empty() || !view.ReadsValues(rx) || !view.ReadsValues(ry)) continue;
      for (const Cell& at : {x, y}) {
        offer(finding(FindingKind::ConstantInRegion, at, 0.75, {}, view.Suggest(f, at),
                      "one of two numbers typed among copies of one formula along its " + std::string(d.Line) +
                          " (" + cellText(a.At) + " and " + cellText(b.At) + ")"));
      }
    }
  };
  typedPair(kRight, [&](std::size_t i) { return &cells[i]; }, cells.size());
  typedPair(kDown, [&](std::size_t i) { return &cells[byColumn[i]]; }, byColumn.size());

  // Rule 4 through terms: a total made of + terms and SUM arguments only
  // that reads a subtotal cell as one of its terms together with every
  // cell that subtotal sums (=SUM(E4:E9)+E10, =SUM(E4:E20,E10)). Adding the
  // subtotals alone (=E10+E20) reads none of their items: right.
  const auto sumsOnly = [](std::u16string_view skeleton) {
    for (std::size_t i = 0; i < skeleton.size();) {
      const std::size_t j = skeleton.find(u'\x1f', i);
      const std::u16string_view part = skeleton.substr(i, j == std::u16string_view::npos ? j : j - i);
      if (part != u"SUM(" && part != u"R" && part != u")" && part != u"+" && part != u",") return false;
      if (j == std::u16string_view::npos) break;
      i = j + 1;
    }
    return true;
  };
  std::uint32_t lastSkeleton = UINT32_MAX;
  bool lastSums = false;
  for (const FormulaCell& c : cells) {
    const Facts& facts = view.Of(c);
    if (!facts.AllAreas || facts.Areas.size() < 2 || facts.Areas.size() > 64) continue;
    if (facts.Skeleton != lastSkeleton) {
      const std::u16string& skeleton = Skeletons.Text(facts.Skeleton);
      lastSkeleton = facts.Skeleton;
      lastSums = skeleton != kSumAlone && sumsOnly(skeleton);
    }
    if (!lastSums) continue;
    // A subtotal of two cells or more and the subtotal itself: a range, or
    // three terms at least (=A1+B1 copies are not looked at).
    if (facts.Areas.size() < 3 && std::none_of(facts.Areas.begin(), facts.Areas.end(), [&](const Area& a) {
          return place(a, c.At).Size() > 1;
        })) {
      continue;
    }
    const std::vector<Rect> reads = view.Placed(facts, c.At);
    for (const Rect& term : reads) {
      if (term.Size() != 1) continue;
      const FormulaCell* s = view.At(term.Top, term.Left);
      if (s == nullptr || view.Of(*s).Class == facts.Class) continue;
      const Facts& sf = view.Of(*s);
      bool any = false, inside = true;
      for (const Area& sa : sf.Areas) {
        const Rect sr = place(sa, s->At);
        if (!sa.Sum || sr.Size() < 2 || sr.Holds(c.At.Row, c.At.Column)) {
          inside = false;
          break;
        }
        any = true;
        inside = std::any_of(reads.begin(), reads.end(), [&](const Rect& o) {
          return !(o == term) && o.Top <= sr.Top && sr.Bottom <= o.Bottom && o.Left <= sr.Left && sr.Right <= o.Right;
        });
        if (!inside) break;
      }
      if (!any || !inside || !view.ReadsValues(view.Placed(sf, s->At))) continue;
      offer(finding(FindingKind::DoubleCounting, c.At, 0.85, view.Text(c), {},
                    "it adds the subtotal " + cellText(s->At) + " together with the cells summed in it: they are "
                    "counted twice"));
      break;
    }
  }

  // Rules 3 and 4, and the review: each formula's aggregates over one
  // column or one row.
  for (const FormulaCell& c : cells) {
    const Facts& facts = view.Of(c);
    for (const Area& a : facts.Areas) {
      if (!a.Aggregate) continue;
      const Rect r = place(a, c.At);
      if (!r.OneColumn() && !r.OneRow()) continue;
      const Direction& d = r.OneColumn() ? kDown : kRight;
      const bool inLine = d.Rows != 0 ? c.At.Column == r.Left : c.At.Row == r.Top;
      const std::int32_t end = d.Rows != 0 ? r.Bottom : r.Right;
      const std::int32_t at = d.Rows != 0 ? c.At.Row : c.At.Column;
      const auto cellOf = [&](std::int32_t p) { return d.Rows != 0 ? Cell{p, r.Left} : Cell{r.Top, p}; };
      const auto kindOf = [&](std::int32_t p) {
        const Cell x = cellOf(p);
        return view.KindAt(x.Row, x.Column);
      };
      const auto taken = [&](Cell x) {
        return std::any_of(facts.Areas.begin(), facts.Areas.end(),
                           [&](const Area& o) { return place(o, c.At).Holds(x.Row, x.Column); });
      };

      // Rule 3: the range ends one cell before the formula's own cell (an
      // empty cell may stand between), and that cell holds data of the
      // range's kind, taken in by no other argument.
      if (inLine && end < at - 1 && end >= at - 3) {
        const Cell next = cellOf(end + 1);
        bool emptyBetween = true;
        for (std::int32_t p = end + 2; p < at; ++p) emptyBetween = emptyBetween && kindOf(p) == CellKind::Empty;
        const CellKind last = kindOf(end), left = kindOf(end + 1);
        bool sameKind = false;
        if (last == CellKind::Number) {
          // A number where the line's neighbours across hold totals of
          // their own lines is a total typed in, not an item.
          const Direction& across = d.Rows != 0 ? kRight : kDown;
          const auto totalAt = [&](std::int32_t k) {
            const FormulaCell* x = view.Step(next, across, k);
            return x != nullptr && view.Totals(*x, d);
          };
          sameKind = left == CellKind::Number && !totalAt(-1) && !totalAt(1);
        } else if (last == CellKind::Formula && left == CellKind::Formula) {
          const Cell e = cellOf(end);
          sameKind = view.ClassOf(view.At(e.Row, e.Column)) == view.ClassOf(view.At(next.Row, next.Column));
        }
        if (emptyBetween && sameKind && !taken(next)) {
          const std::u16string text = view.Text(c);
          const Rect wider{r.Top, r.Left, r.Bottom + d.Rows, r.Right + d.Columns};
          offer(finding(FindingKind::OmitsAdjacent, c.At, 0.85, text, replaceArea(text, r, {wider}, Bounds),
                        "its range " + rangeText({r.Top, r.Left}, {r.Bottom, r.Right}) + " stops one cell short of " +
                            cellText(next) + ", which holds data of the range's kind"));
        }
      }

      // Rule 4: a total, =SUM(range) alone, whose range takes in a
      // subtotal of part of itself. A range with many formulas in it (a
      // running total's) is not a column of items and subtotals.
      const std::int32_t begin = d.Rows != 0 ? r.Top : r.Left;
      if (a.Sum && inLine && at > end && end - begin < 5000 && Skeletons.Text(facts.Skeleton) == kSumAlone) {
        std::vector<Rect> subtotals;  // each a subtotal's cell
        std::vector<Rect> ranges;     // and its range
        const auto inRange = d.Rows != 0 ? view.InColumn(r.Left, r.Top, r.Bottom) : view.InRow(r.Top, r.Left, r.Right);
        const bool few = inRange.size() <= 64;
        for (const FormulaCell* s : few ? inRange : std::vector<const FormulaCell*>()) {
          const Cell x = s->At;
          if (view.Of(*s).Class == facts.Class) continue;
          // A subtotal's row holds totals, not items: a number typed right
          // beside it makes it an item row whose formula happens to sum.
          const Direction& across = d.Rows != 0 ? kRight : kDown;
          if (view.ValueAt(std::int64_t{x.Row} - across.Rows, std::int64_t{x.Column} - across.Columns) ==
                  CellKind::Number ||
              view.ValueAt(std::int64_t{x.Row} + across.Rows, std::int64_t{x.Column} + across.Columns) ==
                  CellKind::Number) {
            continue;
          }
          for (const Area& sa : view.Of(*s).Areas) {
            if (!sa.Sum) continue;
            const Rect sr = place(sa, s->At);
            const bool part = d.Rows != 0 ? sr.OneColumn() && sr.Left == r.Left && sr.Top >= r.Top && sr.Bottom < x.Row
                                          : sr.OneRow() && sr.Top == r.Top && sr.Left >= r.Left && sr.Right < x.Column;
            if (part) {
              subtotals.push_back({x.Row, x.Column, x.Row, x.Column});
              ranges.push_back(sr);
              break;
            }
          }
        }
        // Only when the items the subtotal sums hold values: numbers, or
        // formulas that are no subtotal themselves (an amount per item).
        const auto isSubtotal = [&](Cell x) {
          return std::any_of(subtotals.begin(), subtotals.end(), [&](const Rect& s) { return s.Holds(x.Row, x.Column); });
        };
        const auto item = [&](std::int32_t p) {
          const CellKind k = kindOf(p);
          return k == CellKind::Number || (k == CellKind::Formula && !isSubtotal(cellOf(p)));
        };
        bool items = false;
        for (const Rect& sr : ranges) {
          for (std::int32_t p = d.Rows != 0 ? sr.Top : sr.Left; p <= (d.Rows != 0 ? sr.Bottom : sr.Right) && !items;
               ++p) {
            items = item(p);
          }
        }
        if (!subtotals.empty() && items) {
          // The suggestion: the subtotals alone when they cover every item,
          // else the range without them.
          bool covered = true;
          std::vector<Rect> pieces;
          std::int32_t from = begin;
          for (const Rect& s : subtotals) {
            const std::int32_t sp = d.Rows != 0 ? s.Top : s.Left;
            if (sp > from) pieces.push_back(d.Rows != 0 ? Rect{from, r.Left, sp - 1, r.Left} : Rect{r.Top, from, r.Top, sp - 1});
            from = sp + 1;
          }
          if (from <= end) pieces.push_back(d.Rows != 0 ? Rect{from, r.Left, end, r.Left} : Rect{r.Top, from, r.Top, end});
          for (std::int32_t p = begin; p <= end && covered; ++p) {
            if (!item(p)) continue;
            const Cell x = cellOf(p);
            covered = std::any_of(ranges.begin(), ranges.end(), [&](const Rect& sr) { return sr.Holds(x.Row, x.Column); });
          }
          const std::u16string text = view.Text(c);
          std::string names;
          for (std::size_t i = 0; i < subtotals.size() && i < 4; ++i) {
            names += (i > 0 ? ", " : "") + cellText({subtotals[i].Top, subtotals[i].Left});
          }
          if (subtotals.size() > 4) names += ", ...";
          offer(finding(FindingKind::DoubleCounting, c.At, 0.85, text,
                        replaceArea(text, r, covered ? subtotals : pieces, Bounds),
                        "its range " + rangeText({r.Top, r.Left}, {r.Bottom, r.Right}) + " takes in the subtotal" +
                            (subtotals.size() > 1 ? "s " : " ") + names +
                            " together with the cells summed in it: they are counted twice"));
        }
      }

      // The review: a column total whose range takes in two or more rows,
      // below its first, that carry a label and no value where the total's
      // row has values.
      if (Review && d.Rows != 0 && inLine && at > end && r.Bottom - r.Top < 2000 &&
          view.Spend(std::int64_t{r.Bottom - r.Top} * 80) &&
          Skeletons.Text(facts.Skeleton) == kSumAlone && view.ClassOf(view.Step(c.At, kDown, -1)) != facts.Class &&
          view.ClassOf(view.Step(c.At, kDown, 1)) != facts.Class) {
        std::vector<std::int32_t> columns;  // where the total's row has formulas
        const auto row = std::equal_range(cells.begin(), cells.end(), c, [](const FormulaCell& x, const FormulaCell& y) {
          return x.At.Row < y.At.Row;
        });
        for (auto it = row.first; it != row.second && columns.size() < 64; ++it) columns.push_back(it->At.Column);
        std::size_t labels = 0;
        for (std::int32_t p = r.Top + 1; p <= r.Bottom; ++p) {
          bool label = false, value = false;
          for (std::int32_t col = 1; col < std::min(r.Left, 16) && !label; ++col) {
            label = view.ValueAt(p, col) == CellKind::Text;
          }
          for (const std::int32_t col : columns) value = value || SheetView::IsValue(view.KindAt(p, col));
          labels += label && !value;
        }
        if (labels >= 2) {
          offer(finding(FindingKind::TakesInLabels, c.At, 0.6, view.Text(c), {},
                        "its range " + rangeText({r.Top, r.Left}, {r.Bottom, r.Right}) + " takes in " +
                            std::to_string(labels) +
                            " rows that carry a label and no value: the total is likely right, but the range "
                            "reaches past the data"));
        }
      }
    }
  }
  for (auto& [where, f] : best) out.push_back(std::move(f));
}

std::vector<Finding> Checker::Findings(double minScore) const {
  FState->Finish();
  std::vector<Finding> out;
  for (const Finding& f : FState->Done) {
    if (f.Score >= minScore) out.push_back(f);
  }
  // Most surprising first; equal scores keep sheet, row and column order.
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) { return a.Score > b.Score; });
  return out;
}

std::vector<Region> Checker::Regions() const {
  FState->Finish();
  return FState->DoneRegions;
}

void Checker::State::RegionsOf(const Sheet& sheet, std::vector<Region>& out) const {
  const SheetView view(sheet, AllFacts, Bounds);
  // Runs down each column of one key, then runs of equal rows side by side
  // joined into rectangles.
  const auto key = [&](const FormulaCell* c) { return AllFacts[c->Facts].Key; };
  struct Run {
    std::int32_t Top, Bottom, Left, Right;
    std::uint32_t Key;
    const FormulaCell* First;
  };
  std::vector<Run> runs;
  const auto& order = view.ByColumn();
  const auto cell = [&](std::size_t i) { return &sheet.Cells[order[i]]; };
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && cell(j)->At.Column == cell(i)->At.Column &&
           cell(j)->At.Row == cell(j - 1)->At.Row + 1 && key(cell(j)) == key(cell(i))) {
      ++j;
    }
    runs.push_back({cell(i)->At.Row, cell(j - 1)->At.Row, cell(i)->At.Column, cell(i)->At.Column, key(cell(i)), cell(i)});
    i = j;
  }
  // Join a run to the rectangle ending in the column before with the same
  // rows and key.
  std::map<std::tuple<std::int32_t, std::int32_t, std::uint32_t>, std::size_t> open;  // rows, key -> rect
  std::vector<Run> rects;
  for (const Run& run : runs) {
    const auto it = open.find({run.Top, run.Bottom, run.Key});
    if (it != open.end() && rects[it->second].Right == run.Left - 1) {
      rects[it->second].Right = run.Left;
    } else {
      open[{run.Top, run.Bottom, run.Key}] = rects.size();
      rects.push_back(run);
    }
  }
  std::sort(rects.begin(), rects.end(),
            [](const Run& a, const Run& b) { return std::tie(a.Top, a.Left) < std::tie(b.Top, b.Left); });
  for (const Run& r : rects) {
    out.push_back({sheet.Name, {r.Top, r.Left}, {r.Bottom, r.Right}, view.Text(*r.First), Keys.Text(r.Key)});
  }
}

CheckResult Check(workbook::WorkbookReader& reader, double minScore, bool regions, bool review) {
  Checker checker(LimitsOf(reader.Format()), regions, review);
  TableColumnChecker tables(reader.Tables(), LimitsOf(reader.Format()));
  workbook::FormulaRecord record;
  workbook::PartError error;
  workbook::ConstantBlock block;
  CheckResult result;
  for (workbook::ReadEvent event; (event = reader.Next(record, error, block)) != workbook::ReadEvent::End;) {
    if (event == workbook::ReadEvent::Record) {
      checker.Add(record);
      tables.Add(record);
    }
    if (event == workbook::ReadEvent::Constants) {
      checker.Add(block);
      tables.Add(block);
    }
    if (event == workbook::ReadEvent::Error) result.Errors.push_back(error);
  }
  result.Findings = checker.Findings(minScore);
  MergeTableFindings(result.Findings, tables.Findings(minScore));
  if (regions) result.Regions = checker.Regions();
  return result;
}

CheckResult CheckWorkbook(const std::string& path, double minScore, bool regions, const std::string& password,
                          bool review) {
  workbook::ReadOptions options;
  options.Constants = true;
  options.Password = password;
  workbook::WorkbookReader reader(path, options);
  return Check(reader, minScore, regions, review);
}

}  // namespace ftok::analysis
