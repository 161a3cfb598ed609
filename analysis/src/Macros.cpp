// Excel 4.0 macros, statically: the macro sheets' formulas are kept, each
// entry point is walked down its column, and constant parts are folded as
// the spreadsheet would compute them. Nothing is run: a jump whose target is
// not constant ends its walk with a word, every cell is walked once in all
// (a loop or a second entry into a walked flow is said, not followed), and
// steps, text and depth are bounded.

#include <ftok/Macros.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include <ftok/ExcelFormula.h>
#include <ftok/ExcelFormulaToken.h>
#include <ftok/References.h>
#include <ftok/Utf.h>

namespace ftok::analysis {

using workbook::FormulaKind;
using workbook::FormulaRecord;

std::string_view MacroKindName(MacroKind kind) noexcept {
  switch (kind) {
    case MacroKind::Macro: return "macro";
    case MacroKind::Entry: return "entry";
    case MacroKind::Flow: return "flow";
    case MacroKind::Folded: return "folded";
    case MacroKind::Indicator: return "indicator";
    case MacroKind::Hidden: return "hidden";
  }
  // Reached by a value that no case names, so callers still get a word.
  return "macro";
}

namespace {

// A cell of the workbook: sheet index, 0-based row and column.
using Key = std::uint64_t;
// Column takes the low 15 bits, row the next 21 and sheet the rest from bit 36. B3 on the first
// sheet is row 2, column 1, so 2 * 32768 + 1 = 65537, and keyRow and keyColumn give 2 and 1 back.
// Sorting keys as numbers therefore sorts by sheet, then row, then column, which Analyse relies
// on. A column or row wider than its bits would run into the field above it.
Key makeKey(std::uint32_t sheet, std::uint32_t row, std::uint32_t column) {
  return (Key{sheet} << 36) | (Key{row} << 15) | column;
}
std::uint32_t keySheet(Key k) { return static_cast<std::uint32_t>(k >> 36); }
std::uint32_t keyRow(Key k) { return static_cast<std::uint32_t>(k >> 15 & 0x1FFFFF); }
std::uint32_t keyColumn(Key k) { return static_cast<std::uint32_t>(k & 0x7FFF); }

// Folds A to Z alone; other letters stay as they are. Sheet and name lookups pass both sides
// through here, so names that differ only in the case of an accented letter stay different keys.
std::u16string lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}
std::u16string upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// What an expression folds to. Unknown is the default, so a bare {} means nothing could be told.
// Bool keeps 1 or 0 in Number, Missing is an argument left empty, and Ref is a cell not yet read:
// Deref turns it into the cell's value where a value is wanted.
struct Value {
  enum class Type : std::uint8_t { Unknown, Missing, Number, Text, Bool, Ref } Kind = Type::Unknown;
  double Number = 0;
  std::u16string Text;
  Key Ref = 0;

  static Value Num(double n) { return {Type::Number, n, {}, 0}; }
  static Value Str(std::u16string s) { return {Type::Text, 0, std::move(s), 0}; }
  // Missing and Ref do not count as known: neither has content of its own to write into a cell.
  bool Known() const { return Kind == Type::Number || Kind == Type::Text || Kind == Type::Bool; }
};

// Whole numbers below 1e15 are written without exponent or decimal point, so 61 joins a text as
// "61". Others get 15 significant digits, which hides binary rounding: 0.1 + 0.2 gives "0.3".
std::u16string numberText(double n) {
  char buffer[32];
  if (n == std::floor(n) && std::fabs(n) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", n);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.15g", n);
  }
  std::u16string out;
  for (const char* p = buffer; *p != '\0'; ++p) out += static_cast<char16_t>(*p);
  return out;
}

// A call with effects on the flow or the world, in the order evaluated.
struct Action {
  std::u16string Name;  // upper case
  std::vector<Value> Args;
  bool Nested = false;  // inside another call (IF(...,GOTO(...))): a branch, not the cell's own jump
};

// One token of the formula being folded.
struct Tok {
  TExcelFormulaTokenType Type;
  TExcelFormulaTokenSubtype Subtype;
  // A view that owns nothing: the formula object the tokens were read from has to outlive the list
  // of them.
  std::u16string_view Value;
};

constexpr int kMaxNesting = 200;  // parentheses and calls deeper than this are not folded
// Five formulas of 200 levels each, one reading the next, just fit (5 * 200 = 1000); a sixth with
// a single level more folds to unknown.
constexpr std::size_t kMaxTotalNesting = 1000;  // the same over the formulas being folded at once

// Read gathers sheets, names and macro formulas; Analyse then resolves the names and walks from
// them, so it has to come second. Walk and Effects call each other: Evaluate folds a cell and
// collects its calls as actions, and Effects applies these and says where to go on. Writes go to
// FWritten, which is looked up before FCells, so a macro that builds its own next cells is
// followed into them. FSteps and the other budgets are shared by all of this.
class Analyser {
 public:
  Analyser(const MacroOptions& options, MacroReport& report) : FOptions(options), FReport(report) {}

  void Read(workbook::WorkbookReader& reader) {
    FormulaRecord record;
    workbook::PartError error;
    bool sheetsKnown = false;
    std::string lastSheet;
    std::optional<std::uint32_t> lastIndex;
    bool lastKnown = false;
    for (workbook::ReadEvent event; (event = reader.Next(record, error)) != workbook::ReadEvent::End;) {
      // The reader's sheet list may grow while records arrive. The remembered index is dropped
      // with it, since a sheet that was not found a moment ago may be known now.
      if (!sheetsKnown || FSheetNames.size() != reader.Sheets().size()) {
        Sheets(reader.Sheets());
        sheetsKnown = true;
        lastKnown = false;
      }
      if (event == workbook::ReadEvent::Error) {
        FReport.Errors.push_back(error);
        continue;
      }
      if (record.Kind == FormulaKind::Name) {
        KeepName(record);
        continue;
      }
      if (record.Kind != FormulaKind::Cell && record.Kind != FormulaKind::Shared && record.Kind != FormulaKind::Array) {
        continue;
      }
      // Records come sheet by sheet: the sheet's index is looked up once per run of them.
      if (!lastKnown || record.Sheet != lastSheet) {
        lastKnown = true;
        lastSheet = record.Sheet;
        lastIndex = SheetIndex(ftok::FromUtf8(record.Sheet).value_or(u""), 0);
      }
      const std::optional<std::uint32_t> sheet = lastIndex;
      if (!sheet || !FMacroSheet[*sheet]) continue;
      const auto cell = Cell::Parse(record.Cell);
      if (!cell) continue;
      // Listed before the budget check and before the formula is moved out of the record below: a
      // formula too many to keep is still offered to the listing, and the text is still there to
      // convert.
      Add({MacroKind::Macro, record.Sheet, record.Cell, ftok::ToUtf8(record.Formula), {}, {}});
      // A kept cell costs its text and about 48 units of the map's own.
      const std::uint64_t cost = record.Formula.size() + 48;
      if (FKept + cost > FOptions.MaxKeptUnits) {
        // exchange hands back the old flag, so the limit is reported for the first formula past it
        // and not again. Smaller formulas that still fit are kept afterwards.
        if (!std::exchange(FKeptFull, true)) {
          Add({MacroKind::Flow, record.Sheet, record.Cell,
               "macro formulas past " + std::to_string(FOptions.MaxKeptUnits) + " units are listed, not followed", {},
               "limit"});
        }
        continue;
      }
      FKept += cost;
      // The reader fills the record afresh: its text moves here.
      FCells.emplace(makeKey(*sheet, cell->Row - 1, cell->Column - 1), std::move(record.Formula));
    }
    // Once more after the last record, for a workbook whose records ended before its sheets were
    // taken over, or that had none; hidden sheets are reported from this list.
    Sheets(reader.Sheets());
  }

  void Analyse() {
    for (std::size_t i = 0; i < FSheets.size(); ++i) {
      const auto& s = FSheets[i];
      if (s.Visibility != workbook::SheetVisibility::Visible) {
        Add({MacroKind::Hidden, s.Name, {}, std::string(workbook::SheetVisibilityName(s.Visibility)), {}, s.Type});
      }
    }
    // Entry points: the names run on their own first, then names into macro sheets.
    struct Entry {
      Key Target;
      std::string Name;
      bool Auto;
    };
    std::vector<Entry> entries;
    // Resolving waits until now because a name may stand for another name that is declared after
    // it. The loop has to hand ResolveName the list's own elements, not copies, since it works out
    // their index from the address.
    for (const Name& name : FNameList) {
      const bool autoRun = IsAutoName(name.Name);
      std::optional<Key> target = ResolveName(name, 0);
      const bool intoMacro = target && FMacroSheet[keySheet(*target)];
      // A name that runs on its own is listed even when it leads to no cell or to an ordinary
      // sheet; other names count only when they lead into a macro sheet. The walk below needs both
      // a cell and a macro sheet.
      if (!autoRun && !intoMacro) continue;
      const std::string shown = ftok::ToUtf8(name.Name);
      const std::string where = target ? Where(*target) : std::string();
      Add({MacroKind::Entry, target ? ftok::ToUtf8(FSheetNames[keySheet(*target)]) : std::string(),
           target ? CellName(*target) : std::string(),
           shown + (target ? " -> " + where : " (no cell it names)"), shown, autoRun ? "auto" : "name"});
      if (autoRun) ++FReport.AutoEntries;
      if (target && intoMacro) entries.push_back({*target, shown, autoRun});
    }
    // Order matters because a cell is walked once: the first walk to reach it gets its flow, and
    // later ones only report that they join it. Entries that run on their own therefore claim
    // their cells first. The sort is stable, so within each group the workbook's order stays.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Auto > b.Auto; });
    for (const Entry& e : entries) {
      if (FStopped) break;
      Walk(e.Target, 0, e.Name);
    }
    // The cells no entry reaches are folded too, for what they hold.
    std::vector<Key> rest;
    for (const auto& [key, text] : FCells) {
      if (!FVisited.contains(key)) rest.push_back(key);
    }
    // The map gives its cells in no fixed order. Sorting the keys makes the findings, and what is
    // cut off when the steps run out, the same from run to run.
    std::sort(rest.begin(), rest.end());
    for (const Key key : rest) {
      if (FStopped) break;
      std::vector<Action> actions;
      const auto text = FCells.find(key);
      if (text == FCells.end() || !MayAct(text->second)) continue;
      Evaluate(text->second, key, 0, &actions);
      // Not walking: writes and indicators are still recorded, but GOTO, RUN, HALT and RETURN have
      // no effect, because no flow is known to pass here.
      Effects(key, actions, false);
    }
  }

 public:
  struct Name {
    std::u16string Name;   // without "_xlnm."
    std::u16string Formula;
    std::uint32_t Scope;   // sheet index + 1, 0 for the workbook
  };

  // Takes over sheets not seen yet and leaves the known ones alone. A sheet's position is part of
  // every key made so far, so entries are only appended, and FSheets, FSheetNames, FPrefixes and
  // FMacroSheet must grow together to share one index.
  void Sheets(const std::vector<workbook::SheetInfo>& sheets) {
    if (FSheets.size() > sheets.size()) return;
    for (std::size_t i = FSheets.size(); i < sheets.size(); ++i) {
      FSheets.push_back(sheets[i]);
      FSheetNames.push_back(ftok::FromUtf8(sheets[i].Name).value_or(u""));
      // "Sheet!" or "'My Sheet'!", made once per sheet.
      std::string prefix = sheets[i].Name;
      if (workbook::SheetNameNeedsQuotes(prefix)) {
        std::string quoted = "'";
        // An apostrophe inside a quoted sheet name is doubled: It's becomes 'It''s'. ResolveRef
        // undoes the same doubling when it reads a reference.
        for (const char c : prefix) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        prefix = quoted + "'";
      }
      FPrefixes.push_back(prefix + "!");
      // emplace leaves an existing entry in place, so of two names equal after lower the first
      // sheet is the one found.
      FSheetIndex.emplace(lower(FSheetNames.back()), static_cast<std::uint32_t>(i));
      const bool macro = sheets[i].Type == "macrosheet";
      FMacroSheet.push_back(macro);
      if (macro) ++FReport.MacroSheets;
    }
  }

  // No name means the reference has no sheet part and stays on the current sheet. A name that is
  // not in the workbook gives nothing, which callers must keep apart from sheet 0.
  std::optional<std::uint32_t> SheetIndex(std::u16string_view name, std::uint32_t current) const {
    if (name.empty()) return current;
    const auto found = FSheetIndex.find(lower(name));
    if (found == FSheetIndex.end()) return std::nullopt;
    return found->second;
  }

  void KeepName(const FormulaRecord& record) {
    std::u16string name = ftok::FromUtf8(record.Name).value_or(u"");
    if (lower(name).starts_with(u"_xlnm.")) name.erase(0, 6);
    std::uint32_t scope = 0;
    if (!record.Sheet.empty()) {
      if (const auto sheet = SheetIndex(ftok::FromUtf8(record.Sheet).value_or(u""), 0)) scope = *sheet + 1;
    }
    if (FKept + record.Formula.size() > FOptions.MaxKeptUnits) return;
    FKept += record.Formula.size() + name.size();
    std::u16string key = NameKey(name, scope);
    // The index is taken before the push, so it is the position the name is about to get. For a
    // second name with the same spelling and scope emplace fails and the first stays.
    if (FNames.emplace(std::move(key), FNameList.size()).second) {
      FNameList.push_back(Name{std::move(name), record.Formula, scope});
    }
  }

  // The same name may exist once per sheet and once for the workbook, so the scope is part of the
  // key. It is split over two 16-bit units, and the zero unit keeps it apart from the name's own
  // letters.
  static std::u16string NameKey(std::u16string_view name, std::uint32_t scope) {
    return lower(name) + u'\0' + static_cast<char16_t>(scope & 0xFFFF) + static_cast<char16_t>(scope >> 16);
  }

  // Auto_Open and its kin, and the forms the spreadsheet gives them in
  // other languages; "Auto_Open2" runs as well, so a prefix is enough.
  static bool IsAutoName(std::u16string_view name) {
    static const std::u16string_view kAuto[] = {
        u"auto_open",     u"auto_close",  u"auto_activate", u"auto_deactivate", u"auto_\u00f6ffnen",
        u"auto_schlie\u00dfen", u"auto_aktivieren", u"auto_deaktivieren", u"auto_ouvrir", u"auto_fermer",
        u"auto_activer", u"auto_d\u00e9sactiver", u"auto_abrir", u"auto_cerrar", u"auto_activar",
        u"auto_desactivar", u"auto_apri", u"auto_chiudi", u"auto_attiva", u"auto_disattiva", u"auto_openen",
        u"auto_sluiten", u"auto_fechar",
    };
    std::u16string l = lower(name);
    for (char16_t& c : l) {  // the accented capitals the lists hold
      if (c == u'\u00d6') c = u'\u00f6';
      if (c == u'\u00c9') c = u'\u00e9';
    }
    return std::any_of(std::begin(kAuto), std::end(kAuto), [&](std::u16string_view a) { return l.starts_with(a); });
  }

  // A sheet's own name hides the workbook's name of the same spelling, so the sheet's scope is
  // tried first. Scopes are the sheet index plus one, with 0 left for the workbook.
  const Name* FindName(std::u16string_view name, std::uint32_t sheet) const {
    if (const auto local = FNames.find(NameKey(name, sheet + 1)); local != FNames.end()) return &FNameList[local->second];
    if (const auto global = FNames.find(NameKey(name, 0)); global != FNames.end()) return &FNameList[global->second];
    return nullptr;
  }

  // The cell a name stands for, through names that name names; each name is
  // resolved once, a name met again while it is being resolved (a cycle)
  // standing for nothing.
  std::optional<Key> ResolveName(const Name& name, std::uint32_t depth) {
    // The index comes from the element's address, so name must be an element of FNameList, and the
    // list must not grow while names are being resolved.
    const auto index = static_cast<std::size_t>(&name - FNameList.data());
    if (FNameTargets.size() < FNameList.size()) FNameTargets.resize(FNameList.size());
    NameTarget& known = FNameTargets[index];
    if (known.State == NameTarget::Done) return known.Target;
    if (known.State == NameTarget::Resolving || depth > FOptions.MaxDepth) return std::nullopt;
    known.State = NameTarget::Resolving;
    const std::optional<Key> target = ResolveNameOnce(name, depth);
    // Looked up again by index, because the call above may have come back through here for other
    // names. Setting Done even when nothing was found spares the next caller the same search.
    NameTarget& done = FNameTargets[index];
    done.State = NameTarget::Done;
    done.Target = target;
    return target;
  }

  // The name counts as a cell only when its formula is one range operand and nothing else but
  // whitespace. "=Macro1!$A$1" qualifies; "=Macro1!$A$1+1" has further tokens and gives nothing.
  // References without a sheet are read from the name's own sheet, or from the first sheet for a
  // workbook name.
  std::optional<Key> ResolveNameOnce(const Name& name, std::uint32_t depth) {
    const std::uint32_t sheet = name.Scope == 0 ? 0 : name.Scope - 1;
    TExcelFormula formula(name.Formula, u'.');
    FSteps += static_cast<std::uint64_t>(formula.GetCount());
    const TExcelFormulaToken* only = nullptr;
    for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
      const TExcelFormulaToken* t = formula.GetToken(i);
      if (t->TokType() == enWhitespace) continue;
      if (only != nullptr) return std::nullopt;
      only = t;
    }
    if (only == nullptr || only->TokType() != enOperand || only->TokSubType() != enRange) return std::nullopt;
    return ResolveRef(only->TokValue(), sheet, depth + 1);
  }

  // "Sheet!$A$1", "$B2", "A1:B2" (its first cell) or a name.
  std::optional<Key> ResolveRef(std::u16string_view text, std::uint32_t sheet, std::uint32_t depth) {
    std::u16string sheetName;
    std::u16string_view ref = text;
    if (const auto bang = text.rfind(u'!'); bang != std::u16string_view::npos) {
      std::u16string_view s = text.substr(0, bang);
      ref = text.substr(bang + 1);
      if (s.size() >= 2 && s.front() == u'\'' && s.back() == u'\'') s = s.substr(1, s.size() - 2);
      // Joins doubled apostrophes: 'It''s' has lost its outer quotes above, and of the pair inside
      // the second is skipped, which leaves It's.
      for (std::size_t i = 0; i < s.size(); ++i) {
        sheetName += s[i];
        if (s[i] == u'\'' && i + 1 < s.size() && s[i + 1] == u'\'') ++i;
      }
      if (sheetName.starts_with(u'[')) return std::nullopt;  // another workbook
    }
    if (const auto colon = ref.find(u':'); colon != std::u16string_view::npos) ref = ref.substr(0, colon);
    std::u16string plain;
    for (const char16_t c : ref) {
      if (c != u'$') plain += c;
    }
    const auto target = SheetIndex(sheetName, sheet);
    if (!target) return std::nullopt;
    // A cell address is tried before a name, so text that reads as both is taken as the cell.
    // Parsed rows and columns count from 1 and keys from 0, hence the subtraction.
    if (const auto cell = Cell::Parse(plain)) {
      return makeKey(*target, static_cast<std::uint32_t>(cell->Row - 1), static_cast<std::uint32_t>(cell->Column - 1));
    }
    if (const Name* name = FindName(plain, *target)) return ResolveName(*name, depth + 1);
    return std::nullopt;
  }

  std::string CellName(Key k) const {
    return Cell{static_cast<std::int32_t>(keyRow(k) + 1), static_cast<std::int32_t>(keyColumn(k) + 1)}.ToString();
  }
  std::string Where(Key k) const { return FPrefixes[keySheet(k)] + CellName(k); }

  void Add(MacroFinding finding) {
    // Counted before the limits below, so the report's number of indicators also includes those
    // whose finding is left out.
    if (finding.Kind == MacroKind::Indicator) ++FReport.Indicators;
    // What a finding holds, its strings' own blocks included; the listing of
    // macro formulas takes half the budget at most, so entries, flow and
    // indicators are still given after a sheet of a million formulas.
    const std::uint64_t bytes = sizeof(MacroFinding) + 16 * 6 + finding.Text.size() + finding.From.size() +
                                finding.Sheet.size() + finding.Cell.size() + finding.Detail.size();
    const bool listing = finding.Kind == MacroKind::Macro;
    if (FReport.Findings.size() >= FOptions.MaxFindings || FFindingBytes + bytes > FOptions.MaxFindingBytes ||
        (listing && FListingBytes + bytes > FOptions.MaxFindingBytes / 2)) {
      ++FReport.FindingsLeftOut;
      return;
    }
    FFindingBytes += bytes;
    if (listing) FListingBytes += bytes;
    FReport.Findings.push_back(std::move(finding));
  }
  void AddAt(MacroKind kind, Key at, std::string text, std::string from, std::string detail) {
    Add({kind, FSheets[keySheet(at)].Name, CellName(at), std::move(text), std::move(from), std::move(detail)});
  }

  // Takes one step from the common budget; false means everything should wind down. FStopped is
  // set before the message and checked first, so the limit is said once, however many loops and
  // recursions are still unwinding.
  bool Step() {
    if (FStopped) return false;
    if (++FSteps <= FOptions.MaxSteps) return true;
    FStopped = true;
    Add({MacroKind::Flow, {}, {}, "stopped after " + std::to_string(FOptions.MaxSteps) + " steps", {}, "limit"});
    return false;
  }

  // ---- The walk ----

  void Walk(Key at, std::uint32_t depth, const std::string& from) {
    // Where the walk came from: the entry's name, then the cell before.
    std::optional<Key> before;
    const auto came = [&] { return before ? Where(*before) : from; };
    // Each walk has its own number, recorded with the cells it visits. Meeting its own number
    // means a loop; another number, including that of the walk that called this one, means joining
    // a flow already followed.
    const std::uint64_t walk = ++FWalks;
    for (;;) {
      if (!Step()) return;
      if (const auto seen = FVisited.find(at); seen != FVisited.end()) {
        if (seen->second == walk) {
          AddAt(MacroKind::Flow, at, "loops back to " + Where(at) + "; followed once", came(), "loop");
        } else {
          AddAt(MacroKind::Flow, at, "joins a flow already followed at " + Where(at), came(), "joined");
        }
        return;
      }
      FVisited.emplace(at, walk);
      // The pointer is good for folding, but not past Effects: a write there may replace the very
      // string it points to.
      const std::u16string* text = CellText(at);
      if (text == nullptr) {
        AddAt(MacroKind::Flow, at, "ends at the empty cell " + Where(at), came(), "end");
        return;
      }
      std::vector<Action> actions;
      if (MayAct(*text)) Evaluate(*text, at, 0, &actions);
      const std::optional<Key> next = Effects(at, actions, true, depth);
      // Effects sets the flag and this walk takes it back before returning. Left set, it would
      // also end the walk that came here through RUN or a branch, right after its current cell.
      if (FEnded) {
        FEnded = false;
        return;
      }
      before = at;
      if (next) {
        at = *next;
      } else if (keyRow(at) + 1 < (1u << 20)) {
        // Without a jump the macro goes on one row down in the same column, until the last of the
        // 1048576 rows.
        at = makeKey(keySheet(at), keyRow(at) + 1, keyColumn(at));
      } else {
        return;
      }
    }
  }

  // Whether a formula may call or fold anything: without a parenthesis or
  // an "&" it is a constant or a reference, which neither acts nor folds,
  // and its cell needs no reading of its own.
  static bool MayAct(std::u16string_view text) {
    return text.find_first_of(u"(&") != std::u16string_view::npos;
  }

  // A text written by FORMULA stands in for what the cell held at first. That is how a walk runs
  // into formulas that earlier cells of the macro put together.
  const std::u16string* CellText(Key at) const {
    if (const auto written = FWritten.find(at); written != FWritten.end()) return &written->second;
    if (const auto cell = FCells.find(at); cell != FCells.end()) return &cell->second;
    return nullptr;
  }

  // What the calls of a cell do: writes, indicators, and (walking) the
  // cell to go on at, or FEnded for the end of the macro.
  std::optional<Key> Effects(Key at, const std::vector<Action>& actions, bool walking, std::uint32_t depth = 0) {
    std::optional<Key> next;
    if (actions.empty()) return next;
    const std::string here = Where(at);
    // The actions were collected while the cell was folded, so no fold is running here. That is
    // what allows the loop to change FWritten and clear the memo without pulling values from under
    // a fold.
    for (const Action& a : actions) {
      const auto arg = [&](std::size_t i) -> const Value* { return i < a.Args.size() ? &a.Args[i] : nullptr; };
      if (a.Name == u"FORMULA" || a.Name == u"FORMULA.FILL" || a.Name == u"FORMULA.ARRAY") {
        const Value* value = arg(0);
        const Value* target = arg(1);
        if (value == nullptr || !value->Known()) continue;
        const std::u16string text = value->Kind == Value::Type::Text ? value->Text : numberText(value->Number);
        // With the target known, the finding is placed at the cell written to, with this cell as
        // its origin. Past the budget the text is still reported but not stored, so a walk that
        // comes there sees the old content.
        if (target != nullptr && target->Kind == Value::Type::Ref) {
          if (FWrittenUnits + text.size() <= FOptions.MaxKeptUnits) {
            FWrittenUnits += text.size();
            FWritten[target->Ref] = text;
            // A remembered value may rest on the cell just written, directly or through other
            // cells. Which ones do is not tracked, so all are dropped and folded again when next
            // read.
            if (!FMemo.empty()) FMemo.clear();
            FMemoUnits = 0;
          }
          AddAt(MacroKind::Folded, target->Ref, ftok::ToUtf8(text), here, "write");
        } else {
          AddAt(MacroKind::Folded, at, ftok::ToUtf8(text), here, "write");
        }
        Indicators(at, text);
      } else if (a.Name == u"EXEC") {
        if (const Value* v = arg(0); v != nullptr && v->Kind == Value::Type::Text) {
          AddAt(MacroKind::Indicator, at, ftok::ToUtf8(v->Text), here, "exec");
          // The command is also searched as text, so one EXEC of "cmd.exe /c dir" gives an "exec"
          // finding and a "command" finding.
          Indicators(at, v->Text);
        }
      } else if (a.Name == u"CALL" || a.Name == u"REGISTER" || a.Name == u"REGISTER.ID") {
        const Value* library = arg(0);
        const Value* function = arg(1);
        if (library != nullptr && library->Kind == Value::Type::Text) {
          std::string target = ftok::ToUtf8(library->Text);
          // Library and function are joined when both are constant: CALL("Kernel32","Beep") shows
          // as Kernel32!Beep. With an unknown function the library alone is shown.
          if (function != nullptr && function->Kind == Value::Type::Text) target += "!" + ftok::ToUtf8(function->Text);
          AddAt(MacroKind::Indicator, at, target, here, a.Name == u"CALL" ? "call" : "register");
        }
      } else if (walking && (a.Name == u"GOTO" || a.Name == u"RUN")) {
        const Value* target = arg(0);
        if (target == nullptr || target->Kind != Value::Type::Ref) {
          AddAt(MacroKind::Flow, at, lower(a.Name) == u"goto" ? "GOTO a cell not known without running"
                                                             : "RUN a macro not known without running",
                here, "dynamic");
          // After the cell's own GOTO the row below is not reached by falling through, so with no
          // known target the walk has nowhere to go. RUN comes back, and a nested GOTO may not be
          // taken, so after those the walk continues.
          if (!a.Nested && a.Name == u"GOTO") FEnded = true;
          continue;
        }
        AddAt(MacroKind::Flow, at, ftok::ToUtf8(a.Name) + " " + Where(target->Ref), here,
              a.Name == u"GOTO" ? "goto" : "run");
        if (a.Name == u"GOTO" && !a.Nested) {
          // The cell's own jump moves the current walk, without recursion, so a long chain of
          // GOTOs costs no depth.
          next = target->Ref;
        } else if (depth < FOptions.MaxDepth) {
          // RUN, and a GOTO that is only a branch, are followed in a walk of their own; afterwards
          // this one goes on below the cell. Past the depth limit the jump has been reported above
          // but is not followed.
          Walk(target->Ref, depth + 1, here);
        }
      } else if (walking && !a.Nested && (a.Name == u"HALT" || a.Name == u"RETURN")) {
        AddAt(MacroKind::Flow, at, ftok::ToUtf8(a.Name), here, "end");
        FEnded = true;
        return std::nullopt;
      }
    }
    return next;
  }

  // ---- Indicators in text ----

  void Indicators(Key at, std::u16string_view text) {
    // Searched in lower case and only in the first 65536 units, which bounds the cost of a huge
    // folded text. The needles below must therefore be in lower case too. The text shown in the
    // findings keeps its own case and is cut at 4096 units.
    const std::u16string l = lower(text.substr(0, std::min<std::size_t>(text.size(), 1u << 16)));
    const auto has = [&](std::u16string_view s) { return l.find(s) != std::u16string::npos; };
    const bool url = has(u"http://") || has(u"https://") || has(u"ftp://");
    bool path = has(u"\\\\") || has(u"%temp%") || has(u"%appdata%") || has(u"%public%") || has(u"\\users\\") ||
                has(u"\\windows\\") || has(u"\\programdata\\");
    // Looks for a drive such as "c:\": a letter, a colon and a backslash. In "c:\temp" this
    // matches at i = 1. The loop starts at 1 and stops one short of the end so that both
    // neighbours exist.
    for (std::size_t i = 1; !path && i + 1 < l.size(); ++i) {
      path = l[i] == u':' && l[i + 1] == u'\\' && l[i - 1] >= u'a' && l[i - 1] <= u'z';
    }
    static const std::u16string_view kCommands[] = {
        u"cmd ",     u"cmd.exe",  u"powershell", u"mshta",    u"rundll32", u"regsvr32", u"certutil",
        u"wscript",  u"cscript",  u"bitsadmin",  u"schtasks", u"msiexec",  u"curl ",    u"wget ",
    };
    const bool command = std::any_of(std::begin(kCommands), std::end(kCommands), has);
    if (!url && !path && !command) return;
    const std::string shown = ftok::ToUtf8(text.substr(0, std::min<std::size_t>(text.size(), 4096)));
    const std::string here = Where(at);
    if (url) AddAt(MacroKind::Indicator, at, shown, here, "url");
    if (path) AddAt(MacroKind::Indicator, at, shown, here, "path");
    if (command) AddAt(MacroKind::Indicator, at, shown, here, "command");
  }

  // ---- Folding ----

 public:
  // The value of a formula ("=..."), folding what is constant. actions
  // collects the calls that act; null when only the value matters (a cell
  // read through a reference).
  Value Evaluate(std::u16string_view text, Key at, std::uint32_t depth, std::vector<Action>* actions) {
    if (!Step() || depth > FOptions.MaxDepth) return {};
    TExcelFormula formula(text, u'.');
    std::vector<Tok> toks;
    toks.reserve(static_cast<std::size_t>(formula.GetCount()));
    int nesting = 0, deepest = 0;
    for (std::ptrdiff_t i = 0; i < formula.GetCount(); ++i) {
      const TExcelFormulaToken* t = formula.GetToken(i);
      if (t->TokType() == enWhitespace || t->TokType() == enNoop) continue;
      // Tracks how deep the formula goes before any recursion starts: for "=LEN(MID(A1,1,2))" the
      // count reaches 2. Folding recurses once or more per level, so the check below has to come
      // before it.
      if (t->TokSubType() == enStart) deepest = std::max(deepest, ++nesting);
      if (t->TokSubType() == enStop) --nesting;
      toks.push_back({t->TokType(), t->TokSubType(), t->TokValue()});
    }
    // Tokens cost steps, so a long formula read again and again is bounded
    // as many short ones are; nesting counts across the cells read through
    // references, so the stack stays small.
    FSteps += toks.size();
    if (deepest > kMaxNesting || FNesting + static_cast<std::size_t>(deepest) > kMaxTotalNesting) return {};
    // Added for the time of this fold, since cells read through references are evaluated inside
    // it. There must be no return between this line and the matching subtraction, or later
    // formulas would find less room.
    FNesting += static_cast<std::size_t>(deepest);
    Fold fold(*this, toks, at, depth, actions);
    Value v = fold.Expression(0);
    FNesting -= static_cast<std::size_t>(deepest);
    // Without actions the cell is only being read on behalf of another, and reporting is left to
    // its own turn. Otherwise the folded outer call is shown if there is one, or else the
    // resulting text.
    if (actions != nullptr && fold.Computed) {
      // What the cell becomes with its constant parts folded.
      std::string shown = !fold.FoldedCall.empty() ? ftok::ToUtf8(fold.FoldedCall)
                          : v.Kind == Value::Type::Text ? ftok::ToUtf8(v.Text)
                                                        : std::string();
      if (shown.size() > (1u << 16)) shown.resize(1u << 16);
      if (!shown.empty()) AddAt(MacroKind::Folded, at, std::move(shown), Where(at), "text");
      if (v.Kind == Value::Type::Text) Indicators(at, v.Text);
    }
    if (fold.Bomb && !std::exchange(FBombSaid, true)) {
      AddAt(MacroKind::Folded, at, "folds to text longer than " + std::to_string(FOptions.MaxTextUnits) + " units",
            Where(at), "bomb");
    }
    return v;
  }

 private:
  // The value of a cell read by a formula: a written text, a constant
  // typed formula, or what its own formula folds to.
  Value CellValue(Key at, std::uint32_t depth) {
    if (const auto memo = FMemo.find(at); memo != FMemo.end()) return memo->second;
    // Stored before the computation as the marker of a cell in progress. With A1 as =A2&"x" and A2
    // as =A1&"y", the second request for A2 finds this unknown value and the recursion ends.
    FMemo.emplace(at, Value{});
    Value v = ComputeCell(at, depth);
    if (FMemoUnits + v.Text.size() <= FOptions.MaxKeptUnits) {
      FMemoUnits += v.Text.size();
      FMemo[at] = v;
    } else {
      // Past the budget the marker has to go as well: left behind, it would make the cell read as
      // unknown from then on, though its value was just found. Now it is computed afresh each
      // time.
      FMemo.erase(at);
    }
    return v;
  }

  Value ComputeCell(Key at, std::uint32_t depth) {
    if (const auto written = FWritten.find(at); written != FWritten.end()) {
      // A written text without "=" is taken as the literal itself. It stays text even when it
      // looks like a number; NumberOf converts it where arithmetic needs one.
      if (!written->second.starts_with(u'=')) return Value::Str(written->second);
      return Evaluate(written->second, at, depth + 1, nullptr);
    }
    if (const auto cell = FCells.find(at); cell != FCells.end()) return Evaluate(cell->second, at, depth + 1, nullptr);
    // Unknown rather than empty text: only macro sheets' formulas are kept, so a cell not found
    // here may well hold something in the workbook.
    return {};
  }

  struct Fold {
    Fold(Analyser& a, const std::vector<Tok>& t, Key at, std::uint32_t depth, std::vector<Action>* actions)
        : A(a), T(t), At(at), Depth(depth), Actions(actions) {}
    Analyser& A;
    const std::vector<Tok>& T;
    Key At;
    std::uint32_t Depth;
    std::vector<Action>* Actions;
    std::size_t I = 0;
    int Calls = 0;  // calls open around the token read
    bool Bomb = false;
    bool Computed = false;       // some text was folded, not only given
    std::u16string FoldedCall;   // the outermost call, its arguments folded

    bool At_(TExcelFormulaTokenType type, TExcelFormulaTokenSubtype subtype = enNothing) const {
      return I < T.size() && T[I].Type == type && (subtype == enNothing || T[I].Subtype == subtype);
    }

    static int Precedence(std::u16string_view op) {
      if (op == u"=" || op == u"<>" || op == u"<" || op == u">" || op == u"<=" || op == u">=") return 1;
      if (op == u"&") return 2;
      if (op == u"+" || op == u"-") return 3;
      if (op == u"*" || op == u"/") return 4;
      if (op == u"^") return 5;
      return 0;  // intersection, union: not folded
    }

    // Reads operators that bind at least as tightly as min. The right side is read with p + 1,
    // which groups equal operators from the left: 2-3-4 becomes (2-3)-4 = -5. In 1&2+3 the right
    // side of "&" takes the tighter "+" with it, so the result is "15".
    Value Expression(int min) {
      Value left = Unary();
      while (I < T.size() && T[I].Type == enOperatorInfix) {
        const std::u16string_view op = T[I].Value;
        // An operator without a rank is raised to 1 so that a call with min 0 or 1 still consumes
        // it and reads on. Apply then yields unknown for it, but calls further along the formula
        // are still met.
        const int p = std::max(Precedence(op), 1);
        if (p < min) break;
        ++I;
        Value right = Expression(p + 1);
        left = Apply(op, Deref(std::move(left)), Deref(std::move(right)));
      }
      return left;
    }

    // A sign binds tighter than any infix operator, as in the spreadsheet: -2^2 is (-2)^2 = 4.
    // Percent is applied before the sign, so -50% is 50 / 100 and then negated, -0.5.
    Value Unary() {
      if (At_(enOperatorPrefix)) {
        const bool minus = T[I].Value == u"-";
        ++I;
        Value v = Deref(Unary());
        if (v.Kind != Value::Type::Number) return {};
        return Value::Num(minus ? -v.Number : v.Number);
      }
      Value v = Primary();
      while (At_(enOperatorPostfix)) {
        ++I;
        v = Deref(std::move(v));
        v = v.Kind == Value::Type::Number ? Value::Num(v.Number / 100) : Value{};
      }
      return v;
    }

    Value Primary() {
      if (I >= T.size()) return {};
      const Tok& t = T[I];
      if (t.Type == enOperand) {
        ++I;
        switch (t.Subtype) {
          case enText: return Value::Str(std::u16string(t.Value));
          case enNumber: return ParseNumber(t.Value);
          case enLogical: return {Value::Type::Bool, upper(t.Value) == u"TRUE" ? 1.0 : 0.0, {}, 0};
          case enRange: {
            const auto ref = A.ResolveRef(t.Value, keySheet(At), Depth);
            if (!ref) return {};
            return {Value::Type::Ref, 0, {}, *ref};
          }
          default: return {};
        }
      }
      if (t.Type == enSubexpression && t.Subtype == enStart) {
        ++I;
        Value v = Expression(0);
        if (At_(enSubexpression, enStop)) ++I;
        return v;
      }
      if (t.Type == enFunction && t.Subtype == enStart) return Call();
      ++I;  // a stray token: nothing to fold
      return {};
    }

    // Reads the arguments first, so calls inside them are recorded before this one. A call that
    // acts goes to Actions with an unknown result; others are tried in Builtin. IF is not decided,
    // so the calls in all its branches are collected.
    Value Call() {
      std::u16string name = upper(T[I].Value);
      if (name.starts_with(u"_XLFN.")) name.erase(0, 6);
      if (name.ends_with(u'(')) name.pop_back();
      ++I;
      std::vector<Value> args;
      args.reserve(4);
      ++Calls;
      if (At_(enFunction, enStop)) {
        ++I;
      } else {
        for (;;) {
          // An argument with nothing in it still holds its place: F(,1) gives Missing and 1, F(1,)
          // gives 1 and Missing. F() never comes here and has no arguments at all.
          if (At_(enArgument) || At_(enFunction, enStop)) {
            args.push_back({Value::Type::Missing, 0, {}, 0});
          } else {
            args.push_back(Expression(0));
          }
          if (At_(enArgument)) {
            ++I;
            continue;
          }
          if (At_(enFunction, enStop)) ++I;
          break;
        }
      }
      --Calls;
      if (!A.Step()) return {};
      // Calls is back at 0 only for an outermost call, and Computed is set if its arguments folded
      // any text: =EXEC("a"&"b") is kept as =EXEC("ab"). This has to precede the lines below,
      // which move the arguments away. For =CHAR(65) Computed is set later, in Builtin, so there
      // the result "A" is shown instead.
      if (Calls == 0 && Computed && FoldedCall.empty()) FoldedCall = Show(name, args);
      if (name.ends_with(u'?')) name.pop_back();
      static const std::u16string_view kActs[] = {u"FORMULA", u"FORMULA.FILL", u"FORMULA.ARRAY", u"EXEC", u"CALL",
                                                  u"REGISTER", u"REGISTER.ID", u"GOTO", u"RUN", u"HALT", u"RETURN"};
      if (Actions != nullptr && std::find(std::begin(kActs), std::end(kActs), name) != std::end(kActs)) {
        // Calls counts the calls still open around this one. For IF(A1,GOTO(B1)) it is 1 when GOTO
        // is done, so the jump is marked as a branch; for a plain GOTO(B1) it is 0.
        Action a{name, {}, Calls > 0};
        // A jump's target stays a reference; what others take is its value.
        for (std::size_t i = 0; i < args.size(); ++i) {
          const bool keepRef = name == u"GOTO" || name == u"RUN" || (name.starts_with(u"FORMULA") && i == 1);
          a.Args.push_back(keepRef ? std::move(args[i]) : Deref(std::move(args[i])));
        }
        Actions->push_back(std::move(a));
        return {};
      }
      for (Value& v : args) v = Deref(std::move(v));
      return Builtin(name, args);
    }

    std::u16string Show(const std::u16string& name, const std::vector<Value>& args) {
      std::u16string out = u"=" + name + u"(";
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += u',';
        const Value& v = args[i];
        if (v.Kind == Value::Type::Text) {
          out += u'"';
          for (const char16_t c : v.Text) {
            out += c;
            if (c == u'"') out += c;
          }
          // A quote inside the text was doubled above, so the shown formula reads as a valid
          // string literal.
          out += u'"';
        } else if (v.Kind == Value::Type::Ref) {
          out += ftok::FromUtf8(A.Where(v.Ref)).value_or(u"?");
        } else if (const auto t = TextOf(v)) {
          out += *t;
        } else {
          out += u'?';
        }
        if (out.size() > A.FOptions.MaxTextUnits) break;
      }
      return out + u")";
    }

    Value Deref(Value v) {
      if (v.Kind != Value::Type::Ref) return v;
      return A.CellValue(v.Ref, Depth);
    }

    // Appends the value as text; false when it has none.
    static bool AppendText(const Value& v, std::u16string& out) {
      switch (v.Kind) {
        case Value::Type::Text: out += v.Text; return true;
        case Value::Type::Number: out += numberText(v.Number); return true;
        case Value::Type::Bool: out += v.Number != 0 ? u"TRUE" : u"FALSE"; return true;
        case Value::Type::Missing: return true;
        default: return false;
      }
    }

    static std::optional<std::u16string> TextOf(const Value& v) {
      switch (v.Kind) {
        case Value::Type::Text: return v.Text;
        case Value::Type::Number: return numberText(v.Number);
        case Value::Type::Bool: return v.Number != 0 ? std::u16string(u"TRUE") : std::u16string(u"FALSE");
        case Value::Type::Missing: return std::u16string();
        default: return std::nullopt;
      }
    }
    // Booleans count as 1 and 0, and a text that is wholly a number counts as that number. An
    // empty text is turned away here because ParseNumber would accept it as 0: strtod stops at the
    // start, which is also the end.
    static std::optional<double> NumberOf(const Value& v) {
      if (v.Kind == Value::Type::Number || v.Kind == Value::Type::Bool) return v.Number;
      if (v.Kind == Value::Type::Text && !v.Text.empty()) {
        const Value n = ParseNumber(v.Text);
        if (n.Kind == Value::Type::Number) return n.Number;
      }
      return std::nullopt;
    }

    // A number written out ("61", "1.5E+3"), read as strtod reads it, the
    // whole text or nothing; short texts are read without a copy on the heap.
    static Value ParseNumber(std::u16string_view text) {
      // Most are whole numbers of a few digits (CHAR's codes): exact as
      // they are, without strtod.
      if (!text.empty() && text.size() <= 15 &&
          std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        std::int64_t n = 0;
        for (const char16_t c : text) n = n * 10 + (c - u'0');
        return Value::Num(static_cast<double>(n));
      }
      char small[64];
      std::string large;
      char* bytes = small;
      // The small buffer needs room for the closing zero, so 63 characters still fit and 64 go to
      // the heap.
      if (text.size() >= sizeof small) {
        large.resize(text.size() + 1);
        bytes = large.data();
      }
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Anything outside ASCII is refused before the cast, which would keep the low byte alone:
        // U+0131 would turn into 0x31, the digit 1.
        if (text[i] == 0 || text[i] > 0x7F) return {};
        bytes[i] = static_cast<char>(text[i]);
      }
      bytes[text.size()] = '\0';
      char* end = nullptr;
      const double d = std::strtod(bytes, &end);
      return end == bytes + text.size() ? Value::Num(d) : Value{};
    }

    Value Text(std::u16string s) {
      if (s.size() > A.FOptions.MaxTextUnits) {
        Bomb = true;
        return {};
      }
      return Value::Str(std::move(s));
    }

    // Callers pass both sides through Deref first. Only "&" and arithmetic are folded here;
    // comparisons, ranges and unions end as unknown, and so does a division by zero.
    Value Apply(std::u16string_view op, Value l, const Value& r) {
      if (op == u"&") {
        // The left side grows in place: a chain of a million parts costs
        // their length, not its square.
        Value out = l.Kind == Value::Type::Text ? std::move(l) : Value::Str({});
        // Reading l.Kind after the move is sound: moving a Value copies its plain members and
        // empties at most the string. A left side that is no text is written into the empty one
        // instead.
        if (l.Kind != Value::Type::Text && !AppendText(l, out.Text)) return {};
        if (!AppendText(r, out.Text)) return {};
        if (out.Text.size() > A.FOptions.MaxTextUnits) {
          Bomb = true;
          return {};
        }
        Computed = true;
        return out;
      }
      const auto a = NumberOf(l), b = NumberOf(r);
      if (!a || !b) return {};
      if (op == u"+") return Value::Num(*a + *b);
      if (op == u"-") return Value::Num(*a - *b);
      if (op == u"*") return Value::Num(*a * *b);
      if (op == u"/") return *b == 0 ? Value{} : Value::Num(*a / *b);
      if (op == u"^") return Value::Num(std::pow(*a, *b));
      return {};
    }

    Value Builtin(const std::u16string& name, const std::vector<Value>& args) {
      const auto number = [&](std::size_t i) { return i < args.size() ? NumberOf(args[i]) : std::nullopt; };
      const auto text = [&](std::size_t i) { return i < args.size() ? TextOf(args[i]) : std::nullopt; };
      if (name == u"CHAR" || name == u"CONCATENATE" || name == u"CONCAT" || name == u"MID" || name == u"LEFT" ||
          name == u"RIGHT" || name == u"LOWER" || name == u"UPPER") {
        // Marks that text was put together or taken apart, which is what makes Evaluate report the
        // cell. Number functions such as LEN or INT do not set it, as their results alone are no
        // hidden text.
        Computed = true;
      }
      if (name == u"CHAR") {
        const auto n = number(0);
        // The code is cut to a whole number, so 65.9 gives "A" as 65 does. Zero and anything from
        // 256 up give unknown.
        if (!n || *n < 1 || *n >= 256) return {};
        return Value::Str(std::u16string(1, static_cast<char16_t>(static_cast<int>(*n))));
      }
      if (name == u"CONCATENATE" || name == u"CONCAT") {
        std::u16string out;
        for (std::size_t i = 0; i < args.size(); ++i) {
          const auto t = text(i);
          if (!t) return {};
          if (out.size() + t->size() > A.FOptions.MaxTextUnits) {
            Bomb = true;
            return {};
          }
          out += *t;
        }
        return Value::Str(std::move(out));
      }
      if (name == u"LOWER" || name == u"UPPER") {
        const auto t = text(0);
        if (!t) return {};
        return Value::Str(name == u"LOWER" ? lower(*t) : upper(*t));
      }
      if (name == u"MID") {
        const auto t = text(0);
        const auto start = number(1), count = number(2);
        if (!t || !start || !count || *start < 1 || *count < 0) return {};
        // Clamped while still a double, because converting one too large for size_t is undefined.
        // MID("abcdef",2,3) takes 3 units from offset 1, "bcd"; a start of 10 becomes offset 6,
        // the end, where substr gives an empty text instead of throwing.
        const auto from = static_cast<std::size_t>(std::min<double>(*start - 1, static_cast<double>(t->size())));
        const auto n = static_cast<std::size_t>(std::min<double>(*count, static_cast<double>(t->size())));
        return Value::Str(t->substr(from, n));
      }
      if (name == u"LEFT" || name == u"RIGHT") {
        const auto t = text(0);
        const auto count = args.size() > 1 ? number(1) : std::optional<double>(1);
        if (!t || !count || *count < 0) return {};
        // The clamp also keeps the subtraction for RIGHT from wrapping: RIGHT("abc",5) takes 3
        // units from offset 0. Without a second argument the count is 1.
        const auto n = static_cast<std::size_t>(std::min<double>(*count, static_cast<double>(t->size())));
        return Value::Str(name == u"LEFT" ? t->substr(0, n) : t->substr(t->size() - n));
      }
      if (name == u"LEN") {
        const auto t = text(0);
        return t ? Value::Num(static_cast<double>(t->size())) : Value{};
      }
      if (name == u"CODE") {
        const auto t = text(0);
        return t && !t->empty() ? Value::Num((*t)[0]) : Value{};
      }
      if (name == u"INT") {
        const auto n = number(0);
        return n ? Value::Num(std::floor(*n)) : Value{};
      }
      if (name == u"SUM") {
        double total = 0;
        for (std::size_t i = 0; i < args.size(); ++i) {
          const auto n = number(i);
          if (!n) return {};
          total += *n;
        }
        return Value::Num(total);
      }
      return {};
    }
  };

  // Options and report are held by reference: both must outlive the analyser, and findings appear
  // in the caller's report as they are made.
  const MacroOptions& FOptions;
  MacroReport& FReport;
  std::vector<workbook::SheetInfo> FSheets;
  std::vector<std::u16string> FSheetNames;
  std::vector<std::string> FPrefixes;  // each sheet's name as a reference's prefix, "!" included
  std::vector<bool> FMacroSheet;
  std::unordered_map<std::u16string, std::uint32_t> FSheetIndex;
  std::unordered_map<std::u16string, std::size_t> FNames;  // into FNameList
  std::vector<Name> FNameList;                             // in workbook order
  // Resolving marks a name whose search is still open, which is how a cycle of names is noticed;
  // Done makes Target final, even when it is empty.
  struct NameTarget {
    enum : std::uint8_t { Unknown, Resolving, Done } State = Unknown;
    std::optional<Key> Target;
  };
  std::vector<NameTarget> FNameTargets;  // by FNameList's index
  // FCells holds the macro sheets' formulas as read and is not changed after Read. FWritten holds
  // what FORMULA calls put into cells and wins over FCells wherever a cell is looked up.
  std::unordered_map<Key, std::u16string> FCells, FWritten;
  std::unordered_map<Key, std::uint64_t> FVisited;  // the walk that reached each cell first
  std::uint64_t FWalks = 0;
  // Values of cells read through references, until a write changes what
  // they may be; a cell being computed reads as unknown, so a cell that
  // reads itself ends there.
  std::unordered_map<Key, Value> FMemo;
  std::uint64_t FMemoUnits = 0;
  std::uint64_t FKept = 0, FWrittenUnits = 0, FSteps = 0;
  std::size_t FNesting = 0;  // parentheses and calls open in all the formulas being folded
  std::uint64_t FFindingBytes = 0, FListingBytes = 0;
  bool FKeptFull = false, FStopped = false, FEnded = false, FBombSaid = false;
};

}  // namespace

MacroReport AnalyseMacros(workbook::WorkbookReader& reader, const MacroOptions& options) {
  MacroReport report;
  Analyser analyser(options, report);
  analyser.Read(reader);
  analyser.Analyse();
  return report;
}

// Folds one formula outside a workbook. The result is empty when the formula folds to a number or
// to nothing known: ="a"&1 gives "a1", =1+2 gives an empty text.
std::u16string FoldConstantText(std::u16string_view formula, const MacroOptions& options) {
  MacroReport report;
  Analyser analyser(options, report);
  workbook::SheetInfo sheet;
  sheet.Name = "Sheet1";
  // One sheet has to exist, since the formula is placed at key 0, its cell A1: references without
  // a sheet resolve there, and the finding for an overlong text needs its name. The report itself
  // is thrown away.
  analyser.Sheets({sheet});
  // Without an action list, calls such as EXEC or FORMULA are neither recorded nor applied and
  // simply fold to unknown.
  const Value v = analyser.Evaluate(formula, 0, 0, nullptr);
  return v.Kind == Value::Type::Text ? v.Text : std::u16string();
}

}  // namespace ftok::analysis
