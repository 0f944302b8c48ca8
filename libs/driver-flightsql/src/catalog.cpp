// The catalogue: redeeming catalogue replies, the session's schema, the
// tree one level at a time and the search of table names. Nothing is kept
// between calls; every level asks the server again.
#include "catalog.h"

#include <algorithm>

#include "commands.h"
#include "connection.h"
#include "messages.h"
#include "qv/arrow/cells.h"
#include "qv/core/text_util.h"
#include "qv/core/unicode_case.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::flightsql {

// ---- pure pieces ---------------------------------------------------------------------

std::vector<std::string> read_text_column(const arrow::IpcBatch& batch, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& col : batch.columns()) {
    if (col.field().name != name) continue;
    if (col.type().id != arrow::TypeId::Utf8 || col.field().dictionary) return out;
    out.reserve(static_cast<std::size_t>(batch.rows()));
    for (std::int64_t r = 0; r < batch.rows(); ++r)
      out.emplace_back(col.is_null(r) ? std::string() : std::string(col.bytes(r)));
    return out;
  }
  return out;
}

NodeKind table_kind_from_type(std::string_view type) {
  const std::string t = qv::text::ascii_upper(text::trim_white_space(type));
  if (t == "VIEW") return NodeKind::View;
  if (t == "MATERIALIZED VIEW") return NodeKind::MaterializedView;
  return NodeKind::Table;
}

std::string quote_flight_name(std::string_view catalog, std::string_view schema, std::string_view name) {
  std::string out;
  for (std::string_view part : {catalog, schema, name}) {
    if (part.empty()) continue;
    if (!out.empty()) out += '.';
    out += '"';
    for (char c : part) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<TreeNode> search_hits(const std::vector<FlightTableRow>& rows, std::string_view needle,
                                  std::uint32_t limit) {
  std::string want = text::unicode_lower(needle);
  std::vector<TreeNode> hits;
  for (const auto& row : rows) {
    if (text::unicode_lower(row.table_name).find(want) == std::string::npos) continue;
    TreeNode n;
    n.path = ObjectPath{{row.catalog_name, row.db_schema_name, row.table_name}};
    n.kind = table_kind_from_type(row.table_type);
    n.name = row.table_name;
    n.qualified = quote_flight_name(row.catalog_name, row.db_schema_name, row.table_name);
    n.has_children = true;
    n.detail = row.catalog_name + "." + row.db_schema_name;
    hits.push_back(std::move(n));
  }
  // std::string compares bytes as unsigned characters: code point order.
  std::stable_sort(hits.begin(), hits.end(), [](const TreeNode& a, const TreeNode& b) { return a.path < b.path; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

// ---- calls -----------------------------------------------------------------------------

namespace {

// GetFlightInfo under the client lock, released before the reply is redeemed.
Answer<FlightInfoReply> flight_info(FlightShared& s, std::string command) {
  auto held = co_await s.client_lock.lock();
  if (!held) co_return err(AppError::cancelled());
  auto call = [command = std::move(command)](const FlightClient& c,
                                             CallGate* gate) -> Result<FlightInfoReply, AppError> {
    auto info = c.get_flight_info(command, gate);
    if (!info) return err(flight_error(info.error()));
    return std::move(*info);
  };
  co_return co_await on_pool<FlightInfoReply>(s, std::move(call));
}

// Reads one endpoint's stream whole into batches.
Result<std::vector<arrow::IpcBatch>, AppError> read_endpoint(const FlightClient& c, const std::string& ticket,
                                                             CallGate* gate) {
  std::shared_ptr<CallGate> own(std::shared_ptr<CallGate>(), gate);  // borrowed for the call
  auto stream = c.do_get(ticket, own);
  arrow::IpcMessageReader reader;
  std::vector<arrow::IpcBatch> out;
  for (;;) {
    auto message = stream->next();
    if (!message) return err(flight_error(message.error()));
    if (!*message) return out;
    auto batch = reader.read(**message);
    if (!batch) return err(AppError::query(std::string(msg::kBadStream) + batch.error().description));
    if (*batch) out.push_back(std::move(**batch));
  }
}

Answer<std::vector<arrow::IpcBatch>> fetch_tables(FlightShared& s, std::string catalog, std::string schema,
                                                  bool include_schema) {
  auto info = co_await flight_info(s, tables_command(catalog, schema, include_schema));
  if (!info) co_return err(std::move(info.error()));
  co_return co_await fetch_catalog_batches(s, std::move(*info));
}

std::vector<std::string> collect_text_column(const std::vector<arrow::IpcBatch>& batches, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& b : batches) {
    auto col = read_text_column(b, name);
    out.insert(out.end(), std::make_move_iterator(col.begin()), std::make_move_iterator(col.end()));
  }
  return out;
}

std::vector<TreeNode> column_nodes_from_schema(const std::string& catalog, const std::string& schema,
                                               const std::string& table, const std::vector<arrow::Field>& fields) {
  std::vector<TreeNode> out;
  for (const auto& f : fields) {
    TreeNode n;
    n.path = ObjectPath{{catalog, schema, table, f.name}};
    n.kind = NodeKind::Column;
    n.name = f.name;
    n.has_children = false;
    n.detail = arrow::arrow_type_text(f);
    if (!f.nullable) n.badges.push_back(NodeBadge::NotNull);
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

Answer<std::vector<arrow::IpcBatch>> fetch_catalog_batches(FlightShared& s, FlightInfoReply info) {
  auto held = co_await s.client_lock.lock();
  if (!held) co_return err(AppError::cancelled());
  auto call = [tickets = std::move(info.tickets)](const FlightClient& c,
                                                  CallGate* gate) -> Result<std::vector<arrow::IpcBatch>, AppError> {
    std::vector<arrow::IpcBatch> all;
    for (const auto& t : tickets) {
      if (!t) return err(AppError::internal(std::string(msg::kNoTicket)));
      auto part = read_endpoint(c, *t, gate);
      if (!part) return err(std::move(part.error()));
      all.insert(all.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
    }
    return all;
  };
  co_return co_await on_pool<std::vector<arrow::IpcBatch>>(s, std::move(call));
}

boost::asio::awaitable<std::optional<std::pair<std::string, std::string>>> current_session_schema(FlightShared& s) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  auto held = co_await s.client_lock.lock();
  if (!held) co_return Pair();
  auto call = [](const FlightClient& c, CallGate* gate) -> Result<Pair, AppError> {
    auto first = c.first_result("GetSessionOptions", std::string(), gate);
    if (!first || !*first) return Pair();
    return session_schema_of(**first);
  };
  auto r = co_await on_pool<Pair>(s, std::move(call));
  co_return r ? std::move(*r) : Pair();
}

Answer<std::vector<TreeNode>> FlightConnection::children(ObjectPath path, bool) {
  if (closed_) co_return err(AppError::connection(std::string(msg::kClosed), false));
  std::vector<TreeNode> out;
  if (path.value.size() > 3) co_return out;
  if (path.value.empty()) {
    auto info = co_await flight_info(*s_, catalogs_command());
    if (!info) co_return err(std::move(info.error()));
    auto batches = co_await fetch_catalog_batches(*s_, std::move(*info));
    if (!batches) co_return err(std::move(batches.error()));
    for (auto& name : collect_text_column(*batches, "catalog_name")) {
      TreeNode n;
      n.path = ObjectPath{{name}};
      n.kind = NodeKind::Database;
      n.name = std::move(name);
      n.has_children = true;
      out.push_back(std::move(n));
    }
    co_return out;
  }
  const std::string& catalog = path.value[0];
  if (path.value.size() == 1) {
    auto info = co_await flight_info(*s_, schemas_command(catalog));
    if (!info) co_return err(std::move(info.error()));
    auto batches = co_await fetch_catalog_batches(*s_, std::move(*info));
    if (!batches) co_return err(std::move(batches.error()));
    auto session = co_await current_session_schema(*s_);
    for (auto& name : collect_text_column(*batches, "db_schema_name")) {
      TreeNode n;
      n.path = ObjectPath{{catalog, name}};
      n.kind = NodeKind::Schema;
      if (session && session->first == catalog && session->second == name) n.badges.push_back(NodeBadge::DefaultSchema);
      n.name = std::move(name);
      n.has_children = true;
      out.push_back(std::move(n));
    }
    co_return out;
  }
  const std::string& schema = path.value[1];
  auto batches = co_await fetch_tables(*s_, catalog, schema, path.value.size() == 3);
  if (!batches) co_return err(std::move(batches.error()));
  if (path.value.size() == 2) {
    for (const auto& b : *batches) {
      auto names = read_text_column(b, "table_name");
      auto types = read_text_column(b, "table_type");
      for (std::size_t i = 0; i < names.size(); ++i) {
        std::string type = i < types.size() ? types[i] : std::string();
        TreeNode n;
        n.path = ObjectPath{{catalog, schema, names[i]}};
        n.kind = table_kind_from_type(type);
        n.name = names[i];
        n.qualified = quote_flight_name(catalog, schema, names[i]);
        n.has_children = true;
        n.detail = std::move(type);
        out.push_back(std::move(n));
      }
    }
    co_return out;
  }
  const std::string& table = path.value[2];
  for (const auto& b : *batches) {
    auto names = read_text_column(b, "table_name");
    auto at = std::find(names.begin(), names.end(), table);
    if (at == names.end()) continue;
    auto row = static_cast<std::int64_t>(at - names.begin());
    const arrow::ArrayView* col = nullptr;
    for (const auto& c : b.columns())
      if (c.field().name == "table_schema") {
        col = &c;
        break;
      }
    if (!col) co_return err(AppError::internal(std::string(msg::kNoTableSchemas)));
    if (col->type().id != arrow::TypeId::Binary || col->field().dictionary || col->is_null(row))
      co_return err(AppError::internal(std::string(msg::kNoOwnSchema)));
    auto decoded = arrow::read_ipc_stream(col->bytes(row));
    if (!decoded) co_return err(AppError::internal(std::string(msg::kSchemaUndecodable) + decoded.error().description));
    co_return column_nodes_from_schema(catalog, schema, table, decoded->schema->children);
  }
  co_return out;
}

Answer<std::vector<TreeNode>> FlightConnection::search(std::string needle, std::uint32_t limit) {
  if (closed_) co_return err(AppError::connection(std::string(msg::kClosed), false));
  auto info = co_await flight_info(*s_, tables_command(std::nullopt, std::nullopt, false));
  if (!info) co_return err(std::move(info.error()));
  auto batches = co_await fetch_catalog_batches(*s_, std::move(*info));
  if (!batches) co_return err(std::move(batches.error()));
  std::vector<FlightTableRow> rows;
  for (const auto& b : *batches) {
    auto names = read_text_column(b, "table_name");
    auto catalogs = read_text_column(b, "catalog_name");
    auto schemas = read_text_column(b, "db_schema_name");
    auto types = read_text_column(b, "table_type");
    auto at = [](const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); };
    for (std::size_t i = 0; i < names.size(); ++i)
      rows.push_back(FlightTableRow{at(catalogs, i), at(schemas, i), names[i], at(types, i)});
  }
  co_return search_hits(rows, needle, limit);
}

}  // namespace qv::driver::flightsql
