// The DuckDB DriverConnection. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "library.h"
#include "qv/driver/offered.h"
#include "qv/runtime/runtime.h"
#include "qv/runtime/task.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

// What the session held when it was marked read-only: a transaction of the
// person's open then was begun read-write, and stays so until it ends. Read
// and written only under the connection's lock.
struct OpenAtMark {
  bool looked = false;  // the session was looked at since the mark
  bool read_write_open = false;
};

// Inside a read-write transaction the engine takes every write, a sequence
// moved on by a view or a macro among them, and a sequence moved on stays
// moved even if the transaction is rolled back. So while the transaction open
// at the mark lasts, nothing is sent into it but its end (`ends`); answers
// the refusal, or none. For a session marked read-only only.
std::optional<AppError> refuse_inside_read_write(duckdb_connection con, OpenAtMark& mark, bool ends);

class DuckdbConnection final : public DriverConnection {
 public:
  DuckdbConnection(rt::Runtime& rt, std::shared_ptr<LibConnection> lib)
      : DriverConnection(DbKind::Duckdb), rt_(rt), lib_(std::move(lib)) {}
  ~DuckdbConnection() override;

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_.load(); }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<DumpPlan> dump_plan(ObjectPath node) override;
  Answer<TxStatus> transaction_state() override;
  Answer<TxResult> transaction_verb(TxCommand command) override;
  Answer<LoadTotals> load(const TableLoadRequest& request) override;
  Answer<Diagram> diagram(ObjectPath schema) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;
  void keep_read_only_from_now() override { read_only_ = true; }

  // Takes the connection's lock, then runs `work` (given the library
  // connection) on the blocking pool; the lock is held until it is done.
  template <class T, class F>
  Answer<T> locked(F work) {
    auto lib = shared();
    if (!lib) co_return err(AppError::connection(std::string(kConnectionClosed), false));
    auto g = co_await lib->lock().lock();
    if (!g) co_return err(AppError::cancelled());
    // The lock travels with the work: a wait given up early must not free
    // the connection while the library still works on it.
    auto job = [lib = std::move(lib), held = std::move(*g), work = std::move(work)]() mutable -> Result<T, AppError> {
      // This share goes before the answer does, so a caller who has its
      // answer and lets the connection go closes the file at once; the lock
      // (a part of what the share keeps alive) is given back before it.
      auto mine = std::move(lib);
      auto guard = std::move(held);
      return work(mine->con());
    };
    auto done = co_await rt::run_blocking(rt_, std::move(job));
    if (!done) co_return err(AppError::internal(std::string(kDuckDBTaskFailed) + std::string(done.error().text())));
    co_return std::move(*done);
  }

 private:
  // The connection object's share of the library connection; none once closed.
  std::shared_ptr<LibConnection> shared() const {
    std::lock_guard l(lib_m_);
    return lib_;
  }
  rt::Runtime& rt_;
  mutable std::mutex lib_m_;
  std::shared_ptr<LibConnection> lib_;
  std::atomic<bool> closed_{false};
  // Marked read-only while open: the database stays opened for writing.
  std::atomic<bool> read_only_{false};
  std::shared_ptr<OpenAtMark> open_at_mark_ = std::make_shared<OpenAtMark>();
};
static_assert(offers_its_duties<DuckdbConnection>(DbKind::Duckdb));

Answer<std::unique_ptr<DriverConnection>> open_duckdb(rt::Runtime& rt, const ConnectRequest& request,
                                                      std::optional<Transport> transport);

// The catalogue readers, run under the connection's lock on the blocking pool.
Result<std::vector<TreeNode>, AppError> read_children(duckdb_connection con, const ObjectPath& path);
Result<std::vector<TreeNode>, AppError> read_search(duckdb_connection con, const std::string& needle,
                                                    std::uint32_t limit);
Result<SchemaSnapshot, AppError> read_schema_snapshot(duckdb_connection con, const std::vector<std::string>& path);
Result<Diagram, AppError> read_schema_diagram(duckdb_connection con, const std::vector<std::string>& path);
Result<DumpPlan, AppError> read_dump_plan(duckdb_connection con, const std::vector<std::string>& path);
Result<QueryPlan, AppError> read_plan(duckdb_connection con, const std::string& sql, bool analyse);
TxState read_tx_state(duckdb_connection con);

// A session marked read-only while open keeps its database opened for
// writing, and a view or a macro of the database's own users may move a
// sequence on where the text shows no call. So each operation that runs a
// statement of the person's outside a transaction of theirs runs it in a
// read-only transaction of its own, where the engine refuses every write,
// and rolls that back as the operation ends.
class ReadOnlyTransaction {
 public:
  ReadOnlyTransaction(duckdb_connection con, bool read_only);
  ~ReadOnlyTransaction();
  ReadOnlyTransaction(const ReadOnlyTransaction&) = delete;
  ReadOnlyTransaction& operator=(const ReadOnlyTransaction&) = delete;

 private:
  duckdb_connection con_;
  bool began_ = false;
};

}  // namespace qv::driver::duckdb
