// Value classes and cell texts: the SQL endpoint's column types, and a
// value's text with objects written compact with their keys sorted.
#include <algorithm>

#include "qv/driver-elasticsearch/elasticsearch.h"

namespace qv::driver::elasticsearch {

ValueClass class_for_type(std::string_view type) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!type.empty() && is_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_space(type.back())) type.remove_suffix(1);
  std::string_view base = type.substr(0, std::min(type.find(' '), type.find('(')));
  static constexpr std::string_view kNumber[] = {"byte",       "short",        "integer",      "long",     "float",
                                                 "double",     "real",         "tinyint",      "smallint", "bigint",
                                                 "half_float", "scaled_float", "unsigned_long"};
  static constexpr std::string_view kTemporal[] = {"date", "time", "datetime", "timestamp", "interval", "date_nanos"};
  static constexpr std::string_view kText[] = {
      "ip", "text", "char", "varchar", "keyword", "version", "wildcard", "match_only_text", "constant_keyword"};
  for (auto n : kNumber)
    if (base == n) return ValueClass::Number;
  if (base == "boolean") return ValueClass::Boolean;
  for (auto n : kTemporal)
    if (base == n) return ValueClass::Temporal;
  for (auto n : kText)
    if (base == n) return ValueClass::Text;
  return ValueClass::Other;
}

namespace {
void write_sorted(const Json& v, std::string& out) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ',';
      first = false;
      write_sorted(e, out);
    }
    out += ']';
  } else if (v.is_object()) {
    std::vector<const std::pair<std::string, Json>*> members;
    for (const auto& m : v.as_object()) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (auto* m : members) {
      if (!first) out += ',';
      first = false;
      write_json_string(m->first, out);
      out += ':';
      write_sorted(m->second, out);
    }
    out += '}';
  } else {
    write_json(v, out);
  }
}
}  // namespace

std::string sorted_compact_json(const Json& value) {
  std::string out;
  write_sorted(value, out);
  return out;
}

std::optional<std::string> cell_text(const Json& value) {
  switch (value.type()) {
    case Json::Type::Null: return std::nullopt;
    case Json::Type::Bool: return std::string(value.as_bool() ? "true" : "false");
    case Json::Type::Int: return std::to_string(value.as_int());
    case Json::Type::Uint: return std::to_string(value.as_uint());
    case Json::Type::Double: {
      std::string out;
      write_json_double(value.as_double(), out);
      return out;
    }
    case Json::Type::String: return value.as_string();
    case Json::Type::Array:
    case Json::Type::Object: return sorted_compact_json(value);
  }
  return std::nullopt;
}

}  // namespace qv::driver::elasticsearch
