// copy_relation end to end on the test PostgreSQL cluster and SQLite files:
// both directions between two kinds over the wire, one session on the
// server, the refusals that leave the target as it was, the bound on what a
// copy keeps in memory, and the print settings a read from PostgreSQL runs
// under.
#include <condition_variable>

#include "copy_fixture.h"
#include "pg_fixture.h"
#include "qv/testing/run_on.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class CopyRelation : public CopyCommandsFixture<PostgresStatementCommands> {};

TEST_F(CopyRelation, OverTheWireBetweenPostgresAndSqliteBothWays) {
  std::string pg_s = open_pg();
  std::string lite = open_sqlite("wire.sqlite");
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(lite.empty());
  run_sql(pg_s, "drop table if exists copy_wire_src, copy_wire_back");
  run_sql(pg_s, "create table copy_wire_src(id int, name text)");
  run_sql(pg_s, "insert into copy_wire_src values (1, 'one'), (2, null), (3, 'it''s \"three\"')");
  run_sql(pg_s, "create table copy_wire_back(id int, name text)");
  run_sql(lite, "create table landed(id integer, name text)");

  const std::string expected = R"({"rows":"3","route":"wire","columns":["id","name"]})";
  auto there = copy(pg_s, lite, pg_table("copy_wire_src"), sqlite_table("landed"));
  ASSERT_EQ(there.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(there.answer.value);
  EXPECT_EQ(write_json(there.answer.value), expected);
  EXPECT_EQ(there.ticks->rows().back(), "3");
  EXPECT_TRUE(there.ticks->closed());
  EXPECT_EQ(rows_of(lite, "select group_concat(id || ':' || coalesce(name, '-'), '|') from landed"),
            "1:one|2:-|3:it's \"three\"");

  auto back = copy(lite, pg_s, sqlite_table("landed"), pg_table("copy_wire_back"));
  ASSERT_EQ(back.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(back.answer.value);
  EXPECT_EQ(write_json(back.answer.value), expected);
  EXPECT_EQ(rows_of(pg_s, "select string_agg(id || ':' || coalesce(name, '-'), '|' order by id) from copy_wire_back"),
            "1:one|2:-|3:it's \"three\"");

  // A key the target numbers always is left to it: the shared columns are
  // the others, and the rows get the target's own numbers.
  run_sql(pg_s, "drop table if exists copy_wire_numbered");
  run_sql(pg_s, "create table copy_wire_numbered(id bigint generated always as identity primary key, name text)");
  run_sql(pg_s, "insert into copy_wire_numbered(name) values ('before')");
  auto numbered = copy(lite, pg_s, sqlite_table("landed"), pg_table("copy_wire_numbered"));
  ASSERT_EQ(numbered.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(numbered.answer.value);
  EXPECT_EQ(write_json(numbered.answer.value), R"({"rows":"3","route":"wire","columns":["name"]})");
  EXPECT_EQ(
      rows_of(pg_s, "select string_agg(id || ':' || coalesce(name, '-'), '|' order by id) from copy_wire_numbered"),
      "1:before|2:one|3:-|4:it's \"three\"");
  EXPECT_TRUE(sessions->request_ids().empty());
}

TEST_F(CopyRelation, OneSessionCopiesOnTheServerWithEachSidesOwnSpelling) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists copy_same_src, copy_same_dst");
  run_sql(s, "create table copy_same_src(id int, name text, extra text)");
  run_sql(s, "insert into copy_same_src values (1, 'a', 'x'), (2, 'b', 'y'), (3, null, 'z')");
  // ID and Name are quoted names of their own on PostgreSQL: the source's
  // id and name must be selected as they are spelt there.
  run_sql(s, R"(create table copy_same_dst("ID" int, "Name" text, note text default 'kept'))");
  auto run = copy(s, s, pg_table("copy_same_src"), pg_table("copy_same_dst"));
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(run.answer.value);
  EXPECT_EQ(write_json(run.answer.value), R"({"rows":"3","route":"server","columns":["ID","Name"]})");
  EXPECT_EQ(run.ticks->rows(), std::vector<std::string>{"3"});
  EXPECT_EQ(
      rows_of(
          s,
          R"(select string_agg("ID" || ':' || coalesce("Name", '-') || ':' || note, '|' order by "ID") from copy_same_dst)"),
      "1:a:kept|2:b:kept|3:-:kept");
}

TEST_F(CopyRelation, RefusalsLeaveTheTargetAsItWas) {
  std::string s = open_pg();
  std::string lite = open_sqlite("refused.sqlite");
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists copy_ref_src, copy_ref_cases, copy_ref_other");
  run_sql(s, "create table copy_ref_src(id int, name text)");
  run_sql(s, "insert into copy_ref_src values (1, 'a')");
  run_sql(s, R"(create table copy_ref_cases(id int, "Name" text, "NAME" text))");
  run_sql(s, "create table copy_ref_other(elsewhere int)");
  run_sql(lite, "create table kept(id integer, name text)");
  run_sql(lite, "insert into kept values (9, 'before')");

  Json schema = Json::array();
  schema.push_back(Json(pg("PGT_DATABASE")));
  schema.push_back(Json("public"));
  run_sql(s, "drop schema if exists copy_ref_empty");
  run_sql(s, "create schema copy_ref_empty");
  Json empty_schema = Json::array();
  empty_schema.push_back(Json(pg("PGT_DATABASE")));
  empty_schema.push_back(Json("copy_ref_empty"));
  // A schema of one table names the schema, not the table, on either side.
  run_sql(s, "drop schema if exists copy_ref_one cascade");
  run_sql(s, "create schema copy_ref_one");
  run_sql(s, "create table copy_ref_one.only(id int, name text)");
  run_sql(s, "insert into copy_ref_one.only values (2, 'b')");
  Json one_schema = Json::array();
  one_schema.push_back(Json(pg("PGT_DATABASE")));
  one_schema.push_back(Json("copy_ref_one"));
  struct Case {
    const char* what;
    std::string source, target;
    Json from, into;
    const char* kind;
    std::string message;
  } cases[] = {
      {"two target columns answer to name", s, s, pg_table("copy_ref_src"), pg_table("copy_ref_cases"), "Refused",
       "`NAME` answers to more than one column here, so a copy would have to guess which"},
      {"a schema for a source", s, lite, schema, sqlite_table("kept"), "Refused",
       "a copy goes from one relation into one relation, and this names more than one"},
      {"no column in common", s, s, pg_table("copy_ref_other"), pg_table("copy_ref_src"), "Refused",
       "these two relations share no column, so there is nothing to copy"},
      // A node that names no relation at all, in each driver's way of saying so.
      {"a SQLite table that does not exist", s, lite, pg_table("copy_ref_src"), sqlite_table("not_there"), "Refused",
       "a copy goes from one relation into one relation, and this names more than one"},
      {"a PostgreSQL table that does not exist", lite, s, sqlite_table("kept"), pg_table("copy_ref_not_there"),
       "Refused", "a copy goes from one relation into one relation, and this names more than one"},
      {"a schema without a table", s, s, empty_schema, pg_table("copy_ref_src"), "Refused",
       "a copy goes from one relation into one relation, and this names more than one"},
      {"a schema of one table for a source", s, lite, one_schema, sqlite_table("kept"), "Refused",
       "a copy goes from one relation into one relation, and this names more than one"},
      {"a schema of one table for a target", lite, s, sqlite_table("kept"), one_schema, "Refused",
       "a copy goes from one relation into one relation, and this names more than one"},
      {"a target session that is not open", s, "no-such-session", pg_table("copy_ref_src"), sqlite_table("kept"),
       "Internal", "no session with id no-such-session"},
  };
  for (auto& c : cases) {
    auto run = copy(c.source, c.target, c.from, c.into);
    EXPECT_EQ(kind_of(run.answer), c.kind) << c.what;
    EXPECT_EQ(message_of(run.answer), c.message) << c.what;
    EXPECT_TRUE(run.ticks->rows().empty()) << c.what;
  }
  EXPECT_EQ(rows_of(lite, "select group_concat(id || ':' || name) from kept"), "9:before");
  EXPECT_EQ(rows_of(s, "select count(*) from copy_ref_cases"), "0");
  EXPECT_EQ(rows_of(s, "select count(*) from copy_ref_src"), "1");
  EXPECT_EQ(rows_of(s, "select string_agg(id || ':' || name, ',') from copy_ref_one.only"), "2:b");
  EXPECT_TRUE(sessions->request_ids().empty());

  // A request nobody began is refused before the transfer.
  auto unbegun = copy_with("never-begun", ask_of(s, lite, pg_table("copy_ref_src"), sqlite_table("kept")));
  EXPECT_EQ(kind_of(unbegun.answer), "Internal");
  EXPECT_EQ(message_of(unbegun.answer), "this request was not begun");

  // An ask of the wrong shape is not read, and its request is not claimed.
  std::string request = begin(s);
  Json three = Json::array();
  three.push_back(Json(s));
  three.push_back(Json(lite));
  three.push_back(pg_table("copy_ref_src"));
  auto misshapen = copy_with(request, std::move(three));
  EXPECT_NE(misshapen.answer.kind, shell::CallAnswer::Kind::Ok);
  EXPECT_NE(misshapen.answer.refusal.find("struct CopyRequest with 4 elements"), std::string::npos)
      << misshapen.answer.refusal;
  EXPECT_EQ(sessions->request_ids(), std::vector<std::string>{request});
}

TEST_F(CopyRelation, TheMemoryBoundHoldsToTheByte) {
  std::string s = open_pg();
  std::string lite = open_sqlite("bound.sqlite");
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists copy_bound_src");
  run_sql(s, "create table copy_bound_src(id int, name text, unused text)");
  run_sql(s, "insert into copy_bound_src values (1, 'a', 'never counted'), (2, 'bb', 'nor this'), (3, null, null)");
  run_sql(lite, "create table bounded(id integer, name text)");
  // Two kept cells a row at 32 bytes each, plus their texts: 66 + 67 + 65.
  const std::uint64_t counted = 198;
  auto run_bounded = [&](std::uint64_t bound) {
    CopyCall call{begin(s), CopyRequest{SessionId{s}, SessionId{lite},
                                        ObjectPath{{pg("PGT_DATABASE"), "public", "tables", "copy_bound_src"}},
                                        ObjectPath{{"main", "bounded"}}}};
    return qvtest::run_on(runtime, run_copy(sessions, std::move(call), nullptr, bound));
  };
  auto over = run_bounded(counted - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            AppError::refused("this relation holds more than a copy can keep in memory; nothing was written"));
  EXPECT_EQ(rows_of(lite, "select count(*) from bounded"), "0");

  auto at = run_bounded(counted);
  ASSERT_TRUE(at) << display_app_error(at.error());
  EXPECT_EQ(at->rows, std::optional<std::uint64_t>(3));
  EXPECT_EQ(rows_of(lite, "select group_concat(id || ':' || coalesce(name, '-'), '|') from bounded"), "1:a|2:bb|3:-");
  EXPECT_TRUE(sessions->request_ids().empty());
}

TEST_F(CopyRelation, ReadsPostgresUnderTheTransferFormOfItsSettings) {
  std::string s = open_pg();
  std::string lite = open_sqlite("dates.sqlite");
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists copy_dates");
  run_sql(s, "create table copy_dates(id int, born date, ratio float8, span interval, raw bytea)");
  run_sql(s, "insert into copy_dates values (1, '2024-04-03', 0.1, '-1 day -02:03:04', '\\x00ff5c')");
  // A person's own day-first dates, short floats, spans in the SQL
  // standard's style and bytes escaped: read as they stand, the 3rd of April
  // would land as 03/04/2024, the span as a day back and two hours on, and
  // the bytes not as bytes at all.
  run_sql(s, "set datestyle = 'SQL, DMY'");
  run_sql(s, "set extra_float_digits = 0");
  run_sql(s, "set intervalstyle = 'sql_standard'");
  run_sql(s, "set bytea_output = 'escape'");
  run_sql(lite, "create table dates(id integer, born text, ratio text, span text, raw blob)");
  auto run = copy(s, lite, pg_table("copy_dates"), sqlite_table("dates"));
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(run.answer.value);
  EXPECT_EQ(rows_of(lite, "select born || ' ' || ratio || ' ' || span || ' ' || hex(raw) from dates"),
            "2024-04-03 0.1 -1 days -02:03:04 00FF5C");
  EXPECT_EQ(rows_of(s, "show DateStyle"), "SQL, DMY");
  EXPECT_EQ(rows_of(s, "show extra_float_digits"), "0");
  EXPECT_EQ(rows_of(s, "show IntervalStyle"), "sql_standard");
  EXPECT_EQ(rows_of(s, "show bytea_output"), "escape");
}

TEST_F(CopyRelation, ACancelBeforeTheSourceIsReadWritesNothing) {
  std::string s = open_pg();
  std::string lite = open_sqlite("cancel.sqlite");
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists copy_cancel_src, copy_cancel_dst");
  run_sql(s, "create table copy_cancel_src(id int)");
  run_sql(s, "insert into copy_cancel_src select generate_series(1, 10)");
  run_sql(s, "create table copy_cancel_dst(id int)");
  run_sql(lite, "create table cancelled(id integer)");
  struct Case {
    const char* what;
    std::string target;
    Json into;
    std::string count;
  } cases[] = {
      {"over the wire", lite, sqlite_table("cancelled"), "select count(*) from cancelled"},
      {"on the server", s, pg_table("copy_cancel_dst"), "select count(*) from copy_cancel_dst"},
  };
  for (auto& c : cases) {
    std::string request = begin(s);
    cancel(request);
    auto run = copy_with(request, ask_of(s, c.target, pg_table("copy_cancel_src"), c.into));
    EXPECT_EQ(kind_of(run.answer), "Cancelled") << c.what;
    EXPECT_EQ(rows_of(c.target, c.count), "0") << c.what;
  }
  EXPECT_TRUE(sessions->request_ids().empty());
}

}  // namespace
