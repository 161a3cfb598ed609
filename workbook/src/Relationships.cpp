#include "Relationships.h"

#include "Format.h"

namespace ftok::workbook::detail {

namespace {

class RelationshipsHandler : public XmlHandler {
 public:
  explicit RelationshipsHandler(Relationships& out) : FOut(out) {}
  void Start(std::string_view, std::string_view local, const XML_Char** attributes) override {
    if (local != "Relationship") return;
    FOut.Items.push_back({std::string(Attribute(attributes, "Id")), std::string(Attribute(attributes, "Type")),
                          std::string(Attribute(attributes, "Target")),
                          Attribute(attributes, "TargetMode") == "External"});
    FOut.ById.try_emplace(FOut.Items.back().Id, FOut.Items.size() - 1);
  }
  void End(std::string_view, std::string_view) override {}
  void Text(std::string_view) override {}

 private:
  Relationships& FOut;
};

}  // namespace

const Relationship* Relationships::Find(const std::string& id) const {
  const auto found = ById.find(id);
  return found == ById.end() ? nullptr : &Items[found->second];
}

std::string ReadWholePart(zip_t* zip, const std::string& part, Context& context, XmlHandler& handler,
                          ErrorReason& reason) {
  const zip_int64_t index = FindPart(zip, part);
  reason = ErrorReason::MissingPart;
  if (index < 0) return "is missing";
  PartStream stream(ZipMemberInput(zip, index), context, handler);
  while (stream.Pump()) {
  }
  reason = stream.Reason();
  return stream.Error();
}

Relationships ReadRelationshipsOf(zip_t* zip, const std::string& source, Context& context, std::string& failure,
                                  ErrorReason& reason) {
  Relationships rels;
  RelationshipsHandler handler(rels);
  failure = ReadWholePart(zip, RelationshipsOf(source), context, handler, reason);
  return rels;
}

Relationships ReadRelationshipsOf(zip_t* zip, const std::string& source, Context& context) {
  const std::string part = RelationshipsOf(source);
  std::string failure;
  ErrorReason reason;
  Relationships rels = ReadRelationshipsOf(zip, source, context, failure, reason);
  if (!failure.empty()) {
    context.Refuse(reason, source.empty() ? part + " " + failure + "; it names the workbook part"
                                          : "the workbook's relationships " + part + " " + failure);
  }
  return rels;
}

std::string_view TypeName(std::string_view type) {
  const auto slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

std::string_view SheetType(std::string_view type) {
  const std::string_view name = TypeName(type);
  if (name == "worksheet" || name == "chartsheet" || name == "dialogsheet") return name;
  if (name == "xlMacrosheet" || name == "xlIntlMacrosheet") return "macrosheet";
  return {};
}

std::string FindWorkbookPart(zip_t* zip, Context& context) {
  const Relationships package = ReadRelationshipsOf(zip, "", context);
  for (const Relationship& r : package.Items) {
    if (TypeName(r.Type) != "officeDocument" || r.External) continue;
    if (std::string part = ResolveTarget("", r.Target); !part.empty()) return part;
  }
  context.Refuse(ErrorReason::MissingPart, "no workbook part: _rels/.rels has no officeDocument relationship");
}

}  // namespace ftok::workbook::detail
