// The operations of a Trino connection: statements, the tree and search,
// a few fixed answers, and the refusal sentence for everything this driver
// does not offer.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/refusal.h"

namespace qv::driver::trino {

namespace asio = boost::asio;

namespace {

AppError refused(std::string_view phrase) { return refusal(DbKind::Trino, phrase); }
AppError closed_error() { return AppError::connection(std::string(kClosed), false); }

// A catalogue statement read to its end, every row held in memory.
asio::awaitable<Result<std::vector<JsonRow>, AppError>> run_catalog_statement(std::shared_ptr<const TrinoClient> client,
                                                                              std::string statement) {
  std::vector<JsonRow> rows;
  http::Request post;
  post.url = client->base_address + "/v1/statement";
  post.headers = client->headers;
  post.body = statement;
  auto response = co_await client->http->send(std::move(post));
  for (;;) {
    if (!response) co_return err(http_failure(response.error()));
    auto document = co_await fetch_page(std::move(*response));
    if (!document) co_return err(std::move(document).error());
    StatementPage page = decode_statement_page(*document);
    if (page.error) co_return err(page_error(*page.error, statement));
    for (auto& row : page.data) rows.push_back(std::move(row));
    if (!page.next_uri) co_return rows;
    if (!same_origin(client->base_address, *page.next_uri)) co_return err(AppError::query(std::string(kElsewhere)));
    http::Request get;
    get.url = *page.next_uri;
    get.headers = client->headers;
    response = co_await client->http->send(std::move(get));
  }
}

}  // namespace

Capabilities TrinoConnection::capabilities() const { return kind_capabilities_of(DbKind::Trino); }

Answer<std::optional<std::string>> TrinoConnection::database_bytes() { co_return std::optional<std::string>(); }

asio::awaitable<void> TrinoConnection::close() {
  closed_ = true;
  co_return;
}

Answer<std::unique_ptr<ResultStream>> TrinoConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  co_return start_statement(client_, request, std::get<StatementSource::Sql>(request.source.value).text);
}

Answer<std::vector<SettingPair>> TrinoConnection::read_settings() { co_return std::vector<SettingPair>{}; }
Answer<void> TrinoConnection::write_settings(std::vector<SettingPair>) { co_return Done(); }
Answer<std::optional<PlanEstimate>> TrinoConnection::estimate(std::string) { co_return std::optional<PlanEstimate>(); }
Answer<QueryPlan> TrinoConnection::explain(std::string, bool) { co_return err(refused(phrase::kQueryPlan)); }

Answer<std::vector<TreeNode>> TrinoConnection::children(ObjectPath node, bool) {
  if (closed_) co_return err(closed_error());
  auto statement = children_statement(node);
  if (!statement) co_return std::vector<TreeNode>{};
  auto rows = co_await run_catalog_statement(client_, std::move(*statement));
  if (!rows) co_return err(std::move(rows).error());
  co_return nodes_of(node, *rows);
}

Answer<std::vector<OutlineRelation>> TrinoConnection::outline(ObjectPath) { co_return std::vector<OutlineRelation>{}; }

Answer<std::vector<TreeNode>> TrinoConnection::search(std::string needle, std::uint32_t limit) {
  if (closed_) co_return err(closed_error());
  auto rows = co_await run_catalog_statement(client_, std::string(kRelationList));
  if (!rows) co_return err(std::move(rows).error());
  co_return search_hits(needle, limit, *rows);
}

Answer<Editability> TrinoConnection::editability(std::string) { co_return err(refused(phrase::kEditableResult)); }
Answer<EditReport> TrinoConnection::write_edits(const EditRequest&) { co_return err(refused(phrase::kEdit)); }
Answer<std::vector<std::string>> TrinoConnection::render_edits(std::string, EditSet) {
  co_return err(refused(phrase::kEditPreview));
}
Answer<DumpPlan> TrinoConnection::dump_plan(ObjectPath) { co_return err(refused(phrase::kDump)); }
Answer<std::optional<InsertTarget>> TrinoConnection::insert_script(std::string) {
  co_return err(refused(phrase::kInsertScript));
}
// Unknown rather than Idle: the coordinator keeps no transaction this
// connection could see.
Answer<TxStatus> TrinoConnection::transaction_state() { co_return TxStatus{TxState::Unknown, std::nullopt}; }
Answer<TxResult> TrinoConnection::transaction_verb(TxCommand) { co_return err(refused(phrase::kTransaction)); }
Answer<LoadTotals> TrinoConnection::load(const TableLoadRequest&) { co_return err(refused(phrase::kLoadFromFile)); }
Answer<Diagram> TrinoConnection::diagram(ObjectPath) { co_return err(refused(phrase::kDiagram)); }
Answer<std::vector<Usage>> TrinoConnection::usages(ObjectPath, std::optional<std::string>) {
  co_return err(refused(phrase::kUsages));
}
Answer<std::vector<std::string>> TrinoConnection::type_members(ObjectPath) {
  co_return err(refused(phrase::kTypeMembers));
}
Answer<std::vector<ServerSession>> TrinoConnection::server_sessions(std::vector<std::string>) {
  co_return err(refused(phrase::kWhoElseIsConnected));
}
Answer<std::vector<std::string>> TrinoConnection::own_session_ids() {
  co_return err(refused(phrase::kWhoElseIsConnected));
}
Answer<bool> TrinoConnection::cancel_session(std::string, std::vector<std::string>) {
  co_return err(refused(phrase::kCancelSession));
}
Answer<bool> TrinoConnection::end_session(std::string, std::vector<std::string>) {
  co_return err(refused(phrase::kEndSession));
}
Answer<SchemaSnapshot> TrinoConnection::snapshot(ObjectPath) { co_return err(refused(phrase::kSchemaSnapshot)); }
Answer<std::vector<std::string>> TrinoConnection::render_ddl(DdlChange) {
  co_return err(refused(phrase::kChangingStructure));
}
Answer<DdlReport> TrinoConnection::execute_ddl(DdlChange) { co_return err(refused(phrase::kChangingStructure)); }

}  // namespace qv::driver::trino
