// The ODBC DriverConnection. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "calls.h"
#include "qv/driver-odbc/odbc.h"
#include "qv/driver/offered.h"
#include "qv/runtime/runtime.h"
#include "qv/runtime/task.h"
#include "messages.h"

namespace qv::driver::odbc {

class OdbcConnection final : public DriverConnection {
 public:
  OdbcConnection(rt::Runtime& rt, std::shared_ptr<SharedConnection> shared)
      : DriverConnection(DbKind::Odbc), rt_(rt), shared_(std::move(shared)) {}

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_.load(); }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<TxStatus> transaction_state() override;
  Answer<TxResult> transaction_verb(TxCommand command) override;
  Answer<Diagram> diagram(ObjectPath schema) override;

  // Runs `work` (given the handle and what the driver said of its data
  // source) on the blocking pool under the connection's lock, taken on the
  // worker's thread. A caller that stops waiting leaves the work to run to
  // its end; `task` names it in the sentence of a task that did not finish.
  template <class T, class F>
  Answer<T> on_pool(std::string_view task, F work) {
    auto shared = share();
    if (closed_ || !shared) co_return err(AppError::connection(std::string(msg::kConnectionClosed), false));
    auto job = [shared = std::move(shared), work = std::move(work)]() mutable -> Result<T, AppError> {
      auto mine = std::move(shared);
      Result<T, AppError> out = [&] {
        std::lock_guard held(mine->lock());
        SpeakingTo speaking(mine->facts());
        return work(mine->dbc(), mine->facts());
      }();
      return out;
    };
    auto done = co_await rt::run_blocking(rt_, std::move(job));
    if (!done)
      co_return err(
          AppError::internal("the " + std::string(task) + " task did not finish: " + std::string(done.error().text())));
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
static_assert(offers_its_duties<OdbcConnection>(DbKind::Odbc));

Answer<std::unique_ptr<DriverConnection>> open_odbc(rt::Runtime& rt, const ConnectRequest& request,
                                                    std::optional<Transport> transport);

}  // namespace qv::driver::odbc
