// Connection and broker rows: every edge of reading a row, saving with the
// shape rules, and the broker address lists.
#include "helpers.h"
#include "qv/store/brokers.h"
#include "qv/store/connections.h"

namespace qv::store {
namespace {

using namespace test;

class Rows : public ::testing::Test {
 protected:
  TempFolder tmp;
  StoreHandle store = open_store(tmp / "d");
  LogRecorder log;

  // Inserts a connection row with defaults, then applies the assignments.
  void conn(const std::string& id, const std::string& name, const std::string& set = "") {
    exec(*store,
         "INSERT INTO connections (id, name, kind, host, port, dbname, username, production) "
         "VALUES ('" +
             id + "', '" + name + "', 'postgres', 'h', 5432, 'db', 'u', 0)");
    if (!set.empty()) exec(*store, "UPDATE connections SET " + set + " WHERE id = '" + id + "'");
  }
  std::vector<std::string> names() {
    auto l = list(*store);
    EXPECT_TRUE(l.ok());
    std::vector<std::string> out;
    if (l)
      for (const auto& c : *l) out.push_back(c.name);
    return out;
  }
};

TEST_F(Rows, RowsThisBuildCannotRepresentArePassedOverWithOneWarning) {
  struct Case {
    const char* set;
    const char* message;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"kind = 'mariadb'",
       "connection row names a driver this build does not have",
       {{"id", "x"}, {"kind", "mariadb"}}},
      {"kind = 'Postgres'",
       "connection row names a driver this build does not have",
       {{"id", "x"}, {"kind", "Postgres"}}},
      {"port = 65536", "connection row carries a port outside the tcp range", {{"id", "x"}, {"port", "65536"}}},
      {"port = -1", "connection row carries a port outside the tcp range", {{"id", "x"}, {"port", "-1"}}},
      {"tunnel_host = 'j', tunnel_auth = 'Agent'",
       "connection row names a tunnel method this build does not have",
       {{"method", "Agent"}}},
      {"tunnel_host = 'j', tunnel_auth = 'PASSWORD'",
       "connection row names a tunnel method this build does not have",
       {{"method", "PASSWORD"}}},
      {"tunnel_host = 'j', tunnel_auth = 'keyFile'", "connection row names a key file tunnel with no key file", {}},
      {"tunnel_host = 'j', tunnel_auth = 'agent', tunnel_port = 70000",
       "connection row carries a tunnel port outside the tcp range",
       {}},
      {"host_key = 'SHA256:abc'", "connection row carries a host key pin with no algorithm beside it", {}},
      {"host_key = 'SHA256:abc '", "connection row carries a half-empty host key pin", {}},
      {"host_key = ' ssh-ed25519'", "connection row carries a half-empty host key pin", {}},
      {"tls = 'Verify'", "connection row names an encryption this build does not have", {{"id", "x"}}},
      {"tls = ''", "connection row names an encryption this build does not have", {{"id", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    exec(*store, "DELETE FROM connections");
    conn("a", "alpha");
    conn("x", "middle", c.set);
    conn("z", "zulu");
    log.clear();
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "zulu"}));
    auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "quorvantel_store::connections");
    EXPECT_EQ(events[0].message, c.message);
    EXPECT_EQ(events[0].fields, c.fields);
    EXPECT_EQ(scalar(*store, "SELECT count(*) FROM connections WHERE id = 'x'"), "1");
    auto one = load_connection(*store, "x");
    ASSERT_FALSE(one.ok());
    EXPECT_TRUE(is_connection(one.error()));
    EXPECT_EQ(error_message(one.error()), "connection x needs a driver this build does not have");
  }
}

TEST_F(Rows, EdgeValuesReadBackAsThePartsSay) {
  conn("p0", "p0", "port = 0");
  conn("p1", "p1", "port = 65535");
  conn("t0", "t0", "tunnel_host = '', tunnel_auth = 'keyFile', tunnel_key_path = ''");
  conn("k3", "k3", "host_key = 'SHA256:abc ssh-rsa extra words'");
  conn("v0", "v0", "tls = 'verify', tls_ca_file = ''");
  conn("e1", "e1", "tls = 'encrypt', tls_ca_file = '/ca.pem'");
  conn("kf", "kf",
       "tunnel_host = 'jump', tunnel_port = 22, tunnel_username = 'j', tunnel_auth = 'keyFile', "
       "tunnel_key_path = '/k', production = 7, read_only = 1, share_one_connection = 1, no_history = 1, colour = "
       "'teal'");
  auto l = list(*store);
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l->size(), 7u);
  EXPECT_TRUE(log.events().empty());
  auto get = [&](const std::string& id) { return *load_connection(*store, id); };
  EXPECT_EQ(get("p0").port, 0);
  EXPECT_EQ(get("p1").port, 65535);
  EXPECT_FALSE(get("t0").tunnel);
  EXPECT_EQ(get("k3").host_key, (HostKeyPin{"SHA256:abc", "ssh-rsa extra words"}));
  EXPECT_EQ(get("v0").tls, TlsMode{TlsMode::Verify{std::nullopt}});
  ConnectionConfig e1 = get("e1");
  EXPECT_EQ(e1.tls, TlsMode{TlsMode::Encrypt{}});
  ConnectionConfig kf = get("kf");
  ASSERT_TRUE(kf.tunnel);
  EXPECT_EQ(kf.tunnel->auth, TunnelAuth{TunnelAuth::KeyFile{"/k"}});
  EXPECT_EQ(kf.tunnel->port, 22);
  EXPECT_TRUE(kf.production);
  EXPECT_EQ(kf.access, Access::ReadOnly);
  EXPECT_TRUE(kf.share_one_connection);
  EXPECT_TRUE(kf.no_history);
  EXPECT_EQ(kf.colour, "teal");
  EXPECT_EQ(kf.project_id.value, "default");

  // Saving the encrypt row back drops its CA path.
  e1.database = "db";
  ASSERT_TRUE(save_connection_row(*store, e1).ok());
  EXPECT_EQ(scalar(*store, "SELECT tls || '|' || tls_ca_file FROM connections WHERE id = 'e1'"), "encrypt|");
}

TEST_F(Rows, ListOrderIsByteOrderOfNameThenId) {
  conn("2", "beta");
  conn("1", "beta");
  conn("3", "Zed");
  conn("4", "alpha");
  auto l = list(*store);
  ASSERT_TRUE(l.ok());
  std::vector<std::string> ids;
  for (const auto& c : *l) ids.push_back(c.id.value);
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "4", "1", "2"}));
}

TEST_F(Rows, AColumnThatCannotBeReadFailsTheWholeRead) {
  conn("a", "alpha");
  // A NULL written by another tool (the table is rebuilt without NOT NULL).
  exec(*store,
       "CREATE TABLE c2 AS SELECT * FROM connections; DROP TABLE connections; "
       "ALTER TABLE c2 RENAME TO connections; UPDATE connections SET dbname = NULL");
  auto l = list(*store);
  ASSERT_FALSE(l.ok());
  EXPECT_TRUE(is_internal(l.error()));
  EXPECT_NE(error_message(l.error()).find("dbname"), std::string::npos);
}

TEST_F(Rows, LoadingAnIdWithNoRow) {
  auto r = load_connection(*store, "nope");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::connection("no connection with id nope", false));
}

ConnectionConfig server(DbKind kind = DbKind::Postgres) {
  ConnectionConfig c;
  c.id.value = "s1";
  c.name = "server";
  c.kind = kind;
  c.host = "db.example";
  c.port = 5432;
  c.database = "app";
  c.username = "me";
  c.project_id.value = "default";
  return c;
}

TEST_F(Rows, SavingChecksTheShapeThenWritesTheWholeRow) {
  struct Case {
    const char* what;
    std::function<void(ConnectionConfig&)> change;
    const char* refusal;  // nullptr: saved
  } cases[] = {
      {"redis without user or database",
       [](ConnectionConfig& c) {
         c.kind = DbKind::Redis;
         c.username = "";
         c.database = "";
       },
       nullptr},
      {"duckdb with tls and no database",
       [](ConnectionConfig& c) {
         c.kind = DbKind::Duckdb;
         c.host = "";
         c.port = 0;
         c.username = "";
         c.database = "";
         c.tls.value = TlsMode::Encrypt{};
       },
       "this connection cannot use tls in this build"},
      {"odbc with a username",
       [](ConnectionConfig& c) {
         c.kind = DbKind::Odbc;
         c.host = "";
         c.port = 0;
       },
       nullptr},
      {"odbc with a port",
       [](ConnectionConfig& c) {
         c.kind = DbKind::Odbc;
         c.host = "";
         c.port = 1433;
       },
       "this connection cannot have a port"},
      {"verify with a blank ca path", [](ConnectionConfig& c) { c.tls.value = TlsMode::Verify{std::string("  ")}; },
       "tls verification needs a path to a ca file"},
      {"verify without ca", [](ConnectionConfig& c) { c.tls.value = TlsMode::Verify{}; }, nullptr},
      {"password tunnel",
       [](ConnectionConfig& c) {
         c.tunnel = TunnelConfig{"jump", 22, "j", TunnelAuth{TunnelAuth::Password{}}};
       },
       nullptr},
      {"key tunnel without path",
       [](ConnectionConfig& c) {
         c.tunnel = TunnelConfig{"jump", 22, "j", TunnelAuth{TunnelAuth::KeyFile{""}}};
       },
       "the tunnel needs a path to a key file"},
      {"server without host", [](ConnectionConfig& c) { c.host = ""; }, "this connection needs a host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec(*store, "DELETE FROM connections");
    ConnectionConfig cfg = server();
    c.change(cfg);
    auto r = save_connection_row(*store, cfg);
    if (c.refusal) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), AppError::connection(c.refusal, false));
      EXPECT_EQ(scalar(*store, "SELECT count(*) FROM connections"), "0");
    } else {
      ASSERT_TRUE(r.ok()) << error_message(r.error());
      auto back = load_connection(*store, "s1");
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(*back, cfg);
    }
  }
}

TEST_F(Rows, SavingTwiceReplacesEveryColumnAndDeletingIsQuiet) {
  ConnectionConfig a = server();
  a.tunnel = TunnelConfig{"jump", 2222, "j", TunnelAuth{TunnelAuth::KeyFile{"/key"}}};
  a.host_key = HostKeyPin{"SHA256:" + std::string(43, 'A'), "ssh-ed25519"};
  a.tls.value = TlsMode::Verify{std::string("/ca.pem")};
  a.colour = "plum";
  ASSERT_TRUE(save_connection_row(*store, a).ok());
  EXPECT_EQ(scalar(*store,
                   "SELECT tunnel_auth || '|' || tunnel_key_path || '|' || host_key || '|' || tls || '|' || "
                   "tls_ca_file FROM connections"),
            "keyFile|/key|SHA256:" + std::string(43, 'A') + " ssh-ed25519|verify|/ca.pem");
  ConnectionConfig b = server(DbKind::Mysql);
  b.name = "renamed";
  b.access = Access::ReadOnly;
  ASSERT_TRUE(save_connection_row(*store, b).ok());
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM connections"), "1");
  EXPECT_EQ(*load_connection(*store, "s1"), b);
  EXPECT_EQ(scalar(*store,
                   "SELECT tunnel_host || tunnel_port || tunnel_auth || host_key || tls || tls_ca_file || read_only "
                   "FROM connections"),
            "0off1");
  ASSERT_TRUE(delete_connection_row(*store, "s1").ok());
  ASSERT_TRUE(delete_connection_row(*store, "s1").ok());
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM connections"), "0");
}

// ---- brokers ----

class Brokers : public Rows {
 protected:
  void broker(const std::string& id, const std::string& name, const std::string& set = "") {
    exec(*store,
         "INSERT INTO brokers (id, name, kind, virtual_host, username, production, project_id) "
         "VALUES ('" +
             id + "', '" + name + "', 'kafka', '', '', 0, 'default')");
    if (!set.empty()) exec(*store, "UPDATE brokers SET " + set + " WHERE id = '" + id + "'");
  }
  void endpoint(const std::string& id, int ordinal, const std::string& host, long port) {
    exec(*store, "INSERT INTO broker_endpoints VALUES ('" + id + "', " + std::to_string(ordinal) + ", '" + host +
                     "', " + std::to_string(port) + ")");
  }
};

TEST_F(Brokers, AddressesComeInOrdinalOrderAndFaultsPassTheBrokerOver) {
  broker("b1", "one", "registry_url = '', registry_username = 'ignored'");
  endpoint("b1", 5, "second", 9093);
  endpoint("b1", 2, "first", 9092);
  broker("b2", "two", "kind = 'Kafka'");
  endpoint("b2", 0, "h", 1);
  broker("b3", "three");  // no address
  broker("b4", "four");
  endpoint("b4", 0, "a", 1);
  endpoint("b4", 1, "b", 70000);
  endpoint("b4", 2, "c", 3);
  broker("b5", "five", "tls = 'TLS'");
  endpoint("b5", 0, "h", 1);
  broker("b6", "six", "tunnel_host = 'j', tunnel_auth = 'keyFile'");
  endpoint("b6", 0, "h", 1);
  broker("b7", "seven",
         "kind = 'rabbit', virtual_host = '/vh', tls = 'verify', registry_url = 'https://r', registry_username = 'ru'");
  endpoint("b7", 0, "h", 0);
  log.clear();
  auto l = load_brokers(*store);
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0].name, "one");
  EXPECT_EQ((*l)[0].endpoints, (std::vector<Endpoint>{{"first", 9092}, {"second", 9093}}));
  EXPECT_FALSE((*l)[0].registry);
  const BrokerConfig& seven = (*l)[1];
  EXPECT_EQ(seven.kind, BrokerKind::Rabbit);
  EXPECT_EQ(seven.virtual_host, "/vh");
  EXPECT_EQ(seven.tls, TlsMode{TlsMode::Verify{std::nullopt}});
  EXPECT_EQ(seven.registry, (RegistryConfig{"https://r", "ru"}));
  EXPECT_EQ(seven.endpoints, (std::vector<Endpoint>{{"h", 0}}));

  std::vector<std::string> seen;
  for (const auto& e : log.events()) seen.push_back(e.target + ": " + e.message);
  // Rows come by name: five, four, one, seven, six, three, two.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "quorvantel_store::brokers: broker row carries an address outside the tcp port range",
                      "quorvantel_store::brokers: broker row names an encryption this build does not have",
                      "quorvantel_store::brokers: broker row has no address this build can reach it by",
                      "quorvantel_store::connections: connection row names a key file tunnel with no key file",
                      "quorvantel_store::brokers: broker row has no address this build can reach it by",
                      "quorvantel_store::brokers: broker row names a client this build does not have",
                  }));
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM brokers"), "7");

  auto one = load_broker(*store, "b1");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->name, "one");
  EXPECT_EQ(error_message(load_broker(*store, "nope").error()), "no broker with id nope");
  EXPECT_EQ(error_message(load_broker(*store, "b4").error()), "broker b4 needs a client this build does not have");
}

TEST_F(Brokers, ANullInEitherTableFailsTheListing) {
  broker("b1", "one");
  endpoint("b1", 0, "h", 1);
  exec(*store,
       "PRAGMA foreign_keys = OFF; CREATE TABLE e2 AS SELECT * FROM broker_endpoints; DROP TABLE broker_endpoints; "
       "ALTER TABLE e2 RENAME TO broker_endpoints; UPDATE broker_endpoints SET host = NULL; PRAGMA foreign_keys = ON");
  auto l = load_brokers(*store);
  ASSERT_FALSE(l.ok());
  EXPECT_TRUE(is_internal(l.error()));
}

}  // namespace
}  // namespace qv::store
