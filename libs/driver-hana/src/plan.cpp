// Plans: the server writes the plan of a statement into its plan table
// under this connection's own statement name; the rows are read back as a
// tree and cleared before and after. A row is used at most once, so rows
// whose parents form a cycle cannot make the tree endless.
#include <charconv>

#include "connection.h"
#include "messages.h"
#include "qv/driver/refusal.h"

namespace qv::driver::hana {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kPlanColumns =
    "OPERATOR_ID, PARENT_OPERATOR_ID, OPERATOR_NAME, OPERATOR_DETAILS, SCHEMA_NAME, TABLE_NAME, OUTPUT_SIZE, "
    "SUBTREE_COST";

std::optional<std::string> at(const CellRow& row, std::size_t i) { return i < row.size() ? row[i] : std::nullopt; }
bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

asio::awaitable<void> clear_plan_rows(const std::shared_ptr<HanaShared>& shared, const std::string& name) {
  (void)co_await shared->client->execute("delete from SYS.EXPLAIN_PLAN_TABLE where STATEMENT_NAME = '" + name + "'");
}

PlanNode plan_node(std::size_t index, const std::vector<CellRow>& rows, std::vector<bool>& used) {
  const CellRow& row = rows[index];
  used[index] = true;
  PlanNode n;
  std::string name = trimmed(at(row, 2).value_or(""));
  auto details = at(row, 3);
  n.label = has_text(details) && !details->starts_with(name) ? name + " " + *details : name;
  auto schema = at(row, 4), table = at(row, 5);
  if (has_text(table)) n.object = has_text(schema) ? *schema + "." + *table : *table;
  if (auto cost = at(row, 7); has_text(cost)) {
    double v = 0;
    auto r = std::from_chars(cost->data(), cost->data() + cost->size(), v);
    if (r.ec == std::errc() && r.ptr == cost->data() + cost->size()) n.cost = v;
  }
  if (auto size = at(row, 6); has_text(size)) n.rows = *size;
  auto id = at(row, 0);
  if (!has_text(id)) return n;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!used[i] && rows[i].size() >= 2 && rows[i][1] == id) n.children.push_back(plan_node(i, rows, used));
  return n;
}

}  // namespace

Answer<QueryPlan> HanaConnection::explain(std::string sql, bool analyse) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  if (analyse) co_return err(refusal(DbKind::Hana, phrase::kAnalysedQueryPlan));
  std::string name = "quorvantel_plan_" + std::to_string(shared->server_connection_id);
  co_await clear_plan_rows(shared, name);
  auto planned = co_await shared->client->execute("explain plan set statement_name = '" + name + "' for " + sql);
  if (!planned) {
    auto e = hana_error(planned.error());
    co_await clear_plan_rows(shared, name);
    co_return err(std::move(e));
  }
  auto rows = co_await query_rows(shared, "select " + std::string(kPlanColumns) +
                                              " from SYS.EXPLAIN_PLAN_TABLE where STATEMENT_NAME = '" + name +
                                              "' order by OPERATOR_ID");
  co_await clear_plan_rows(shared, name);
  if (!rows) co_return err(std::move(rows).error());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    if (row.size() < 2 || !has_text(row[1])) {
      std::vector<bool> used(rows->size(), false);
      co_return QueryPlan{plan_node(i, *rows, used), false};
    }
  }
  co_return err(AppError::internal(std::string(msg::kNoPlan)));
}

}  // namespace qv::driver::hana
