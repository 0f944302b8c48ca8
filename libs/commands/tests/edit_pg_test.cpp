// The edit commands over real PostgreSQL sessions on a cluster started for
// this program (pg_cluster.h).
#include <cstdio>
#include <cstdlib>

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
