// Plans: explain and the planner's estimate, and the server's JSON plan read
// into the engine's plan tree.
#include <charconv>
#include <cmath>

#include "connection.h"
#include "qv/core/json.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/refusal.h"

namespace qv::driver::postgres {

namespace {
const Json* member(const Json& obj, std::string_view key) { return obj.is_object() ? obj.find(key) : nullptr; }

std::optional<std::string> whole_digits(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  if (v->type() == Json::Type::Uint) return std::to_string(v->as_uint());
  if (v->type() == Json::Type::Int) {
    if (v->as_int() < 0) return std::nullopt;
    return std::to_string(v->as_int());
  }
  return std::nullopt;  // a fraction or a double
}

// The rows a step of an analysing run produced per loop, as the server's own
// explain prints them ("rows=N loops=M"): the same unit as the planner's
// "Plan Rows", and the server's own figure rather than a product of a
// rounded average. Servers from 18 on write the figure with two decimals
// ("5.00", "0.50"). A step that never ran has loops 0 and no rows.
std::optional<std::string> measured_rows(const Json& v) {
  const Json* loops = member(v, "Actual Loops");
  if (loops && loops->is_number() && loops->as_double() == 0) return std::nullopt;
  const Json* rows = member(v, "Actual Rows");
  if (!rows || !rows->is_number()) return std::nullopt;
  if (auto whole = whole_digits(rows)) return whole;
  double d = rows->as_double();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::nullopt;
  return std::string(buf, r.ptr);
}

PlanNode plan_node(const Json& v, bool analysed) {
  PlanNode n;
  n.label = "unnamed step";
  if (!v.is_object()) return n;
  if (const Json* t = member(v, "Node Type"); t && t->is_string()) n.label = t->as_string();
  if (const Json* r = member(v, "Relation Name"); r && r->is_string()) n.object = r->as_string();
  if (const Json* c = member(v, "Total Cost"); c && c->is_number()) n.cost = c->as_double();
  n.rows = analysed ? measured_rows(v) : whole_digits(member(v, "Plan Rows"));
  if (const Json* m = member(v, "Actual Total Time"); m && m->is_number()) n.millis = m->as_double();
  if (const Json* p = member(v, "Plans"); p && p->is_array())
    for (const auto& child : p->as_array()) n.children.push_back(plan_node(child, analysed));
  return n;
}

const Json* plan_root(const Json& doc) {
  if (!doc.is_array() || doc.as_array().empty()) return nullptr;
  const Json& first = doc.as_array().front();
  return member(first, "Plan");
}
}  // namespace

std::optional<PlanNode> read_plan(std::string_view text, bool analysed) {
  auto doc = parse_json(text);
  if (!doc.ok()) return std::nullopt;
  const Json* root = plan_root(*doc);
  if (!root) return std::nullopt;
  return plan_node(*root, analysed);
}

std::optional<PlanEstimate> read_plan_estimate(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc.ok()) return std::nullopt;
  const Json* root = plan_root(*doc);
  if (!root || !root->is_object()) return std::nullopt;
  auto rows = whole_digits(member(*root, "Plan Rows"));
  auto width = whole_digits(member(*root, "Plan Width"));
  if (!rows || !width) return std::nullopt;
  return PlanEstimate{std::stoull(*rows), std::stoull(*width)};
}

namespace {
bool has_plans(PostgresFlavour f) {
  return f == PostgresFlavour::postgres || f == PostgresFlavour::opengauss || f == PostgresFlavour::greenplum ||
         f == PostgresFlavour::yugabyte;
}
}  // namespace

Answer<QueryPlan> PostgresConnection::explain(std::string sql, bool analyse) {
  if (!conn_) co_return err(connection_closed());
  if (!has_plans(flavour_)) co_return err(refuse(phrase::kQueryPlan));
  if (auto e = co_await ready()) co_return err(*e);
  if (auto e = co_await keep_session_facts(sql)) co_return err(*e);
  std::string text = (analyse ? "explain (analyze, format json) " : "explain (format json) ") + sql;
  PGconn* c = conn_.get();
  if (!PQsendPrepare(c, "", text.c_str(), 0, nullptr)) co_return err(pq::classify_conn(c));
  if (auto p = co_await pq::exec_pending(c); !p.ok()) co_return err(p.error());
  // Planning alone runs the immutable functions of constant arguments, and
  // an analysed plan runs the statement.
  if (read_only_ && !contains_device_statements()) may_hold_locks_ = true;
  auto r = co_await pq::exec(c, text, {}, true);
  co_await end_read_only_statement();
  if (!r.ok()) co_return err(r.error());
  for (int i = 0; i < PQntuples(r->get()); ++i) {
    if (auto v = pq::cell(r->get(), i, 0)) {
      auto root = read_plan(*v, analyse);
      if (!root) co_return err(AppError::internal(std::string(kWhatCameBackWas)));
      co_return QueryPlan{std::move(*root), analyse};
    }
  }
  co_return err(AppError::internal(std::string(kServerAnsweredNoPlan)));
}

Answer<std::optional<PlanEstimate>> PostgresConnection::estimate(std::string sql) {
  if (!conn_) co_return err(connection_closed());
  if (!has_plans(flavour_)) co_return std::optional<PlanEstimate>{};
  if (auto e = co_await ready()) co_return err(*e);
  std::string text = "explain (format json) " + sql;
  PGconn* c = conn_.get();
  if (!PQsendPrepare(c, "", text.c_str(), 0, nullptr)) co_return std::optional<PlanEstimate>{};
  if (auto p = co_await pq::exec_pending(c); !p.ok()) co_return std::optional<PlanEstimate>{};
  if (read_only_ && !contains_device_statements()) may_hold_locks_ = true;
  auto r = co_await pq::exec(c, text, {}, true);
  co_await end_read_only_statement();
  if (!r.ok()) co_return std::optional<PlanEstimate>{};
  for (int i = 0; i < PQntuples(r->get()); ++i)
    if (auto v = pq::cell(r->get(), i, 0)) co_return read_plan_estimate(*v);
  co_return std::optional<PlanEstimate>{};
}

}  // namespace qv::driver::postgres
