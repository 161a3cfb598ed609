// OpenDocument spreadsheets: a zip package (.ods, .ots) whose content.xml
// holds every sheet, or the same content as one XML file (.fods). Either is
// streamed once through a ContentHandler; sheets become known as they come.

#include <array>
#include <string>
#include <vector>

#include <ftok/Utf.h>

#include "../Format.h"
#include "../Relationships.h"
#include "ContentHandler.h"

namespace ftok::workbook::detail {

namespace {

constexpr std::string_view kManifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr std::string_view kOpenDocument = "application/vnd.oasis.opendocument.";
constexpr std::string_view kSpreadsheet = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kSpreadsheetTemplate = "application/vnd.oasis.opendocument.spreadsheet-template";

// The "mimetype" member's first bytes: the package's kind.
std::string mimetype(zip_t* zip) {
  const zip_int64_t index = zip_name_locate(zip, "mimetype", 0);
  if (index < 0) return {};
  const auto input = ZipMemberInput(zip, index);
  std::array<char, 128> buffer{};
  const std::int64_t n = input->Read(buffer.data(), buffer.size());
  std::string kind(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!kind.empty() && (kind.back() == '\n' || kind.back() == '\r' || kind.back() == ' ')) kind.pop_back();
  return kind;
}

bool isSpreadsheet(std::string_view kind) { return kind == kSpreadsheet || kind == kSpreadsheetTemplate; }

void refuseOtherKinds(std::string_view kind, const Context& context) {
  if (isSpreadsheet(kind)) return;
  context.Refuse(ErrorReason::UnsupportedFormat,
                 "an OpenDocument file of another kind (" + std::string(kind) + "), not a spreadsheet");
}

class ManifestHandler : public XmlHandler {
 public:
  void Start(std::string_view uri, std::string_view local, const XML_Char**) override {
    if (uri == kManifest && local == "encryption-data") Encrypted = true;
  }
  void End(std::string_view, std::string_view) override {}
  void Text(std::string_view) override {}
  bool Encrypted = false;
};

// The sheet names settings.xml lists (LibreOffice writes each sheet's view
// settings there, under "Tables"), known before the content names them.
class SettingsHandler : public XmlHandler {
 public:
  void Start(std::string_view uri, std::string_view local, const XML_Char** attributes) override {
    if (uri != kConfig) return;
    ++FDepth;
    const std::string_view name = Attribute(attributes, "name", kConfig);
    if (local == "config-item-map-named" && name == "Tables" && FTables == 0) FTables = FDepth;
    if (local == "config-item-map-entry" && FTables != 0 && FDepth == FTables + 1 && Sheets.size() < kMaxSheets) {
      if (auto sheet = ftok::FromUtf8(name); sheet && !sheet->empty()) Sheets.push_back(std::move(*sheet));
    }
  }
  void End(std::string_view uri, std::string_view) override {
    if (uri != kConfig) return;
    if (FDepth == FTables) FTables = 0;
    --FDepth;
  }
  void Text(std::string_view) override {}
  std::vector<std::u16string> Sheets;

 private:
  static constexpr std::string_view kConfig = "urn:oasis:names:tc:opendocument:xmlns:config:1.0";
  static constexpr std::size_t kMaxSheets = 65536;
  int FDepth = 0, FTables = 0;
};

class OdsReader : public FormatReader {
 public:
  OdsReader(ZipPtr zip, std::unique_ptr<Input> input, std::string part, Context& context,
            std::vector<std::u16string> knownSheets = {})
      : FZip(std::move(zip)), FInput(std::move(input)), FPart(std::move(part)), FContext(context),
        FKnownSheets(std::move(knownSheets)) {}

  bool Pump(Events& out) override {
    if (!FStream) {
      if (!FInput) return false;  // read already
      FHandler = std::make_unique<ContentHandler>(FPart, out, FContext.Options, FSheets, std::move(FKnownSheets),
                                                  &FTables);
      FStream = std::make_unique<PartStream>(std::move(FInput), FContext, *FHandler, false);
    }
    while (!out.Full()) {
      if (!FHandler->Drain()) return true;
      if (!FEnded && FStream->Pump()) continue;
      // What the document's end left waiting goes out before the end.
      FEnded = true;
      if (!FHandler->Drain()) return true;
      if (const std::string& error = FStream->Error(); !error.empty()) {
        const std::string text = FStream->Complete() ? error : error + "; the formulas after that point are missing";
        out.AddError(FPart, FStream->Reason(), FPart.empty() ? "the document " + text : text);
      }
      FStream.reset();
      FHandler.reset();
      return false;
    }
    return true;
  }

 private:
  ZipPtr FZip;  // null for a single file; outlives the member being read
  std::unique_ptr<Input> FInput;
  std::string FPart;
  Context& FContext;
  std::vector<std::u16string> FKnownSheets;
  std::unique_ptr<ContentHandler> FHandler;
  bool FEnded = false;  // the stream has ended
  std::unique_ptr<PartStream> FStream;
};

}  // namespace

bool IsOpenDocument(zip_t* zip) { return mimetype(zip).starts_with(kOpenDocument); }

std::unique_ptr<FormatReader> OpenOds(ZipPtr zip, Context& context) {
  refuseOtherKinds(mimetype(zip.get()), context);
  ManifestHandler manifest;
  ErrorReason reason;
  const std::string failure = ReadWholePart(zip.get(), "META-INF/manifest.xml", context, manifest, reason);
  if (manifest.Encrypted) {
    context.Refuse(ErrorReason::Encrypted,
                   "encrypted OpenDocument spreadsheet: remove its password (save a copy without one) to read its "
                   "formulas");
  }
  if (!failure.empty() && reason != ErrorReason::MissingPart) {
    context.Refuse(reason, "the manifest META-INF/manifest.xml " + failure);
  }
  const zip_int64_t index = FindPart(zip.get(), "content.xml");
  if (index < 0) context.Refuse(ErrorReason::MissingPart, "OpenDocument package without content.xml, its sheets");
  // The settings only help: a package without them, or with damaged ones, is read all the same.
  SettingsHandler settings;
  ReadWholePart(zip.get(), "settings.xml", context, settings, reason);
  auto input = ZipMemberInput(zip.get(), index);
  return std::make_unique<OdsReader>(std::move(zip), std::move(input), "content.xml", context,
                                     std::move(settings.Sheets));
}

bool IsFlatOpenDocument(std::string_view head) {
  if (head.find("urn:oasis:names:tc:opendocument:xmlns:office:1.0") == std::string_view::npos) return false;
  // The root element, past the declaration, comments and a document type.
  for (std::size_t at = head.find('<'); at != std::string_view::npos; at = head.find('<', at + 1)) {
    if (at + 1 < head.size() && (head[at + 1] == '?' || head[at + 1] == '!')) continue;
    const std::string_view name = head.substr(at + 1, head.find_first_of(" \t\r\n/>", at + 1) - at - 1);
    const auto colon = name.rfind(':');
    return (colon == std::string_view::npos ? name : name.substr(colon + 1)) == "document";
  }
  return false;
}

std::unique_ptr<FormatReader> OpenFods(std::unique_ptr<Input> input, std::string_view head, Context& context) {
  constexpr std::string_view kAttribute = "office:mimetype=\"";
  if (const auto at = head.find(kAttribute); at != std::string_view::npos) {
    const std::string_view rest = head.substr(at + kAttribute.size());
    refuseOtherKinds(rest.substr(0, rest.find('"')), context);
  }
  return std::make_unique<OdsReader>(nullptr, std::move(input), "", context);
}

}  // namespace ftok::workbook::detail
