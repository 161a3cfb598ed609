// The JSON lines of what a workbook says beside its formulas: its tables and
// its external links.

#include <ftok/JsonRecord.h>

namespace ftok::output {

namespace {

void key(std::string& out, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonBytes(out, value);
}

void strings(std::string& out, std::string_view name, const std::vector<std::string>& values) {
  out += ",\"";
  out += name;
  out += "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    AppendJsonBytes(out, values[i]);
  }
  out += ']';
}

}  // namespace

void JsonRecordWriter::Table(std::string& out, const ftok::workbook::TableInfo& table) const {
  out += "{\"file\":";
  out += FFileJson;
  out += ",\"kind\":\"table\"";
  key(out, "name", table.Name);
  key(out, "displayName", table.DisplayName);
  key(out, "sheet", table.Sheet);
  key(out, "range", table.Range);
  out += ",\"headerRows\":" + std::to_string(table.HeaderRows);
  out += ",\"totalsRows\":" + std::to_string(table.TotalsRows);
  out += ",\"columns\":[";
  for (std::size_t i = 0; i < table.Columns.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"name\":";
    AppendJsonBytes(out, table.Columns[i].Name);
    if (!table.Columns[i].Formula.empty()) {
      out += ",\"formula\":";
      AppendJsonString(out, table.Columns[i].Formula);
    }
    out += '}';
  }
  out += "]}\n";
}

void JsonRecordWriter::Link(std::string& out, const ftok::workbook::LinkInfo& link) const {
  out += "{\"file\":";
  out += FFileJson;
  out += ",\"kind\":\"link\",\"index\":" + std::to_string(link.Index) + ",\"link\":\"";
  out += ftok::workbook::LinkKindName(link.Kind);
  out += '"';
  key(out, "target", link.Target);
  key(out, "application", link.Application);
  key(out, "topic", link.Topic);
  strings(out, "sheets", link.Sheets);
  strings(out, "names", link.Names);
  out += "}\n";
}

}  // namespace ftok::output
