// The operations made of catalogue reads and single statements: the tree
// and search, transactions, server sessions, usages, plans and estimates.
#include "connection.h"
#include "qv/driver/refusal.h"
#include "qv/driver-oracle/messages.h"

namespace qv::driver::oracle {

namespace {
AppError closed_error() { return AppError::connection(std::string(kClosed), false); }
}  // namespace

// ---- tree and search ------------------------------------------------------------------------

Answer<std::vector<TreeNode>> OracleConnection::children(ObjectPath node, bool include_system) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  const auto& p = node.value;
  if (p.size() >= 3) co_return std::vector<TreeNode>{};
  auto rows = co_await catalogue(h, children_sql(node, include_system));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<TreeNode> out;
  for (const auto& row : *rows) {
    std::optional<TreeNode> n;
    if (p.empty()) n = user_schema_node(row);
    else if (p.size() == 1) n = relation_node(p[0], row);
    else n = table_column_node(p[0], p[1], row);
    if (n) out.push_back(std::move(*n));
  }
  co_return out;
}

Answer<std::vector<TreeNode>> OracleConnection::search(std::string needle, std::uint32_t limit) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto rows = co_await catalogue(h, search_sql(needle, limit));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<TreeNode> out;
  for (const auto& row : *rows) {
    if (row.empty() || !row[0]) continue;
    CatalogueRow cells(row.begin() + 1, row.end());
    if (auto n = relation_node(*row[0], cells)) {
      n->approx_rows.reset();
      out.push_back(std::move(*n));
    }
  }
  co_return out;
}

// ---- transactions ------------------------------------------------------------------------------

boost::asio::awaitable<TxState> OracleConnection::read_transaction_state() {
  auto h = open_holder();
  if (!h) co_return TxState::Unknown;
  auto rows = co_await catalogue(h, "select dbms_transaction.local_transaction_id from dual");
  if (!rows || rows->empty() || (*rows)[0].empty()) co_return TxState::Unknown;
  co_return (*rows)[0][0] ? TxState::Open : TxState::Idle;
}

Answer<TxStatus> OracleConnection::transaction_state() {
  TxStatus s;
  s.state = co_await read_transaction_state();
  co_return s;
}

Answer<TxResult> OracleConnection::transaction_verb(TxCommand command) {
  if (closed_) co_return err(closed_error());
  TxResult r;
  r.before = co_await read_transaction_state();
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  if (command == TxCommand::Begin) {
    auto begun = co_await statement(h, "set transaction read write");
    if (!begun) co_return err(std::move(begun.error()));
    h->explicit_tx = true;
  } else {
    bool commit = command == TxCommand::Commit;
    auto done = co_await locked_task<void>(rt_, h, "transaction", [commit](OracleHolder& x) -> Result<void, AppError> {
      auto r = commit ? x.client->commit() : x.client->rollback();
      if (!r) return err(client_error_to_app_error(r.error()));
      x.explicit_tx = false;
      return {};
    });
    if (!done) co_return err(std::move(done.error()));
  }
  r.after.state = co_await read_transaction_state();
  co_return r;
}

// ---- server sessions ------------------------------------------------------------------------------

Answer<std::string> OracleConnection::own_sid(std::shared_ptr<OracleHolder> h) {
  auto rows = co_await catalogue(std::move(h), "select sys_context('userenv','sid') from dual");
  if (!rows) co_return err(std::move(rows.error()));
  if (rows->empty() || (*rows)[0].empty() || !(*rows)[0][0]) co_return std::string();
  co_return *(*rows)[0][0];
}

Answer<std::vector<std::string>> OracleConnection::own_session_ids() {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto rows = co_await catalogue(h, "select sys_context('userenv','sid') from dual");
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<std::string> out;
  if (!rows->empty() && !(*rows)[0].empty() && (*rows)[0][0]) out.emplace_back(trim_unicode_space(*(*rows)[0][0]));
  co_return out;
}

Answer<std::vector<ServerSession>> OracleConnection::server_sessions(std::vector<std::string> own_ids) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto own = co_await own_sid(h);
  if (!own) co_return err(std::move(own.error()));
  auto rows = co_await catalogue(h, std::string(kSessionListSql));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<ServerSession> out;
  for (const auto& row : *rows) out.push_back(session_of_row(row, *own, own_ids));
  co_return out;
}

Answer<bool> OracleConnection::act_on_session(std::string address, std::vector<std::string> own_ids, bool end) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto id = parse_ending_id(address);
  if (!id) co_return err(std::move(id.error()));
  auto own = co_await own_sid(h);
  if (!own) co_return err(std::move(own.error()));
  if (auto refused = refuse_own_session(id->first, *own, own_ids); !refused) co_return err(std::move(refused.error()));
  std::string sid = std::to_string(id->first), serial = std::to_string(id->second);
  std::string sql = end ? "alter system kill session '" + sid + "," + serial + "'"
                        : "alter system cancel sql '" + sid + ", " + serial + "'";
  auto ran = co_await statement(h, std::move(sql));
  if (!ran) co_return err(std::move(ran.error()));
  co_return true;
}

Answer<bool> OracleConnection::cancel_session(std::string address, std::vector<std::string> own_ids) {
  return act_on_session(std::move(address), std::move(own_ids), false);
}

Answer<bool> OracleConnection::end_session(std::string address, std::vector<std::string> own_ids) {
  return act_on_session(std::move(address), std::move(own_ids), true);
}

// ---- usages --------------------------------------------------------------------------------------

Answer<std::vector<Usage>> OracleConnection::usages(ObjectPath object, std::optional<std::string> column) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  if (object.value.size() != 2) co_return err(AppError::internal(std::string(kUsagesAreAskedRelation)));
  auto rows = co_await catalogue(h, usages_sql(object.value[0], object.value[1], column));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<Usage> out;
  for (const auto& row : *rows) out.push_back(usage_of_row(row));
  co_return out;
}

// ---- plans -----------------------------------------------------------------------------------------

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
