// Reading the server's JSON plans: the query-block form (MySQL's format
// version 1 and every MariaDB plan) and the operation-tree form (MySQL's
// version 2), and the row estimate taken from a query-block plan; explain
// and estimate send the plan statement around the person's text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qv/core/json.h"
#include "qv/driver-mysql/mysql.h"

#include "connection.h"
#include "messages.h"
#include "qv/driver/refusal.h"

namespace qv::driver::mysql {

namespace {

std::optional<Json> read_json(std::string_view text) {
  auto doc = parse_json(text, JsonParseOptions{127});
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

// An object's members in ascending byte order of their keys.
std::vector<const std::pair<std::string, Json>*> sorted_members(const Json& v) {
  std::vector<const std::pair<std::string, Json>*> out;
  if (!v.is_object()) return out;
  for (const auto& m : v.as_object()) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return out;
}

std::optional<double> whole_double(const std::string& s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> cost_text(const Json& v, std::string_view key) {
  const Json* info = v.find("cost_info");
  if (!info || !info->is_object()) return std::nullopt;
  const Json* x = info->find(key);
  if (!x || !x->is_string()) return std::nullopt;
  return whole_double(x->as_string());
}

// The first of the keys that is present decides: a number gives it, any
// other value gives none.
std::optional<const Json*> first_present(const Json& v, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (const Json* x = v.find(k)) return x;
  return std::nullopt;
}

std::optional<std::string> rows_of(const Json& v, std::initializer_list<std::string_view> keys) {
  auto x = first_present(v, keys);
  if (!x || !(*x)->is_number()) return std::nullopt;
  return plan_rows_text((*x)->as_double());
}

std::optional<double> millis_of(const Json& v, std::initializer_list<std::string_view> keys) {
  auto x = first_present(v, keys);
  if (!x || !(*x)->is_number()) return std::nullopt;
  return (*x)->as_double();
}

bool never_a_child(std::string_view key) {
  return key == "cost_info" || key == "used_key_parts" || key == "possible_keys" || key == "used_columns";
}

// An analysing run's rows are the measured ones only ("r_rows", "actual_rows",
// per loop as the server prints them); the estimates beside them are not
// taken in their place, and a step that never ran (no loops) has none.
PlanNode read_block_node(std::string_view key, const Json& v, bool analysed, std::string_view label_override = {}) {
  PlanNode n;
  if (!label_override.empty()) {
    n.label = std::string(label_override);
  } else if (key == "table") {
    const Json* a = v.find("access_type");
    n.label = a && a->is_string() ? a->as_string() : std::string("table");
  } else {
    n.label = std::string(key);
    std::replace(n.label.begin(), n.label.end(), '_', ' ');
  }
  if (!v.is_object()) return n;
  if (const Json* t = v.find("table_name"); t && t->is_string()) n.object = t->as_string();
  n.cost = cost_text(v, "prefix_cost");
  if (!n.cost) n.cost = cost_text(v, "query_cost");
  if (!n.cost)
    if (const Json* c = v.find("cost"); c && c->is_number()) n.cost = c->as_double();
  n.rows = analysed ? rows_of(v, {"r_rows"}) : rows_of(v, {"r_rows", "rows_examined_per_scan", "rows"});
  n.millis = millis_of(v, {"r_total_time_ms", "r_table_time_ms"});
  for (const auto* m : sorted_members(v)) {
    if (never_a_child(m->first)) continue;
    if (m->second.is_object()) {
      n.children.push_back(read_block_node(m->first, m->second, analysed));
    } else if (m->second.is_array()) {
      for (const auto& e : m->second.as_array())
        for (const auto* inner : sorted_members(e))
          if (inner->second.is_object() && !never_a_child(inner->first))
            n.children.push_back(read_block_node(inner->first, inner->second, analysed));
    }
  }
  return n;
}

PlanNode read_tree_node(const Json& v, bool analysed) {
  PlanNode n;
  n.label = "query";
  if (!v.is_object()) return n;
  if (const Json* o = v.find("operation"); o && o->is_string()) n.label = o->as_string();
  if (const Json* t = v.find("table_name"); t && t->is_string()) n.object = t->as_string();
  if (const Json* c = v.find("estimated_total_cost"); c && c->is_number()) n.cost = c->as_double();
  if (!analysed) n.rows = rows_of(v, {"actual_rows", "estimated_rows"});
  else if (const Json* loops = v.find("actual_loops"); !(loops && loops->is_number() && loops->as_double() == 0))
    n.rows = rows_of(v, {"actual_rows"});
  if (const Json* ms = v.find("actual_last_row_ms"); ms && ms->is_number()) n.millis = ms->as_double();
  if (const Json* in = v.find("inputs"); in && in->is_array())
    for (const auto& e : in->as_array()) n.children.push_back(read_tree_node(e, analysed));
  return n;
}

}  // namespace

PlanStatements plan_statements(Flavour f, std::string_view sql, bool analyse) {
  std::string text(sql);
  if (!analyse) return PlanStatements{std::nullopt, "explain format=json " + text, std::nullopt};
  if (f == Flavour::MariaDb) return PlanStatements{std::nullopt, "analyze format=json " + text, std::nullopt};
  // MySQL's analysing explain answers JSON only in format version 2; the
  // session is put back to version 1 whatever the plan statement did.
  return PlanStatements{"set explain_json_format_version=2", "explain analyze format=json " + text,
                        "set explain_json_format_version=1"};
}

std::string plan_rows_text(double v) {
  if (!std::isfinite(v)) return "0";
  double r = std::round(v);  // halves away from zero
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", r);
  std::string out = buf;
  if (out == "-0") out = "0";
  return out;
}

std::optional<PlanNode> read_plan(std::string_view json, bool analysed) {
  auto doc = read_json(json);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (const Json* qb = doc->find("query_block")) return read_block_node("query_block", *qb, analysed, "query block");
  if (doc->find("query")) return read_tree_node(*doc, analysed);
  return std::nullopt;
}

std::optional<std::uint64_t> parse_data_size(std::string_view text) {
  auto trim = [](std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
  };
  std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  std::uint64_t factor = 1;
  char last = s.back();
  if ((last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z')) {
    static constexpr std::string_view suffixes = "KMGTP";
    auto at = suffixes.find(last);
    if (at == std::string_view::npos) return std::nullopt;
    for (std::size_t i = 0; i <= at; ++i) factor *= 1024;
    s.remove_suffix(1);
    s = trim(s);
  }
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (factor > 1 && n > std::numeric_limits<std::uint64_t>::max() / factor)
    return std::numeric_limits<std::uint64_t>::max();
  return n * factor;
}

std::optional<PlanEstimate> estimate_from_plan(std::string_view json) {
  auto doc = read_json(json);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json* node = doc->find("query_block");
  if (!node) return std::nullopt;
  for (;;) {
    if (!node->is_object()) return std::nullopt;
    const Json* next = node->find("ordering_operation");
    if (!next) break;
    node = next;
  }
  if (const Json* loop = node->find("nested_loop")) {
    if (loop->is_array()) {
      if (loop->as_array().empty()) return std::nullopt;
      node = &loop->as_array().back();
    }
  }
  if (!node->is_object()) return std::nullopt;
  const Json* table = node->find("table");
  if (!table || !table->is_object()) return std::nullopt;
  const Json* rows = table->find("rows_produced_per_join");
  if (!rows || !rows->is_integer()) return std::nullopt;
  if (rows->type() == Json::Type::Int && rows->as_int() < 0) return std::nullopt;
  std::uint64_t n = rows->as_uint();
  const Json* info = table->find("cost_info");
  if (!info || !info->is_object()) return std::nullopt;
  const Json* read = info->find("data_read_per_join");
  if (!read || !read->is_string()) return std::nullopt;
  auto bytes = parse_data_size(read->as_string());
  if (!bytes) return std::nullopt;
  return PlanEstimate{n, n == 0 ? 0 : *bytes / n};
}

Answer<QueryPlan> MysqlConnection::explain(std::string sql, bool analyse) {
  auto st = plan_statements(flavour_, sql, analyse);
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto& c = held->c();
  if (auto misread = refuse_misread(c, sql)) co_return err(std::move(*misread));
  const TextGuard guard = text_guard();
  if (auto refused = co_await keep_read_only(c, guard, sql)) co_return err(std::move(*refused));
  if (st.before) {
    auto set = co_await c.execute(*st.before);
    if (!set) co_return err(to_app_error(set.error()));
  }
  // A session that takes several statements per text would run whatever
  // follows the first statement of the person's text, under a plain plan
  // too: for the plan statement the server takes one, and refuses a text of
  // more. An analysed plan runs the statement, and that statement only.
  const bool several = !c.one_statement_per_text();
  if (several) {
    auto one = co_await c.take_one_statement_per_text();
    if (!one) co_return err(to_app_error(one.error()));
  }
  auto plan = co_await c.query_all(st.plan);
  if (several) {
    auto back = co_await c.take_several_statements_per_text();
    if (!back) co_return err(to_app_error(back.error()));
  }
  co_await let_go_of_locks(c, guard);
  if (st.after) {
    auto back = co_await c.execute(*st.after);
    if (!back) co_return err(to_app_error(back.error()));
  }
  held->guard.unlock();
  if (!plan) co_return err(to_app_error(plan.error()));
  if (plan->rows.empty()) co_return err(AppError::internal(std::string(msg::kServerAnsweredNoPlan)));
  const auto& row = plan->rows.front();
  std::optional<PlanNode> root;
  if (!row.empty() && row[0]) root = read_plan(*row[0], analyse);
  if (!root) co_return err(AppError::internal(std::string(msg::kWhatCameBackWas)));
  co_return QueryPlan{std::move(*root), analyse};
}

Answer<std::optional<PlanEstimate>> MysqlConnection::estimate(std::string sql) {
  if (flavour_ != Flavour::Mysql) co_return std::optional<PlanEstimate>{};
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (refuse_misread(held->c(), sql)) co_return std::optional<PlanEstimate>{};
  auto got = co_await held->c().run_prepared("explain format=json " + sql, {});
  if (!got || got->rows.empty() || got->rows.front().empty() || !got->rows.front()[0])
    co_return std::optional<PlanEstimate>{};
  co_return estimate_from_plan(*got->rows.front()[0]);
}

}  // namespace qv::driver::mysql
