#include "commands.h"

#include <google/protobuf/any.pb.h>

#include "flight_sql.pb.h"
#include "messages.h"

namespace qv::driver::flightsql {

namespace sql = arrow::flight::protocol::sql;

namespace {

std::string packed(const google::protobuf::Message& m) {
  google::protobuf::Any any;
  any.PackFrom(m);
  std::string out;
  any.SerializeToString(&out);
  return out;
}

}  // namespace

std::string statement_command(std::string_view query, const std::optional<std::string>& transaction_id) {
  sql::CommandStatementQuery q;
  q.set_query(std::string(query));
  if (transaction_id) q.set_transaction_id(*transaction_id);
  return packed(q);
}

std::string catalogs_command() { return packed(sql::CommandGetCatalogs()); }

std::string schemas_command(const std::optional<std::string>& catalog) {
  sql::CommandGetDbSchemas c;
  if (catalog) c.set_catalog(*catalog);
  return packed(c);
}

std::string tables_command(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
                           bool include_schema) {
  sql::CommandGetTables c;
  if (catalog) c.set_catalog(*catalog);
  if (schema) c.set_db_schema_filter_pattern(*schema);
  c.set_include_schema(include_schema);
  return packed(c);
}

std::string begin_transaction_body() { return packed(sql::ActionBeginTransactionRequest()); }

std::string end_transaction_body(const std::string& transaction_id, bool commit) {
  sql::ActionEndTransactionRequest r;
  r.set_transaction_id(transaction_id);
  r.set_action(commit ? sql::ActionEndTransactionRequest::END_TRANSACTION_COMMIT
                      : sql::ActionEndTransactionRequest::END_TRANSACTION_ROLLBACK);
  return packed(r);
}

Result<std::string, std::string> begun_transaction_id(std::string_view body) {
  google::protobuf::Any any;
  if (!any.ParseFromArray(body.data(), static_cast<int>(body.size()))) return err(std::string(msg::kBeginNotAny));
  // The whole URL, the standard prefix included: Any's own check takes any
  // prefix before the message's name.
  if (any.type_url() != "type.googleapis.com/" + sql::ActionBeginTransactionResult::descriptor()->full_name())
    return err(std::string(msg::kBeginWrongType) + any.type_url());
  sql::ActionBeginTransactionResult r;
  if (!any.UnpackTo(&r)) return err(std::string(msg::kBeginUndecodable));
  return r.transaction_id();
}

std::optional<std::pair<std::string, std::string>> session_schema_of(std::string_view body) {
  sql::SessionOptions options;
  if (!options.ParseFromArray(body.data(), static_cast<int>(body.size()))) return std::nullopt;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = options.options().find(name);
    if (it == options.options().end() || !it->second.has_text() || it->second.text().empty()) return std::nullopt;
    return it->second.text();
  };
  auto catalog = text("catalog");
  auto schema = text("schema");
  if (!catalog || !schema) return std::nullopt;
  return std::make_pair(std::move(*catalog), std::move(*schema));
}

}  // namespace qv::driver::flightsql
