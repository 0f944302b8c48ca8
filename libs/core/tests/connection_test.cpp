#include <gtest/gtest.h>

#include "qv/core/connection_check.h"

namespace {

using namespace qv;

ConnectionConfig conn(DbKind kind, std::string host, std::uint16_t port, std::string db, std::string user) {
  ConnectionConfig c;
  c.id = ConnectionId{"c1"};
  c.name = "n";
  c.kind = kind;
  c.host = std::move(host);
  c.port = port;
  c.database = std::move(db);
  c.username = std::move(user);
  c.project_id = default_project_id();
  return c;
}

TunnelConfig tunnel(std::string host, std::uint16_t port, std::string user, TunnelAuth auth) {
  return TunnelConfig{std::move(host), port, std::move(user), std::move(auth)};
}

TEST(ConnectionRecords, WireForm) {
  auto c = conn(DbKind::Sqlite, "", 0, "/tmp/a.db", "");
  EXPECT_EQ(to_json_text(c),
            R"({"id":"c1","name":"n","kind":"sqlite","host":"","port":0,"database":"/tmp/a.db","username":"",)"
            R"("production":false,"colour":"","access":"readWrite","shareOneConnection":false,"projectId":"default",)"
            R"("noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})");
  EXPECT_EQ(to_json_text(TlsMode{TlsMode::Verify{}}), R"({"mode":"verify","data":{"caFile":null}})");
  EXPECT_EQ(to_json_text(TunnelAuth{TunnelAuth::KeyFile{"/k"}}), R"({"method":"keyFile","data":{"path":"/k"}})");
  for (auto [k, w] : {std::pair{DbKind::Mysql, "mysql"}, {DbKind::Flightsql, "flightsql"}, {DbKind::Mssql, "mssql"}}) {
    EXPECT_EQ(to_json_text(k), std::string("\"") + w + "\"");
    EXPECT_EQ(db_kind_from_wire_name(w), k);
  }
  EXPECT_FALSE(db_kind_from_wire_name("Mysql"));
}

TEST(ConnectionRecords, DraftReading) {
  const std::string base =
      R"("name":"n","kind":"postgres","host":"h","port":5432,"database":"d","username":"u","production":false,)"
      R"("access":"readOnly","shareOneConnection":false,"projectId":"default","noHistory":false)";
  auto d = from_json_text<ConnectionDraft>("{" + base + R"(,"colour":"violet"})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(d->id);
  EXPECT_TRUE(d->tls.is_off());
  EXPECT_FALSE(d->tunnel);
  auto no_colour = from_json_text<ConnectionDraft>("{" + base + "}");
  ASSERT_FALSE(no_colour);
  EXPECT_EQ(no_colour.error(), "missing field `colour`");
  auto bad_port = from_json_text<ConnectionDraft>(R"({"name":"n","kind":"postgres","port":70000})");
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error(), "invalid value: integer `70000`, expected u16");
  auto bad_kind = from_json_text<ConnectionDraft>(R"({"kind":"db2"})");
  ASSERT_FALSE(bad_kind);
  EXPECT_NE(bad_kind.error().find("unknown variant `db2`"), std::string::npos);
}

TEST(ConnectionRecords, CanRead) {
  auto sqlite = conn(DbKind::Sqlite, "", 0, "f", "");
  auto duck = conn(DbKind::Duckdb, "", 0, "f", "");
  auto odbc = conn(DbKind::Odbc, "", 0, "DSN=x", "");
  auto redis = conn(DbKind::Redis, "h", 6379, "", "");
  EXPECT_FALSE(sqlite.can_read(SecretSlot::DatabasePassword));
  EXPECT_FALSE(duck.can_read(SecretSlot::DatabasePassword));
  EXPECT_TRUE(odbc.can_read(SecretSlot::DatabasePassword));
  EXPECT_TRUE(redis.can_read(SecretSlot::DatabasePassword));
  redis.tunnel = tunnel("j", 22, "u", TunnelAuth{TunnelAuth::Agent{}});
  EXPECT_FALSE(redis.can_read(SecretSlot::KeyPassphrase));
  EXPECT_FALSE(redis.can_read(SecretSlot::JumpPassword));
  redis.tunnel->auth = TunnelAuth{TunnelAuth::KeyFile{"/k"}};
  EXPECT_TRUE(redis.can_read(SecretSlot::KeyPassphrase));
  redis.tunnel->auth = TunnelAuth{TunnelAuth::Password{}};
  EXPECT_TRUE(redis.can_read(SecretSlot::JumpPassword));
  EXPECT_FALSE(redis.can_read(SecretSlot::RegistryPassword));
}

TEST(ConnectionChecks, ShapeRules) {
  auto pg = [] { return conn(DbKind::Postgres, "h", 5432, "d", "u"); };
  struct Case {
    const char* what;
    ConnectionConfig c;
    std::optional<ShapeFault> fault;
  };
  std::vector<Case> cases;
  {
    auto c = conn(DbKind::Sqlite, "h", 0, "f", "");
    c.tls = TlsMode{TlsMode::Encrypt{}};
    cases.push_back({"tls before host", c, ShapeFault::TlsForbidden});
  }
  cases.push_back({"database before host", conn(DbKind::Postgres, "", 5432, "", "u"), ShapeFault::DatabaseRequired});
  cases.push_back({"redis needs neither", conn(DbKind::Redis, "h", 6379, "", ""), std::nullopt});
  cases.push_back({"odbc with a username", conn(DbKind::Odbc, "", 0, "DSN=x", "u"), std::nullopt});
  cases.push_back({"odbc with a port", conn(DbKind::Odbc, "", 1, "DSN=x", ""), ShapeFault::PortForbidden});
  {
    auto c = conn(DbKind::Odbc, "", 0, "DSN=x", "");
    c.tunnel = tunnel("j", 22, "u", TunnelAuth{TunnelAuth::Agent{}});
    cases.push_back({"odbc with a tunnel", c, ShapeFault::TunnelForbidden});
  }
  cases.push_back({"blank host passes", conn(DbKind::Postgres, " ", 5432, "d", "u"), std::nullopt});
  cases.push_back({"no host", conn(DbKind::Postgres, "", 5432, "d", "u"), ShapeFault::HostRequired});
  cases.push_back({"no port", conn(DbKind::Mysql, "h", 0, "d", "u"), ShapeFault::PortRequired});
  cases.push_back({"no username", conn(DbKind::Mysql, "h", 3306, "d", ""), ShapeFault::UsernameRequired});
  cases.push_back({"sqlite username", conn(DbKind::Sqlite, "", 0, "f", "u"), ShapeFault::UsernameForbidden});
  cases.push_back({"sqlite host", conn(DbKind::Duckdb, "h", 0, "f", ""), ShapeFault::HostForbidden});
  {
    auto c = pg();
    c.tls = TlsMode{TlsMode::Verify{"  "}};
    cases.push_back({"blank ca file", c, ShapeFault::TlsCaFileRequired});
    c.tls = TlsMode{TlsMode::Verify{std::nullopt}};
    cases.push_back({"verify without ca", c, std::nullopt});
  }
  for (auto [t, f] : std::vector<std::pair<TunnelConfig, std::optional<ShapeFault>>>{
           {tunnel("", 22, "u", TunnelAuth{TunnelAuth::Agent{}}), ShapeFault::TunnelHostRequired},
           {tunnel("j", 0, "u", TunnelAuth{TunnelAuth::Agent{}}), ShapeFault::TunnelPortRequired},
           {tunnel("j", 22, "", TunnelAuth{TunnelAuth::Agent{}}), ShapeFault::TunnelUsernameRequired},
           {tunnel("j", 22, "u", TunnelAuth{TunnelAuth::KeyFile{""}}), ShapeFault::TunnelKeyRequired},
           {tunnel("j", 22, "u", TunnelAuth{TunnelAuth::KeyFile{" "}}), std::nullopt},
           {tunnel("j", 22, "u", TunnelAuth{TunnelAuth::Agent{}}), std::nullopt},
           {tunnel("j", 22, "u", TunnelAuth{TunnelAuth::Password{}}), std::nullopt},
       }) {
    auto c = pg();
    c.tunnel = t;
    cases.push_back({"tunnel", c, f});
  }
  for (const auto& c : cases) EXPECT_EQ(check_shape(c.c), c.fault) << c.what;
  EXPECT_EQ(message(ShapeFault::TlsForbidden), "this connection cannot use tls in this build");
}

TEST(ConnectionChecks, IntoConfigKeepsOrMintsTheId) {
  ConnectionDraft d;
  d.name = "n";
  d.id = ConnectionId{"keep"};
  EXPECT_EQ(into_config(d).id.value, "keep");
  d.id.reset();
  auto a = into_config(d), b = into_config(d);
  EXPECT_EQ(a.id.value.size(), 36u);
  EXPECT_NE(a.id, b.id);
}

TEST(ConnectionChecks, Masking) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Driver=x;Server=y", "Driver=x;Server=y"},
      {"Driver=x;Password={a;b}}c};UID=u;pwd=z", "Driver=x;PWD=***;UID=u;PWD=***"},
      {"Driver=x;PWD=secret;UID=u", "Driver=x;PWD=***;UID=u"},
      {"Driver=x;pAsSwOrD=secret;UID=u", "Driver=x;PWD=***;UID=u"},
      {"UID=u;PWD=last", "UID=u;PWD=***"},
      {"UID=u;PWD={never closed;X=1", "UID=u;PWD=***"},
      {"DBPWD=s;X=1", "DBPWD=***;X=1"},
      {"PWD = s;X=1", "PWD=***;X=1"},
      {"Password ={x;y};Z=1", "PWD=***;Z=1"},
      {"Password= {x;y};Z=1", "PWD=***;Z=1"},
      {"PWD={a}junk;X=1", "PWD=***;X=1"},
      // A URL's user part: the password goes, the user and the rest stay.
      {"postgres://u:secret@h/db", "postgres://u:***@h/db"},
      {"postgresql://u:s%40cret@h:5432/db?sslmode=require", "postgresql://u:***@h:5432/db?sslmode=require"},
      {"mysql://u:p@ss@h", "mysql://u:***@h"},
      {"mongodb+srv://u:pw@a.example,b.example/x", "mongodb+srv://u:***@a.example,b.example/x"},
      {"postgres://u@h/db", "postgres://u@h/db"},
      {"postgres://h/db?user=u", "postgres://h/db?user=u"},
      {"FATAL:  database \"postgres://u:secret@h/db\" does not exist",
       "FATAL:  database \"postgres://u:***@h/db\" does not exist"},
      {"a://x:1@y b://z:2@w", "a://x:***@y b://z:***@w"},
      {"postgres://h/db?password=secret", "postgres://h/db?PWD=***"},
      {"://u:p@h", "://u:p@h"},
      {"http://h:8080/a@b", "http://h:8080/a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_connection_string_password(c.in), c.out) << c.in;
  EXPECT_TRUE(connection_string_has_password("Driver=x;Pwd =y"));
  EXPECT_FALSE(connection_string_has_password("Driver=x;UID=y"));
  EXPECT_TRUE(url_has_password("postgres://u:secret@h/db"));
  EXPECT_FALSE(url_has_password("postgres://u@h/db"));
  EXPECT_FALSE(url_has_password("/home/u/db:1@x.sqlite"));
}

}  // namespace
