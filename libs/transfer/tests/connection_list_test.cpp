// Another tool's connection list sorts into connections and skips with their
// reasons; no password in the file reaches either list.
#include <gtest/gtest.h>

#include "qv/transfer/connection_list.h"

using namespace qv;
using namespace qv::transfer;

namespace {

ImportReport read_ok(ImportSource source, std::string_view list, std::optional<std::string_view> jumps = {}) {
  auto r = read_connection_list(source, list, jumps);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : display_app_error(r.error()));
  return r.ok() ? *r : ImportReport{};
}

std::string failure_of(ImportSource source, std::string_view list, std::optional<std::string_view> jumps = {}) {
  auto r = read_connection_list(source, list, jumps);
  if (r.ok()) return "read";
  const auto* internal = std::get_if<AppError::Internal>(&r.error().value);
  return internal ? internal->message : "not internal";
}

std::string tableplus_entry(std::string_view driver, std::string_view extra = "") {
  return R"({"ConnectionName":"n","Driver":")" + std::string(driver) +
         R"(","ServerAddress":"db.example","DatabaseName":"app","DatabaseUser":"me")" + std::string(extra) + "}";
}

// A DataGrip list of one data source with the given URL and inner elements.
std::string data_source(std::string_view name, std::string_view url,
                        std::string_view inner = "<user-name>me</user-name>") {
  return R"(<data-source source="LOCAL" name=")" + std::string(name) + R"(" uuid="x"><jdbc-url>)" + std::string(url) +
         "</jdbc-url>" + std::string(inner) + "</data-source>";
}
std::string datagrip(std::string sources) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><project version="4"><component name="DataSourceManagerImpl">)" +
         sources + "</component></project>";
}
std::string ssh_part(std::string_view enabled, std::string_view id) {
  return "<ssh-properties><enabled>" + std::string(enabled) + "</enabled><ssh-config-id>" + std::string(id) +
         "</ssh-config-id></ssh-properties><user-name>me</user-name>";
}

}  // namespace

TEST(TablePlusList, ImportsPostgresOnItsDefaultPortAndSkipsAnUnknownDriver) {
  auto list = "[" + tableplus_entry("PostgreSQL", R"(,"DatabasePassword":"hunter2-secret")") + "," +
              tableplus_entry("BigQuery") + "]";
  auto report = read_ok(ImportSource::TablePlus, list);
  ASSERT_EQ(report.connections.size(), 1u);
  EXPECT_EQ(report.connections[0], (ImportedConnection{"n", DbKind::Postgres, "db.example", 5432, "app", "me", {}}));
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0], ImportSkip::unknown_driver("n", "bigquery"));
  EXPECT_EQ(to_json_text(report).find("hunter2"), std::string::npos);
}

TEST(TablePlusList, PortsAreReadStrictly) {
  struct Case {
    std::string extra;
    std::optional<std::uint16_t> port;  // none: the entry is unparsed
  };
  const std::vector<Case> cases = {
      {R"(,"PortNumber":"","port":"3306")", 3306},
      {R"(,"PortNumber":5432)", 5432},
      {R"(,"PortNumber":"+5432")", 5432},
      {R"(,"PortNumber":"65536")", std::nullopt},
      {R"(,"PortNumber":"-1")", std::nullopt},
      {R"(,"PortNumber":5432.0)", std::nullopt},
      {R"(,"PortNumber":true,"port":15432)", 15432},
      {R"(,"DatabasePort":"6543")", 6543},
      {R"(,"Port":6543)", 6543},
  };
  for (const auto& c : cases) {
    auto report = read_ok(ImportSource::TablePlus, "[" + tableplus_entry("postgres", c.extra) + "]");
    if (c.port) {
      ASSERT_EQ(report.connections.size(), 1u) << c.extra;
      EXPECT_EQ(report.connections[0].port, *c.port) << c.extra;
    } else {
      ASSERT_EQ(report.skipped.size(), 1u) << c.extra;
      EXPECT_EQ(report.skipped[0].reason, SkipReason::Unparsed) << c.extra;
    }
  }
}

TEST(TablePlusList, TheShapeOfTheDocumentDecidesWhetherItIsAList) {
  const std::string not_list = "this file is JSON, but not a list of TablePlus connections";
  EXPECT_EQ(failure_of(ImportSource::TablePlus, R"({"connections":[]})"), not_list);
  EXPECT_EQ(failure_of(ImportSource::TablePlus, "[1, 2]"), not_list);
  EXPECT_EQ(failure_of(ImportSource::TablePlus, R"({"other":[{}]})"), not_list);
  EXPECT_EQ(failure_of(ImportSource::TablePlus, "[1,\n  {]"), "this file is not JSON, at line 2 column 4");
  EXPECT_EQ(failure_of(ImportSource::TablePlus, "[{}] x"), "this file is not JSON, at line 1 column 6");
  EXPECT_EQ(failure_of(ImportSource::TablePlus, "[{\"a\":\"\xff\"}]"), "this file is not JSON, at line 1 column 8");
  EXPECT_EQ(failure_of(ImportSource::TablePlus, std::string(128, '[') + std::string(128, ']')).substr(0, 24),
            "this file is not JSON, a");
  // 127 levels are a list, if an odd one.
  EXPECT_EQ(failure_of(ImportSource::TablePlus, std::string(127, '[') + std::string(127, ']')), not_list);
  auto mixed = read_ok(ImportSource::TablePlus, R"({"connections":[7, )" + tableplus_entry("redis") + "]}");
  ASSERT_EQ(mixed.skipped.size(), 1u);
  EXPECT_EQ(mixed.skipped[0], ImportSkip::because("", SkipReason::Unparsed));
  ASSERT_EQ(mixed.connections.size(), 1u);
  EXPECT_EQ(mixed.connections[0].port, 6379);
}

TEST(JdbcUrl, AddressesAreCutAtTheirSeparators) {
  struct Case {
    std::string url;
    std::optional<JdbcAddress> address;
  };
  const std::vector<Case> cases = {
      {"jdbc:postgresql://srv:6543/app?sslmode=require", JdbcAddress{"postgresql", "srv", 6543, "app"}},
      {"jdbc:mysql://srv/app", JdbcAddress{"mysql", "srv", std::nullopt, "app"}},
      {"jdbc:postgresql://[::1]:5432/app", JdbcAddress{"postgresql", "::1", 5432, "app"}},
      // SQL Server keeps its database among ";" properties after the address.
      {"jdbc:sqlserver://srv:1433;databaseName=app;encrypt=true", JdbcAddress{"sqlserver", "srv", 1433, "app"}},
      {"jdbc:sqlserver://srv;database=app", JdbcAddress{"sqlserver", "srv", std::nullopt, "app"}},
      {"jdbc:sqlserver://srv:x;databaseName=app", std::nullopt},
      {"jdbc:oracle:thin:@//srv:1521/XEPDB1", JdbcAddress{"oracle", "srv", 1521, "XEPDB1"}},
      {"jdbc:oracle:thin:@srv:1522:XE", JdbcAddress{"oracle", "srv", 1522, "XE"}},
      {"jdbc:oracle:thin:@(DESCRIPTION=(ADDRESS=(HOST=srv)))", std::nullopt},
      {"jdbc:snowflake://acct.snowflakecomputing.com/?warehouse=W&DB=APP",
       JdbcAddress{"snowflake", "acct.snowflakecomputing.com", std::nullopt, "APP"}},
      {"jdbc:sap://srv:30015/?databaseName=HXE", JdbcAddress{"sap", "srv", 30015, "HXE"}},
      {R"(jdbc:sqlite:C:\data\app.db)", JdbcAddress{"sqlite", "", std::nullopt, R"(C:\data\app.db)"}},
      {"jdbc:postgresql://srv:/app", std::nullopt},
      {"jdbc:postgresql://[::1/app", std::nullopt},
      {"JDBC:postgresql://srv/app", std::nullopt},
      {"jdbc::x", std::nullopt},
      {"jdbc:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_jdbc_url(c.url), c.address) << c.url;
}

TEST(DataGripList, SortsEveryDataSourceIntoOneList) {
  auto list = datagrip(
      data_source("pg", "jdbc:postgresql://srv:6543/app?sslmode=require") + data_source("my", "jdbc:mysql://srv/app") +
      data_source("mssql", "jdbc:sqlserver://srv;databaseName=app") +
      data_source("lite", R"(jdbc:sqlite:C:\data\app.db)", "") +
      data_source("lite-user", R"(jdbc:sqlite:C:\data\app.db)") + data_source("ch", "jdbc:clickhouse://srv:8123/app") +
      data_source("zero", "jdbc:postgresql://srv:0/app") + data_source("nouser", "jdbc:postgresql://srv/app", "") +
      data_source("redis", "jdbc:redis://srv/0", "") + data_source("pg", "jdbc:postgresql://srv/app"));
  auto report = read_ok(ImportSource::DataGrip, list);
  std::vector<std::string> imported;
  for (const auto& c : report.connections) imported.push_back(c.name + ":" + std::to_string(c.port));
  EXPECT_EQ(imported, (std::vector<std::string>{"pg:6543", "my:3306", "mssql:1433", "lite:0", "ch:8123", "redis:6379",
                                                "pg:5432"}));
  EXPECT_EQ(report.connections[2].database, "app");
  EXPECT_EQ(report.connections[3].database, R"(C:\data\app.db)");
  EXPECT_EQ(report.connections[3].host, "");
  EXPECT_EQ(report.skipped, (std::vector<ImportSkip>{ImportSkip::because("lite-user", SkipReason::Unparsed),
                                                     ImportSkip::because("zero", SkipReason::Unparsed),
                                                     ImportSkip::because("nouser", SkipReason::Unparsed)}));
}

// Every kind this program has is read from both lists, each under the
// names its tools give it, on its own default port.
TEST(ConnectionLists, EveryKindIsImportedFromBothFormats) {
  struct Case {
    DbKind kind;
    std::string url;     // DataGrip
    std::string driver;  // TablePlus
    bool server = true;  // host, port and user; else a file or a data source name
    std::string database = "app";
  };
  const std::vector<Case> cases = {
      {DbKind::Postgres, "jdbc:postgresql://srv/app", "PostgreSQL"},
      {DbKind::Sqlite, "jdbc:sqlite:/data/app.db", "SQLite", false, "/data/app.db"},
      {DbKind::Mysql, "jdbc:mariadb://srv/app", "MariaDB"},
      {DbKind::Mssql, "jdbc:sqlserver://srv;databaseName=app", "SQLServer"},
      {DbKind::Cassandra, "jdbc:cassandra://srv/app", "Cassandra"},
      {DbKind::Redis, "jdbc:redis://srv/app", "Redis"},
      {DbKind::Mongo, "jdbc:mongodb://srv/app", "MongoDB"},
      {DbKind::Duckdb, "jdbc:duckdb:/data/app.duckdb", "DuckDB", false, "/data/app.duckdb"},
      {DbKind::Clickhouse, "jdbc:clickhouse://srv/app", "ClickHouse"},
      {DbKind::Odbc, "jdbc:odbc:app", "ODBC", false},
      {DbKind::Flightsql, "jdbc:arrow-flight-sql://srv/app", "FlightSQL"},
      {DbKind::Trino, "jdbc:trino://srv/app", "Trino"},
      {DbKind::Elasticsearch, "jdbc:elasticsearch://srv/app", "Elasticsearch"},
      {DbKind::Hana, "jdbc:sap://srv/?databaseName=app", "HANA"},
      {DbKind::Snowflake, "jdbc:snowflake://srv/?db=app", "Snowflake"},
      {DbKind::Oracle, "jdbc:oracle:thin:@//srv:1521/app", "Oracle"},
  };
  ASSERT_EQ(cases.size(), kDbKindCount);
  std::string sources, entries;
  for (const auto& c : cases) {
    sources += data_source(wire_name(c.kind), c.url, c.server ? "<user-name>me</user-name>" : "");
    entries += std::string(entries.empty() ? "" : ",") + R"({"ConnectionName":")" + std::string(wire_name(c.kind)) +
               R"(","Driver":")" + c.driver + R"(","DatabaseName":")" + c.database + "\"" +
               (c.server ? R"(,"ServerAddress":"srv","DatabaseUser":"me")" : "") + "}";
  }
  for (const auto& report :
       {read_ok(ImportSource::DataGrip, datagrip(sources)), read_ok(ImportSource::TablePlus, "[" + entries + "]")}) {
    EXPECT_TRUE(report.skipped.empty()) << to_json_text(report.skipped);
    ASSERT_EQ(report.connections.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      const auto& got = report.connections[i];
      EXPECT_EQ(got.kind, c.kind) << c.url;
      EXPECT_EQ(got.database, c.database) << c.url;
      EXPECT_EQ(got.host, c.server ? "srv" : "") << c.url;
      EXPECT_EQ(got.port, default_port(c.kind)) << c.url;
      EXPECT_EQ(got.port != 0, c.server) << c.url;
    }
  }
}

// A database file under $PROJECT_DIR$ is read against the project the list
// belongs to, or refused when there is none to read it against; a port
// under a field no rule reads is refused rather than taken as the default.
TEST(ConnectionLists, MacrosAndUnreadPortsAreSettledPerEntryOrRefused) {
  auto list = datagrip(data_source("local", "jdbc:sqlite:$PROJECT_DIR$/data/app.db", "") +
                       data_source("home", "jdbc:duckdb:$USER_HOME$/app.duckdb", "") +
                       data_source("other", "jdbc:sqlite:$MODULE_DIR$/app.db", "") +
                       data_source("dollars", "jdbc:sqlite:/data/$x$/a$b.db", ""));
  auto read = read_connection_list(ImportSource::DataGrip, list, std::nullopt,
                                   PathMacros{std::string("/home/me/shop"), std::string("/home/me")});
  ASSERT_TRUE(read.ok());
  std::vector<std::string> databases;
  for (const auto& c : read->connections) databases.push_back(c.database);
  EXPECT_EQ(databases,
            (std::vector<std::string>{"/home/me/shop/data/app.db", "/home/me/app.duckdb", "/data/$x$/a$b.db"}));
  EXPECT_EQ(read->skipped,
            (std::vector<ImportSkip>{ImportSkip::with("other", SkipReason::MacroUnresolved, "$MODULE_DIR$")}));
  auto nowhere = read_ok(ImportSource::DataGrip, list);
  ASSERT_EQ(nowhere.skipped.size(), 3u);
  EXPECT_EQ(nowhere.skipped[0], ImportSkip::with("local", SkipReason::MacroUnresolved, "$PROJECT_DIR$"));

  auto ports = read_ok(ImportSource::TablePlus, "[" + tableplus_entry("MySQL", R"(,"ServerPort":"3307")") + "," +
                                                    tableplus_entry("MySQL", R"(,"ServerPort":"")") + "]");
  EXPECT_EQ(ports.skipped, (std::vector<ImportSkip>{ImportSkip::with("n", SkipReason::PortUnread, "ServerPort")}));
  ASSERT_EQ(ports.connections.size(), 1u);
  EXPECT_EQ(ports.connections[0].port, 3306);
}

TEST(DataGripList, ResolvesJumpHostsFromTheFileBeside) {
  const std::string hosts =
      R"(<?xml version="1.0"?><application><component name="SshConfigs"><configs>)"
      R"(<sshConfig id="a1" host="bastion" port="" username="ops" authType="OPEN_SSH" password="jump-secret-9" />)"
      R"(<sshConfig id="k1" host="bastion" port="2222" username="ops" authType="KEY_PAIR" keyPath="/home/ops/.ssh/id" />)"
      R"(<sshConfig id="k2" host="bastion" port="22" username="ops" authType="key_pair" keyPath="/k" />)"
      R"(<sshConfig id="k3" host="bastion" port="22" username="ops" authType="KEY_PAIR" keyPath="$USER_HOME$/.ssh/id" />)"
      R"(<sshConfig id="p0" host="bastion" port="0" username="ops" authType="PASSWORD" />)"
      R"(<sshConfig id="pw" host="bas&amp;tion" port=" 22 " username="ops" authType="PASSWORD" />)"
      R"(</configs></component></application>)";
  auto url = "jdbc:postgresql://db/app";
  auto list =
      datagrip(data_source("agent", url, ssh_part("TRUE", "a1")) + data_source("key", url, ssh_part("true", "k1")) +
               data_source("yes", url, ssh_part("yes", "a1")) + data_source("lower", url, ssh_part("true", "k2")) +
               data_source("macro", url, ssh_part("true", "k3")) + data_source("zero", url, ssh_part("true", "p0")) +
               data_source("none", url, ssh_part("true", "zz")) + data_source("off", url, ssh_part(" False ", "")) +
               data_source("pw", url, ssh_part("true", " pw ")));
  auto report = read_ok(ImportSource::DataGrip, list, hosts);
  ASSERT_EQ(report.connections.size(), 4u);
  EXPECT_EQ(report.connections[0].tunnel, (TunnelConfig{"bastion", 22, "ops", {TunnelAuth::Agent{}}}));
  EXPECT_EQ(report.connections[1].tunnel,
            (TunnelConfig{"bastion", 2222, "ops", {TunnelAuth::KeyFile{"/home/ops/.ssh/id"}}}));
  EXPECT_EQ(report.connections[2].name, "off");
  EXPECT_FALSE(report.connections[2].tunnel.has_value());
  EXPECT_EQ(report.connections[3].tunnel, (TunnelConfig{"bas&tion", 22, "ops", {TunnelAuth::Password{}}}));
  std::vector<std::string> unresolved;
  for (const auto& s : report.skipped) {
    EXPECT_EQ(s.reason, SkipReason::TunnelUnresolved) << s.name;
    unresolved.push_back(s.name);
  }
  EXPECT_EQ(unresolved, (std::vector<std::string>{"yes", "lower", "macro", "zero", "none"}));
  EXPECT_EQ(to_json_text(report).find("jump-secret"), std::string::npos);

  // Without the file beside, a data source through a jump host cannot be settled.
  auto alone = read_ok(ImportSource::DataGrip, datagrip(data_source("agent", url, ssh_part("TRUE", "a1"))));
  ASSERT_EQ(alone.skipped.size(), 1u);
  EXPECT_EQ(alone.skipped[0].reason, SkipReason::TunnelUnresolved);
  // The first rule wins: no URL is unparsed before the tunnel is looked at.
  auto no_url = read_ok(ImportSource::DataGrip,
                        datagrip(R"(<data-source name="bare">)" + ssh_part("TRUE", "zz") + "</data-source>"), hosts);
  EXPECT_EQ(no_url.skipped, (std::vector<ImportSkip>{ImportSkip::because("bare", SkipReason::Unparsed)}));
}

TEST(DataGripList, ReadsReferencesItselfAndNeverADocumentType) {
  // An entity the document type defines is not expanded: the reader knows
  // only the five predefined ones and character references.
  auto list =
      std::string(R"(<?xml version="1.0"?><!DOCTYPE project [<!ENTITY host "evil.example">]>)") +
      R"(<project><data-source name="a&#x26;b"><jdbc-url>jdbc:postgresql://&host;db&#46;example/app&amp;x</jdbc-url>)"
      R"(<user-name> me </user-name><!-- a comment --></data-source></project>)";
  auto report = read_ok(ImportSource::DataGrip, list);
  ASSERT_EQ(report.connections.size(), 1u);
  EXPECT_EQ(report.connections[0],
            (ImportedConnection{"a&b", DbKind::Postgres, "db.example", 5432, "app&x", "me", {}}));
}

TEST(DataGripList, MalformedFilesFailWithTheirSentence) {
  const std::string no_connections = "this file holds no connections, or its format is not the one this build reads";
  EXPECT_EQ(failure_of(ImportSource::DataGrip, "<project><component/></project>"), no_connections);
  EXPECT_EQ(failure_of(ImportSource::DataGrip, ""), no_connections);
  EXPECT_EQ(failure_of(ImportSource::DataGrip, "<project><data-source></project>").substr(0, 39),
            "this file is not well-formed XML, at by");
  EXPECT_EQ(failure_of(ImportSource::DataGrip, "<project>").substr(0, 39), "this file is not well-formed XML, at by");
  EXPECT_EQ(failure_of(ImportSource::DataGrip, datagrip(data_source("a", "jdbc:postgresql://h/d")), "<!-- none -->"),
            "the file beside this one holds no element at all, so it is not a list of jump hosts");
  EXPECT_EQ(failure_of(ImportSource::DataGrip, datagrip(data_source("a", "jdbc:postgresql://h/d")), "<a><b></a>")
                .substr(0, 39),
            "this file is not well-formed XML, at by");
  // A TablePlus list read as DataGrip, and the other way round, fails on its format.
  EXPECT_NE(failure_of(ImportSource::DataGrip, "[" + tableplus_entry("postgres") + "]"), "read");
  EXPECT_EQ(failure_of(ImportSource::TablePlus, datagrip(data_source("a", "jdbc:postgresql://h/d"))),
            "this file is not JSON, at line 1 column 1");
}

// An import file as deep as the import's size limit lets it be (half a
// million nested elements in under 4 MiB, both files) is read like any
// other: the data source and the jump host at its bottom are found, and
// the reading does not end the program by running out of stack.
TEST(DataGripList, ElementsNestedAsDeepAsTheSizeLimitAllowsAreRead) {
  constexpr int depth = 500000;
  auto nested = [](const std::string& inside) {
    std::string text;
    text.reserve(depth * 7 + inside.size());
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += inside;
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  const std::string hosts = "<application>" +
                            nested(R"(<sshConfig id="a1" host="bastion" username="ops" authType="OPEN_SSH" />)") +
                            "</application>";
  const std::string list = datagrip(nested(data_source("deep", "jdbc:postgresql://db/app", ssh_part("true", "a1"))));
  ASSERT_LT(list.size(), 4194304u);
  auto report = read_ok(ImportSource::DataGrip, list, hosts);
  ASSERT_EQ(report.connections.size(), 1u);
  EXPECT_EQ(report.connections[0].name, "deep");
  EXPECT_EQ(report.connections[0].tunnel, (TunnelConfig{"bastion", 22, "ops", {TunnelAuth::Agent{}}}));
}

TEST(PathMacro, OnlyCapitalNamesBetweenDollarsAreMacros) {
  EXPECT_TRUE(has_path_macro("$HOME"));
  // A name runs to the next dollar sign or to the end, so this one is "HOME/.ssh/id".
  EXPECT_FALSE(has_path_macro("$HOME/.ssh/id"));
  EXPECT_TRUE(has_path_macro("/a/$USER_HOME$/id"));
  EXPECT_FALSE(has_path_macro("$x$A$"));
  EXPECT_FALSE(has_path_macro("/plain/path"));
  EXPECT_FALSE(has_path_macro("$$"));
}
