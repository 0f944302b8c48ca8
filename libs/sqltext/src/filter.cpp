#include "qv/sqltext/filter.h"

#include "mini_json.h"
#include "qv/core/ascii_case.h"
#include "messages.h"

namespace qv::sqltext {

namespace {

constexpr std::string_view kNames[] = {"equals",         "notEquals", "less",    "lessOrEqual", "greater",
                                       "greaterOrEqual", "like",      "notLike", "isNull",      "isNotNull"};

std::string describe(const detail::JValue& v) {
  using T = detail::JValue::Type;
  switch (v.type) {
    case T::Null: return "null";
    case T::Bool: return v.b ? "boolean `true`" : "boolean `false`";
    case T::Number:
      if (v.s.find_first_of(".eE") != std::string::npos) return "floating point `" + v.s + "`";
      return "integer `" + v.s + "`";
    case T::String: return "string \"" + v.s + "\"";
    case T::Array: return "sequence";
    case T::Object: return "map";
  }
  return "value";
}

std::string unknown_variant(const std::string& tag) {
  std::string msg = "unknown variant `" + tag + "`, expected one of ";
  for (std::size_t k = 0; k < std::size(kNames); ++k) {
    if (k) msg += ", ";
    msg += "`" + std::string(kNames[k]) + "`";
  }
  return msg;
}

}  // namespace

Result<FilterOp, std::string> read_filter_term(std::string_view json) {
  using T = detail::JValue::Type;
  auto doc = detail::parse_json(json);
  if (!doc) return err(std::string(msg::kFilterTermNotJSON));
  const detail::JValue& v = *doc;
  const detail::JValue* tag = nullptr;
  const detail::JValue* value = nullptr;
  bool array_form = false;
  if (v.type == T::Object) {
    for (const auto& m : v.members) {
      if (m.first == "op") {
        if (tag) return err(std::string(msg::kDuplicateFieldOp));
        tag = &m.second;
      }
    }
    if (!tag) return err(std::string(msg::kMissingFieldOp));
    for (const auto& m : v.members) {
      if (m.first == "value") {
        if (value) return err(std::string(msg::kDuplicateFieldValue));
        value = &m.second;
      }
    }
  } else if (v.type == T::Array) {
    array_form = true;
    if (v.items.empty()) return err(std::string(msg::kMissingFieldOp));
    tag = &v.items[0];
    if (v.items.size() > 1) value = &v.items[1];
  } else {
    return err(msg::kInvalidType + describe(v) + msg::kExpectedInternallyTaggedEnum);
  }
  if (tag->type != T::String) return err(msg::kInvalidType + describe(*tag) + msg::kExpectedVariantIdentifier);
  int found = -1;
  for (std::size_t k = 0; k < std::size(kNames); ++k)
    if (kNames[k] == tag->s) found = static_cast<int>(k);
  if (found < 0) return err(unknown_variant(tag->s));
  FilterOp op;
  op.op = static_cast<FilterOpKind>(found);
  if (op.op == FilterOpKind::IsNull || op.op == FilterOpKind::IsNotNull) {
    if (array_form && v.items.size() > 1)
      return err(std::string(msg::kInvalidLength) + std::to_string(v.items.size() - 1) +
                 msg::kExpected0ElementsSequence);
    return op;
  }
  if (!value) return err(std::string(msg::kMissingFieldValue));
  if (value->type != T::String) return err(msg::kInvalidType + describe(*value) + msg::kExpectedString);
  op.value = value->s;
  return op;
}

namespace {

bool numeric_literal(std::string_view v) {
  std::size_t p = 0;
  if (p < v.size() && (v[p] == '-' || v[p] == '+')) ++p;
  std::size_t digits = 0;
  while (p < v.size() && v[p] >= '0' && v[p] <= '9') {
    ++p;
    ++digits;
  }
  if (p < v.size() && v[p] == '.') {
    ++p;
    while (p < v.size() && v[p] >= '0' && v[p] <= '9') {
      ++p;
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (p < v.size() && (v[p] == 'e' || v[p] == 'E')) {
    ++p;
    if (p < v.size() && (v[p] == '-' || v[p] == '+')) ++p;
    std::size_t e = 0;
    while (p < v.size() && v[p] >= '0' && v[p] <= '9') {
      ++p;
      ++e;
    }
    if (e == 0) return false;
  }
  return p == v.size();
}

bool boolean_literal(std::string_view v) {
  const std::string l = qv::text::ascii_lower(v);
  return l == "true" || l == "false" || l == "1" || l == "0";
}

}  // namespace

std::string sql_literal(ValueClass cls, std::string_view value) {
  // Numbers and booleans are written as typed only when they are plain
  // literals (or empty, which the grid rewrite then refuses); any other text
  // is quoted so that a value never becomes SQL of its own.
  if (value.empty() && (cls == ValueClass::Number || cls == ValueClass::Boolean)) return {};
  if (cls == ValueClass::Number && numeric_literal(value)) return std::string(value);
  if (cls == ValueClass::Boolean && boolean_literal(value)) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace qv::sqltext
