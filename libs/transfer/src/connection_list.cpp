#include "qv/transfer/connection_list.h"

#include "messages.h"
#include "qv/core/connection_check.h"
#include "qv/core/text_util.h"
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
  struct Name {
    std::string_view name;
    DbKind kind;
  };
  // JDBC subprotocols and TablePlus's driver names, in lower case; the
  // products PostgreSQL's and MySQL's drivers also serve under their own.
  static constexpr Name kNames[] = {
      {"postgresql", DbKind::Postgres},
      {"postgres", DbKind::Postgres},
      {"redshift", DbKind::Postgres},
      {"cockroachdb", DbKind::Postgres},
      {"sqlite", DbKind::Sqlite},
      {"mysql", DbKind::Mysql},
      {"mariadb", DbKind::Mysql},
      {"sqlserver", DbKind::Mssql},
      {"mssql", DbKind::Mssql},
      {"cassandra", DbKind::Cassandra},
      {"redis", DbKind::Redis},
      {"mongodb", DbKind::Mongo},
      {"mongo", DbKind::Mongo},
      {"duckdb", DbKind::Duckdb},
      {"clickhouse", DbKind::Clickhouse},
      {"ch", DbKind::Clickhouse},
      {"odbc", DbKind::Odbc},
      {"arrow-flight-sql", DbKind::Flightsql},
      {"flightsql", DbKind::Flightsql},
      {"trino", DbKind::Trino},
      {"elasticsearch", DbKind::Elasticsearch},
      {"es", DbKind::Elasticsearch},
      {"opensearch", DbKind::Elasticsearch},
      {"sap", DbKind::Hana},
      {"hana", DbKind::Hana},
      {"snowflake", DbKind::Snowflake},
      {"oracle", DbKind::Oracle},
  };
  for (const auto& n : kNames)
    if (driver == n.name) return n.kind;
  return std::nullopt;
}

std::uint16_t default_port(DbKind kind) {
  switch (kind) {
    case DbKind::Postgres: return 5432;
    case DbKind::Mysql: return 3306;
    case DbKind::Mssql: return 1433;
    case DbKind::Cassandra: return 9042;
    case DbKind::Redis: return 6379;
    case DbKind::Mongo: return 27017;
    case DbKind::Clickhouse: return 8123;
    case DbKind::Flightsql: return 31337;
    case DbKind::Trino: return 8080;
    case DbKind::Elasticsearch: return 9200;
    case DbKind::Hana: return 30015;
    case DbKind::Snowflake: return 443;
    case DbKind::Oracle: return 1521;
    case DbKind::Sqlite:
    case DbKind::Duckdb:
    case DbKind::Odbc: return 0;
  }
  return 0;
}

namespace {

// The value of a property after "?" or ";" in a URL (`a=1&b=2` or `;a=1;b=2`),
// its name compared without regard to ASCII case.
std::optional<std::string> url_property(std::string_view properties, std::string_view name) {
  std::size_t i = 0;
  while (i < properties.size()) {
    std::size_t end = properties.find_first_of("&;", i);
    std::string_view one = properties.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    auto eq = one.find('=');
    if (eq != std::string_view::npos && eq == name.size()) {
      bool same = true;
      for (std::size_t k = 0; k < eq && same; ++k) same = text::ascii_lower(one[k]) == text::ascii_lower(name[k]);
      if (same && eq + 1 < one.size()) return std::string(one.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return std::nullopt;
}

// Oracle's thin URLs: "thin:@//host:port/service", "thin:@host:port/service"
// and "thin:@host:port:SID"; a TNS description or an alias is not read.
std::optional<JdbcAddress> oracle_address(std::string_view rest) {
  for (std::string_view driver : {"thin:@", "oci:@"})
    if (rest.starts_with(driver)) {
      rest.remove_prefix(driver.size());
      break;
    }
  if (rest.starts_with("//")) rest.remove_prefix(2);
  rest = rest.substr(0, rest.find('?'));
  auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || rest.front() == '(') return std::nullopt;
  JdbcAddress a;
  a.driver = "oracle";
  a.host = std::string(rest.substr(0, colon));
  std::string_view after = rest.substr(colon + 1);
  auto split = after.find_first_of("/:");
  a.port = read_port_text(after.substr(0, split));
  if (!a.port) return std::nullopt;
  if (split != std::string_view::npos) a.database = std::string(after.substr(split + 1));
  return a;
}

}  // namespace

std::optional<JdbcAddress> parse_jdbc_url(std::string_view url) {
  if (url.size() < 5 || !url.starts_with("jdbc:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  JdbcAddress a;
  a.driver = std::string(rest.substr(0, colon));
  rest = rest.substr(colon + 1);
  if (a.driver == "oracle") return oracle_address(rest);
  auto up_to_properties = [](std::string_view s) { return s.substr(0, s.find_first_of(";?")); };
  if (!rest.starts_with("//")) {
    // A file database: the rest is its path.
    a.database = std::string(up_to_properties(rest));
    return a;
  }
  rest.remove_prefix(2);
  // SQL Server's URLs keep the database among ";" properties right after
  // the address: jdbc:sqlserver://srv:1433;databaseName=app.
  if (a.driver == "sqlserver") {
    auto semi = rest.find(';');
    if (semi != std::string_view::npos && rest.substr(0, semi).find('/') == std::string_view::npos) {
      std::string_view properties = rest.substr(semi + 1);
      auto address = parse_jdbc_url("jdbc:sqlserver://" + std::string(rest.substr(0, semi)));
      if (!address) return std::nullopt;
      address->database =
          url_property(properties, "databaseName").value_or(url_property(properties, "database").value_or(""));
      return address;
    }
  }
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
  // Snowflake's and SAP HANA's URLs keep the database among the properties.
  if (a.database.empty() && (a.driver == "snowflake" || a.driver == "sap")) {
    auto at = path.find_first_of(";?");
    std::string_view properties = at == std::string_view::npos ? std::string_view() : path.substr(at + 1);
    a.database = url_property(properties, a.driver == "snowflake" ? "db" : "databaseName").value_or("");
  }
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

MacroPath resolve_path_macros(std::string_view path, const PathMacros& macros) {
  MacroPath out;
  std::size_t i = 0;
  while (i < path.size()) {
    auto open = path.find('$', i);
    auto close = open == std::string_view::npos ? open : path.find('$', open + 1);
    if (close == std::string_view::npos) {
      out.path.append(path.substr(i));
      break;
    }
    std::string_view name = path.substr(open + 1, close - open - 1);
    bool macro = !name.empty();
    for (char c : name)
      if (!((c >= 'A' && c <= 'Z') || c == '_')) macro = false;
    out.path.append(path.substr(i, open - i));
    if (!macro) {
      // Not a macro: the first "$" is the path's own, and the second may open one.
      out.path += '$';
      i = open + 1;
      continue;
    }
    const std::optional<std::string>* value = name == "PROJECT_DIR" ? &macros.project_dir
                                              : name == "USER_HOME" ? &macros.user_home
                                                                    : nullptr;
    if (!value || !*value) {
      out.unresolved = "$" + std::string(name) + "$";
      return out;
    }
    out.path += **value;
    i = close + 1;
  }
  return out;
}

namespace {

// The first rule that applies decides; an entry lands in exactly one list.
void classify(SourceEntry e, ImportReport& out, const PathMacros& macros) {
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
  // A port under a field that is not read is not replaced by a default.
  if (!e.port && e.unread_port_field) {
    out.skipped.push_back(ImportSkip::with(std::move(e.name), SkipReason::PortUnread, std::move(*e.unread_port_field)));
    return;
  }
  // A database file under a folder the other tool names by macro.
  auto resolved = resolve_path_macros(e.database, macros);
  if (resolved.unresolved) {
    out.skipped.push_back(ImportSkip::with(std::move(e.name), SkipReason::MacroUnresolved, *resolved.unresolved));
    return;
  }
  e.database = std::move(resolved.path);
  if (e.database.empty()) {
    out.skipped.push_back(ImportSkip::because(std::move(e.name), SkipReason::NoDatabase));
    return;
  }
  ImportedConnection c;
  c.name = std::move(e.name);
  c.kind = *kind;
  // A password the file keeps inside an address (a URL's user part, an ODBC
  // string's PWD) is not imported either: it is masked as a shown address
  // is, so neither the answer nor the saved row holds it.
  c.host = mask_connection_string_password(e.host);
  c.port = e.port ? *e.port : default_port(*kind);
  c.database = mask_connection_string_password(e.database);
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
                                                    std::optional<std::string_view> jump_hosts,
                                                    const PathMacros& macros) {
  auto entries =
      source == ImportSource::TablePlus ? read_tableplus_entries(list) : read_datagrip_entries(list, jump_hosts);
  if (!entries) return err(std::move(entries.error()));
  if (entries->empty()) return err(AppError::internal(std::string(msg::no_connections)));
  ImportReport report;
  for (auto& e : *entries) classify(std::move(e), report, macros);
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
