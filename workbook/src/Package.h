#pragma once
// The package side of a workbook: zip members streamed through expat.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <expat.h>
#include <zip.h>

namespace ftok::workbook::detail {

struct ZipClose {
  void operator()(zip_t* zip) const noexcept { zip_discard(zip); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipClose>;

/// Receives the elements of one part. Names arrive split into namespace URI
/// (empty when none) and local name.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void Start(std::string_view uri, std::string_view local, const XML_Char** attributes) = 0;
  virtual void End(std::string_view uri, std::string_view local) = 0;
  virtual void Text(std::string_view text) = 0;

  /// Set by a handler to stop the parse; the part then fails with this text.
  std::string Failure;
};

/// The value of an attribute without a namespace, or of one in namespace uri.
std::string_view Attribute(const XML_Char** attributes, std::string_view local, std::string_view uri = {});

/// "xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml";
/// an absolute target starts from the package's root. Empty when the target
/// climbs above the root.
std::string ResolveTarget(std::string_view source, std::string_view target);
/// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
std::string RelationshipsOf(std::string_view part);

/// The index of a part in the zip, matched exactly and then ignoring case as
/// part names do; -1 when there is none.
zip_int64_t FindPart(zip_t* zip, const std::string& part);

/// One part inflated a chunk at a time and fed to expat, which refuses
/// document type declarations and so never expands or fetches an entity.
class PartStream {
 public:
  PartStream(zip_t* zip, zip_int64_t index, std::uint64_t limit, XmlHandler& handler);
  ~PartStream();
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  /// Inflates and parses the next chunk. False once the part has ended or
  /// failed; Error() is then empty or says why.
  bool Pump();
  const std::string& Error() const noexcept { return FError; }
  /// Whether all the part was read, even if Error() says it is damaged.
  bool Complete() const noexcept { return FComplete; }

 private:
  void Fail(std::string message);
  void Seen();   // an event: expat has finished a token
  void Check();  // stops the parse once the handler has failed

  zip_file_t* FFile = nullptr;
  XML_Parser FParser = nullptr;
  XmlHandler& FHandler;
  std::uint64_t FLimit;
  std::uint64_t FRead = 0;
  std::uint64_t FLastEvent = 0;
  bool FDone = false;
  bool FComplete = false;
  std::string FError;
};

}  // namespace ftok::workbook::detail
