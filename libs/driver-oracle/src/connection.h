// The Oracle DriverConnection and the holder its operations and blocking
// tasks share. Private to this library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qv/driver-oracle/messages.h"
#include "qv/driver-oracle/oracle.h"
#include "qv/driver-oracle/tls_forwarder.h"
#include "qv/driver/offered.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/runtime.h"
#include "qv/runtime/task.h"

namespace qv::driver::oracle {

// What a load left behind when its caller gave up on it part-way: its
// executed batches must not ride along with the next statement's commit.
enum class LeftOver : std::uint8_t { Nothing, Rollback, RollbackToSavepoint };

inline constexpr std::string_view kLoadSavepoint = "savepoint quorvantel_load";
inline constexpr std::string_view kLoadRollbackToSavepoint = "rollback to savepoint quorvantel_load";

// The part of a connection that operations and their blocking tasks share;
// the client connection closes when the last holder lets go.
struct OracleHolder {
  explicit OracleHolder(std::shared_ptr<Connection> c) : client(std::move(c)) {}

  std::shared_ptr<Connection> client;
  rt::AsyncMutex lock;                   // one call at a time reaches the client connection
  std::atomic<bool> explicit_tx{false};  // the person began a transaction
  std::atomic<LeftOver> left_over{LeftOver::Nothing};

  // A break is asked for only while a statement's own client call runs:
  // asked between calls, the library would end whatever call came next.
  std::mutex call_m;
  bool call_running = false;
  std::uint64_t call_statement = 0;
  std::atomic<std::uint64_t> statements{0};
  // A break was sent and no call has ended with ORA-01013 since: a break
  // that landed just after its call finished is still owed by the library,
  // and ends whichever call comes next.
  std::atomic<bool> break_owed{false};

  // Under the connection's lock, before a task's first call: undoes what an
  // abandoned load left.
  void settle_left_over();
  // False when `cancel` is already raised: the call must not start.
  bool enter_call(std::uint64_t statement, const rt::CancelSignal& cancel);
  void leave_call();
  // From the cancel watcher: breaks the statement's running call, if any.
  void break_if_running(std::uint64_t statement);
};

class OracleConnection final : public DriverConnection {
 public:
  OracleConnection(rt::Runtime& rt, std::shared_ptr<OracleHolder> holder)
      : DriverConnection(DbKind::Oracle), rt_(rt), holder_(std::move(holder)) {}

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_.load(); }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::optional<PlanEstimate>> estimate(std::string sql) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<DumpPlan> dump_plan(ObjectPath node) override;
  Answer<TxStatus> transaction_state() override;
  Answer<TxResult> transaction_verb(TxCommand command) override;
  Answer<LoadTotals> load(const TableLoadRequest& request) override;
  Answer<Diagram> diagram(ObjectPath schema) override;
  Answer<std::vector<Usage>> usages(ObjectPath object, std::optional<std::string> column) override;
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;
  Answer<bool> cancel_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<bool> end_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;

 private:
  // The holder, or none once closed (the closed guard).
  std::shared_ptr<OracleHolder> open_holder() const;
  Answer<std::vector<CatalogueRow>> catalogue(std::shared_ptr<OracleHolder> h, std::string sql);
  Answer<void> statement(std::shared_ptr<OracleHolder> h, std::string sql);
  Answer<std::string> own_sid(std::shared_ptr<OracleHolder> h);
  Answer<bool> act_on_session(std::string address, std::vector<std::string> own_ids, bool end);
  Answer<std::vector<CatalogueRow>> run_plan_protocol(std::shared_ptr<OracleHolder> h, std::string sql);
  boost::asio::awaitable<TxState> read_transaction_state();

  rt::Runtime& rt_;
  mutable std::mutex m_;
  std::shared_ptr<OracleHolder> holder_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<OracleConnection>(DbKind::Oracle));

// What an operation on a closed connection answers.
inline AppError closed_error() { return AppError::connection(std::string(kClosed), false); }

// ---- the blocking tasks ---------------------------------------------------------------------

// Takes the connection's lock, runs `work` (given the holder) on the blocking
// pool under the task name `name`, and gives the lock back.
template <class T, class F>
Answer<T> locked_task(rt::Runtime& rt, std::shared_ptr<OracleHolder> h, std::string_view name, F work) {
  auto g = co_await h->lock.lock();
  if (!g) co_return err(task_failure(name, rt::task_cancelled_text));
  auto job = [h, work = std::move(work)]() mutable -> Result<T, AppError> {
    h->settle_left_over();
    return work(*h);
  };
  auto done = co_await rt::run_blocking(rt, std::move(job));
  if (!done) co_return err(task_failure(name, done.error().text()));
  co_return std::move(*done);
}

// One statement without binds; every row, each cell as optional text.
Result<std::vector<CatalogueRow>, AppError> read_all_rows(Connection& c, std::string_view sql);
// One statement that answers no rows; never committed.
Result<void, AppError> run_once(Connection& c, std::string_view sql);

}  // namespace qv::driver::oracle
