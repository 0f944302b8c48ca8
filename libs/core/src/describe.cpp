// Descriptions registry, their JSON form, name rules and refusal wording.
#include "qv/core/describe.h"

#include "qv/core/all_records.h"
#include "qv/core/debug_quote.h"

#include "messages.h"

namespace qv::desc {

const TypeDesc* Registry::find(std::string_view full_path) const {
  auto it = by_path_.find(full_path);
  return it == by_path_.end() ? nullptr : it->second;
}

const TypeDesc* Registry::find_by_name(std::string_view name) const {
  for (const auto& t : types_)
    if (t->name == name || t->full_path() == name) return t.get();
  return nullptr;
}

Registry& global_registry() {
  static Registry r;
  static const bool filled = (qv::core::register_all_records(r), true);
  (void)filled;
  return r;
}

std::string camel_field(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out.push_back(c);
  }
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

std::string camel_variant(std::string_view pascal) {
  std::string out(pascal);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

namespace {

std::string list_names(const std::vector<std::string>& accepted) {
  if (accepted.empty()) return std::string(core::msg::kNoVariants);
  if (accepted.size() == 1) return core::msg::expected_name(accepted[0]);
  if (accepted.size() == 2) return core::msg::expected_either(accepted[0], accepted[1]);
  std::string s(core::msg::kExpectedOneOf);
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) s += ", ";
    s += "`" + accepted[i] + "`";
  }
  return s;
}

}  // namespace

std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::Type::Null: return std::string(core::msg::kNullWord);
    case Json::Type::Bool: return core::msg::boolean_word(v.as_bool());
    case Json::Type::Int: return core::msg::integer_word(std::to_string(v.as_int()));
    case Json::Type::Uint: return core::msg::integer_word(std::to_string(v.as_uint()));
    case Json::Type::Double: {
      std::string s;
      write_json_double(v.as_double(), s);
      return core::msg::float_word(s);
    }
    case Json::Type::String: return core::msg::string_word(qv::text::debug_quote(v.as_string()));
    case Json::Type::Array: return std::string(core::msg::kSequenceWord);
    case Json::Type::Object: return std::string(core::msg::kMapWord);
  }
  return std::string(core::msg::kValueWord);
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return core::msg::invalid_type(unexpected(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return core::msg::invalid_value(unexpected(v), expected);
}

std::string missing_field(std::string_view key) { return core::msg::missing_field(key); }

std::string duplicate_field(std::string_view key) { return core::msg::duplicate_field(key); }

std::string unknown_variant(std::string_view got, const std::vector<std::string>& accepted) {
  return core::msg::unknown_variant(got, list_names(accepted));
}

std::string invalid_length(std::size_t got, std::string_view expected) {
  return core::msg::invalid_length(got, expected);
}

std::string elements(std::size_t n) { return core::msg::elements(n); }

std::string_view fewer_elements() { return core::msg::kFewerElements; }

Json canonical_members(const Json& j) {
  if (j.is_array()) {
    JsonArray out;
    out.reserve(j.as_array().size());
    for (const auto& e : j.as_array()) out.push_back(canonical_members(e));
    return Json(std::move(out));
  }
  if (!j.is_object()) return j;
  std::map<std::string, const Json*> last;  // std::string compares byte by byte
  for (const auto& [k, v] : j.as_object()) last[k] = &v;
  JsonObject out;
  out.reserve(last.size());
  for (const auto& [k, v] : last) out.emplace_back(k, canonical_members(*v));
  return Json(std::move(out));
}

Json to_json(const TypeExpr& e) {
  using K = TypeExpr::Kind;
  Json j = Json::object();
  switch (e.kind) {
    case K::Bool: j.push("primitive", "bool"); break;
    case K::Int: j.push("primitive", std::string(e.is_signed ? "i" : "u") + std::to_string(e.width)); break;
    case K::Float: j.push("primitive", "f" + std::to_string(e.width)); break;
    case K::Text: j.push("primitive", "string"); break;
    case K::Json: j.push("primitive", "json"); break;
    case K::Ref: {
      Json r = Json::object();
      r.push("path", e.path);
      r.push("place", e.place);
      Json args = Json::array();
      for (const auto& a : e.args) args.push_back(to_json(a));
      r.push("args", std::move(args));
      j.push("reference", std::move(r));
      break;
    }
    case K::List: j.push("list", to_json(e.args.at(0))); break;
    case K::Map: {
      Json m = Json::object();
      m.push("key", to_json(e.args.at(0)));
      m.push("value", to_json(e.args.at(1)));
      j.push("map", std::move(m));
      break;
    }
    case K::Nullable: j.push("nullable", to_json(e.args.at(0))); break;
  }
  return j;
}

namespace {

Json field_json(const FieldDesc& f, bool named) {
  Json j = Json::object();
  if (named) j.push("name", f.name);
  j.push("doc", f.doc);
  j.push("type", to_json(f.type));
  j.push("deprecation", f.deprecation);
  Json a = Json::object();
  if (!f.wire_ser.empty()) a.push("renameSerialize", f.wire_ser);
  if (!f.wire_de.empty()) a.push("renameDeserialize", f.wire_de);
  if (f.deflt) a.push("default", true);
  if (f.nullable) a.push("nullable", true);
  j.push("attributes", std::move(a));
  j.push("optional", f.optional);
  return j;
}

}  // namespace

Json to_json(const TypeDesc& d) {
  Json j = Json::object();
  j.push("name", d.name);
  j.push("modulePath", d.module_path);
  j.push("doc", d.doc);
  j.push("deprecation", d.deprecation);
  Json g = Json::array();
  for (const auto& p : d.generics) g.push_back(p);
  j.push("generics", std::move(g));
  j.push("place", d.place);
  Json body = Json::object();
  Json attrs = Json::object();
  if (!d.rename_ser.empty()) attrs.push("renameAllSerialize", d.rename_ser);
  if (!d.rename_de.empty()) attrs.push("renameAllDeserialize", d.rename_de);
  if (!d.tag.empty()) attrs.push("tag", d.tag);
  if (!d.content.empty()) attrs.push("content", d.content);
  switch (d.body) {
    case TypeDesc::Body::Record: {
      Json fs = Json::array();
      for (const auto& f : d.fields) fs.push_back(field_json(f, true));
      body.push("shape", "record");
      body.push("fields", std::move(fs));
      body.push("attributes", std::move(attrs));
      break;
    }
    case TypeDesc::Body::Newtype:
      body.push("shape", "newtype");
      body.push("field", field_json(d.fields.at(0), false));
      body.push("attributes", Json::object());
      break;
    case TypeDesc::Body::Enum: {
      Json vs = Json::array();
      for (const auto& v : d.variants) {
        Json vj = Json::object();
        vj.push("name", v.name);
        vj.push("doc", v.doc);
        switch (v.payload) {
          case VariantDesc::Payload::None: vj.push("payload", nullptr); break;
          case VariantDesc::Payload::Unnamed: {
            Json p = Json::object();
            p.push("unnamed", to_json(v.unnamed));
            vj.push("payload", std::move(p));
            break;
          }
          case VariantDesc::Payload::Named: {
            Json fs = Json::array();
            for (const auto& f : v.fields) fs.push_back(field_json(f, true));
            Json p = Json::object();
            p.push("fields", std::move(fs));
            vj.push("payload", std::move(p));
            break;
          }
        }
        vj.push("deprecation", v.deprecation);
        vj.push("attributes", Json::object());
        vs.push_back(std::move(vj));
      }
      body.push("shape", "enum");
      body.push("variants", std::move(vs));
      body.push("attributes", std::move(attrs));
      break;
    }
  }
  j.push("body", std::move(body));
  return j;
}

}  // namespace qv::desc
