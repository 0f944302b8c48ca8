// Explain: the server's JSON plan read into plan nodes, and a failure the
// server wrote into the plan's body after it began.
#include "connection.h"
#include "qv/driver/refusal.h"

namespace qv::driver::clickhouse {

namespace {
AppError refused(std::string_view phrase) { return refusal(DbKind::Clickhouse, phrase); }
}  // namespace

PlanNode plan_node_of(const JsonValue& v) {
  PlanNode n;
  n.label = "unknown";
  if (v.kind != JsonValue::Kind::Object) return n;
  for (auto& [k, m] : v.members) {
    if (k == "Node Type" && m.kind == JsonValue::Kind::String) n.label = m.text;
    else if (k == "Description" && m.kind == JsonValue::Kind::String) n.object = m.text;
    else if (k == "Plans" && m.kind == JsonValue::Kind::Array)
      for (auto& child : m.items) n.children.push_back(plan_node_of(child));
  }
  return n;
}

Result<QueryPlan, AppError> plan_of(std::string_view body) {
  std::string text = utf8_lossy(body);
  auto doc = parse_json(text, true);
  if (!doc) return err(AppError::internal(std::string(kPlanNotJson) + doc.error()));
  if (doc->kind != JsonValue::Kind::Array || doc->items.empty() || doc->items[0].kind != JsonValue::Kind::Object)
    return err(AppError::internal(std::string(kPlanNoNode)));
  for (auto& [k, m] : doc->items[0].members)
    if (k == "Plan") return QueryPlan{plan_node_of(m), false};
  return err(AppError::internal(std::string(kPlanNoNode)));
}

Answer<QueryPlan> ClickhouseConnection::explain(std::string sql, bool analyse) {
  if (closed_) co_return err(closed_error());
  if (analyse) co_return err(refused(phrase::kAnalysedQueryPlan));
  auto body = co_await fetch_body(client_, "TSVRaw", std::string(sql::kExplainPrefix) + sql);
  if (!body) co_return err(classify_clickhouse_error(body.error()));
  // A failure after the plan began is written into the body; the plan's
  // own lines are indented JSON and never look like one.
  ExceptionScan scan;
  bool failing = false;
  std::size_t start = 0;
  while (start < body->size()) {
    std::size_t nl = body->find('\n', start);
    std::string_view line(body->data() + start, (nl == std::string::npos ? body->size() : nl) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl == std::string::npos ? body->size() : nl + 1;
    if (failing || line == "__exception__" || line.starts_with("Code: ")) failing = scan.look(line) || failing;
  }
  if (failing)
    co_return err(classify_clickhouse_error(http::Error{http::ErrorKind::ServerException, scan.at_end().value_or("")}));
  co_return plan_of(*body);
}

}  // namespace qv::driver::clickhouse
