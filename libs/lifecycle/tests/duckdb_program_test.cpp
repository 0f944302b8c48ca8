// A DuckDB file against the running program, through qv-call alone: a
// saved connection to a file the test made, statements streaming in
// chunks, a cancel, transactions, the tree, search, plans, and two sessions
// sharing one file.
#if __has_include(<duckdb.h>)
#include <duckdb.h>

#include "file_program_fixture.h"
#include "program_fixture.h"
#include "qv/core/plan.h"
#include "qv/core/session_state.h"
#include "qv/core/tree_rows.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

class DuckdbProgram : public FileProgram {
 protected:
  // A DuckDB file written with `script` through the library, closed again.
  std::string make_file(const std::string& name, const std::string& script) {
    std::string p = (home.dir.path / name).string();
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;
    EXPECT_EQ(duckdb_open(p.c_str(), &db), DuckDBSuccess);
    EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
    duckdb_result r;
    EXPECT_EQ(duckdb_query(con, script.c_str(), &r), DuckDBSuccess) << duckdb_result_error(&r);
    duckdb_destroy_result(&r);
    duckdb_disconnect(&con);
    duckdb_close(&db);
    return p;
  }

  // Picks `file` in the program's open dialog, as a person does before a
  // connection to a file can be saved, then saves the connection.
  std::string save(const std::string& file, const std::string& access = "readWrite") {
    ok("test_dialog_answer", R"({"path":)" + json_text(file) + "}");
    Json picked = ok("pick_open_path", "{}");
    EXPECT_EQ(picked.is_string() ? std::string(picked.as_string()) : "", file);
    const std::string draft = R"({"id":null,"name":"duck","kind":"duckdb","host":"","port":0,"database":)" +
                              json_text(file) + R"(,"username":"","production":false,"access":")" + access +
                              R"(","colour":"","shareOneConnection":false,"projectId":"default","noHistory":false,)"
                              R"("tunnel":null,"hostKey":null,"tls":{"mode":"off"}})";
    return save_draft(draft);
  }
  std::string tx_state(const std::string& session) {
    Json tx = ok("tx_status", R"({"sessionId":)" + json_text(session) + "}");
    return tx.find("state") && tx.find("state")->is_string() ? std::string(tx.find("state")->as_string()) : "";
  }
  // Starts a statement that would count for hours, cancels it once DuckDB
  // is at work on it, and answers how it ended. The text's first statement
  // writes a marker file when it runs, so the cancel lands inside DuckDB.
  std::string cancel_endless(const std::string& session) {
    const fs::path marker = home.dir.path / ("started-" + std::to_string(++cancels) + ".csv");
    const std::string request = begin(session);
    Proc endless({QV_CALL, "execute_query",
                  statement(session, request,
                            "copy (select 1) to '" + marker.string() +
                                "'; select count(*) from range(100000000) a, range(100000) b")},
                 home.env());
    for (auto until = std::chrono::steady_clock::now() + kHangGuard;
         !fs::exists(marker) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(fs::exists(marker)) << "the statement never started";
    auto asked = std::chrono::steady_clock::now();
    ok("cancel_query", R"({"requestId":)" + json_text(request) + "}");
    auto [status, lines] = Proc::rest(endless);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << "cancel answered after " << took.count() << " ms\n";
    EXPECT_EQ(status, 1);
    return lines.empty() ? std::string() : lines.back();
  }

  int cancels = 0;
};

std::vector<TreeNode> duck_nodes(const Json& j) {
  auto list = from_json<std::vector<TreeNode>>(j);
  if (!list) {
    ADD_FAILURE() << list.error() << ": " << write_json(j);
    return {};
  }
  return *list;
}

}  // namespace

TEST_F(DuckdbProgram, StatementsStreamAndCellsAreWrittenExactly) {
  std::string session = open_session(save(make_file("rows.duckdb", "create table seed(a int)")));
  ASSERT_FALSE(session.empty());
  Ran counted = execute(session, "select * from range(1001)");
  ASSERT_EQ(counted.status, 0) << counted.answer;
  std::vector<std::pair<std::uint32_t, std::size_t>> shapes;
  for (const auto& c : counted.chunks) shapes.emplace_back(c.seq, c.rows.size());
  EXPECT_EQ(shapes, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 500}, {1, 500}, {2, 1}}));

  Ran mixed = execute(session,
                      "select interval '14 months 3 days 01:02:03.5', '0001-03-01 (BC)'::date, "
                      "'12:34:56.123456789'::TIME_NS, [1, NULL, 3], map {'k': 2}, '\\xDE\\xAD'::blob, "
                      "1e300::double");
  ASSERT_EQ(mixed.status, 0) << mixed.answer;
  ASSERT_EQ(mixed.chunks.size(), 1u);
  ASSERT_TRUE(mixed.chunks[0].columns);
  std::vector<std::string> types;
  for (const auto& m : *mixed.chunks[0].columns) types.push_back(m.type_name);
  EXPECT_EQ(types, (std::vector<std::string>{"INTERVAL", "DATE", "TIME_NS", "LIST", "MAP", "BLOB", "DOUBLE"}));
  EXPECT_EQ(mixed.chunks[0].rows,
            (std::vector<Row>{{"1 year 2 months 3 days 01:02:03.5", "0001-03-01 (BC)", "12:34:56.123456789",
                               "[1, NULL, 3]", "{k=2}", "\\xdead", "1" + std::string(300, '0')}}));
}

TEST_F(DuckdbProgram, CancelAndTransactionsShowTheTrueState) {
  std::string session = open_session(save(make_file("cancel.duckdb", "create table t(a int)")));
  ASSERT_FALSE(session.empty());
  EXPECT_TRUE(contains(cancel_endless(session), R"("kind":"Cancelled")"));
  Ran after = execute(session, "select 41 + 1");
  ASSERT_EQ(after.status, 0) << after.answer;
  EXPECT_EQ(after.chunks.at(0).rows, (std::vector<Row>{{Cell("42")}}));

  EXPECT_EQ(tx_state(session), "idle");
  Json began = ok("run_transaction", R"({"sessionId":)" + json_text(session) + R"(,"command":"begin"})");
  auto tx = from_json<TxResult>(began);
  ASSERT_TRUE(tx) << write_json(began);
  EXPECT_EQ(tx->after.state, TxState::Open);
  EXPECT_TRUE(contains(cancel_endless(session), R"("kind":"Cancelled")"));
  EXPECT_EQ(tx_state(session), "failed");
  EXPECT_EQ(tx_state(session), "failed");
  ok("run_transaction", R"({"sessionId":)" + json_text(session) + R"(,"command":"rollback"})");
  EXPECT_EQ(tx_state(session), "idle");
}

TEST_F(DuckdbProgram, TreeSearchAndPlans) {
  std::string session = open_session(
      save(make_file("tree.duckdb",
                     "create table t(a int primary key, b varchar default 'x', g int generated always as (a * 2)); "
                     "create table a_b(x int); create table axb(x int)")));
  ASSERT_FALSE(session.empty());
  const std::string at = R"({"sessionId":)" + json_text(session) + R"(,"path":)";
  auto columns = duck_nodes(ok("tree_children", at + R"(["tree","main","t"]})"));
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "a");
  EXPECT_EQ(columns[0].badges, (std::vector<NodeBadge>{NodeBadge::NotNull, NodeBadge::PrimaryKey}));
  EXPECT_EQ(columns[1].detail, "VARCHAR default 'x'");
  EXPECT_EQ(columns[2].badges, std::vector<NodeBadge>{NodeBadge::Generated});

  auto hits =
      duck_nodes(ok("search_catalog", R"({"sessionId":)" + json_text(session) + R"(,"needle":"A_B","limit":50})"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "a_b");

  const std::string explain = R"({"sessionId":)" + json_text(session) + R"(,"sql":"select sum(a) from t",)";
  auto plan = from_json<QueryPlan>(ok("explain_query", explain + R"("analyse":false})"));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->executed);
  EXPECT_FALSE(plan->root.label.empty());
  auto analysed = from_json<QueryPlan>(ok("explain_query", explain + R"("analyse":true})"));
  ASSERT_TRUE(analysed);
  EXPECT_TRUE(analysed->executed);
  EXPECT_TRUE(analysed->root.millis.has_value());
}

TEST_F(DuckdbProgram, TwoSessionsShareOneFileAndReadOnlyStaysInside) {
  std::string file = make_file("shared.duckdb", "create table seed(a int)");
  std::string connection = save(file);
  std::string one = open_session(connection);
  std::string two = open_session(connection);
  ASSERT_FALSE(one.empty() || two.empty());
  EXPECT_EQ(execute(one, "create table made_by_one(a int)").status, 0);
  EXPECT_EQ(execute(two, "create table made_by_two(a int)").status, 0);
  ok("close_session", R"({"sessionId":)" + json_text(one) + "}");
  ok("close_session", R"({"sessionId":)" + json_text(two) + "}");
  std::string three = open_session(connection);
  Ran seen = execute(three, "select count(*) from duckdb_tables() where table_name like 'made_by_%'");
  ASSERT_EQ(seen.status, 0) << seen.answer;
  EXPECT_EQ(seen.chunks.at(0).rows, (std::vector<Row>{{Cell("2")}}));

  std::string csv = (home.dir.path / "data.csv").string();
  std::ofstream(csv) << "a\n1\n";
  std::string ro = open_session(save(make_file("ro.duckdb", "create table t(a int)"), "readOnly"));
  ASSERT_FALSE(ro.empty());
  Ran outside = execute(ro, "select * from read_csv('" + csv + "')");
  EXPECT_EQ(outside.status, 1);
  EXPECT_TRUE(contains(outside.answer, "disabled")) << outside.answer;
}

#endif

// A window that takes no chunk of a long result and cancels it: heard while
// the result waits for the window, under way or stopped at its row limit,
// never as a window that stopped acknowledging.
TEST_F(DuckdbProgram, ACancelIsHeardWhileTheWindowTakesNoChunks) {
  std::string session = open_session(save(make_file("unacked.duckdb", "create table t(a int)")));
  ASSERT_FALSE(session.empty());
  auto window = WindowSocket::open(home);
  ASSERT_TRUE(window);
  expect_cancel_heard_unacknowledged(home, *window, session, "select i from range(200000) r(i)");
}
