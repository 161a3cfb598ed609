// formula-diff's comparison: sheets matched, rows and columns aligned
// (DiffAlign.cpp), then each matched sheet's cells compared at their aligned
// places and the differences gathered into rectangles of one change, names
// and rules compared through the same alignment, and each change's reach
// counted in the new workbook's graph.

#include <ftok/Diff.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <thread>
#include <unordered_map>
#include <numeric>
#include <tuple>

#include <ftok/R1C1.h>
#include <ftok/References.h>
#include <ftok/Utf.h>

#include "DiffAlign.h"
#include "DiffBook.h"

namespace ftok::analysis {

// The names are string literals, so the views returned stay valid for the life of the program.
std::string_view DiffKindName(DiffKind kind) noexcept {
  switch (kind) {
    case DiffKind::Formula: return "formula";
    case DiffKind::Constant: return "constant";
    case DiffKind::Name: return "name";
    case DiffKind::Rule: return "rule";
    case DiffKind::Sheet: return "sheet";
    case DiffKind::Rows: return "rows";
    case DiffKind::Columns: return "columns";
    case DiffKind::Link: return "link";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // checks enum switches can point out a kind added later without a name.
  return "formula";
}

std::string_view DiffChangeName(DiffChange change) noexcept {
  switch (change) {
    case DiffChange::Added: return "added";
    case DiffChange::Removed: return "removed";
    case DiffChange::Changed: return "changed";
    case DiffChange::Renamed: return "renamed";
    case DiffChange::Moved: return "moved";
    case DiffChange::Inserted: return "inserted";
    case DiffChange::Deleted: return "deleted";
  }
  return "changed";
}

namespace {

using namespace diff;

DiffRecord Make(DiffKind kind, DiffChange change) {
  DiffRecord r;
  r.Kind = kind;
  r.Change = change;
  return r;
}

// Folds ASCII letters only. The other bytes of a UTF-8 string pass through untouched, so names
// that differ in the case of an accented letter still count as different.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

// Rows and columns count from 1, and the arguments run top, left, bottom, right: rect(2, 2, 4, 3)
// gives "B2:C4", while a single cell gives just "B2".
std::string rect(std::uint32_t top, std::uint32_t left, std::uint32_t bottom, std::uint32_t right) {
  std::string s = ColumnLetters(std::int32_t(left)) + std::to_string(top);
  if (top != bottom || left != right) s += ":" + ColumnLetters(std::int32_t(right)) + std::to_string(bottom);
  return s;
}

// A single line keeps both ends, unlike rect: row 5 alone is "5:5", since "5" would not read as a
// range of rows.
std::string span(std::uint32_t first, std::uint32_t last, bool rows) {
  const auto one = [&](std::uint32_t i) { return rows ? std::to_string(i) : ColumnLetters(std::int32_t(i)); };
  return one(first) + ":" + one(last);
}

// One old sheet's way into the new one: where its rows and columns went.
enum class Way { Exact, Down, Up };

struct SheetMap {
  std::int32_t New = -1;  // index of the new sheet; -1 removed
  /// Both sheets hold the same cells: every line stays where it is, and
  /// nothing about them is kept.
  bool Identity = false;
  std::unique_ptr<SheetAlignment> Align;  // while the sheet is compared, or kept for the others' references
  // For each old line the new one of the first surviving line at or after it
  // (Down) and of the last at or before it (Up); -1 where none. Past the
  // lines aligned, lines move as the last one did (by Delta).
  std::vector<std::int32_t> RowDown, RowUp, ColumnDown, ColumnUp;
  // New line count less old line count, set by Prepare. With 11 entries in the old map and 13 in
  // the new one, old row 20 lies past the map and is taken to be new row 22.
  std::int32_t RowDelta = 0, ColumnDelta = 0;

  // Ask this before Line for a sheet whose map may have been released. With empty maps Line would
  // treat each line as lying past the end and shift it by the delta, which gives a plausible but
  // meaningless number.
  bool Known() const { return Identity || !RowDown.empty(); }

  static void fill(const std::vector<std::int32_t>& map, std::vector<std::int32_t>& down,
                   std::vector<std::int32_t>& up) {
    down.assign(map.size(), -1);
    up.assign(map.size(), -1);
    std::int32_t last = -1;
    for (std::size_t i = 0; i < map.size(); ++i) up[i] = last = map[i] >= 0 ? map[i] : last;
    last = -1;
    for (std::size_t i = map.size(); i-- > 0;) down[i] = last = map[i] >= 0 ? map[i] : last;
  }
  // Needs Align to be set. It may run again after Release, which is how a sheet too large to keep
  // gets its map back while it is compared.
  void Prepare() {
    fill(Align->Rows.OldToNew, RowDown, RowUp);
    fill(Align->Columns.OldToNew, ColumnDown, ColumnUp);
    RowDelta = std::int32_t(Align->Rows.NewToOld.size()) - std::int32_t(Align->Rows.OldToNew.size());
    ColumnDelta = std::int32_t(Align->Columns.NewToOld.size()) - std::int32_t(Align->Columns.OldToNew.size());
  }
  // Afterwards Known() is false unless the sheet is identical, so moved() leaves references to
  // this sheet as written. References taken into Align dangle from here on.
  void Release() {
    Align.reset();
    for (auto* v : {&RowDown, &RowUp, &ColumnDown, &ColumnUp}) *v = std::vector<std::int32_t>();  // their memory too
  }
  // The new line of old line i: exactly (-1 when deleted), or the nearest
  // surviving line below (right of) it or above (left of) it.
  std::int32_t Line(bool rows, std::int32_t i, Way way) const {
    // Also answers for coordinates a reference lacks, which callers pass on as -1.
    if (i < 0) return -1;
    if (Identity) return i;
    const auto& down = rows ? RowDown : ColumnDown;
    const auto& up = rows ? RowUp : ColumnUp;
    if (static_cast<std::size_t>(i) >= down.size()) return i + (rows ? RowDelta : ColumnDelta);
    // A surviving line has the same number in both tables. A deleted one has different neighbours
    // on its two sides, or -1 in both when nothing survived, so comparing the tables tells them
    // apart without keeping the map itself.
    if (way == Way::Exact) return down[i] == up[i] ? down[i] : -1;
    return way == Way::Down ? down[i] : up[i];
  }
};

// State shared by the steps of one comparison. Ids, Old and New are filled first, with the new
// book's ids already translated. matchSheets then sets OldByName, Maps and noted, which the other
// compare methods read. impact comes last because it empties the cell tables and the maps.
struct Differ {
  const DiffOptions& Options;
  // Serves both books once the new book's ids are merged in, so equal Content in an old and a new
  // cell means equal content.
  Contents Ids;
  Book Old, New;
  std::vector<SheetMap> Maps;  // per old sheet
  // Lines whose maps are kept for other sheets' references: past it, a
  // sheet's map lives only while the sheet itself is compared, so that many
  // sheets of a million rows cost one at a time.
  std::size_t LineBudget = 4'000'000;
  // Records are listed in the order the steps append them, unless a sort by impact is asked for at
  // the end.
  DiffResult Result;
  std::size_t QueryBudget = 20'000'000;  // nodes all impact queries together may visit

  explicit Differ(const DiffOptions& o) : Options(o) {}

  std::unordered_map<std::string, std::int32_t> OldByName;  // lower-case name -> old sheet, the first so named
  // Takes the name as an old formula or an old name's scope spells it, and returns an index into
  // Old.Sheets and Maps, or -1 when no old sheet is called that.
  std::int32_t findOld(std::u16string_view sheet) const {
    const auto it = OldByName.find(lower(ToUtf8(sheet)));
    return it == OldByName.end() ? -1 : it->second;
  }

  void matchSheets();
  void compareSheet(std::size_t oldIndex);
  void compareNames();
  void compareLinks(const std::vector<workbook::LinkInfo>& old, const std::vector<workbook::LinkInfo>& fresh);
  void compareRules(std::size_t oldIndex);
  // The old formula text (held by oldSheet at oldAnchor) with every
  // reference moved where the alignment moved its cells, as the new
  // workbook would hold it had nothing else changed.
  std::u16string moved(std::u16string_view text, std::int32_t oldSheet) const;
  bool sameAfterMove(std::uint32_t oldId, Cell oldAnchor, std::uint32_t newId, Cell newAnchor,
                     std::int32_t oldSheet) const;
  bool literalOf(std::uint32_t formula, const GridCell& constant) const;
  void impact();
  // Aligns old sheet i with its match, or finds it unchanged; false for
  // unchanged.
  bool align(std::size_t i) {
    // Needs Maps[i].New to be set. On true the map is prepared and Align is held. On false the
    // sheet is marked Identity, and Align stays null.
    SheetMap& m = Maps[i];
    const auto& a = Old.Sheets[i].Cells;
    const auto& b = New.Sheets[m.New].Cells;
    // A value that is unknown (NaN) on either side does not count as a difference. NaN never
    // equals itself, so without these tests a sheet with unknown values would never be found
    // identical.
    const auto same = [](const GridCell& x, const GridCell& y) {
      return x.Row == y.Row && x.Column == y.Column && x.Content == y.Content &&
             (std::isnan(x.Value) || std::isnan(y.Value) || x.Value == y.Value);
    };
    m.Identity = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
    if (m.Identity) return false;
    m.Align = std::make_unique<SheetAlignment>(AlignSheets(a, b));
    m.Prepare();
    // A sheet whose map was released is aligned a second time when it is compared, and noted keeps
    // its note from appearing twice.
    if (m.Align->Positional && !noted[i]) {
      noted[i] = true;
      Result.Notes.push_back("sheet " + New.Sheets[m.New].Name +
                             ": too many rows or columns differ to align them all; the rest compared by position");
    }
    return true;
  }
  // One flag per old sheet, sized in matchSheets before the first call to align.
  std::vector<bool> noted;
};

// Copies the text piece by piece, with pos at the end of what is already written. A reference that
// is skipped with continue leaves pos alone, so its text goes out unchanged with the next piece or
// with the tail. An oldSheet of -1, for a name that belongs to the whole workbook, leaves
// references without a sheet as written.
std::u16string Differ::moved(std::u16string_view text, std::int32_t oldSheet) const {
  std::u16string out;
  std::size_t pos = 0;
  for (const Reference& r : References(text, Old.Bounds)) {
    // References into another book and those across a run of sheets stay as written: the maps
    // cover one sheet of this workbook at a time.
    if (!r.Book.empty() || !r.LastSheet.empty()) continue;
    if (r.Kind != RefKind::Cell && r.Kind != RefKind::Area && r.Kind != RefKind::Rows && r.Kind != RefKind::Columns)
      continue;
    const std::int32_t sheet = r.Sheet.empty() ? oldSheet : findOld(r.Sheet);
    // Without a usable map there is nothing to move by: the sheet is not in the old book, has no
    // match in the new one, or had its alignment released. The reference then stays as written.
    if (sheet < 0 || std::size_t(sheet) >= Maps.size() || Maps[sheet].New < 0 || !Maps[sheet].Known()) continue;
    const SheetMap& m = Maps[sheet];
    const auto row = [&](const std::optional<std::int32_t>& v, Way way) { return v ? m.Line(true, *v, way) : -1; };
    const auto col = [&](const std::optional<std::int32_t>& v, Way way) { return v ? m.Line(false, *v, way) : -1; };
    std::int32_t top = -1, left = -1, bottom = -1, right = -1;
    const bool hasRows = r.Kind != RefKind::Columns, hasCols = r.Kind != RefKind::Rows;
    if (r.Kind == RefKind::Cell) {
      // A single cell either survived or did not, so a deleted row or column gives -1 and the
      // reference becomes #REF!. Sliding to a neighbour is for ranges only.
      top = bottom = row(r.Top, Way::Exact);
      left = right = col(r.Left, Way::Exact);
    } else {
      if ((hasRows && (!r.Top || !r.Bottom)) || (hasCols && (!r.Left || !r.Right))) continue;
      // A range shrinks to what is left of it. For A3:A6 with rows 3 and 4 deleted, the top slides
      // from 3 to old row 5, now 3, and the bottom 6 becomes 4, giving A3:A4. With rows 3 to 6 all
      // deleted, the top lands on 3 and the bottom on 2, and this crossing is how gone is
      // recognised.
      if (hasRows) top = row(r.Top, Way::Down), bottom = row(r.Bottom, Way::Up);
      if (hasCols) left = col(r.Left, Way::Down), right = col(r.Right, Way::Up);
    }
    const bool gone = (hasRows && (top < 1 || bottom < top)) || (hasCols && (left < 1 || right < left));
    // The text up to the cells: "@", the sheet (renamed as the new book names it), "!".
    std::u16string_view whole = text.substr(r.Start, r.End - r.Start);
    // Finds the end of the sheet part: just past the last "!" outside quotes. A doubled apostrophe
    // flips quoted twice and so changes nothing, which keeps the inner "!" of 'It''s!'!A1 from
    // being taken for the separator.
    std::size_t body = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (whole[i] == u'\'') quoted = !quoted;
      else if (whole[i] == u'!' && !quoted) body = i + 1;
    }
    std::u16string head(whole.substr(0, body));
    // The head is rebuilt only for a sheet whose name differs. Otherwise the formula's own
    // spelling is kept.
    if (!r.Sheet.empty() && Old.Sheets[sheet].Name != New.Sheets[m.New].Name) {
      const std::string& name = New.Sheets[m.New].Name;
      std::string q = workbook::SheetNameNeedsQuotes(name) ? "'" : "";
      std::string escaped;
      // Apostrophes are doubled only inside quotes, so a sheet named Bob's that needs quoting is
      // written 'Bob''s'!.
      for (char c : name) escaped += c == '\'' && !q.empty() ? std::string("''") : std::string(1, c);
      head = (whole.starts_with(u"@") ? u"@" : u"") + ftok::FromUtf8(q + escaped + q + "!").value_or(u"");
    }
    std::string cells;
    // The "$" marks come from the old reference and only the numbers move: $A$5 with two rows
    // inserted above becomes $A$7.
    const auto c = [](bool abs, std::int32_t v) { return (abs ? "$" : "") + ColumnLetters(v); };
    const auto n = [](bool abs, std::int32_t v) { return (abs ? "$" : "") + std::to_string(v); };
    if (gone) cells = "#REF!";
    else if (r.Kind == RefKind::Cell) cells = c(r.AbsLeft, left) + n(r.AbsTop, top);
    else if (r.Kind == RefKind::Area) cells = c(r.AbsLeft, left) + n(r.AbsTop, top) + ":" + c(r.AbsRight, right) + n(r.AbsBottom, bottom);
    else if (r.Kind == RefKind::Rows) cells = n(r.AbsTop, top) + ":" + n(r.AbsBottom, bottom);
    else cells = c(r.AbsLeft, left) + ":" + c(r.AbsRight, right);
    // The spill mark is part of the text being replaced, so it has to be written again. A
    // reference that is gone gets none.
    if (r.Spill && !gone) cells += "#";
    // Without a sheet part the head is empty, and the leading "@" would be lost with the replaced
    // text.
    if (body == 0 && whole.starts_with(u"@")) head = u"@";
    out.append(text.substr(pos, r.Start - pos));
    out += head;
    out += ftok::FromUtf8(cells).value_or(u"");
    pos = r.End;
  }
  out.append(text.substr(pos));
  return out;
}

bool Differ::sameAfterMove(std::uint32_t oldId, Cell oldAnchor, std::uint32_t newId, Cell newAnchor,
                           std::int32_t oldSheet) const {
  // Ids differ for a formula that merely kept its target while its own cell moved. With a row
  // inserted at 5, the old C10 holding =A2 becomes C11 holding =A2: the relative distance grows
  // from 8 rows to 9. Moving the old text and keying it at the new anchor gives the new key again,
  // so no change is reported.
  if (!IsFormula(oldId) || !IsFormula(newId)) return false;
  const bool array = Ids.Key(oldId).starts_with(u"{");
  if (array != Ids.Key(newId).starts_with(u"{")) return false;
  std::u16string text = Ids.Text(oldId, oldAnchor);
  // An array formula's text is wrapped in braces, while its key carries only the opening one. Both
  // are taken off before the text is parsed, and the one is put back before the keys are compared.
  if (array) text = text.substr(1, text.size() - 2);
  std::u16string key = R1C1Key(moved(text, oldSheet), newAnchor, New.Bounds);
  if (array) key.insert(key.begin(), u'{');
  return key == Ids.Key(newId);
}

// Pairs each old sheet with at most one new sheet by name, then by content, and records renamed,
// moved, removed and added sheets. Maps[i].New and taken must stay in step: both are set whenever
// a pair is made. Only then are the pairs aligned, since a formula on one sheet may need the map
// of another.
void Differ::matchSheets() {
  for (std::size_t i = 0; i < Old.Sheets.size(); ++i) OldByName.try_emplace(lower(Old.Sheets[i].Name), std::int32_t(i));
  Maps.clear();
  Maps.resize(Old.Sheets.size());
  std::vector<bool> taken(New.Sheets.size(), false);
  // The exact pass runs over all sheets first, so that "data" gets its own namesake before "DATA"
  // could claim it in the looser pass.
  for (int pass = 0; pass < 2; ++pass) {  // the name as spelled, then in any case
    const auto key = [&](const std::string& name) { return pass == 0 ? name : lower(name); };
    std::unordered_multimap<std::string, std::size_t> byName;
    for (std::size_t j = 0; j < New.Sheets.size(); ++j)
      if (!taken[j]) byName.emplace(key(New.Sheets[j].Name), j);
    for (std::size_t i = 0; i < Old.Sheets.size(); ++i) {
      if (Maps[i].New >= 0) continue;
      const auto [first, last] = byName.equal_range(key(Old.Sheets[i].Name));
      // Several new sheets may share a key once the case is folded, hence the multimap and the
      // search for the first one not yet taken.
      for (auto it = first; it != last; ++it) {
        if (taken[it->second]) continue;
        Maps[i].New = std::int32_t(it->second), taken[it->second] = true;
        break;
      }
    }
  }
  // Renamed: an unmatched old sheet and an unmatched new one that share most
  // of their cells (same place, same content), best pairs first.
  std::vector<std::tuple<double, std::size_t, std::size_t>> pairs;
  std::size_t work = 0;
  for (std::size_t i = 0; i < Old.Sheets.size(); ++i) {
    if (Maps[i].New >= 0) continue;
    for (std::size_t j = 0; j < New.Sheets.size(); ++j) {
      if (taken[j]) continue;
      const auto& a = Old.Sheets[i].Cells;
      const auto& b = New.Sheets[j].Cells;
      // Two sheets with neither cells nor rules give nothing to recognise each other by, so they
      // are left to be reported as removed and added.
      if (a.empty() && b.empty() && Old.Sheets[i].Rules.empty() && New.Sheets[j].Rules.empty()) continue;
      work += a.size() + b.size();
      // Limits the work of comparing every unmatched old sheet with every unmatched new one. Past
      // the limit no more pairs are scored, but those already found are still used. The remaining
      // sheets are reported as removed and added.
      if (work > 100'000'000) break;
      std::size_t same = 0;
      // A merge walk over both cell lists, which must be ordered by row and then column. Only
      // cells at the same place are compared, without any alignment.
      for (std::size_t x = 0, y = 0; x < a.size() && y < b.size();) {
        const auto ka = std::pair(a[x].Row, a[x].Column), kb = std::pair(b[y].Row, b[y].Column);
        if (ka < kb) ++x;
        else if (kb < ka) ++y;
        else same += a[x++].Content == b[y++].Content;
      }
      // Dividing by the larger sheet keeps a small sheet from matching a large one that happens to
      // contain it: 60 equal cells of 80 and 100 score 0.6 and qualify, of 80 and 200 only 0.3.
      // The 1 avoids a division by zero for two empty sheets, which can pair only through having
      // rules.
      const double score = double(same) / double(std::max<std::size_t>({a.size(), b.size(), 1}));
      if (score >= 0.5 || (a.empty() && b.empty())) pairs.emplace_back(score, i, j);
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return std::get<0>(x) > std::get<0>(y); });
  for (const auto& [score, i, j] : pairs) {
    // Each sheet appears in several pairs. As the best come first, a later pair that names a sheet
    // already matched is simply passed over.
    if (Maps[i].New >= 0 || taken[j]) continue;
    Maps[i].New = std::int32_t(j), taken[j] = true;
    DiffRecord rec = Make(DiffKind::Sheet, DiffChange::Renamed);
    rec.Sheet = New.Sheets[j].Name;
    rec.OldSheet = Old.Sheets[i].Name;
    rec.Cells = New.Sheets[j].Cells.size();
    Result.Records.push_back(std::move(rec));
  }
  // Moved: the matched sheets off a longest increasing run of old positions
  // taken in new order.
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (new, old)
  // Only matched sheets take part, so a sheet added or removed in front of others does not make
  // those look moved.
  for (std::size_t i = 0; i < Old.Sheets.size(); ++i)
    if (Maps[i].New >= 0) order.emplace_back(std::size_t(Maps[i].New), i);
  std::sort(order.begin(), order.end());
  // tails[n] holds the smallest old position that ends an increasing run of n + 1 sheets, tailAt
  // where it stands in order, and prev links each sheet to the one before it in its run. For old
  // positions 2, 0, 1 in new order, tails becomes {0, 1}: those two are kept, and only the first
  // sheet is reported, moved from 3 to 1.
  std::vector<std::size_t> tails, tailAt, prev(order.size(), SIZE_MAX);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto it = std::lower_bound(tails.begin(), tails.end(), order[k].second);
    const std::size_t at = std::size_t(it - tails.begin());
    if (it == tails.end()) tails.push_back(order[k].second), tailAt.push_back(k);
    else *it = order[k].second, tailAt[at] = k;
    if (at > 0) prev[k] = tailAt[at - 1];
  }
  std::vector<bool> kept(order.size(), false);
  for (std::size_t k = tailAt.empty() ? SIZE_MAX : tailAt.back(); k != SIZE_MAX; k = prev[k]) kept[k] = true;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (kept[k]) continue;
    const auto [j, i] = order[k];
    DiffRecord rec = Make(DiffKind::Sheet, DiffChange::Moved);
    rec.Sheet = New.Sheets[j].Name;
    rec.OldSheet = Old.Sheets[i].Name == New.Sheets[j].Name ? "" : Old.Sheets[i].Name;
    // Positions are shown counting from 1, while the indexes count from 0.
    rec.Old = ftok::FromUtf8(std::to_string(i + 1)).value_or(u"");
    rec.New = ftok::FromUtf8(std::to_string(j + 1)).value_or(u"");
    Result.Records.push_back(std::move(rec));
  }
  for (std::size_t i = 0; i < Old.Sheets.size(); ++i) {
    if (Maps[i].New >= 0) continue;
    const auto& s = Old.Sheets[i];
    DiffRecord rec = Make(DiffKind::Sheet, DiffChange::Removed);
    rec.Sheet = s.Name;
    // For a sheet record, Name holds the sheet's type, and is left empty for an ordinary
    // worksheet.
    rec.Name = s.Type == "worksheet" ? "" : s.Type;
    rec.Cells = s.Cells.size();
    Result.Records.push_back(std::move(rec));
  }
  for (std::size_t j = 0; j < New.Sheets.size(); ++j) {
    if (taken[j]) continue;
    const auto& s = New.Sheets[j];
    DiffRecord rec = Make(DiffKind::Sheet, DiffChange::Added);
    rec.Sheet = s.Name;
    rec.Name = s.Type == "worksheet" ? "" : s.Type;
    rec.Cells = s.Cells.size();
    Result.Records.push_back(std::move(rec));
  }
  // Align every matched pair first: a formula's references to another sheet
  // move with that sheet's rows.
  noted.assign(Old.Sheets.size(), false);
  std::vector<std::string> released;
  for (std::size_t i = 0; i < Old.Sheets.size(); ++i) {
    if (Maps[i].New < 0) continue;
    // Only rows are charged to the budget. Four maps of 900,000 lines leave 400,000, so a fifth of
    // 500,000 is released while a later one of 300,000 still fits. The subtraction below cannot
    // wrap, because it is reached only when the map is no larger than the budget.
    if (align(i) && (Maps[i].RowDown.size() > LineBudget)) {
      Maps[i].Release();
      released.push_back(New.Sheets[Maps[i].New].Name);
    } else if (!Maps[i].Identity) {
      LineBudget -= Maps[i].RowDown.size();
    }
  }
  if (!released.empty()) {
    std::string names;
    for (std::size_t k = 0; k < released.size() && k < 3; ++k) names += (k ? ", " : "") + released[k];
    if (released.size() > 3) names += ", ...";
    Result.Notes.push_back(std::to_string(released.size()) + " sheets (" + names +
                           ") too large to keep every alignment: references to them from other sheets are "
                           "compared as written");
  }
}

// One cell's difference. A removed cell still has new coordinates, the place where its surviving
// row and column now meet, so that removed cells can be gathered into rectangles like the others.
struct Item {
  DiffKind Kind;
  DiffChange Change;
  std::uint32_t OldId, NewId;
  std::uint32_t Row, Column;        // new coordinates
  std::uint32_t OldRow, OldColumn;  // old coordinates
  std::uint32_t OldCell;            // index of the old cell, or kNone
  double OldValue = std::numeric_limits<double>::quiet_NaN(), NewValue = OldValue;  // a constant's, when known

  // Values typed over values group by type, not by value, so a column of
  // inputs typed anew is one region (its first cell's values shown).
  auto group() const { return std::tuple(Kind, Change, OldId, NewId, std::isnan(OldValue), std::isnan(NewValue)); }
};

// A constant's value as the spreadsheet shows it, when known.
std::u16string valueText(std::uint32_t id, double value) {
  if (std::isnan(value)) return {};
  if (id == kBoolean) return value != 0 ? u"TRUE" : u"FALSE";
  char buffer[32];
  // Fifteen significant digits hide the noise of binary fractions, so 0.1 + 0.2 shows as 0.3.
  // Cells are compared by their full values, so a changed constant may show the same text on both
  // sides.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return ftok::FromUtf8(buffer).value_or(u"");
}

// First supplies the kind, the ids and the top left corner in both books. The four numbers are the
// far edges, inclusive, in new and in old coordinates.
struct Rect {
  Item First;  // the top-left item
  std::uint32_t Bottom, Right, OldBottom, OldRight;
};

// Some writers keep a typed TRUE, FALSE or error value as a formula that
// holds just it (=TRUE(), =#N/A): the same content in a format that cannot
// hold the value itself. True when the formula id is such a formula for the
// constant cell.
bool Differ::literalOf(std::uint32_t formula, const GridCell& constant) const {
  if (!IsFormula(formula) || IsFormula(constant.Content)) return false;
  std::u16string key = Ids.Key(formula);
  // Makes =TRUE() and =TRUE the same before the comparison.
  if (key.ends_with(u"()")) key.resize(key.size() - 2);
  if (constant.Content == kBoolean) {
    const bool value = key == u"=TRUE";
    // A cell whose value is unknown matches either word. Otherwise the value has to agree with the
    // formula.
    return (value || key == u"=FALSE") && (std::isnan(constant.Value) || (constant.Value != 0) == value);
  }
  if (constant.Content == kError) {
    static constexpr std::u16string_view kErrors[] = {u"=#NULL!", u"=#DIV/0!", u"=#VALUE!", u"=#REF!",
                                                      u"=#NAME?", u"=#NUM!",   u"=#N/A"};
    return std::find(std::begin(kErrors), std::end(kErrors), key) != std::end(kErrors);
  }
  return false;
}

// Needs a matched sheet. Records the inserted and deleted lines, then the cell differences as
// rectangles, then the rules. An identical sheet goes straight to its rules, as those are not part
// of the identity test.
void Differ::compareSheet(std::size_t oi) {
  const SheetData& os = Old.Sheets[oi];
  const SheetData& ns = New.Sheets[Maps[oi].New];
  if (Maps[oi].Identity) {
    compareRules(oi);
    return;
  }
  // False when matchSheets released this map to save memory. It is then built again for this sheet
  // alone, and drop lets it go on leaving the function, after compareRules has used it.
  const bool kept = Maps[oi].Known();
  if (!kept) align(oi);
  struct Drop {  // a map not kept is let go after its sheet
    SheetMap& Map;
    bool Keep;
    ~Drop() { if (!Keep) Map.Release(); }
  } drop{Maps[oi], kept};
  const SheetAlignment& al = *Maps[oi].Align;
  const auto& rows = al.Rows;
  const auto& cols = al.Columns;

  // Inserted and deleted rows and columns, each run one record.
  const auto runs = [&](const std::vector<std::int32_t>& map, const std::vector<GridCell>& cells, bool isRows,
                        bool inserted) {
    // Cells per line, so that each run can report how much it holds. A cell in an inserted row and
    // an inserted column counts in both records.
    std::vector<std::size_t> count(map.size(), 0);
    for (const GridCell& c : cells) ++count[isRows ? c.Row : c.Column];
    for (std::size_t i = 1; i < map.size();) {
      if (map[i] >= 0) { ++i; continue; }
      // Takes in the whole run without a counterpart: with NewToOld {0, 1, -1, -1, 2}, i is 2 and
      // j stops at 4, which gives the rows "2:3".
      std::size_t j = i, cellsIn = 0;
      while (j < map.size() && map[j] < 0) cellsIn += count[j++];
      DiffRecord r = Make(isRows ? DiffKind::Rows : DiffKind::Columns, inserted ? DiffChange::Inserted : DiffChange::Deleted);
      r.Sheet = ns.Name;
      r.OldSheet = os.Name == ns.Name ? "" : os.Name;
      r.Cells = cellsIn;
      (inserted ? r.Range : r.OldRange) = span(std::uint32_t(i), std::uint32_t(j - 1), isRows);
      Result.Records.push_back(std::move(r));
      i = j;
    }
  };
  // Insertions are lines of the new sheet without an old one, counted over the new cells.
  // Deletions are the reverse, so the map and the cell list must come from the same side.
  runs(rows.NewToOld, ns.Cells, true, true);
  runs(rows.OldToNew, os.Cells, true, false);
  runs(cols.NewToOld, ns.Cells, false, true);
  runs(cols.OldToNew, os.Cells, false, false);

  // The cells at aligned places.
  std::vector<Item> items;
  // Marks the old cells that some new cell was compared with, even when no difference was found.
  // The loop after the new cells takes the unmarked ones for removed.
  std::vector<bool> seen(os.Cells.size(), false);
  // Counts cells one slot late and then sums, so row r covers oldRowStart[r] up to oldRowStart[r +
  // 1]. Cells in rows 1, 1 and 3 give row 1 the indexes 0 to 2, row 2 the empty range 2 to 2, and
  // row 3 the range 2 to 3. This relies on the cells being ordered by row, and findOldCell on
  // their order by column.
  std::vector<std::uint32_t> oldRowStart(rows.OldToNew.size() + 1, 0);
  for (const GridCell& c : os.Cells) ++oldRowStart[c.Row + 1];
  for (std::size_t r = 1; r < oldRowStart.size(); ++r) oldRowStart[r] += oldRowStart[r - 1];
  const auto findOldCell = [&](std::uint32_t row, std::uint32_t col) -> std::uint32_t {
    const auto first = os.Cells.begin() + oldRowStart[row], last = os.Cells.begin() + oldRowStart[row + 1];
    const auto it = std::lower_bound(first, last, col, [](const GridCell& g, std::uint32_t k) { return g.Column < k; });
    return it != last && it->Column == col ? std::uint32_t(it - os.Cells.begin()) : kNone;
  };
  for (const GridCell& c : ns.Cells) {
    const std::int32_t r = rows.NewToOld[c.Row], col = cols.NewToOld[c.Column];
    if (r < 0 || col < 0) continue;  // in an inserted row or column
    const std::uint32_t at = findOldCell(std::uint32_t(r), std::uint32_t(col));
    const std::uint32_t oldId = at == kNone ? kNone : os.Cells[at].Content;
    if (at != kNone) seen[at] = true;
    // A missing old cell has the id kNone, which no new cell may hold. Equal ids therefore mean
    // that at points at a real cell.
    if (oldId == c.Content) {
      // The same type of constant: changed when both values are known and differ.
      const double was = os.Cells[at].Value;
      if (IsFormula(oldId) || std::isnan(was) || std::isnan(c.Value) || was == c.Value) continue;
      items.push_back({DiffKind::Constant, DiffChange::Changed, oldId, c.Content, c.Row, c.Column, std::uint32_t(r),
                       std::uint32_t(col), at, was, c.Value});
      continue;
    }
    if (sameAfterMove(oldId, {r, col}, c.Content, {std::int32_t(c.Row), std::int32_t(c.Column)}, std::int32_t(oi)))
      continue;
    // Tried both ways round, since either book may be the one that writes the value as a formula.
    if (at != kNone && (literalOf(c.Content, os.Cells[at]) || literalOf(oldId, c))) continue;
    // The new content decides the kind: a value typed over a formula is a constant change, a
    // formula put over a value is a formula change.
    const DiffKind kind = IsFormula(c.Content) ? DiffKind::Formula : DiffKind::Constant;
    Item item{kind, oldId == kNone ? DiffChange::Added : DiffChange::Changed, oldId, c.Content, c.Row, c.Column,
              std::uint32_t(r), std::uint32_t(col), at};
    if (item.Change == DiffChange::Changed) {  // a value typed over a formula, or a formula over a value: which
      item.OldValue = os.Cells[at].Value;
      item.NewValue = c.Value;
    }
    items.push_back(item);
  }
  for (std::size_t k = 0; k < os.Cells.size(); ++k) {
    const GridCell& c = os.Cells[k];
    const std::int32_t r = rows.OldToNew[c.Row], col = cols.OldToNew[c.Column];
    // Cells in deleted rows or columns are already covered by the records of those lines, so only
    // cells whose row and column both survived are reported as removed.
    if (seen[k] || r < 0 || col < 0) continue;
    items.push_back({IsFormula(c.Content) ? DiffKind::Formula : DiffKind::Constant, DiffChange::Removed, c.Content,
                     kNone, std::uint32_t(r), std::uint32_t(col), c.Row, c.Column, std::uint32_t(k)});
  }

  // Items into rectangles: runs down a column, then runs side by side.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tuple(a.group(), a.Column, a.Row) < std::tuple(b.group(), b.Column, b.Row);
  });
  std::vector<Rect> down;
  for (const Item& it : items) {
    if (!down.empty()) {
      Rect& last = down.back();
      // The old rows must follow on as well as the new ones, so that both ranges of a record are
      // true rectangles. If new rows 4 and 5 come from old rows 4 and 6, they stay two records.
      if (last.First.group() == it.group() && last.First.Column == it.Column && last.Bottom + 1 == it.Row &&
          last.OldBottom + 1 == it.OldRow) {
        last.Bottom = it.Row, last.OldBottom = it.OldRow;
        continue;
      }
    }
    down.push_back({it, it.Row, it.Column, it.OldRow, it.OldColumn});
  }
  // Puts strips of one group with the same top and bottom next to each other, ordered by column,
  // which is what the next loop needs to join them by looking only at the last rectangle.
  std::sort(down.begin(), down.end(), [](const Rect& a, const Rect& b) {
    return std::tuple(a.First.group(), a.First.Row, a.Bottom, a.First.Column) <
           std::tuple(b.First.group(), b.First.Row, b.Bottom, b.First.Column);
  });
  std::vector<Rect> rects;
  for (const Rect& r : down) {
    if (!rects.empty()) {
      Rect& last = rects.back();
      // B2:B5 and C2:C5 join into B2:C5, while a strip C2:C4 stays apart because its bottom
      // differs.
      if (last.First.group() == r.First.group() && last.First.Row == r.First.Row && last.Bottom == r.Bottom &&
          last.Right + 1 == r.First.Column && last.OldRight + 1 == r.First.OldColumn &&
          last.First.OldRow == r.First.OldRow) {
        last.Right = r.Right, last.OldRight = r.OldRight;
        continue;
      }
    }
    rects.push_back(r);
  }

  // Grouping has scattered the rectangles by kind and content. This puts them back in reading
  // order for the result.
  std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) {
    return std::tuple(a.First.Row, a.First.Column, a.First.group()) < std::tuple(b.First.Row, b.First.Column, b.First.group());
  });

  // Runs of copies in the old sheet, down and across, for "1 of the N copies".
  std::vector<std::uint32_t> downEnd, downStart, acrossStart, acrossEnd;  // per old cell: rows / columns
  // Called only when some changed or removed formula needs it, as it visits every old cell. For
  // each cell it stores the first and last row and column of its unbroken run of equal content.
  // Runs across follow the order of the cells, and runs down need the index sorted by column,
  // where the stable sort keeps the rows in order.
  const auto runsOfCopies = [&] {
    const std::size_t n = os.Cells.size();
    acrossStart.resize(n), acrossEnd.resize(n), downStart.resize(n), downEnd.resize(n);
    for (std::size_t k = 0; k < n;) {
      std::size_t e = k + 1;
      while (e < n && os.Cells[e].Row == os.Cells[k].Row && os.Cells[e].Column == os.Cells[e - 1].Column + 1 &&
             os.Cells[e].Content == os.Cells[k].Content)
        ++e;
      for (std::size_t x = k; x < e; ++x) acrossStart[x] = os.Cells[k].Column, acrossEnd[x] = os.Cells[e - 1].Column;
      k = e;
    }
    std::vector<std::uint32_t> byColumn(n);
    std::iota(byColumn.begin(), byColumn.end(), 0u);
    std::stable_sort(byColumn.begin(), byColumn.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return os.Cells[a].Column < os.Cells[b].Column; });
    for (std::size_t k = 0; k < n;) {
      std::size_t e = k + 1;
      const GridCell& first = os.Cells[byColumn[k]];
      while (e < n && os.Cells[byColumn[e]].Column == first.Column &&
             os.Cells[byColumn[e]].Row == os.Cells[byColumn[e - 1]].Row + 1 && os.Cells[byColumn[e]].Content == first.Content)
        ++e;
      for (std::size_t x = k; x < e; ++x) downStart[byColumn[x]] = first.Row, downEnd[byColumn[x]] = os.Cells[byColumn[e - 1]].Row;
      k = e;
    }
  };

  for (const Rect& r : rects) {
    const Item& f = r.First;
    DiffRecord rec = Make(f.Kind, f.Change);
    rec.Sheet = ns.Name;
    rec.OldSheet = os.Name == ns.Name ? "" : os.Name;
    // Removed cells get a Range too: the place in the new sheet where they would stand.
    rec.Range = rect(f.Row, f.Column, r.Bottom, r.Right);
    if (f.OldId != kNone) rec.OldRange = rect(f.OldRow, f.OldColumn, r.OldBottom, r.OldRight);
    // Both texts are those of the top left cell. The values that follow replace them where known,
    // as the id of a constant gives its type but not its value.
    rec.Old = Ids.Text(f.OldId, {std::int32_t(f.OldRow), std::int32_t(f.OldColumn)});
    rec.New = Ids.Text(f.NewId, {std::int32_t(f.Row), std::int32_t(f.Column)});
    if (!std::isnan(f.OldValue)) rec.Old = valueText(f.OldId, f.OldValue);
    if (!std::isnan(f.NewValue)) rec.New = valueText(f.NewId, f.NewValue);
    // Widened before multiplying: a full sheet of 1,048,576 rows and 16,384 columns has 2^34
    // cells, too many for 32 bits.
    rec.Cells = std::size_t(r.Bottom - f.Row + 1) * (r.Right - f.Column + 1);
    if (IsFormula(f.OldId) && f.OldCell != kNone) {
      if (downEnd.empty()) runsOfCopies();
      const std::uint32_t k = f.OldCell;
      const std::size_t downCount = downEnd[k] - downStart[k] + 1, acrossCount = acrossEnd[k] - acrossStart[k] + 1;
      // The longer run is taken as the direction the formula was copied in, with ties going to the
      // column. If D2:D101 held 100 copies and only D50 changed, downCount is 101 - 2 + 1 = 100
      // and acrossCount 1, so the record says 1 of 100 copies.
      const bool vertical = downCount >= acrossCount;
      const std::size_t copies = std::max(downCount, acrossCount);
      const bool inside = vertical ? (r.Right == f.Column && r.OldBottom <= downEnd[k])
                                   : (r.Bottom == f.Row && r.OldRight <= acrossEnd[k]);
      // Copies are mentioned only if the change covers part of one run. A change to the whole run
      // has nothing left over, and a rectangle that is wider than the run or reaches past its end
      // does not belong to it alone.
      if (copies > rec.Cells && inside) {
        rec.Copies = copies;
        const auto& m = Maps[oi];
        // The run was measured in the old sheet. Its ends are moved inwards to surviving lines, so
        // that CopiesRange is given in new coordinates.
        const auto top = vertical ? m.Line(true, std::int32_t(downStart[k]), Way::Down) : std::int32_t(f.Row);
        const auto bottom = vertical ? m.Line(true, std::int32_t(downEnd[k]), Way::Up) : std::int32_t(f.Row);
        const auto left = vertical ? std::int32_t(f.Column) : m.Line(false, std::int32_t(acrossStart[k]), Way::Down);
        const auto right = vertical ? std::int32_t(f.Column) : m.Line(false, std::int32_t(acrossEnd[k]), Way::Up);
        if (top > 0 && left > 0 && bottom >= top && right >= left)
          rec.CopiesRange = rect(std::uint32_t(top), std::uint32_t(left), std::uint32_t(bottom), std::uint32_t(right));
      }
    }
    Result.Records.push_back(std::move(rec));
  }
  compareRules(oi);
}

// A rule's ranges ("A1:B3 C5") moved as the alignment moved the cells.
std::string movedRanges(std::string_view ranges, const SheetMap& m, Limits bounds) {
  std::string out;
  std::size_t pos = 0;
  while (pos < ranges.size()) {
    std::size_t end = ranges.find(' ', pos);
    if (end == std::string_view::npos) end = ranges.size();
    const std::string_view part = ranges.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    const std::size_t colon = part.find(':');
    const auto a = Cell::Parse(part.substr(0, colon), bounds);
    const auto b = colon == std::string_view::npos ? a : Cell::Parse(part.substr(colon + 1), bounds);
    std::string piece(part);
    // A piece that does not parse as cells stays as written. One that parses is shrunk like a
    // reference: with row 2 deleted, "A1:B3 C5" becomes "A1:B2 C4". If every piece is deleted, the
    // result is empty.
    if (a && b) {
      const std::int32_t top = m.Line(true, a->Row, Way::Down), bottom = m.Line(true, b->Row, Way::Up);
      const std::int32_t left = m.Line(false, a->Column, Way::Down), right = m.Line(false, b->Column, Way::Up);
      if (top < 1 || left < 1 || bottom < top || right < left) continue;  // deleted whole
      piece = rect(std::uint32_t(top), std::uint32_t(left), std::uint32_t(bottom), std::uint32_t(right));
    }
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

void Differ::compareRules(std::size_t oi) {
  const SheetData& os = Old.Sheets[oi];
  const SheetData& ns = New.Sheets[Maps[oi].New];
  // Each rule by its kind, where it applies and its formula as the new
  // workbook would hold it.
  using RuleKey = std::tuple<workbook::FormulaKind, std::string, std::u16string>;
  const auto newKey = [&](const RuleEntry& r) {
    return RuleKey(r.Kind, r.Range, R1C1Key(r.Formula, r.Anchor, New.Bounds));
  };
  // A multimap, since a sheet may hold the same rule twice. Each old rule uses up one match, so
  // two old copies against one new one leave one to report.
  std::multimap<RuleKey, std::size_t> fresh;
  for (std::size_t j = 0; j < ns.Rules.size(); ++j) fresh.emplace(newKey(ns.Rules[j]), j);
  std::vector<const RuleEntry*> gone;
  std::vector<RuleKey> goneKeys;
  for (const RuleEntry& r : os.Rules) {
    const std::string range = movedRanges(r.Range, Maps[oi], Old.Bounds);
    Cell anchor = r.Anchor;
    // The formula is relative to an anchor, so the anchor has to follow the moved range for the
    // keys to agree. If the start of the range does not parse, the old anchor stays.
    if (const auto first = Cell::Parse(range.substr(0, range.find_first_of(": ")), New.Bounds)) anchor = *first;
    RuleKey key(r.Kind, range, R1C1Key(moved(r.Formula, std::int32_t(oi)), anchor, New.Bounds));
    if (const auto it = fresh.find(key); it != fresh.end()) {
      fresh.erase(it);
      continue;
    }
    gone.push_back(&r);
    goneKeys.push_back(std::move(key));
  }
  std::vector<std::pair<const RuleEntry*, std::string>> added;  // what is left of the new rules
  for (const auto& [key, j] : fresh) added.emplace_back(&ns.Rules[j], std::get<1>(key));
  std::vector<bool> used(added.size(), false);
  for (std::size_t g = 0; g < gone.size(); ++g) {
    const RuleEntry& r = *gone[g];
    DiffRecord rec = Make(DiffKind::Rule, DiffChange::Removed);
    rec.Sheet = ns.Name;
    rec.OldSheet = os.Name == ns.Name ? "" : os.Name;
    rec.OldRange = r.Range;
    rec.Name = std::string(workbook::KindName(r.Kind));
    rec.Old = r.Formula;
    // The same rule grown or moved, or the same range given another formula.
    for (int pass = 0; pass < 2 && rec.Change == DiffChange::Removed; ++pass) {
      for (std::size_t a = 0; a < added.size(); ++a) {
        if (used[a] || added[a].first->Kind != r.Kind) continue;
        const bool sameFormula = R1C1Key(added[a].first->Formula, added[a].first->Anchor, New.Bounds) ==
                                 std::get<2>(goneKeys[g]);
        const bool sameRange = added[a].second == std::get<1>(goneKeys[g]);
        if (pass == 0 ? sameFormula : sameRange) {
          used[a] = true;
          rec.Change = DiffChange::Changed;
          rec.Range = added[a].first->Range;
          rec.New = added[a].first->Formula;
          if (pass == 0) rec.Detail = "range";
          break;
        }
      }
    }
    Result.Records.push_back(std::move(rec));
  }
  for (std::size_t a = 0; a < added.size(); ++a) {
    if (used[a]) continue;
    const RuleEntry& r = *added[a].first;
    DiffRecord rec = Make(DiffKind::Rule, DiffChange::Added);
    rec.Sheet = ns.Name;
    rec.Range = r.Range;
    rec.Name = std::string(workbook::KindName(r.Kind));
    rec.New = r.Formula;
    Result.Records.push_back(std::move(rec));
  }
}

std::string nameKey(std::u16string_view name) {
  std::string n = lower(ToUtf8(name));
  if (n.starts_with("_xlnm.")) n.erase(0, 6);  // built-in names, spelled both ways across formats
  return n;
}

// The hidden name an autofilter keeps its range in: some formats write it,
// others keep the filter elsewhere; it belongs with formatting.
bool filterName(const NameEntry& n) { return nameKey(n.Name) == "_filterdatabase"; }

void Differ::compareNames() {
  // Entries are erased as they are paired, so what is left at the end is what was added. If two
  // new names share a key, only the first goes in.
  std::map<std::pair<std::string, std::string>, const NameEntry*> fresh;  // (name, scope)
  for (const NameEntry& n : New.Names)
    if (!filterName(n)) fresh.emplace(std::pair(nameKey(n.Name), lower(ToUtf8(n.Scope))), &n);
  std::vector<const NameEntry*> gone;
  for (const NameEntry& o : Old.Names) {
    if (filterName(o)) continue;
    const auto it = fresh.find({nameKey(o.Name), lower(ToUtf8(o.Scope))});
    if (it == fresh.end()) {
      gone.push_back(&o);
      continue;
    }
    const NameEntry& n = *it->second;
    fresh.erase(it);
    // References without a sheet in a sheet's own name are moved with that sheet. For a name of
    // the whole workbook, -1 leaves them alone.
    const std::int32_t scope = o.Scope.empty() ? -1 : findOld(o.Scope);
    // A name has no cell of its own, so both formulas are keyed at A1 to give relative references
    // a common origin.
    if (R1C1Key(moved(o.Formula, scope), {1, 1}, New.Bounds) == R1C1Key(n.Formula, {1, 1}, New.Bounds)) continue;
    DiffRecord rec = Make(DiffKind::Name, DiffChange::Changed);
    rec.Sheet = ToUtf8(n.Scope);
    rec.Name = ToUtf8(n.Name);
    rec.Old = o.Formula;
    rec.New = n.Formula;
    Result.Records.push_back(std::move(rec));
  }
  for (const NameEntry* o : gone) {
    DiffRecord rec = Make(DiffKind::Name, DiffChange::Removed);
    rec.Sheet = ToUtf8(o->Scope);
    rec.Name = ToUtf8(o->Name);
    rec.Old = o->Formula;
    // A name that vanished from one scope but is left over in another is reported as one change of
    // scope, not as a removal and an addition. The entry is erased so that it is not listed as
    // added as well.
    for (auto it = fresh.begin(); it != fresh.end(); ++it) {
      if (it->first.first != nameKey(o->Name)) continue;
      rec.Change = DiffChange::Changed, rec.Detail = "scope";
      // The old scope must be copied to OldSheet before Sheet is overwritten.
      rec.OldSheet = rec.Sheet, rec.Sheet = ToUtf8(it->second->Scope), rec.New = it->second->Formula;
      fresh.erase(it);
      break;
    }
    Result.Records.push_back(std::move(rec));
  }
  for (const auto& [key, n] : fresh) {
    DiffRecord rec = Make(DiffKind::Name, DiffChange::Added);
    rec.Sheet = ToUtf8(n->Scope);
    rec.Name = ToUtf8(n->Name);
    rec.New = n->Formula;
    Result.Records.push_back(std::move(rec));
  }
}

// What a link is known by: the file it points at, or a DDE server's
// application and topic.
std::string linkKey(const workbook::LinkInfo& l) {
  return l.Kind == workbook::LinkKind::Dde ? l.Application + "|" + l.Topic : l.Target;
}

void Differ::compareLinks(const std::vector<workbook::LinkInfo>& old, const std::vector<workbook::LinkInfo>& fresh) {
  // Paired by index and target, then by target alone (a link renumbered),
  // then by index and kind (the same link pointed at another file).
  std::vector<std::int32_t> pairOf(old.size(), -1);
  std::vector<bool> taken(fresh.size(), false);
  const auto same = [&](const workbook::LinkInfo& a, const workbook::LinkInfo& b) {
    return a.Kind == b.Kind && lower(linkKey(a)) == lower(linkKey(b));
  };
  // The order of the passes matters. If link 1 to a.xlsx is dropped and link 2 to b.xlsx becomes
  // link 1, matching by target pairs the two b.xlsx links and leaves a.xlsx removed. Matching by
  // index first would report link 1 as pointed elsewhere and link 2 as removed.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (pairOf[i] >= 0) continue;
      for (std::size_t j = 0; j < fresh.size(); ++j) {
        if (taken[j]) continue;
        const bool index = old[i].Index == fresh[j].Index;
        if (pass == 0 ? index && same(old[i], fresh[j])
                      : pass == 1 ? same(old[i], fresh[j]) : index && old[i].Kind == fresh[j].Kind) {
          pairOf[i] = std::int32_t(j), taken[j] = true;
          break;
        }
      }
    }
  }
  const auto record = [&](DiffChange change, const workbook::LinkInfo* o, const workbook::LinkInfo* n) {
    DiffRecord rec = Make(DiffKind::Link, change);
    // At least one of the two pointers must be set. The new link is preferred for the kind's name.
    const workbook::LinkInfo& any = n ? *n : *o;
    rec.Name = std::string(workbook::LinkKindName(any.Kind));
    if (o) rec.OldRange = std::to_string(o->Index), rec.Old = ftok::FromUtf8(linkKey(*o)).value_or(u"");
    if (n) rec.Range = std::to_string(n->Index), rec.New = ftok::FromUtf8(linkKey(*n)).value_or(u"");
    return rec;
  };
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (pairOf[i] < 0) {
      Result.Records.push_back(record(DiffChange::Removed, &old[i], nullptr));
      continue;
    }
    const workbook::LinkInfo& n = fresh[std::size_t(pairOf[i])];
    std::vector<std::string> what;
    if (!same(old[i], n)) what.push_back("target");
    if (old[i].Sheets != n.Sheets) what.push_back("sheets");
    if (old[i].Names != n.Names) what.push_back(n.Kind == workbook::LinkKind::Dde ? "items" : "names");
    // A link that only got another number ends here, and makes no record.
    if (what.empty()) continue;
    DiffRecord rec = record(DiffChange::Changed, &old[i], &n);
    for (const auto& w : what) rec.Detail += (rec.Detail.empty() ? "" : " ") + w;
    Result.Records.push_back(std::move(rec));
  }
  for (std::size_t j = 0; j < fresh.size(); ++j)
    if (!taken[j]) Result.Records.push_back(record(DiffChange::Added, nullptr, &fresh[j]));
}

// Fills Dependents for added and changed cells. It must run after all comparisons, because it
// empties both books' cells and all maps to make room for the graph. Records it skips or cannot
// finish keep Dependents unset.
void Differ::impact() {
  if (!New.Edges) return;
  // Where each formula or constant change stands in the new workbook.
  std::vector<std::pair<DiffRecord*, QueryStart>> asked;
  // The pointers kept in asked refer into Result.Records, so no record may be added or moved until
  // the counts are stored.
  for (DiffRecord& r : Result.Records) {
    if ((r.Kind != DiffKind::Formula && r.Kind != DiffKind::Constant) || r.Change == DiffChange::Removed) continue;
    const std::size_t colon = r.Range.find(':');
    const auto a = Cell::Parse(r.Range.substr(0, colon), New.Bounds);
    const auto b = colon == std::string::npos ? a : Cell::Parse(r.Range.substr(colon + 1), New.Bounds);
    if (!a || !b) continue;
    QueryStart start;
    start.Sheet = r.Sheet;
    start.Top = std::uint32_t(a->Row), start.Left = std::uint32_t(a->Column);
    start.Bottom = std::uint32_t(b->Row), start.Right = std::uint32_t(b->Column);
    asked.emplace_back(&r, std::move(start));
  }
  if (asked.empty()) return;
  // The cells are compared: their tables go before the graph is built, and
  // the graph holds only the formulas that may depend on the changes.
  for (Book* book : {&Old, &New})
    for (SheetData& sheet : book->Sheets) sheet.Cells = std::vector<GridCell>();
  for (SheetMap& m : Maps) m.Release();
  std::vector<QueryStart> starts;
  for (const auto& [r, start] : asked) starts.push_back(start);
  const Graph g = New.Edges->BuildReaching(starts);
  // The graph has been built, so the edge data it came from can be freed before the queries start.
  New.Edges.reset();
  for (auto& [r, start] : asked) {
    // The budget is shared by all the queries, in the order of the records. Once it is used up,
    // the remaining records have no count.
    if (QueryBudget == 0) break;
    const auto nodes = g.Locate(start, true);
    QueryLimits limits;
    limits.MaxNodes = QueryBudget;
    const QueryResult reached = g.Dependents(nodes, limits);
    // The min keeps the unsigned budget from wrapping below zero, because the start nodes are
    // charged on top of the nodes reached.
    QueryBudget -= std::min(QueryBudget, reached.Nodes.size() + nodes.size());
    // A query cut short would give too low a number, so the record gets none.
    if (reached.Truncated) continue;
    std::size_t formulas = 0;
    // Nodes that are not formulas are passed through but not counted.
    for (const Reached& n : reached.Nodes) formulas += g.Node(n.Node).Has(kFormula);
    r->Dependents = formulas;
  }
}

}  // namespace

// The readers must be two separate objects, since each is used by its own thread. An error thrown
// while reading either book reaches the caller after both threads are done.
DiffResult DiffWorkbooks(workbook::WorkbookReader& oldBook, workbook::WorkbookReader& newBook,
                         const DiffOptions& options) {
  Differ d(options);
  // The two books are read at once, each into its own table of contents;
  // the new one's ids are then translated into the old one's.
  Contents newIds;
  std::exception_ptr failure;
  // An exception that leaves a thread's function ends the program, so it is caught here and thrown
  // again in the calling thread after the join.
  std::thread reading([&] {
    try {
      d.New = ReadBook(newBook, newIds, options.Impact);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    d.Old = ReadBook(oldBook, d.Ids, false);
  } catch (...) {
    // The thread must be joined before d and newIds go out of scope, as it writes to them, and
    // destroying a thread that is still joinable ends the program. If both books fail, the error
    // of the old one is reported.
    reading.join();
    throw;
  }
  reading.join();
  if (failure) std::rethrow_exception(failure);
  const std::vector<std::uint32_t> ids = d.Ids.Merge(newIds);
  for (SheetData& sheet : d.New.Sheets) {
    for (GridCell& c : sheet.Cells) {
      // Must happen before any comparison, as until now the ids of the two books count separately.
      // The shape is taken again from the shared table for the same reason.
      c.Content = ids[c.Content];
      c.Shape = d.Ids.Shape(c.Content);
    }
  }
  d.Result.OldErrors = std::move(d.Old.Errors);
  d.Result.NewErrors = std::move(d.New.Errors);
  if (d.Old.Bounds != d.New.Bounds)
    d.Result.Notes.push_back("the workbooks' sheets differ in size (a .xls sheet has 256 columns and 65,536 rows)");
  // Goes first: names and sheets need the maps and OldByName that it fills.
  d.matchSheets();
  d.compareNames();
  d.compareLinks(oldBook.Links(), newBook.Links());
  // Sheet records first, then each sheet's changes in the new order.
  std::vector<std::size_t> byNew(d.Old.Sheets.size());
  std::iota(byNew.begin(), byNew.end(), 0u);
  // Removed sheets have New at -1, so they come first here and are skipped by the loop.
  std::sort(byNew.begin(), byNew.end(), [&](std::size_t a, std::size_t b) { return d.Maps[a].New < d.Maps[b].New; });
  for (const std::size_t i : byNew)
    if (d.Maps[i].New >= 0) d.compareSheet(i);
  if (options.Impact) d.impact();
  if (options.SortByImpact) {
    std::stable_sort(d.Result.Records.begin(), d.Result.Records.end(), [](const DiffRecord& a, const DiffRecord& b) {
      // A known count ranks as itself plus one and an unknown one as zero, so that a change known
      // to reach nothing still comes before one that was not counted. Ties keep the order of the
      // sheets.
      return a.Dependents.value_or(0) + a.Dependents.has_value() > b.Dependents.value_or(0) + b.Dependents.has_value();
    });
  }
  // The move is needed: a member of a local object is not moved by a plain return, and all the
  // records would be copied.
  return std::move(d.Result);
}

DiffResult DiffFiles(const std::string& oldPath, const std::string& newPath, const DiffOptions& options) {
  workbook::ReadOptions o = options.OldRead, n = options.NewRead;
  // Switched on whatever the caller asked for, as changes to constants could not be found without
  // them.
  o.Constants = n.Constants = true;
  workbook::WorkbookReader oldBook(oldPath, o);
  workbook::WorkbookReader newBook(newPath, n);
  return DiffWorkbooks(oldBook, newBook, options);
}

// Writes one workbook as plain lines of text: the names, then for each sheet its columns' contents
// and its rules. Formulas are written relative to their cell, so copies read alike and a shifted
// block keeps its lines. Cell addresses are not given, only columns and counts.
std::string DiffListing(workbook::WorkbookReader& reader, std::vector<workbook::PartError>& errors) {
  Contents ids;
  Book book = ReadBook(reader, ids, false);
  errors = std::move(book.Errors);
  std::string out;
  for (const NameEntry& n : book.Names) {
    out += "name " + (n.Scope.empty() ? std::string() : ToUtf8(n.Scope) + "!") + ToUtf8(n.Name) + " " +
           ToUtf8(n.Formula) + "\n";
  }
  for (const SheetData& s : book.Sheets) {
    out += "sheet " + s.Name + (s.Type == "worksheet" ? "" : " (" + s.Type + ")") + "\n";
    // Each column's runs of one content, listed as the content and the
    // number of cells, in the order they come down the column.
    std::vector<std::uint32_t> byColumn(s.Cells.size());
    std::iota(byColumn.begin(), byColumn.end(), 0u);
    // The stable sort keeps the cells of a column in the order they had, so the runs come out from
    // top to bottom.
    std::stable_sort(byColumn.begin(), byColumn.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return s.Cells[a].Column < s.Cells[b].Column; });
    for (std::size_t k = 0; k < byColumn.size();) {
      const GridCell& first = s.Cells[byColumn[k]];
      std::size_t e = k + 1;
      // Rows are not checked, so empty cells do not break a run: equal formulas in D2, D3 and D7
      // are listed as one run of 3.
      while (e < byColumn.size() && s.Cells[byColumn[e]].Column == first.Column &&
             s.Cells[byColumn[e]].Content == first.Content)
        ++e;
      out += "  " + ColumnLetters(std::int32_t(first.Column)) + " ";
      if (IsFormula(first.Content)) {
        const std::u16string text = ids.Text(first.Content, {std::int32_t(first.Row), std::int32_t(first.Column)});
        // The first cell of the run serves as the anchor for all of it. If the formula cannot be
        // converted, its text is listed as it stands.
        const auto r1c1 = ToR1C1(text, {std::int32_t(first.Row), std::int32_t(first.Column)}, book.Bounds);
        out += ToUtf8(r1c1 ? *r1c1 : text);
      } else {
        out += ToUtf8(ids.Text(first.Content, {}));
      }
      out += e - k > 1 ? "  x" + std::to_string(e - k) + "\n" : "\n";
      k = e;
    }
    for (const RuleEntry& r : s.Rules) {
      const auto r1c1 = ToR1C1(r.Formula, r.Anchor, book.Bounds);
      out += "  " + std::string(workbook::KindName(r.Kind)) + " " + r.Range + " " + ToUtf8(r1c1 ? *r1c1 : r.Formula) + "\n";
    }
  }
  return out;
}

}  // namespace ftok::analysis
