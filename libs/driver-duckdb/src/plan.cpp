// Query plans from DuckDB's EXPLAIN in its JSON form.
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <cstdlib>

#include "connection.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

namespace json = boost::json;

namespace {

const json::value* member(const json::value* v, std::string_view name) {
  if (!v || !v->is_object()) return nullptr;
  return v->as_object().if_contains(name);
}

std::optional<std::string> text_member(const json::value* v, std::string_view name) {
  const json::value* m = member(v, name);
  if (!m) return std::nullopt;
  if (m->is_string()) return std::string(m->as_string());
  if (m->is_uint64()) return std::to_string(m->as_uint64());
  if (m->is_int64() && m->as_int64() >= 0) return std::to_string(m->as_int64());
  return std::nullopt;
}

std::optional<std::string> count_member(const json::value* v, std::string_view name) {
  const json::value* m = member(v, name);
  if (!m) return std::nullopt;
  if (m->is_uint64()) return std::to_string(m->as_uint64());
  if (m->is_int64()) return m->as_int64() >= 0 ? std::optional(std::to_string(m->as_int64())) : std::nullopt;
  if (m->is_string()) {
    std::string_view s = m->as_string();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
      if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return std::to_string(n);
  }
  return std::nullopt;
}

std::optional<double> seconds_member(const json::value* v, std::string_view name) {
  const json::value* m = member(v, name);
  if (!m) return std::nullopt;
  if (m->is_double()) return m->as_double();
  if (m->is_int64()) return static_cast<double>(m->as_int64());
  if (m->is_uint64()) return static_cast<double>(m->as_uint64());
  if (m->is_string()) {
    std::string_view s = m->as_string();
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    // Only decimal spellings: digits with an optional point and exponent.
    for (char c : digits)
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    return !s.empty() && s.front() == '-' ? -d : d;
  }
  return std::nullopt;
}

PlanNode plan_node_of(const json::value& v, bool analyse) {
  PlanNode n;
  if (!v.is_object()) {
    n.label = "unknown";
    return n;
  }
  // DuckDB 2 names an analysed operator's kind, rows and time "type",
  // "intermediate_rows" and "timing"; 1.x put "operator_" before each.
  if (auto l = text_member(&v, "name")) n.label = *l;
  else if (auto l2 = text_member(&v, "operator_name")) n.label = *l2;
  else if (auto l3 = text_member(&v, "operator_type")) n.label = *l3;
  else if (auto l4 = text_member(&v, "type")) n.label = *l4;
  else n.label = "unknown";
  const json::value* extra = member(&v, "extra_info");
  if (extra) n.object = text_member(extra, "Table");
  // An analysed operator's rows are the ones it produced; the planner's
  // estimate beside them in "extra_info" is not taken in their place.
  if (extra && !analyse) n.rows = text_member(extra, "Estimated Cardinality");
  if (!n.rows) n.rows = count_member(&v, "operator_cardinality");
  if (!n.rows) n.rows = count_member(&v, "intermediate_rows");
  if (analyse) {
    auto s = seconds_member(&v, "operator_timing");
    if (!s) s = seconds_member(&v, "timing");
    if (s) n.millis = *s * 1000.0;
  }
  if (const json::value* kids = member(&v, "children"); kids && kids->is_array())
    for (const auto& k : kids->as_array()) n.children.push_back(plan_node_of(k, analyse));
  return n;
}

}  // namespace

Result<QueryPlan, AppError> plan_of_json(std::string_view document, bool analyse) {
  json::parse_options opt;
  opt.max_depth = 128;
  boost::system::error_code ec;
  json::value doc = json::parse(document, ec, {}, opt);
  if (ec) return err(AppError::internal(std::string(kPlanWasNotJSON) + ec.message()));
  const json::value* root = nullptr;
  if (!analyse) {
    if (doc.is_array() && !doc.as_array().empty()) root = &doc.as_array()[0];
  } else {
    // The whole query's measurements hold its operators under "children"
    // (DuckDB 1.x) or "operator" (DuckDB 2).
    for (std::string_view name : {"children", "operator"}) {
      const json::value* kids = member(&doc, name);
      if (kids && kids->is_array() && !kids->as_array().empty()) {
        root = &kids->as_array()[0];
        break;
      }
    }
  }
  if (!root) return err(AppError::internal(std::string(kPlanDocumentHeldNo)));
  return QueryPlan{plan_node_of(*root, analyse), analyse};
}

namespace {

Result<QueryPlan, AppError> plan_of_statement(duckdb_connection con, const std::string& sql, bool analyse) {
  std::string text = (analyse ? "explain (analyze, format json) " : "explain (format json) ") + sql;
  auto rows = query_rows(con, text, {});
  if (!rows) return err(map_duckdb_error(rows.error()));
  auto more = rows->next_row();
  if (!more) return err(map_duckdb_error(more.error()));
  if (!*more) return err(AppError::query(std::string(kQueryReturnedNoRows)));
  auto doc = rows->text_at(1);
  if (!doc) return err(map_duckdb_error(doc.error()));
  return plan_of_json(*doc, analyse);
}

// The session's profiling coverage as it is now; none when it cannot be read.
std::optional<std::string> profiling_coverage(duckdb_connection con) {
  auto rows = query_rows(con, "select current_setting('profiling_coverage')", {});
  if (!rows) return std::nullopt;
  auto more = rows->next_row();
  if (!more || !*more) return std::nullopt;
  auto v = rows->text_at(0);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::string quoted_text(const std::string& s) {
  std::string q = "'";
  for (char ch : s) {
    if (ch == '\'') q += '\'';
    q += ch;
  }
  return q + "'";
}

}  // namespace

Result<QueryPlan, AppError> read_plan(duckdb_connection con, const std::string& sql, bool analyse) {
  if (!analyse) return plan_of_statement(con, sql, false);
  // Once a file has been closed and opened again in one process, DuckDB's
  // profiler answers an analysed plan with {"result": "error"} unless every
  // kind of statement is profiled. The setting belongs to the person's
  // session, so it is widened for this plan only and put back after it; a
  // failure to widen it surfaces with the plan itself.
  auto before = profiling_coverage(con);
  (void)exec(con, "set profiling_coverage = 'ALL'");
  auto plan = plan_of_statement(con, sql, true);
  if (before) (void)exec(con, "set profiling_coverage = " + quoted_text(*before));
  return plan;
}

}  // namespace qv::driver::duckdb
