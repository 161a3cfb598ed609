#pragma once
// Reads the formulas of a workbook, one record at a time: Office Open XML
// (.xlsx, .xlsm, .xltx, .xltm; transitional or strict), binary (.xlsb),
// legacy (.xls: BIFF8 and BIFF5/7), OpenDocument (.ods, .ots, .fods, its
// formulas given in the Excel syntax) and SYLK (.slk, its R1C1 formulas given
// in A1 form), told apart by their bytes. Sheets are
// read as they are inflated, so memory stays flat however large a sheet is.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/Export.h>

namespace ftok::workbook {

/// The extensions, lower case and without the dot, of the files the reader
/// reads ("xlsx", "xls", "ods", ...), for file dialogs and folder scans. The
/// reader itself tells a format from the file's bytes, not its name.
FTOK_EXPORT std::span<const std::string_view> WorkbookExtensions() noexcept;

/// Whether a sheet name (UTF-8) must be quoted before "!" in a reference, as
/// the spreadsheet quotes it ('My Sheet'!A1, 'a٪b'!A1, but Übersicht!A1):
/// the rule the reader's formula texts follow. Invalid UTF-8 is quoted.
FTOK_EXPORT bool SheetNameNeedsQuotes(std::string_view name);

/// What a formula record comes from.
enum class FormulaKind : std::uint8_t {
  Cell,               ///< an ordinary cell formula
  Array,              ///< an array formula (legacy or dynamic); Range is what it covers
  Shared,             ///< a cell of a shared-formula group, its master included; Master names the master
  DataTable,          ///< a what-if data table cell (t="dataTable"); Range and Inputs
  Name,               ///< a defined name that holds a formula
  ConditionalFormat,  ///< the formula of a conditional-format rule; Range is where it applies
  DataValidation,     ///< the formula of a data-validation rule; Range is where it applies
};

/// "cell", "array", "shared", "dataTable", "name", "conditionalFormat",
/// "dataValidation": the names the tool and the Python module show.
FTOK_EXPORT std::string_view KindName(FormulaKind kind) noexcept;

/// One formula of a workbook. Texts other than the formulas are UTF-8.
struct FormulaRecord {
  FormulaKind Kind = FormulaKind::Cell;
  /// The sheet's name as the workbook spells it; empty for a workbook-wide
  /// defined name.
  std::string Sheet;
  /// The cell in A1 style ("B2") for cell, array, shared and data-table
  /// records; empty otherwise.
  std::string Cell;
  /// The defined name, for Name records.
  std::string Name;
  /// The range an array formula or a data table covers, or that a rule
  /// applies to (space-separated ranges as stored); empty otherwise.
  std::string Range;
  /// The master cell of a shared formula (equal to Cell for the master).
  std::string Master;
  /// The input cells of a data table, as stored: "r1=A1" or "r1=A1 r2=B1".
  std::string Inputs;
  /// A defined name marked hidden.
  bool Hidden = false;
  /// An array formula that spills (its cell carries cell metadata, "cm").
  bool Dynamic = false;
  /// "=" and the formula as stored, "_xHHHH_" escapes decoded, prefixes such
  /// as "_xlfn." kept. Shared dependents carry their own shifted text. A data
  /// table shows as the spreadsheet shows it: "=TABLE(r1,r2)" with two
  /// inputs, "=TABLE(r1,)" for a row input, "=TABLE(,r1)" for a column input.
  std::u16string Stored;
  /// "=" and the formula as the spreadsheet displays it: Stored without the
  /// "_xlfn.", "_xlws." and "_xlpm." prefixes.
  std::u16string Formula;
};

/// The file format a reader found in a workbook's bytes.
enum class WorkbookFormat : std::uint8_t {
  Xlsx,  ///< Office Open XML: .xlsx, .xlsm, .xltx, .xltm
  Xlsb,  ///< binary: .xlsb
  Xls,   ///< legacy binary: .xls, .xlt (BIFF8, BIFF5/7), sheets of 256 columns
  Ods,   ///< OpenDocument: .ods, .ots, .fods
  Sylk,  ///< SYLK: .slk, one sheet, its formulas stored in R1C1 form
};

/// Whether a sheet shows among the workbook's tabs.
enum class SheetVisibility : std::uint8_t {
  Visible,
  Hidden,      ///< hidden; the spreadsheet's Unhide shows it again
  VeryHidden,  ///< hidden so that only a macro or code shows it again
};

/// "visible", "hidden", "veryHidden": the names the tool and the Python
/// module show.
FTOK_EXPORT std::string_view SheetVisibilityName(SheetVisibility visibility) noexcept;

/// A sheet of the workbook, in workbook order.
struct SheetInfo {
  std::string Name;
  std::string Part;  ///< the part's path inside the package, "xl/worksheets/sheet1.xml"; for .xls, 'sheet "Name"'
  std::string Type;  ///< "worksheet", "macrosheet", "chartsheet" or "dialogsheet"
  SheetVisibility Visibility = SheetVisibility::Visible;
  /// A macro sheet of the international kind (xlIntlMacrosheet in a
  /// package, an INTL record in .xls), whose commands read the same in every
  /// language. For .xls, known once the sheet has been read.
  bool International = false;
};

/// A column of a table: its name as the header shows it, and for a
/// calculated column the formula every row of it holds.
struct TableColumn {
  std::string Name;
  /// "=" and the calculated column's formula as stored; empty for a column
  /// of values.
  std::u16string Formula;
};

/// A table (a list of the sheet with named columns) that structured
/// references (Sales[Amount], [@Qty]) refer to.
struct TableInfo {
  std::string Name;         ///< the name formulas use ("Sales")
  std::string DisplayName;  ///< as stored beside it; usually the same
  std::string Sheet;        ///< the sheet it stands on
  std::string Range;        ///< the whole table, header and totals rows included: "B2:E20"
  std::uint32_t HeaderRows = 1;  ///< 0 when the header row is turned off
  std::uint32_t TotalsRows = 0;  ///< 1 with a totals row
  std::vector<TableColumn> Columns;  ///< left to right
};

/// What an external link (a "[1]" of the formulas) points at.
enum class LinkKind : std::uint8_t {
  Workbook,  ///< another workbook: Target is its file name
  Dde,       ///< a DDE server: Application, Topic and the items as Names
  Ole,       ///< an OLE object: Application (its program id) and Target
};

/// "workbook", "dde", "ole".
FTOK_EXPORT std::string_view LinkKindName(LinkKind kind) noexcept;

/// An external link of the workbook, numbered as formulas number them.
struct LinkInfo {
  std::uint32_t Index = 0;  ///< 1-based: formulas write it "[1]"
  LinkKind Kind = LinkKind::Workbook;
  /// The linked file as stored: relative, absolute or a URL; empty for DDE.
  std::string Target;
  /// A DDE link's service (application) and topic; an OLE link's program id.
  std::string Application, Topic;
  /// The linked workbook's sheet names, in its order.
  std::vector<std::string> Sheets;
  /// Defined names of the linked workbook, or a DDE link's items, as stored.
  std::vector<std::string> Names;
};

/// Why a workbook or a part of one could not be read: for programs that
/// count or sort failures. The message beside it is for people.
enum class ErrorReason : std::uint8_t {
  CannotOpen,         ///< the file cannot be opened or read
  NotWorkbook,        ///< empty, or no spreadsheet format at all (text, HTML, another zip or OLE file)
  Encrypted,          ///< protected by a password, and none was given that opens it
  WrongPassword,      ///< protected by a password, and the one given (ReadOptions::Password) does not open it
  UnsupportedFormat,  ///< a spreadsheet format this reader does not read
  DamagedZip,         ///< a zip archive that is truncated, corrupted or fails its checksum
  DamagedRecord,      ///< a binary record or stream that is cut short or inconsistent
  MalformedXml,       ///< XML that is not well-formed
  MissingPart,        ///< a part the workbook names is not there, or nothing names a part it needs
  EntityRefused,      ///< a document type or entity declaration, refused so nothing is expanded or fetched
  TooLarge,           ///< past a size limit of ReadOptions or of the reader (a bomb, or a damaged file)
  FormulaTooLong,     ///< a formula longer than ReadOptions::MaxFormulaBytes
  BadFormula,         ///< a formula that cannot be rendered as text (a damaged token stream, an untranslatable one)
  BadReference,       ///< a record that points at what is not there (a sheet number, a shared formula's master)
};

/// "cannotOpen", "notWorkbook", "encrypted", "wrongPassword", "unsupportedFormat",
/// "damagedZip", "damagedRecord", "malformedXml", "missingPart",
/// "entityRefused", "tooLarge", "formulaTooLong", "badFormula",
/// "badReference": the names the tool and the Python module show.
FTOK_EXPORT std::string_view ReasonName(ErrorReason reason) noexcept;

/// A part that could not be read; the rest of the workbook still is.
struct PartError {
  std::string Part;     ///< path inside the package, or "" for the package itself
  std::string Message;  ///< names the file and the part
  ErrorReason Reason = ErrorReason::MalformedXml;
};

/// What a constant cell holds: a value typed in, not computed. Dates and
/// times are numbers, as the spreadsheet keeps them.
enum class ValueType : std::uint8_t {
  Number,
  Text,
  Boolean,
  Error,  ///< an error value typed in (#N/A, ...)
};

/// "number", "text", "boolean", "error".
FTOK_EXPORT std::string_view ValueTypeName(ValueType type) noexcept;

/// A cell that holds a value and no formula. Empty cells (styled, or
/// holding an empty value) are none.
struct ConstantCell {
  std::uint32_t Row = 0;     ///< 1-based
  std::uint32_t Column = 0;  ///< 1-based
  ValueType Type = ValueType::Number;
  /// The value of a number, or of a boolean (1 true, 0 false); NaN for
  /// text and errors, and for an OpenDocument date or time (kept as text).
  double Value = std::numeric_limits<double>::quiet_NaN();
};

/// Constant cells of one sheet, in the sheet's order (row by row, left to
/// right), handed out in their place among the sheet's formula records.
/// A sheet's constants may come in several blocks.
struct ConstantBlock {
  std::string Sheet;
  std::vector<ConstantCell> Cells;
};

/// What WorkbookReader::Next hands out.
enum class ReadEvent : std::uint8_t {
  End,        ///< nothing more: the workbook has been read
  Record,     ///< the record was filled
  Error,      ///< a part failed; the error was filled (and added to Errors())
  Constants,  ///< a block of constant cells was filled (ReadOptions::Constants, three-argument Next only)
};

/// How an encrypted workbook was opened (WorkbookReader::Decrypted).
enum class Decryption : std::uint8_t {
  None,             ///< the workbook is not encrypted
  DefaultPassword,  ///< encrypted with the spreadsheet's built-in default password, which opens without asking
  Password,         ///< encrypted, and opened with ReadOptions::Password
};

/// "none", "defaultPassword", "password": the names the tool and the Python
/// module show.
FTOK_EXPORT std::string_view DecryptionName(Decryption decryption) noexcept;

/// How to read: the password of an encrypted workbook, and limits no real
/// workbook reaches; past a limit a part is refused (a part error with
/// ErrorReason::TooLarge or FormulaTooLong) and the rest is read.
struct ReadOptions {
  /// The password (UTF-8) that opens an encrypted workbook: an .xls (XOR
  /// obfuscation, RC4, RC4 CryptoAPI) or an .xlsx, .xlsm or .xlsb in an
  /// encrypted package (Standard or Agile encryption). Empty: none. Ignored
  /// for a workbook that is not encrypted. The built-in default password is
  /// tried whatever this holds. Decrypted bytes stay in memory, under the
  /// limits below.
  std::string Password;
  /// Inflated bytes of one part (a sheet, or a binary stream).
  std::uint64_t MaxPartBytes = std::uint64_t{4} << 30;
  /// Inflated bytes of all the parts of one workbook together.
  std::uint64_t MaxWorkbookBytes = std::uint64_t{16} << 30;
  /// Bytes of one formula's text (a spreadsheet allows 8192 characters).
  std::uint64_t MaxFormulaBytes = std::uint64_t{1} << 20;
  /// Bytes of formula text a sheet keeps at once to give formulas to later
  /// cells (shared-formula masters).
  std::uint64_t MaxKeptBytes = std::uint64_t{64} << 20;
  /// Also hand out where the constant cells are and what they hold
  /// (ConstantBlock, through the three-argument Next): for checks that look
  /// for a number typed among formulas. Off, the reader skips such cells as
  /// it always has; on, a constant costs its position, its type and a
  /// number's or boolean's value, never a text (shared strings are still
  /// not read).
  bool Constants = false;
};

/// The file cannot be read as a workbook at all: not a zip, truncated, an
/// encrypted or legacy file, or no readable workbook part. The message names
/// the file and says why.
class FTOK_EXPORT WorkbookError : public std::runtime_error {
 public:
  WorkbookError(ErrorReason reason, const std::string& message) : std::runtime_error(message), FReason(reason) {}
  ErrorReason Reason() const noexcept { return FReason; }

 private:
  ErrorReason FReason;
};

/// Reads one workbook. Opening reads the package directory, the workbook part
/// and its relationships; each Next() reads on to the next formula.
/// How messages name a workbook read from standard input ("-" on a command
/// line).
inline constexpr std::string_view kStandardInputName = "standard input";

/// Reads standard input to its end, no more than Options.MaxWorkbookBytes:
/// the bytes of a workbook given as "-", for WorkbookReader::FromBytes.
/// @throws WorkbookError naming "standard input" when it cannot be read or
/// holds more than that.
FTOK_EXPORT std::string ReadStandardInput(const ReadOptions& Options);

class FTOK_EXPORT WorkbookReader {
 public:
  /// @throws WorkbookError when the file cannot be read as a workbook.
  explicit WorkbookReader(const std::string& path, ReadOptions options = {});
  /// Reads a workbook held in memory. The bytes are lent: they must outlive
  /// the reader. displayName stands for the file in messages.
  /// @throws WorkbookError when the bytes cannot be read as a workbook.
  static std::unique_ptr<WorkbookReader> FromBytes(std::string_view bytes, std::string displayName,
                                                   ReadOptions options = {});
  ~WorkbookReader();
  WorkbookReader(const WorkbookReader&) = delete;
  WorkbookReader& operator=(const WorkbookReader&) = delete;

  /// The sheets in workbook order, sheets whose part is missing included.
  /// An OpenDocument spreadsheet names its sheets only as it goes: for one,
  /// these are the sheets read so far.
  const std::vector<SheetInfo>& Sheets() const noexcept;

  /// The format the workbook is in, told from its bytes: it decides the
  /// sheets' size (256 columns by 65,536 rows for .xls).
  WorkbookFormat Format() const noexcept;

  /// Fills record with the next formula, in workbook order: defined names
  /// first, then each sheet's cells in document order followed by its
  /// conditional-format and data-validation rules (in document order). False
  /// at the end. A shared-formula cell that comes before its group's master
  /// follows the master. A part that fails is added to Errors() (after the
  /// records read from it) and reading goes on with the next.
  bool Next(FormulaRecord& record);

  /// As Next(record), and hands each part error out once, in its place among
  /// the records: right after the last record read from the failing part.
  ReadEvent Next(FormulaRecord& record, PartError& error);

  /// As Next(record, error), and with ReadOptions::Constants also hands out
  /// blocks of constant cells (ReadEvent::Constants) in their place among
  /// the records. The other two forms pass over the blocks.
  ReadEvent Next(FormulaRecord& record, PartError& error, ConstantBlock& constants);

  /// The tables of the workbook's sheets, in sheet order; known once open
  /// (for OpenDocument, its database ranges, known once its content has
  /// been read). A table part that cannot be read is a part error and left
  /// out.
  const std::vector<TableInfo>& Tables() const noexcept;

  /// The workbook's external links (other workbooks, DDE and OLE links), in
  /// the order formulas number them; known once open.
  const std::vector<LinkInfo>& Links() const noexcept;

  /// Whether and how the workbook was decrypted; known once open.
  ftok::workbook::Decryption Decrypted() const noexcept;

  /// The parts that failed so far, in the order they failed.
  const std::vector<PartError>& Errors() const noexcept;

 private:
  struct State;
  explicit WorkbookReader(std::unique_ptr<State> state);
  ReadEvent Next(FormulaRecord& record, PartError& error, ConstantBlock* constants);
  std::unique_ptr<State> FState;
};

}  // namespace ftok::workbook
