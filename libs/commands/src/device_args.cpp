#include "device_args.h"
#include "qv/commands/messages.h"

#include <algorithm>

#include "qv/commands/builtin.h"
#include "qv/commands/command_table.h"
#include "qv/commands/filter.h"
#include "qv/core/describe.h"
#include "qv/core/query.h"

namespace qv::commands::device {

namespace {

using Reason = std::string;

// How a reason names the value it met.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::Type::Null: return "null";
    case Json::Type::Bool: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case Json::Type::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Json::Type::Uint: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Json::Type::Double: return "floating point `" + write_json(v) + "`";
    case Json::Type::String: return "string " + write_json(v);
    case Json::Type::Array: return "sequence";
    case Json::Type::Object: return "map";
  }
  return "value";
}

Reason invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::optional<Reason> check_text(const Json& v) {
  if (v.is_string()) return std::nullopt;
  return invalid_type(v, "a string");
}

std::optional<Reason> check_u32(const Json& v) {
  if (v.type() == Json::Type::Int && v.as_int() < 0) return "invalid value: " + unexpected(v) + ", expected u32";
  if (v.is_integer()) {
    if (v.as_uint() > 0xFFFFFFFFull) return "invalid value: " + unexpected(v) + ", expected u32";
    return std::nullopt;
  }
  return invalid_type(v, "u32");
}

std::optional<Reason> check_path(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& part : v.as_array())
    if (auto bad = check_text(part)) return bad;
  return std::nullopt;
}

std::optional<Reason> check_wanted(const Json& v) {
  static const Record wanted{"RowsWanted",
                             {{"offset", FieldType::U32},
                              {"filter", FieldType::OptionalText, false},
                              {"sort", FieldType::OptionalText, false}}};
  auto read = read_record(wanted, v);
  if (!read) return read.error();
  return std::nullopt;
}

std::optional<Reason> check(const Field& f, const Json& v) {
  switch (f.type) {
    case FieldType::Text: return check_text(v);
    case FieldType::OptionalText: return v.is_null() ? std::nullopt : check_text(v);
    case FieldType::U32: return check_u32(v);
    case FieldType::Path: return check_path(v);
    case FieldType::OptionalPath: return v.is_null() ? std::nullopt : check_path(v);
    case FieldType::Kind: {
      auto k = read_db_kind(v);
      if (!k) return k.error();
      return std::nullopt;
    }
    case FieldType::KeywordCase: {
      auto k = read_keyword_case(v);
      if (!k) return k.error();
      return std::nullopt;
    }
    case FieldType::Rules: {
      auto r = read_filter_rules(v);
      if (!r) return r.error();
      return std::nullopt;
    }
    case FieldType::Values: {
      auto r = read_parameter_values(v);
      if (!r) return r.error();
      return std::nullopt;
    }
    case FieldType::Wanted: return check_wanted(v);
  }
  return std::nullopt;
}

}  // namespace

Result<Json, std::string> read_record(const Record& record, const Json& args) {
  const std::size_t n = record.fields.size();
  JsonObject out;
  if (args.is_array()) {
    const auto& a = args.as_array();
    std::size_t least = n;
    while (least > 0 && record.fields[least - 1].later) --least;
    if (a.size() < least) return err(msg::invalid_length_of_struct(a.size(), record.name, n));
    if (a.size() > n) return err(msg::invalid_length(a.size(), msg::kFewerElements));
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (auto bad = check(record.fields[i], a[i])) return err(std::move(*bad));
      if (!record.fields[i].required && a[i].is_null()) continue;
      out.emplace_back(std::string(record.fields[i].key), a[i]);
    }
    return Json(std::move(out));
  }
  if (!args.is_object()) return err(invalid_type(args, "struct " + std::string(record.name)));
  // Keys in byte order, the last of a repeated key standing.
  std::vector<std::pair<std::string, const Json*>> members;
  for (const auto& [k, v] : args.as_object()) members.emplace_back(k, &v);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Json*> found(n, nullptr);
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m + 1 < members.size() && members[m + 1].first == members[m].first) continue;
    for (std::size_t i = 0; i < n; ++i) {
      if (record.fields[i].key != members[m].first) continue;
      if (auto bad = check(record.fields[i], *members[m].second)) return err(std::move(*bad));
      found[i] = members[m].second;
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!found[i] && record.fields[i].required) return err(msg::missing_field(record.fields[i].key));
  for (std::size_t i = 0; i < n; ++i) {
    if (!found[i] || (!record.fields[i].required && found[i]->is_null())) continue;
    out.emplace_back(std::string(record.fields[i].key), *found[i]);
  }
  return Json(std::move(out));
}

const Record* record_of(std::string_view operation) {
  using T = FieldType;
  // Each record once, by the name the command table gives a device command.
  static const std::vector<Record> records{
      {"Opening", {{"connectionId", T::Text}}},
      {"OfSession", {{"sessionId", T::Text}}},
      {"AtPath", {{"sessionId", T::Text}, {"path", T::Path}}},
      {"Outline", {{"sessionId", T::Text}, {"warm", T::OptionalPath, false}}},
      {"Search", {{"sessionId", T::Text}, {"needle", T::Text}, {"limit", T::U32}}},
      {"Running", {{"sessionId", T::Text}, {"requestId", T::Text}, {"sql", T::Text}, {"wanted", T::Wanted}}},
      {"Counting",
       {{"sessionId", T::Text}, {"requestId", T::Text}, {"sql", T::Text}, {"filter", T::OptionalText, false}}},
      {"Stopping", {{"requestId", T::Text}}},
      {"AtCaret", {{"kind", T::Kind}, {"sql", T::Text}, {"caret", T::U32}}},
      {"Statement", {{"sql", T::Text}, {"kind", T::Kind, false, true}}},
      {"OfScript", {{"kind", T::Kind}, {"sql", T::Text}}},
      {"Composing", {{"kind", T::Kind}, {"rules", T::Rules}}},
      {"Laying", {{"kind", T::Kind}, {"sql", T::Text}, {"keywordCase", T::KeywordCase}}},
      {"Binding", {{"kind", T::Kind}, {"sql", T::Text}, {"values", T::Values}}},
  };
  const CommandSpec* command = find_command(operation);
  if (!command || command->device.family == DeviceFamily::None || command->device.record.empty()) return nullptr;
  for (const auto& record : records)
    if (record.name == command->device.record) return &record;
  return nullptr;
}

}  // namespace qv::commands::device
