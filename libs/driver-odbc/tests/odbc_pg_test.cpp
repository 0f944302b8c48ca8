// The driver against the test PostgreSQL through Debian's PostgreSQL ODBC
// driver: opening and its failures, statements in chunks, transactions, the
// tree, the search and the diagram.
#include "odbc_fixture.h"
#include "pg_cluster.h"
#include "qv/driver/refusal.h"

namespace {

using namespace qvt_odbc;

const auto* pg_env = ::testing::AddGlobalTestEnvironment(new qv::pgtest::ClusterEnv("qv-odbc"));

std::string pg_string(bool with_port = true) {
  std::string s = "Driver={PostgreSQL Unicode};Server=127.0.0.1;";
  if (with_port) s += "Port=" + qv::pgtest::fact("PGT_PORT") + ";";
  return s + "Database=" + qv::pgtest::fact("PGT_DATABASE") + ";";
}

class OdbcPg : public OdbcTest {
 protected:
  void SetUp() override {
    if (!qv::pgtest::ready()) GTEST_SKIP() << qv::pgtest::kMissing;
    OdbcTest::SetUp();
  }
  DriverConnection& open_pg() {
    return open(pg_string(), qv::pgtest::fact("PGT_USER"), qv::pgtest::fact("PGT_PASSWORD"));
  }
};

TEST_F(OdbcPg, StreamsChunksOf500AndCountsAnUpdate) {
  auto& c = open_pg();
  auto o = query(c, "select g from generate_series(1,1001) g");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  ASSERT_EQ(o.chunks.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(o.chunks[i].chunk.seq, i);
    EXPECT_EQ(o.chunks[i].chunk.columns.has_value(), i == 0);
    EXPECT_EQ(o.chunks[i].chunk.request_id.value, "r1");
  }
  EXPECT_EQ(o.chunks[0].chunk.rows.size(), 500u);
  EXPECT_EQ(o.chunks[1].chunk.rows.size(), 500u);
  EXPECT_EQ(o.chunks[2].chunk.rows.size(), 1u);
  EXPECT_EQ(o.chunks[2].chunk.rows[0][0], std::optional<std::string>("1001"));
  const auto& col = (*o.chunks[0].chunk.columns)[0];
  EXPECT_EQ(col.name, "g");
  EXPECT_EQ(col.type_name, "Integer");
  EXPECT_EQ(col.class_, ValueClass::Number);
  EXPECT_EQ(col.type_oid, 0u);
  ASSERT_TRUE(o.end);

  must(c, "create temporary table t3 (n int)");
  must(c, "insert into t3 values (1),(2),(3)");
  auto u = query(c, "update t3 set n = n + 1");
  ASSERT_FALSE(u.error) << message_of(*u.error);
  EXPECT_TRUE(u.chunks.empty());
  ASSERT_TRUE(u.end);
  EXPECT_EQ(u.end->affected, std::optional<std::uint64_t>(3));

  // Empty results, NULL against the empty text, and exactly 500 rows.
  auto e = query(c, "select null::text as a, ''::text as b, 'x'::varchar(5) as c where false");
  ASSERT_EQ(e.chunks.size(), 1u);
  EXPECT_TRUE(e.chunks[0].chunk.rows.empty());
  EXPECT_EQ((*e.chunks[0].chunk.columns)[2].class_, ValueClass::Text);
  auto n = query(c, "select null::text, ''::text");
  ASSERT_EQ(n.rows(), 1u);
  EXPECT_EQ(n.chunks[0].chunk.rows[0][0], std::nullopt);
  EXPECT_EQ(n.chunks[0].chunk.rows[0][1], std::optional<std::string>(""));
  EXPECT_EQ(n.chunks[0].bytes, 0u);
  auto five = query(c, "select g from generate_series(1,500) g");
  ASSERT_EQ(five.chunks.size(), 2u);
  EXPECT_TRUE(five.chunks[1].chunk.rows.empty());
  EXPECT_FALSE(five.chunks[1].chunk.columns);
}

TEST_F(OdbcPg, ByteaIsItsBytes) {
  auto& c = open_pg();
  auto o = query(c, "select '\\x0001ff'::bytea as b, ''::bytea as e, null::bytea as n");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  const auto& cols = *o.chunks[0].chunk.columns;
  for (const auto& col : cols) EXPECT_EQ(col.class_, ValueClass::Binary) << col.type_name;
  // The driver's own text of the bytes, as isql reads it.
  auto ref =
      isql_rows(pg_string() + "UID=" + qv::pgtest::fact("PGT_USER") + ";PWD=" + qv::pgtest::fact("PGT_PASSWORD") + ";",
                "select '\\x0001ff'::bytea");
  ASSERT_EQ(ref.size(), 1u);
  EXPECT_EQ(o.chunks[0].chunk.rows[0][0], std::optional<std::string>("\\x" + lower(ref[0][0])));
  EXPECT_EQ(o.chunks[0].chunk.rows[0][0], std::optional<std::string>("\\x0001ff"));
  EXPECT_EQ(o.chunks[0].chunk.rows[0][1], std::optional<std::string>("\\x"));
  EXPECT_EQ(o.chunks[0].chunk.rows[0][2], std::nullopt);
}

TEST_F(OdbcPg, LongCellsAreCutUnlessWholeValuesAreAsked) {
  auto& c = open_pg();
  // 65,535 ASCII bytes then a two-byte character: the cut falls before it.
  auto o = query(c, "select repeat('a', 65535) || 'é' || 'b'");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  ASSERT_EQ(o.chunks[0].chunk.truncated.size(), 1u);
  EXPECT_EQ(o.chunks[0].chunk.truncated[0].bytes, 65538u);
  EXPECT_EQ(o.chunks[0].chunk.rows[0][0]->size(), 65535u);
  EXPECT_EQ(o.chunks[0].bytes, 65538u);
  StatementRequest req;
  req.request_id = "w";
  req.source.value = StatementSource::Sql{"select repeat('é', 300000)"};
  req.whole_values = true;
  auto w = run(rt_, drain(std::move(*run(rt_, c.execute_query(req)))));
  ASSERT_FALSE(w.error);
  EXPECT_EQ(w.chunks[0].chunk.rows[0][0]->size(), 600000u);
  EXPECT_TRUE(w.chunks[0].chunk.truncated.empty());
}

TEST_F(OdbcPg, OpeningFailuresSayWhatWentWrong) {
  auto bad = open_raw(pg_string(), qv::pgtest::fact("PGT_USER"), std::string("wrong-Secret-77"));
  ASSERT_FALSE(bad);
  auto* conn = std::get_if<AppError::Connection>(&bad.error().value);
  ASSERT_TRUE(conn) << message_of(bad.error());
  EXPECT_TRUE(conn->retriable);
  EXPECT_NE(conn->message.find("State: 08001"), std::string::npos) << conn->message;
  EXPECT_EQ(conn->message.find("wrong-Secret-77"), std::string::npos);

  auto dsn = open_raw("NoSuch");
  ASSERT_FALSE(dsn);
  auto* d = std::get_if<AppError::Connection>(&dsn.error().value);
  ASSERT_TRUE(d) << message_of(dsn.error());
  EXPECT_FALSE(d->retriable);
  EXPECT_EQ(d->message.rfind("the ODBC driver manager knows no data source and no driver by that name", 0), 0u);

  auto tunnel = run(rt_, driver_->open_connection(ConnectRequest{}, Transport{}));
  ASSERT_FALSE(tunnel);
  EXPECT_TRUE(std::holds_alternative<AppError::Tunnel>(tunnel.error().value));
}

TEST_F(OdbcPg, RollbackLeavesTheTableAsItWas) {
  auto& c = open_pg();
  must(c, "drop table if exists tx_t");
  must(c, "create table tx_t (n int)");
  must(c, "insert into tx_t values (1)");
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Idle);
  auto b = run(rt_, c.transaction_verb(TxCommand::Begin));
  ASSERT_TRUE(b) << message_of(b.error());
  EXPECT_EQ(b->before, TxState::Idle);
  EXPECT_EQ(b->after.state, TxState::Open);
  EXPECT_EQ(b->after.age_ms, std::nullopt);
  must(c, "insert into tx_t values (2)");
  auto r = run(rt_, c.transaction_verb(TxCommand::Rollback));
  ASSERT_TRUE(r) << message_of(r.error());
  EXPECT_EQ(r->before, TxState::Open);
  EXPECT_EQ(r->after.state, TxState::Idle);
  auto n = query(c, "select count(*) from tx_t");
  ASSERT_EQ(n.rows(), 1u);
  EXPECT_EQ(n.chunks[0].chunk.rows[0][0], std::optional<std::string>("1"));

  // A transaction left open is rolled back when the connection goes.
  ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Begin)));
  must(c, "insert into tx_t values (3)");
  run(rt_, c.close());
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Open);
  auto& again = open_pg();
  auto m = query(again, "select count(*) from tx_t");
  ASSERT_EQ(m.rows(), 1u);
  EXPECT_EQ(m.chunks[0].chunk.rows[0][0], std::optional<std::string>("1"));
}

TEST_F(OdbcPg, FailuresCancelsClosedAndRefused) {
  auto& c = open_pg();
  auto bad = query(c, "select * from no_such_table");
  ASSERT_TRUE(bad.error);
  auto* q = std::get_if<AppError::Query>(&bad.error->value);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->sqlstate, std::optional<std::string>("42P01"));
  EXPECT_NE(q->message.find("SQLExecDirect'"), std::string::npos) << q->message;
  EXPECT_FALSE(bad.end);

  rt::CancelSignal cancel;
  cancel.cancel();
  auto cancelled = query(c, "select 1", cancel);
  ASSERT_TRUE(cancelled.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(cancelled.error->value));
  EXPECT_TRUE(cancelled.chunks.empty());

  // Only a relation's path has rows to read.
  StatementRequest node;
  node.source.value = StatementSource::Node{ObjectPath{{"a"}}};
  auto ns = run(rt_, drain(std::move(*run(rt_, c.execute_query(node)))));
  ASSERT_TRUE(ns.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Refused>(ns.error->value)) << message_of(*ns.error);

  auto plan = run(rt_, c.explain("select 1", false));
  ASSERT_FALSE(plan);
  EXPECT_EQ(message_of(plan.error()).find("ODBC does not answer an execution plan: this is a limit of the adapter"),
            message_of(plan.error()).find("ODBC does not answer"));
  EXPECT_EQ(std::get<AppError::Internal>(plan.error().value).message,
            qv::driver::refusal_text(DbKind::Odbc, qv::driver::phrase::kExecutionPlan));

  // The connection is still usable after each of these.
  auto ok = query(c, "select 2");
  ASSERT_FALSE(ok.error);

  run(rt_, c.close());
  run(rt_, c.close());
  EXPECT_TRUE(c.is_closed());
  auto closed = run(rt_, c.execute_query(StatementRequest{}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(message_of(closed.error()).find("the connection is closed") != std::string::npos, true);
  EXPECT_FALSE(run(rt_, c.transaction_verb(TxCommand::Begin)));
  EXPECT_FALSE(run(rt_, c.children(ObjectPath{}, false)));
}

// A parameter marker with nothing bound to it: the PostgreSQL driver refuses
// the statement itself, and the server's own statement log never sees it.
// The driver's record names nobody; its state says it is the driver's.
TEST_F(OdbcPg, AStatementTheDriverWouldNotSendIsNamedAsTheDriversRefusal) {
  auto& c = open_pg();
  auto unbound = query(c, "select ? as qv_odbc_unbound_marker");
  ASSERT_TRUE(unbound.error);
  const auto& q = std::get<AppError::Query>(unbound.error->value);
  EXPECT_EQ(q.message.rfind("the ODBC driver refused this itself, not the data source behind it -- ", 0), 0u)
      << q.message;
  EXPECT_EQ(q.sqlstate, std::optional<std::string>("07002"));
  auto sent = query(c, "select 'qv_odbc_sent_marker' as m");
  ASSERT_FALSE(sent.error);
  const std::string log = qvtest::read_file(qv::pgtest::fact("PGT_LOG"));
  EXPECT_NE(log.find("qv_odbc_sent_marker"), std::string::npos);
  EXPECT_EQ(log.find("qv_odbc_unbound_marker"), std::string::npos) << "the statement reached the server";

  // What the server refuses stays the server's.
  auto missing = query(c, "select * from no_such_table");
  ASSERT_TRUE(missing.error);
  const auto& m = std::get<AppError::Query>(missing.error->value);
  EXPECT_EQ(m.message.rfind("ODBC emitted an error calling 'SQLExecDirect'", 0), 0u) << m.message;
}

TEST_F(OdbcPg, TreeSearchAndDiagram) {
  auto& c = open_pg();
  must(c, "drop schema if exists sales cascade");
  must(c, "create schema sales");
  must(c, "create table sales.orders (id int primary key, note text)");
  must(c, "create table sales.lines (id int primary key, order_id int references sales.orders(id))");
  must(c, "create view sales.v as select id from sales.orders");
  const std::string db = qv::pgtest::fact("PGT_DATABASE");

  auto root = children(c, {});
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, db);
  EXPECT_EQ(root[0].kind, NodeKind::Database);

  auto schemas = children(c, {db});
  EXPECT_NE(std::find_if(schemas.begin(), schemas.end(), [](const TreeNode& n) { return n.name == "sales"; }),
            schemas.end());

  auto rels = children(c, {db, "sales"});
  ASSERT_EQ(rels.size(), 3u);
  EXPECT_EQ(rels[0].name, "lines");
  EXPECT_EQ(rels[1].name, "orders");
  EXPECT_EQ(rels[2].name, "v");
  EXPECT_EQ(rels[0].kind, NodeKind::Table);
  EXPECT_EQ(rels[1].kind, NodeKind::Table);
  EXPECT_EQ(rels[2].kind, NodeKind::View);
  EXPECT_EQ(rels[1].qualified, "\"" + db + "\".\"sales\".\"orders\"");
  EXPECT_EQ(rels[1].path.value, (std::vector<std::string>{db, "sales", "orders"}));

  auto cols = children(c, {db, "sales", "orders"});
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0].name, "id");
  EXPECT_EQ(cols[0].badges, (std::vector<NodeBadge>{NodeBadge::PrimaryKey, NodeBadge::NotNull}));
  EXPECT_TRUE(cols[1].badges.empty());
  EXPECT_FALSE(cols[1].has_children);
  EXPECT_TRUE(children(c, {db, "sales", "orders", "id"}).empty());

  auto hits = run(rt_, c.search("ORDER", 10));
  ASSERT_TRUE(hits) << message_of(hits.error());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].detail, db + ".sales");

  auto d = run(rt_, c.diagram(ObjectPath{{db, "sales"}}));
  ASSERT_TRUE(d) << message_of(d.error());
  ASSERT_EQ(d->tables.size(), 2u);
  EXPECT_EQ(d->tables[0].name, "sales.lines");
  EXPECT_EQ(d->tables[1].name, "sales.orders");
  ASSERT_EQ(d->links.size(), 1u);
  EXPECT_EQ(d->links[0].name, "lines_order_id_fkey");
  EXPECT_EQ(d->links[0].from, "sales.lines");
  EXPECT_EQ(d->links[0].to, "sales.orders");
  EXPECT_EQ(d->links[0].from_columns, (std::vector<std::string>{"order_id"}));
  EXPECT_EQ(d->links[0].to_columns, (std::vector<std::string>{"id"}));
  EXPECT_TRUE(d->tables[1].columns[0].primary_key);
  EXPECT_FALSE(d->tables[1].columns[0].nullable);

  auto wrong = run(rt_, c.diagram(ObjectPath{{db}}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(std::get<AppError::Internal>(wrong.error().value).message, "a diagram is drawn of a schema");
}

}  // namespace

namespace {

using namespace qvt_odbc;

TEST_F(OdbcPg, ACancelIsSeenBeforeTheNextFetch) {
  auto& c = open_pg();
  rt::CancelSignal cancel;
  StatementRequest req;
  req.request_id = "c";
  req.source.value = StatementSource::Sql{"select g from generate_series(1,20000) g"};
  req.cancel = cancel;
  auto stream = run(rt_, c.execute_query(req));
  ASSERT_TRUE(stream);
  // The queue holds four chunks, so the reading is still far from its end
  // when the first chunk is taken and the cancel raised.
  auto first = run(rt_, (*stream)->next());
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(std::holds_alternative<ChunkItem>(**first));
  cancel.cancel();
  auto rest = run(rt_, drain(std::move(*stream)));
  ASSERT_TRUE(rest.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(rest.error->value));
  EXPECT_FALSE(rest.end);
  EXPECT_LT(500 + rest.rows(), 20000u);
  // The lock was given back: the next statement runs.
  auto next = query(c, "select 1");
  ASSERT_FALSE(next.error);
}

}  // namespace
