// The edit commands over real PostgreSQL sessions on a cluster started for
// this program (pg_cluster.h).
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "qv/commands/edit.h"
#include "pg_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PostgresEdits : public PostgresStatementCommands {
 protected:
  std::string table;
  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    register_edit(d, sessions);
    table = std::string("edits_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  std::string open_postgres(const std::string& access) {
    Json draft =
        *parse_json(R"({"name":"pg","kind":"postgres","production":false,"colour":"","shareOneConnection":false,)"
                    R"("projectId":"default","noHistory":false})");
    draft.set("host", pg("PGT_HOST"));
    draft.set("port", static_cast<unsigned>(std::stoul(pg("PGT_PORT"))));
    draft.set("database", pg("PGT_DATABASE"));
    draft.set("username", pg("PGT_USER"));
    draft.set("access", access);
    Json secrets = Json::object();
    secrets.push("password", pg("PGT_PASSWORD"));
    Json args = Json::object();
    args.push("draft", std::move(draft));
    args.push("secrets", std::move(secrets));
    Json saved = ok("save_connection", write_json(args));
    return saved.find("id") ? open_session(saved.find("id")->as_string()) : std::string();
  }
  // Runs a statement to its end on the session.
  void run_sql(const std::string& session, const std::string& sql) {
    auto a = read(session, sql);
    ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << sql << ": " << a.refusal << write_json(a.value);
  }
  // The table's rows as "id=v ..." through the session.
  std::string values(const std::string& session) {
    auto a = read(session, "select string_agg(id || '=' || v, ' ' order by id) from " + table);
    if (a.kind != shell::CallAnswer::Kind::Ok) return "read failed: " + write_json(a.value);
    auto reading = from_json<Reading>(a.value);
    if (!reading || reading->chunks.empty()) return "no rows";
    const auto& chunk = std::get<RowChunk>(reading->chunks[0].value);
    return chunk.rows.empty() || !chunk.rows[0][0] ? "no rows" : *chunk.rows[0][0];
  }
  std::string edits(const std::string& session, const std::string& set) {
    Json args = Json::object();
    args.push("sessionId", session);
    args.push("sql", "select id, v from " + table);
    args.push("set", *parse_json(set));
    return write_json(args);
  }
};

TEST_F(PostgresEdits, ReadOnlySessionPreviewsButRefusesToApply) {
  std::string writer = open_postgres("readWrite");
  ASSERT_FALSE(writer.empty());
  run_sql(writer, "create table " + table + " (id int primary key, v text)");
  run_sql(writer, "insert into " + table + " values (1, 'a'), (2, 'b')");
  std::string reader = open_postgres("readOnly");
  ASSERT_FALSE(reader.empty());
  Json texts = ok("preview_edits", edits(reader, kTwoUpdates));
  ASSERT_TRUE(texts.is_array()) << write_json(texts);
  EXPECT_EQ(texts.as_array().size(), 2u);
  auto refused = call("apply_edits", edits(reader, kTwoUpdates));
  EXPECT_EQ(write_json(refused.value),
            write_json(shell::CallAnswer::app_error(
                "Refused", "this connection is marked read-only, and only statements that read are sent from it")));
  EXPECT_EQ(values(writer), "1=a 2=b");
}

TEST_F(PostgresEdits, ARowChangedMeanwhileFailsAsRowChangedAndTheOthersCommit) {
  std::string mine = open_postgres("readWrite");
  std::string other = open_postgres("readWrite");
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(other.empty());
  run_sql(mine, "create table " + table + " (id int primary key, v text)");
  run_sql(mine, "insert into " + table + " values (1, 'a'), (2, 'b')");
  Json verdict =
      ok("result_editability", R"({"sessionId":")" + mine + R"(","sql":"select id, v from )" + table + "\"}");
  EXPECT_EQ(verdict.find("state")->as_string(), "editable") << write_json(verdict);
  run_sql(other, "update " + table + " set v = 'changed' where id = 1");
  Json report = ok("apply_edits", edits(mine, kTwoUpdates));
  ASSERT_TRUE(report.find("failed")) << write_json(report);
  const auto& failed = report.find("failed")->as_array();
  ASSERT_EQ(failed.size(), 1u) << write_json(report);
  EXPECT_EQ(failed[0].find("row")->as_uint(), 0u);
  EXPECT_EQ(failed[0].find("kind")->as_string(), "rowChanged") << write_json(report);
  ASSERT_EQ(report.find("applied")->as_array().size(), 1u) << write_json(report);
  EXPECT_EQ(report.find("applied")->as_array()[0].find("row")->as_uint(), 1u);
  EXPECT_EQ(values(other), "1=changed 2=y");
}

// The connection ends while the third row of a set is being written (its
// trigger sleeps until the backend is ended): the set ran in one transaction,
// so nothing of it stays, the answer is a failure and not a report, and a
// second apply on a new session writes each row once.
TEST_F(PostgresEdits, AConnectionEndedPartWayThroughASetLeavesNothingAndApplyingAgainWritesOnce) {
  std::string mine = open_postgres("readWrite");
  std::string other = open_postgres("readWrite");
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(other.empty());
  run_sql(other, "create table " + table + " (id int primary key, v text)");
  run_sql(other, "insert into " + table + " values (1, 'a'), (2, 'b')");
  run_sql(other, "create function " + table +
                     "_hold() returns trigger language plpgsql as $$ begin if current_setting('application_name') "
                     "<> 'released' and new.id = 2 then perform pg_sleep(3600); end if; return new; end $$");
  run_sql(other,
          "create trigger hold before update on " + table + " for each row execute function " + table + "_hold()");
  const std::string set =
      R"({"rows":[)"
      R"({"row":0,"action":"insert","key":[],"cells":[{"column":0,"value":"3","compare":false,"expression":false},)"
      R"({"column":1,"value":"c","compare":false,"expression":false}]},)"
      R"({"row":1,"action":"update","key":["1"],"cells":[{"column":1,"value":"x","old":"a","compare":true,"expression":false}]},)"
      R"({"row":2,"action":"update","key":["2"],"cells":[{"column":1,"value":"y","old":"b","compare":true,"expression":false}]}]})";
  auto backend = first_cell(mine, "select pg_backend_pid()");
  ASSERT_TRUE(backend);
  auto parsed = parse_json(edits(mine, set));
  ASSERT_TRUE(parsed);
  auto pending = start("apply_edits", *parsed);
  // Waits for that backend to be in the trigger's sleep, then ends it.
  const std::string seen = "-c 'select 1 / count(*) from pg_stat_activity where pid = " + *backend +
                           " and wait_event = $$PgSleep$$' 2>/dev/null";
  bool sleeping = false;
  for (int i = 0; i < 6000 && !(sleeping = pgtest::psql_superuser(seen) == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sleeping);
  ASSERT_EQ(pgtest::psql_superuser("-c 'select pg_terminate_backend(" + *backend + ", 10000)'"), 0);
  ASSERT_TRUE(pending.answers());
  auto a = pending.get();
  EXPECT_NE(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_EQ(message_of(a).rfind("the server went away: ", 0), 0u) << write_json(a.value);
  EXPECT_EQ(values(other), "1=a 2=b");

  std::string again = open_postgres("readWrite");
  ASSERT_FALSE(again.empty());
  run_sql(again, "set application_name = 'released'");
  Json report = ok("apply_edits", edits(again, set));
  EXPECT_TRUE(!report.find("failed") || report.find("failed")->as_array().empty()) << write_json(report);
  EXPECT_EQ(values(other), "1=x 2=y 3=c");
}

// Through the commands, with the old values in the text the server answers: a column
// whose type has no equality of its own is edited, and another session's
// change to it is still caught.
TEST_F(PostgresEdits, ColumnsWithoutEqualityAreEditedAndTheirChangesCaught) {
  std::string mine = open_postgres("readWrite");
  std::string other = open_postgres("readWrite");
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(other.empty());
  struct Case {
    std::string type, first, second, written;
  };
  const std::vector<Case> cases = {
      {"json", R"({"a":  1})", "[1, 2]", R"({"b": null})"},
      {"xml", "<a/>", "<b>t</b>", "<c x=\"1\"/>"},
      {"point", "(1,2)", "(3.5,-4)", "(0,0)"},
  };
  const std::string base = table;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    table = base + "_" + c.type;
    run_sql(mine, "create table " + table + " (id int primary key, v " + c.type + ")");
    run_sql(mine, "insert into " + table + " values (1, '" + c.first + "'), (2, '" + c.second + "')");
    run_sql(other, "update " + table + " set v = '" + c.written + "' where id = 1");
    Json set = Json::object();
    Json rows = Json::array();
    const std::vector<std::pair<std::string, std::string>> olds = {{"1", c.first}, {"2", c.second}};
    for (std::uint32_t i = 0; i < olds.size(); ++i) {
      Json cell = Json::object();
      cell.push("column", 1u);
      cell.push("value", c.written);
      cell.push("old", olds[i].second);
      cell.push("compare", true);
      cell.push("expression", false);
      Json cells = Json::array();
      cells.push_back(std::move(cell));
      Json key = Json::array();
      key.push_back(Json(olds[i].first));
      Json row = Json::object();
      row.push("row", i);
      row.push("action", "update");
      row.push("key", std::move(key));
      row.push("cells", std::move(cells));
      rows.push_back(std::move(row));
    }
    set.push("rows", std::move(rows));
    Json report = ok("apply_edits", edits(mine, write_json(set)));
    ASSERT_TRUE(report.find("failed")) << write_json(report);
    const auto& failed = report.find("failed")->as_array();
    ASSERT_EQ(failed.size(), 1u) << write_json(report);
    EXPECT_EQ(failed[0].find("row")->as_uint(), 0u);
    EXPECT_EQ(failed[0].find("kind")->as_string(), "rowChanged") << write_json(report);
    ASSERT_EQ(report.find("applied")->as_array().size(), 1u) << write_json(report);
    EXPECT_EQ(values(other), "1=" + c.written + " 2=" + c.written);
  }
}

}  // namespace
