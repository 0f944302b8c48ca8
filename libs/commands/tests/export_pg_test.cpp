// export_result against the test PostgreSQL cluster: the bytes of a file of
// every common kind of value, the grid's condition, the refusals and what a
// cancel leaves.
#include "export_fixture.h"
#include "pg_fixture.h"
#include "qv/commands/files.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PgExport : public ExportFixture<PostgresStatementCommands> {
 protected:
  std::string save_pg() {
    return save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") +
                    R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") + "\"",
                R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
  }
  std::string open_pg() {
    std::string id = save_pg();
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  void run_sql(const std::string& session, const std::string& sql) { ASSERT_TRUE(run_to_end(session, sql)) << sql; }
  std::string show(const std::string& session, const std::string& setting) {
    return first_cell(session, "show " + setting).value_or("(none)");
  }
};

TEST_F(PgExport, EveryKindOfValueAsCsvAndTheSessionSettingsComeBack) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_kinds");
  run_sql(s,
          "create table export_kinds(i int, b bigint, n numeric, f float8, t text, ok bool, d date, ts timestamptz, "
          "raw bytea, doc jsonb)");
  run_sql(s,
          "insert into export_kinds values "
          "(1, 9007199254740993, 1.50, 0.1, 'a,b', true, '2024-01-02', '2024-01-02 03:04:05+00', '\\x00ff', "
          "'{\"k\": [1, 2]}'), "
          "(2, -1, 0, -2.5, 'say \"hi\"', false, '1999-12-31', null, '', '\"s\"'), "
          "(3, null, null, null, E'line\\nbreak', null, null, null, null, null), "
          "(4, 0, 0, 0, '', null, null, null, null, null)");
  // Settings of the person's own that an export must not write under, nor
  // leave changed.
  run_sql(s, "set timezone = 'UTC'");
  run_sql(s, "set datestyle = 'SQL, DMY'");
  run_sql(s, "set extra_float_digits = 0");

  auto target = chosen_target("kinds.csv");
  auto report = report_of(export_to(s, "select * from export_kinds order by i", target, export_options_json("csv")));
  ASSERT_TRUE(report);
  const std::string expected =
      "i,b,n,f,t,ok,d,ts,raw,doc\n"
      "1,9007199254740993,1.50,0.1,\"a,b\",t,2024-01-02,2024-01-02 03:04:05+00,\\x00ff,\"{\"\"k\"\": [1, 2]}\"\n"
      "2,-1,0,-2.5,\"say \"\"hi\"\"\",f,1999-12-31,,\\x,\"\"\"s\"\"\"\n"
      "3,,,,\"line\nbreak\",,,,,\n"
      "4,0,0,0,\"\",,,,,\n";
  EXPECT_EQ(file_text(target), expected);
  EXPECT_EQ(report->rows, 4u);
  EXPECT_EQ(report->bytes, expected.size());
  EXPECT_FALSE(report->cancelled);
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
  EXPECT_EQ(show(s, "extra_float_digits"), "0");
}

TEST_F(PgExport, TheConditionFieldNarrowsAndTheFetchLimitDoesNot) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_many");
  run_sql(s, "create table export_many as select g as id from generate_series(1, 30000) g");
  run_sql(s, "analyze export_many");
  set_row_limit(10);

  auto one = chosen_target("one.csv");
  auto narrowed = report_of(export_to(s, "select id from export_many", one, export_options_json("csv"), "id = 7"));
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(narrowed->rows, 1u);
  EXPECT_EQ(file_text(one), "id\n7\n");

  auto all = chosen_target("all.csv");
  auto run = start_export(s, begin(s), "select id from export_many", std::nullopt, all, export_options_json("csv"));
  ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
  auto whole = report_of(run.answer.get());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->rows, 30000u);
  EXPECT_EQ(whole->bytes, std::filesystem::file_size(all));
  auto progress = run.channel->progress();
  ASSERT_FALSE(progress.empty());
  ASSERT_TRUE(progress[0].estimated_rows);
  EXPECT_GT(*progress[0].estimated_rows, 0u);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_FALSE(progress[i].estimated_rows) << i;
  EXPECT_TRUE(run.channel->closed());
}

TEST_F(PgExport, AStatementThatChangesDataIsNotRunAgain) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_guarded");
  run_sql(s, "create table export_guarded(id int)");
  run_sql(s, "insert into export_guarded values (1)");
  auto target = chosen_target("guarded.csv");
  for (const char* sql : {"insert into export_guarded values (2) returning id",
                          "update export_guarded set id = id + 1 returning id", "delete from export_guarded returning id"}) {
    auto a = export_to(s, sql, target, export_options_json("csv"));
    EXPECT_EQ(kind_of(a), "Refused") << sql;
    EXPECT_EQ(message_of(a), kExportChangesData) << sql;
    EXPECT_FALSE(std::filesystem::exists(target)) << sql;
    EXPECT_FALSE(part_file_left(target)) << sql;
  }
  EXPECT_EQ(first_cell(s, "select string_agg(id::text, ',') from export_guarded"), "1");
  EXPECT_TRUE(sessions->request_ids().empty());
}

TEST_F(PgExport, RefusalsBeforeAnythingIsWritten) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  // A path the dialog never gave is refused before the options are looked at.
  auto unchosen = folder / "unchosen.csv";
  auto a = export_to(s, "select 1", unchosen, export_options_json("csv", true, 0, ";;"));
  EXPECT_EQ(kind_of(a), "Refused");
  EXPECT_EQ(message_of(a), kNotChosen);
  auto target = chosen_target("refused.csv");
  auto b = export_to(s, "select 1", target, export_options_json("csv", true, 0, ";;"));
  EXPECT_EQ(message_of(b), "a delimiter has to be exactly one byte");
  auto c = export_to(s, "select 1", target, export_options_json("csv", true, 0));
  EXPECT_EQ(message_of(c), "a batch of no rows writes nothing");
  // A result of computed columns names no table to insert into.
  auto d = export_to(s, "select 1 as a, 'x' as b", target, export_options_json("insertScript"));
  EXPECT_EQ(message_of(d), "an INSERT script needs a table, and this result names none");
  // A request begin_query never issued.
  auto e = start_export(s, "never-begun", "select 1", std::nullopt, target, export_options_json("csv"));
  ASSERT_EQ(e.answer.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(message_of(e.answer.get()), "this request was not begun");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(part_file_left(target));
  EXPECT_FALSE(std::filesystem::exists(unchosen));
  EXPECT_TRUE(sessions->request_ids().empty());
}

TEST_F(PgExport, InsertScriptOfATable) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists export_script");
  run_sql(s, "create table export_script(id int, \"No te\" text)");
  run_sql(s, "insert into export_script values (1, 'it''s'), (2, E'back\\\\slash'), (3, null)");
  auto target = chosen_target("script.sql");
  auto report = report_of(export_to(s, "select id, \"No te\" from export_script order by id", target,
                                    export_options_json("insertScript", true, 2)));
  ASSERT_TRUE(report);
  EXPECT_EQ(file_text(target),
            "set standard_conforming_strings = on;\n"
            "set datestyle = 'ISO, MDY';\n"
            "insert into \"public\".\"export_script\" (\"id\", \"No te\") values\n"
            "  ('1', 'it''s'),\n"
            "  ('2', E'back\\\\slash');\n"
            "insert into \"public\".\"export_script\" (\"id\", \"No te\") values\n"
            "  ('3', null);\n");
  // The script puts the same rows back.
  run_sql(s, "create temporary table export_copy as select * from export_script limit 0");
  std::string script = file_text(target);
  std::string into_copy = script;
  for (std::size_t at; (at = into_copy.find("\"public\".\"export_script\"")) != std::string::npos;)
    into_copy.replace(at, 24, "export_copy");
  // One statement at a time, as a console runs a script.
  for (std::size_t from = 0, end; (end = into_copy.find(";\n", from)) != std::string::npos; from = end + 2)
    run_sql(s, into_copy.substr(from, end - from));
  EXPECT_EQ(first_cell(s, "select count(*) from (select * from export_script except select * from export_copy) d"),
            "0");
  EXPECT_EQ(first_cell(s, "select count(*) from export_copy"), "3");
}

TEST_F(PgExport, ACancelLeavesNoFileAndTheOlderOneUnchanged) {
  std::string id = save_pg();
  std::string s = open_session(id);
  std::string holder = open_session(id);
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(holder.empty());
  // The statement stops half way on a lock another session holds, so only
  // the cancel can end it.
  run_sql(holder, "select pg_advisory_lock(4242)");
  run_sql(s, "set datestyle = 'SQL, DMY'");
  auto target = chosen_target("big.csv");
  {
    std::ofstream old(target, std::ios::binary);
    old << "an older file";
  }
  std::string request = begin(s);
  auto run = start_export(s, request,
                          "select g, case when g = 200000 then pg_advisory_lock(4242)::text end "
                          "from generate_series(1, 5000000) g",
                          std::nullopt, target, export_options_json("csv"));
  ASSERT_TRUE(run.channel->first_arrived());
  cancel(request);
  ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
  auto report = report_of(run.answer.get());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cancelled);
  EXPECT_GT(report->rows, 0u);
  EXPECT_LT(report->rows, 200000u);
  EXPECT_EQ(file_text(target), "an older file");
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
  EXPECT_TRUE(sessions->request_ids().empty());
  run_sql(holder, "select pg_advisory_unlock(4242)");
}

}  // namespace
