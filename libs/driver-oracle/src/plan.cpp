// Plans through the plan table: the explain statement, the rows read back
// as a tree and the estimate of the plan's first row.
#include <algorithm>
#include <charconv>

#include "connection.h"
#include "qv/driver-oracle/messages.h"
#include "qv/driver/refusal.h"
#include "rows.h"

namespace qv::driver::oracle {

std::string plan_explain_sql(std::string_view sql) {
  return "explain plan set statement_id = 'quorvantel' for " + std::string(sql);
}

namespace {

std::optional<double> plan_cost(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// `on_path` holds the rows above this one, so that rows naming each other
// as parents cannot send the reading round for ever.
PlanNode plan_node(const CatalogueRow& row, const std::vector<CatalogueRow>& rows,
                   std::vector<const CatalogueRow*>& on_path) {
  PlanNode n;
  auto operation = cell_text(row, 2);
  auto options = cell_text(row, 3);
  n.label = operation.value_or("UNKNOWN");
  if (options && !options->empty()) n.label += " " + *options;
  n.object = cell_text(row, 4);
  n.cost = plan_cost(cell_text(row, 7));
  n.rows = cell_text(row, 5);
  auto id = cell_text(row, 0);
  if (!id) return n;
  on_path.push_back(&row);
  for (const auto& r : rows) {
    if (r.size() < 2 || !r[1] || *r[1] != *id) continue;
    if (std::find(on_path.begin(), on_path.end(), &r) != on_path.end()) continue;
    n.children.push_back(plan_node(r, rows, on_path));
  }
  on_path.pop_back();
  return n;
}

}  // namespace

PlanNode plan_node_from_rows(const CatalogueRow& row, const std::vector<CatalogueRow>& rows) {
  std::vector<const CatalogueRow*> on_path;
  return plan_node(row, rows, on_path);
}

Result<QueryPlan, AppError> plan_of_rows(const std::vector<CatalogueRow>& rows) {
  for (const auto& r : rows) {
    if (r.size() < 2 || !r[1]) return QueryPlan{plan_node_from_rows(r, rows), false};
  }
  return err(AppError::internal(std::string(kServerPlannedStatementReturned)));
}

std::optional<PlanEstimate> estimate_of_rows(const std::vector<CatalogueRow>& rows) {
  if (rows.empty() || rows[0].size() < 7) return std::nullopt;
  auto card = rows[0][5] ? parse_u64(*rows[0][5]) : std::nullopt;
  auto bytes = rows[0][6] ? parse_u64(*rows[0][6]) : std::nullopt;
  if (!card || !bytes || *card == 0) return std::nullopt;
  return PlanEstimate{*card, *bytes / *card};
}

Answer<std::vector<CatalogueRow>> OracleConnection::run_plan_protocol(std::shared_ptr<OracleHolder> h,
                                                                      std::string sql) {
  auto cleared = co_await statement(h, std::string(kPlanDelete));
  if (!cleared) co_return err(std::move(cleared.error()));
  Result<std::vector<CatalogueRow>, AppError> retained = err(AppError::internal(""));
  auto explained = co_await statement(h, plan_explain_sql(sql));
  if (!explained) retained = err(std::move(explained.error()));
  else retained = co_await catalogue(h, std::string(kPlanRead));
  // The plan rows are committed unless the person has a transaction open.
  auto committed = co_await locked_task<void>(rt_, h, "commit", [](OracleHolder& x) -> Result<void, AppError> {
    if (x.explicit_tx) return {};
    if (auto c = x.client->commit(); !c) return err(client_error_to_app_error(c.error()));
    return {};
  });
  if (!committed) co_return err(std::move(committed.error()));
  co_return retained;
}

Answer<QueryPlan> OracleConnection::explain(std::string sql, bool analyse) {
  if (closed_) co_return err(closed_error());
  if (analyse) co_return err(refusal(DbKind::Oracle, phrase::kAnalysedQueryPlan));
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto rows = co_await run_plan_protocol(h, std::move(sql));
  if (!rows) co_return err(std::move(rows.error()));
  co_return plan_of_rows(*rows);
}

Answer<std::optional<PlanEstimate>> OracleConnection::estimate(std::string sql) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto rows = co_await run_plan_protocol(h, std::move(sql));
  if (!rows) co_return std::optional<PlanEstimate>{};
  co_return estimate_of_rows(*rows);
}
}  // namespace qv::driver::oracle
