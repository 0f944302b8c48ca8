// Scripts through the program as a window runs them, on the real servers:
// the console's text cut by split_script, each piece's parameters asked
// with statement_parameters, each piece run with execute_query, and the
// rows read back. The statements arrive as each server's own client would
// send them (MySQL's executable comments and DELIMITER lines, PostgreSQL's
// BEGIN ATOMIC bodies, rules and COPY data), the page window goes only
// where each engine reads it, and a Redis command asks for no parameter.
#include <algorithm>
#include <optional>

#include "mariadb_server.h"
#include "pg_cluster.h"
#include "program_fixture.h"
#include "qv/testing/clickhouse_peer.h"
#include "qv/testing/redis_server.h"

#if __has_include(<duckdb.h>)
#include <duckdb.h>
#define QV_SCRIPTS_DUCKDB 1
#endif

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

const auto* g_scripts_pg = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-lifecycle-scripts"));
const auto* g_scripts_my = ::testing::AddGlobalTestEnvironment(new mytest::ServerEnv);
const auto* g_scripts_redis = ::testing::AddGlobalTestEnvironment(new redistest::ServerEnv);

using Row = std::vector<std::optional<std::string>>;

struct Ran {
  bool ok = false;
  std::vector<Row> rows;
  std::string error;  // the error, as JSON, when not ok
  std::string kind;   // the error's kind when not ok
};

class ProgramScripts : public ProgramTest {
 protected:
  void SetUp() override {
    home.extra["QUORVANTEL_SCRIPTED_DIALOGS"] = "1";
    ASSERT_NO_FATAL_FAILURE(start_program(""));
    unlock_secrets();
  }

  // Saves a connection (the draft's fields after "kind") and opens it.
  std::string open(const std::string& kind, const std::string& fields, const std::string& password) {
    Json saved = call_data(
        home.call("save_connection",
                  R"({"draft":{"id":null,"name":"Script )" + kind + R"(","kind":")" + kind + "\"," + fields +
                      R"(,"production":false,"access":"readWrite","colour":"","shareOneConnection":false,)"
                      R"("projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}},)"
                      R"("secrets":{"password":)" +
                      password + R"(,"keyPassphrase":null,"tunnelPassword":null}})"));
    Json info = call_data(
        home.call("open_session", R"({"connectionId":)" + json_text(text_at(saved, "id")) + R"(,"given":null})"));
    return text_at(info, "id");
  }
  std::string server_fields(const std::string& host, const std::string& port, const std::string& database,
                            const std::string& user) {
    return R"("host":)" + json_text(host) + R"(,"port":)" + port + R"(,"database":)" + json_text(database) +
           R"(,"username":)" + json_text(user);
  }
  // A file database picked in the program's dialog first, as a person does.
  std::string open_file(const std::string& kind, const std::string& path) {
    call_data(home.call("test_dialog_answer", R"({"path":)" + json_text(path) + "}"));
    call_data(home.call("pick_open_path", "{}"));
    return open(kind, server_fields("", "0", path, ""), "null");
  }

  // The pieces split_script answers, as texts.
  std::vector<std::string> split(const std::string& kind, const std::string& script) {
    Json list =
        call_data(home.call("split_script", R"({"kind":)" + json_text(kind) + R"(,"sql":)" + json_text(script) + "}"));
    std::vector<std::string> out;
    if (list.is_array())
      for (const auto& s : list.as_array()) out.push_back(text_at(s, "text"));
    return out;
  }
  std::vector<std::string> parameters(const std::string& kind, const std::string& sql) {
    Json list = call_data(
        home.call("statement_parameters", R"({"kind":)" + json_text(kind) + R"(,"sql":)" + json_text(sql) + "}"));
    std::vector<std::string> out;
    if (list.is_array())
      for (const auto& s : list.as_array()) out.push_back(s.as_string());
    return out;
  }

  // Runs one statement as the console does and reads its rows.
  Ran run(const std::string& session, const std::string& sql) {
    Json request = call_data(home.call("begin_query", R"({"sessionId":)" + json_text(session) + "}"));
    auto [status, lines] = home.call_lines(
        "execute_query", R"({"sessionId":)" + json_text(session) + R"(,"requestId":)" +
                             json_text(request.is_string() ? request.as_string() : "") + R"(,"sql":)" + json_text(sql) +
                             R"(,"wanted":{"offset":0,"filter":null,"sort":null},"onChunk":"channel"})");
    Ran r;
    r.ok = status == 0;
    for (const auto& l : lines) {
      auto m = parse_json(l);
      if (!m.ok()) continue;
      if (const Json* msg = m->find("message"))
        if (const Json* d = msg->find("data"))
          if (const Json* rows = d->find("rows"))
            for (const auto& row : rows->as_array()) {
              Row cells;
              for (const auto& c : row.as_array())
                cells.push_back(c.is_null() ? std::nullopt : std::optional(c.as_string()));
              r.rows.push_back(std::move(cells));
            }
      if (const Json* e = m->find("error")) {
        r.error = write_json(*e);
        r.kind = text_at(*e, "kind");
      }
    }
    return r;
  }
  // Runs every piece of a script in order; each must succeed. Answers the
  // last piece's rows.
  std::vector<Row> run_script(const std::string& session, const std::vector<std::string>& pieces) {
    Ran last;
    for (const auto& p : pieces) {
      last = run(session, p);
      EXPECT_TRUE(last.ok) << p << ": " << last.error;
    }
    return last.rows;
  }
  // The first cell of each row.
  static std::vector<std::string> column(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.empty() || !r[0] ? "NULL" : *r[0]);
    return out;
  }

  // Each query runs as typed (the window, where there is one, is the
  // program's), and its rows are the ones the engine answers for it.
  // The first column of its rows, in order (or in any order, when the
  // engine gives the query none).
  struct Form {
    const char* sql;
    std::vector<std::string> first_column;
    bool any_order = false;
  };
  void check_forms(const std::string& session, const std::vector<Form>& forms) {
    for (const auto& f : forms) {
      Ran r = run(session, f.sql);
      EXPECT_TRUE(r.ok) << f.sql << ": " << r.error;
      auto got = column(r.rows), want = f.first_column;
      if (f.any_order) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(got, want) << f.sql;
    }
  }
};

using V = std::vector<std::string>;

TEST_F(ProgramScripts, PostgresBodiesRulesAndCopyDataReachTheServerWhole) {
  if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
  const std::string s = open("postgres",
                             server_fields(pgtest::fact("PGT_HOST"), pgtest::fact("PGT_PORT"),
                                           pgtest::fact("PGT_DATABASE"), pgtest::fact("PGT_USER")),
                             json_text(pgtest::fact("PGT_PASSWORD")));
  ASSERT_FALSE(s.empty());

  auto body = split("postgres",
                    "CREATE FUNCTION qv_two() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true "
                    "THEN 2 END; END;\nselect qv_two();");
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(column(run_script(s, body)), V{"2"});

  auto rule = split("postgres",
                    "create table qv_r (a int); create table qv_log (a int);\n"
                    "create rule qv_rule as on insert to qv_r do instead (insert into qv_log values (new.a); "
                    "insert into qv_log values (new.a + 1));\ninsert into qv_r values (1);\n"
                    "select a from qv_log order by a;");
  ASSERT_EQ(rule.size(), 5u);
  EXPECT_EQ(column(run_script(s, rule)), (V{"1", "2"}));

  const std::string copy_script =
      "create table qv_c (t text, n int);\ncopy qv_c from stdin;\nit's\t1\n12:30\t2\n\\.\nselect 5;";
  auto copy = split("postgres", copy_script);
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[1], "copy qv_c from stdin;\nit's\t1\n12:30\t2\n\\.");
  // The data lines ask for nothing ("12:30" is a time, not a parameter).
  EXPECT_EQ(parameters("postgres", copy[1]), V{});
  EXPECT_EQ(parameters("postgres", "select * from qv_c where n = :n"), V{"n"});
  EXPECT_EQ(column(run_script(s, copy)), V{"5"});
  EXPECT_EQ(column(run(s, "select t || '/' || n from qv_c order by n").rows), (V{"it's/1", "12:30/2"}));

  Ran bare = run(s, "copy qv_c from stdin");
  EXPECT_FALSE(bare.ok);
  EXPECT_EQ(bare.kind, "Refused");
  EXPECT_TRUE(contains(bare.error, "copy from stdin reads its rows from the lines written after the statement"))
      << bare.error;
  Ran bad = run(s, "copy qv_c from stdin;\nnot a number\tx\n\\.");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(contains(bad.error, "invalid input syntax")) << bad.error;
  // The session goes on after both.
  EXPECT_EQ(column(run(s, "select count(*) from qv_c").rows), V{"2"});

  // The page window only where PostgreSQL reads it.
  ASSERT_TRUE(run(s, "create table qv_p as select g from generate_series(1, 5) g").ok);
  check_forms(s, {
                     {"select g from qv_p order by g desc", {"5", "4", "3", "2", "1"}},
                     {"select g from qv_p order by g fetch first 2 rows only", {"1", "2"}},
                     {"select g from qv_p order by g offset 3", {"4", "5"}},
                     {"select g from qv_p order by g for update", {"1", "2", "3", "4", "5"}},
                     {"select g from qv_p order by g for share skip locked", {"1", "2", "3", "4", "5"}},
                     {"values (1), (2)", {"1", "2"}},
                     {"table qv_p", {"1", "2", "3", "4", "5"}},
                     {"select 1 union select 2 order by 1", {"1", "2"}},
                 });
}

TEST_F(ProgramScripts, MysqlExecutableCommentsAndDelimitersReachTheServer) {
  if (!mytest::ready()) GTEST_SKIP() << mytest::kMissing;
  ASSERT_EQ(mytest::as_root("grant all privileges on qv_made.* to 'qv_user'@'127.0.0.1'"), 0);
  const std::string s =
      open("mysql",
           server_fields("127.0.0.1", mytest::fact("MYT_PORT"), mytest::fact("MYT_DATABASE"), mytest::fact("MYT_USER")),
           json_text(mytest::fact("MYT_PASSWORD")));
  ASSERT_FALSE(s.empty());

  auto dump = split("mysql",
                    "/*!40101 SET @qv_seen = 'ran' */;\n"
                    "CREATE DATABASE /*!32312 IF NOT EXISTS*/ qv_made /*!40100 DEFAULT CHARACTER SET utf8mb4 */;\n"
                    "select @qv_seen, (select default_character_set_name from information_schema.schemata where "
                    "schema_name = 'qv_made');");
  ASSERT_EQ(dump.size(), 3u);
  auto rows = run_script(s, dump);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{"ran", "utf8mb4"}));

  auto routine = split("mysql",
                       "DELIMITER ;;\nCREATE PROCEDURE qv_made.p() BEGIN select 1; select 2; END ;;\nDELIMITER ;\n"
                       "select routine_name from information_schema.routines where routine_schema = 'qv_made';");
  ASSERT_EQ(routine.size(), 2u);
  EXPECT_EQ(column(run_script(s, routine)), V{"p"});

  // The page window only where MariaDB reads it.
  ASSERT_TRUE(run(s, "create table qv_p (a int primary key)").ok);
  ASSERT_TRUE(run(s, "insert into qv_p values (1), (2), (3), (4), (5)").ok);
  check_forms(s, {
                     {"select a from qv_p order by a desc", {"5", "4", "3", "2", "1"}},
                     {"select a from qv_p order by a limit 2", {"1", "2"}},
                     {"select a from qv_p order by a for update", {"1", "2", "3", "4", "5"}},
                     {"select a from qv_p order by a lock in share mode", {"1", "2", "3", "4", "5"}},
                     {"select a from qv_p order by a limit 1 into @qv_a", {}},
                     {"select max(a) from qv_p into @qv_b", {}},
                     {"select @qv_a, @qv_b", {"1"}},
                     {"values (1), (2)", {"1", "2"}},
                     {"select 1 union select 2", {"1", "2"}},
                 });
}

TEST_F(ProgramScripts, SqlitePagesOnlyWhereItReadsTheWindow) {
  const std::string sqlite_path = (home.dir.path / "forms.db").string();
  call_data(home.call("test_dialog_answer", R"({"path":)" + json_text(sqlite_path) + "}"));
  call_data(home.call("pick_save_path", R"({"suggested":"database.db","filters":[]})"));
  call_data(home.call("create_database", R"({"path":)" + json_text(sqlite_path) + "}"));
  const std::string lite = open("sqlite", server_fields("", "0", sqlite_path, ""), "null");
  ASSERT_FALSE(lite.empty());
  ASSERT_TRUE(run(lite, "create table t (a integer primary key)").ok);
  ASSERT_TRUE(run(lite, "insert into t values (1), (2), (3), (4), (5)").ok);
  check_forms(lite, {
                        {"select a from t order by a desc", {"5", "4", "3", "2", "1"}},
                        {"select a from t order by a limit 2, 2", {"3", "4"}},
                        {"values (1), (2)", {"1", "2"}},
                        {"select 1 union values (2)", {"1", "2"}},
                        {"values (1) union select 2", {"1", "2"}},
                        {"select 1 union select 2", {"1", "2"}},
                        {"with c as (select 7 as x) select x from c", {"7"}},
                    });
}

#ifdef QV_SCRIPTS_DUCKDB
TEST_F(ProgramScripts, DuckdbPagesOnlyWhereItReadsTheWindow) {
  const std::string duck_path = (home.dir.path / "forms.duckdb").string();
  {
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;
    ASSERT_EQ(duckdb_open(duck_path.c_str(), &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
    duckdb_disconnect(&con);
    duckdb_close(&db);
  }
  const std::string duck = open_file("duckdb", duck_path);
  ASSERT_FALSE(duck.empty());
  check_forms(duck, {
                        {"select range from range(5) order by range desc", {"4", "3", "2", "1", "0"}},
                        {"select 1 from range(10) using sample 5 rows", {"1", "1", "1", "1", "1"}},
                        {"select range from range(5) qualify row_number() over (order by range) <= 2 order by range",
                         {"0", "1"}},
                        {"from range(3) select range order by range", {"0", "1", "2"}},
                        {"select range from range(10) order by range limit 20%", {"0", "1"}},
                        {"values (1), (2)", {"1", "2"}},
                    });
}
#endif

TEST_F(ProgramScripts, ClickhouseSettingsAndFormatRunWithTheirRows) {
  static std::unique_ptr<qv::testing::ClickhousePeer> peer = qv::testing::ClickhousePeer::start(QV_SOURCE_DIR);
  if (!peer) GTEST_SKIP() << qv::testing::kChdbMissing;
  const std::string s =
      open("clickhouse", server_fields("127.0.0.1", std::to_string(peer->port()), "default", "default"), "null");
  ASSERT_FALSE(s.empty());
  auto pieces = split("clickhouse", "select number from numbers(10) settings max_threads=1");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(column(run_script(s, pieces)), (V{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  check_forms(s, {
                     {"select number from numbers(5) order by number desc settings max_threads = 1, max_block_size = 2",
                      {"4", "3", "2", "1", "0"}},
                     {"select number from numbers(3) format JSONCompactEachRowWithNamesAndTypes", {"0", "1", "2"}},
                     {"select number from numbers(3) union all select number from numbers(3)",
                      {"0", "0", "1", "1", "2", "2"},
                      true},
                     {"select number from numbers(10) order by number limit 1 by number % 2", {"0", "1"}},
                 });
}

TEST_F(ProgramScripts, RedisCommandsAskForNoParameters) {
  auto* redis = redistest::server();
  if (!redis) GTEST_SKIP() << redistest::kMissing;
  const std::string s =
      open("redis", server_fields("127.0.0.1", redis->fact("RT_PORT"), "0", ""), json_text(redis->fact("RT_PASSWORD")));
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run(s, "HSET user:1 name Ada role admin").ok);
  EXPECT_EQ(parameters("redis", "HGETALL user:1"), V{});
  EXPECT_EQ(parameters("redis", "SET greeting {{name}}"), V{});
  Json bound = call_data(home.call("bind_statement", R"({"kind":"redis","sql":"DEL user:1","values":[["1","x"]]})"));
  EXPECT_EQ(bound.is_string() ? bound.as_string() : "", "DEL user:1");
  Ran hash = run(s, "HGETALL user:1");
  ASSERT_TRUE(hash.ok) << hash.error;
  std::vector<std::string> cells;
  for (const auto& r : hash.rows)
    for (const auto& c : r) cells.push_back(c.value_or("NULL"));
  EXPECT_NE(std::find(cells.begin(), cells.end(), "Ada"), cells.end());
  EXPECT_NE(std::find(cells.begin(), cells.end(), "admin"), cells.end());
}

}  // namespace
