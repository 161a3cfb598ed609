#pragma once
// The relationships of a zip package (Open Packaging Conventions), which the
// XML and the binary workbooks share: how the package names its workbook
// part, and how the workbook part names its sheets.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Package.h"

namespace ftok::workbook::detail {

struct Context;

struct Relationship {
  std::string Id, Type, Target;
  bool External = false;
};

/// One relationships part, in document order, found by id in constant time.
struct Relationships {
  std::vector<Relationship> Items;
  std::unordered_map<std::string, std::size_t> ById;  // the first of a repeated id

  /// nullptr when no relationship has the id.
  const Relationship* Find(const std::string& id) const;
};

/// Reads the relationships part of source ("xl/workbook.xml" reads
/// "xl/_rels/workbook.xml.rels"); refuses the workbook when it is missing or
/// damaged, since without it no sheet can be found.
Relationships ReadRelationshipsOf(zip_t* zip, const std::string& source, Context& context);

/// The same without refusing: failure says why it could not be read ("is
/// missing" for a part without relationships), empty when it could.
Relationships ReadRelationshipsOf(zip_t* zip, const std::string& source, Context& context, std::string& failure,
                                  ErrorReason& reason);

/// The last segment of a relationship type, the same in the transitional and
/// strict forms: ".../officeDocument", ".../worksheet".
std::string_view TypeName(std::string_view type);

/// "worksheet", "chartsheet", "dialogsheet" or "macrosheet" for a sheet
/// relationship's type; empty for any other.
std::string_view SheetType(std::string_view type);

/// The package's workbook part, from "_rels/.rels"; refuses the workbook
/// when there is none.
std::string FindWorkbookPart(zip_t* zip, Context& context);

/// Reads a whole small XML part through a handler: the failure's text, or
/// empty, and its reason.
std::string ReadWholePart(zip_t* zip, const std::string& part, Context& context, XmlHandler& handler,
                          ErrorReason& reason);

}  // namespace ftok::workbook::detail
