// The ODBC DriverConnection. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "calls.h"
#include "qv/driver-odbc/odbc.h"
#include "qv/runtime/runtime.h"
#include "qv/runtime/task.h"
#include "messages.h"

namespace qv::driver::odbc {

class OdbcConnection final : public DriverConnection {
 public:
  OdbcConnection(rt::Runtime& rt, std::shared_ptr<SharedConnection> shared) : rt_(rt), shared_(std::move(shared)) {}

  Capabilities capabilities() const override;
  std::optional<ServerVariant> variant() const override { return std::nullopt; }
  std::optional<std::string> release() const override { return std::nullopt; }
  Answer<std::optional<std::string>> database_bytes() override;
  bool is_closed() const override { return closed_.load(); }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::vector<SettingPair>> read_settings() override;
  Answer<void> write_settings(std::vector<SettingPair> settings) override;
  Answer<std::optional<PlanEstimate>> estimate(std::string sql) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<OutlineRelation>> outline(ObjectPath schema) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<Editability> editability(std::string sql) override;
  Answer<EditReport> write_edits(const EditRequest& request) override;
  Answer<std::vector<std::string>> render_edits(std::string sql, EditSet set) override;
  Answer<DumpPlan> dump_plan(ObjectPath node) override;
  Answer<std::optional<InsertTarget>> insert_script(std::string sql) override;
  Answer<TxStatus> transaction_state() override;
  Answer<TxResult> transaction_verb(TxCommand command) override;
  Answer<LoadTotals> load(const TableLoadRequest& request) override;
  Answer<Diagram> diagram(ObjectPath schema) override;
  Answer<std::vector<Usage>> usages(ObjectPath object, std::optional<std::string> column) override;
  Answer<std::vector<std::string>> type_members(ObjectPath type) override;
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;
  Answer<bool> cancel_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<bool> end_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;
  Answer<std::vector<std::string>> render_ddl(DdlChange change) override;
  Answer<DdlReport> execute_ddl(DdlChange change) override;

  // Runs `work` (given the handle) on the blocking pool under the
  // connection's lock, taken on the worker's thread. A caller that stops
  // waiting leaves the work to run to its end; `task` names it in the
  // sentence of a task that did not finish.
  template <class T, class F>
  Answer<T> on_pool(std::string_view task, F work) {
    auto shared = share();
    if (closed_ || !shared) co_return err(AppError::connection(std::string(msg::kConnectionClosed), false));
    auto job = [shared = std::move(shared), work = std::move(work)]() mutable -> Result<T, AppError> {
      auto mine = std::move(shared);
      Result<T, AppError> out = [&] {
        std::lock_guard held(mine->lock());
        return work(mine->dbc());
      }();
      return out;
    };
    auto done = co_await rt::run_blocking(rt_, std::move(job));
    if (!done) co_return err(AppError::internal("the " + std::string(task) + " task did not finish: " +
                                                std::string(done.error().text())));
    co_return std::move(*done);
  }

 private:
  std::shared_ptr<SharedConnection> share() const {
    std::lock_guard l(shared_m_);
    return shared_;
  }
  rt::Runtime& rt_;
  mutable std::mutex shared_m_;
  std::shared_ptr<SharedConnection> shared_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> in_transaction_{false};
};

Answer<std::unique_ptr<DriverConnection>> open_odbc(rt::Runtime& rt, const ConnectRequest& request,
                                                     std::optional<Transport> transport);

}  // namespace qv::driver::odbc
