#pragma once
// The seam between the reader's front (WorkbookReader, Workbook.cpp) and its
// back ends, one per file format. The front opens the file, tells the format
// from its first bytes and hands out what a back end reads; a back end knows
// one format and nothing of the others.
//
// To add a format: write a FormatReader for it in its own folder under src/,
// an Open function below, and a line in Workbook.cpp's openFormat that
// recognises its bytes.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <ftok/Workbook.h>

#include "Package.h"

namespace ftok::workbook::detail {

/// The workbook's bytes: a file by path, or bytes lent by the caller.
struct Source {
  std::string File;       ///< stands for the workbook in messages
  std::string Path;       ///< the file; empty when the bytes are lent
  std::string_view Bytes; ///< the lent bytes, when Path is empty
  std::string Head;       ///< the first bytes (up to 4 KiB), for telling formats apart
};

/// What every back end shares while reading one workbook: the file's name
/// for messages, the limits, and the bytes inflated so far.
struct Context {
  std::string File;
  ReadOptions Options;
  /// Inflated (or read) bytes of every part so far, against
  /// Options.MaxWorkbookBytes. A PartStream adds to it as it reads.
  std::uint64_t Inflated = 0;
  /// How the workbook was decrypted; set by the back end that decrypts it.
  Decryption Decrypted = Decryption::None;

  /// Throws the WorkbookError that refuses the whole file: "FILE: why".
  [[noreturn]] void Refuse(ErrorReason reason, std::string_view why) const;
};

/// What one record may repeat from its file: every record of a sheet
/// carries the sheet's name, every rule its range list. Longer than these a
/// name or list is damage (no spreadsheet makes one) and a part error, so
/// the records stay in proportion to the file.
inline constexpr std::size_t kMaxSheetNameBytes = 1024;
inline constexpr std::size_t kMaxRangeListBytes = std::size_t{1} << 16;
/// Range-list bytes the rules of one part may carry in all (a list of
/// 60 KB given to 20,000 rules would be a gigabyte of records).
inline constexpr std::uint64_t kMaxRepeatedRangeBytes = std::uint64_t{64} << 20;
/// Sheets one workbook may list.
inline constexpr std::size_t kMaxSheets = std::size_t{1} << 16;

/// The name of a sheet that stands alone in its file (an Excel 2 to 4 sheet,
/// a SYLK file): the file's own name, as the spreadsheet names it ("BUDGET"
/// for "C:\\old\\BUDGET.XLS"); "Sheet1" when that leaves nothing.
std::u16string SheetNameOfFile(std::string_view file);

/// Fills a record's Formula from its Stored text: without the "_xlfn.",
/// "_xlws." and "_xlpm." prefixes.
void SetDisplay(FormulaRecord& record);

/// Records and part errors in the order they were read, waiting for the
/// front to hand them out. Records, and the text buffers they hold, serve
/// again once handed out, so a sheet's formulas cost no allocations once the
/// first ones have been read.
///
/// Back ends stop reading once Full(): that keeps memory flat whatever a
/// workbook holds (a shared formula of a megabyte given to a thousand cells
/// is never a gigabyte of records).
class Events {
 public:
  explicit Events(const Context& context) : FContext(context) {}

  /// A cleared record at the end of the queue, to fill.
  FormulaRecord& AddRecord();
  /// A part error after the records added so far. The message is
  /// "FILE: PART TEXT" (or "FILE: TEXT" for an empty part). A part's first
  /// kMaxPartErrors are kept; the rest are counted, for Finish.
  void AddError(std::string part, ErrorReason reason, std::string_view text);
  /// A constant cell after the records added so far (with
  /// ReadOptions::Constants; back ends call it only then). Cells of one
  /// sheet between two records share a block.
  void AddConstant(std::string_view sheet, std::int32_t row, std::int32_t column, ValueType type,
                   double value = std::numeric_limits<double>::quiet_NaN());

  /// The back end has ended: one error per part that had more than
  /// kMaxPartErrors, with how many more it had.
  void Finish();

  static constexpr std::size_t kMaxPartErrors = 200;

  /// Enough is waiting: the back end should return from Pump.
  bool Full() noexcept;
  bool Empty() const noexcept {
    return FHead == FSize && FErrorHead == FErrors.size() && FBlockHead == FBlockSize;
  }

  /// The next event, in the order added. Without constants, blocks of
  /// constant cells are passed over.
  ReadEvent Take(FormulaRecord& record, PartError& error, ConstantBlock* constants = nullptr);

  /// Records waiting, and their text bytes, for the bounds' tests.
  std::size_t Waiting() const noexcept { return FSize - FHead; }

 private:
  struct QueuedError {
    std::size_t After;  // records added before it, in all
    std::size_t Order;  // among errors and blocks
    PartError Error;
  };
  struct QueuedBlock {
    std::size_t After = 0, Order = 0;
    ConstantBlock Block;
  };
  void Count();  // adds the last record's text to FBytes once it is filled

  const Context& FContext;
  std::vector<FormulaRecord> FRecords;
  std::size_t FHead = 0, FSize = 0;
  std::size_t FAdded = 0, FTaken = 0;  // records, in all
  std::size_t FBytes = 0;              // text bytes of the waiting records counted so far
  bool FUncounted = false;             // the last record added is not yet in FBytes
  std::vector<QueuedError> FErrors;
  std::size_t FErrorHead = 0;
  // Blocks of constant cells; like records, their storage serves again.
  std::vector<QueuedBlock> FBlocks;
  std::size_t FBlockHead = 0, FBlockSize = 0;
  std::size_t FConstants = 0;  // constant cells waiting
  std::size_t FOrder = 0;      // errors and blocks added, in all
  struct PartCount {
    std::size_t Errors = 0;
    ErrorReason First = ErrorReason::DamagedRecord;  // of those past the limit
  };
  std::map<std::string, PartCount> FPartErrors;
  std::vector<std::string> FOverParts;  // in the order each passed the limit
};

/// The rectangles that array formulas and data tables cover, in a sheet
/// read row by row: the cells they cover hold values that the formula gives
/// (the XML formats store them as plain values), so they are no constants.
class CoveredCells {
 public:
  /// Rows and columns 1-based, inclusive.
  void Add(std::int64_t top, std::int64_t left, std::int64_t bottom, std::int64_t right);
  /// Whether a cell is covered; forgets rectangles above row, since rows only
  /// grow.
  bool Covers(std::int64_t row, std::int64_t column);
  void Clear() noexcept { FRects.clear(); }

 private:
  struct Rect {
    std::int64_t Top, Left, Bottom, Right;
  };
  std::vector<Rect> FRects;
};

/// One format's reader. Opening (its Open function) reads what it needs to
/// know the sheets and throws WorkbookError when the file cannot be read at
/// all; each Pump reads on.
class FormatReader {
 public:
  virtual ~FormatReader() = default;

  /// The sheets in workbook order, known once open (for OpenDocument, as
  /// they are read).
  const std::vector<SheetInfo>& Sheets() const noexcept { return FSheets; }

  /// Reads on, adding records and part errors to out, until out is Full()
  /// or the workbook has ended. False once nothing more will come (what was
  /// added before is still handed out).
  virtual bool Pump(Events& out) = 0;

  /// The tables and external links, known once open.
  const std::vector<TableInfo>& Tables() const noexcept { return FTables; }
  const std::vector<LinkInfo>& Links() const noexcept { return FLinkInfos; }

 protected:
  std::vector<SheetInfo> FSheets;
  std::vector<TableInfo> FTables;
  std::vector<LinkInfo> FLinkInfos;
};

/// A DDE link's formula as the spreadsheet displays it: each "[n]!item"
/// whose link n is a DDE link becomes "app|topic!item" (each part quoted
/// when it needs quotes, the item's "_xlbgnm." prefix dropped). Strings and
/// quoted sheet names are passed over. False when nothing changed.
bool ShowDdeLinks(std::u16string& formula, const std::vector<LinkInfo>& links);

/// The link a binary workbook's supporting link (SupBook) names by its
/// path: an encoded file path ("\x01" and the drive, folder and parent
/// marks) or a plain one, or a DDE link's "application\x03topic".
LinkInfo LinkFromVirtualPath(std::u16string_view path, const std::vector<std::u16string>& sheets,
                             std::uint32_t index);
/// The defined names local to each sheet, for the binary formats' formulas:
/// a workbook-wide name used on a sheet that has a name of the same spelling
/// is written "[0]!Name", as the XML formats write it, so the two stay
/// apart (=[0]!Rate - Rate).
class LocalNames {
 public:
  void Add(std::uint32_t sheet, std::u16string_view name);
  bool Shadows(std::uint32_t sheet, std::u16string_view name) const;

 private:
  static std::u16string Key(std::uint32_t sheet, std::u16string_view name);
  std::unordered_set<std::u16string> FKeys;
};

/// A name of such a link (ExternName, with its flags): an OLE link's item
/// makes the link an OLE one.
void AddLinkName(LinkInfo& link, std::u16string_view name, std::uint16_t flags);

// The back ends. Each refuses (Context::Refuse) a file it cannot read at all.

/// Office Open XML workbooks (.xlsx, .xlsm, .xltx, .xltm): an open zip and
/// its workbook part (FindWorkbookPart).
std::unique_ptr<FormatReader> OpenXlsx(ZipPtr zip, std::string workbookPart, Context& context);

/// Whether an open zip is an OpenDocument package (it has a "mimetype" member).
bool IsOpenDocument(zip_t* zip);
/// OpenDocument spreadsheets (.ods, .ots): an open zip that IsOpenDocument.
std::unique_ptr<FormatReader> OpenOds(ZipPtr zip, Context& context);
/// Whether the first bytes are those of a single-file OpenDocument (.fods):
/// XML whose root is the office namespace's "document".
bool IsFlatOpenDocument(std::string_view head);
/// A single-file OpenDocument spreadsheet (.fods): its bytes.
std::unique_ptr<FormatReader> OpenFods(std::unique_ptr<Input> input, std::string_view head, Context& context);

/// Binary workbooks (.xlsb): an open zip and its workbook part, as for
/// .xlsx.
std::unique_ptr<FormatReader> OpenXlsb(ZipPtr zip, std::string workbookPart, Context& context);

/// A workbook package held in memory (an .xlsx, .xlsm or .xlsb decrypted
/// from an OLE compound file): its back end, which owns the bytes. Refuses
/// bytes that are no such package.
std::unique_ptr<FormatReader> OpenDecryptedPackage(std::string bytes, Context& context);

/// Legacy binary workbooks (.xls: BIFF8, BIFF5/7, decrypted when FILEPASS
/// says they are encrypted) and whatever else an OLE compound file holds: an
/// encrypted package is decrypted and read as the workbook inside, a file
/// without a workbook stream is no workbook.
std::unique_ptr<FormatReader> OpenXls(const Source& source, Context& context);
/// Whether the first bytes are a BIFF BOF record: a workbook or sheet
/// stream with no compound file around it (Excel 2 to 4 wrote no other
/// kind; some programs write BIFF5 so).
bool IsBiffStream(std::string_view head);
/// Such a stream: BIFF2, BIFF3 and BIFF4 worksheets, BIFF4 workbooks, and
/// BIFF5 to BIFF8 workbook streams.
std::unique_ptr<FormatReader> OpenBiffStream(const Source& source, Context& context);

/// Whether the first bytes are a SYLK file's: its ID record.
bool IsSylk(std::string_view head);
/// A SYLK file (.slk): one sheet, its formulas turned from R1C1 to A1 form.
std::unique_ptr<FormatReader> OpenSylk(const Source& source, Context& context);
/// A SYLK formula (R1C1, without "=") in A1 form, "=" first, from the
/// 0-based cell: for tests.
std::u16string SylkToA1(std::u16string_view formula, std::uint32_t row, std::uint32_t column);

}  // namespace ftok::workbook::detail
