// The connection: closing, the operation table over the catalogue, plans
// and transactions.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

Capabilities DuckdbConnection::capabilities() const { return kind_capabilities_of(DbKind::Duckdb); }

boost::asio::awaitable<void> DuckdbConnection::close() {
  closed_ = true;
  auto lib = shared();
  if (!lib) co_return;
  // Answers once whatever holds the connection has ended; the library
  // connection itself goes with its last holder.
  {
    auto g = co_await lib->lock().lock();
    (void)g;
  }
  {
    std::lock_guard l(lib_m_);
    lib_.reset();
  }
  // The last share disconnects (rolling back) and may close the file
  // (checkpointing); both block, so they happen on the blocking pool, and
  // the close answers once they are done.
  auto job = [lib = std::move(lib)]() mutable { lib.reset(); };
  (void)co_await rt::run_blocking(rt_, std::move(job));
}

DuckdbConnection::~DuckdbConnection() {
  std::shared_ptr<LibConnection> lib;
  {
    std::lock_guard l(lib_m_);
    lib = std::move(lib_);
  }
  // A connection let go without being closed: its share still must not be
  // let go on a runtime thread.
  let_go_on(rt_.blocking_executor(), std::move(lib));
}

// ---- the catalogue, plans and transactions on the blocking pool ----------------------------

Answer<std::vector<TreeNode>> DuckdbConnection::children(ObjectPath node, bool) {
  return locked<std::vector<TreeNode>>(
      [node = std::move(node)](duckdb_connection con) { return read_children(con, node); });
}

Answer<std::vector<TreeNode>> DuckdbConnection::search(std::string needle, std::uint32_t limit) {
  return locked<std::vector<TreeNode>>(
      [needle = std::move(needle), limit](duckdb_connection con) { return read_search(con, needle, limit); });
}

Answer<SchemaSnapshot> DuckdbConnection::snapshot(ObjectPath schema) {
  return locked<SchemaSnapshot>(
      [p = std::move(schema.value)](duckdb_connection con) { return read_schema_snapshot(con, p); });
}

Answer<Diagram> DuckdbConnection::diagram(ObjectPath schema) {
  return locked<Diagram>([p = std::move(schema.value)](duckdb_connection con) { return read_schema_diagram(con, p); });
}

Answer<DumpPlan> DuckdbConnection::dump_plan(ObjectPath node) {
  return locked<DumpPlan>([p = std::move(node.value)](duckdb_connection con) { return read_dump_plan(con, p); });
}

Answer<QueryPlan> DuckdbConnection::explain(std::string sql, bool analyse) {
  return locked<QueryPlan>([sql = std::move(sql), analyse, read_only = read_only_.load(),
                            mark = open_at_mark_](duckdb_connection con) -> Result<QueryPlan, AppError> {
    if (read_only)
      if (auto no = refuse_inside_read_write(con, *mark, false)) return err(std::move(*no));
    // An analysed plan runs the statement.
    ReadOnlyTransaction tx(con, read_only);
    return read_plan(con, sql, analyse);
  });
}

namespace {

// One probe of the current transaction: its id, or aborted, or failed.
struct Probe {
  enum Kind { Id, Aborted, Failed } kind;
  std::int64_t id = 0;
};

Probe probe_transaction(duckdb_connection con) {
  auto fail = [](const Failure& f) {
    return Probe{f.find("Current transaction is aborted") != std::string::npos ? Probe::Aborted : Probe::Failed};
  };
  auto rows = query_rows(con, "select txid_current()", {});
  if (!rows) return fail(rows.error());
  auto more = rows->next_row();
  if (!more) return fail(more.error());
  if (!*more) return Probe{Probe::Failed};
  auto id = rows->integer_at(0);
  if (!id) return fail(id.error());
  return Probe{Probe::Id, *id};
}

}  // namespace

TxState read_tx_state(duckdb_connection con) {
  Probe first = probe_transaction(con);
  Probe second = probe_transaction(con);
  if (first.kind == Probe::Aborted) return TxState::Failed;
  if (second.kind == Probe::Failed) return TxState::Unknown;
  if (second.kind == Probe::Aborted) return TxState::Failed;
  if (first.kind == Probe::Failed) return TxState::Unknown;
  return first.id == second.id ? TxState::Open : TxState::Idle;
}

Answer<TxStatus> DuckdbConnection::transaction_state() {
  return locked<TxStatus>([](duckdb_connection con) -> Result<TxStatus, AppError> {
    TxStatus s;
    s.state = read_tx_state(con);
    return s;
  });
}

Answer<TxResult> DuckdbConnection::transaction_verb(TxCommand command) {
  return locked<TxResult>([command, read_only = read_only_.load(),
                           mark = open_at_mark_](duckdb_connection con) -> Result<TxResult, AppError> {
    if (read_only)
      if (auto no = refuse_inside_read_write(con, *mark, command != TxCommand::Begin)) return err(std::move(*no));
    TxResult r;
    r.before = read_tx_state(con);
    const char* begin = read_only ? "begin transaction read only" : "begin";
    const char* sql = command == TxCommand::Begin ? begin : command == TxCommand::Commit ? "commit" : "rollback";
    if (auto done = exec(con, sql); !done) return err(map_duckdb_error(done.error()));
    r.after.state = read_tx_state(con);
    return r;
  });
}

namespace {

bool transaction_open(duckdb_connection con) {
  const TxState state = read_tx_state(con);
  return state == TxState::Open || state == TxState::Failed;
}

}  // namespace

std::optional<AppError> refuse_inside_read_write(duckdb_connection con, OpenAtMark& mark, bool ends) {
  // Nothing runs between the mark and the first look, so a transaction open
  // then was begun before it.
  if (!mark.looked) {
    mark.looked = true;
    mark.read_write_open = transaction_open(con);
  }
  if (!mark.read_write_open) return std::nullopt;
  if (!transaction_open(con)) {
    mark.read_write_open = false;
    return std::nullopt;
  }
  if (ends) return std::nullopt;
  return AppError::refused(std::string(kConnectionReadOnlyOpen));
}

ReadOnlyTransaction::ReadOnlyTransaction(duckdb_connection con, bool read_only) : con_(con) {
  // A transaction the person holds open is theirs: nothing is begun inside it.
  if (read_only && read_tx_state(con) == TxState::Idle)
    began_ = static_cast<bool>(exec(con, "begin transaction read only"));
}

ReadOnlyTransaction::~ReadOnlyTransaction() {
  if (began_) (void)exec(con_, "rollback");
}

}  // namespace qv::driver::duckdb
