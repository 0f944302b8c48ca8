// The Flight SQL DriverConnection and the record its operations share with
// the tasks they start. Private to this library.
#pragma once

#include <atomic>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "messages.h"
#include "qv/arrow/ipc.h"
#include "qv/driver-flightsql/flightsql.h"
#include "qv/driver/offered.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/runtime.h"
#include "qv/runtime/task.h"

namespace qv::driver::flightsql {

// What a connection's operations and its statement tasks share: the client
// behind the client lock and the begun transaction behind its own lock.
// The transaction lock is always taken before the client lock.
struct FlightShared {
  explicit FlightShared(rt::Runtime& r, std::shared_ptr<FlightClient> c) : rt(r), client(std::move(c)) {}
  rt::Runtime& rt;
  std::shared_ptr<FlightClient> client;
  rt::AsyncMutex client_lock;
  rt::AsyncMutex tx_lock;
  std::optional<std::string> transaction;  // under tx_lock

  // The gates of the statements' calls under way, so that dropping the
  // connection ends a statement the server holds instead of leaving a
  // worker waiting on it for ever.
  // A gate tracked after the connection was dropped is cancelled at once,
  // so a statement that was still waiting for the client lock never
  // reaches the server of a connection nobody holds any more.
  void track(const std::shared_ptr<CallGate>& gate) {
    std::lock_guard l(gates_m);
    if (dropped) {
      gate->cancel();
      return;
    }
    std::erase_if(gates, [](const std::weak_ptr<CallGate>& g) { return g.expired(); });
    gates.push_back(gate);
  }
  void cancel_calls() {
    std::lock_guard l(gates_m);
    dropped = true;
    for (auto& g : gates)
      if (auto live = g.lock()) live->cancel();
    gates.clear();
  }
  std::mutex gates_m;
  std::vector<std::weak_ptr<CallGate>> gates;
  bool dropped = false;  // under gates_m
};

// Runs one blocking call of the client on the pool. An operation that is
// given up while the call runs cancels the call through its gate.
template <class T, class F>
Answer<T> on_pool(FlightShared& s, F call) {
  auto gate = std::make_shared<CallGate>();
  CancelUnlessDone abandon{gate};
  auto job = [client = s.client, gate, call = std::move(call)]() mutable -> Result<T, AppError> {
    return call(*client, gate.get());
  };
  auto r = co_await rt::run_blocking(s.rt, std::move(job));
  abandon.done = true;
  if (!r) co_return err(AppError::internal(std::string(msg::kTaskLost) + std::string(r.error().text())));
  co_return std::move(*r);
}

// Catalogue replies: every endpoint's batches, in order (takes the client lock).
Answer<std::vector<arrow::IpcBatch>> fetch_catalog_batches(FlightShared& s, FlightInfoReply info);
// The session's catalogue and schema; none on any failure (takes the client lock).
boost::asio::awaitable<std::optional<std::pair<std::string, std::string>>> current_session_schema(FlightShared& s);

class FlightConnection final : public DriverConnection {
 public:
  explicit FlightConnection(std::shared_ptr<FlightShared> shared)
      : DriverConnection(DbKind::Flightsql), s_(std::move(shared)) {}
  ~FlightConnection() override { s_->cancel_calls(); }

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_.load(); }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<TxStatus> transaction_state() override;
  Answer<TxResult> transaction_verb(TxCommand command) override;

 private:
  std::shared_ptr<FlightShared> s_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<FlightConnection>(DbKind::Flightsql));

Answer<std::unique_ptr<DriverConnection>> open_flight(rt::Runtime& rt, const ConnectRequest& request,
                                                      std::optional<Transport> transport);

}  // namespace qv::driver::flightsql
