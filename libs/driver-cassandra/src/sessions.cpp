// The sessions list: system_views.clients turned into rows, this window's
// own connections recognised by the CLIENT_ID they sent at startup.
#include <map>

#include "connection.h"

namespace qv::driver::cassandra {

using cql::ValueKind;

std::vector<ServerSession> session_rows(const std::vector<CatalogRow>& rows, const std::vector<std::string>& ids) {
  std::vector<ServerSession> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto at = [&](std::size_t i) -> const std::optional<cql::Value>* { return i < row.size() ? &row[i] : nullptr; };
    ServerSession s;
    std::string address, port;
    if (auto a = at(0); a && *a && (*a)->kind == ValueKind::Inet) address = cql_value_text(**a);
    if (auto p = at(1); p && *p && (*p)->kind == ValueKind::Int) port = std::to_string((*p)->integer);
    s.id = address + ":" + port;
    if (auto v = at(2)) s.user = name_of(*v, true);
    if (auto v = at(3)) s.database = name_of(*v, true);
    if (auto v = at(4)) s.state = name_of(*v, true);
    if (row.size() >= 6 && row[5] && row[5]->kind == ValueKind::Map) {
      std::map<std::string, std::string> options;
      const auto& items = row[5]->items;
      for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i].kind == ValueKind::Text && items[i + 1].kind == ValueKind::Text)
          options[items[i].bytes] = items[i + 1].bytes;  // a repeated key keeps its last value
      if (auto it = options.find("APPLICATION_NAME"); it != options.end()) s.application = it->second;
      if (auto it = options.find("CLIENT_ID"); it != options.end())
        for (const auto& id : ids)
          if (id == it->second) s.mine = true;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Answer<std::vector<std::string>> CassandraConnection::own_session_ids() {
  co_return std::vector<std::string>{client_id_};
}

Answer<std::vector<ServerSession>> CassandraConnection::server_sessions(std::vector<std::string> own_ids) {
  auto session = current_session();
  if (!session) co_return err(std::move(session).error());
  std::vector<std::string> ids{client_id_};
  ids.insert(ids.end(), own_ids.begin(), own_ids.end());
  auto rows = co_await run_catalog_query(
      std::move(*session),
      "select address, port, username, keyspace_name, connection_stage, client_options from system_views.clients");
  if (!rows) co_return err(std::move(rows).error());
  co_return session_rows(*rows, ids);
}

}  // namespace qv::driver::cassandra
