// Round trips on the test PostgreSQL cluster and on SQLite files: CSV out
// and back in, a dump restored by psql and by sqlite3 into a new database,
// an INSERT script run by the server's own client, and copies from
// PostgreSQL into SQLite and back; every time the rows compare equal with
// the table they came from, or the copy is refused before it writes,
// naming the column.
#include "pg_fixture.h"
#include "round_trip_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PgRoundTrips : public RoundTripFixture<PostgresStatementCommands> {
 protected:
  static ObjectPath lite_table(const std::string& table) { return ObjectPath{{"main", table}}; }

  void lite_kinds(const std::string& session, const std::string& table, bool filled = true,
                  const std::string& shape = kSqliteKinds) {
    run_sql(session, "drop table if exists " + table);
    run_sql(session, "create table " + table + " " + shape);
    if (filled)
      run_sql(session, "insert into " + table + " (" + kRoundTripColumns + ") values " +
                           round_trip_rows(kSqliteRoundTripText, "x'00ff5c27c4'", "x''", "1", "0", ""));
  }

  // psql as the test login on `database`, running `file`; its output in `out`.
  int psql_file(const std::string& database, const std::filesystem::path& file, std::string* out) {
    return shell_run("PGPASSWORD=" + pg("PGT_PASSWORD") + " psql -X -q -v ON_ERROR_STOP=1 -h " + pg("PGT_HOST") +
                         " -p " + pg("PGT_PORT") + " -U " + pg("PGT_USER") + " -d " + database + " -f " + file.string(),
                     out);
  }
  // A new database of the cluster, owned by the test login, opened as a session.
  std::string pg_database(const std::string& name) {
    EXPECT_EQ(pgtest::psql_superuser("-c 'create database " + name + " owner " + pg("PGT_USER") + "'"), 0);
    std::string id = save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") +
                              R"(,"database":")" + name + R"(","username":")" + pg("PGT_USER") + "\"",
                          R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
    return open_session(id);
  }
};

TEST_F(PgRoundTrips, CsvOutAndBackInOnPostgresAndSqlite) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  pg_kinds(pg_s, "rt_csv");
  pg_kinds(pg_s, "rt_csv_back", false);
  auto file = export_file(pg_s, "select * from rt_csv", "rt_csv.csv", "csv");
  // psql's own CSV reads the same way: "" is the empty text, an empty field NULL.
  EXPECT_NE(file_text(file).find(",\"\",t,\\x00ff5c27c4,"), std::string::npos) << file_text(file);
  expect_ok(load_file(pg_s, pg_table("rt_csv_back"), file, 12), "load");
  EXPECT_EQ(differences(pg_s, pg_table("rt_csv"), pg_s, pg_table("rt_csv_back")), "[]");
  EXPECT_EQ(first_cell(pg_s, "select count(*) from rt_csv_back where empty = '' and bin = '\\x00ff5c27c4'"), "1");

  std::string lite = open_file("sqlite", folder / "rt_csv.sqlite");
  lite_kinds(lite, "rt_csv");
  lite_kinds(lite, "rt_csv_back", false);
  auto lite_file = export_file(lite, "select * from rt_csv", "rt_csv_lite.csv", "csv");
  expect_ok(load_file(lite, lite_table("rt_csv_back"), lite_file, 12), "load");
  EXPECT_EQ(differences(lite, lite_table("rt_csv"), lite, lite_table("rt_csv_back")), "[]");
  // The blob comes back as a blob, the empty text as the empty text.
  EXPECT_EQ(first_cell(lite, "select typeof(bin) || ' ' || typeof(empty) from rt_csv_back where id = 1"), "blob text");
}

// A CSV psql itself writes, larger than the load's 1 MiB window and made of
// quoted fields over several lines (LF and CR LF inside them), doubled
// quotes, empty texts, NULLs and text of two-, three- and four-byte
// characters, so that window edges fall inside them: loaded back, psql
// writes the table out again byte for byte as it wrote the file.
TEST_F(PgRoundTrips, ACsvWrittenByPsqlLoadsBackAsPsqlWroteIt) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  const auto file = chosen_path("rt_psql.csv");
  const auto back = folder / "rt_psql_back.csv";
  const auto script = folder / "rt_psql.sql";
  std::ofstream(script, std::ios::binary)
      << "\\encoding UTF8\n"
         "drop table if exists rt_psql; drop table if exists rt_psql_back;\n"
         "create table rt_psql (id int primary key, body text, note text);\n"
         "create table rt_psql_back (like rt_psql including all);\n"
         "insert into rt_psql select g,\n"
         "  case when g % 11 = 0 then null when g % 7 = 0 then ''\n"
         "       else repeat('ä€𝄞,\"', g % 5 + 1) || E'\\n' || repeat('ж', g % 17) || E'\\r\\nx' end,\n"
         "  case when g % 13 = 0 then null when g % 3 = 0 then '' else 'ñ' || g end\n"
         "from generate_series(1, 40000) g;\n"
         "\\copy (select * from rt_psql order by id) to '"
      << file.string() << "' csv header\n";
  std::string out;
  ASSERT_EQ(psql_file(pg("PGT_DATABASE"), script, &out), 0) << out;
  const std::string written = file_text(file);
  ASSERT_GT(written.size(), std::size_t{2} << 20);  // past the second window
  // The first window ends inside a quoted field, within a three-byte character.
  ASSERT_EQ(static_cast<unsigned char>(written[std::size_t{1} << 20]) & 0xC0, 0x80);

  expect_ok(load_file(pg_s, pg_table("rt_psql_back"), file, 3), "load");
  std::ofstream(script, std::ios::binary)
      << "\\encoding UTF8\n\\copy (select * from rt_psql_back order by id) to '" << back.string() << "' csv header\n";
  ASSERT_EQ(psql_file(pg("PGT_DATABASE"), script, &out), 0) << out;
  EXPECT_TRUE(file_text(back) == written) << "psql writes the loaded table otherwise";
  EXPECT_EQ(first_cell(pg_s,
                       "select count(*) filter (where body is null) || ' ' || count(*) filter (where body = '') "
                       "|| ' ' || count(*) from rt_psql_back"),
            "3636 5195 40000");
}

TEST_F(PgRoundTrips, DumpsRestoredByTheServersOwnClientIntoANewDatabase) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  pg_kinds(pg_s, "rt_dump");
  auto dump = dump_file(pg_s, pg_table("rt_dump"), "rt_dump.sql");
  std::string restored = pg_database("rt_restored");
  std::string out;
  ASSERT_EQ(psql_file("rt_restored", dump, &out), 0) << out << file_text(dump);
  EXPECT_EQ(differences(pg_s, pg_table("rt_dump"), restored, pg_table("rt_dump", "rt_restored")), "[]");

  std::string lite = open_file("sqlite", folder / "rt_dump.sqlite");
  lite_kinds(lite, "rt_dump");
  auto lite_dump = dump_file(lite, ObjectPath{{"main", "rt_dump"}}, "rt_dump_lite.sql");
  auto fresh = folder / "rt_dump_restored.sqlite";
  ASSERT_EQ(shell_run("sqlite3 " + fresh.string() + " < " + lite_dump.string(), &out), 0) << out;
  std::string back = open_file("sqlite", fresh, false);
  EXPECT_EQ(differences(lite, lite_table("rt_dump"), back, lite_table("rt_dump")), "[]");
}

TEST_F(PgRoundTrips, InsertScriptsRunByTheServersOwnClient) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  pg_kinds(pg_s, "rt_script");
  auto script = export_file(pg_s, "select * from rt_script", "rt_script.sql", "insertScript");
  run_sql(pg_s, "drop table if exists rt_script_was");
  run_sql(pg_s, "alter table rt_script rename to rt_script_was");
  pg_kinds(pg_s, "rt_script", false);
  std::string out;
  ASSERT_EQ(psql_file(pg("PGT_DATABASE"), script, &out), 0) << out << file_text(script);
  EXPECT_EQ(differences(pg_s, pg_table("rt_script_was"), pg_s, pg_table("rt_script")), "[]");

  std::string lite = open_file("sqlite", folder / "rt_script.sqlite");
  lite_kinds(lite, "rt_script");
  auto lite_script = export_file(lite, "select * from rt_script", "rt_script_lite.sql", "insertScript");
  run_sql(lite, "alter table rt_script rename to rt_script_was");
  lite_kinds(lite, "rt_script", false);
  ASSERT_EQ(shell_run("sqlite3 " + (folder / "rt_script.sqlite").string() + " < " + lite_script.string(), &out), 0)
      << out << file_text(lite_script);
  EXPECT_EQ(differences(lite, lite_table("rt_script_was"), lite, lite_table("rt_script")), "[]");
  EXPECT_EQ(first_cell(lite, "select typeof(bin) from rt_script where id = 1"), "blob");
}

// SQLite keeps a class per value: a column of no declared type, a NUMERIC
// and a TEXT column of a plain table and a STRICT table's ANY column hold
// integers, reals, texts and blobs side by side. Their insert scripts, run
// by the sqlite3 shell, give back each value of its class, as the shell's
// typeof() and quote() read them.
TEST_F(PgRoundTrips, ASqliteInsertScriptKeepsEachValuesClass) {
  auto file = folder / "rt_classes.sqlite";
  std::string lite = open_file("sqlite", file);
  run_sql(lite, "create table rt_loose (id integer primary key, v, n numeric, t text)");
  run_sql(lite, "create table rt_strict (id integer primary key, a any) strict");
  run_sql(lite,
          "insert into rt_loose values (1, 42, 1, x'5c78'), (2, 0.5, 2.5, 'x'), (3, '42', 'x', '7'), (4, x'00ff', "
          "x'01', x''), (5, null, null, null), (6, -0.0, '7.0', '\\x00'), (7, 'x''y' || char(13, 10), "
          "9223372036854775807, 1e300), (8, '\\x00ff', x'5c7830306666', '')");
  run_sql(lite, "insert into rt_strict select id, v from rt_loose");
  const std::string each =
      "select id, typeof(v), quote(v), typeof(n), quote(n), typeof(t), quote(t) from rt_loose order by id; select "
      "id, typeof(a), quote(a) from rt_strict order by id;";
  std::string source;
  ASSERT_EQ(shell_run("sqlite3 " + file.string() + " '" + each + "'", &source), 0);
  ASSERT_NE(source.find("4|blob|X'00FF'|blob|X'01'|blob|X''"), std::string::npos) << source;
  // The statement as a person leaves it in the console: a terminator and a
  // comment after it, or a comment of its own to the end of its line.
  auto loose = export_file(lite, "select * from rt_loose; -- every row", "rt_loose.sql", "insertScript");
  auto strict = export_file(lite, "/* all */ select * from rt_strict -- and no more", "rt_strict.sql", "insertScript");
  run_sql(lite, "delete from rt_loose");
  run_sql(lite, "delete from rt_strict");
  std::string out;
  for (const auto& script : {loose, strict})
    ASSERT_EQ(shell_run("sqlite3 -bail " + file.string() + " < " + script.string(), &out), 0)
        << out << file_text(script);
  std::string back;
  ASSERT_EQ(shell_run("sqlite3 " + file.string() + " '" + each + "'", &back), 0);
  EXPECT_EQ(back, source) << file_text(loose) << file_text(strict);
}

// Over to SQLite and back: the truth values as 1 and 0, the blob as bytes,
// the moment with a zone as its UTC text, and back again as they were.
TEST_F(PgRoundTrips, CopiedIntoSqliteAndBack) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  pg_kinds(pg_s, "rt_copy");
  pg_kinds(pg_s, "rt_copy_back", false);
  std::string lite = open_file("sqlite", folder / "rt_copy.sqlite");
  lite_kinds(lite, "rt_copy", false);

  expect_ok(copy(pg_s, pg_table("rt_copy"), lite, lite_table("rt_copy")), "over");
  EXPECT_EQ(first_cell(lite,
                       "select typeof(bin) || ' ' || hex(bin) || ' ' || flag || ' ' || stamp_tz from rt_copy "
                       "where id = 1"),
            "blob 00FF5C27C4 1 2020-01-01 00:07:13.5");
  EXPECT_EQ(first_cell(lite, "select count(*) from rt_copy where flag"), "1");
  // The two kinds' rows compare equal by value.
  EXPECT_EQ(differences(pg_s, pg_table("rt_copy"), lite, lite_table("rt_copy")), "[]");
  expect_ok(copy(lite, lite_table("rt_copy"), pg_s, pg_table("rt_copy_back")), "back");
  EXPECT_EQ(differences(pg_s, pg_table("rt_copy"), pg_s, pg_table("rt_copy_back")), "[]");
}

// On a PostgreSQL database in New York's zone, an instant copied into a
// SQLite text column arrives as its clock in UTC, as the sqlite3 shell reads
// it, and is read back as that clock in UTC: psql reads every instant as it
// was, the two of the hour the clock goes back twice among them, and every
// wall clock as it was.
TEST_F(PgRoundTrips, ZonedMomentsComeBackThroughSqliteText) {
  const std::string db = "rt_zone_lite";
  std::string ny = pg_database_in_zone(db, "America/New_York");
  ASSERT_FALSE(ny.empty());
  ASSERT_NO_FATAL_FAILURE(zone_tables(ny, db, "zone_src", "zone_back"));
  auto file = folder / "rt_zone.sqlite";
  std::string lite = open_file("sqlite", file);
  run_sql(lite, "create table zone_mid (id integer primary key, instant text, wall text)");

  expect_ok(copy(ny, pg_table("zone_src", db), lite, lite_table("zone_mid")), "over");
  std::string mid;
  ASSERT_EQ(shell_run("sqlite3 -batch -noheader -separator '|' " + file.string() +
                          " 'select id, instant, wall from zone_mid order by id'",
                      &mid),
            0);
  EXPECT_EQ(mid,
            "1|2024-07-01 12:00:00|2024-07-01 12:00:00\n"
            "2|2024-11-03 05:30:00|2024-03-10 02:30:00\n"
            "3|2024-11-03 06:30:00|2024-11-03 01:30:00\n"
            "4|2024-01-15 23:59:59.123456|2024-01-15 23:59:59.123456\n"
            "5||\n");
  expect_ok(copy(lite, lite_table("zone_mid"), ny, pg_table("zone_back", db)), "back");
  EXPECT_EQ(psql_rows_in(db, "select * from zone_back order by id"), kZoneRows);
}

// Between two PostgreSQL databases whose zones differ (New York's and
// Kolkata's, half an hour off the hour), an instant copied into a timestamp
// arrives as its clock in UTC and a wall clock copied into a timestamptz as
// that clock in UTC, as a copy between two kinds writes them; copied back,
// psql reads every instant as it was, the two of the hour New York's clock
// goes back among them, which no clock of New York's could bring back apart.
TEST_F(PgRoundTrips, ZonedMomentsComeBackThroughAnotherDatabasesTimestamps) {
  const std::string db = "rt_zone_ny", other = "rt_zone_kol";
  std::string ny = pg_database_in_zone(db, "America/New_York");
  std::string kol = pg_database_in_zone(other, "Asia/Kolkata");
  ASSERT_FALSE(ny.empty());
  ASSERT_FALSE(kol.empty());
  ASSERT_NO_FATAL_FAILURE(zone_tables(ny, db, "zone_src", "zone_back"));
  ASSERT_TRUE(
      run_to_end(kol, "create table zone_mid (id integer primary key, instant timestamp(6), wall timestamptz)"));

  expect_ok(copy(ny, pg_table("zone_src", db), kol, pg_table("zone_mid", other)), "over");
  EXPECT_EQ(psql_rows_in(other, "select id, instant, wall at time zone 'UTC' from zone_mid order by id"),
            "1|2024-07-01 12:00:00|2024-07-01 12:00:00\n"
            "2|2024-11-03 05:30:00|2024-03-10 02:30:00\n"
            "3|2024-11-03 06:30:00|2024-11-03 01:30:00\n"
            "4|2024-01-15 23:59:59.123456|2024-01-15 23:59:59.123456\n"
            "5||\n");
  expect_ok(copy(kol, pg_table("zone_mid", other), ny, pg_table("zone_back", db)), "back");
  EXPECT_EQ(psql_rows_in(db, "select * from zone_back order by id"), kZoneRows);
}

// Zoned texts held in columns of texts, of a SQLite file (one column
// declared for moments, whose values are texts all the same) and of a
// PostgreSQL database in New York's zone, copied into timestamps of a
// database in Kolkata's go in as their clocks in UTC, as a load of the same
// texts does: every zoned form the server reads, and a text without a zone
// as it is. One whose clock in UTC the server cannot place refuses the copy
// by its row, and nothing is written. Read back with psql.
TEST_F(PgRoundTrips, ZonedTextsCopiedIntoATimestampAreTheirClocksInUtc) {
  struct Case {
    std::string text, kept;
  };
  const std::vector<Case> cases = {
      {"2024-07-01 12:00:00+02:00", "2024-07-01 10:00:00"},
      {"2024-07-01 12:00:00 +02:00", "2024-07-01 10:00:00"},
      {"2024-07-01T12:00:00Z", "2024-07-01 12:00:00"},
      {"2024-07-01 12:00:00 America/Los_Angeles", "2024-07-01 19:00:00"},
      {"2024-01-15 12:00:00 America/Los_Angeles", "2024-01-15 20:00:00"},
      {"2024-07-01 12:00:00 EST", "2024-07-01 17:00:00"},
      {"July 1 2024 12:00 PST", "2024-07-01 20:00:00"},
      {"0044-03-15 12:00:00+02 BC", "0044-03-15 10:00:00 BC"},
      {"2024-07-01 12:00:00", "2024-07-01 12:00:00"},
      {"2024-07-01", "2024-07-01 00:00:00"},
      {"epoch", "1970-01-01 00:00:00"},
  };
  std::string values, expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    values += (i ? ", (" : "(") + id + ", '" + cases[i].text + "', '" + cases[i].text + "')";
    expected += id + "|" + cases[i].kept + "|" + cases[i].kept + "\n";
  }
  const std::string ny_db = "rt_ztext_ny", kol_db = "rt_ztext_kol";
  std::string ny = pg_database_in_zone(ny_db, "America/New_York");
  std::string kol = pg_database_in_zone(kol_db, "Asia/Kolkata");
  std::string lite = open_file("sqlite", folder / "rt_ztext.sqlite");
  ASSERT_FALSE(ny.empty());
  ASSERT_FALSE(kol.empty());
  ASSERT_FALSE(lite.empty());
  run_sql(lite, "create table zoned_texts (id integer primary key, wall text, declared datetime)");
  run_sql(lite, "insert into zoned_texts values " + values);
  ASSERT_TRUE(run_to_end(ny, "create table zoned_texts (id integer primary key, wall text, declared varchar(60))"));
  ASSERT_TRUE(run_to_end(ny, "insert into zoned_texts values " + values));
  ASSERT_TRUE(
      run_to_end(kol, "create table zoned_into (id integer primary key, wall timestamp, declared timestamp(0))"));

  expect_ok(copy(lite, lite_table("zoned_texts"), kol, pg_table("zoned_into", kol_db)), "from sqlite");
  EXPECT_EQ(psql_rows_in(kol_db, "select * from zoned_into order by id"), expected);
  ASSERT_TRUE(run_to_end(kol, "delete from zoned_into"));
  expect_ok(copy(ny, pg_table("zoned_texts", ny_db), kol, pg_table("zoned_into", kol_db)), "from postgres");
  EXPECT_EQ(psql_rows_in(kol_db, "select * from zoned_into order by id"), expected);

  ASSERT_TRUE(run_to_end(kol, "delete from zoned_into"));
  run_sql(lite, "update zoned_texts set wall = '294276-12-31 23:00:00-05' where id = 2");
  auto refused = copy(lite, lite_table("zoned_texts"), kol, pg_table("zoned_into", kol_db));
  EXPECT_EQ(kind_of(refused), "Refused");
  EXPECT_EQ(message_of(refused),
            "row 2: `wall` holds \"294276-12-31 23:00:00-05\", a moment with a zone, which this column (timestamp "
            "without time zone) keeps as its clock in UTC, and the database cannot place it there (timestamp out of "
            "range: \"294276-12-31 23:00:00-05\"); nothing was written");
  EXPECT_EQ(psql_rows_in(kol_db, "select count(*) from zoned_into"), "0\n");
}

// A SQLite column of no declared type keeps each value in the class it is
// given, so a copy into one writes integers, reals and bytes as such, not
// as their texts: between two SQLite files each value keeps its class (the
// integer 12 and the text '12' stay apart), and PostgreSQL's numbers and
// bytes arrive as numbers and bytes, as the sqlite3 shell's typeof reads
// them. A number no double holds stays its exact text.
TEST_F(PgRoundTrips, ColumnsOfNoDeclaredTypeKeepEachValuesClass) {
  auto source_file = folder / "untyped_source.sqlite";
  auto target_file = folder / "untyped_target.sqlite";
  std::string source = open_file("sqlite", source_file);
  std::string target = open_file("sqlite", target_file);
  const std::string shape = "create table untyped (id integer primary key, v, n numeric)";
  run_sql(source, shape);
  run_sql(source,
          "insert into untyped values (1, 12, 1), (2, 1.5, 1.5), (3, 'abc', 'abc'), (4, x'00ff', x'00ff'), "
          "(5, '12', '12'), (6, 9223372036854775807, 1e308), (7, null, null), (8, 0.30000000000000004, x'')");
  run_sql(target, shape);
  expect_ok(copy(source, lite_table("untyped"), target, lite_table("untyped")), "between two files");
  auto stored = [&](const std::filesystem::path& file) {
    std::string out;
    shell_run("sqlite3 -batch -noheader -separator '|' " + file.string() +
                  " \"select id, typeof(v), quote(v), typeof(n), quote(n) from untyped order by id\"",
              &out);
    return out;
  };
  EXPECT_EQ(stored(target_file), stored(source_file));

  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  run_sql(pg_s, "drop table if exists rt_untyped");
  run_sql(pg_s, "create table rt_untyped (id integer primary key, v bigint, r float8, d numeric, b bytea, t text)");
  run_sql(pg_s,
          "insert into rt_untyped values (1, 9223372036854775807, 0.1, 2.50, '\\x00ff00', '12'), "
          "(2, -1, 'NaN', 123456789012345678901234567890, '', null)");
  run_sql(target, "create table rt_untyped (id integer primary key, v, r, d, b, t)");
  expect_ok(copy(pg_s, pg_table("rt_untyped"), target, lite_table("rt_untyped")), "from PostgreSQL");
  std::string out;
  shell_run("sqlite3 -batch -noheader -separator '|' " + target_file.string() +
                " \"select typeof(v), quote(v), typeof(r), quote(r), typeof(d), quote(d), typeof(b), quote(b), "
                "typeof(t), quote(t) from rt_untyped order by id\"",
            &out);
  EXPECT_EQ(out,
            "integer|9223372036854775807|real|0.1|real|2.5|blob|X'00FF00'|text|'12'\n"
            "integer|-1|text|'NaN'|text|'123456789012345678901234567890'|blob|X''|null|NULL\n");
  run_sql(pg_s, "drop table rt_untyped");
}

// PostgreSQL's infinities copied into a SQLite column that reads numbers
// land as SQLite's own infinite reals, not as the texts 'Infinity' and
// '-Infinity' a comparison or a sum would read otherwise; a text column
// keeps the text. SQLite holds no NaN (it stores one as NULL), so a NaN
// bound for such a column is refused, naming row and column, and nothing
// lands. A CSV file's 'inf' is a text: the load keeps what sqlite3's own
// .import keeps of the same file.
TEST_F(PgRoundTrips, InfinitiesLandAsSqliteRealsAndNanIsRefused) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  run_sql(pg_s, "drop table if exists rt_inf, rt_nan");
  run_sql(pg_s, "create table rt_inf (id integer primary key, r float8)");
  run_sql(pg_s, "insert into rt_inf values (1, 'Infinity'), (2, '-Infinity'), (3, 1.5)");
  run_sql(pg_s, "create table rt_nan (id integer primary key, r float8)");
  run_sql(pg_s, "insert into rt_nan values (1, 1.5), (2, 'NaN')");
  auto file = folder / "rt_inf.sqlite";
  std::string lite = open_file("sqlite", file);
  auto shell_rows = [&](const std::string& table) {
    std::string out;
    shell_run("sqlite3 -batch -noheader " + file.string() +
                  " \"select group_concat(typeof(r) || ':' || case when r = 9e999 then '+inf' when r = -9e999 then "
                  "'-inf' else quote(r) end, ' ') from (select r from " +
                  table + " order by id)\"",
              &out);
    return out;
  };
  const std::string reals = "real:+inf real:-inf real:1.5\n";
  const std::string nan_refused = "row 2: `r` holds NaN, which this column would keep as NULL; nothing was written";
  struct Case {
    std::string type, landed, nan;
  } cases[] = {
      {"real", reals, nan_refused},
      {"float", reals, nan_refused},
      {"double precision", reals, nan_refused},
      {"numeric", reals, nan_refused},
      {"text", "text:'Infinity' text:'-Infinity' text:'1.5'\n", ""},
      // No declared type keeps the class it is given: a NaN stays its text.
      {"", reals, ""},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    std::string inf = "inf_" + std::to_string(k), nan = "nan_" + std::to_string(k);
    run_sql(lite, "create table " + inf + " (id integer primary key, r " + c.type + ")");
    run_sql(lite, "create table " + nan + " (id integer primary key, r " + c.type + ")");
    expect_ok(copy(pg_s, pg_table("rt_inf"), lite, lite_table(inf)), c.type);
    EXPECT_EQ(shell_rows(inf), c.landed) << c.type;
    auto run = copy(pg_s, pg_table("rt_nan"), lite, lite_table(nan));
    if (c.nan.empty()) {
      expect_ok(run, c.type);
      EXPECT_EQ(count(lite, nan), "2") << c.type;
    } else {
      EXPECT_EQ(kind_of(run), "Refused") << c.type;
      EXPECT_EQ(message_of(run), c.nan) << c.type;
      EXPECT_EQ(count(lite, nan), "0") << c.type;
    }
  }

  auto csv = chosen_path("rt_inf.csv");
  std::ofstream(csv, std::ios::binary) << "id,r\n1,inf\n2,-inf\n3,Infinity\n4,NaN\n5,1.5\n";
  run_sql(lite, "create table csv_loaded (id integer primary key, r real)");
  run_sql(lite, "create table csv_imported (id integer primary key, r real)");
  expect_ok(load_file(lite, lite_table("csv_loaded"), csv, 2), "csv");
  ASSERT_EQ(
      shell_run("sqlite3 -batch " + file.string() + " \".import --csv --skip 1 " + csv.string() + " csv_imported\""),
      0);
  EXPECT_EQ(shell_rows("csv_loaded"), shell_rows("csv_imported"));
  EXPECT_EQ(shell_rows("csv_loaded"), "text:'inf' text:'-inf' text:'Infinity' text:'NaN' real:1.5\n");
  run_sql(pg_s, "drop table rt_inf, rt_nan");
}

// A column SQLite would keep as a double of fewer digits: the copy is
// refused, naming the column, and nothing of it stays.
TEST_F(PgRoundTrips, ACopyIntoAColumnThatWouldChangeTheNumberIsRefused) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  pg_kinds(pg_s, "rt_lossy");
  std::string lite = open_file("sqlite", folder / "rt_lossy.sqlite");
  std::string numeric_shape = kSqliteKinds;
  numeric_shape.replace(numeric_shape.find("num text"), 8, "num decimal(20,6)");
  lite_kinds(lite, "rt_lossy", false, numeric_shape);
  auto refused = copy(pg_s, pg_table("rt_lossy"), lite, lite_table("rt_lossy"));
  EXPECT_EQ(kind_of(refused), "Refused");
  EXPECT_EQ(message_of(refused),
            "row 1: `num` holds -12345678901234.123456, which this column would keep as "
            "-12345678901234.123; nothing was written");
  EXPECT_EQ(count(lite, "rt_lossy"), "0");
}

// PostgreSQL rounds a number to its column's scale and says nothing: a load
// whose file holds one more digit than the column keeps is refused, naming
// the file's row, and psql finds the table as it was.
TEST_F(PgRoundTrips, ALoadOfANumberTheColumnWouldRoundIsRefused) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  run_sql(pg_s, "drop table if exists rt_rounded");
  run_sql(pg_s, "create table rt_rounded (id integer primary key, amount numeric(12,2))");
  auto file = chosen_path("rt_rounded.csv");
  std::ofstream(file, std::ios::binary) << "id,amount\n1,1.50\n2,2.125\n";
  auto refused = load_file(pg_s, pg_table("rt_rounded"), file, 2);
  EXPECT_EQ(message_of(refused),
            "row 2: `amount` holds 2.125, which this column (numeric(12,2)) would keep as 2.13; nothing was written");
  std::string out;
  ASSERT_EQ(
      shell_run("PGPASSWORD=" + pg("PGT_PASSWORD") + " psql -X -A -t -h " + pg("PGT_HOST") + " -p " + pg("PGT_PORT") +
                    " -U " + pg("PGT_USER") + " -d " + pg("PGT_DATABASE") + " -c 'select count(*) from rt_rounded'",
                &out),
      0);
  EXPECT_EQ(out, "0\n");
}

// PostgreSQL rounds a fraction of a second its column does not keep and
// drops a time of day from a date, and says nothing: a load and a copy of
// such a moment are refused, naming the row, and nothing lands.
TEST_F(PgRoundTrips, AMomentTheColumnWouldRoundOrCutIsRefused) {
  std::string pg_s = open_pg();
  std::string pg_t = open_pg();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(pg_t.empty());
  run_sql(pg_s, "drop table if exists rt_moment, rt_moment_src");
  run_sql(pg_s,
          "create table rt_moment (id integer primary key, at timestamp(0), day date, tz time(3) with time zone)");
  run_sql(pg_s, "create table rt_moment_src (id integer primary key, at timestamp, day timestamp, tz timetz)");
  run_sql(pg_s,
          "insert into rt_moment_src values (1, '2024-01-02 03:04:05', '2024-01-02', '03:04:05.123+02'), "
          "(2, '2024-01-02 03:04:05', '2024-01-02 12:00', '03:04:05+02')");
  auto file = chosen_path("rt_moment.csv");
  std::ofstream(file, std::ios::binary) << "id,at,day,tz\n1,2024-01-02 03:04:05,2024-01-02,03:04:05+02\n"
                                           "2,2024-01-02 03:04:05.5,2024-01-02,03:04:05+02\n";
  EXPECT_EQ(message_of(load_file(pg_s, pg_table("rt_moment"), file, 4)),
            "row 2: `at` holds \"2024-01-02 03:04:05.5\", whose fraction of a second this column (timestamp(0) "
            "without time zone) would lose; nothing was written");
  EXPECT_EQ(message_of(copy(pg_s, pg_table("rt_moment_src"), pg_t, pg_table("rt_moment"))),
            "row 2: `day` holds \"2024-01-02 12:00:00\", whose time of day this column (date) would drop; nothing "
            "was written");
  EXPECT_EQ(first_cell(pg_s, "select count(*) from rt_moment"), "0");
  run_sql(pg_s, "delete from rt_moment_src where id = 2");
  expect_ok(copy(pg_s, pg_table("rt_moment_src"), pg_t, pg_table("rt_moment")), "copy");
  EXPECT_EQ(first_cell(pg_s, "select at || ' ' || day || ' ' || tz from rt_moment"),
            "2024-01-02 03:04:05 2024-01-02 03:04:05.123+02");
}

// The server ends the connection in the middle of a load, a batch already
// written: the load says it failed, and the table holds none of its rows.
TEST_F(PgRoundTrips, ALoadWhoseConnectionEndsMidwayIsAFailure) {
  std::string pg_s = open_pg();
  std::string other = open_pg();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(other.empty());
  run_sql(other, "drop table if exists rt_cut_off");
  run_sql(other, "create table rt_cut_off (id integer primary key, v text)");
  run_sql(other,
          "create function rt_cut_off_end() returns trigger language plpgsql as $$ begin if new.id = 2500 then "
          "perform pg_terminate_backend(pg_backend_pid()); end if; return new; end $$");
  run_sql(other,
          "create trigger rt_cut_off_end before insert on rt_cut_off for each row execute function rt_cut_off_end()");
  auto file = chosen_path("rt_cut_off.csv");
  {
    std::ofstream out(file, std::ios::binary);
    out << "id,v\n";
    for (int i = 1; i <= 3000; ++i) out << i << ",row " << i << "\n";
  }
  auto a = load_file(pg_s, pg_table("rt_cut_off"), file, 2);
  EXPECT_NE(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_NE(message_of(a).find("the server went away"), std::string::npos) << message_of(a);
  EXPECT_EQ(first_cell(other, "select count(*) from rt_cut_off"), "0");
  run_sql(other, "drop table rt_cut_off");
  run_sql(other, "drop function rt_cut_off_end()");
}

// PostgreSQL cuts a text longer than its column keeps where the excess is
// blanks, and says nothing: a load and a copy of one are refused, naming the
// row, and nothing lands; a text of as many characters as the column keeps
// goes in, however many bytes it has.
TEST_F(PgRoundTrips, ATextTheColumnWouldCutIsRefused) {
  std::string pg_s = open_pg();
  std::string pg_t = open_pg();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(pg_t.empty());
  run_sql(pg_s, "drop table if exists rt_cut, rt_cut_src");
  run_sql(pg_s, "create table rt_cut (id integer primary key, code varchar(3), mark char(2))");
  run_sql(pg_s, "create table rt_cut_src (id integer primary key, code text, mark text)");
  run_sql(pg_s, "insert into rt_cut_src values (1, 'äöü', 'ab'), (2, 'ab  ', 'x')");
  auto file = chosen_path("rt_cut.csv");
  std::ofstream(file, std::ios::binary) << "id,code,mark\n1,äöü,ab\n2,abc,x   \n";
  EXPECT_EQ(message_of(load_file(pg_s, pg_table("rt_cut"), file, 3)),
            "row 2: `mark` holds \"x   \", 4 characters, which this column (character(2)) would cut to 2; nothing "
            "was written");
  EXPECT_EQ(message_of(copy(pg_s, pg_table("rt_cut_src"), pg_t, pg_table("rt_cut"))),
            "row 2: `code` holds \"ab  \", 4 characters, which this column (character varying(3)) would cut to 3; "
            "nothing was written");
  EXPECT_EQ(first_cell(pg_s, "select count(*) from rt_cut"), "0");
  run_sql(pg_s, "delete from rt_cut_src where id = 2");
  expect_ok(copy(pg_s, pg_table("rt_cut_src"), pg_t, pg_table("rt_cut")), "copy");
  EXPECT_EQ(first_cell(pg_s, "select code || mark from rt_cut"), "äöüab");
}

}  // namespace
