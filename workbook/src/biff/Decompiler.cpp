#include "Decompiler.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ftok/Utf.h>

#include "../Format.h"
#include "../FormulaText.h"
#include "Bytes.h"
#include "Functions.h"

namespace ftok::workbook::detail::biff {

namespace {

// Token numbers, the class bits (reference, value, array) cleared for the
// operand tokens from 0x20 on.
enum : std::uint8_t {
  kExp = 0x01, kTbl = 0x02, kAdd = 0x03, kRange = 0x11, kUplus = 0x12, kUminus = 0x13, kPercent = 0x14,
  kParen = 0x15, kMissArg = 0x16, kStr = 0x17, kExtend = 0x18, kAttr = 0x19, kErr = 0x1C, kBool = 0x1D,
  kInt = 0x1E, kNum = 0x1F, kArray = 0x20, kFunc = 0x21, kFuncVar = 0x22, kName = 0x23, kRef = 0x24,
  kArea = 0x25, kMemArea = 0x26, kMemErr = 0x27, kMemNoMem = 0x28, kMemFunc = 0x29, kRefErr = 0x2A,
  kAreaErr = 0x2B, kRefN = 0x2C, kAreaN = 0x2D, kMemAreaN = 0x2E, kMemNoMemN = 0x2F, kNameX = 0x39,
  kRef3d = 0x3A, kArea3d = 0x3B, kRefErr3d = 0x3C, kAreaErr3d = 0x3D,
};

// Binary operators from kAdd to kRange, in token order.
constexpr std::array<std::u16string_view, 15> kOperators{u"+",  u"-", u"*",  u"/", u"^", u"&", u"<", u"<=",
                                                          u"=",  u">=", u">", u"<>", u" ", u",", u":"};

std::u16string_view errorText(std::uint8_t code) {
  switch (code) {
    case 0x00: return u"#NULL!";
    case 0x07: return u"#DIV/0!";
    case 0x0F: return u"#VALUE!";
    case 0x17: return u"#REF!";
    case 0x1D: return u"#NAME?";
    case 0x24: return u"#NUM!";
    case 0x2A: return u"#N/A";
    case 0x2B: return u"#GETTING_DATA";
  }
  return {};
}

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

void appendAscii(std::u16string& out, std::string_view text) {
  for (const char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
}

void appendDecimal(std::u16string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  appendAscii(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// "1", "0.5", "1E+20", "1.5E-07": the shortest text with at most 15
// significant digits that reads back as the value, or else its 15-digit
// rounding, as the spreadsheet writes numbers in formulas.
void appendNumber(std::u16string& out, double value) {
  if (!std::isfinite(value)) {
    out += u"#NUM!";
    return;
  }
  if (value == 0) {
    out += u'0';
    return;
  }
  char text[40];
  int precision = 1;
  for (; precision < 15; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
  // Mantissa digits and exponent from "-d.ddde+XX".
  std::string_view all(text);
  const bool negative = all.front() == '-';
  if (negative) all.remove_prefix(1);
  const auto e = all.find('e');
  std::string digits;
  for (const char c : all.substr(0, e)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(all.substr(e + 1)).c_str());
  if (negative) out += u'-';
  if (exponent >= 15 || exponent < -9 || (exponent < -4 && static_cast<int>(digits.size()) - exponent > 16)) {
    out += static_cast<char16_t>(digits[0]);
    if (digits.size() > 1) {
      out += u'.';
      appendAscii(out, std::string_view(digits).substr(1));
    }
    out += u'E';
    out += exponent < 0 ? u'-' : u'+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += u'0';
    appendDecimal(out, static_cast<std::uint64_t>(magnitude));
    return;
  }
  if (exponent < 0) {
    out += u"0.";
    out.append(static_cast<std::size_t>(-exponent - 1), u'0');
    appendAscii(out, digits);
    return;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    appendAscii(out, digits);
    out.append(whole - digits.size(), u'0');
  } else {
    appendAscii(out, std::string_view(digits).substr(0, whole));
    out += u'.';
    appendAscii(out, std::string_view(digits).substr(whole));
  }
}

void appendQuoted(std::u16string& out, std::u16string_view text) {
  out += u'"';
  for (const char16_t c : text) {
    out += c;
    if (c == u'"') out += u'"';
  }
  out += u'"';
}

}  // namespace

void AppendColumn(std::u16string& out, std::uint32_t column) {
  char16_t letters[8];
  int n = 0;
  std::uint64_t c = std::uint64_t{column} + 1;
  while (c > 0 && n < 8) {
    letters[n++] = static_cast<char16_t>(u'A' + (c - 1) % 26);
    c = (c - 1) / 26;
  }
  while (n > 0) out += letters[--n];
}

std::string CellText(Cell cell) {
  std::u16string column;
  AppendColumn(column, cell.Column);
  std::string text(column.begin(), column.end());
  return text + std::to_string(std::uint64_t{cell.Row} + 1);
}

std::string RangeText(Cell first, Cell last) {
  if (first.Row == last.Row && first.Column == last.Column) return CellText(first);
  return CellText(first) + ':' + CellText(last);
}

void AppendSheetPrefix(std::u16string& out, std::u16string_view first, std::u16string_view last,
                       std::u16string_view book) {
  const bool quote = SheetNeedsQuotes(first) || (!last.empty() && SheetNeedsQuotes(last));
  if (quote) out += u'\'';
  out += book;
  for (const std::u16string_view name : {first, last}) {
    if (name.data() == last.data() && !last.empty()) out += u':';
    for (const char16_t c : name) {
      out += c;
      if (c == u'\'') out += u'\'';
    }
    if (last.empty()) break;
  }
  if (quote) out += u'\'';
  out += u'!';
}

bool Lookup::SheetPrefix5(std::int16_t, std::uint16_t, std::uint16_t, std::u16string&) const { return false; }

void Lookup::CodePageText(std::string_view bytes, std::u16string& out) const {
  for (const char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
}

std::optional<Pointer> FindPointer(Version version, const Parsed& formula) {
  // Row and column in BIFF5 and BIFF8; the row alone in BIFF12, whose
  // column waits in the extra data.
  // Excel 2 to 4 may give the column one byte.
  const std::string_view tokens = formula.Tokens;
  const bool narrow = version <= Version::Biff4 && tokens.size() == 4;
  if ((tokens.size() != 5 && !narrow) || (tokens[0] != kExp && tokens[0] != kTbl)) return std::nullopt;
  const auto byte = [](std::string_view bytes, std::size_t i) {
    return std::uint32_t{static_cast<unsigned char>(bytes[i])};
  };
  Pointer pointer;
  pointer.Table = tokens[0] == kTbl;
  if (version == Version::Biff12) {
    if (formula.Extra.size() < 4) return std::nullopt;
    pointer.Target.Row = byte(tokens, 1) | byte(tokens, 2) << 8 | byte(tokens, 3) << 16 | byte(tokens, 4) << 24;
    pointer.Target.Column =
        byte(formula.Extra, 0) | byte(formula.Extra, 1) << 8 | byte(formula.Extra, 2) << 16 | byte(formula.Extra, 3) << 24;
  } else {
    pointer.Target.Row = byte(tokens, 1) | byte(tokens, 2) << 8;
    pointer.Target.Column = narrow ? byte(tokens, 3) : byte(tokens, 3) | byte(tokens, 4) << 8;
  }
  return pointer;
}

Decompiler::Decompiler(Version version)
    : FVersion(version),
      FRows(version == Version::Biff12 ? 1048576 : version == Version::Biff8 ? 65536 : 16384),
      FColumns(version == Version::Biff12 ? 16384 : 256) {}

bool Decompiler::Fail(std::string why) {
  if (FError.empty()) FError = std::move(why);
  return false;
}

bool Decompiler::Long() {
  FTooLong = true;
  return Fail("is longer than the limit");
}

void Template::Clear() {
  FText.clear();
  FPieces.clear();
  FPlaces.clear();
  FHead = kNone;
  FError.clear();
  FNotice.clear();
  FTooLong = false;
}

std::size_t Template::Bytes() const noexcept {
  return sizeof *this + FText.size() * sizeof(char16_t) + FPieces.size() * sizeof(Piece) +
         FPlaces.size() * sizeof(Place) + FError.size();
}

// What the text holds so far, with the spaces waiting for the next token.
std::size_t Decompiler::Pending() const noexcept {
  return FWork.FText.size() + FBefore.size() + FBeforeOpen.size() + FBeforeClose.size();
}

void Decompiler::Close() {
  if (FOpen == Template::kNone) return;
  FWork.FPieces[FOpen].End = FWork.FText.size();
  FOpen = Template::kNone;
}

void Decompiler::Link(Operand& operand, std::size_t piece) {
  if (operand.Tail == Template::kNone) {
    operand.Head = piece;
  } else {
    FWork.FPieces[operand.Tail].Next = piece;
  }
  operand.Tail = piece;
}

void Decompiler::Join(Operand& operand, const Operand& next) {
  if (next.Head == Template::kNone) return;
  if (operand.Tail == Template::kNone) {
    operand = next;
    return;
  }
  FWork.FPieces[operand.Tail].Next = next.Head;
  operand.Tail = next.Tail;
}

// A piece that grows with whatever is written to FText until the next Close.
void Decompiler::OpenText(Operand& operand) {
  Close();
  const std::size_t at = FWork.FText.size();
  FWork.FPieces.push_back({at, at});
  FOpen = FWork.FPieces.size() - 1;
  Link(operand, FOpen);
}

std::size_t Decompiler::AddText(std::initializer_list<std::u16string_view> parts) {
  Close();
  const std::size_t begin = FWork.FText.size();
  for (const std::u16string_view part : parts) FWork.FText += part;
  FWork.FPieces.push_back({begin, FWork.FText.size()});
  return FWork.FPieces.size() - 1;
}

// A new operand, its text written to the returned buffer.
std::u16string& Decompiler::Push() {
  if (FDepth == FStack.size()) FStack.emplace_back();
  Operand& top = FStack[FDepth++];
  top = {};
  OpenText(top);
  FWork.FText += FBefore;
  FBefore.clear();
  return FWork.FText;
}

bool Decompiler::Decompile(const Parsed& formula, Cell base, const Lookup& lookup, std::u16string& out, bool shared,
                           std::uint64_t maxUnits) {
  FWork.Clear();
  FDepth = 0;
  FOpen = Template::kNone;
  FError.clear();
  FNotice.clear();
  FTooLong = false;
  FBefore.clear();
  FBeforeOpen.clear();
  FBeforeClose.clear();
  FLimit = maxUnits;
  FShared = shared;
  ByteReader in{formula.Tokens};
  ByteReader extra{formula.Extra};
  const bool ran = Run(in, extra, lookup);
  Close();
  if (!ran) return false;
  if (in.Failed) return Fail("runs past the end of its tokens");
  if (FDepth != 1) {
    return Fail(FDepth == 0 ? "leaves no value" : "leaves " + std::to_string(FDepth) + " values where one belongs");
  }
  FWork.FHead = FStack[0].Head;
  return Render(FWork, base, out, maxUnits);
}

void Decompiler::Compile(const Parsed& formula, const Lookup& lookup, bool shared, std::uint64_t maxUnits,
                         Template& out) {
  out.Clear();
  std::u16string text;
  if (!Decompile(formula, {}, lookup, text, shared, maxUnits)) {
    out.FError = FError;
    out.FTooLong = FTooLong;
    return;
  }
  // The pieces in order, the text between references made one.
  std::size_t begin = 0;
  const auto endText = [&] {
    if (out.FText.size() > begin) out.FPieces.push_back({begin, out.FText.size()});
    begin = out.FText.size();
  };
  for (std::size_t i = FWork.FHead; i != Template::kNone; i = FWork.FPieces[i].Next) {
    const Piece& piece = FWork.FPieces[i];
    if (piece.Place == Template::kNone) {
      out.FText.append(FWork.FText, piece.Begin, piece.End - piece.Begin);
      continue;
    }
    endText();
    out.FPlaces.push_back(FWork.FPlaces[piece.Place]);
    out.FPieces.push_back({0, 0, Template::kNone, out.FPlaces.size() - 1});
  }
  endText();
  out.FNotice = FWork.FNotice;
  for (std::size_t i = 0; i + 1 < out.FPieces.size(); ++i) out.FPieces[i].Next = i + 1;
  out.FHead = out.FPieces.empty() ? Template::kNone : 0;
}

bool Decompiler::Render(const Template& formula, Cell base, std::u16string& out, std::uint64_t maxUnits) {
  FError.clear();
  FNotice = formula.FNotice;
  FTooLong = false;
  if (formula.Failed()) {
    FError = formula.FError;
    FTooLong = formula.FTooLong;
    return false;
  }
  FBase = base;
  FRendering = true;
  out.assign(u"=");
  bool placed = true;
  for (std::size_t i = formula.FHead; i != Template::kNone && placed; i = formula.FPieces[i].Next) {
    const Piece& piece = formula.FPieces[i];
    if (piece.Place == Template::kNone) {
      out.append(formula.FText, piece.Begin, piece.End - piece.Begin);
    } else {
      const Template::Place& p = formula.FPlaces[piece.Place];
      placed = Place(p.Row, p.Column, p.RowRelative, p.ColumnRelative, true, out, p.ShowRow, p.ShowColumn);
    }
    if (out.size() > maxUnits) {
      FRendering = false;
      return Long();
    }
  }
  FRendering = false;
  return placed;
}

bool Decompiler::Run(ByteReader& in, ByteReader& extra, const Lookup& lookup) {
  // The layouts of the versions: BIFF5 and before write 8-bit columns and
  // byte strings; BIFF2 and BIFF3 one-byte function numbers and memory
  // sizes; BIFF2 one-byte attribute data; 3D references and external names
  // came with BIFF5.
  const bool biff5 = FVersion <= Version::Biff5, biff12 = FVersion == Version::Biff12;
  const bool biff2 = FVersion == Version::Biff2, narrow = FVersion <= Version::Biff3;
  const std::size_t attribute = biff2 ? 1 : 2, memory = narrow ? 1 : 2;
  while (!in.End()) {
    const std::size_t at = in.At;
    const std::uint8_t raw = in.U8();
    const std::uint8_t ptg = raw >= 0x20 ? static_cast<std::uint8_t>((raw & 0x1F) | 0x20) : raw;
    if (raw >= 0x80) return Fail("holds the unknown token " + hex(raw) + " at byte " + std::to_string(at));
    if (FVersion < Version::Biff5 && (ptg == kNameX || (ptg >= kRef3d && ptg <= kAreaErr3d))) {
      return Fail("holds the token " + hex(raw) + ", which files of this version do not have, at byte " + std::to_string(at));
    }
    if (narrow && ptg == 0x38) {  // ptgFuncCE: a command, its argument count and number a byte each
      const std::size_t arguments = in.U8() & 0x7F;
      const std::uint8_t index = in.U8();
      if (in.Failed) break;
      if (!Command(index, arguments, false)) return false;
      continue;
    }
    if (ptg >= kAdd && ptg <= kRange) {
      if (FDepth < 2) return Fail("has an operator without its two operands");
      Operand& left = FStack[FDepth - 2];
      Link(left, AddText({FBefore, kOperators[ptg - kAdd]}));
      FBefore.clear();
      Join(left, FStack[FDepth - 1]);
      --FDepth;
      continue;
    }
    switch (ptg) {
      case kExp:
      case kTbl:
        return Fail("points at another cell's formula from inside a formula");
      case kUplus:
      case kUminus:
      case kPercent: {
        if (FDepth < 1) return Fail("has an operator without its operand");
        Operand& top = FStack[FDepth - 1];
        if (ptg == kPercent) {
          Link(top, AddText({FBefore, u"%"}));
        } else {
          const std::size_t sign = AddText({FBefore, ptg == kUplus ? u"+" : u"-"});
          FWork.FPieces[sign].Next = top.Head;
          top.Head = sign;
        }
        FBefore.clear();
        break;
      }
      case kParen: {
        if (FDepth < 1) return Fail("has parentheses around nothing");
        Operand& top = FStack[FDepth - 1];
        const std::size_t open = AddText({FBefore, FBeforeOpen, u"("});
        FWork.FPieces[open].Next = top.Head;
        top.Head = open;
        Link(top, AddText({FBeforeClose, u")"}));
        FBefore.clear();
        FBeforeOpen.clear();
        FBeforeClose.clear();
        break;
      }
      case kMissArg:
        Push();
        break;
      case kStr: {
        std::u16string& text = Push();
        if (!String(in, lookup, text, false)) return Fail("has a string that runs past the end of its tokens");
        break;
      }
      case kAttr: {
        const std::uint8_t flags = in.U8();
        if (flags & 0x40) {  // spaces or line breaks for the next token
          const std::uint8_t type = in.U8(), count = in.U8();
          const char16_t c = type % 2 == 1 && type < 6 ? u'\n' : u' ';
          std::u16string& target = type == 2 || type == 3 ? FBeforeOpen : type == 4 || type == 5 ? FBeforeClose : FBefore;
          if (type > 6) return Fail("has spaces of the unknown kind " + std::to_string(type));
          target.append(count, c);
        } else if (flags & 0x04) {  // CHOOSE's jump table
          const std::size_t cases = in.Unsigned(attribute);
          in.Take((cases + 1) * attribute);
        } else if (flags & 0x10) {  // SUM of one argument
          in.Take(attribute);
          if (!Function(u"SUM", 1, false)) return false;
        } else if (flags & (0x01 | 0x02 | 0x08 | 0x20) || (biff12 && flags == 0x80)) {
          // Volatile, and the jumps of IF (and IFERROR in BIFF12)
          in.Take(attribute);
        } else {
          return Fail("holds the unknown attribute " + hex(flags));
        }
        break;
      }
      case kErr: {
        const std::u16string_view text = errorText(in.U8());
        if (text.empty() && !in.Failed) return Fail("holds an unknown error value");
        Push() += text;
        break;
      }
      case kBool:
        Push() += in.U8() != 0 ? u"TRUE" : u"FALSE";
        break;
      case kInt:
        appendDecimal(Push(), in.U16());
        break;
      case kNum:
        appendNumber(Push(), in.F64());
        break;
      case kArray: {
        in.Take(biff12 ? 14 : biff2 ? 6 : 7);
        std::u16string& text = Push();
        if (!Array(extra, lookup, text)) return false;
        break;
      }
      case kFunc:
      case kFuncVar: {
        std::size_t arguments = 0;
        bool prompt = false;
        if (ptg == kFuncVar) {
          const std::uint8_t count = in.U8();
          arguments = count & 0x7F;
          prompt = count & 0x80;  // the command's dialog form, "ALERT?"
        }
        const auto field = static_cast<std::uint16_t>(in.Unsigned(narrow ? 1 : 2));
        if (in.Failed) break;
        const std::uint16_t index = field & 0x7FFF;
        if (ptg == kFuncVar && !narrow && (field & 0x8000)) {
          if (!Command(index, arguments, prompt)) return false;
          break;
        }
        if (index == kExternalFunction && ptg == kFuncVar) {
          if (!Function({}, arguments, true)) return false;
          break;
        }
        const FunctionInfo function = FindFunction(index);
        if (function.Name.empty() || (biff12 ? false : index > 367)) {
          return Fail("calls the function number " + std::to_string(index) + ", which does not exist");
        }
        if (ptg == kFunc) {
          if (function.Arguments < 0) {
            return Fail("calls " + std::string(function.Name.begin(), function.Name.end()) +
                        " without saying how many arguments it has");
          }
          arguments = static_cast<std::size_t>(function.Arguments);
        }
        if (!Function(function.Name, arguments, false)) return false;
        break;
      }
      case kName: {
        const std::uint32_t index = biff12 ? in.U32() : in.U16();
        in.Take(biff12 ? 0 : FVersion == Version::Biff5 ? 12 : biff5 ? 5 : 2);
        if (in.Failed) break;
        if (!lookup.Name(index, Push())) return Fail("refers to the defined name number " + std::to_string(index) + ", which does not exist");
        break;
      }
      case kNameX: {
        std::uint32_t xti = 0, index = 0;
        bool local = false;
        if (biff5) {
          const auto ixals = static_cast<std::int16_t>(in.U16());
          in.Take(8);
          index = in.U16();
          in.Take(12);
          local = ixals < 0;
          xti = static_cast<std::uint32_t>(ixals);
        } else {
          xti = in.U16();
          index = biff12 ? in.U32() : in.U16();
          in.Take(biff12 ? 0 : 2);
        }
        if (in.Failed) break;
        std::u16string& text = Push();
        if (!(local ? lookup.Name(index, text) : lookup.ExternalName(xti, index, text))) {
          return Fail("refers to the external name number " + std::to_string(index) + " of reference " +
                      std::to_string(xti) + ", which does not exist");
        }
        break;
      }
      case kRef:
      case kRefN:
        if (!Reference(in, ptg == kRefN, Push())) return false;
        break;
      case kArea:
      case kAreaN:
        if (!Area(in, ptg == kAreaN, Push())) return false;
        break;
      case kRefErr:
      case kAreaErr:
        in.Take(ptg == kRefErr ? (biff12 ? 6 : biff5 ? 3 : 4) : (biff12 ? 12 : biff5 ? 6 : 8));
        Push() += u"#REF!";
        break;
      case kRef3d:
      case kArea3d:
      case kRefErr3d:
      case kAreaErr3d: {
        std::u16string& text = Push();
        bool found;
        if (biff5) {
          const auto ixals = static_cast<std::int16_t>(in.U16());
          in.Take(8);
          const std::uint16_t first = in.U16(), last = in.U16();
          if (in.Failed) break;
          found = lookup.SheetPrefix5(ixals, first, last, text);
        } else {
          const std::uint16_t xti = in.U16();
          if (in.Failed) break;
          found = lookup.SheetPrefix(xti, text);
        }
        if (!found) return Fail("refers to a sheet through a reference entry that does not exist");
        if (ptg == kRef3d) {
          if (!Reference(in, FShared, text)) return false;
        } else if (ptg == kArea3d) {
          if (!Area(in, FShared, text)) return false;
        } else {
          in.Take(ptg == kRefErr3d ? (biff12 ? 6 : biff5 ? 3 : 4) : (biff12 ? 12 : biff5 ? 6 : 8));
          text += u"#REF!";
        }
        break;
      }
      case kMemArea: {
        in.Take(4 + memory);
        // Its cell list waits in the extra data, before the arrays after it.
        const std::uint32_t count = biff12 ? extra.U32() : extra.U16();
        extra.Take(std::size_t{count} * (biff12 ? 16 : biff5 ? 6 : 8));
        if (extra.Failed) return Fail("has a ptgMemArea whose cell list runs past the formula's extra data");
        break;
      }
      case kMemErr:
      case kMemNoMem:
        in.Take(4 + memory);
        break;
      case kMemFunc:
      case kMemAreaN:
      case kMemNoMemN:
        in.Take(memory);
        break;
      case kExtend:
        return Fail("holds a structured or natural-language reference, which is not read");
      default:
        return Fail("holds the unknown token " + hex(raw) + " at byte " + std::to_string(at));
    }
    if (in.Failed) return Fail("runs past the end of its tokens");
    if (Pending() + 1 > FLimit) return Long();
  }
  return true;
}

bool Decompiler::Function(std::u16string_view name, std::size_t arguments, bool external) {
  if (external) {
    // A user-defined or add-in function: its name is the first operand.
    if (arguments == 0 || FDepth < arguments) return Fail("calls a named function without its name");
  } else if (FDepth < arguments) {
    return Fail("calls " + std::string(name.begin(), name.end()) + " with " + std::to_string(arguments) +
                " arguments but has " + std::to_string(FDepth) + " values");
  }
  const std::size_t first = FDepth - arguments;
  Operand call;
  std::size_t from = first;
  if (external) {
    Link(call, AddText({FBefore}));
    Join(call, FStack[first]);
    Link(call, AddText({u"("}));
    ++from;
  } else {
    Link(call, AddText({FBefore, name, u"("}));
  }
  FBefore.clear();
  for (std::size_t i = from; i < FDepth; ++i) {
    if (i > from) Link(call, AddText({u","}));
    Join(call, FStack[i]);
  }
  Link(call, AddText({FBeforeClose, u")"}));
  FBeforeClose.clear();
  FDepth = first + 1;
  if (first == FStack.size()) FStack.emplace_back();
  FStack[first] = call;
  return true;
}

bool Decompiler::Command(std::uint16_t index, std::size_t arguments, bool prompt) {
  // A number the table lacks keeps its call, named by its number, so the
  // macro reads on; the reader says which number it was.
  const FunctionInfo command = FindCommand(index);
  std::u16string name;
  if (command.Name.empty()) {
    name = u"_xlcmd";
    appendDecimal(name, index);
    if (FWork.FNotice.empty()) {
      FWork.FNotice = "calls the command number " + std::to_string(index) +
                      ", which the table of commands does not have; it is kept as _xlcmd" + std::to_string(index);
    }
  } else {
    name = command.Name;
  }
  if (prompt) name += u'?';
  return Function(name, arguments, false);
}

bool Decompiler::String(ByteReader& in, const Lookup& lookup, std::u16string& out, bool wide) {
  std::size_t count;
  bool high;
  if (FVersion == Version::Biff12 || wide) {
    count = FVersion == Version::Biff12 ? in.U16() : in.U16();
    high = FVersion == Version::Biff12 || (in.U8() & 0x01);
  } else {
    count = in.U8();
    high = FVersion == Version::Biff8 && (in.U8() & 0x01);
  }
  const std::string_view bytes = in.Span(high ? count * 2 : count);
  if (in.Failed) return false;
  FScratch.clear();
  if (high) {
    for (std::size_t i = 0; i < count; ++i) {
      FScratch += static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
  } else if (FVersion <= Version::Biff5) {
    lookup.CodePageText(bytes, FScratch);
  } else {
    for (const char c : bytes) FScratch += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  appendQuoted(out, FScratch);
  return true;
}

bool Decompiler::Array(ByteReader& extra, const Lookup& lookup, std::u16string& out) {
  const bool biff12 = FVersion == Version::Biff12;
  std::uint64_t rows, columns;
  if (biff12) {
    rows = extra.U32();
    columns = extra.U32();
  } else {
    // BIFF8 stores each count less one; the versions before it, the counts.
    const std::uint64_t less = FVersion == Version::Biff8 ? 1 : 0;
    columns = extra.U8() + less;
    rows = extra.U16() + less;
  }
  // Every value takes at least two bytes: a count past that is damage.
  if (extra.Failed || rows == 0 || columns == 0 || rows * columns > extra.Left() / 2) {
    return Fail("has an array constant whose values run past the formula's extra data");
  }
  out += u'{';
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (r > 0) out += u';';
    for (std::uint64_t c = 0; c < columns; ++c) {
      if (c > 0) out += u',';
      const std::uint8_t type = extra.U8();
      if (biff12) {
        switch (type) {
          case 0x00: appendNumber(out, extra.F64()); break;
          case 0x01: if (!String(extra, lookup, out, true)) return Fail("has an array string that runs past its data"); break;
          case 0x02: out += extra.U8() != 0 ? u"TRUE" : u"FALSE"; break;
          case 0x04: out += errorText(extra.U8()); break;
          default: return Fail("has an array value of the unknown type " + std::to_string(type));
        }
      } else {
        switch (type) {
          case 0x00: extra.Take(8); break;
          case 0x01: appendNumber(out, extra.F64()); break;
          case 0x02: if (!String(extra, lookup, out, FVersion == Version::Biff8)) return Fail("has an array string that runs past its data"); break;
          case 0x04: out += extra.U8() != 0 ? u"TRUE" : u"FALSE"; extra.Take(7); break;
          case 0x10: out += errorText(extra.U8()); extra.Take(7); break;
          default: return Fail("has an array value of the unknown type " + std::to_string(type));
        }
      }
      if (extra.Failed) return Fail("has an array constant whose values run past the formula's extra data");
      if (out.size() + 1 > FLimit) return Long();
    }
  }
  out += u'}';
  return true;
}

bool Decompiler::Place(std::uint32_t row, std::uint16_t column, bool rowRelative, bool columnRelative, bool relative,
                       std::u16string& out, bool showRow, bool showColumn) {
  if (relative && (rowRelative || columnRelative) && !FRendering) {
    // Counts from the formula's cell, which only Render knows: the
    // reference waits as a piece of its own, checked here all the same.
    FRendering = true;
    FScratch.clear();
    const bool inside = Place(row, column, rowRelative, columnRelative, relative, FScratch, showRow, showColumn);
    FRendering = false;
    if (!inside) return false;
    Operand& top = FStack[FDepth - 1];
    Close();
    FWork.FPlaces.push_back({row, column, rowRelative, columnRelative, showRow, showColumn});
    FWork.FPieces.push_back({0, 0, Template::kNone, FWork.FPlaces.size() - 1});
    Link(top, FWork.FPieces.size() - 1);
    OpenText(top);
    return true;
  }
  std::uint64_t r = row, c = column;
  if (relative && rowRelative) {
    // The offset is signed in the row field's width, and moves wrap around
    // the sheet as the spreadsheet's do.
    const std::int64_t offset = FVersion == Version::Biff12 ? static_cast<std::int32_t>(row)
                                : FVersion == Version::Biff8 ? static_cast<std::int16_t>(row)
                                                             : static_cast<std::int16_t>(row << 2) >> 2;
    r = static_cast<std::uint64_t>((static_cast<std::int64_t>(FBase.Row) + offset) % FRows + FRows) % FRows;
  }
  if (relative && columnRelative) {
    const std::int64_t offset = FVersion == Version::Biff12 ? static_cast<std::int16_t>(column << 2) >> 2
                                                            : static_cast<std::int8_t>(column & 0xFF);
    c = static_cast<std::uint64_t>((static_cast<std::int64_t>(FBase.Column) + offset) % FColumns + FColumns) % FColumns;
  } else if (FVersion == Version::Biff8) {
    // Columns take 8 of the field's 14 bits; some writers fill the rest
    // for the last column (0x3FFF), which the spreadsheet reads as IV.
    c &= 0xFF;
  }
  if (r >= FRows || c >= FColumns) {
    return Fail("refers to a cell past the sheet's edge (row " + std::to_string(r + 1) + ", column " +
                std::to_string(c + 1) + ")");
  }
  if (showColumn) {
    if (!columnRelative) out += u'$';
    AppendColumn(out, static_cast<std::uint32_t>(c));
  }
  if (showRow) {
    if (!rowRelative) out += u'$';
    appendDecimal(out, r + 1);
  }
  return true;
}

bool Decompiler::Reference(ByteReader& in, bool relative, std::u16string& out) {
  std::uint32_t row;
  std::uint16_t column;
  bool rowRelative, columnRelative;
  if (FVersion <= Version::Biff5) {
    const std::uint16_t field = in.U16();
    column = in.U8();
    row = field & 0x3FFF;
    rowRelative = field & 0x8000;
    columnRelative = field & 0x4000;
  } else {
    row = FVersion == Version::Biff12 ? in.U32() : in.U16();
    const std::uint16_t field = in.U16();
    column = field & 0x3FFF;
    rowRelative = field & 0x8000;
    columnRelative = field & 0x4000;
  }
  if (in.Failed) return Fail("runs past the end of its tokens");
  return Place(row, column, rowRelative, columnRelative, relative, out);
}

bool Decompiler::Area(ByteReader& in, bool relative, std::u16string& out) {
  std::uint32_t rows[2];
  std::uint16_t columns[2];
  bool rowRelative[2], columnRelative[2];
  if (FVersion <= Version::Biff5) {
    for (int i = 0; i < 2; ++i) {
      const std::uint16_t field = in.U16();
      rows[i] = field & 0x3FFF;
      rowRelative[i] = field & 0x8000;
      columnRelative[i] = field & 0x4000;
    }
    columns[0] = in.U8();
    columns[1] = in.U8();
  } else {
    for (int i = 0; i < 2; ++i) rows[i] = FVersion == Version::Biff12 ? in.U32() : in.U16();
    for (int i = 0; i < 2; ++i) {
      const std::uint16_t field = in.U16();
      columns[i] = field & 0x3FFF;
      rowRelative[i] = field & 0x8000;
      columnRelative[i] = field & 0x4000;
    }
  }
  if (in.Failed) return Fail("runs past the end of its tokens");
  if (FVersion == Version::Biff8 && !relative) {
    columns[0] &= 0xFF;  // see Place
    columns[1] &= 0xFF;
  }
  // Whole rows ("1:3") span every column; whole columns ("A:C") every row.
  // Only absolute bounds say so: a relative one may just have wrapped.
  const bool wholeRows = columns[0] == 0 && columns[1] == FColumns - 1 && !(relative && (columnRelative[0] || columnRelative[1]));
  const bool wholeColumns = !wholeRows && rows[0] == 0 && rows[1] == FRows - 1 && !(relative && (rowRelative[0] || rowRelative[1]));
  for (int i = 0; i < 2; ++i) {
    if (i == 1) out += u':';
    if (!Place(rows[i], columns[i], rowRelative[i], columnRelative[i], relative, out, !wholeColumns, !wholeRows)) return false;
  }
  return true;
}

namespace {

std::optional<ErrorReason> finish(FormulaRecord& record, bool done, const Decompiler& decompiler,
                                  std::uint64_t maxBytes) {
  std::optional<ErrorReason> failure;
  if (!done) {
    failure = decompiler.TooLong() ? ErrorReason::FormulaTooLong : ErrorReason::BadFormula;
  } else if (record.Stored.size() > maxBytes && ToUtf8(record.Stored).size() > maxBytes) {
    failure = ErrorReason::FormulaTooLong;
  }
  if (failure) record.Stored = u"=#N/A";
  SetDisplay(record);
  // A formula read whole that holds what the tables lack keeps its text and
  // is still a part error, so nothing passes unsaid.
  if (!failure && !decompiler.Notice().empty()) failure = ErrorReason::BadFormula;
  return failure;
}

}  // namespace

std::optional<ErrorReason> FillFormula(FormulaRecord& record, Decompiler& decompiler, const Parsed& formula, Cell base,
                                       const Lookup& lookup, bool shared, std::uint64_t maxBytes) {
  return finish(record, decompiler.Decompile(formula, base, lookup, record.Stored, shared, maxBytes), decompiler,
                maxBytes);
}

std::optional<ErrorReason> FillFormula(FormulaRecord& record, Decompiler& decompiler, const Template& formula, Cell base,
                                       std::uint64_t maxBytes) {
  return finish(record, decompiler.Render(formula, base, record.Stored, maxBytes), decompiler, maxBytes);
}

std::string FailureText(ErrorReason reason, const Decompiler& decompiler, std::uint64_t maxBytes) {
  if (reason == ErrorReason::FormulaTooLong) return "is longer than " + std::to_string(maxBytes) + " bytes, which is refused";
  return decompiler.Error().empty() ? decompiler.Notice() : decompiler.Error();
}

}  // namespace ftok::workbook::detail::biff
