// formula-diff's records as JSON Lines.

#include <map>

#include <ftok/JsonRecord.h>

namespace ftok::output {

using ftok::analysis::DiffKind;

namespace {

void key(std::string& out, std::string_view name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonString(out, value);
}

void key(std::string& out, std::string_view name, std::u16string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonString(out, value);
}

}  // namespace

void AppendDiffJson(std::string& out, const ftok::analysis::DiffRecord& r) {
  out += "{\"sheet\":";
  AppendJsonString(out, std::string_view(r.Sheet));
  if (!r.OldSheet.empty()) key(out, "oldSheet", r.OldSheet);
  key(out, "kind", ftok::analysis::DiffKindName(r.Kind));
  key(out, "change", ftok::analysis::DiffChangeName(r.Change));
  // "cell" for one cell, "range" for more; a rule's ranges are "range" always.
  const auto place = [&](bool old, const std::string& range) {
    if (range.empty()) return;
    const bool cell = r.Kind != DiffKind::Rule && range.find_first_of(": ") == std::string::npos;
    key(out, cell ? (old ? "oldCell" : "cell") : (old ? "oldRange" : "range"), range);
  };
  switch (r.Kind) {
    case DiffKind::Rows:
    case DiffKind::Columns:
      key(out, r.Kind == DiffKind::Rows ? "rows" : "columns", r.Range.empty() ? r.OldRange : r.Range);
      break;
    case DiffKind::Name:
      key(out, "name", r.Name);
      break;
    case DiffKind::Rule:
      key(out, "rule", r.Name);
      place(false, r.Range);
      place(true, r.OldRange);
      break;
    case DiffKind::Sheet:
      if (!r.Name.empty()) key(out, "type", r.Name);
      break;
    case DiffKind::Link:  // "[2]" of NEW's formulas, "[1]" of OLD's
      key(out, "link", r.Name);
      if (!r.Range.empty()) out += ",\"index\":" + r.Range;
      if (!r.OldRange.empty()) out += ",\"oldIndex\":" + r.OldRange;
      break;
    default:
      place(false, r.Range);
      place(true, r.OldRange);
      break;
  }
  if (!r.Old.empty()) key(out, "old", r.Old);
  if (!r.New.empty()) key(out, "new", r.New);
  if (r.Kind != DiffKind::Name && r.Kind != DiffKind::Rule && r.Kind != DiffKind::Link) out += ",\"cells\":" + std::to_string(r.Cells);
  if (r.Copies) {
    out += ",\"copies\":" + std::to_string(r.Copies);
    if (!r.CopiesRange.empty()) key(out, "copiesRange", r.CopiesRange);
  }
  if (!r.Detail.empty()) key(out, "detail", r.Detail);
  if (r.Dependents) out += ",\"dependents\":" + std::to_string(*r.Dependents);
  out += "}\n";
}

void AppendDiffSummaryJson(std::string& out, const std::vector<ftok::analysis::DiffRecord>& records) {
  std::map<std::string_view, std::map<std::string_view, std::size_t>> counts;
  for (const auto& r : records) ++counts[ftok::analysis::DiffKindName(r.Kind)][ftok::analysis::DiffChangeName(r.Change)];
  out += "{\"summary\":{\"changes\":" + std::to_string(records.size());
  for (const auto& [kind, changes] : counts) {
    out += ",";
    AppendJsonString(out, kind);
    out += ":{";
    bool first = true;
    for (const auto& [change, n] : changes) {
      if (!first) out += ",";
      first = false;
      out += "\"" + std::string(change) + "\":" + std::to_string(n);
    }
    out += "}";
  }
  out += "}}\n";
}

}  // namespace ftok::output
