// The driver object, the operations answered at once, the refusals and
// transactions.
#include "connection.h"

#include "commands.h"
#include "messages.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::flightsql {

namespace {

class FlightDriver final : public DatabaseDriver {
 public:
  explicit FlightDriver(rt::Runtime& rt) : rt_(rt) {}
  DbKind kind() const override { return DbKind::Flightsql; }
  Capabilities kind_capabilities() const override { return kind_capabilities_of(DbKind::Flightsql); }
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest& request,
                                                             std::optional<Transport> transport) const override {
    return open_flight(rt_, request, std::move(transport));
  }

 private:
  rt::Runtime& rt_;
};

AppError refuse(std::string_view phrase) { return refusal(DbKind::Flightsql, phrase); }
AppError closed_error() { return AppError::connection(std::string(msg::kClosed), false); }

}  // namespace

std::shared_ptr<DatabaseDriver> make_flightsql_driver(rt::Runtime& runtime) {
  silence_grpc_tracing();
  return std::make_shared<FlightDriver>(runtime);
}

Capabilities FlightConnection::capabilities() const { return kind_capabilities_of(DbKind::Flightsql); }

// Closing marks the connection only: the channel and a begun transaction
// stay until the connection is dropped.
boost::asio::awaitable<void> FlightConnection::close() {
  closed_ = true;
  co_return;
}

Answer<std::optional<std::string>> FlightConnection::database_bytes() { co_return std::optional<std::string>{}; }
Answer<std::vector<SettingPair>> FlightConnection::read_settings() { co_return std::vector<SettingPair>{}; }
Answer<void> FlightConnection::write_settings(std::vector<SettingPair>) { co_return Result<void, AppError>{}; }
Answer<std::optional<PlanEstimate>> FlightConnection::estimate(std::string) {
  co_return std::optional<PlanEstimate>{};
}
Answer<std::vector<OutlineRelation>> FlightConnection::outline(ObjectPath) {
  co_return std::vector<OutlineRelation>{};
}

Answer<QueryPlan> FlightConnection::explain(std::string, bool) { co_return err(refuse(phrase::kExecutionPlan)); }
Answer<Editability> FlightConnection::editability(std::string) { co_return err(refuse(phrase::kEditableResult)); }
Answer<EditReport> FlightConnection::write_edits(const EditRequest&) { co_return err(refuse(phrase::kEdit)); }
Answer<std::vector<std::string>> FlightConnection::render_edits(std::string, EditSet) {
  co_return err(refuse(phrase::kEditPreview));
}
Answer<DumpPlan> FlightConnection::dump_plan(ObjectPath) { co_return err(refuse(phrase::kDump)); }
Answer<std::optional<InsertTarget>> FlightConnection::insert_script(std::string) {
  co_return err(refuse(phrase::kInsertScript));
}
Answer<LoadTotals> FlightConnection::load(const TableLoadRequest&) { co_return err(refuse(phrase::kLoadFromFile)); }
Answer<Diagram> FlightConnection::diagram(ObjectPath) { co_return err(refuse(phrase::kDiagram)); }
Answer<std::vector<Usage>> FlightConnection::usages(ObjectPath, std::optional<std::string>) {
  co_return err(refuse(phrase::kUsages));
}
Answer<std::vector<std::string>> FlightConnection::type_members(ObjectPath) {
  co_return err(refuse(phrase::kTypeMembers));
}
Answer<std::vector<ServerSession>> FlightConnection::server_sessions(std::vector<std::string>) {
  co_return err(refuse(phrase::kWhoElseIsConnected));
}
Answer<std::vector<std::string>> FlightConnection::own_session_ids() {
  co_return err(refuse(phrase::kWhoElseIsConnected));
}
Answer<bool> FlightConnection::cancel_session(std::string, std::vector<std::string>) {
  co_return err(refuse(phrase::kCancelSession));
}
Answer<bool> FlightConnection::end_session(std::string, std::vector<std::string>) {
  co_return err(refuse(phrase::kEndSession));
}
Answer<SchemaSnapshot> FlightConnection::snapshot(ObjectPath) { co_return err(refuse(phrase::kSchemaSnapshot)); }
Answer<std::vector<std::string>> FlightConnection::render_ddl(DdlChange) {
  co_return err(refuse(phrase::kChangingStructure));
}
Answer<DdlReport> FlightConnection::execute_ddl(DdlChange) { co_return err(refuse(phrase::kChangingStructure)); }

// ---- transactions ----------------------------------------------------------------------

Answer<TxStatus> FlightConnection::transaction_state() {
  auto held = co_await s_->tx_lock.lock();
  TxStatus st;
  st.state = held && s_->transaction ? TxState::Open : TxState::Idle;
  co_return st;
}

Answer<TxResult> FlightConnection::transaction_verb(TxCommand command) {
  if (closed_) co_return err(closed_error());
  auto tx = co_await s_->tx_lock.lock();
  if (!tx) co_return err(AppError::cancelled());
  TxResult r;
  r.before = s_->transaction ? TxState::Open : TxState::Idle;
  if (command == TxCommand::Begin && s_->transaction) {
    // A second Begin would strand the open transaction on the server: the
    // one already held stays, and nothing is sent.
    r.after.state = TxState::Open;
    co_return r;
  }
  if (command != TxCommand::Begin && !s_->transaction)
    co_return err(AppError::internal(std::string(msg::kNoOpenTransaction) +
                                     (command == TxCommand::Commit ? "commit" : "rollback")));
  auto client = co_await s_->client_lock.lock();
  if (!client) co_return err(AppError::cancelled());
  // Taken out only once the call can be made: a Commit given up while a
  // statement holds the client lock leaves the transaction where it was,
  // still carried by the statements that follow.
  std::optional<std::string> ending;
  if (command != TxCommand::Begin) ending = std::exchange(s_->transaction, std::nullopt);
  if (command == TxCommand::Begin) {
    auto call = [](const FlightClient& c, CallGate* gate) -> Result<std::string, AppError> {
      auto first = c.first_result("BeginTransaction", begin_transaction_body(), gate);
      if (!first) return err(flight_error(first.error()));
      if (!*first) return err(AppError::query(std::string(msg::kBeginNoResult)));
      auto id = begun_transaction_id(**first);
      if (!id) return err(AppError::query(id.error()));
      return std::move(*id);
    };
    auto id = co_await on_pool<std::string>(*s_, std::move(call));
    if (!id) co_return err(std::move(id.error()));
    s_->transaction = std::move(*id);
  } else {
    auto body = end_transaction_body(*ending, command == TxCommand::Commit);
    auto call = [body = std::move(body)](const FlightClient& c, CallGate* gate) -> Result<bool, AppError> {
      auto first = c.first_result("EndTransaction", body, gate);
      if (!first) return err(flight_error(first.error()));
      return true;
    };
    auto ended = co_await on_pool<bool>(*s_, std::move(call));
    if (!ended) co_return err(std::move(ended.error()));
  }
  r.after.state = s_->transaction ? TxState::Open : TxState::Idle;
  co_return r;
}

}  // namespace qv::driver::flightsql
