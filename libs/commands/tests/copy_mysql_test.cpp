// copy_relation between the test PostgreSQL cluster and the test MariaDB
// server, both directions over the wire: the rows land as they were (NULL,
// quotes, dates, times, decimals and text beyond ASCII included), and the
// report names the columns bare.
#include "copy_fixture.h"
#include "mysql_fixture.h"
#include "qv/commands/load_road.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class MariaCopy : public CopyCommandsFixture<MysqlStatementCommands<PostgresStatementCommands>> {
 protected:
  static Json maria_table(const std::string& table) { return to_json(mysql_table(table)); }
};

TEST_F(MariaCopy, OverTheWireBetweenPostgresAndMariadbBothWays) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists maria_wire_src, maria_wire_back");
  run_sql(pg_s, "create table maria_wire_src(id int, name text)");
  run_sql(pg_s, "insert into maria_wire_src values (1, 'one'), (2, null), (3, 'it''s \"three\" \\ back')");
  run_sql(pg_s, "create table maria_wire_back(id int, name text)");
  run_sql(maria, "drop table if exists landed");
  run_sql(maria, "create table landed(id int, name text)");

  const std::string expected = R"({"rows":"3","route":"wire","columns":["id","name"]})";
  auto there = copy(pg_s, maria, pg_table("maria_wire_src"), maria_table("landed"));
  ASSERT_EQ(there.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(there.answer.value);
  EXPECT_EQ(write_json(there.answer.value), expected);
  EXPECT_EQ(there.ticks->rows().back(), "3");
  EXPECT_TRUE(there.ticks->closed());
  EXPECT_EQ(
      rows_of(maria, "select group_concat(concat(id, ':', coalesce(name, '-')) order by id separator '|') from landed"),
      "1:one|2:-|3:it's \"three\" \\ back");

  auto back = copy(maria, pg_s, maria_table("landed"), pg_table("maria_wire_back"));
  ASSERT_EQ(back.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(back.answer.value);
  EXPECT_EQ(write_json(back.answer.value), expected);
  EXPECT_EQ(rows_of(pg_s, "select string_agg(id || ':' || coalesce(name, '-'), '|' order by id) from maria_wire_back"),
            "1:one|2:-|3:it's \"three\" \\ back");
  EXPECT_TRUE(sessions->request_ids().empty());
}

// Dates, times, decimals and text beyond ASCII keep their values both ways.
TEST_F(MariaCopy, TypedValuesKeepTheirMeaningBothWays) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists maria_typed_src, maria_typed_back");
  run_sql(pg_s, "create table maria_typed_src(id int, born date, amount numeric(8,2), at timestamp, word text)");
  run_sql(pg_s,
          "insert into maria_typed_src values (1, '2024-04-03', 12.50, '2024-04-03 13:14:15', 'Grüße'), "
          "(2, null, -0.01, null, '')");
  run_sql(pg_s, "create table maria_typed_back(id int, born date, amount numeric(8,2), at timestamp, word text)");
  run_sql(maria, "drop table if exists typed");
  run_sql(maria, "create table typed(id int, born date, amount decimal(8,2), at datetime, word text)");

  auto there = copy(pg_s, maria, pg_table("maria_typed_src"), maria_table("typed"));
  ASSERT_EQ(there.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(there.answer.value);
  EXPECT_EQ(rows_of(maria,
                    "select group_concat(concat_ws('|', id, coalesce(born, '-'), amount, coalesce(at, '-'), "
                    "concat('[', word, ']')) order by id separator ';') from typed"),
            "1|2024-04-03|12.50|2024-04-03 13:14:15|[Grüße];2|-|-0.01|-|[]");

  auto back = copy(maria, pg_s, maria_table("typed"), pg_table("maria_typed_back"));
  ASSERT_EQ(back.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(back.answer.value);
  EXPECT_EQ(rows_of(pg_s, "select count(*) from (table maria_typed_src except all table maria_typed_back) d"), "0");
  EXPECT_EQ(rows_of(pg_s, "select count(*) from maria_typed_back"), "2");
}

// A transaction the person opened on the MariaDB side keeps a copy out of
// it, and their own row stays theirs to commit or roll back.
TEST_F(MariaCopy, AnOpenTransactionOnTheTargetIsRefused) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists maria_guard_src");
  run_sql(pg_s, "create table maria_guard_src(id int, name text)");
  run_sql(pg_s, "insert into maria_guard_src values (1, 'one')");
  run_sql(maria, "drop table if exists guarded");
  run_sql(maria, "create table guarded(id int, name text)");
  run_sql(maria, "start transaction");
  run_sql(maria, "insert into guarded values (-1, 'mine')");
  auto run = copy(pg_s, maria, pg_table("maria_guard_src"), maria_table("guarded"));
  EXPECT_EQ(kind_of(run.answer), "Refused");
  EXPECT_EQ(message_of(run.answer), kTransactionOpen);
  EXPECT_TRUE(run.ticks->rows().empty());
  EXPECT_EQ(rows_of(maria, "select group_concat(name) from guarded"), "mine");
  run_sql(maria, "rollback");
  EXPECT_EQ(rows_of(maria, "select count(*) from guarded"), "0");
  EXPECT_TRUE(sessions->request_ids().empty());
}

// A connection ended part way, at the source while its rows are read or at
// the target after its first batch: the copy fails saying the server went,
// and the target, read on a session of its own, holds none of the rows.
TEST_F(MariaCopy, AConnectionEndedPartWayLeavesTheTargetEmpty) {
  std::string setup = open_pg();
  std::string reader = open_mysql();
  ASSERT_FALSE(setup.empty());
  ASSERT_FALSE(reader.empty());
  run_sql(setup, "drop schema if exists copy_cut cascade");
  run_sql(setup, "create schema copy_cut");
  run_sql(setup, "create table copy_cut.plain as select g as n from generate_series(1, 3000) g");
  run_sql(setup, "create table copy_cut.ending as select g as n from generate_series(1, 3000) g");
  // The backend reading `ending` ends itself at its 1,500th row.
  run_sql(setup,
          "create function copy_cut.end_at(n int) returns boolean language plpgsql as $$ begin if n = 1500 then "
          "perform pg_terminate_backend(pg_backend_pid()); end if; return true; end $$");
  run_sql(setup, "alter table copy_cut.ending enable row level security");
  run_sql(setup, "alter table copy_cut.ending force row level security");
  run_sql(setup, "create policy end_there on copy_cut.ending using (copy_cut.end_at(n))");
  auto cut_table = [](const std::string& table) {
    Json p = Json::array();
    for (const auto& part : {pgtest::fact("PGT_DATABASE"), std::string("copy_cut"), std::string("tables"), table})
      p.push_back(Json(part));
    return p;
  };
  struct Case {
    const char* what;
    const char* source_table;
    bool kill_target;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the source ends while it is read", "ending", false, "the server went away: "},
      {"the target is killed after its first batch", "plain", true, "Input/output error: "},
  };
  for (const auto& c : cases) {
    std::string pg_s = open_pg();
    std::string maria = open_mysql();
    ASSERT_FALSE(pg_s.empty()) << c.what;
    ASSERT_FALSE(maria.empty()) << c.what;
    run_sql(reader, "drop table if exists cut_into");
    run_sql(reader, "create table cut_into(n int)");
    auto backend = first_cell(maria, "select connection_id()");
    ASSERT_TRUE(backend) << c.what;
    int killed = -1;
    auto run = copy_with(begin(pg_s), ask_of(pg_s, maria, cut_table(c.source_table), maria_table("cut_into")),
                         [&](std::uint64_t) {
                           if (c.kill_target && killed == -1) killed = mytest::as_root("kill connection " + *backend);
                         });
    if (c.kill_target) EXPECT_EQ(killed, 0) << c.what;
    EXPECT_NE(run.answer.kind, shell::CallAnswer::Kind::Ok) << c.what << write_json(run.answer.value);
    EXPECT_NE(message_of(run.answer).find(c.message), std::string::npos) << c.what << write_json(run.answer.value);
    EXPECT_EQ(rows_of(reader, "select count(*) from cut_into"), "0") << c.what;
    EXPECT_TRUE(run.ticks->closed()) << c.what;
  }
  EXPECT_TRUE(sessions->request_ids().empty());
}

// A session that is not strict would keep a text cut to the column's length
// and a number moved to its range's end, with a warning only (and a strict
// one still cuts a text whose excess is blanks): the copy is refused
// instead, nothing lands, and the session keeps its own mode.
TEST_F(MariaCopy, WhatTheColumnCannotKeepIsRefusedInASessionThatIsNotStrict) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists maria_lax_src");
  run_sql(pg_s, "create table maria_lax_src(id int, name text, n bigint)");
  run_sql(maria, "drop table if exists lax");
  run_sql(maria, "create table lax(id int, name varchar(3), n int)");
  run_sql(maria, "set sql_mode = ''");
  struct Case {
    const char* rows;
    const char* words;
  };
  // The text is refused before the server is given it; the number by the
  // server, strict for the load.
  for (const Case& c : {Case{"(1, 'abc', 1), (2, 'abcdef', 2)",
                             "row 2: `name` holds \"abcdef\", 6 characters, which this column (varchar(3)) would "
                             "cut to 3"},
                        Case{"(1, 'abc', 1), (2, 'de', 3000000000)", "Out of range value for column 'n'"}}) {
    run_sql(pg_s, "truncate maria_lax_src");
    run_sql(pg_s, std::string("insert into maria_lax_src values ") + c.rows);
    auto run = copy(pg_s, maria, pg_table("maria_lax_src"), maria_table("lax"));
    EXPECT_NE(run.answer.kind, shell::CallAnswer::Kind::Ok) << c.rows;
    EXPECT_NE(message_of(run.answer).find(c.words), std::string::npos) << message_of(run.answer);
    EXPECT_EQ(rows_of(maria, "select count(*) from lax"), "0") << c.rows;
    EXPECT_EQ(rows_of(maria, "select concat('[', @@session.sql_mode, ']')"), "[]") << c.rows;
  }
  run_sql(pg_s, "truncate maria_lax_src");
  run_sql(pg_s, "insert into maria_lax_src values (1, 'abc', 2147483647)");
  auto fits = copy(pg_s, maria, pg_table("maria_lax_src"), maria_table("lax"));
  ASSERT_EQ(fits.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(fits.answer.value);
  EXPECT_EQ(rows_of(maria, "select concat_ws(' ', id, name, n) from lax"), "1 abc 2147483647");
}

// A DATETIME keeps whole seconds unless told more, and MariaDB drops a finer
// fraction without a word: the copy is refused, naming the row, and a
// DATETIME(6) takes the same moment whole.
TEST_F(MariaCopy, AFractionOfASecondTheColumnWouldLoseIsRefused) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists maria_moment_src");
  run_sql(pg_s, "create table maria_moment_src(id int, at timestamp)");
  run_sql(pg_s, "insert into maria_moment_src values (1, '2024-01-02 03:04:05'), (2, '2024-01-02 03:04:05.25')");
  run_sql(maria, "drop table if exists moments, fine_moments");
  run_sql(maria, "create table moments(id int, at datetime)");
  run_sql(maria, "create table fine_moments(id int, at datetime(6))");
  auto run = copy(pg_s, maria, pg_table("maria_moment_src"), maria_table("moments"));
  EXPECT_EQ(message_of(run.answer),
            "row 2: `at` holds \"2024-01-02 03:04:05.25\", whose fraction of a second this column (datetime) would "
            "lose; nothing was written");
  EXPECT_EQ(rows_of(maria, "select count(*) from moments"), "0");
  auto fine = copy(pg_s, maria, pg_table("maria_moment_src"), maria_table("fine_moments"));
  ASSERT_EQ(fine.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(fine.answer.value);
  EXPECT_EQ(rows_of(maria, "select group_concat(at order by id separator '|') from fine_moments"),
            "2024-01-02 03:04:05.000000|2024-01-02 03:04:05.250000");
}

// MariaDB takes a 0 in an AUTO_INCREMENT column for "the next number": the
// copy keeps it the 0 it was, and the session keeps its own mode.
TEST_F(MariaCopy, AZeroInAnAutoIncrementColumnArrivesAsZero) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists maria_zero_src");
  run_sql(pg_s, "create table maria_zero_src(id int, name text)");
  run_sql(pg_s, "insert into maria_zero_src values (5, 'five'), (0, 'zero')");
  run_sql(maria, "drop table if exists counted");
  run_sql(maria, "create table counted(id int auto_increment primary key, name text)");
  run_sql(maria, "set sql_mode = ''");
  auto run = copy(pg_s, maria, pg_table("maria_zero_src"), maria_table("counted"));
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(run.answer.value);
  EXPECT_EQ(rows_of(maria, "select group_concat(concat(id, ':', name) order by id separator '|') from counted"),
            "0:zero|5:five");
  EXPECT_EQ(rows_of(maria, "select concat('[', @@session.sql_mode, ']')"), "[]");
}

}  // namespace
