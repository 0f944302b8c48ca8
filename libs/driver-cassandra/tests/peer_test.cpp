// The driver against the fake CQL peer: opening (credentials, time-out,
// jump host, TLS trust, keyspace), statements streamed in chunks, the tree,
// outline and search, the sessions list, the dump plan and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "qv/cql/testing/fake_peer.h"
#include "qv/driver-cassandra/cassandra.h"
#include "qv/driver/refusal.h"
#include "qv/runtime/runtime.h"
#include "qv/tds/testing/certs.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::ObjectPath;
namespace cs = qv::driver::cassandra;
namespace fake = qv::cql::testing;
using qv::cql::TypeKind;

std::vector<qv::cql::ColumnSpec> two_columns() {
  return {{"ks", "big", "id", fake::native(TypeKind::Int)}, {"ks", "big", "name", fake::native(TypeKind::Text)}};
}

fake::ScriptedRows numbered(std::size_t count) {
  fake::ScriptedRows s;
  s.columns = two_columns();
  s.count = count;
  s.row = [](std::size_t i) {
    return fake::CellRow{fake::enc_int(static_cast<std::int32_t>(i)), "row " + std::to_string(i)};
  };
  return s;
}

fake::Cluster small_cluster() {
  fake::Cluster c;
  c.keyspaces = {{"ks", {{"class", "org.apache.cassandra.locator.SimpleStrategy"}, {"replication_factor", "3"}}},
                 {"Ks", {{"class", "LocalStrategy"}}},
                 {"system", {{"class", "org.apache.cassandra.locator.LocalStrategy"}}},
                 {"orders_ks", {}},
                 {"o'k", {}}};
  c.tables = {{"ks", "wide", "a table"},
              {"ks", "orders", ""},
              {"Ks", "Orders", ""},
              {"orders_ks", "t", ""},
              {"o'k", "typed", ""}};
  c.columns = {{"ks", "wide", "z", "regular", "int", -1},
               {"ks", "wide", "a", "partition_key", "int", 1},
               {"ks", "wide", "s", "static", "text", -1},
               {"ks", "wide", "c", "clustering", "int", 0},
               {"ks", "wide", "b", "partition_key", "text", 0},
               {"ks", "wide", "d", "regular", "int", -1},
               {"o'k", "typed", "m", "regular", "map<text, int>", -1},
               {"o'k", "typed", "f", "regular", "frozen<address>", -1},
               {"o'k", "typed", "u", "regular", "address", -1},
               {"o'k", "typed", "flag", "partition_key", "boolean", 0}};
  c.indexes = {{"ks", "wide", "wide_z", "COMPOSITES", {{"target", "z"}}}};
  c.describe["o'k.typed"] = "CREATE TABLE \"o'k\".typed (m map<text, int>, ...);\n";
  return c;
}

struct CassandraPeerTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  void SetUp() override {
    rt.start();
    driver = cs::make_cassandra_driver(rt);
  }

  struct Open {
    std::optional<std::string> password = std::string("secret");
    std::string user = "alice";
    std::string keyspace = "ks";
    qv::TlsMode tls{};
    std::string host = "127.0.0.1";
    std::string app = "quorvantel work";
    std::chrono::seconds timeout{10};
    bool tunnel = false;
  };

  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(std::uint16_t port, Open o) {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Cassandra;
    config->host = o.host;
    config->port = port;
    config->username = o.user;
    config->database = o.keyspace;
    config->tls = o.tls;
    ConnectRequest req;
    req.config = config;
    req.application_name = o.app;
    req.connect_timeout = o.timeout;
    if (o.password) req.password.emplace(*o.password);
    std::optional<Transport> transport;
    if (o.tunnel) transport.emplace();
    return qvtest::run_on(rt, driver->open_connection(req, std::move(transport)));
  }

  std::vector<qv::Result<ResultItem, AppError>> run(DriverConnection& c, std::string sql, bool whole = false) {
    StatementRequest r{"r1", StatementSource{StatementSource::Sql{std::move(sql)}}, {}, whole};
    auto stream = qvtest::run_on(rt, c.execute_query(r));
    EXPECT_TRUE(stream) << (stream ? "" : qv::display_app_error(stream.error()));
    std::vector<qv::Result<ResultItem, AppError>> items;
    if (!stream) return items;
    while (auto item = qvtest::run_on(rt, (*stream)->next())) items.push_back(std::move(*item));
    return items;
  }
};

const AppError::Connection& connection_error(const qv::Result<std::unique_ptr<DriverConnection>, AppError>& r) {
  return std::get<AppError::Connection>(r.error().value);
}

TEST_F(CassandraPeerTest, RowsArriveInChunksOf500AskedPageByPage) {
  fake::FakePeer peer({.credentials = std::make_pair(std::string("alice"), std::string("secret"))});
  peer.set_cluster(small_cluster());
  peer.script("SELECT * FROM big", numbered(1234));
  auto c = open(peer.port(), {});
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  auto items = run(**c, "SELECT * FROM big");
  ASSERT_EQ(items.size(), 4u);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(items[i]);
    const auto& chunk = std::get<ChunkItem>(*items[i]).chunk;
    sizes.push_back(chunk.rows.size());
    EXPECT_EQ(chunk.seq, i);
    EXPECT_EQ(chunk.request_id.value, "r1");
    EXPECT_EQ(chunk.columns.has_value(), i == 0);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 234}));
  const auto& first = std::get<ChunkItem>(*items[0]).chunk;
  ASSERT_EQ(first.columns->size(), 2u);
  EXPECT_EQ((*first.columns)[0].name, "id");
  EXPECT_EQ((*first.columns)[0].type_name, "int");
  EXPECT_EQ((*first.columns)[0].class_, qv::ValueClass::Number);
  EXPECT_EQ((*first.columns)[1].class_, qv::ValueClass::Text);
  EXPECT_EQ(std::get<ChunkItem>(*items[2]).chunk.rows.back()[1], "row 1233");
  ASSERT_TRUE(items[3]);
  EXPECT_EQ(std::get<EndItem>(*items[3]).affected, std::nullopt);

  std::vector<std::optional<std::int32_t>> pages;
  std::vector<std::optional<std::string>> states;
  for (const auto& q : peer.queries())
    if (q.text == "SELECT * FROM big") {
      pages.push_back(q.page_size);
      states.push_back(q.paging_state);
    }
  EXPECT_EQ(pages, (std::vector<std::optional<std::int32_t>>{500, 500, 500}));
  EXPECT_EQ(states, (std::vector<std::optional<std::string>>{std::nullopt, "500", "1000"}));

  auto startups = peer.startups();
  ASSERT_EQ(startups.size(), 1u);
  auto ids = qvtest::run_on(rt, (*c)->own_session_ids());
  std::map<std::string, std::string> opts(startups[0].begin(), startups[0].end());
  EXPECT_EQ(opts["APPLICATION_NAME"], "quorvantel work");
  EXPECT_EQ(opts["CLIENT_ID"], ids->at(0));
  EXPECT_TRUE(opts["CLIENT_ID"].starts_with("quorvantel-"));
  EXPECT_EQ(opts.count("APPLICATION_VERSION"), 0u);
  EXPECT_EQ(opts.count("CQL_VERSION"), 1u);
}

TEST_F(CassandraPeerTest, ADroppedReadingAsksForNoFurtherPage) {
  fake::FakePeer peer;
  peer.set_cluster(small_cluster());
  peer.script("SELECT many", numbered(5000));
  peer.script("SELECT n0", numbered(0));
  auto c = open(peer.port(), {.password = std::nullopt});
  ASSERT_TRUE(c);
  StatementRequest r{"r1", StatementSource{StatementSource::Sql{"SELECT many"}}, {}, false};
  {
    auto stream = qvtest::run_on(rt, (*c)->execute_query(r));
    ASSERT_TRUE(stream);
    auto first = qvtest::run_on(rt, (*stream)->next());
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(std::get<ChunkItem>(**first).chunk.rows.size(), 500u);
  }
  // A later statement on the same connection is the next thing the peer sees.
  EXPECT_EQ(run(**c, "SELECT n0").size(), 1u);
  std::size_t pages = 0;
  for (const auto& q : peer.queries()) pages += q.text == "SELECT many";
  EXPECT_EQ(pages, 1u);
}

TEST_F(CassandraPeerTest, ResultSizesAtChunkEdgesAndStatementsWithoutRows) {
  fake::FakePeer peer;
  peer.set_cluster(small_cluster());
  const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {{0, {}}, {500, {500}}, {1000, {500, 500}}};
  for (const auto& [count, chunks] : cases) peer.script("SELECT n" + std::to_string(count), numbered(count));
  auto c = open(peer.port(), {.password = std::nullopt});
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  for (const auto& [count, chunks] : cases) {
    auto items = run(**c, "SELECT n" + std::to_string(count));
    ASSERT_EQ(items.size(), chunks.size() + 1) << count;
    for (std::size_t i = 0; i < chunks.size(); ++i)
      EXPECT_EQ(std::get<ChunkItem>(*items[i]).chunk.rows.size(), chunks[i]);
    EXPECT_TRUE(std::holds_alternative<EndItem>(*items.back()));
  }
  auto insert = run(**c, "INSERT INTO t (a) VALUES (1)");
  ASSERT_EQ(insert.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EndItem>(*insert[0]));
}

TEST_F(CassandraPeerTest, LongCellsAreCutUnlessWholeAndNullsCountNothing) {
  fake::FakePeer peer;
  peer.set_cluster(small_cluster());
  fake::ScriptedRows s;
  s.columns = two_columns();
  s.count = 2;
  // 65535 ASCII bytes then a two-byte character: the cut falls inside it.
  std::string long_text = std::string(65535, 'x') + "\xc3\xa9" + std::string(4463, 'y');
  s.row = [&](std::size_t i) {
    return i == 0 ? fake::CellRow{std::nullopt, long_text} : fake::CellRow{fake::enc_int(1), std::nullopt};
  };
  peer.script("SELECT long", s);
  auto c = open(peer.port(), {.password = std::nullopt});
  ASSERT_TRUE(c);
  auto items = run(**c, "SELECT long");
  ASSERT_EQ(items.size(), 2u);
  const auto& item = std::get<ChunkItem>(*items[0]);
  EXPECT_EQ(item.bytes, 70000u + 1u);
  EXPECT_EQ(item.chunk.rows[0][0], std::nullopt);
  EXPECT_EQ(item.chunk.rows[0][1]->size(), 65535u);
  ASSERT_EQ(item.chunk.truncated.size(), 1u);
  EXPECT_EQ(item.chunk.truncated[0].row, 0u);
  EXPECT_EQ(item.chunk.truncated[0].column, 1u);
  EXPECT_EQ(item.chunk.truncated[0].bytes, 70000u);
  auto whole = run(**c, "SELECT long", true);
  const auto& w = std::get<ChunkItem>(*whole[0]);
  EXPECT_EQ(w.chunk.rows[0][1]->size(), 70000u);
  EXPECT_TRUE(w.chunk.truncated.empty());
}

TEST_F(CassandraPeerTest, ServerFailuresBeforeAndDuringTheRows) {
  fake::FakePeer peer;
  peer.set_cluster(small_cluster());
  auto s = numbered(1500);
  s.failing_page = 2;
  peer.script("SELECT failing", s);
  auto c = open(peer.port(), {.password = std::nullopt});
  ASSERT_TRUE(c);
  StatementRequest bad{"r2", StatementSource{StatementSource::Sql{"SELEC nonsense"}}, {}, false};
  auto refused = qvtest::run_on(rt, (*c)->execute_query(bad));
  ASSERT_FALSE(refused);
  const auto& q = std::get<AppError::Query>(refused.error().value);
  EXPECT_TRUE(q.message.starts_with("Failed to fetch the first page of the result: ")) << q.message;
  EXPECT_EQ(q.sqlstate, std::nullopt);
  EXPECT_EQ(q.position, std::nullopt);

  auto items = run(**c, "SELECT failing");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0] && items[1]);
  ASSERT_FALSE(items[2]);
  EXPECT_TRUE(
      std::get<AppError::Query>(items[2].error().value).message.starts_with("Failed to fetch next page of result: "));

  // A cell the client cannot decode for its column's type ends the stream.
  fake::ScriptedRows broken;
  broken.columns = two_columns();
  broken.count = 2;
  broken.row = [](std::size_t i) {
    return fake::CellRow{i == 0 ? fake::enc_int(1) : std::string("abc"), std::string("x")};
  };
  peer.script("SELECT broken", broken);
  auto undecodable = run(**c, "SELECT broken");
  ASSERT_EQ(undecodable.size(), 1u);
  ASSERT_FALSE(undecodable[0]);
  EXPECT_TRUE(
      std::get<AppError::Query>(undecodable[0].error().value).message.starts_with("Row deserialization error: "));

  StatementRequest node{"r3", StatementSource{StatementSource::Node{ObjectPath{{"ks"}}}}, {}, false};
  auto by_path = qvtest::run_on(rt, (*c)->execute_query(node));
  ASSERT_FALSE(by_path);
  EXPECT_EQ(std::get<AppError::Internal>(by_path.error().value).message, cs::kNodeByPath);
}

// A cluster that closes the connection mid-reading fails the stream as the
// connection's failure, retriable, in the client's own sentence without the
// page's prefix; every later statement and catalogue read says the same.
TEST_F(CassandraPeerTest, AConnectionTheClusterClosedIsTheConnectionsFailure) {
  fake::FakePeer peer;
  peer.set_cluster(small_cluster());
  auto s = numbered(1500);
  s.hanging_up_page = 1;
  peer.script("SELECT dropping", s);
  auto c = open(peer.port(), {.password = std::nullopt});
  ASSERT_TRUE(c);
  const AppError closed = AppError::connection("the cluster closed the connection", true);
  auto items = run(**c, "SELECT dropping");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0]);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error(), closed) << qv::display_app_error(items[1].error());

  StatementRequest again{"r2", StatementSource{StatementSource::Sql{"SELECT dropping"}}, {}, false};
  auto next = qvtest::run_on(rt, (*c)->execute_query(again));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), closed) << qv::display_app_error(next.error());
  auto tree = qvtest::run_on(rt, (*c)->children(ObjectPath{}, false));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), closed) << qv::display_app_error(tree.error());
}

TEST_F(CassandraPeerTest, OpeningFailuresAreSortedAndWorded) {
  fake::FakePeer secured({.credentials = std::make_pair(std::string("alice"), std::string("secret"))});
  secured.set_cluster(small_cluster());
  auto wrong = open(secured.port(), {.password = std::string("nope")});
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(connection_error(wrong).retriable);
  EXPECT_NE(connection_error(wrong).message.find("bad credentials"), std::string::npos);
  auto none = open(secured.port(), {.password = std::nullopt});
  ASSERT_FALSE(none);
  EXPECT_FALSE(connection_error(none).retriable);
  EXPECT_NE(connection_error(none).message.find("authentication"), std::string::npos);
  // A present but empty password is still sent (and refused here).
  auto empty = open(secured.port(), {.password = std::string()});
  ASSERT_FALSE(empty);
  EXPECT_FALSE(connection_error(empty).retriable);

  fake::FakePeer silent({.silent = true});
  auto slow = open(silent.port(), {.timeout = std::chrono::seconds(1)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(connection_error(slow).message, cs::kOpenTimeout);
  EXPECT_TRUE(connection_error(slow).retriable);

  fake::FakePeer plain;
  plain.set_cluster(small_cluster());
  auto tunnelled = open(plain.port(), {.tunnel = true});
  ASSERT_FALSE(tunnelled);
  EXPECT_EQ(std::get<AppError::Tunnel>(tunnelled.error().value).message, cs::kThroughJumpHost);
  auto unknown = open(plain.port(), {.keyspace = "nowhere"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(connection_error(unknown).message.starts_with("'USE KEYSPACE <>' request failed: "));
  EXPECT_TRUE(connection_error(unknown).retriable);
  // Only a plain name is sent unquoted; anything else is refused unsent.
  for (std::string name : std::vector<std::string>{"o'k", "", "1ks", "ks; DROP KEYSPACE ks", std::string(49, 'k')}) {
    auto odd = open(plain.port(), {.keyspace = name});
    ASSERT_FALSE(odd) << name;
    EXPECT_NE(connection_error(odd).message.find("a keyspace name holds a letter"), std::string::npos);
  }
  auto listed = open(plain.port(), {.host = "127.0.0.1,127.0.0.2"});
  ASSERT_FALSE(listed);
  EXPECT_TRUE(connection_error(listed).retriable);
  EXPECT_EQ(plain.connections_accepted(), 1u);  // only the unknown keyspace reached the peer
  // A saved keyspace in capitals reaches the keyspace of the same name in small letters.
  auto folded = open(plain.port(), {.keyspace = "KS"});
  ASSERT_TRUE(folded);
  auto roots = qvtest::run_on(rt, (*folded)->children(ObjectPath{}, false));
  ASSERT_TRUE(roots);
  for (const auto& n : *roots) EXPECT_EQ(!n.badges.empty(), n.name == "ks") << n.name;
}

TEST_F(CassandraPeerTest, TlsTrustsTheTestCaAndRefusesAnother) {
  namespace certs = qv::tds::testing;
  auto ca = certs::make_ca();
  auto leaf = certs::make_leaf(ca, {.ips = {"127.0.0.1"}});
  qvtest::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    std::string path = (dir.path / name).string();
    qvtest::write_file(path, text);
    return path;
  };
  std::string good = write("ca.pem", ca.cert_pem);
  std::string other = write("other.pem", certs::make_ca("Another CA").cert_pem);
  std::string empty = write("empty.pem", "no certificate here\n");
  fake::FakePeer peer({.tls = true, .cert_pem = leaf.cert_pem, .key_pem = leaf.key_pem});
  peer.set_cluster(small_cluster());

  auto verified = open(peer.port(), {.tls = qv::TlsMode{qv::TlsMode::Verify{good}}});
  ASSERT_TRUE(verified) << qv::display_app_error(verified.error());
  EXPECT_EQ(qvtest::run_on(rt, (*verified)->children(ObjectPath{}, false))->size(), 5u);
  auto refused = open(peer.port(), {.tls = qv::TlsMode{qv::TlsMode::Verify{other}}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(connection_error(refused).message.starts_with("invalid peer certificate: "))
      << connection_error(refused).message;
  EXPECT_FALSE(connection_error(refused).retriable);
  std::size_t before = peer.connections_accepted();
  auto unreadable = open(peer.port(), {.tls = qv::TlsMode{qv::TlsMode::Verify{empty}}});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(connection_error(unreadable).message.starts_with("encryption cannot be set up: "));
  EXPECT_EQ(peer.connections_accepted(), before);
  auto encrypted = open(peer.port(), {.tls = qv::TlsMode{qv::TlsMode::Encrypt{}}});
  EXPECT_TRUE(encrypted);
}

TEST_F(CassandraPeerTest, TreeOutlineAndSearch) {
  fake::FakePeer peer;
  peer.set_cluster(small_cluster());
  auto c = open(peer.port(), {.password = std::nullopt});
  ASSERT_TRUE(c);
  auto& conn = **c;
  auto roots = qvtest::run_on(rt, conn.children(ObjectPath{}, false));
  ASSERT_TRUE(roots);
  std::vector<std::string> names;
  for (const auto& n : *roots) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ks", "ks", "o'k", "orders_ks", "system"}));
  EXPECT_EQ((*roots)[1].detail, "SimpleStrategy, replication_factor 3");
  EXPECT_EQ((*roots)[1].badges, std::vector<qv::NodeBadge>{qv::NodeBadge::DefaultSchema});
  EXPECT_TRUE((*roots)[0].badges.empty());
  EXPECT_EQ((*roots)[2].qualified, "\"o'k\"");
  EXPECT_EQ((*roots)[3].detail, std::nullopt);

  auto tables = qvtest::run_on(rt, conn.children(ObjectPath{{"ks", "tables"}}, false));
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->size(), 2u);
  EXPECT_EQ((*tables)[0].name, "orders");
  EXPECT_EQ((*tables)[0].comment, std::nullopt);
  EXPECT_EQ((*tables)[1].comment, "a table");
  EXPECT_EQ((*tables)[1].path, (ObjectPath{{"ks", "tables", "wide"}}));
  auto columns = qvtest::run_on(rt, conn.children(ObjectPath{{"ks", "tables", "wide", "columns"}}, false));
  ASSERT_TRUE(columns);
  names.clear();
  for (const auto& n : *columns) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c", "s", "d", "z"}));
  auto indexes = qvtest::run_on(rt, conn.children(ObjectPath{{"ks", "tables", "wide", "indexes"}}, false));
  ASSERT_EQ(indexes->size(), 1u);
  EXPECT_EQ((*indexes)[0].detail, "z (COMPOSITES)");
  EXPECT_TRUE(qvtest::run_on(rt, conn.children(ObjectPath{{"ks", "views"}}, false))->empty());
  EXPECT_EQ(qvtest::run_on(rt, conn.children(ObjectPath{{"ks"}}, false))->at(0).path, (ObjectPath{{"ks", "tables"}}));
  auto folders = qvtest::run_on(rt, conn.children(ObjectPath{{"ks", "x", "wide"}}, false));
  ASSERT_EQ(folders->size(), 2u);
  EXPECT_EQ(folders->at(1).kind, qv::NodeKind::Indexes);
  for (const auto& [path, depth] :
       std::vector<std::pair<ObjectPath, std::string>>{{ObjectPath{{"ks", "tables", "wide", "triggers"}}, "4"},
                                                       {ObjectPath{{"a", "b", "c", "d", "e", "f"}}, "6"}}) {
    auto deep = qvtest::run_on(rt, conn.children(path, false));
    ASSERT_FALSE(deep);
    EXPECT_EQ(std::get<AppError::Internal>(deep.error().value).message, "no tree level at depth " + depth);
  }

  auto outline = qvtest::run_on(rt, conn.outline(ObjectPath{{"ks"}}));
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->size(), 1u);
  EXPECT_EQ(outline->at(0).nodes.front().name, "z");  // the server's order
  auto bad_outline = qvtest::run_on(rt, conn.outline(ObjectPath{{"ks", "tables"}}));
  ASSERT_FALSE(bad_outline);
  EXPECT_EQ(std::get<AppError::Internal>(bad_outline.error().value).message, cs::kOutlinePath);

  auto hits = qvtest::run_on(rt, conn.search("ORD", 10));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ(hits->at(0).path, (ObjectPath{{"Ks", "tables", "Orders"}}));
  EXPECT_EQ(hits->at(1).path, (ObjectPath{{"ks", "tables", "orders"}}));

  // The console's own USE moves the badge.
  auto used = run(conn, "USE \"Ks\"");
  ASSERT_EQ(used.size(), 1u);
  roots = qvtest::run_on(rt, conn.children(ObjectPath{}, false));
  EXPECT_EQ((*roots)[0].badges, std::vector<qv::NodeBadge>{qv::NodeBadge::DefaultSchema});
  EXPECT_TRUE((*roots)[1].badges.empty());
}

TEST_F(CassandraPeerTest, SessionsMarkTheWindowsOwnConnections) {
  fake::FakePeer peer;
  auto cluster = small_cluster();
  cluster.extra_clients = {{std::string("\x0a\x00\x00\x09", 4), fake::enc_int(40000), std::string("bob"), std::nullopt,
                            std::string("ready"), fake::enc_map({{"APPLICATION_NAME", "other tool"}})}};
  peer.set_cluster(cluster);
  auto work = open(peer.port(), {.password = std::nullopt});
  auto meta = open(peer.port(), {.password = std::nullopt, .app = "quorvantel meta"});
  ASSERT_TRUE(work && meta);
  auto work_ids = qvtest::run_on(rt, (*work)->own_session_ids());
  auto rows = qvtest::run_on(rt, (*meta)->server_sessions(*work_ids));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  std::set<std::string> apps;
  for (const auto& r : *rows) {
    EXPECT_EQ(r.ending_id, std::nullopt);
    if (r.application && r.application->starts_with("quorvantel")) {
      EXPECT_TRUE(r.mine) << r.id;
      EXPECT_TRUE(r.id.starts_with("127.0.0.1:"));
      EXPECT_EQ(r.database, "ks");
      apps.insert(*r.application);
    } else {
      EXPECT_FALSE(r.mine);
      EXPECT_EQ(r.id, "10.0.0.9:40000");
    }
  }
  EXPECT_EQ(apps, (std::set<std::string>{"quorvantel meta", "quorvantel work"}));
  // Without the other connection's id only this connection's own row is mine.
  auto alone = qvtest::run_on(rt, (*meta)->server_sessions({}));
  int mine = 0;
  for (const auto& r : *alone) mine += r.mine;
  EXPECT_EQ(mine, 1);
  auto cancel = qvtest::run_on(rt, (*meta)->cancel_session("x", {}));
  ASSERT_FALSE(cancel);
  EXPECT_EQ(std::get<AppError::Internal>(cancel.error().value).message,
            "this build's Cassandra driver does not answer stopping another session's statement; it is absent from "
            "the driver's duties, and a caller that reached this asked without looking");
}

TEST_F(CassandraPeerTest, DumpPlanQuotesNamesAndMarksColumns) {
  fake::FakePeer peer;
  peer.set_cluster(small_cluster());
  auto c = open(peer.port(), {.password = std::nullopt});
  ASSERT_TRUE(c);
  auto plan = qvtest::run_on(rt, (*c)->dump_plan(ObjectPath{{"o'k"}}));
  ASSERT_TRUE(plan) << qv::display_app_error(plan.error());
  ASSERT_EQ(plan->relations.size(), 1u);
  const auto& r = plan->relations[0];
  EXPECT_EQ(r.create_sql, "CREATE TABLE \"o'k\".typed (m map<text, int>, ...)");
  EXPECT_EQ(r.qualified, "\"o'k\".\"typed\"");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"\"m\"", "\"f\"", "\"u\"", "\"flag\""}));
  EXPECT_EQ(r.select, "select \"m\", \"f\", \"u\", \"flag\", blobAsText(textAsBlob('kkpk')) from \"o'k\".\"typed\"");
  EXPECT_EQ(r.row_form, kMarkerColumn);
  bool literal_seen = false;
  for (const auto& q : peer.queries())
    if (q.text.find("system_schema") != std::string::npos) {
      EXPECT_NE(q.text.find("'o''k'"), std::string::npos) << q.text;
      literal_seen = true;
    }
  EXPECT_TRUE(literal_seen);
  auto one = qvtest::run_on(rt, (*c)->dump_plan(ObjectPath{{"o'k", "tables", "typed"}}));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->relations.size(), 1u);
  auto missing = qvtest::run_on(rt, (*c)->dump_plan(ObjectPath{{"ks", "nothing"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(std::get<AppError::Internal>(missing.error().value).message,
            "ks.nothing names no column this dump could write");
  auto empty = qvtest::run_on(rt, (*c)->dump_plan(ObjectPath{{"system"}}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(std::get<AppError::Internal>(empty.error().value).message, cs::kNothingToDump);
  for (const auto& [path, depth] : std::vector<std::pair<ObjectPath, int>>{
           {ObjectPath{}, 0}, {ObjectPath{{"ks", "indexes", "t"}}, 3}, {ObjectPath{{"a", "b", "c", "d"}}, 4}}) {
    auto refused = qvtest::run_on(rt, (*c)->dump_plan(path));
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<AppError::Internal>(refused.error().value).message,
              "a dump is taken of a keyspace or a table, and that path is " + std::to_string(depth) + " levels deep");
  }
}

TEST_F(CassandraPeerTest, CapabilitiesRefusalsAndClosing) {
  fake::FakePeer peer;
  peer.set_cluster(small_cluster());
  auto c = open(peer.port(), {.password = std::nullopt});
  ASSERT_TRUE(c);
  auto& conn = **c;
  EXPECT_EQ(conn.capabilities(), driver->kind_capabilities());
  EXPECT_EQ(conn.capabilities().duties, (std::vector<qv::Duty>{qv::Duty::Dump, qv::Duty::Search, qv::Duty::Sessions}));
  EXPECT_FALSE(conn.capabilities().transactions);
  EXPECT_EQ(conn.variant(), std::nullopt);
  EXPECT_EQ(conn.release(), std::nullopt);
  std::size_t sent = peer.queries().size();
  auto plan = qvtest::run_on(rt, conn.explain("select 1", false));
  ASSERT_FALSE(plan);
  EXPECT_EQ(std::get<AppError::Internal>(plan.error().value).message,
            "this build's Cassandra driver does not answer a query plan; it is absent from the driver's duties, and a "
            "caller that reached this asked without looking");
  auto ddl = qvtest::run_on(rt, conn.render_ddl({}));
  auto run_ddl = qvtest::run_on(rt, conn.execute_ddl({}));
  EXPECT_EQ(std::get<AppError::Internal>(ddl.error().value).message,
            std::get<AppError::Internal>(run_ddl.error().value).message);
  EXPECT_EQ(peer.queries().size(), sent);
  EXPECT_EQ(qvtest::run_on(rt, conn.transaction_state())->state, qv::TxState::Idle);
  EXPECT_EQ(*qvtest::run_on(rt, conn.database_bytes()), std::nullopt);
  auto id = qvtest::run_on(rt, conn.own_session_ids());

  qvtest::run_on(rt, conn.close());
  qvtest::run_on(rt, conn.close());
  EXPECT_TRUE(conn.is_closed());
  for (auto failure :
       {qvtest::run_on(rt, conn.transaction_state()).error(), qvtest::run_on(rt, conn.estimate("x")).error(),
        qvtest::run_on(rt, conn.children(ObjectPath{}, false)).error(),
        qvtest::run_on(rt, conn.server_sessions({})).error()}) {
    EXPECT_EQ(std::get<AppError::Connection>(failure.value).message, "this connection is closed");
    EXPECT_TRUE(std::get<AppError::Connection>(failure.value).retriable);
  }
  StatementRequest node{"r", StatementSource{StatementSource::Node{ObjectPath{{"ks"}}}}, {}, false};
  EXPECT_EQ(std::get<AppError::Connection>(qvtest::run_on(rt, conn.execute_query(node)).error().value).message,
            "this connection is closed");
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(qvtest::run_on(rt, conn.diagram({})).error().value));
  EXPECT_EQ(*qvtest::run_on(rt, conn.own_session_ids()), *id);
  EXPECT_TRUE(qvtest::run_on(rt, conn.read_settings())->empty());
}

}  // namespace
