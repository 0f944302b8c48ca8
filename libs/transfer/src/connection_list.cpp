#include "qv/transfer/connection_list.h"

#include "messages.h"
#include "qv/core/connection_check.h"
#include "qv/core/ids.h"
#include "source_entry.h"

namespace qv::transfer {

std::optional<std::uint16_t> read_port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

std::optional<DbKind> kind_for_driver(std::string_view driver) {
  if (driver == "postgresql" || driver == "postgres") return DbKind::Postgres;
  if (driver == "sqlite") return DbKind::Sqlite;
  if (driver == "mysql") return DbKind::Mysql;
  if (driver == "sqlserver" || driver == "mssql") return DbKind::Mssql;
  if (driver == "cassandra") return DbKind::Cassandra;
  if (driver == "redis") return DbKind::Redis;
  return std::nullopt;
}

std::uint16_t default_port(DbKind kind) {
  switch (kind) {
    case DbKind::Postgres: return 5432;
    case DbKind::Mysql: return 3306;
    case DbKind::Mssql: return 1433;
    case DbKind::Cassandra: return 9042;
    case DbKind::Redis: return 6379;
    default: return 0;
  }
}

std::optional<JdbcAddress> parse_jdbc_url(std::string_view url) {
  if (url.size() < 5 || !url.starts_with("jdbc:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  JdbcAddress a;
  a.driver = std::string(rest.substr(0, colon));
  rest = rest.substr(colon + 1);
  auto up_to_properties = [](std::string_view s) { return s.substr(0, s.find_first_of(";?")); };
  if (!rest.starts_with("//")) {
    // A file database: the rest is its path.
    a.database = std::string(up_to_properties(rest));
    return a;
  }
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  std::optional<std::string_view> port_text;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
  } else {
    auto split = authority.find(':');
    a.host = std::string(authority.substr(0, split));
    if (split != std::string_view::npos) port_text = authority.substr(split + 1);
  }
  if (port_text) {
    a.port = read_port_text(*port_text);
    if (!a.port) return std::nullopt;
  }
  a.database = std::string(up_to_properties(path));
  return a;
}

bool has_path_macro(std::string_view path) {
  std::size_t i = 0;
  while (true) {
    auto open = path.find('$', i);
    if (open == std::string_view::npos) return false;
    auto close = path.find('$', open + 1);
    std::string_view name =
        path.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    bool macro = !name.empty();
    for (char c : name)
      if (!((c >= 'A' && c <= 'Z') || c == '_')) macro = false;
    if (macro) return true;
    if (close == std::string_view::npos) return false;
    i = close + 1;
  }
}

namespace {

// The first rule that applies decides; an entry lands in exactly one list.
void classify(SourceEntry e, ImportReport& out) {
  if (!e.driver) {
    out.skipped.push_back(ImportSkip::because(std::move(e.name), SkipReason::Unparsed));
    return;
  }
  auto kind = kind_for_driver(*e.driver);
  if (!kind) {
    out.skipped.push_back(ImportSkip::unknown_driver(std::move(e.name), std::move(*e.driver)));
    return;
  }
  if (e.tunnel == SourceEntry::Tunnel::Unresolved) {
    out.skipped.push_back(ImportSkip::because(std::move(e.name), SkipReason::TunnelUnresolved));
    return;
  }
  if (e.database.empty()) {
    out.skipped.push_back(ImportSkip::because(std::move(e.name), SkipReason::NoDatabase));
    return;
  }
  ImportedConnection c;
  c.name = std::move(e.name);
  c.kind = *kind;
  c.host = std::move(e.host);
  c.port = e.port ? *e.port : default_port(*kind);
  c.database = std::move(e.database);
  c.username = std::move(e.username);
  c.tunnel = std::move(e.jump);
  // The shape every saved connection must have, judged on the draft the
  // import would save; one that breaks it was not read the way it was meant.
  if (check_shape(into_config(import_draft(c, default_project_id())))) {
    out.skipped.push_back(ImportSkip::because(std::move(c.name), SkipReason::Unparsed));
    return;
  }
  out.connections.push_back(std::move(c));
}

}  // namespace

Result<ImportReport, AppError> read_connection_list(ImportSource source, std::string_view list,
                                                    std::optional<std::string_view> jump_hosts) {
  auto entries =
      source == ImportSource::TablePlus ? read_tableplus_entries(list) : read_datagrip_entries(list, jump_hosts);
  if (!entries) return err(std::move(entries.error()));
  if (entries->empty()) return err(AppError::internal(std::string(msg::no_connections)));
  ImportReport report;
  for (auto& e : *entries) classify(std::move(e), report);
  return report;
}

ConnectionDraft import_draft(const ImportedConnection& c, ProjectId project) {
  ConnectionDraft d;
  d.name = c.name;
  d.kind = c.kind;
  d.host = c.host;
  d.port = c.port;
  d.database = c.database;
  d.username = c.username;
  d.tunnel = c.tunnel;
  d.production = true;
  d.access = Access::ReadWrite;
  d.project_id = std::move(project);
  return d;
}

}  // namespace qv::transfer
