// dump_objects against the test PostgreSQL cluster: a schema dumped and
// replayed into a fresh database, the exact file of one table, a cancel in
// the middle of a dump and the refusals that leave no file.
#include <algorithm>
#include <cstdlib>

#include "dump_fixture.h"
#include "pg_fixture.h"
#include "qv/commands/files.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

// psql as the cluster's superuser on any database of the cluster; answers
// its exit status.
int psql_in(const std::string& database, const std::string& what) {
  std::string cmd = "PGPASSWORD=" + pgtest::fact("PGT_SUPERPASS") + " psql -X -q -v ON_ERROR_STOP=1 -h " +
                    pgtest::fact("PGT_SOCKET_DIR") + " -p " + pgtest::fact("PGT_PORT") + " -U " +
                    pgtest::fact("PGT_SUPERUSER") + " -d " + database + " " + what + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

// Waits until some backend of the cluster waits for a lock.
bool lock_wait_seen() {
  const std::string probe = "-c 'select 1 / count(*) from pg_stat_activity where wait_event_type = $$Lock$$'";
  for (int i = 0; i < 60000; ++i) {
    if (pgtest::psql_superuser(probe + " 2>/dev/null") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class PgDump : public DumpFixture<PostgresStatementCommands> {
 protected:
  static ObjectPath schema_path(const std::string& schema) { return ObjectPath{{pg("PGT_DATABASE"), schema}}; }
  static ObjectPath table_path(const std::string& schema, const std::string& table) {
    return ObjectPath{{pg("PGT_DATABASE"), schema, "tables", table}};
  }
  std::string write_script(const std::string& name, const std::string& text) {
    auto p = folder / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
};

TEST_F(PgDump, ASchemaReplayedIntoAFreshDatabaseEqualsTheSource) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop schema if exists dump_src cascade");
  run_sql(s, "create schema dump_src");
  run_sql(s,
          "create table dump_src.kinds(i int primary key, b bigint, n numeric, f float8, t text, ok bool, d date, "
          "ts timestamptz, raw bytea, doc jsonb)");
  run_sql(s,
          "insert into dump_src.kinds values "
          "(1, 9007199254740993, 1.50, 0.1, 'a,b', true, '2024-01-02', '2024-01-02 03:04:05.123456+00', "
          "'\\x00ff', '{\"k\": [1, 2]}'), "
          "(2, -1, -0.000001, 1e-300, 'say \"hi\" it''s', false, '0044-03-15 BC', '1999-12-31 23:59:59+05', '', "
          "'\"s\"'), "
          "(3, null, 'NaN', 'Infinity', E'line\\nbreak\\\\back', null, 'infinity', '-infinity', null, 'null'), "
          "(4, 0, 123456789012345678901234567890.123, -0.5, '', null, null, null, '\\x27', '[]'), "
          "(5, null, null, null, null, null, null, null, null, null), "
          "(6, 7, 7, 7, 'привет ✓', true, '2000-02-29', '2000-02-29 12:00:00+00', '\\x5c', '{\"a\": \"\\\\\"}')");
  // Spans of time whose fields differ in sign, and one negative throughout:
  // written in the SQL standard's style, the last reads back as a day back
  // and two hours on.
  run_sql(s, "alter table dump_src.kinds add column span interval");
  run_sql(s,
          "update dump_src.kinds set span = case i when 1 then interval '-1 day -02:03:04' when 2 then interval '1 "
          "year -2 mons +3 days -04:05:06.5' when 3 then interval '-7 days' when 4 then interval '1 day -1 hour' end");
  // A generated column comes back, made from its expression again.
  run_sql(s, "alter table dump_src.kinds add column doubled numeric generated always as (n * 2) stored");
  run_sql(s, "create table dump_src.many as select g as id, 'row ' || g as label from generate_series(1, 2500) g");
  run_sql(s, "create table dump_src.empty_one(x int)");
  run_sql(s, "create table dump_src.\"Mixed Case\"(\"Odd \"\"Name\" text)");
  run_sql(s, "insert into dump_src.\"Mixed Case\" values ('x'), (null)");
  // Settings of the person's own that the dump must neither write under nor
  // leave changed.
  run_sql(s, "set datestyle = 'SQL, DMY'");
  run_sql(s, "set extra_float_digits = 0");
  run_sql(s, "set timezone = 'Asia/Tokyo'");
  run_sql(s, "set intervalstyle = 'sql_standard'");

  auto target = chosen_dump_target("schema.sql");
  auto run = dump_to(s, schema_path("dump_src"), target);
  auto report = dump_report_of(run.answer.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (DumpReport{4, 6 + 2500 + 0 + 2, std::filesystem::file_size(target), false}));
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
  EXPECT_EQ(show(s, "extra_float_digits"), "0");
  EXPECT_EQ(show(s, "TimeZone"), "Asia/Tokyo");
  EXPECT_EQ(show(s, "IntervalStyle"), "sql_standard");
  EXPECT_TRUE(sessions->request_ids().empty());

  // One message as each relation's rows are complete, all of them naming the
  // plan's four relations.
  auto progress = run.channel->progress();
  ASSERT_FALSE(progress.empty());
  for (std::uint64_t t = 1; t <= 4; ++t)
    EXPECT_TRUE(std::ranges::any_of(progress, [&](const DumpProgress& p) { return p.tables == t; })) << t;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].total_tables, 4u) << i;
    // The bytes written so far: some from the first message on, never more
    // than the file ends with.
    EXPECT_GT(progress[i].bytes, 0u) << i;
    EXPECT_LE(progress[i].bytes, report->bytes) << i;
    if (i) EXPECT_GE(progress[i].rows, progress[i - 1].rows) << i;
    if (i) EXPECT_GE(progress[i].bytes, progress[i - 1].bytes) << i;
  }
  EXPECT_EQ(progress.back().rows, report->rows);
  EXPECT_TRUE(run.channel->closed());

  // The file recreates the schema's tables in a database that never had them.
  std::string fresh = "qv_dump_fresh";
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database if exists " + fresh + "'"), 0);
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'create database " + fresh + "'"), 0);
  ASSERT_EQ(psql_in(fresh, "-c 'create schema dump_src'"), 0);
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  // Every table's rows go over as CSV and are compared both ways there.
  for (const std::string table : {"kinds", "many", "empty_one", "\"Mixed Case\""}) {
    auto csv = (folder / "rows.csv").string();
    auto out = write_script("out.sql", "\\copy (select * from dump_src." + table + ") to '" + csv + "' csv\n");
    ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-f " + out), 0) << table;
    auto check = write_script("check.sql",
                              "create table public.source_rows (like dump_src." + table + ");\n" +
                                  "\\copy public.source_rows from '" + csv + "' csv\n" +
                                  "do $$ begin\n"
                                  "  if exists (select * from public.source_rows except all select * from dump_src." +
                                  table +
                                  ")\n"
                                  "     or exists (select * from dump_src." +
                                  table +
                                  " except all select * from public.source_rows)\n"
                                  "  then raise exception 'the replayed rows differ'; end if;\n"
                                  "end $$;\n"
                                  "drop table public.source_rows;\n");
    EXPECT_EQ(psql_in(fresh, "-f " + check), 0) << table;
  }
  // The comparison itself sees a difference.
  ASSERT_EQ(psql_in(fresh, "-c 'delete from dump_src.many where id = 7'"), 0);
  auto csv = (folder / "rows.csv").string();
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"),
                    "-f " + write_script("out.sql", "\\copy (select * from dump_src.many) to '" + csv + "' csv\n")),
            0);
  EXPECT_NE(
      psql_in(fresh, "-f " + write_script("check.sql",
                                          "create table public.source_rows (like dump_src.many);\n"
                                          "\\copy public.source_rows from '" +
                                              csv +
                                              "' csv\n"
                                              "do $$ begin if exists (select * from public.source_rows except all "
                                              "select * from dump_src.many) then raise exception 'differ'; end if; "
                                              "end $$;\n")),
      0);
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

TEST_F(PgDump, OneTableIsItsPreambleCreateStatementAndInserts) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists public.dump_exact");
  run_sql(s, "create table public.dump_exact(id int primary key, note text)");
  run_sql(s, "insert into public.dump_exact values (1, 'it''s'), (2, null)");
  auto target = chosen_dump_target("exact.sql");
  auto report = dump_report_of(dump_to(s, table_path("public", "dump_exact"), target).answer.get());
  ASSERT_TRUE(report);
  const std::string expected =
      "set standard_conforming_strings = on;\n"
      "set datestyle = 'ISO, MDY';\n"
      "create table \"public\".\"dump_exact\" (\n"
      "  \"id\" integer not null,\n"
      "  \"note\" text,\n"
      "  PRIMARY KEY (id)\n"
      ");\n"
      "\n"
      "insert into \"public\".\"dump_exact\" (\"id\", \"note\") values\n"
      "  ('1', 'it''s'),\n"
      "  ('2', null);\n"
      "\n";
  EXPECT_EQ(file_text(target), expected);
  EXPECT_EQ(*report, (DumpReport{1, 2, expected.size(), false}));
}

TEST_F(PgDump, ACancelDuringTheThirdOfTwelveRelationsLeavesNoFile) {
  std::string id = save_pg();
  std::string s = open_session(id);
  std::string holder = open_session(id);
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(holder.empty());
  run_sql(s, "drop schema if exists dump_twelve cascade");
  run_sql(s, "create schema dump_twelve");
  for (int i = 1; i <= 12; ++i) {
    std::string t = std::string("dump_twelve.t") + (i < 10 ? "0" : "") + std::to_string(i);
    run_sql(s, "create table " + t + " as select g as n from generate_series(1, 5) g");
  }
  // The third relation's rows wait, row by row, for a lock another session
  // holds, so only the cancel can end them. The wait is in the rows rather
  // than on the table, since the statement is described before it runs.
  run_sql(s,
          "create function dump_twelve.after_holder() returns boolean language plpgsql as $$ begin "
          "perform pg_advisory_lock_shared(4243); perform pg_advisory_unlock_shared(4243); return true; end $$");
  run_sql(s, "alter table dump_twelve.t03 enable row level security");
  run_sql(s, "alter table dump_twelve.t03 force row level security");
  run_sql(s, "create policy wait_for_holder on dump_twelve.t03 using (dump_twelve.after_holder())");
  run_sql(holder, "select pg_advisory_lock(4243)");
  run_sql(s, "set datestyle = 'SQL, DMY'");
  run_sql(s, "set extra_float_digits = 0");
  auto target = chosen_dump_target("twelve.sql");
  {
    std::ofstream old(target, std::ios::binary);
    old << "an older file";
  }
  std::string request = begin(s);
  auto run = start_dump(s, request, schema_path("dump_twelve"), target);
  ASSERT_TRUE(run.channel->arrived([](const DumpProgress& p) { return p.tables == 2; }));
  ASSERT_TRUE(lock_wait_seen());
  cancel(request);
  ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
  auto report = dump_report_of(run.answer.get());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cancelled);
  EXPECT_EQ(report->tables, 3u);
  EXPECT_EQ(report->rows, 10u);
  EXPECT_EQ(file_text(target), "an older file");
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
  EXPECT_EQ(show(s, "extra_float_digits"), "0");
  EXPECT_TRUE(sessions->request_ids().empty());
  for (const auto& p : run.channel->progress()) EXPECT_EQ(p.total_tables, 12u);
  run_sql(holder, "select pg_advisory_unlock(4243)");
}

TEST_F(PgDump, RefusalsLeaveNoFile) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop schema if exists dump_nothing cascade");
  run_sql(s, "create schema dump_nothing");
  auto unchosen = folder / "unchosen.sql";
  auto target = chosen_dump_target("refused.sql");
  struct Case {
    const char* what;
    std::filesystem::path file;
    ObjectPath path;
    bool begun;
    std::string kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a path the dialog never gave", unchosen, schema_path("public"), true, "Refused", std::string(kNotChosen)},
      {"a request never begun", target, schema_path("public"), false, "Internal", "this request was not begun"},
      {"a folder of the tree", target, ObjectPath{{pg("PGT_DATABASE"), "public", "tables"}}, true, "Internal",
       "a dump needs a table or a database, and that is neither"},
      {"an empty schema", target, schema_path("dump_nothing"), true, "Internal", "there is no table here to dump"},
  };
  for (const auto& c : cases) {
    auto run = start_dump(s, c.begun ? begin(s) : std::string("never-begun"), c.path, c.file);
    ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready) << c.what;
    auto a = run.answer.get();
    EXPECT_EQ(kind_of(a), c.kind) << c.what;
    EXPECT_EQ(message_of(a), c.message) << c.what;
    EXPECT_FALSE(std::filesystem::exists(c.file)) << c.what;
    EXPECT_FALSE(part_file_left(c.file)) << c.what;
    EXPECT_TRUE(run.channel->progress().empty()) << c.what;
  }
  EXPECT_TRUE(sessions->request_ids().empty());
}

}  // namespace
