// The checks: each sheet's formula cells with what is known of each formula
// (its R1C1 key, a class that also counts reordered copies alike, its
// skeleton, its reference shape and its areas), then the neighbours of each
// cell along its column and its row.
//
// Formulas are compared along the direction they were copied in: a cell that
// belongs to a run of copies along its row is not judged against its column,
// and the other way round. Totals (a formula over the run of cells next to
// it), periodic layouts (a formula that comes back every other cell) and the
// first cell of a run (a running total's start) are layouts, not errors.

#include <ftok/Checks.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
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
    case FindingKind::InconsistentColumn: return "inconsistentColumn";
  }
  return "unknown";
}

std::optional<FindingKind> ParseFindingKind(std::string_view name) noexcept {
  for (const auto kind : {FindingKind::Inconsistent, FindingKind::Outlier, FindingKind::OmitsAdjacent,
                          FindingKind::ConstantInRegion, FindingKind::InconsistentColumn}) {
    if (FindingKindName(kind) == name) return kind;
  }
  return std::nullopt;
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

// A rectangle of the formula's own sheet that it refers to.
struct Area {
  Coord Top, Left, Bottom, Right;
  bool Aggregate = false;  // an argument of SUM, AVERAGE and their kin
};

struct Rect {
  std::int32_t Top, Left, Bottom, Right;
  bool OneColumn() const { return Left == Right && Bottom > Top; }
  bool OneRow() const { return Top == Bottom && Right > Left; }
};

Rect place(const Area& a, Cell at) {
  Rect r{a.Top.At(at.Row), a.Left.At(at.Column), a.Bottom.At(at.Row), a.Right.At(at.Column)};
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  return r;
}

// What is known of one formula, relative to its cell: copies of a formula
// share one (a shared group's cells take their master's).
struct Facts {
  std::uint32_t Key = 0;       // the R1C1 key
  std::uint32_t Class = 0;     // skeleton, shape and literals: reordered copies alike
  std::uint32_t Skeleton = 0;  // functions and operators, references and literals as placeholders
  std::uint32_t Form = 0;      // the skeleton with every function name alike
  std::vector<std::u16string> Shape;  // one text per reference, relative, sorted
  std::vector<Area> Areas;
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

struct FormulaCell {
  Cell At;
  std::uint32_t Facts = 0;
  /// The cell's formula; empty for a shared group's copy, which is its
  /// Master's moved (made again when a finding needs it).
  std::u16string Formula;
  std::uint32_t Master = UINT32_MAX;  // in Sheet::Cells
};

struct Sheet {
  std::string Name;
  std::vector<FormulaCell> Cells;
  std::unordered_map<std::uint64_t, std::uint32_t> Index;  // cell -> Cells
  std::unordered_set<std::uint64_t> Numbers;                // number constants
  std::unordered_map<std::string, std::uint32_t> Masters;   // shared master -> its cell, the head start
};

std::uint64_t pack(std::int64_t row, std::int64_t column) {
  return static_cast<std::uint64_t>(row) << 32 | static_cast<std::uint32_t>(column);
}

std::string cellText(Cell c) { return c.ToString(); }

// Two formulas that are not copies of each other: how they differ.
enum class Relation : std::uint8_t { Literal, OneReference, Several, SameReferences, SameCells, Different };

Relation relate(const Facts& a, const Facts& b) {
  // The same cells under another function (an AVERAGE in a row of SUMs)
  // is a choice; worked otherwise (an operator changed, a term added), a
  // likely edit.
  if (a.Skeleton != b.Skeleton) {
    return a.Shape == b.Shape && a.Form != b.Form ? Relation::SameReferences : Relation::Different;
  }
  if (a.Shape == b.Shape) return Relation::Literal;
  std::vector<std::u16string> onlyA, onlyB;
  std::set_difference(a.Shape.begin(), a.Shape.end(), b.Shape.begin(), b.Shape.end(), std::back_inserter(onlyA));
  std::set_difference(b.Shape.begin(), b.Shape.end(), a.Shape.begin(), a.Shape.end(), std::back_inserter(onlyB));
  return onlyA.size() == 1 && onlyB.size() == 1 ? Relation::OneReference : Relation::Several;
}

std::string_view differs(Relation r) {
  switch (r) {
    case Relation::Literal: return "a number or text in it differs";
    case Relation::OneReference: return "one reference differs";
    case Relation::Several: return "its references differ";
    case Relation::SameReferences: return "it computes something else from the same cells";
    case Relation::SameCells: return "it reaches the same cells, anchored otherwise";
    case Relation::Different: return "it is another formula";
  }
  return "";
}

struct Direction {
  std::int32_t Rows, Columns;
  const char* Before;  // "above", "to the left"
  const char* After;
  const char* Line;    // "column", "row"
};
constexpr Direction kDown{1, 0, "above", "below", "column"};
constexpr Direction kRight{0, 1, "to the left", "to the right", "row"};

}  // namespace

// Sheets are checked one at a time: a sheet's records come together, so
// once the next sheet's begin, the last one is checked and forgotten, and
// memory holds the largest sheet, not the workbook.
struct Checker::State {
  Limits Bounds;
  bool KeepRegions = true;
  Interner Keys, Classes, Skeletons;
  std::vector<Facts> AllFacts;
  std::optional<Sheet> Current;
  std::vector<Finding> Done;        // of the sheets checked, every score, by sheet, row and column
  std::vector<Region> DoneRegions;  // of the sheets checked, when kept

  Sheet& SheetNamed(const std::string& name) {
    if (!Current || Current->Name != name) {
      Finish();
      Current.emplace(Sheet{name, {}, {}, {}, {}});
    }
    return *Current;
  }
  // Checks the current sheet and forgets it.
  void Finish() {
    if (!Current) return;
    const std::size_t from = Done.size();
    Check(*Current, 0.0, Done);
    std::sort(Done.begin() + static_cast<std::ptrdiff_t>(from), Done.end(), [](const Finding& a, const Finding& b) {
      return std::tie(a.First.Row, a.First.Column) < std::tie(b.First.Row, b.First.Column);
    });
    if (KeepRegions) RegionsOf(*Current, DoneRegions);
    Current.reset();
    AllFacts.clear();
    Keys = {};
    Classes = {};
    Skeletons = {};
  }

  std::uint32_t Analyze(std::u16string_view text, Cell anchor);

  // The findings of one sheet, added to out.
  void Check(const Sheet& sheet, double minScore, std::vector<Finding>& out) const;
  void RegionsOf(const Sheet& sheet, std::vector<Region>& out) const;
};

std::uint32_t Checker::State::Analyze(std::u16string_view text, Cell anchor) {
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  Facts facts;
  facts.Key = Keys(R1C1Key(text, formula, anchor, Bounds));

  // The skeleton, its form, the literals, and for each token the innermost
  // function.
  std::u16string skeleton, form, literals;
  const auto add = [&](std::u16string_view text) {
    skeleton += text;
    form += text;
  };
  std::vector<std::u16string> literalList;
  std::vector<std::u16string_view> functions;  // open functions ("" for a parenthesis)
  std::vector<bool> inAggregate(static_cast<std::size_t>(std::max<std::ptrdiff_t>(formula.GetCount(), 0)));
  for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
    const TExcelFormulaToken* t = formula.GetToken(i);
    const std::u16string& v = t->TokValue();
    inAggregate[static_cast<std::size_t>(i)] = !functions.empty() && isAggregate(functions.back());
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
          skeleton += upper(v);
          form += u'F';
          add(u"(");
          functions.push_back(v);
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
      case enOperatorInfix: add(t->TokSubType() == enIntersection ? std::u16string_view(u" ") : v); break;
      default: add(v); break;
    }
    add(u"\x1f");
  }
  std::sort(literalList.begin(), literalList.end());
  for (const auto& l : literalList) (literals += l) += u'\x1f';

  for (const Reference& r : References(text, formula, Bounds)) {
    std::u16string shape;
    shape += static_cast<char16_t>(u'a' + static_cast<int>(r.Kind));
    shape += r.Book + u'|' + r.Sheet + u'|' + r.LastSheet + u'|';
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
    facts.Shape.push_back(std::move(shape));
    const bool rect = r.Kind == RefKind::Cell || r.Kind == RefKind::Area;
    if (rect && r.Book.empty() && r.Sheet.empty() && r.Top && r.Left && r.Bottom && r.Right) {
      const auto coord = [](std::int32_t v, bool absolute, std::int32_t a) {
        return Coord{absolute ? v : v - a, absolute};
      };
      facts.Areas.push_back({coord(*r.Top, r.AbsTop, anchor.Row), coord(*r.Left, r.AbsLeft, anchor.Column),
                             coord(*r.Bottom, r.AbsBottom, anchor.Row), coord(*r.Right, r.AbsRight, anchor.Column),
                             r.FirstToken < inAggregate.size() && inAggregate[r.FirstToken]});
    }
  }
  std::sort(facts.Shape.begin(), facts.Shape.end());
  facts.Skeleton = Skeletons(skeleton);
  facts.Form = Skeletons(form);
  std::u16string whole = skeleton;
  whole += u'\x1e';
  for (const auto& s : facts.Shape) (whole += s) += u'\x1f';
  whole += u'\x1e';
  whole += literals;
  facts.Class = Classes(whole);
  AllFacts.push_back(std::move(facts));
  return static_cast<std::uint32_t>(AllFacts.size() - 1);
}

Checker::Checker(Limits bounds, bool regions) : FState(std::make_unique<State>()) {
  FState->Bounds = bounds;
  FState->KeepRegions = regions;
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
  const std::uint64_t where = pack(at->Row, at->Column);
  const auto index = static_cast<std::uint32_t>(sheet.Cells.size());
  if (!sheet.Index.try_emplace(where, index).second) return;
  // A shared group's cells are copies of its master by construction: they
  // take its facts, unless a reference fell off the sheet in the copy.
  const bool shared = record.Kind == FormulaKind::Shared && record.Formula.find(u"#REF!") == std::u16string::npos;
  const auto master = shared ? sheet.Masters.find(record.Master) : sheet.Masters.end();
  if (master != sheet.Masters.end()) {
    const FormulaCell& model = sheet.Cells[master->second];
    sheet.Cells.push_back({*at, model.Facts, {}, master->second});
    return;
  }
  sheet.Cells.push_back({*at, FState->Analyze(record.Formula, *at), record.Formula});
  if (shared) sheet.Masters.emplace(record.Master, index);
}

void Checker::Add(const workbook::ConstantBlock& block) {
  Sheet* sheet = nullptr;
  for (const auto& c : block.Cells) {
    if (c.Type != workbook::ValueType::Number) continue;
    if (sheet == nullptr) sheet = &FState->SheetNamed(block.Sheet);
    sheet->Numbers.insert(pack(c.Row, c.Column));
  }
}

void Checker::Finish() { FState->Finish(); }

namespace {

// Looks at one sheet's cells and their neighbours.
class SheetView {
 public:
  SheetView(const Sheet& sheet, const std::vector<Facts>& facts, Limits bounds)
      : FSheet(sheet), FFacts(facts), FBounds(bounds) {}

  const FormulaCell* At(std::int64_t row, std::int64_t column) const {
    const auto it = FSheet.Index.find(pack(row, column));
    return it == FSheet.Index.end() ? nullptr : &FSheet.Cells[it->second];
  }
  const FormulaCell* Step(Cell c, const Direction& d, std::int32_t n) const {
    return At(std::int64_t{c.Row} + std::int64_t{d.Rows} * n, std::int64_t{c.Column} + std::int64_t{d.Columns} * n);
  }
  bool Number(std::int64_t row, std::int64_t column) const { return FSheet.Numbers.contains(pack(row, column)); }
  const Facts& Of(const FormulaCell& c) const { return FFacts[c.Facts]; }
  std::uint32_t ClassOf(const FormulaCell* c) const { return c == nullptr ? UINT32_MAX : Of(*c).Class; }

  // Cells of class cls from `from` on, stepping by d·sign, up to kMaxRun:
  // the scores need no more, and the checks stay linear.
  static constexpr std::int32_t kMaxRun = 100;
  std::int32_t Run(Cell from, const Direction& d, std::int32_t sign, std::uint32_t cls) const {
    std::int32_t n = 0;
    while (n < kMaxRun && ClassOf(Step(from, d, sign * (n + 1))) == cls) ++n;
    return n;
  }
  // Whether c shares its formula with a neighbour along d.
  bool Along(const FormulaCell& c, const Direction& d) const {
    const std::uint32_t cls = Of(c).Class;
    return ClassOf(Step(c.At, d, -1)) == cls || ClassOf(Step(c.At, d, 1)) == cls;
  }
  // Whether the formula of `first`, whose run along d is `length` cells,
  // comes back nearby on the same line: a layout that repeats, not a slip.
  bool Recurs(Cell first, std::int32_t length, const Direction& d) const {
    const std::uint32_t cls = ClassOf(At(first.Row, first.Column));
    for (std::int32_t n = 2; n <= kNearby; ++n) {
      if (ClassOf(Step(first, d, -n)) == cls || ClassOf(Step(first, d, length - 1 + n)) == cls) return true;
    }
    return false;
  }
  static constexpr std::int32_t kNearby = 20;
  // A total of the cells next to it along d: one of its areas ends or
  // starts right beside it, in its own column (or row), over two cells or
  // more.
  bool Totals(const FormulaCell& c, const Direction& d) const {
    for (const Area& a : Of(c).Areas) {
      const Rect r = place(a, c.At);
      if (d.Rows != 0 && r.Left <= c.At.Column && c.At.Column <= r.Right && r.Bottom > r.Top &&
          (r.Bottom == c.At.Row - 1 || r.Top == c.At.Row + 1)) {
        return true;
      }
      if (d.Columns != 0 && r.Top <= c.At.Row && c.At.Row <= r.Bottom && r.Right > r.Left &&
          (r.Right == c.At.Column - 1 || r.Left == c.At.Column + 1)) {
        return true;
      }
    }
    return false;
  }
  // How c's formula differs from model's; references anchored otherwise
  // ($C$1 for C1) that reach the same cells from c are no difference in
  // what c computes.
  Relation Relate(const FormulaCell& c, const FormulaCell& model) const {
    const Facts& a = Of(c);
    const Facts& b = Of(model);
    const Relation r = relate(a, b);
    if ((r != Relation::OneReference && r != Relation::Several) || a.Areas.size() != b.Areas.size() ||
        a.Shape.size() != b.Shape.size()) {
      return r;
    }
    const auto placed = [&](const Facts& f) {
      std::vector<std::array<std::int32_t, 4>> rects;
      for (const Area& area : f.Areas) {
        const Rect p = place(area, c.At);
        rects.push_back({p.Top, p.Left, p.Bottom, p.Right});
      }
      std::sort(rects.begin(), rects.end());
      return rects;
    };
    // Every reference reads a rectangle of the sheet (no names, no other
    // sheets), and they are the same rectangles.
    if (a.Areas.size() == a.Shape.size() && placed(a) == placed(b)) return Relation::SameCells;
    return r;
  }
  // The cell's formula, made again from its master for a shared copy.
  std::u16string Text(const FormulaCell& c) const {
    if (c.Master == UINT32_MAX) return c.Formula;
    return Suggest(FSheet.Cells[c.Master], c.At);
  }
  // The formula of `model` as it would read in cell at.
  std::u16string Suggest(const FormulaCell& model, Cell at) const {
    if (model.Master != UINT32_MAX) return Suggest(FSheet.Cells[model.Master], at);
    const auto r1c1 = ToR1C1(model.Formula, model.At, FBounds);
    if (!r1c1) return {};
    return ToA1(*r1c1, at, FBounds).value_or(std::u16string());
  }

 private:
  const Sheet& FSheet;
  const std::vector<Facts>& FFacts;
  Limits FBounds;
};

double inconsistentScore(Relation r, std::int32_t support) {
  // Another formula altogether is as often a deliberate exception as a
  // slip: it never reaches the default threshold on its own.
  if (r == Relation::Different || r == Relation::SameCells) return std::min(0.45, 0.3 + 0.05 * std::min(support - 1, 3));
  // The same cells worked otherwise (an operator changed, a term added):
  // edited by hand more often than not.
  const double base = r == Relation::Literal        ? 0.8
                      : r == Relation::OneReference ? 0.85
                      : r == Relation::Several      ? 0.6
                                                    : 0.55;
  return std::min(1.0, base + 0.05 * std::min(support - 1, 3));
}

std::string copies(std::int32_t n) {
  return (n >= SheetView::kMaxRun ? std::to_string(n) + " or more" : std::to_string(n)) + (n == 1 ? " copy" : " copies");
}

// The A1 text of an area's corners, with the "$" marks of the reference.
std::u16string areaText(const Reference& r, Rect rect) {
  std::string text;
  const auto corner = [&](std::int32_t row, bool absRow, std::int32_t column, bool absColumn) {
    if (absColumn) text += '$';
    text += ColumnLetters(column);
    if (absRow) text += '$';
    text += std::to_string(row);
  };
  corner(rect.Top, r.AbsTop, rect.Left, r.AbsLeft);
  text += ':';
  corner(rect.Bottom, r.AbsBottom, rect.Right, r.AbsRight);
  return ftok::FromUtf8(text).value_or(std::u16string());
}

// The cell's formula with the reference over `from` made to cover `to`.
std::u16string extend(const std::u16string& text, Rect from, Rect to, Limits bounds) {
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  for (const Reference& r : References(text, formula, bounds)) {
    if (r.Kind != RefKind::Area || !r.Sheet.empty() || !r.Book.empty() || !r.Top || !r.Bottom || !r.Left || !r.Right) {
      continue;
    }
    if (std::min(*r.Top, *r.Bottom) != from.Top || std::max(*r.Top, *r.Bottom) != from.Bottom ||
        std::min(*r.Left, *r.Right) != from.Left || std::max(*r.Left, *r.Right) != from.Right) {
      continue;
    }
    std::u16string out = text.substr(0, r.Start);
    out += areaText(r, to);
    out += text.substr(r.End);
    return out;
  }
  return {};
}

}  // namespace

void Checker::State::Check(const Sheet& sheet, double minScore, std::vector<Finding>& out) const {
  const SheetView view(sheet, AllFacts, Bounds);
  // The best finding per cell.
  std::unordered_map<std::uint64_t, Finding> best;
  const auto offer = [&](Finding f) {
    if (f.Score < minScore) return;
    auto [it, added] = best.try_emplace(pack(f.First.Row, f.First.Column), f);
    if (!added && (f.Score > it->second.Score ||
                   (f.Score == it->second.Score && f.Kind < it->second.Kind))) {
      it->second = std::move(f);
    }
  };
  const auto finding = [&](FindingKind kind, Cell at, double score, std::u16string formula, std::u16string expected,
                           std::string reason) {
    return Finding{kind, sheet.Name, at, at, score, std::move(formula), std::move(expected), std::move(reason)};
  };

  for (const FormulaCell& c : sheet.Cells) {
    const Facts& facts = view.Of(c);
    for (const Direction* d : {&kDown, &kRight}) {
      const Direction& across = d == &kDown ? kRight : kDown;
      if (view.Along(c, across)) {
        // A whole run copied along its row (or column) inside a block whose
        // rows (or columns) on both sides agree with each other: a line of a
        // two-way block edited, then copied along. Judged from its first cell.
        if (view.ClassOf(view.Step(c.At, across, -1)) == facts.Class || view.Along(c, *d)) continue;
        const std::int32_t length = 1 + view.Run(c.At, across, 1, facts.Class);
        const FormulaCell* before = view.Step(c.At, *d, -1);
        const FormulaCell* after = view.Step(c.At, *d, 1);
        if (before == nullptr || after == nullptr || length >= SheetView::kMaxRun) continue;
        const std::uint32_t k = view.ClassOf(before);
        if (view.ClassOf(after) != k || view.Totals(c, *d) || view.Recurs(c.At, 1, *d)) continue;
        bool sandwiched = true;
        for (std::int32_t i = 1; i < length && sandwiched; ++i) {
          const Cell at = view.Step(c.At, across, i)->At;
          sandwiched = view.ClassOf(view.Step(at, *d, -1)) == k && view.ClassOf(view.Step(at, *d, 1)) == k;
        }
        const Relation relation = view.Relate(c, *before);
        if (!sandwiched || (relation != Relation::Literal && relation != Relation::OneReference)) continue;
        const std::int32_t support = std::min(1 + view.Run(before->At, *d, -1, k), 1 + view.Run(after->At, *d, 1, k));
        Finding f = finding(FindingKind::Inconsistent, c.At, std::min(1.0, 0.75 + 0.05 * std::min(support - 1, 3)),
                            view.Text(c), view.Suggest(*before, c.At),
                            "a " + std::string(across.Line) + " of " + std::to_string(length) +
                                " copies unlike the copies of one formula " + d->Before + " (" +
                                cellText(before->At) + ") and " + d->After + " (" + cellText(after->At) +
                                "): " + std::string(differs(relation)));
        f.Last = view.Step(c.At, across, length - 1)->At;
        offer(std::move(f));
        continue;
      }
      if (view.Along(c, *d)) {
        // A short run of its own (two cells) inside a run of another formula:
        // a slip copied once. Judged from the run's first cell.
        if (view.ClassOf(view.Step(c.At, *d, -1)) == facts.Class) continue;
        const std::int32_t length = 1 + view.Run(c.At, *d, 1, facts.Class);
        const FormulaCell* before = view.Step(c.At, *d, -1);
        const FormulaCell* after = view.Step(c.At, *d, length);
        if (length > 2 || before == nullptr || after == nullptr || view.ClassOf(before) != view.ClassOf(after) ||
            view.Totals(c, *d) || view.Recurs(c.At, length, *d)) {
          continue;
        }
        const Cell last = view.Step(c.At, *d, length - 1)->At;
        const FormulaCell& end = *view.At(last.Row, last.Column);
        if (view.Along(end, across) || view.Totals(end, *d)) continue;
        const std::uint32_t k = view.ClassOf(before);
        const std::int32_t support = std::min(1 + view.Run(before->At, *d, -1, k), 1 + view.Run(after->At, *d, 1, k));
        const Relation relation = view.Relate(c, *before);
        if (support < 2 || (relation != Relation::Literal && relation != Relation::OneReference)) continue;
        Finding f = finding(FindingKind::Outlier, c.At, std::min(1.0, 0.75 + 0.05 * std::min(support - 2, 3)),
                            view.Text(c), view.Suggest(*before, c.At),
                            std::string("2 cells with a formula of their own between copies of another ") + d->Before + " (" +
                                cellText(before->At) + ") and " + d->After + " (" + cellText(after->At) +
                                "): " + std::string(differs(relation)));
        f.Last = last;
        offer(std::move(f));
        continue;
      }
      const FormulaCell* before = view.Step(c.At, *d, -1);
      const FormulaCell* after = view.Step(c.At, *d, 1);
      const std::uint32_t k1 = view.ClassOf(before), k2 = view.ClassOf(after);
      if (before != nullptr && after != nullptr && k1 == k2) {
        // The spreadsheet's rule: the two neighbours agree, this differs.
        if (view.Totals(c, *d)) continue;
        if (view.Recurs(c.At, 1, *d)) continue;
        const std::int32_t run1 = 1 + view.Run(before->At, *d, -1, k1), run2 = 1 + view.Run(after->At, *d, 1, k2);
        const Relation relation = view.Relate(c, *before);
        const double score = inconsistentScore(relation, std::min(run1, run2));
        offer(finding(FindingKind::Inconsistent, c.At, score, view.Text(c), view.Suggest(*before, c.At),
                      "differs from the copies of one formula " + std::string(d->Before) + " (" +
                          cellText(before->At) + ") and " + d->After + " (" + cellText(after->At) + "): " +
                          std::string(differs(relation))));
        continue;
      }
      // The end of a run of copies, where the spreadsheet's rule does not
      // look: only a formula that is the run's with one change.
      for (const auto& [neighbour, sign] : {std::pair{before, -1}, std::pair{after, 1}}) {
        if (neighbour == nullptr) continue;
        const std::uint32_t k = view.ClassOf(neighbour);
        const std::int32_t run = 1 + view.Run(neighbour->At, *d, sign, k);
        if (run < 3 || view.Totals(c, *d) || view.Recurs(c.At, 1, *d)) continue;
        const Relation relation = view.Relate(c, *neighbour);
        // Several references changed only count at the end of a long run.
        const bool several = relation == Relation::Several && run >= 5;
        if (relation != Relation::Literal && relation != Relation::OneReference && !several) continue;
        const double base = relation == Relation::Literal ? 0.7 : relation == Relation::OneReference ? 0.75 : 0.5;
        const double score = std::min(1.0, base + 0.05 * std::min(run - 3, 3));
        offer(finding(FindingKind::Outlier, c.At, score, view.Text(c), view.Suggest(*neighbour, c.At),
                      "ends a run of " + copies(run) + " of one formula " +
                          (sign < 0 ? d->Before : d->After) + " (" + cellText(neighbour->At) + "), but " +
                          std::string(differs(relation))));
      }
    }

    // Aggregates whose one-row or one-column range stops short of cells of
    // the same kind next to it.
    for (const Area& a : facts.Areas) {
      if (!a.Aggregate) continue;
      const Rect r = place(a, c.At);
      if (!r.OneColumn() && !r.OneRow()) continue;
      const Direction& d = r.OneColumn() ? kDown : kRight;
      // Copies of one formula that all leave a cell out (a row of totals
      // that skips a line kept apart, a running sum or a moving average down
      // a column) do it by design, not by a slip.
      if (view.Along(c, kDown) || view.Along(c, kRight)) continue;
      const Cell first{r.Top, r.Left}, last{r.Bottom, r.Right};
      // Cells of the range's kind: numbers where it ends in a number, the
      // same formula where it ends in a formula.
      const auto sameKind = [&](Cell end, std::int32_t sign) {
        const Cell next{end.Row + d.Rows * sign, end.Column + d.Columns * sign};
        if (next.Row < 1 || next.Column < 1 || (next.Row == c.At.Row && next.Column == c.At.Column)) return false;
        if (view.Number(end.Row, end.Column)) return view.Number(next.Row, next.Column);
        const FormulaCell* e = view.At(end.Row, end.Column);
        return e != nullptr && view.ClassOf(view.At(next.Row, next.Column)) == view.Of(*e).Class;
      };
      std::optional<Rect> wider;
      double score = 0;
      std::string side;
      if (sameKind(last, 1)) {
        // Between the range and the formula itself, the classic slip: a line
        // added above the total.
        const bool between = d.Rows != 0 ? c.At.Column == r.Left && c.At.Row > r.Bottom + 1
                                         : c.At.Row == r.Top && c.At.Column > r.Right + 1;
        score = between ? 0.85 : 0.45;
        wider = Rect{r.Top, r.Left, r.Bottom + d.Rows, r.Right + d.Columns};
        side = cellText({r.Bottom + d.Rows, r.Right + d.Columns});
      } else if (sameKind(first, -1)) {
        // A number just before the range may be a heading (a year): only
        // one inside a block of numbers counts.
        const Cell before{first.Row - d.Rows, first.Column - d.Columns};
        score = sameKind(before, -1) ? 0.6 : 0.35;
        wider = Rect{r.Top - d.Rows, r.Left - d.Columns, r.Bottom, r.Right};
        side = cellText(before);
      }
      if (!wider) continue;
      // A cell the formula takes in through another argument is not left out.
      const Cell left = side == cellText({r.Bottom + d.Rows, r.Right + d.Columns})
                            ? Cell{r.Bottom + d.Rows, r.Right + d.Columns}
                            : Cell{r.Top - d.Rows, r.Left - d.Columns};
      const bool taken = std::any_of(facts.Areas.begin(), facts.Areas.end(), [&](const Area& other) {
        const Rect o = place(other, c.At);
        return o.Top <= left.Row && left.Row <= o.Bottom && o.Left <= left.Column && left.Column <= o.Right;
      });
      if (taken) continue;
      const std::u16string text = view.Text(c);
      offer(finding(FindingKind::OmitsAdjacent, c.At, score, text, extend(text, r, *wider, Bounds),
                    "its range " + cellText(first) + ":" + cellText(last) + " stops just short of " + side +
                        ", next to it and of the same kind"));
    }
  }

  // Numbers typed where the neighbours on both sides are copies of one
  // formula.
  for (const std::uint64_t packed : sheet.Numbers) {
    const Cell at{static_cast<std::int32_t>(packed >> 32), static_cast<std::int32_t>(packed & 0xFFFFFFFF)};
    for (const Direction* d : {&kDown, &kRight}) {
      const FormulaCell* before = view.Step(at, *d, -1);
      const FormulaCell* after = view.Step(at, *d, 1);
      if (before == nullptr || after == nullptr || view.ClassOf(before) != view.ClassOf(after)) continue;
      const std::uint32_t k = view.ClassOf(before);
      const std::int32_t run1 = 1 + view.Run(before->At, *d, -1, k), run2 = 1 + view.Run(after->At, *d, 1, k);
      if (run1 + run2 < 3) continue;
      const double score = std::min(1.0, 0.6 + 0.05 * std::min(std::min(run1, run2), 4));
      offer(finding(FindingKind::ConstantInRegion, at, score, {}, view.Suggest(*before, at),
                    "a number typed among copies of one formula: " + copies(run1) + " " + d->Before +
                        ", " + std::to_string(run2) + " " + d->After));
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
  {
    const SheetView view(sheet, AllFacts, Bounds);
    // Runs down each column of one key, then runs of equal rows side by side
    // joined into rectangles.
    std::vector<const FormulaCell*> cells;
    cells.reserve(sheet.Cells.size());
    for (const auto& c : sheet.Cells) cells.push_back(&c);
    std::sort(cells.begin(), cells.end(), [](const FormulaCell* a, const FormulaCell* b) {
      return std::tie(a->At.Column, a->At.Row) < std::tie(b->At.Column, b->At.Row);
    });
    const auto key = [&](const FormulaCell* c) { return AllFacts[c->Facts].Key; };
    struct Run {
      std::int32_t Top, Bottom, Left, Right;
      std::uint32_t Key;
      const FormulaCell* First;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < cells.size();) {
      std::size_t j = i + 1;
      while (j < cells.size() && cells[j]->At.Column == cells[i]->At.Column &&
             cells[j]->At.Row == cells[j - 1]->At.Row + 1 && key(cells[j]) == key(cells[i])) {
        ++j;
      }
      runs.push_back({cells[i]->At.Row, cells[j - 1]->At.Row, cells[i]->At.Column, cells[i]->At.Column, key(cells[i]),
                      cells[i]});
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
}

CheckResult Check(workbook::WorkbookReader& reader, double minScore, bool regions) {
  Checker checker({}, regions);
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

CheckResult CheckWorkbook(const std::string& path, double minScore, bool regions) {
  workbook::ReadOptions options;
  options.Constants = true;
  workbook::WorkbookReader reader(path, options);
  return Check(reader, minScore, regions);
}

}  // namespace ftok::analysis
