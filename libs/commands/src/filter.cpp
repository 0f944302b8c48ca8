#include "qv/commands/filter.h"
#include "qv/commands/messages.h"

#include <array>
#include <optional>

#include "qv/core/describe.h"
#include "qv/core/filter.h"

namespace qv::commands {

namespace {

std::string quoted(std::string_view name, char open, char close) {
  std::string out(1, open);
  for (char c : name) {
    if (c == close) out.push_back(close);
    out.push_back(c);
  }
  out.push_back(close);
  return out;
}

// A name, read as the wire names of an enumeration without data: a string,
// or a map of one member whose value is null.
template <std::size_t N>
Result<std::size_t, std::string> read_name(const Json& v, const std::array<std::string_view, N>& names) {
  std::string got;
  if (v.is_string()) {
    got = v.as_string();
  } else if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return err(msg::invalid_length(o.size(), msg::kMapOfOneKey));
    got = o.begin()->first;
  } else {
    return err(desc::invalid_type(v, "string or map"));
  }
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == got) {
      if (v.is_object() && !v.as_object().begin()->second.is_null())
        return err(desc::invalid_type(v.as_object().begin()->second, "unit"));
      return i;
    }
  return err(desc::unknown_variant(got, std::vector<std::string>(names.begin(), names.end())));
}

constexpr std::array<std::string_view, 2> kJoins = {"and", "or"};
constexpr std::array<std::string_view, 7> kClasses = {"number", "boolean", "temporal", "binary",
                                                      "json",   "text",    "other"};
constexpr std::array<std::string_view, 16> kKinds = {
    "postgres",   "sqlite", "mysql",     "mssql", "cassandra",     "redis", "mongo",     "duckdb",
    "clickhouse", "odbc",   "flightsql", "trino", "elasticsearch", "hana",  "snowflake", "oracle"};
constexpr std::array<std::string_view, 3> kCases = {"lower", "upper", "asIs"};
constexpr std::array<std::string_view, 10> kOps = {"equals",  "notEquals",      "less", "lessOrEqual",
                                                   "greater", "greaterOrEqual", "like", "notLike",
                                                   "isNull",  "isNotNull"};

FilterOp op_with(std::size_t i, std::string value) {
  FilterOp op;
  switch (i) {
    case 0: op.value = FilterOp::Equals{std::move(value)}; break;
    case 1: op.value = FilterOp::NotEquals{std::move(value)}; break;
    case 2: op.value = FilterOp::Less{std::move(value)}; break;
    case 3: op.value = FilterOp::LessOrEqual{std::move(value)}; break;
    case 4: op.value = FilterOp::Greater{std::move(value)}; break;
    case 5: op.value = FilterOp::GreaterOrEqual{std::move(value)}; break;
    case 6: op.value = FilterOp::Like{std::move(value)}; break;
    case 7: op.value = FilterOp::NotLike{std::move(value)}; break;
    case 8: op.value = FilterOp::IsNull{}; break;
    default: op.value = FilterOp::IsNotNull{}; break;
  }
  return op;
}

}  // namespace

std::string quote_filter_column(DbKind kind, std::string_view name) {
  switch (kind) {
    case DbKind::Redis:
    case DbKind::Mongo: return {};
    case DbKind::Sqlite:
    case DbKind::Mysql:
    case DbKind::Clickhouse: return quoted(name, '`', '`');
    case DbKind::Mssql: return quoted(name, '[', ']');
    default:
      // The standard double quotes, also for the kinds whose grammar is the
      // generic one: a name from a result is never written bare, so a name
      // holding a blank or a quote stays one name.
      return quoted(name, '"', '"');
  }
}

std::string compose_filter_condition(DbKind kind, const std::vector<FilterRule>& rules) {
  if (rules.empty() || kind == DbKind::Redis || kind == DbKind::Mongo) return {};
  auto groups = filter_groups(rules);
  std::string out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g) out += " OR ";
    const bool bracket = groups.size() > 1 && groups[g].size() > 1;
    if (bracket) out += "(";
    for (std::size_t t = 0; t < groups[g].size(); ++t) {
      const FilterRule& r = *groups[g][t];
      if (t) out += " AND ";
      out += filter_condition(kind, quote_filter_column(kind, r.column), r.class_, r.op);
    }
    if (bracket) out += ")";
  }
  return out;
}

Result<void, AppError> check_edit_expressions(const std::vector<RowEdit>& rows) {
  EditSet set;
  set.rows = rows;
  if (auto refusal = expression_is_one(set)) return err(AppError::internal(*refusal));
  return {};
}

Result<FilterJoin, std::string> read_filter_join(const Json& v) {
  auto i = read_name(v, kJoins);
  if (!i) return err(i.error());
  return static_cast<FilterJoin>(*i);
}

Result<ValueClass, std::string> read_value_class(const Json& v) {
  auto i = read_name(v, kClasses);
  if (!i) return err(i.error());
  return static_cast<ValueClass>(*i);
}

Result<DbKind, std::string> read_db_kind(const Json& v) {
  auto i = read_name(v, kKinds);
  if (!i) return err(i.error());
  return static_cast<DbKind>(*i);
}

Result<KeywordCase, std::string> read_keyword_case(const Json& v) {
  auto i = read_name(v, kCases);
  if (!i) return err(i.error());
  return static_cast<KeywordCase>(*i);
}

Result<FilterOp, std::string> read_filter_op_object(const Json& v) {
  if (!v.is_object()) return err(desc::invalid_type(v, "internally tagged enum FilterOp"));
  std::optional<std::size_t> tag;
  std::vector<std::pair<std::string, const Json*>> rest;
  for (const auto& [k, val] : v.as_object()) {
    if (k == "op") {
      if (tag) return err(desc::duplicate_field("op"));
      if (!val.is_string()) return err(desc::invalid_type(val, "variant identifier"));
      auto i = read_name(val, kOps);
      if (!i) return err(i.error());
      tag = *i;
    } else {
      rest.emplace_back(k, &val);
    }
  }
  if (!tag) return err(desc::missing_field("op"));
  if (*tag >= 8) return op_with(*tag, {});
  const Json* value = nullptr;
  for (const auto& [k, val] : rest) {
    if (k != "value") continue;
    if (value) return err(desc::duplicate_field("value"));
    if (!val->is_string()) return err(desc::invalid_type(*val, "a string"));
    value = val;
  }
  if (!value) return err(desc::missing_field("value"));
  return op_with(*tag, value->as_string());
}

Result<FilterRule, std::string> read_filter_rule(const Json& v) {
  if (!v.is_object()) return err(desc::invalid_type(v, "struct FilterRule"));
  FilterRule rule;
  bool column = false, cls = false, op = false, join = false;
  for (const auto& [k, val] : v.as_object()) {
    if (k == "column") {
      if (column) return err(desc::duplicate_field("column"));
      if (!val.is_string()) return err(desc::invalid_type(val, "a string"));
      rule.column = val.as_string();
      column = true;
    } else if (k == "class") {
      if (cls) return err(desc::duplicate_field("class"));
      auto r = read_value_class(val);
      if (!r) return err(r.error());
      rule.class_ = *r;
      cls = true;
    } else if (k == "op") {
      if (op) return err(desc::duplicate_field("op"));
      auto r = read_filter_op_object(val);
      if (!r) return err(r.error());
      rule.op = std::move(*r);
      op = true;
    } else if (k == "join") {
      if (join) return err(desc::duplicate_field("join"));
      auto r = read_filter_join(val);
      if (!r) return err(r.error());
      rule.join = *r;
      join = true;
    }
  }
  if (!column) return err(desc::missing_field("column"));
  if (!cls) return err(desc::missing_field("class"));
  if (!op) return err(desc::missing_field("op"));
  if (!join) return err(desc::missing_field("join"));
  return rule;
}

Result<std::vector<FilterRule>, std::string> read_filter_rules(const Json& v) {
  if (!v.is_array()) return err(desc::invalid_type(v, "a sequence"));
  std::vector<FilterRule> out;
  for (const Json& e : v.as_array()) {
    auto r = read_filter_rule(e);
    if (!r) return err(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace qv::commands
