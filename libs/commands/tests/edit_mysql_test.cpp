// The edit commands over real MariaDB sessions on the test server
// (mariadb_server.h): what a set's report says when the server ends the
// connection part way, against what the server itself then holds.
#include <cstdio>
#include <thread>

#include "mysql_fixture.h"
#include "qv/commands/edit.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class MariaEdits : public MysqlStatementCommands<> {
 protected:
  void SetUp() override {
    MysqlStatementCommands<>::SetUp();
    if (IsSkipped()) return;
    register_edit(d, sessions);
  }
  std::string edits(const std::string& session, const std::string& table, const std::string& set) {
    Json args = Json::object();
    args.push("sessionId", session);
    args.push("sql", "select id, v from " + table);
    args.push("set", *parse_json(set));
    return write_json(args);
  }
  // What the mariadb client answers to `sql` as root: the first line, bare.
  static std::string as_root_answer(const std::string& sql) {
    std::string cmd = "mariadb --no-defaults --protocol=socket -S " + my("MYT_SOCKET") + " -u root -p" +
                      my("MYT_ROOT_PASSWORD") + " -N -B -e \"" + sql + "\" 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
};

std::vector<std::uint64_t> rows_in(const Json& report, const char* field) {
  std::vector<std::uint64_t> out;
  if (const Json* list = report.find(field))
    for (const auto& e : list->as_array()) out.push_back(e.find("row")->as_uint());
  return out;
}

// Each row of a set is its own statement here: the connection is killed
// while the third row's update sleeps in its trigger. The report must name
// as applied exactly the rows the server kept and the third as failed, so
// that applying what failed again writes nothing twice.
TEST_F(MariaEdits, AConnectionKilledPartWayThroughASetIsReportedAsTheServerHoldsIt) {
  std::string mine = open_mysql();
  std::string other = open_mysql();
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(other.empty());
  const std::string table = "edits_cut";
  ASSERT_TRUE(run_to_end(other, "drop table if exists " + table));
  ASSERT_TRUE(run_to_end(other, "create table " + table + " (id int primary key, v text)"));
  ASSERT_TRUE(run_to_end(other, "insert into " + table + " values (1, 'a'), (2, 'b')"));
  ASSERT_TRUE(run_to_end(other, "create trigger " + table + "_hold before update on " + table +
                                    " for each row begin if new.id = 2 and @released is null then do sleep(3600); "
                                    "end if; end"));
  const std::string row_two =
      R"({"row":2,"action":"update","key":["2"],"cells":[{"column":1,"value":"y","old":"b","compare":true,"expression":false}]})";
  const std::string set =
      R"({"rows":[)"
      R"({"row":0,"action":"insert","key":[],"cells":[{"column":0,"value":"3","compare":false,"expression":false},)"
      R"({"column":1,"value":"c","compare":false,"expression":false}]},)"
      R"({"row":1,"action":"update","key":["1"],"cells":[{"column":1,"value":"x","old":"a","compare":true,"expression":false}]},)" +
      row_two + "]}";
  auto backend = first_cell(mine, "select connection_id()");
  ASSERT_TRUE(backend);
  auto pending = start("apply_edits", *parse_json(edits(mine, table, set)));
  const std::string seen =
      "select count(*) from information_schema.processlist where id = " + *backend + " and state = 'User sleep'";
  bool sleeping = false;
  for (int i = 0; i < 6000 && !(sleeping = as_root_answer(seen) == "1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sleeping);
  ASSERT_EQ(mytest::as_root("kill connection " + *backend), 0);
  ASSERT_TRUE(pending.answers());
  auto a = pending.get();
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  const std::string held = "select group_concat(concat(id, '=', v) order by id separator ' ') from " + table;
  EXPECT_EQ(first_cell(other, held), "1=x 2=b 3=c");
  EXPECT_EQ(rows_in(a.value, "applied"), (std::vector<std::uint64_t>{0, 1})) << write_json(a.value);
  EXPECT_EQ(rows_in(a.value, "failed"), (std::vector<std::uint64_t>{2})) << write_json(a.value);

  std::string again = open_mysql();
  ASSERT_FALSE(again.empty());
  ASSERT_TRUE(run_to_end(again, "set @released = 1"));
  Json report = ok("apply_edits", edits(again, table, R"({"rows":[)" + row_two + "]}"));
  EXPECT_EQ(rows_in(report, "applied"), (std::vector<std::uint64_t>{2})) << write_json(report);
  EXPECT_EQ(first_cell(other, held), "1=x 2=y 3=c");
}

}  // namespace
