// The driver object, the operations answered from the connection's own
// flags, and the refusals.
#include "connection.h"

#include "qv/driver-mongo/mongo.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "messages.h"

namespace qv::driver::mongo {

namespace {

class MongoDriver final : public DatabaseDriver {
 public:
  DbKind kind() const override { return DbKind::Mongo; }
  Capabilities kind_capabilities() const override { return kind_capabilities_of(DbKind::Mongo); }
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest& request,
                                                             std::optional<Transport> transport) const override {
    return open_mongo(request, std::move(transport));
  }
};

}  // namespace

std::shared_ptr<DatabaseDriver> make_mongo_driver(rt::Runtime&) { return std::make_shared<MongoDriver>(); }

void route_client_log(std::function<void(int, std::string_view, std::string_view)> sink) {
  set_log_sink(std::move(sink));
}

AppError refuse(std::string_view phrase) { return refusal(DbKind::Mongo, phrase); }

Capabilities MongoConnection::capabilities() const { return kind_capabilities_of(DbKind::Mongo); }

Answer<std::optional<std::string>> MongoConnection::database_bytes() { co_return std::optional<std::string>{}; }

boost::asio::awaitable<void> MongoConnection::close() {
  closed_.store(true, std::memory_order_relaxed);
  co_return;
}

Answer<std::vector<SettingPair>> MongoConnection::read_settings() { co_return std::vector<SettingPair>{}; }
Answer<void> MongoConnection::write_settings(std::vector<SettingPair>) { co_return Result<void, AppError>{}; }

Answer<TxStatus> MongoConnection::transaction_state() {
  if (closed()) co_return err(connection_closed());
  TxStatus s;
  s.state = standalone_ ? TxState::Idle : TxState::Unknown;
  co_return s;
}

Answer<std::vector<OutlineRelation>> MongoConnection::outline(ObjectPath) {
  if (closed()) co_return err(connection_closed());
  co_return std::vector<OutlineRelation>{};
}

Answer<std::vector<std::string>> MongoConnection::own_session_ids() {
  co_return std::vector<std::string>{instance_name_};
}

Answer<Editability> MongoConnection::editability(std::string) { co_return err(refuse(phrase::kGridEditing)); }
Answer<EditReport> MongoConnection::write_edits(const EditRequest&) { co_return err(refuse(phrase::kGridEditing)); }
Answer<std::vector<std::string>> MongoConnection::render_edits(std::string, EditSet) {
  co_return err(refuse(phrase::kGridEditing));
}
Answer<DumpPlan> MongoConnection::dump_plan(ObjectPath) { co_return err(refuse(phrase::kDumpingAnObject)); }
Answer<std::optional<InsertTarget>> MongoConnection::insert_script(std::string) {
  co_return err(refuse(phrase::kInsertScriptUpper));
}
Answer<TxResult> MongoConnection::transaction_verb(TxCommand) { co_return err(refuse(phrase::kTransactionalVerbs)); }
Answer<LoadTotals> MongoConnection::load(const TableLoadRequest&) { co_return err(refuse(phrase::kLoad)); }
Answer<Diagram> MongoConnection::diagram(ObjectPath) { co_return err(refuse(phrase::kDiagram)); }
Answer<std::vector<Usage>> MongoConnection::usages(ObjectPath, std::optional<std::string>) {
  co_return err(refuse(phrase::kUsages));
}
Answer<std::vector<std::string>> MongoConnection::type_members(ObjectPath) {
  co_return err(refuse(phrase::kTypeMembers));
}
Answer<bool> MongoConnection::end_session(std::string, std::vector<std::string>) {
  co_return err(refuse(phrase::kEndSession));
}
Answer<SchemaSnapshot> MongoConnection::snapshot(ObjectPath) { co_return err(refuse(phrase::kSnapshotOfSchema)); }
Answer<std::vector<std::string>> MongoConnection::render_ddl(DdlChange) {
  co_return err(refuse(phrase::kChangingStructure));
}
Answer<DdlReport> MongoConnection::execute_ddl(DdlChange) { co_return err(refuse(phrase::kChangingStructure)); }

Answer<BsonPtr> MongoConnection::run_catalogue_command(std::string database, BsonPtr command) {
  auto outcome = co_await run_command(client_, std::move(database), std::move(command));
  if (!outcome) co_return err(AppError::internal(std::string(msg::kMongoDBCommandEndedWithout)));
  if (outcome->error) co_return err(command_error(*outcome));
  co_return std::move(outcome->reply);
}

}  // namespace qv::driver::mongo
