#include <ftok/References.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <ftok/ExcelFormula.h>
#include <ftok/Utf.h>
#include <ftok/Workbook.h>

#include "Scan.h"

namespace ftok::analysis {

namespace {

char16_t foldCase(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool sameName(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

template <class Char>
std::optional<Cell> parseCell(std::basic_string_view<Char> text, Limits bounds) {
  std::size_t i = 0;
  std::int64_t column = 0, row = 0;
  while (i < text.size() && i < 4) {
    const Char c = text[i];
    if (c >= 'A' && c <= 'Z') column = column * 26 + (c - 'A' + 1);
    else if (c >= 'a' && c <= 'z') column = column * 26 + (c - 'a' + 1);
    else break;
    ++i;
  }
  if (i == 0 || i > 3 || i == text.size() || text[i] == '0' || text.size() - i > 7) return std::nullopt;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    row = row * 10 + (text[i] - '0');
  }
  if (column > bounds.Columns || row > bounds.Rows) return std::nullopt;
  return Cell{static_cast<std::int32_t>(row), static_cast<std::int32_t>(column)};
}

}  // namespace

std::optional<Cell> Cell::Parse(std::string_view text, Limits bounds) noexcept { return parseCell(text, bounds); }
std::optional<Cell> Cell::Parse(std::u16string_view text, Limits bounds) noexcept { return parseCell(text, bounds); }

std::string ColumnLetters(std::int32_t column) {
  std::string letters;
  while (column > 0) {
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    column = (column - 1) / 26;
  }
  return letters;
}

std::string Cell::ToString() const { return ColumnLetters(Column) + std::to_string(Row); }

std::string_view KindName(RefKind kind) noexcept {
  switch (kind) {
    case RefKind::Cell: return "cell";
    case RefKind::Area: return "area";
    case RefKind::Rows: return "rows";
    case RefKind::Columns: return "columns";
    case RefKind::Name: return "name";
    case RefKind::Table: return "table";
    case RefKind::ExternalName: return "externalName";
    case RefKind::Error: return "error";
    case RefKind::Dde: return "dde";
  }
  return "unknown";
}

std::vector<Reference> References(std::u16string_view text, const TExcelFormula& formula, Limits bounds) {
  thread_local std::vector<detail::Found> storage;
  const detail::FoundList list(storage);
  std::vector<detail::Found>& found = *list;
  detail::Scan(text, formula, bounds, detail::Style::A1, found);
  std::vector<Reference> refs(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) detail::Fill(text, found[i], refs[i]);
  return refs;
}

std::vector<Reference> References(std::u16string_view text, Limits bounds) {
  if (text.empty()) return {};
  const TExcelFormula formula(text, u'.', TExcelFormulaSpans::Keep);
  return References(text, formula, bounds);
}

namespace {

std::u16string folded(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = foldCase(c);
  return out;
}

// LET or LAMBDA, whose names the formula binds; anything else.
enum class Binder : std::uint8_t { None, Let, Lambda };

Binder binderOf(std::u16string_view function) {
  const auto endsWith = [&](std::u16string_view word) {
    return function.size() >= word.size() && sameName(function.substr(function.size() - word.size()), word);
  };
  if (!endsWith(u"LET") && !endsWith(u"LAMBDA")) return Binder::None;  // mostly
  // "A1:INDEX(" keeps the range's start; stored text writes "_xlfn.LET".
  if (const std::size_t colon = function.rfind(u':'); colon != std::u16string_view::npos) {
    function.remove_prefix(colon + 1);
  }
  while (function.size() > 3 && foldCase(function[0]) == u'_' && foldCase(function[1]) == u'X' &&
         foldCase(function[2]) == u'L' && function.find(u'.') != std::u16string_view::npos) {
    function.remove_prefix(function.find(u'.') + 1);
  }
  if (sameName(function, u"LET")) return Binder::Let;
  if (sameName(function, u"LAMBDA")) return Binder::Lambda;
  return Binder::None;
}

}  // namespace

std::vector<bool> LocalNames(const TExcelFormula& formula, const std::vector<Reference>& refs) {
  std::vector<bool> local(refs.size(), false);
  // Mostly there is no LET or LAMBDA at all: nothing to bind.
  const auto& tokens = formula.Tokens();
  if (std::ranges::none_of(tokens, [](const auto& token) {
        return token->TokType() == enFunction && token->TokSubType() == enStart &&
               binderOf(token->TokValue()) != Binder::None;
      })) {
    return local;
  }
  // The names in scope, each with how many binders around it bind it.
  std::unordered_map<std::u16string, std::size_t> scope;
  struct Frame {
    Binder Kind = Binder::None;
    std::size_t Argument = 0;
    std::size_t Tokens = 0;  // of the argument read so far, whitespace apart
    std::optional<std::size_t> Single;  // the reference that is the whole argument so far, a plain name
    std::optional<std::u16string> Declared;  // LET: the name whose value is the argument now read
    std::vector<std::u16string> Bound;  // names this frame put in scope
  };
  std::vector<Frame> frames;
  const auto plainName = [&](std::size_t r) {
    return refs[r].Kind == RefKind::Name && refs[r].Sheet.empty() && refs[r].Book.empty();
  };
  const auto bind = [&](Frame& frame, std::u16string name) {
    ++scope[name];
    frame.Bound.push_back(std::move(name));
  };
  const auto use = [&](std::size_t r) {
    local[r] = scope.contains(folded(refs[r].Name));
  };
  // The argument just read is the frame's last (Last) or one before a ",".
  const auto endArgument = [&](Frame& frame, bool last) {
    if (frame.Single && !last && frame.Tokens == 1 &&
        (frame.Kind == Binder::Lambda || (frame.Kind == Binder::Let && frame.Argument % 2 == 0))) {
      local[*frame.Single] = true;  // a declaration
      std::u16string name = folded(refs[*frame.Single].Name);
      if (frame.Kind == Binder::Lambda) {
        bind(frame, std::move(name));  // a parameter: in scope in what follows, the body
      } else {
        frame.Declared = std::move(name);  // in scope once its value is read
      }
    } else {
      if (frame.Single) use(*frame.Single);
      if (frame.Kind == Binder::Let && frame.Argument % 2 == 1 && frame.Declared) {
        bind(frame, std::move(*frame.Declared));
        frame.Declared.reset();
      }
    }
    frame.Single.reset();
    frame.Tokens = 0;
    ++frame.Argument;
  };
  std::size_t next = 0;  // the first reference not yet met
  const std::ptrdiff_t count = formula.GetCount();
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const TExcelFormulaToken& token = *formula.GetToken(i);
    const auto type = token.TokType();
    const bool start = token.TokSubType() == enStart, stop = token.TokSubType() == enStop;
    if ((type == enFunction || type == enSubexpression) && stop) {
      if (!frames.empty()) {
        endArgument(frames.back(), true);
        for (const auto& name : frames.back().Bound) {
          if (--scope[name] == 0) scope.erase(name);
        }
        frames.pop_back();
      }
      continue;
    }
    if (type == enArgument && !frames.empty()) {
      endArgument(frames.back(), false);
      continue;
    }
    if (type == enWhitespace) continue;
    const auto index = static_cast<std::size_t>(i);
    if (!frames.empty()) ++frames.back().Tokens;
    // The references this token starts: a plain name alone in an argument of
    // LET or LAMBDA waits for the argument's end, which tells whether it is
    // declared there; any other is read in the scope it stands in.
    const std::size_t first = next;
    while (next < refs.size() && refs[next].FirstToken <= index) ++next;
    const bool alone = next == first + 1 && refs[first].FirstToken == index && refs[first].LastToken == index;
    for (std::size_t r = first; r < next; ++r) {
      if (!plainName(r)) continue;
      if (alone && !frames.empty() && frames.back().Kind != Binder::None && frames.back().Tokens == 1) {
        frames.back().Single = r;
      } else {
        use(r);
      }
    }
    if (start && (type == enFunction || type == enSubexpression)) {
      Frame frame;
      if (type == enFunction) frame.Kind = binderOf(token.TokValue());
      frames.push_back(std::move(frame));
    }
  }
  // Functions left open: their last argument is read as it stands.
  while (!frames.empty()) {
    endArgument(frames.back(), true);
    frames.pop_back();
  }
  // A text too short for tokens ("=x") binds nothing.
  return local;
}

std::optional<DefinedName> NameOf(const workbook::FormulaRecord& record) {
  if (record.Kind != workbook::FormulaKind::Name) return std::nullopt;
  DefinedName name;
  ftok::AppendUtf16Replacing(name.Name, record.Name);
  ftok::AppendUtf16Replacing(name.Sheet, record.Sheet);
  name.Formula = record.Formula;
  return name;
}

Cell AnchorOf(const workbook::FormulaRecord& record, Limits bounds) {
  if (!record.Cell.empty()) return Cell::Parse(record.Cell, bounds).value_or(Cell{});
  const std::string_view range = record.Range;
  return Cell::Parse(range.substr(0, range.find_first_of(": ")), bounds).value_or(Cell{});
}

NameTable::NameTable(std::vector<DefinedName> names, Limits bounds) : FNames(std::move(names)), FBounds(bounds) {
  for (std::size_t i = 0; i < FNames.size(); ++i) FIndex[folded(FNames[i].Name)].push_back(i);
}

void NameTable::Add(DefinedName name) {
  FIndex[folded(name.Name)].push_back(FNames.size());
  FNames.push_back(std::move(name));
}

const DefinedName* NameTable::Find(std::u16string_view name, std::u16string_view sheet) const noexcept {
  const auto found = FIndex.find(folded(name));
  if (found == FIndex.end()) return nullptr;
  const DefinedName* global = nullptr;
  for (const std::size_t i : found->second) {
    const DefinedName& n = FNames[i];
    if (n.Sheet.empty()) {
      if (!global) global = &n;
    } else if (!sheet.empty() && sameName(n.Sheet, sheet)) {
      return &n;
    }
  }
  return global;
}

std::vector<ResolvedReference> NameTable::Resolve(const std::vector<Reference>& refs, std::u16string_view sheet) const {
  // Names lead to names, walked depth first on a stack of our own: each
  // frame is a name being expanded, its formula's references read once a
  // call (a name used a thousand times is tokenized once), the chain of
  // frames telling a cycle by a mark on each name on it. Budgets on the
  // names followed and on what is given keep names that each use the next
  // twice from growing without end: once one runs out, the name of the
  // formula being expanded is given as it is, marked Cut, and so is every
  // name the formula holds after it.
  std::vector<ResolvedReference> out;
  std::unordered_map<const DefinedName*, std::vector<Reference>> read;  // each name's formula's references
  std::unordered_map<const DefinedName*, bool> onChain;
  std::vector<std::u16string> via;
  std::size_t visits = 0, viaGiven = 0;
  bool spent = false;
  struct Frame {
    const std::vector<Reference>* Refs;
    std::size_t Next = 0;
    std::u16string_view Scope;
    const DefinedName* Name = nullptr;  // null for the formula's own references
  };
  std::vector<Frame> stack{{&refs, 0, sheet, nullptr}};
  const auto give = [&](const Reference& ref, bool unresolved, bool cycle, bool cut) {
    viaGiven += via.size();
    ResolvedReference r{ref, via, unresolved, cycle};
    r.Cut = cut;
    out.push_back(std::move(r));
  };
  const auto withinBudget = [&] {
    return out.size() < kMaxOut && viaGiven + via.size() <= kMaxVia && visits < kMaxVisits;
  };
  while (!stack.empty()) {
    if (!spent && stack.size() > 1 && !withinBudget()) {
      // Back to the formula's own references, its name cut short.
      spent = true;
      while (stack.size() > 1) {
        onChain[stack.back().Name] = false;
        stack.pop_back();
      }
      via.clear();
      give((*stack.back().Refs)[stack.back().Next - 1], false, false, true);
    }
    Frame& frame = stack.back();
    if (frame.Next == frame.Refs->size()) {
      if (frame.Name) {
        onChain[frame.Name] = false;
        via.pop_back();
      }
      stack.pop_back();
      continue;
    }
    const Reference& ref = (*frame.Refs)[frame.Next++];
    // [0]!Name is the workbook-wide name, which a sheet's own name of that
    // spelling hides from the plain Name.
    const bool workbookWide = ref.Kind == RefKind::ExternalName && ref.Book == u"[0]";
    if (ref.Kind != RefKind::Name && !workbookWide) {
      give(ref, false, false, false);
      continue;
    }
    const DefinedName* def = workbookWide ? Find(ref.Name, {})
                                          : Find(ref.Name, ref.Sheet.empty() ? frame.Scope : std::u16string_view(ref.Sheet));
    if (!def) {
      give(ref, true, false, false);
      continue;
    }
    if (onChain[def]) {
      give(ref, false, true, false);
      continue;
    }
    if (spent) {
      give(ref, false, false, true);
      continue;
    }
    ++visits;
    auto [entry, fresh] = read.try_emplace(def);
    if (fresh) entry->second = References(def->Formula, FBounds);
    onChain[def] = true;
    via.push_back(def->Name);
    // A name's formula is read in the scope of its own sheet, if it has one.
    const std::u16string_view inner = def->Sheet.empty() ? frame.Scope : std::u16string_view(def->Sheet);
    stack.push_back({&entry->second, 0, inner, def});  // Frame is not used past here
  }
  return out;
}

}  // namespace ftok::analysis
