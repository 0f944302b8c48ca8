// The driver against the loopback peer over an embedded ClickHouse engine:
// a real server's answers for statements, the catalogue, plans, kills and
// logins.
#include <gtest/gtest.h>

#include <algorithm>

#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/driver-clickhouse/messages.h"
#include "qv/driver/testing/cut_replies.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/clickhouse_peer.h"
#include "qv/testing/run_on.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::NodeBadge;
using qv::NodeKind;
namespace ch = qv::driver::clickhouse;

qv::testing::ClickhousePeer* shared_peer() {
  static std::unique_ptr<qv::testing::ClickhousePeer> peer = qv::testing::ClickhousePeer::start(QV_SOURCE_DIR, "");
  return peer.get();
}

struct ChdbTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  std::unique_ptr<DriverConnection> conn;
  // Another port than the peer's to open against.
  std::optional<int> target_port;
  void SetUp() override {
    if (!shared_peer()) GTEST_SKIP() << qv::testing::kChdbMissing;
    rt.start();
    driver = ch::make_clickhouse_driver(rt);
    auto c = open();
    ASSERT_TRUE(c) << "the peer refused the open";
    conn = std::move(*c);
  }
  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(std::optional<std::string> password = std::nullopt) {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Clickhouse;
    config->host = "127.0.0.1";
    config->port = static_cast<std::uint16_t>(target_port ? *target_port : shared_peer()->port());
    config->username = "default";
    ConnectRequest req;
    req.config = config;
    if (password) req.password.emplace(*password);
    return qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  }
  struct Run {
    std::vector<ChunkItem> chunks;
    std::optional<AppError> error;
    bool ended = false;
  };
  Run run(std::string sql, std::string id = "t", qv::rt::CancelSignal cancel = {}) {
    StatementRequest r{id, StatementSource{StatementSource::Sql{std::move(sql)}}, cancel, false};
    auto stream = qvtest::run_on(rt, conn->execute_query(r));
    Run out;
    if (!stream) {
      out.error = stream.error();
      return out;
    }
    while (auto item = qvtest::run_on(rt, (*stream)->next())) {
      if (!*item) out.error = item->error();
      else if (auto* c = std::get_if<ChunkItem>(&**item)) out.chunks.push_back(std::move(*c));
      else if (std::holds_alternative<EndItem>(**item)) out.ended = true;
    }
    return out;
  }
  void exec(const std::string& sql) {
    auto r = run(sql);
    ASSERT_TRUE(r.ended) << sql << ": " << (r.error ? std::get<AppError::Query>(r.error->value).message : "");
  }
  void make_schema() {
    exec("drop database if exists qv_t");
    exec("create database qv_t");
    exec(
        "create table qv_t.events (id UInt64, s LowCardinality(Nullable(String)), m UInt64 MATERIALIZED id * 2, "
        "ts DateTime default now(), index by_s lower(s) type bloom_filter granularity 1) engine = MergeTree "
        "order by id");
    exec("create view qv_t.recent as select id from qv_t.events");
    exec("create materialized view qv_t.doubled engine = Memory as select id * 2 as d from qv_t.events");
    exec("create table qv_t.a_b (x Int32) engine = Memory");
    exec("create table qv_t.axb (x Int32) engine = Memory");
    exec(
        "create dictionary qv_t.lookup (id UInt64, s String) primary key id "
        "source(clickhouse(table 'events' db 'qv_t')) layout(flat()) lifetime(0)");
  }
  static const TreeNode* named(const std::vector<TreeNode>& nodes, const std::string& name) {
    for (auto& n : nodes)
      if (n.name == name) return &n;
    return nullptr;
  }
};

TEST_F(ChdbTest, StreamsRowsWithTheirTypesAndTheServersDigits) {
  auto r = run("select number, toString(number) from numbers(1200)");
  ASSERT_TRUE(r.ended);
  std::size_t rows = 0;
  for (auto& c : r.chunks) rows += c.chunk.rows.size();
  EXPECT_EQ(rows, 1200u);
  ASSERT_TRUE(r.chunks[0].chunk.columns);
  auto& cols = *r.chunks[0].chunk.columns;
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0].type_name, "UInt64");
  EXPECT_EQ(cols[0].class_, qv::ValueClass::Number);
  EXPECT_EQ(cols[1].type_name, "String");
  EXPECT_EQ(cols[1].class_, qv::ValueClass::Text);
  EXPECT_EQ(r.chunks[0].chunk.rows[7], (qv::Row{"7", "7"}));
  EXPECT_EQ(r.chunks.back().chunk.rows.back(), (qv::Row{"1199", "1199"}));

  auto big = run("select toUInt64(18446744073709551615) as u, toDecimal64(1.25, 2) as d");
  ASSERT_TRUE(big.ended);
  EXPECT_EQ(big.chunks[0].chunk.rows[0], (qv::Row{"18446744073709551615", "1.25"}));
  auto q = run("select '?' as a, 'x ?? y' as b");
  ASSERT_TRUE(q.ended);
  EXPECT_EQ(q.chunks[0].chunk.rows[0], (qv::Row{"?", "x ?? y"}));
}

TEST_F(ChdbTest, AQuotedNameComesBackAsItWas) {
  for (std::string name : {"a\\", "a\\`b", "x\\` or 1", "a\\nb"}) {
    auto r = run("select 1 as " + ch::backtick_identifier(name));
    ASSERT_TRUE(r.ended) << name;
    ASSERT_TRUE(r.chunks[0].chunk.columns);
    EXPECT_EQ((*r.chunks[0].chunk.columns)[0].name, name);
  }
}

TEST_F(ChdbTest, AMapKeepsEveryEntryOfARepeatedKey) {
  auto r = run("select map('b', 1, 'a', 2, 'b', 3)");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.chunks.at(0).chunk.rows.at(0), (qv::Row{"{\"a\":2,\"b\":1,\"b\":3}"}));
}

// The server's own reply to `select 1`, cut anywhere (inside its status
// line, its headers, its chunked body), is the connection's failure, worth
// trying again: never a statement that ran and matched nothing.
TEST_F(ChdbTest, ASelectWhoseReplyIsCutAnywhereIsTheConnectionsFailure) {
  qv::testing::CuttingProxy proxy(shared_peer()->port());
  target_port = proxy.port();
  auto through = open();
  ASSERT_TRUE(through) << qv::display_app_error(through.error());
  conn = std::move(*through);
  EXPECT_EQ(qv::driver::testing::cuts_not_lost(proxy, "query_id=",
                                               [&]() -> std::optional<AppError> {
                                                 auto r = run("select 1");
                                                 if (r.ended || r.error) return r.error;
                                                 return AppError::internal("the stream ended with neither");
                                               }),
            std::vector<std::string>{});
}

// An insert the server read on a kept-alive connection, whose reply never
// came, ran there: it is never sent again behind the person's back, and
// ends as the connection's failure, worth trying again. The engine's own
// count of the table's rows says how often it ran.
TEST_F(ChdbTest, AnInsertWhoseReplyNeverCameRunsOnce) {
  exec("drop table if exists qv_once");
  exec("create table qv_once (x Int32) engine = Memory");
  qv::testing::CuttingProxy proxy(shared_peer()->port());
  target_port = proxy.port();
  auto through = open();
  ASSERT_TRUE(through) << qv::display_app_error(through.error());
  std::swap(conn, *through);
  proxy.arm("insert into qv_once", 0);
  auto insert = run("insert into qv_once values (1)");
  std::swap(conn, *through);
  ASSERT_TRUE(insert.error) << "the insert answered as though it went through";
  const auto* lost = std::get_if<AppError::Connection>(&insert.error->value);
  ASSERT_NE(lost, nullptr) << qv::display_app_error(*insert.error);
  EXPECT_TRUE(lost->retriable);
  auto count = run("select count() from qv_once");
  ASSERT_TRUE(count.ended);
  EXPECT_EQ(count.chunks.at(0).chunk.rows.at(0), (qv::Row{"1"}));
}

TEST_F(ChdbTest, AFailureAfterRowsIsAQueryErrorNamingIt) {
  auto r = run("select throwIf(number = 200000) from numbers(300000)");
  EXPECT_FALSE(r.ended);
  ASSERT_TRUE(r.error);
  ASSERT_TRUE(std::holds_alternative<AppError::Query>(r.error->value));
  EXPECT_NE(std::get<AppError::Query>(r.error->value).message.find("Code: 395"), std::string::npos);
  auto syntax = run("selec 1");
  ASSERT_TRUE(syntax.error);
  EXPECT_NE(std::get<AppError::Query>(syntax.error->value).message.find("Code: 62"), std::string::npos);
}

// A statement that names its own output format is answered in it by the
// server, and the result ends at that answer's first line with the reader's
// account of it.
TEST_F(ChdbTest, AStatementInAFormatOfItsOwnEndsAtItsFirstLine) {
  auto r = run("select 'a' as s, number from numbers(3) format TSV");
  EXPECT_FALSE(r.ended);
  EXPECT_TRUE(r.chunks.empty());
  ASSERT_TRUE(r.error);
  ASSERT_TRUE(std::holds_alternative<AppError::Internal>(r.error->value));
  EXPECT_EQ(std::get<AppError::Internal>(r.error->value).message,
            std::string(ch::kNotTheFormat) + ch::parse_json_row("a\t0").error());
}

TEST_F(ChdbTest, ACancelledEndlessStatementIsKilledOnceAndEndsCancelled) {
  qv::rt::CancelSignal cancel;
  StatementRequest req{"endless-1", StatementSource{StatementSource::Sql{"select number from system.numbers"}}, cancel,
                       false};
  auto stream = qvtest::run_on(rt, conn->execute_query(req));
  ASSERT_TRUE(stream);
  auto first = qvtest::run_on(rt, (*stream)->next());
  ASSERT_TRUE(first && *first);
  cancel.cancel();
  std::optional<AppError> last;
  while (auto item = qvtest::run_on(rt, (*stream)->next()))
    if (!*item) last = item->error();
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(last->value));
  std::string log = shared_peer()->log();
  std::size_t kills = 0;
  for (std::size_t at = log.find("KILL quorvantel-endless-1\n"); at != std::string::npos;
       at = log.find("KILL quorvantel-endless-1\n", at + 1))
    ++kills;
  EXPECT_EQ(kills, 1u);
}

TEST_F(ChdbTest, TheTreeShowsDatabasesRelationsAndColumns) {
  make_schema();
  auto dbs = qvtest::run_on(rt, conn->children(qv::ObjectPath{}, false));
  ASSERT_TRUE(dbs);
  ASSERT_TRUE(named(*dbs, "system"));
  EXPECT_TRUE(named(*dbs, "system")->badges.empty());
  ASSERT_TRUE(named(*dbs, "default"));
  EXPECT_EQ(named(*dbs, "default")->badges, (std::vector<NodeBadge>{NodeBadge::DefaultSchema}));

  auto rels = qvtest::run_on(rt, conn->children(qv::ObjectPath{{"qv_t"}}, false));
  ASSERT_TRUE(rels);
  ASSERT_TRUE(named(*rels, "events") && named(*rels, "recent") && named(*rels, "doubled"));
  EXPECT_EQ(named(*rels, "events")->kind, NodeKind::Table);
  EXPECT_EQ(named(*rels, "events")->detail, "MergeTree");
  EXPECT_EQ(named(*rels, "events")->approx_rows, 0u);
  EXPECT_EQ(named(*rels, "recent")->kind, NodeKind::View);
  EXPECT_EQ(named(*rels, "recent")->detail, "View");
  EXPECT_EQ(named(*rels, "recent")->approx_rows, std::nullopt);
  EXPECT_EQ(named(*rels, "doubled")->kind, NodeKind::MaterializedView);
  ASSERT_TRUE(named(*rels, "lookup"));
  EXPECT_EQ(named(*rels, "lookup")->kind, NodeKind::Table);
  EXPECT_EQ(named(*rels, "lookup")->detail, "Dictionary");
  EXPECT_TRUE(qvtest::run_on(rt, conn->children(qv::ObjectPath{{"QV_T"}}, false))->empty());

  auto cols = qvtest::run_on(rt, conn->children(qv::ObjectPath{{"qv_t", "events"}}, false));
  ASSERT_TRUE(cols);
  ASSERT_EQ(cols->size(), 4u);
  EXPECT_EQ((*cols)[0].badges, (std::vector<NodeBadge>{NodeBadge::NotNull, NodeBadge::PrimaryKey}));
  EXPECT_EQ((*cols)[1].detail, "LowCardinality(Nullable(String))");
  EXPECT_EQ((*cols)[1].badges, (std::vector<NodeBadge>{NodeBadge::NotNull}));
  EXPECT_EQ((*cols)[2].badges, (std::vector<NodeBadge>{NodeBadge::NotNull, NodeBadge::Generated}));
  EXPECT_EQ((*cols)[2].detail, "UInt64");
  EXPECT_EQ((*cols)[3].detail, "DateTime default now()");
}

TEST_F(ChdbTest, SearchMatchesNamesLiterallyAndIgnoresCase) {
  make_schema();
  auto hits = qvtest::run_on(rt, conn->search("A_B", 100));
  ASSERT_TRUE(hits);
  ASSERT_TRUE(named(*hits, "a_b"));
  EXPECT_FALSE(named(*hits, "axb"));
  EXPECT_EQ(named(*hits, "a_b")->detail, "qv_t");
  EXPECT_EQ(named(*hits, "a_b")->qualified, "`qv_t`.`a_b`");
  EXPECT_TRUE(qvtest::run_on(rt, conn->search("", 0))->empty());
  auto views = qvtest::run_on(rt, conn->search("recen", 10));
  ASSERT_TRUE(views && named(*views, "recent"));
  EXPECT_EQ(named(*views, "recent")->kind, NodeKind::View);
}

TEST_F(ChdbTest, SearchIgnoresCaseBeyondAscii) {
  exec("drop database if exists qv_u");
  exec("create database qv_u");
  for (const char* name : {"\xC3\x89"
                           "cole",
                           "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xA3\xCE\xA3_x"})
    exec(std::string("create table qv_u.") + ch::backtick_identifier(name) + " (x Int32) engine = Memory");
  struct Case {
    const char* needle;
    const char* found;
  };
  for (auto& k : std::vector<Case>{{"\xC3\xA9"
                                    "COLE",
                                    "\xC3\x89"
                                    "cole"},
                                   {"\xC3\x89"
                                    "cole",
                                    "\xC3\x89"
                                    "cole"},
                                   {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
                                   {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3_x"},
                                   {"\xCE\xA3\xCE\xA3", "\xCE\xA3\xCE\xA3_x"}}) {
    auto hits = qvtest::run_on(rt, conn->search(k.needle, 100));
    ASSERT_TRUE(hits) << k.needle;
    EXPECT_TRUE(named(*hits, k.found)) << k.needle;
  }
  // The needle is lowered as the server lowers the names, final sigmas too.
  for (std::string needle :
       {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "1\xCE\xA3", "\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\x91.\xCE\xA3",
        "a \xCE\xA3 b\xCE\xA3\xCE\xA3"
        "c\xCE\xA3",
        "\xC3\x89\xCE\xA3\xCC\x81", "\xD0\x96\xCE\xA3"}) {
    auto r = run("select lowerUTF8('" + needle + "')");
    ASSERT_TRUE(r.ended) << needle;
    EXPECT_EQ(ch::like_pattern(needle), "%" + r.chunks.at(0).chunk.rows.at(0).at(0).value_or("") + "%") << needle;
  }
}

TEST_F(ChdbTest, PlansAreTreesAndAnalysedPlansAreRefused) {
  auto plan = qvtest::run_on(rt, conn->explain("select number from numbers(10) where number > 3 and '?' = '?'", false));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->executed);
  EXPECT_FALSE(plan->root.label.empty());
  EXPECT_NE(plan->root.label, "unknown");
  EXPECT_FALSE(plan->root.children.empty());
  auto bad = qvtest::run_on(rt, conn->explain("selec 1", false));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(bad.error().value));
  auto analysed = qvtest::run_on(rt, conn->explain("select 1", true));
  ASSERT_FALSE(analysed);
  EXPECT_EQ(std::get<AppError::Internal>(analysed.error().value).message,
            "this build's ClickHouse driver does not answer an analysed query plan; it is absent from the driver's "
            "duties, and a caller that reached this asked without looking");
}

TEST_F(ChdbTest, SnapshotsAndDumpPlansReadTheDatabase) {
  make_schema();
  auto snap = qvtest::run_on(rt, conn->snapshot(qv::ObjectPath{{"qv_t"}}));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->schema, "qv_t");
  const qv::SnapshotTable* events = nullptr;
  for (auto& t : snap->tables)
    if (t.name == "events") events = &t;
  ASSERT_TRUE(events);
  ASSERT_EQ(events->columns.size(), 4u);
  EXPECT_EQ(events->columns[2].default_value, "id * 2");
  EXPECT_EQ(events->columns[0].position, 1u);
  EXPECT_EQ(events->indexes, (std::vector<qv::SnapshotIndex>{{"by_s", {"lower(s)"}, false}}));
  EXPECT_TRUE(qvtest::run_on(rt, conn->snapshot(qv::ObjectPath{{"no_such_db"}}))->tables.empty());

  auto dump = qvtest::run_on(rt, conn->dump_plan(qv::ObjectPath{{"qv_t"}}));
  ASSERT_TRUE(dump);
  // Every relation but the views, in name order (a materialized view's
  // inner table is a table like any other).
  std::vector<std::string> names;
  const DumpRelation* events_dump = nullptr;
  for (auto& d : dump->relations) {
    names.push_back(d.name);
    if (d.name == "`events`") events_dump = &d;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* gone : {"`recent`", "`doubled`"}) EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "`a_b`"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "`lookup`"), 1);
  ASSERT_TRUE(events_dump);
  auto& ev = *events_dump;
  EXPECT_TRUE(ev.create_sql.starts_with("CREATE TABLE qv_t.events"));
  EXPECT_FALSE(ev.create_sql.ends_with(";"));
  EXPECT_EQ(ev.select,
            "select toString(`events`.`id`) as `id`, toString(`events`.`s`) as `s`, toString(`events`.`m`) as `m`, "
            "toString(`events`.`ts`) as `ts` from `qv_t`.`events`");
  auto read = run(ev.select);
  EXPECT_TRUE(read.ended);
  auto missing = qvtest::run_on(rt, conn->dump_plan(qv::ObjectPath{{"qv_t", "nope"}}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(missing.error().value));
  auto nothing = qvtest::run_on(rt, conn->dump_plan(qv::ObjectPath{{"no_such_db"}}));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(std::get<AppError::Internal>(nothing.error().value).message, ch::kNothingToDump);
}

TEST_F(ChdbTest, AWrongPasswordAsksForOne) {
  auto c = open(std::string("not the password"));
  ASSERT_FALSE(c);
  ASSERT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(c.error().value));
  EXPECT_NE(std::get<AppError::PasswordNeeded>(c.error().value).message.find("Code: 516"), std::string::npos);
}

}  // namespace
