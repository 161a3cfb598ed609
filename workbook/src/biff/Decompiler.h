#pragma once
// Formulas of the binary formats: a parsed-token stream in reverse Polish
// order, turned back into the text the spreadsheet shows. One decompiler
// serves .xls (BIFF5/7 and BIFF8) and .xlsb (BIFF12); the format sets the
// sizes of the tokens, the sheet's limits and how strings are stored.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Workbook.h>

namespace ftok::workbook::detail::biff {

struct ByteReader;

enum class Version : std::uint8_t {
  Biff2,   ///< Excel 2: one-byte function numbers and formula sizes, as BIFF5 otherwise
  Biff3,   ///< Excel 3: one-byte function numbers
  Biff4,   ///< Excel 4: as BIFF5 without 3D references and external names
  Biff5,   ///< Excel 5 and 95: 256 x 16384, strings in the file's code page
  Biff8,   ///< Excel 97 to 2003: 256 x 65536
  Biff12,  ///< .xlsb: 16384 x 1048576
};

/// A cell, 0-based.
struct Cell {
  std::uint32_t Row = 0;
  std::uint32_t Column = 0;
};

/// "A", "IV", "XFD" for the 0-based column.
void AppendColumn(std::u16string& out, std::uint32_t column);
/// "B2" for the 0-based cell.
std::string CellText(Cell cell);
/// "B2" or "B2:C5" for a 0-based range.
std::string RangeText(Cell first, Cell last);
/// The sheet name followed by "!", quoted as the spreadsheet quotes it when
/// it needs quotes ("'My Sheet'!"). A range of sheets is "First:Last"; book
/// ("[1]") names another workbook and stands inside the quotes.
void AppendSheetPrefix(std::u16string& out, std::u16string_view first, std::u16string_view last = {},
                       std::u16string_view book = {});

/// What a formula refers to outside its own bytes: the workbook's sheets,
/// defined names, external workbooks and their names. Each call appends to
/// out and returns false when the index points at nothing.
class Lookup {
 public:
  virtual ~Lookup() = default;
  /// The prefix of a 3D reference ("Sheet2!", "'A b:C'!", "[1]Sheet1!",
  /// "#REF!" for a deleted sheet) through entry xti of the reference table
  /// (BIFF8 EXTERNSHEET, BIFF12 BrtExternSheet).
  virtual bool SheetPrefix(std::uint32_t xti, std::u16string& out) const = 0;
  /// The same in BIFF5, where a reference to this workbook names its sheets
  /// (ixals < 0) and one to another names an EXTERNSHEET record.
  virtual bool SheetPrefix5(std::int16_t ixals, std::uint16_t first, std::uint16_t last, std::u16string& out) const;
  /// The defined name with that 1-based index.
  virtual bool Name(std::uint32_t index, std::u16string& out) const = 0;
  /// Name index (1-based) of the workbook behind reference entry xti: an
  /// add-in function, or an external workbook's name ("[1]!Rate").
  virtual bool ExternalName(std::uint32_t xti, std::uint32_t index, std::u16string& out) const = 0;
  /// 8-bit text in the file's code page (BIFF5, and BIFF8's compressed
  /// strings, which are Latin-1).
  virtual void CodePageText(std::string_view bytes, std::u16string& out) const;
};

/// A formula as stored: its tokens and the extra data after them (array
/// constants' values, and the cell lists of ptgMemArea tokens).
struct Parsed {
  std::string_view Tokens;
  std::string_view Extra;
};

/// Where a formula that is only a pointer (ptgExp or ptgTbl) points: the
/// cell that holds the shared, array or table formula.
struct Pointer {
  Cell Target;
  bool Table = false;  ///< ptgTbl: a data table's cell
};
/// The pointer that makes up the whole of a formula, if that is what it is.
/// (In BIFF12 a pointer's column is in the extra data.)
std::optional<Pointer> FindPointer(Version version, const Parsed& formula);

/// A formula decompiled once, for the many cells of a shared group: its
/// text in pieces, with each reference that counts from the formula's cell
/// left open until Render gives the cell. A formula that failed keeps its
/// failure, so each cell after the first costs no more than its text.
class Template {
 public:
  bool Failed() const noexcept { return !FError.empty(); }
  /// The memory it holds, for the limit on what a sheet keeps.
  std::size_t Bytes() const noexcept;

 private:
  friend class Decompiler;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // A run of FText, or (Place != kNone) a reference placed when rendered.
  struct Piece {
    std::size_t Begin = 0, End = 0;
    std::size_t Next = kNone;
    std::size_t Place = kNone;
  };
  struct Place {
    std::uint32_t Row;
    std::uint16_t Column;
    bool RowRelative, ColumnRelative, ShowRow, ShowColumn;
  };
  void Clear();

  std::u16string FText;
  std::vector<Piece> FPieces;
  std::vector<Place> FPlaces;
  std::size_t FHead = kNone;
  std::string FError;
  std::string FNotice;  // read whole, but holds what the tables lack (an unknown command's number)
  bool FTooLong = false;
};

/// Turns token streams into text. Keeps its buffers between formulas, so
/// decompiling many costs no allocations once the first few are done.
/// Building the text costs time and memory in proportion to the tokens and
/// the text: operands are linked, never copied into the operator or
/// function around them, and building stops as soon as the text passes the
/// limit it is given.
class Decompiler {
 public:
  explicit Decompiler(Version version);

  Version GetVersion() const noexcept { return FVersion; }
  std::uint32_t Rows() const noexcept { return FRows; }
  std::uint32_t Columns() const noexcept { return FColumns; }
  /// Whether a range's corners are in order and inside the sheet.
  bool Inside(Cell first, Cell last) const noexcept {
    return first.Row <= last.Row && first.Column <= last.Column && last.Row < FRows && last.Column < FColumns;
  }

  /// Replaces out with "=" and the formula's text as stored (with "_xlfn."
  /// prefixes). base is the cell the formula stands in: relative tokens
  /// (ptgRefN, ptgAreaN) of shared formulas and rules count from it. False
  /// when the stream cannot be read or its text passes maxUnits UTF-16
  /// units; Error() then says why (TooLong() for the second) and out holds
  /// nothing of use.
  /// shared: the formula is a shared formula's (or a defined name's), whose
  /// 3D references count their relative parts from base as well.
  bool Decompile(const Parsed& formula, Cell base, const Lookup& lookup, std::u16string& out, bool shared = false,
                 std::uint64_t maxUnits = UINT64_MAX);
  /// Decompiles once for many cells (a shared formula): out keeps the text
  /// or the failure, for Render.
  void Compile(const Parsed& formula, const Lookup& lookup, bool shared, std::uint64_t maxUnits, Template& out);
  /// The text of a compiled formula in the cell base, as Decompile gives it.
  bool Render(const Template& formula, Cell base, std::u16string& out, std::uint64_t maxUnits = UINT64_MAX);
  const std::string& Error() const noexcept { return FError; }
  bool TooLong() const noexcept { return FTooLong; }
  /// After a formula that succeeded: what it holds that the tables lack (a
  /// command number, kept as "_xlcmd123(...)"), for a part error; empty when
  /// nothing.
  const std::string& Notice() const noexcept { return FNotice; }

 private:
  using Piece = Template::Piece;
  // An operand on the stack: a list of pieces.
  struct Operand {
    std::size_t Head = Template::kNone, Tail = Template::kNone;
  };
  bool Fail(std::string why);
  bool Long();
  bool Run(ByteReader& in, ByteReader& extra, const Lookup& lookup);
  std::size_t Pending() const noexcept;
  std::u16string& Push();
  void Close();
  void OpenText(Operand& operand);
  std::size_t AddText(std::initializer_list<std::u16string_view> parts);
  void Link(Operand& operand, std::size_t piece);
  void Join(Operand& operand, const Operand& next);
  bool Function(std::u16string_view name, std::size_t arguments, bool external);
  bool Command(std::uint16_t index, std::size_t arguments, bool prompt);
  bool Array(ByteReader& extra, const Lookup& lookup, std::u16string& out);
  bool Reference(ByteReader& in, bool relative, std::u16string& out);
  bool Area(ByteReader& in, bool relative, std::u16string& out);
  bool Place(std::uint32_t row, std::uint16_t column, bool rowRelative, bool columnRelative, bool relative,
             std::u16string& out, bool showRow = true, bool showColumn = true);
  bool String(ByteReader& in, const Lookup& lookup, std::u16string& out, bool wide);

  Version FVersion;
  std::uint32_t FRows, FColumns;
  Template FWork;                // the formula being built; its FText is where operands are written
  std::vector<Operand> FStack;   // operands; entries past FDepth are free
  std::size_t FDepth = 0;
  std::size_t FOpen = Template::kNone;  // the piece that grows with FText
  std::uint64_t FLimit = UINT64_MAX;
  Cell FBase;
  bool FShared = false;
  bool FRendering = false;  // Place writes the reference now, whatever it counts from
  std::u16string FScratch;
  // Spaces and line breaks the stream records for the next token.
  std::u16string FBefore, FBeforeOpen, FBeforeClose;
  std::string FError;
  std::string FNotice;
  bool FTooLong = false;
};

/// Fills record's Stored and Formula texts from a token stream: BadFormula
/// when the stream cannot be read (the decompiler's Error() says why),
/// FormulaTooLong when the text passes maxBytes of UTF-8; the texts are
/// then "=#N/A", so the cell still has its record. BadFormula too, the text
/// kept, for a formula read whole that holds an unknown command
/// (Decompiler::Notice).
std::optional<ErrorReason> FillFormula(FormulaRecord& record, Decompiler& decompiler, const Parsed& formula, Cell base,
                                       const Lookup& lookup, bool shared, std::uint64_t maxBytes);
/// The same for a formula compiled once (a shared group's), in the cell base.
std::optional<ErrorReason> FillFormula(FormulaRecord& record, Decompiler& decompiler, const Template& formula, Cell base,
                                       std::uint64_t maxBytes);
/// What failed, for a message: "leaves no value", "is longer than ...".
std::string FailureText(ErrorReason reason, const Decompiler& decompiler, std::uint64_t maxBytes);

}  // namespace ftok::workbook::detail::biff
