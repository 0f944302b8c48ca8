// dump_objects against the test PostgreSQL cluster: a schema dumped and
// replayed into a fresh database, the exact file of one table, a cancel in
// the middle of a dump and the refusals that leave no file.
#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dump_fixture.h"
#include "pg_fixture.h"
#include "qv/commands/files.h"
#include "qv/driver-postgres/messages.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

// psql as the cluster's superuser on any database of the cluster; answers
// its exit status, and prints what psql complained of when it failed, so a
// failing setup says which statement the server refused.
int psql_in(const std::string& database, const std::string& what) {
  static int runs = 0;
  const auto said = std::filesystem::temp_directory_path() /
                    ("qv-psql-" + std::to_string(::getpid()) + "-" + std::to_string(++runs) + ".err");
  std::string cmd = "PGPASSWORD=" + pgtest::fact("PGT_SUPERPASS") + " psql -X -q -v ON_ERROR_STOP=1 -h " +
                    pgtest::fact("PGT_SOCKET_DIR") + " -p " + pgtest::fact("PGT_PORT") + " -U " +
                    pgtest::fact("PGT_SUPERUSER") + " -d " + database + " " + what + " >/dev/null 2>" + said.string();
  int status = std::system(cmd.c_str());
  if (status != 0) std::fprintf(stderr, "psql failed: %s\n", file_text(said).c_str());
  std::error_code ignored;
  std::filesystem::remove(said, ignored);
  return status;
}

// What psql prints of a script, one unaligned line per row, as the
// cluster's superuser on any database of the cluster.
std::string psql_rows(const std::string& database, const std::filesystem::path& script) {
  auto out = script.string() + ".out";
  std::string cmd = "PGPASSWORD=" + pgtest::fact("PGT_SUPERPASS") + " psql -X -q -At -v ON_ERROR_STOP=1 -h " +
                    pgtest::fact("PGT_SOCKET_DIR") + " -p " + pgtest::fact("PGT_PORT") + " -U " +
                    pgtest::fact("PGT_SUPERUSER") + " -d " + database + " -f " + script.string() + " >" + out + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return "psql failed: " + file_text(out);
  return file_text(out);
}

// Makes `name` an empty database of the cluster, in place of one an earlier
// run left behind, for a dump to be restored into.
bool make_fresh_database(const std::string& name) {
  return psql_in(pgtest::fact("PGT_DATABASE"), "-c 'drop database if exists " + name + "'") == 0 &&
         psql_in(pgtest::fact("PGT_DATABASE"), "-c 'create database " + name + "'") == 0;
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
  // Keys the server numbers: their values, their keys and the rows that
  // point at them come back, and each numbering goes on where the source's
  // stood, past a number deleted since and in steps of its own.
  run_sql(s, "create table dump_src.accounts(id bigint generated always as identity primary key, name text)");
  run_sql(s, "insert into dump_src.accounts(name) values ('ann'), ('bob'), ('gone')");
  run_sql(s, "delete from dump_src.accounts where name = 'gone'");
  run_sql(s,
          "create table dump_src.notes(id int generated by default as identity (start with 100 increment by 5) "
          "primary key, account_id bigint references dump_src.accounts, body text)");
  run_sql(s, "insert into dump_src.notes(account_id, body) values (1, 'first'), (2, 'second')");
  run_sql(s, "insert into dump_src.notes values (7, 1, 'own number')");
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
  EXPECT_EQ(*report, (DumpReport{6, 6 + 2500 + 0 + 2 + 2 + 3, std::filesystem::file_size(target), false}));
  EXPECT_FALSE(part_file_left(target));
  EXPECT_EQ(show(s, "DateStyle"), "SQL, DMY");
  EXPECT_EQ(show(s, "extra_float_digits"), "0");
  EXPECT_EQ(show(s, "TimeZone"), "Asia/Tokyo");
  EXPECT_EQ(show(s, "IntervalStyle"), "sql_standard");
  EXPECT_TRUE(sessions->request_ids().empty());

  // One message as each relation's rows are complete, all of them naming the
  // plan's six relations.
  auto progress = run.channel->progress();
  ASSERT_FALSE(progress.empty());
  for (std::uint64_t t = 1; t <= 6; ++t)
    EXPECT_TRUE(std::ranges::any_of(progress, [&](const DumpProgress& p) { return p.tables == t; })) << t;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].total_tables, 6u) << i;
    // The bytes written so far: some from the first message on, never more
    // than the file ends with.
    EXPECT_GT(progress[i].bytes, 0u) << i;
    EXPECT_LE(progress[i].bytes, report->bytes) << i;
    if (i) EXPECT_GE(progress[i].rows, progress[i - 1].rows) << i;
    if (i) EXPECT_GE(progress[i].bytes, progress[i - 1].bytes) << i;
  }
  EXPECT_EQ(progress.back().rows, report->rows);
  EXPECT_TRUE(run.channel->closed());

  // The file recreates the schema and its tables in a database that never
  // had them.
  std::string fresh = "qv_dump_fresh";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  // Every table's rows go over as CSV and are compared both ways there.
  for (const std::string table : {"kinds", "many", "empty_one", "\"Mixed Case\"", "accounts", "notes"}) {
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
  // The numbered columns are numbered as in the source, their keys are
  // there, and every note's account is found.
  EXPECT_EQ(
      psql_in(
          fresh,
          "-f " +
              write_script(
                  "keys.sql",
                  "do $$ begin\n"
                  "  if (select string_agg(attname || ':' || attidentity::text, ',' order by attrelid::regclass::text)"
                  " from pg_attribute where attrelid in ('dump_src.accounts'::regclass, "
                  "'dump_src.notes'::regclass) and attidentity <> '') is distinct from 'id:a,id:d'\n"
                  "     or (select count(*) from pg_constraint where contype = 'p' and conrelid in "
                  "('dump_src.accounts'::regclass, 'dump_src.notes'::regclass)) <> 2\n"
                  "     or exists (select 1 from dump_src.notes n where not exists (select 1 from "
                  "dump_src.accounts a where a.id = n.account_id))\n"
                  "  then raise exception 'identities or keys lost'; end if;\n"
                  "end $$;\n")),
      0);
  // The next row without a number gets the one the source gives it.
  auto next = write_script("next.sql",
                           "do $$ declare a bigint; n int; begin\n"
                           "  insert into dump_src.accounts(name) values ('next') returning id into a;\n"
                           "  insert into dump_src.notes(account_id, body) values (a, 'next') returning id into n;\n"
                           "  if a <> 4 or n <> 110 then raise exception 'next numbers % and %', a, n; end if;\n"
                           "end $$;\n");
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-f " + next), 0);
  EXPECT_EQ(psql_in(fresh, "-f " + next), 0);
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

// Where the source's sequence cannot say where the numbering stands, or
// stands behind a row, the restored numbering goes on past the rows rather
// than into them: `t` is read by a person who may not read its sequence,
// `u` holds a number written past its sequence.
// Columns of the database's own types (an enum, domains with checks, a
// composite of those, a range, arrays of them and the types of two
// extensions) in a schema whose name needs quoting, values at the edges of
// their types, and a table inherited from: the file makes what the tables
// need and replays the same rows, each table's own once.
TEST_F(PgDump, TablesOfTheirOwnTypesAndAnInheritedTableReplayIntoAFreshDatabase) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string q = "\"dump \"\"types\"\"; x\"";
  const std::string user = pg("PGT_USER");
  auto setup = write_script(
      "own_types.sql", "drop schema if exists " + q +
                           " cascade;\n"
                           "create schema " +
                           q +
                           ";\n"
                           "create extension if not exists citext with schema public;\n"
                           "create extension if not exists hstore with schema public;\n"
                           "set search_path = " +
                           q +
                           ", public;\n"
                           "create type mood as enum ('sad', 'o''k', 'happy');\n"
                           "create domain cheerful as mood check (value <> 'sad');\n"
                           "create domain price as numeric(10,2) not null check (value >= 0);\n"
                           "create type pair as (label text, feeling cheerful, cost price);\n"
                           "create type floatspan as range (subtype = float8, subtype_diff = "
                           "float8mi);\n"
                           "create table items (id int primary key, m mood, ms mood[], c "
                           "cheerful, p pair, ps pair[], r floatspan, name citext, attrs hstore, "
                           "\"quote\"\"d ✓\" text, f float8, n numeric, tz timetz, ts "
                           "timestamp);\n"
                           "insert into items values\n"
                           "  (1, 'o''k', '{sad,happy}', 'happy', '(\"a \"\"b\"\"\",o''k,1.50)', "
                           "array['(x,happy,0)'::pair, null], '[-1.5,2)', 'MiXed', "
                           "'k=>v, \"a b\"=>NULL', 'x', 'NaN', 'NaN', '23:59:59.999999+14:59', "
                           "'4713-01-01 00:00:00 BC'),\n"
                           "  (2, null, '{}', null, null, '{}', 'empty', null, '', '', '-0', "
                           "repeat('9', 1000)::numeric, '00:00:00-15:59', 'infinity'),\n"
                           "  (3, 'sad', null, 'o''k', '(,,0)', null, '(,)', '', null, null, "
                           "'-Infinity', '-Infinity', '12:00:00+05:30', '0001-01-01 00:00:00 "
                           "BC'),\n"
                           "  (4, 'happy', '{o''k}', null, null, null, '[1e308,1.7976931348623157e308]',"
                           " 'é', 'ü=>ß', null, 1.7976931348623157e308, '-0.000', null, "
                           "'-infinity');\n"
                           "create table parent (id int, v text);\n"
                           "create table child (extra int) inherits (parent);\n"
                           "insert into parent values (1, 'parent');\n"
                           "insert into child values (2, 'child', 7);\n"
                           "grant usage on schema " +
                           q + " to " + user + ";\ngrant select on all tables in schema " + q + " to " + user + ";\n");
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-f " + setup), 0);

  auto target = chosen_dump_target("types.sql");
  auto report = dump_report_of(dump_to(s, schema_path("dump \"types\"; x"), target).answer.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->rows, 4u + 1u + 1u);

  std::string fresh = "qv_dump_types";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  // Each row as its text, where -0 and 0 differ, read alike on both sides.
  auto rows =
      write_script("rows.sql", "select t::text from " + q + ".items t order by id;\nselect t::text from only " + q +
                                   ".parent t order by id;\nselect t::text from only " + q + ".child t order by id;\n");
  auto source = psql_rows(pg("PGT_DATABASE"), rows);
  EXPECT_NE(source.find(",-0,"), std::string::npos) << source;
  EXPECT_EQ(psql_rows(fresh, rows), source) << file_text(target);
  // The domains keep their checks.
  EXPECT_NE(psql_in(fresh, "-f " + write_script("sad.sql", "insert into " + q + ".items(id, c) values (9, 'sad')")), 0);
  EXPECT_NE(
      psql_in(fresh, "-f " + write_script("cost.sql", "insert into " + q + ".items(id, p) values (9, '(a,happy,-1)')")),
      0);

  // Restored where the types are made already, the file makes them no
  // second time.
  ASSERT_EQ(
      psql_in(fresh, "-f " + write_script("drop.sql", "drop table " + q + ".items, " + q + ".parent, " + q + ".child")),
      0);
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0);
  EXPECT_EQ(psql_rows(fresh, rows), source);
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

// A base type of the database's own is made by its functions, which a dump
// does not carry: the dump says so, naming the column, and leaves no file.
TEST_F(PgDump, AColumnOfABaseTypeOfItsOwnIsRefusedByName) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  auto setup =
      write_script("base_type.sql",
                   "drop schema if exists dump_base cascade;\ncreate schema dump_base;\nset search_path = dump_base;\n"
                   "create type word;\n"
                   "create function word_in(cstring) returns word language internal immutable strict as 'textin';\n"
                   "create function word_out(word) returns cstring language internal immutable strict as 'textout';\n"
                   "create type word (input = word_in, output = word_out, like = text);\n"
                   "create table said (id int, w word[]);\n"
                   "grant usage on schema dump_base to " +
                       pg("PGT_USER") + ";\ngrant select on dump_base.said to " + pg("PGT_USER") + ";\n");
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-f " + setup), 0);
  auto target = chosen_dump_target("base.sql");
  auto run = dump_to(s, schema_path("dump_base"), target);
  auto a = run.answer.get();
  EXPECT_EQ(kind_of(a), "Internal");
  EXPECT_EQ(message_of(a), qv::driver::postgres::dump_type_unmade("\"w\"", "\"dump_base\".\"said\"", "dump_base.word"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(part_file_left(target));
}

// Columns of other tables' row types, directly, in an array, inside a
// composite and under a domain: the file makes each such table before the
// tables that use its type, though its name sorts last.
TEST_F(PgDump, TablesOfOtherTablesRowTypesReplayIntoAFreshDatabase) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  auto setup = write_script(
      "row_types.sql",
      "drop schema if exists dump_rowtype cascade;\ncreate schema dump_rowtype;\nset search_path = dump_rowtype;\n"
      "create table z_person (id int primary key, name text);\n"
      "create table a_orders (id int, who z_person, history z_person[]);\n"
      "create type envelope as (to_whom z_person);\n"
      "create table b_mail (e envelope);\n"
      "create table y_person (id int, boss z_person);\n"
      "create domain known_person as y_person check ((value).id > 0);\n"
      "create table c_known (p known_person);\n"
      "insert into z_person values (1, 'ann');\n"
      "insert into a_orders values (1, '(1,ann)', array['(2,\"b, b\")'::z_person, null]), (2, null, '{}');\n"
      "insert into b_mail values ('(\"(3,x)\")'), (null);\n"
      "insert into y_person values (5, '(1,ann)');\n"
      "insert into c_known values ('(5,\"(1,ann)\")');\n"
      "grant usage on schema dump_rowtype to " +
          user + ";\ngrant select on all tables in schema dump_rowtype to " + user + ";\n");
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-f " + setup), 0);

  auto target = chosen_dump_target("row_types.sql");
  auto report = dump_report_of(dump_to(s, schema_path("dump_rowtype"), target).answer.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->rows, 1u + 2u + 2u + 1u + 1u);
  std::string fresh = "qv_dump_row_types";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  std::string select;
  for (auto t : {"a_orders", "b_mail", "c_known", "y_person", "z_person"})
    select += std::string("select t::text from dump_rowtype.") + t + " t order by 1;\n";
  auto rows = write_script("row_type_rows.sql", select);
  auto source = psql_rows(pg("PGT_DATABASE"), rows);
  EXPECT_NE(source.find("(5,\"(1,ann)\")"), std::string::npos) << source;
  EXPECT_EQ(psql_rows(fresh, rows), source) << file_text(target);
  EXPECT_NE(psql_in(fresh, "-c \"insert into dump_rowtype.c_known values ('(0,)')\""), 0) << "the domain's check";
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

// Columns of collations other than their types' own (C's, POSIX's, one of
// ICU's and one the database made, which is not deterministic and keys a
// table), a domain and a composite member of their own collations, and money
// alone, in an array and in a composite. The file restores into a fresh
// database of another currency (lc_monetary de_DE: "1.234,56 €") with the
// same amounts, the same definitions as psql describes them, the same order
// and the same key.
TEST_F(PgDump, CollationsAndMoneyReplayIntoADatabaseOfAnotherCurrency) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  auto setup = write_script(
      "collations.sql",
      "drop schema if exists \"dump coll\" cascade;\ncreate schema \"dump coll\";\nset search_path = \"dump coll\";\n"
      "create collation \"case \"\"free\"\"\" (provider = icu, locale = 'und-u-ks-level2', deterministic = false);\n"
      "create domain code as text collate \"POSIX\" check (value <> '');\n"
      "create type priced as (label text collate \"C\", price money);\n"
      "create table named (k text collate \"case \"\"free\"\"\" primary key, c text collate \"C\", "
      "p varchar(8) collate \"POSIX\", i text collate \"und-x-icu\", d code, plain text);\n"
      "insert into named values ('Ann', 'b', 'B', 'b', 'x', 'b'), ('bob', 'B', 'a', 'B', 'y', 'B'), "
      "('Émile', 'a', 'b', 'a', 'z', 'a');\n"
      "create table paid (id int primary key, m money, ms money[], p priced);\n"
      "insert into paid values (1, 1234.56, array[0.01, -1000000]::money[], row('a', 9.99)::priced), "
      "(2, -0.01, '{}', row(null, null)::priced), (3, 92233720368547758.07, null, null), "
      "(4, -92233720368547758.08::numeric, array[null]::money[], row('z', 0)::priced), (5, null, null, null);\n"
      "grant usage on schema \"dump coll\" to " +
          user + ";\ngrant select on all tables in schema \"dump coll\" to " + user + ";\n");
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-f " + setup), 0);

  auto target = chosen_dump_target("collations.sql");
  auto report = dump_report_of(dump_to(s, schema_path("dump coll"), target).answer.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->rows, 3u + 5u);
  std::string fresh = "qv_dump_currency";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-c \"alter database " + fresh + " set lc_monetary = 'de_DE.UTF-8'\""), 0)
      << "the test cluster's own locale (scripts/pg-test-cluster)";
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);

  // The amounts as numbers, which no currency setting changes; the order of
  // each column under its own collation; the definitions as psql shows them.
  auto rows = write_script(
      "collation_rows.sql",
      "select id, m::numeric, ms::numeric[], (p).label, (p).price::numeric from \"dump coll\".paid order by id;\n"
      "select string_agg(k, ',' order by k), string_agg(c, ',' order by c), string_agg(p, ',' order by p), "
      "string_agg(i, ',' order by i), string_agg(d, ',' order by d), string_agg(plain, ',' order by plain) from "
      "\"dump coll\".named;\n"
      "select count(*) from \"dump coll\".named where k = 'ANN';\n"
      "\\d+ \"dump coll\".named\n\\d+ \"dump coll\".paid\n\\dD+ \"dump coll\".*\n\\d+ \"dump coll\".priced\n"
      "\\dO+ \"dump coll\".*\n");
  auto source = psql_rows(pg("PGT_DATABASE"), rows);
  EXPECT_NE(source.find("3|92233720368547758.07"), std::string::npos) << source;
  EXPECT_NE(source.find("und-u-ks-level2"), std::string::npos) << source;
  EXPECT_EQ(psql_rows(fresh, rows), source) << file_text(target);
  // The restored key tells apart only what the source's does.
  EXPECT_NE(psql_in(fresh, "-c \"insert into \\\"dump coll\\\".named(k) values ('BOB')\""), 0);
  // The database's own currency is left to the sessions after the file's.
  auto shown = write_script("currency.sql", "select 1234.56::money;\n");
  EXPECT_EQ(psql_rows(fresh, shown), "1.234,56 €\n");
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

// Text of every control character, backslashes that read as escapes where
// strings are not standard, and names needing quotes (spaces, quotes,
// capitals, letters beyond ASCII) of two tables named alike in two schemas
// whose names differ only in case: dumped from a session that does not read
// strings as standard, the file restores the same into a database that
// does not either.
TEST_F(PgDump, ControlCharactersAndOddNamesReplayWhereStringsAreNotStandard) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  const std::string table = "\"Täble \"\"x\"\"\"";
  std::string setup = "drop schema if exists \"dump odd\" cascade;\ndrop schema if exists \"Dump Odd\" cascade;\n";
  for (const std::string schema : {"\"dump odd\"", "\"Dump Odd\""})
    setup += "create schema " + schema + ";\ncreate table " + schema + "." + table +
             " (\"col umn\" int primary key, \"ÜBER\" text, \"q'\" varchar(40));\ninsert into " + schema + "." + table +
             " values (1, (select string_agg(chr(i), '' order by i) from generate_series(1, 127) i), '\\'), "
             "(2, E'\\\\x41 \\\\n \\\\\\\\ \\\\0 \\\\u0041 ''; --', E'it''s \\\\'), (3, 'ünïcødé ✓ 𝄞', ''), "
             "(4, (select string_agg(chr(i), '' order by i) from generate_series(1, 31) i) || chr(127), null);\n"
             "grant usage on schema " +
             schema + " to " + user + ";\ngrant select on all tables in schema " + schema + " to " + user + ";\n";
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-f " + write_script("odd.sql", setup)), 0);
  run_sql(s, "set standard_conforming_strings = off");

  std::string fresh = "qv_dump_odd";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'alter database " + fresh + " set standard_conforming_strings = off'"), 0);
  for (const std::string schema : {"dump odd", "Dump Odd"}) {
    auto target = chosen_dump_target(schema == "dump odd" ? "lower.sql" : "upper.sql");
    auto report = dump_report_of(dump_to(s, schema_path(schema), target).answer.get());
    ASSERT_TRUE(report) << schema;
    EXPECT_EQ(report->rows, 4u);
    ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  }
  std::string select;
  for (const std::string schema : {"\"dump odd\"", "\"Dump Odd\""})
    select += "select \"col umn\", md5(\"ÜBER\"), length(\"ÜBER\"), \"q'\" from " + schema + "." + table +
              " order by 1;\n\\d+ " + schema + "." + table + "\n";
  auto rows = write_script("odd_rows.sql", select);
  auto source = psql_rows(pg("PGT_DATABASE"), rows);
  EXPECT_NE(source.find("1|"), std::string::npos) << source;
  EXPECT_EQ(psql_rows(fresh, rows), source);
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

// What a dump file cannot make is refused by name before any file is
// written: a table's row type the dump does not hold (the dump of one table
// of the schema, a view's row type) and a function of the database's own
// that a domain's check or a generated column calls, itself or through an
// operator.
TEST_F(PgDump, WhatTheFileCannotMakeIsRefusedByName) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  auto setup = write_script(
      "refused_made.sql",
      "drop schema if exists dump_unmade cascade;\ncreate schema dump_unmade;\nset search_path = dump_unmade;\n"
      "create table z_kept (id int);\ncreate table a_uses (k z_kept);\n"
      "create view shown as select 1 as x;\ncreate table of_view (s shown);\n"
      "create function positive(int) returns bool language sql immutable as 'select $1 > 0';\n"
      "create domain pos as int check (value is not null) check (positive(value));\n"
      "create table checked (v pos);\n"
      "create function near(int, int) returns bool language sql immutable as 'select abs($1 - $2) < 2';\n"
      "create operator ~~~ (function = near, leftarg = int, rightarg = int);\n"
      "create domain close_to_one as int check (value ~~~ 1);\ncreate table close (v close_to_one);\n"
      "create function twice(int) returns int language sql immutable as 'select $1 * 2';\n"
      "create table doubled (v int, w int generated always as (twice(v)) stored);\n"
      "grant usage on schema dump_unmade to " +
          user + ";\ngrant select on all tables in schema dump_unmade to " + user + ";\n");
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-f " + setup), 0);
  using namespace qv::driver::postgres;
  struct Case {
    const char* table;
    std::string message;
  };
  const Case cases[] = {
      {"a_uses", dump_row_type_outside("\"k\"", "\"dump_unmade\".\"a_uses\"", "\"dump_unmade\".\"z_kept\"")},
      {"of_view", dump_row_type_outside("\"s\"", "\"dump_unmade\".\"of_view\"", "\"dump_unmade\".\"shown\"")},
      {"checked",
       dump_function_unmade("the check \"pos_check1\" of the domain dump_unmade.pos", "dump_unmade.positive(integer)")},
      {"close", dump_function_unmade("the check \"close_to_one_check\" of the domain dump_unmade.close_to_one",
                                     "dump_unmade.near(integer, integer)")},
      {"doubled",
       dump_function_unmade("the generated column \"w\" of \"dump_unmade\".\"doubled\"", "dump_unmade.twice(integer)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto target = chosen_dump_target(std::string(c.table) + ".sql");
    auto a = dump_to(s, table_path("dump_unmade", c.table), target).answer.get();
    EXPECT_EQ(kind_of(a), "Internal");
    EXPECT_EQ(message_of(a), c.message);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(part_file_left(target));
  }
}

TEST_F(PgDump, TheRestoredNumberingGoesOnPastRowsItsSequenceFallsShortOf) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"),
                    "-c 'drop schema if exists dump_unread cascade' -c 'create schema dump_unread' -c 'create table "
                    "dump_unread.t(id int generated always as identity primary key, v text)' -c \"insert into "
                    "dump_unread.t(v) values ('a'), ('b'), ('c')\" -c 'delete from dump_unread.t where id = 3' -c "
                    "'create table dump_unread.u(id int generated by default as identity primary key, v text)' -c "
                    "\"insert into dump_unread.u(v) values ('a')\" -c \"insert into dump_unread.u values (9, 'b')\" "
                    "-c 'create sequence dump_unread.shared' -c 'create table dump_unread.b_early(id int primary key "
                    "default nextval($$dump_unread.shared$$))' -c 'create table dump_unread.a_late(id int primary key "
                    "default nextval($$dump_unread.shared$$))' -c 'insert into dump_unread.b_early select from "
                    "generate_series(1, 3)' -c 'insert into dump_unread.a_late select from generate_series(1, 2)' "
                    "-c 'grant usage on schema dump_unread to " +
                        user +
                        "' -c 'grant select on dump_unread.t, dump_unread.u, dump_unread.u_id_seq, dump_unread.a_late, "
                        "dump_unread.b_early to " +
                        user + "'"),
            0);
  auto target = chosen_dump_target("unread.sql");
  auto run = dump_to(s, schema_path("dump_unread"), target);
  ASSERT_TRUE(dump_report_of(run.answer.get()));

  std::string fresh = "qv_dump_unread";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  EXPECT_EQ(
      psql_in(fresh,
              "-f " + write_script(
                          "next.sql",
                          "do $$ begin\n"
                          "  insert into dump_unread.t(v) values ('next');\n"
                          "  insert into dump_unread.u(v) values ('next');\n"
                          "  insert into dump_unread.a_late default values;\n"
                          "  insert into dump_unread.b_early default values;\n"
                          "  if (select string_agg(id || v, ',' order by id) from dump_unread.t)"
                          " <> '1a,2b,3next' or (select string_agg(id || v, ',' order by id) "
                          "from dump_unread.u) <> '1a,9b,10next' or (select string_agg(id::text, ',' order by id) from "
                          "dump_unread.a_late) <> '4,5,6' or (select string_agg(id::text, ',' "
                          "order by id) from dump_unread.b_early) <> '1,2,3,7'\n"
                          "  then raise exception 'numbered otherwise'; end if;\n"
                          "end $$;\n")),
      0)
      << file_text(target);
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

// The server ends the connection while the second table's rows are read,
// some of them already in the file: the dump says it failed, and neither
// the file nor a part of it is left to look like a dump.
TEST_F(PgDump, AConnectionThatEndsMidDumpLeavesNoFile) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop schema if exists dump_cut cascade");
  run_sql(s, "create schema dump_cut");
  run_sql(s, "create table dump_cut.a_first as select g as n from generate_series(1, 5) g");
  run_sql(s, "create table dump_cut.b_second as select g as n from generate_series(1, 20000) g");
  // The backend reading the second table ends itself at its 15,000th row.
  run_sql(s,
          "create function dump_cut.end_at(n int) returns boolean language plpgsql as $$ begin if n = 15000 then "
          "perform pg_terminate_backend(pg_backend_pid()); end if; return true; end $$");
  run_sql(s, "alter table dump_cut.b_second enable row level security");
  run_sql(s, "alter table dump_cut.b_second force row level security");
  run_sql(s, "create policy end_there on dump_cut.b_second using (dump_cut.end_at(n))");
  // Once onto a new name, once over an older file, which must stay whole.
  for (bool older : {false, true}) {
    std::string ds = open_pg();
    ASSERT_FALSE(ds.empty());
    auto target = chosen_dump_target(older ? "over.sql" : "cut.sql");
    if (older) std::ofstream(target) << "an older file";
    auto run = dump_to(ds, schema_path("dump_cut"), target);
    auto a = run.answer.get();
    EXPECT_NE(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
    EXPECT_NE(message_of(a).find("the server went away"), std::string::npos) << message_of(a);
    if (older) EXPECT_EQ(file_text(target), "an older file");
    else EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(part_file_left(target));
    EXPECT_TRUE(sessions->request_ids().empty());
  }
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

namespace {

// Tables whose every column the server numbers (always and by default),
// one of them with a number deleted since: the schema's dump restores each
// with its rows, and the next number given is the one the source gives.
TEST_F(PgDump, TablesOfOnlyNumberedColumnsReplayWithTheirRows) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  ASSERT_EQ(
      psql_in(pg("PGT_DATABASE"),
              "-f " + write_script("numbered_only.sql",
                                   "drop schema if exists dump_numbered cascade;\n"
                                   "create schema dump_numbered;\n"
                                   "create table dump_numbered.tickets (id bigint generated always as identity "
                                   "primary key);\n"
                                   "insert into dump_numbered.tickets default values;\n"
                                   "insert into dump_numbered.tickets default values;\n"
                                   "insert into dump_numbered.tickets default values;\n"
                                   "delete from dump_numbered.tickets where id = 3;\n"
                                   "create table dump_numbered.stamps (n int generated by default as identity "
                                   "(start with 10 increment by 10));\n"
                                   "insert into dump_numbered.stamps default values;\n"
                                   "grant usage on schema dump_numbered to " +
                                       user + ";\ngrant select on all tables in schema dump_numbered to " + user +
                                       ";\ngrant select on all sequences in schema dump_numbered to " + user + ";\n")),
      0);
  auto target = chosen_dump_target("numbered_only.sql");
  auto report = dump_report_of(dump_to(s, schema_path("dump_numbered"), target).answer.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->tables, 2u);
  EXPECT_EQ(report->rows, 3u);

  std::string fresh = "qv_dump_numbered";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  auto rows = write_script("numbered_rows.sql",
                           "select string_agg(id::text, ',' order by id) from dump_numbered.tickets;\n"
                           "select string_agg(n::text, ',' order by n) from dump_numbered.stamps;\n");
  auto source = psql_rows(pg("PGT_DATABASE"), rows);
  EXPECT_EQ(source, "1,2\n10\n");
  EXPECT_EQ(psql_rows(fresh, rows), source) << file_text(target);
  auto next = write_script("numbered_next.sql",
                           "insert into dump_numbered.tickets default values returning id;\n"
                           "insert into dump_numbered.stamps default values returning n;\n");
  EXPECT_EQ(psql_rows(fresh, next), "4\n20\n") << file_text(target);
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

// A partitioned table whose name sorts after its partitions, with a key, a
// default partition and a partition partitioned again: dumped with its
// schema and dumped alone, the file restores the same tree of partitions,
// each row in the partition it was in, and the parent reads every row once.
TEST_F(PgDump, APartitionedTableReplaysWithItsPartitions) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  ASSERT_EQ(
      psql_in(pg("PGT_DATABASE"),
              "-f " + write_script("partitioned.sql",
                                   "drop schema if exists dump_parts cascade;\n"
                                   "create schema dump_parts;\n"
                                   "set search_path = dump_parts;\n"
                                   "create table z_events (id int, at date not null, kind text, primary key (id, at)) "
                                   "partition by range (at);\n"
                                   "create table a_2024 partition of z_events for values from ('2024-01-01') to "
                                   "('2025-01-01');\n"
                                   "create table \"A 2025\" partition of z_events for values from ('2025-01-01') to "
                                   "('2026-01-01') partition by range (at);\n"
                                   "create table a_2025_h1 partition of \"A 2025\" for values from ('2025-01-01') to "
                                   "('2025-03-01');\n"
                                   "create table a_2025_rest partition of \"A 2025\" default;\n"
                                   "create unlogged table a_other partition of z_events default;\n"
                                   "create index z_events_kind on z_events (kind);\n"
                                   "create index a_2024_at on a_2024 (at desc);\n"
                                   "insert into z_events values (1, '2024-05-05', 'x'), (2, '2025-02-02', 'x'), "
                                   "(3, '2025-03-03', 'y'), (4, '2025-04-04', null), (5, '1999-01-01', 'z');\n"
                                   "grant usage on schema dump_parts to " +
                                       user + ";\ngrant select on all tables in schema dump_parts to " + user + ";\n")),
      0);
  auto each =
      write_script("parts_rows.sql",
                   "select tableoid::regclass, t::text from dump_parts.z_events t order by id;\n"
                   "select relid::regclass, parentrelid::regclass, level, "
                   "pg_get_expr(c.relpartbound, c.oid), pg_get_partkeydef(c.oid) from pg_partition_tree("
                   "'dump_parts.z_events') join pg_class c on c.oid = relid order by level, relid::regclass::text;\n"
                   "select pg_get_constraintdef(oid) from pg_constraint where conrelid = "
                   "'dump_parts.z_events'::regclass;\n"
                   "select c.relname, c.relpersistence, pg_get_indexdef(i.indexrelid) from pg_partition_tree("
                   "'dump_parts.z_events') t join pg_class c on c.oid = t.relid left join pg_index i on i.indrelid = "
                   "t.relid order by 1, 3;\n");
  auto source = psql_rows(pg("PGT_DATABASE"), each);
  EXPECT_NE(source.find("dump_parts.a_2025_h1|(2,2025-02-02,x)"), std::string::npos) << source;
  for (const auto& path : {schema_path("dump_parts"), table_path("dump_parts", "z_events")}) {
    SCOPED_TRACE(path.value.size());
    auto target = chosen_dump_target("parts" + std::to_string(path.value.size()) + ".sql");
    auto report = dump_report_of(dump_to(s, path, target).answer.get());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->tables, 6u);
    EXPECT_EQ(report->rows, 5u);
    std::string fresh = "qv_dump_parts";
    ASSERT_TRUE(make_fresh_database(fresh));
    ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
    EXPECT_EQ(psql_rows(fresh, each), source) << file_text(target);
    EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
  }
}

// Defaults: a serial column's numbering past a number deleted since, a
// sequence of a schema of its own, a text, an expression of the server's
// functions and a value of an enum of the database's own; checks and a
// unique key. Restored, a row given no values gets the values the source
// gives its next row, and the keys hold; a default or a check calling a
// function of the database's own is left out, as the dump carries no
// functions, and so is a check the source's rows break.
TEST_F(PgDump, DefaultsChecksAndUniqueKeysReplay) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  ASSERT_EQ(
      psql_in(
          pg("PGT_DATABASE"),
          "-f " +
              write_script(
                  "defaults.sql",
                  "drop schema if exists dump_defaults cascade;\n"
                  "drop schema if exists \"Seq Home\" cascade;\n"
                  "create schema dump_defaults;\n"
                  "create schema \"Seq Home\";\n"
                  "create type dump_defaults.mood as enum ('sad', 'o''k');\n"
                  "create function dump_defaults.seven() returns int language sql as 'select 7';\n"
                  "create sequence \"Seq Home\".\"Big N\" start with 1000 increment by -10 minvalue 1 maxvalue 1000;\n"
                  "create table dump_defaults.orders (id serial primary key, big bigint not null default "
                  "nextval('\"Seq Home\".\"Big N\"'), label text default 'it''s', day_of int default "
                  "length(repeat('x', 3)) + 1, m dump_defaults.mood default 'o''k', own int default "
                  "dump_defaults.seven());\n"
                  "insert into dump_defaults.orders (label) values ('a'), ('b'), ('gone');\n"
                  "delete from dump_defaults.orders where label = 'gone';\n"
                  "alter table dump_defaults.orders add check (day_of > 0), add constraint \"Label "
                  "Once\" unique (label), add constraint own_check check (dump_defaults.seven() > id), "
                  "add constraint late check (label <> 'a') not valid;\n"
                  "grant usage on schema dump_defaults, \"Seq Home\" to " +
                      user + ";\ngrant select on all tables in schema dump_defaults to " + user +
                      ";\ngrant select on all sequences in schema dump_defaults, \"Seq Home\" to " + user + ";\n")),
      0);
  auto target = chosen_dump_target("defaults.sql");
  ASSERT_TRUE(dump_report_of(dump_to(s, schema_path("dump_defaults"), target).answer.get()));
  std::string fresh = "qv_dump_defaults";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  auto next = write_script("defaults_next.sql",
                           "insert into dump_defaults.orders default values returning id, big, label, day_of, m;\n"
                           "select t::text from dump_defaults.orders t where own is null order by id;\n");
  auto restored = psql_rows(fresh, next);
  EXPECT_EQ(restored, "4|970|it's|4|o'k\n(4,970,it's,4,o'k,)\n") << file_text(target);
  // The source gives its next row the same values (and its own default).
  EXPECT_EQ(psql_rows(pg("PGT_DATABASE"), next), "4|970|it's|4|o'k\n") << restored;
  // The checks and the unique key hold there, but for the check the
  // source's rows break and the one calling the database's own function.
  auto keys = write_script("defaults_keys.sql",
                           "select conname, pg_get_constraintdef(oid) from pg_constraint where conrelid = "
                           "'dump_defaults.orders'::regclass and conname not in ('late', 'own_check') order by 1;\n"
                           "select count(*) from pg_constraint where conrelid = 'dump_defaults.orders'::regclass;\n");
  auto source_keys = psql_rows(pg("PGT_DATABASE"), keys);
  EXPECT_NE(source_keys.find("Label Once|UNIQUE (label)"), std::string::npos) << source_keys;
  EXPECT_NE(source_keys.find("orders_day_of_check|CHECK ((day_of > 0))"), std::string::npos) << source_keys;
  EXPECT_EQ(psql_rows(fresh, keys), source_keys.substr(0, source_keys.rfind("5\n")) + "3\n") << file_text(target);
  EXPECT_NE(psql_in(fresh, "-c \"insert into dump_defaults.orders (label) values ('a')\""), 0);
  EXPECT_NE(psql_in(fresh, "-c \"insert into dump_defaults.orders (label, day_of) values ('z', 0)\""), 0);
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

// Keys between tables named against the order a dump writes them (a child
// before its parent, two tables pointing at each other, a table pointing at
// itself, a key on a unique index rather than a constraint), and indexes of
// other kinds than a key's: restored, psql describes the same keys and
// indexes as on the source, and the keys hold.
TEST_F(PgDump, ForeignKeysAndIndexesReplayWhateverTheTablesOrder) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  ASSERT_EQ(
      psql_in(pg("PGT_DATABASE"),
              "-f " + write_script(
                          "keys.sql",
                          "drop schema if exists dump_keys cascade;\ncreate schema dump_keys;\n"
                          "set search_path = dump_keys, public;\n"
                          "create table z_parent (id int constraint \"Parent Key\" primary key, code text not null);\n"
                          "create unique index z_parent_code on z_parent (lower(code));\n"
                          "create unique index z_parent_code_plain on z_parent (code);\n"
                          "create table a_child (id int primary key, parent int references z_parent on delete "
                          "cascade, code text, up int references a_child (id));\n"
                          "alter table a_child add constraint by_code foreign key (code) references z_parent (code);\n"
                          "create index a_child_parent on a_child (parent) where parent is not null;\n"
                          "create extension if not exists btree_gist;\n"
                          "create extension if not exists pg_trgm;\n"
                          "create table m_booked (room int, during int4range, note text, exclude using gist (room "
                          "with =, during with &&));\n"
                          "create index m_booked_note on m_booked using gin (note gin_trgm_ops);\n"
                          "insert into m_booked values (1, '[1,5)', 'quiet'), (1, '[5,9)', 'loud');\n"
                          "create table m_one (id int primary key, other int);\n"
                          "create table m_two (id int primary key, one int references m_one);\n"
                          "alter table m_one add constraint \"To Two\" foreign key (other) references m_two "
                          "deferrable initially deferred;\n"
                          "insert into z_parent values (1, 'A'), (2, 'B');\n"
                          "insert into a_child values (10, 1, 'A', null), (11, 2, 'B', 10), (12, null, null, 10);\n"
                          "insert into m_one values (1, null);\ninsert into m_two values (5, 1);\n"
                          "update m_one set other = 5;\n"
                          "alter table a_child add constraint late foreign key (id) references z_parent not valid;\n"
                          "grant usage on schema dump_keys to " +
                              user + ";\ngrant select on all tables in schema dump_keys to " + user + ";\n")),
      0);
  auto target = chosen_dump_target("keys.sql");
  ASSERT_TRUE(dump_report_of(dump_to(s, schema_path("dump_keys"), target).answer.get()));
  std::string fresh = "qv_dump_keys";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  auto shape = write_script(
      "keys_shape.sql",
      "select conrelid::regclass, conname, pg_get_constraintdef(oid), convalidated from pg_constraint where "
      "connamespace = 'dump_keys'::regnamespace order by 1::text, 2;\n"
      "select indexname, indexdef from pg_indexes where schemaname = 'dump_keys' order by 1;\n"
      "select t::text from dump_keys.a_child t order by id;\n");
  auto source = psql_rows(pg("PGT_DATABASE"), shape);
  EXPECT_NE(source.find("by_code|FOREIGN KEY (code) REFERENCES dump_keys.z_parent(code)"), std::string::npos) << source;
  EXPECT_EQ(psql_rows(fresh, shape), source) << file_text(target);
  // The keys hold: a row pointing at no parent is refused, and a parent's
  // removal takes its children.
  EXPECT_NE(psql_in(fresh, "-c 'insert into dump_keys.a_child values (1, 9, null, null)'"), 0);
  EXPECT_NE(psql_in(fresh, "-c 'insert into dump_keys.a_child values (1, null, null, 99)'"), 0);
  EXPECT_NE(psql_in(fresh, "-c 'insert into dump_keys.a_child values (3, null, null, null)'"), 0) << "late";
  EXPECT_NE(psql_in(fresh, "-c \"insert into dump_keys.z_parent values (3, 'a')\""), 0) << "the expression index";
  EXPECT_NE(psql_in(fresh, "-c \"insert into dump_keys.m_booked values (1, '[4,6)', null)\""), 0) << "exclusion";
  ASSERT_EQ(psql_in(fresh, "-c 'delete from dump_keys.z_parent where id = 2'"), 0);
  auto left = write_script("keys_left.sql", "select id from dump_keys.a_child order by id;\n");
  EXPECT_EQ(psql_rows(fresh, left), "10\n12\n");
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

// Views reading views named before them, a materialised view and a view
// with a check option come back after the rows, reading what they read on
// the source; a view the file could not make (it reads a table outside the
// dump, or a function of the database's own) is left out, and so is a view
// reading it.
TEST_F(PgDump, ViewsReplayAfterWhatTheyRead) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  const std::string user = pg("PGT_USER");
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"),
                    "-f " + write_script(
                                "views.sql",
                                "drop schema if exists dump_views cascade;\ndrop schema if exists dump_views_out "
                                "cascade;\ncreate schema dump_views;\ncreate schema dump_views_out;\n"
                                "create table dump_views_out.elsewhere (x int);\n"
                                "set search_path = dump_views;\n"
                                "create function own() returns int language sql as 'select 1';\n"
                                "create table m_base (id int primary key, kind text);\n"
                                "insert into m_base values (1, 'a'), (2, 'b'), (3, 'a');\n"
                                "create view z_mid as select id, kind from m_base where kind = 'a';\n"
                                "create view a_top (n) as select count(*) from z_mid;\n"
                                "create materialized view b_seen as select kind, max(id) as last from m_base group by "
                                "kind;\n"
                                "create materialized view b_later as select 1 as one with no data;\n"
                                "create view \"C checked\" as select * from m_base where id > 1 with local check "
                                "option;\n"
                                "create view d_out as select x from dump_views_out.elsewhere;\n"
                                "create view e_on_out as select * from d_out;\n"
                                "create view f_own as select own() as one;\n"
                                "grant usage on schema dump_views to " +
                                    user + ";\ngrant select on all tables in schema dump_views to " + user + ";\n")),
            0);
  auto target = chosen_dump_target("views.sql");
  ASSERT_TRUE(dump_report_of(dump_to(s, schema_path("dump_views"), target).answer.get()));
  std::string fresh = "qv_dump_views";
  ASSERT_TRUE(make_fresh_database(fresh));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  auto shape =
      write_script("views_shape.sql",
                   "select relname, relkind, relispopulated, reloptions, pg_get_viewdef(oid) from pg_class where "
                   "relnamespace = 'dump_views'::regnamespace and relkind in ('v', 'm') and relname not in "
                   "('d_out', 'e_on_out', 'f_own') order by 1;\n"
                   "select n from dump_views.a_top;\nselect * from dump_views.b_seen order by 1;\n");
  auto source = psql_rows(pg("PGT_DATABASE"), shape);
  EXPECT_NE(source.find("C checked|v|t|{check_option=local}|"), std::string::npos) << source;
  EXPECT_EQ(psql_rows(fresh, shape), source) << file_text(target);
  auto left = write_script("views_left.sql",
                           "select count(*) from pg_class where relname in ('d_out', 'e_on_out', 'f_own');\n");
  EXPECT_EQ(psql_rows(fresh, left), "0\n");
  EXPECT_NE(psql_in(fresh, "-c \"insert into dump_views.\\\"C checked\\\" values (0, 'z')\""), 0) << "check option";
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}

}  // namespace

// A database of three schemas whose tables point at each other across them,
// with names holding quotes, capitals and line ends, arrays of composites of
// composites and enums, domains over domains, ranges and multiranges,
// dropped columns, identity and serial columns and a partitioned table:
// restored by psql into an empty database, it is the source as Debian's
// pg_dump reads each of them, structure and rows.
TEST_F(PgDump, ADatabaseOfHardSchemasReplaysAsPgDumpReadsIt) {
  const std::string source = "qv_dump_hard_src", fresh = "qv_dump_hard";
  ASSERT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database if exists " + source + "' -c 'create database " + source +
                                            " owner " + pg("PGT_USER") + "'"),
            0);
  ASSERT_TRUE(make_fresh_database(fresh));
  std::string s = open_session(save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") +
                                        R"(,"database":")" + source + R"(","username":")" + pg("PGT_USER") + "\"",
                                    R"({"password":")" + pg("PGT_PASSWORD") + "\"}"));
  ASSERT_FALSE(s.empty());
  const std::string odd = "\"odd \"\"q\"\"\nline\"", order = "\"Sales\".\"Order \"\"X\"\"\"", note = "\"Note\nLine\"";
  for (const std::string& sql : std::vector<std::string>{
           "create schema \"Sales\"",
           "create schema " + odd,
           "create schema stock",
           "create type stock.\"Mood\" as enum ('sad', 'o''k', 'a \"b\"', 'x,y{z}')",
           "create type stock.pt as (x int, label text, m stock.\"Mood\")",
           "create type stock.wrap as (inner_pt stock.pt, tags text[])",
           "create domain stock.pos as int check (value > 0)",
           "create domain stock.small_pos as stock.pos check (value < 1000)",
           "create domain stock.code as text collate \"C\" not null check (value ~ '^[A-Z]')",
           "create type stock.frange as range (subtype = float8)",
           "create table stock.items (id int generated always as identity (start with 10 increment by 3) primary "
           "key, sku stock.code, qty stock.small_pos, wraps stock.wrap[], pts stock.pt[], r int4range, mr "
           "int4multirange, fr stock.frange, moods stock.\"Mood\"[], dropped_me text, twice int generated always as "
           "(qty * 2) stored, name text collate \"C\")",
           "alter table stock.items drop column dropped_me",
           "insert into stock.items (sku, qty, wraps, pts, r, mr, fr, moods, name) values ('A1', 5, "
           "array[row(row(1, 'a\"b\\c,d', 'a \"b\"')::stock.pt, '{\"x y\",\"NULL\",null}')::stock.wrap, null], "
           "array[row(null, null, null)::stock.pt, row(2, '', 'x,y{z}')::stock.pt], 'empty', '{[1,3), [5,7]}', "
           "'(,1.5]', '{sad,\"a \\\"b\\\"\"}', 'Zed'), ('B2', 999, '{}', null, '[,)', '{}', 'empty', null, "
           "E'new\\nline')",
           "create table " + order + " (\"Id\" serial primary key, item_id int references stock.items (id), " + note +
               " text check (length(" + note + ") < 100))",
           "insert into " + order + " (item_id, " + note + ") values (10, 'first'), (13, E'q''\\\\')",
           "create table stock.back_ref (id int primary key, order_id int references " + order +
               " (\"Id\") on delete cascade)",
           "insert into stock.back_ref values (1, 1)",
           "create table " + odd + ".\"T\" (a int, b text default 'x', c bigint generated by default as identity)",
           "insert into " + odd + ".\"T\" (a) values (1), (2)",
           "alter table " + odd + ".\"T\" drop column a",
           "create table stock.events (id bigint generated by default as identity, at date not null, v text) "
           "partition by range (at)",
           "create table stock.events_2024 partition of stock.events for values from ('2024-01-01') to "
           "('2025-01-01')",
           "create table stock.events_rest partition of stock.events default",
           "insert into stock.events (at, v) values ('2024-05-05', 'in'), ('2030-01-01', 'rest')",
       })
    run_sql(s, sql);

  auto target = chosen_dump_target("hard.sql");
  ASSERT_TRUE(dump_report_of(dump_to(s, ObjectPath{{source}}, target).answer.get()));
  ASSERT_EQ(psql_in(fresh, "-f " + target.string()), 0) << file_text(target);
  // pg_dump's own text of each database, but for the lines that restrict
  // psql's meta-commands with a key of its own each time.
  auto pg_dump_of = [&](const std::string& database) {
    auto out = folder / (database + ".pg_dump");
    std::string cmd = "PGPASSWORD=" + pgtest::fact("PGT_SUPERPASS") + " pg_dump --no-owner --no-privileges -h " +
                      pgtest::fact("PGT_SOCKET_DIR") + " -p " + pgtest::fact("PGT_PORT") + " -U " +
                      pgtest::fact("PGT_SUPERUSER") + " -d " + database +
                      " | grep -v '^\\\\restrict \\|^\\\\unrestrict ' >" + out.string();
    return std::system(cmd.c_str()) == 0 ? file_text(out) : "pg_dump failed";
  };
  auto was = pg_dump_of(source);
  EXPECT_NE(was.find("OWNED BY \"Sales\".\"Order \"\"X\"\"\".\"Id\""), std::string::npos) << was;
  EXPECT_EQ(pg_dump_of(fresh), was) << file_text(target);
  EXPECT_EQ(psql_in(pg("PGT_DATABASE"), "-c 'drop database " + fresh + "'"), 0);
}
