// Office Open XML workbooks: the package's relationships lead to the
// workbook part, which names the sheets and holds the defined names; each
// sheet part is streamed through a SheetHandler.

#include <charconv>
#include <unordered_set>

#include "../Format.h"
#include "../Relationships.h"
#include "Parts.h"
#include "SheetHandler.h"

namespace ftok::workbook::detail {

namespace {

class WorkbookHandler : public XmlHandler {
 public:
  struct Sheet {
    std::string Name, RelationshipId;
    SheetVisibility Visibility = SheetVisibility::Visible;
  };
  struct Name {
    std::string Name, LocalSheetId, Text;
    bool Hidden = false;
  };

  explicit WorkbookHandler(std::uint64_t maxText) : FMaxText(maxText) {}

  void Start(std::string_view uri, std::string_view local, const XML_Char** attributes) override {
    if (!IsMainNamespace(uri)) return;
    if (local == "externalReference") {
      for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        const std::string_view name(a[0]);
        const auto space = name.find(' ');
        if (space != std::string_view::npos && name.substr(space + 1) == "id" &&
            IsRelationshipNamespace(name.substr(0, space)) && ExternalReferences.size() < kMaxTables) {
          ExternalReferences.emplace_back(a[1]);
        }
      }
    } else if (local == "sheet") {
      std::string_view id;
      for (const XML_Char** a = attributes; a[0] != nullptr && id.empty(); a += 2) {
        const std::string_view name(a[0]);
        const auto space = name.find(' ');
        if (space != std::string_view::npos && name.substr(space + 1) == "id" &&
            IsRelationshipNamespace(name.substr(0, space))) {
          id = a[1];
        }
      }
      const std::string_view state = Attribute(attributes, "state");
      Sheets.push_back({std::string(Attribute(attributes, "name")), std::string(id),
                        state == "veryHidden" ? SheetVisibility::VeryHidden
                        : state == "hidden"   ? SheetVisibility::Hidden
                                              : SheetVisibility::Visible});
    } else if (local == "definedName") {
      Names.push_back({std::string(Attribute(attributes, "name")),
                       std::string(Attribute(attributes, "localSheetId")),
                       {},
                       Attribute(attributes, "hidden") == "1" || Attribute(attributes, "hidden") == "true"});
      FCapturing = true;
    }
  }
  void End(std::string_view, std::string_view) override { FCapturing = false; }
  void Text(std::string_view text) override {
    if (!FCapturing) return;
    if (Names.back().Text.size() + text.size() > FMaxText) {
      Failure = "holds a defined name longer than " + std::to_string(FMaxText) + " bytes, which is refused";
      FailureReason = ErrorReason::FormulaTooLong;
      return;
    }
    Names.back().Text += text;
  }

  std::vector<Sheet> Sheets;
  std::vector<Name> Names;
  std::vector<std::string> ExternalReferences;  // relationship ids of the links, [1] first

 private:
  std::uint64_t FMaxText;
  bool FCapturing = false;
};

class XlsxReader : public FormatReader {
 public:
  XlsxReader(ZipPtr zip, Context& context) : FZip(std::move(zip)), FContext(context) {}

  void Open(std::string workbookPart) {
    FWorkbookPart = std::move(workbookPart);
    FWorkbook = std::make_unique<WorkbookHandler>(FContext.Options.MaxFormulaBytes);
    ErrorReason reason;
    if (const std::string failure = ReadWholePart(FZip.get(), FWorkbookPart, FContext, *FWorkbook, reason);
        !failure.empty()) {
      FContext.Refuse(reason, "the workbook part " + FWorkbookPart + " " + failure);
    }
    const Relationships rels = ReadRelationshipsOf(FZip.get(), FWorkbookPart, FContext);
    for (const auto& sheet : FWorkbook->Sheets) {
      SheetInfo info{sheet.Name, {}, {}, sheet.Visibility};
      if (const Relationship* r = rels.Find(sheet.RelationshipId); r != nullptr && !r->External) {
        info.Type = SheetType(r->Type);
        info.International = TypeName(r->Type) == "xlIntlMacrosheet";
        if (!info.Type.empty()) info.Part = ResolveTarget(FWorkbookPart, r->Target);
      }
      FSheets.push_back(std::move(info));
    }
    KeptBudget budget;
    ReadXlsxTables(FZip.get(), FSheets, FContext, FTables, FProblems, budget);
    ReadXlsxLinks(FZip.get(), FWorkbookPart, rels, FWorkbook->ExternalReferences, FContext, FLinkInfos, FProblems,
                  budget);
  }

  bool Pump(Events& out) override {
    for (PartProblem& problem : FProblems) out.AddError(problem.Part, problem.Reason, problem.Text);
    FProblems.clear();
    while (!out.Full()) {
      if (FWorkbook) {
        AddNames(out);
        continue;
      }
      if (!FStream && !OpenNextSheet(out)) return false;
      if (FStream->Pump()) continue;
      // The part has ended: its rules and how it ended go out after its cells.
      if (const std::string& error = FStream->Error(); !error.empty()) {
        out.AddError(FStreamPart, FStream->Reason(),
                     FStream->Complete() ? error : error + "; the formulas after that point are missing");
      }
      if (std::string orphans = FHandler->Finish(); !orphans.empty()) {
        out.AddError(FStreamPart, ErrorReason::BadReference, orphans);
      }
      FStream.reset();
      FHandler.reset();
    }
    return true;
  }

 private:
  // Hands out the defined names, as many as fit; the handler goes once all
  // have.
  void AddNames(Events& out) {
    while (FNextName < FWorkbook->Names.size() && !out.Full()) {
      auto& name = FWorkbook->Names[FNextName++];
      if (name.Text.empty()) continue;
      FormulaRecord& record = out.AddRecord();
      record.Kind = FormulaKind::Name;
      record.Name = name.Name;
      record.Hidden = name.Hidden;
      if (!name.LocalSheetId.empty()) {
        std::size_t index = 0;
        const auto [end, ec] =
            std::from_chars(name.LocalSheetId.data(), name.LocalSheetId.data() + name.LocalSheetId.size(), index);
        if (ec == std::errc() && end == name.LocalSheetId.data() + name.LocalSheetId.size() && index < FSheets.size()) {
          record.Sheet = FSheets[index].Name;
        } else {
          out.AddError(FWorkbookPart, ErrorReason::BadReference,
                       "gives the defined name \"" + name.Name + "\" the sheet number " + name.LocalSheetId +
                           ", which no sheet has; the name is read as workbook-wide");
        }
      }
      SetFormula(record, name.Text);
    }
    if (FNextName == FWorkbook->Names.size()) FWorkbook.reset();
  }

  // Opens the next sheet's part; false when there is none left.
  bool OpenNextSheet(Events& out) {
    while (FNextSheet < FSheets.size()) {
      const SheetInfo& sheet = FSheets[FNextSheet++];
      if (sheet.Part.empty()) {
        out.AddError(FWorkbookPart, ErrorReason::MissingPart,
                     "names the sheet \"" + sheet.Name + "\", but no sheet relationship gives its part");
        continue;
      }
      const zip_int64_t index = FindPart(FZip.get(), sheet.Part);
      if (index < 0) {
        out.AddError(sheet.Part, ErrorReason::MissingPart,
                     "is missing from the package (the part of sheet \"" + sheet.Name + "\")");
        continue;
      }
      // A part is read once: sheets that share one would only read it again.
      if (!FPartsRead.insert(index).second) {
        out.AddError(FWorkbookPart, ErrorReason::BadReference,
                     "names the sheet \"" + sheet.Name + "\" with the part " + sheet.Part +
                         ", which an earlier sheet has; it is not read again");
        continue;
      }
      FHandler = std::make_unique<SheetHandler>(sheet.Name, out, FContext.Options);
      FStream = std::make_unique<PartStream>(ZipMemberInput(FZip.get(), index), FContext, *FHandler);
      FStreamPart = sheet.Part;
      return true;
    }
    return false;
  }

  ZipPtr FZip;
  Context& FContext;
  std::string FWorkbookPart;
  std::unique_ptr<WorkbookHandler> FWorkbook;  // until its names have gone out
  std::size_t FNextName = 0;
  std::size_t FNextSheet = 0;
  std::unordered_set<zip_int64_t> FPartsRead;
  std::unique_ptr<SheetHandler> FHandler;
  std::unique_ptr<PartStream> FStream;
  std::string FStreamPart;
  std::vector<PartProblem> FProblems;  // of the tables and links, given out first
};

}  // namespace

std::unique_ptr<FormatReader> OpenXlsx(ZipPtr zip, std::string workbookPart, Context& context) {
  auto reader = std::make_unique<XlsxReader>(std::move(zip), context);
  reader->Open(std::move(workbookPart));
  return reader;
}

}  // namespace ftok::workbook::detail
