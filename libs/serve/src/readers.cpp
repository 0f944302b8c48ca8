// The strict body readers of /pair and /ask: the content type first, then
// well-formed JSON (400), then the record's shape (422), each with its fixed
// words; a member given twice is refused rather than one of them chosen.
#include <string>

#include "qv/core/ascii_case.h"
#include "qv/core/text_util.h"
#include "qv/serve/messages.h"
#include "qv/serve/routes.h"

namespace qv::serve {

namespace {

HttpResponse plain(unsigned status, std::string body) {
  return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

HttpResponse not_well_formed(std::string_view why) {
  return plain(400, std::string(msg::kNotWellFormed) + ": " + std::string(why));
}
HttpResponse not_the_record(std::string_view why) {
  return plain(422, std::string(msg::kNotTheRecord) + ": " + std::string(why));
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view type_name(const Json& v) {
  switch (v.type()) {
    case Json::Type::Null: return "null";
    case Json::Type::Bool: return "boolean";
    case Json::Type::Int:
    case Json::Type::Uint:
    case Json::Type::Double: return "number";
    case Json::Type::String: return "string";
    case Json::Type::Array: return "sequence";
    case Json::Type::Object: return "map";
  }
  return "value";
}

Result<Json, HttpResponse> read_json(const HeaderList& headers, std::string_view body, std::uint32_t depth) {
  if (!is_json_media_type(first_header(headers, "content-type")))
    return err(plain(415, std::string(msg::kNotJsonType)));
  auto parsed = parse_json(body, JsonParseOptions{depth});
  if (!parsed) return err(not_well_formed(parsed.error().message));
  return std::move(*parsed);
}

}  // namespace

const std::string* first_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (qv::text::ascii_iequals(k, name)) return &v;
  return nullptr;
}

bool is_json_media_type(const std::string* value) {
  if (!value) return false;
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
  std::string_view v = *value;
  std::string_view essence = trim_ows(v.substr(0, v.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash), subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !qv::text::ascii_iequals(type, "application")) return false;
  if (qv::text::ascii_iequals(subtype, "json")) return true;
  return subtype.size() > 5 && qv::text::ascii_iequals(subtype.substr(subtype.size() - 5), "+json");
}

Result<PairAsked, HttpResponse> read_pair_asked(const HeaderList& headers, std::string_view body) {
  auto json = read_json(headers, body, 128);
  if (!json) return err(std::move(json).error());
  const Json& v = *json;
  PairAsked out;
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() > 2) return err(not_well_formed("trailing elements after the name"));
    if (a.size() < 2)
      return err(not_the_record("invalid length " + std::to_string(a.size()) + ", expected the code and the name"));
    for (std::size_t i = 0; i < 2; ++i)
      if (!a[i].is_string())
        return err(not_the_record(std::string("invalid type: ") + std::string(type_name(a[i])) +
                                  ", expected a string for `" + (i == 0 ? "code" : "name") + "`"));
    return PairAsked{a[0].as_string(), a[1].as_string()};
  }
  if (!v.is_object())
    return err(not_the_record(std::string("invalid type: ") + std::string(type_name(v)) +
                              ", expected an object with `code` and `name`"));
  bool has_code = false, has_name = false;
  for (const auto& [k, m] : v.as_object()) {
    if (k != "code" && k != "name") continue;
    bool& seen = k == "code" ? has_code : has_name;
    if (seen) return err(not_the_record("duplicate field `" + k + "`"));
    seen = true;
    if (!m.is_string())
      return err(not_the_record("invalid type: " + std::string(type_name(m)) + ", expected a string for `" + k + "`"));
    (k == "code" ? out.code : out.name) = m.as_string();
  }
  if (!has_code) return err(not_the_record("missing field `code`"));
  if (!has_name) return err(not_the_record("missing field `name`"));
  return out;
}

Result<Question, HttpResponse> read_question(const HeaderList& headers, std::string_view body) {
  auto json = read_json(headers, body, kQuestionDepth);
  if (!json) return err(std::move(json).error());
  Json& v = *json;
  Question out;
  if (v.is_array()) {
    auto& a = v.as_array();
    if (a.size() > 2) return err(not_well_formed("trailing elements after `args`"));
    if (a.empty()) return err(not_the_record("invalid length 0, expected `cmd` and `args`"));
    if (!a[0].is_string())
      return err(not_the_record("invalid type: " + std::string(type_name(a[0])) + ", expected a string for `cmd`"));
    out.cmd = a[0].as_string();
    if (a.size() == 2) out.args = std::move(a[1]);
    return out;
  }
  if (!v.is_object())
    return err(not_the_record(std::string("invalid type: ") + std::string(type_name(v)) +
                              ", expected an object with `cmd` and `args`"));
  bool has_cmd = false, has_args = false;
  for (auto& [k, m] : v.as_object()) {
    if (k == "cmd") {
      if (has_cmd) return err(not_the_record("duplicate field `cmd`"));
      has_cmd = true;
      if (!m.is_string())
        return err(not_the_record("invalid type: " + std::string(type_name(m)) + ", expected a string for `cmd`"));
      out.cmd = m.as_string();
    } else if (k == "args") {
      if (has_args) return err(not_the_record("duplicate field `args`"));
      has_args = true;
      out.args = std::move(m);
    }
  }
  if (!has_cmd) return err(not_the_record("missing field `cmd`"));
  return out;
}

}  // namespace qv::serve
