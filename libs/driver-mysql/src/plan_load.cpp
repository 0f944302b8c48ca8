// Plans, row estimates and loads: the operations that send a statement of
// their own around the person's text or rows.
#include "connection.h"
#include "qv/driver/refusal.h"

namespace qv::driver::mysql {

namespace {
bool has_duty(Flavour f, Duty d) {
  auto duties = flavour_duties(f);
  return std::find(duties.begin(), duties.end(), d) != duties.end();
}
}  // namespace

Answer<QueryPlan> MysqlConnection::explain(std::string sql, bool analyse) {
  auto st = plan_statements(flavour_, sql, analyse);
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto& c = held->c();
  if (st.before) {
    auto set = co_await c.execute(*st.before);
    if (!set) co_return err(to_app_error(set.error()));
  }
  auto plan = co_await c.query_all(st.plan);
  if (st.after) {
    auto back = co_await c.execute(*st.after);
    if (!back) co_return err(to_app_error(back.error()));
  }
  held->guard.unlock();
  if (!plan) co_return err(to_app_error(plan.error()));
  if (plan->rows.empty()) co_return err(AppError::internal("the server answered no plan for this statement"));
  const auto& row = plan->rows.front();
  std::optional<PlanNode> root;
  if (!row.empty() && row[0]) root = read_plan(*row[0]);
  if (!root) co_return err(AppError::internal("what came back was not a plan this build reads"));
  co_return QueryPlan{std::move(*root), analyse};
}

Answer<std::optional<PlanEstimate>> MysqlConnection::estimate(std::string sql) {
  if (flavour_ != Flavour::Mysql) co_return std::optional<PlanEstimate>{};
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto got = co_await held->c().run_prepared("explain format=json " + sql, {});
  if (!got || got->rows.empty() || got->rows.front().empty() || !got->rows.front()[0])
    co_return std::optional<PlanEstimate>{};
  co_return estimate_from_plan(*got->rows.front()[0]);
}

Answer<LoadTotals> MysqlConnection::load(const TableLoadRequest& request) {
  if (!has_duty(flavour_, Duty::Load)) co_return err(refuse(phrase::kLoadOfRows));
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  const auto& path = request.table.value;
  if (path.size() != 3)
    co_return err(AppError::internal("a load needs a table, and that path is " + std::to_string(path.size()) +
                                     " levels deep"));
  auto& c = held->c();
  std::string table = backtick_path(path[0], path[2]);
  auto begun = co_await c.execute("begin");
  if (!begun) co_return err(AppError::internal(client_text(begun.error())));
  std::size_t batch = request.batch_rows == 0 ? 1 : static_cast<std::size_t>(request.batch_rows);
  LoadTotals totals;
  std::string full_text;
  const auto& rows = request.rows;
  for (std::size_t at = 0; at < rows.size(); at += batch) {
    std::size_t n = std::min(batch, rows.size() - at);
    if (request.cancel.is_cancelled()) {
      (void)co_await c.execute("rollback");
      co_return err(AppError::cancelled());
    }
    if (n == batch && full_text.empty()) full_text = load_statement(table, request.columns, n);
    std::string text = n == batch ? full_text : load_statement(table, request.columns, n);
    std::vector<client::Param> values;
    values.reserve(n * request.columns.size());
    for (std::size_t r = at; r < at + n; ++r)
      for (const auto& cell : rows[r]) values.push_back(cell);
    auto done = co_await c.run_prepared(text, values);
    if (!done) {
      (void)co_await c.execute("rollback");
      co_return err(AppError::internal("the server refused the batch starting at row " + std::to_string(at + 1) +
                                       ": " + client_text(done.error())));
    }
    totals.rows += n;
    totals.batches += 1;
    if (request.progress) request.progress(totals.rows);
  }
  auto committed = co_await c.execute("commit");
  if (!committed) {
    // The transaction must not stay open on the connection after a failed
    // commit; the rollback's own failure changes nothing about the answer.
    (void)co_await c.execute("rollback");
    co_return err(AppError::internal(client_text(committed.error())));
  }
  co_return totals;
}

}  // namespace qv::driver::mysql
