// External links as formulas show them: a DDE link's "[1]!item", stored as
// a name of the link, is displayed "app|topic!item" by the spreadsheet.

#include <ftok/Workbook.h>

#include <ftok/Utf.h>

#include "Format.h"

namespace ftok::workbook {

std::string_view LinkKindName(LinkKind kind) noexcept {
  switch (kind) {
    case LinkKind::Workbook: return "workbook";
    case LinkKind::Dde: return "dde";
    case LinkKind::Ole: return "ole";
  }
  return "unknown";
}

namespace detail {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A part of a DDE reference shown bare: letters, digits and "_" (and any
// letter past ASCII); anything else ('GOLDS.SON', '/c calc') is quoted.
void appendPart(std::u16string& out, std::u16string_view part) {
  bool bare = !part.empty();
  for (const char16_t c : part) {
    if (!(c == u'_' || isDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c >= 0x80)) bare = false;
  }
  if (bare) {
    out += part;
    return;
  }
  out += u'\'';
  for (const char16_t c : part) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  out += u'\'';
}

// The item after "[n]!" at i: a quoted name or a run of name characters;
// its end.
std::size_t itemEnd(std::u16string_view text, std::size_t i, std::u16string& item) {
  item.clear();
  if (i < text.size() && text[i] == u'\'') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == u'\'') {
        if (i + 1 < text.size() && text[i + 1] == u'\'') {
          item += u'\'';
          ++i;
          continue;
        }
        return i + 1;
      }
      item += text[i];
    }
    return i;
  }
  while (i < text.size() && (text[i] == u'_' || text[i] == u'.' || text[i] == u'\\' || isDigit(text[i]) ||
                             (text[i] >= u'A' && text[i] <= u'Z') || (text[i] >= u'a' && text[i] <= u'z') ||
                             text[i] >= 0x80)) {
    item += text[i++];
  }
  return i;
}

}  // namespace

bool ShowDdeLinks(std::u16string& formula, const std::vector<LinkInfo>& links) {
  std::u16string out, item;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < formula.size(); ++i) {
    const char16_t c = formula[i];
    if (c == u'"' || c == u'\'') {  // a string or a quoted sheet name: passed over
      for (++i; i < formula.size() && formula[i] != c; ++i) {
      }
      continue;
    }
    if (c != u'[' || i + 2 >= formula.size() || !isDigit(formula[i + 1])) continue;
    std::size_t j = i + 1;
    std::uint64_t number = 0;
    while (j < formula.size() && isDigit(formula[j]) && number < 0xFFFFFFFF) number = number * 10 + (formula[j++] - u'0');
    if (j + 1 >= formula.size() || formula[j] != u']' || formula[j + 1] != u'!') continue;
    const LinkInfo* link = nullptr;
    for (const LinkInfo& l : links) {
      if (l.Index == number && l.Kind == LinkKind::Dde) link = &l;
    }
    if (link == nullptr) continue;
    const std::size_t end = itemEnd(formula, j + 2, item);
    if (item.empty()) continue;
    if (item.starts_with(u"_xlbgnm.")) item.erase(0, 8);
    out.append(formula, copied, i - copied);
    appendPart(out, FromUtf8(link->Application).value_or(u""));
    out += u'|';
    appendPart(out, FromUtf8(link->Topic).value_or(u""));
    out += u'!';
    appendPart(out, item);
    copied = end;
    i = end - 1;
    changed = true;
  }
  if (!changed) return false;
  out.append(formula, copied);
  formula = std::move(out);
  return true;
}

LinkInfo LinkFromVirtualPath(std::u16string_view path, const std::vector<std::u16string>& sheets,
                             std::uint32_t index) {
  LinkInfo link;
  link.Index = index;
  for (const auto& sheet : sheets) link.Sheets.push_back(ToUtf8(sheet));
  if (const auto bar = path.find(u'\x03'); (path.empty() || path[0] != u'\x01') && bar != std::u16string_view::npos) {
    link.Kind = LinkKind::Dde;
    link.Application = ToUtf8(path.substr(0, bar));
    link.Topic = ToUtf8(path.substr(bar + 1));
    return link;
  }
  if (path.empty() || path[0] != u'\x01') {
    link.Target = ToUtf8(path);
    return link;
  }
  // An encoded path: marks for the drive, the folders between and above.
  std::u16string target;
  for (std::size_t i = 1; i < path.size(); ++i) {
    switch (path[i]) {
      case u'\x01':  // a drive letter follows, or "@" and a server's share
        if (i + 1 < path.size() && path[i + 1] == u'@') {
          target += u"\\\\";
          ++i;
        } else if (i + 1 < path.size()) {
          target += path[++i];
          target += u":\\";
        }
        break;
      case u'\x02': target += u'\\'; break;  // the root of the workbook's drive
      case u'\x03': target += u'\\'; break;  // between folders
      case u'\x04': target += u"..\\"; break;  // the parent folder
      case u'\x05': case u'\x06': case u'\x07': case u'\x08': break;  // the spreadsheet's own folders
      default: target += path[i];
    }
  }
  link.Target = ToUtf8(target);
  return link;
}

std::u16string LocalNames::Key(std::uint32_t sheet, std::u16string_view name) {
  std::u16string key{static_cast<char16_t>(sheet >> 16), static_cast<char16_t>(sheet & 0xFFFF)};
  for (const char16_t c : name) key += c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  return key;
}

void LocalNames::Add(std::uint32_t sheet, std::u16string_view name) { FKeys.insert(Key(sheet, name)); }

bool LocalNames::Shadows(std::uint32_t sheet, std::u16string_view name) const {
  return !FKeys.empty() && FKeys.contains(Key(sheet, name));
}

void AddLinkName(LinkInfo& link, std::u16string_view name, std::uint16_t flags) {
  if (link.Names.size() >= (std::size_t{1} << 16)) return;
  if ((flags & 0x0010) && link.Kind == LinkKind::Dde) link.Kind = LinkKind::Ole;
  link.Names.push_back(ToUtf8(name));
}

}  // namespace detail

}  // namespace ftok::workbook
