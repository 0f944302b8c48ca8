// Round trips on the test MariaDB server: CSV out and back in, a dump
// restored by the mariadb client into a new database, an INSERT script run
// by the mariadb client, and copies from the test PostgreSQL cluster into
// MariaDB and back; the rows compare equal with the table they came from.
#include "mysql_fixture.h"
#include "pg_fixture.h"
#include "round_trip_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class MariaRoundTrips : public RoundTripFixture<MysqlStatementCommands<PostgresStatementCommands>> {
 protected:
  static ObjectPath maria_table(const std::string& table, const std::string& database = "") {
    return ObjectPath{{database.empty() ? my("MYT_DATABASE") : database, "tables", table}};
  }
  void maria_kinds(const std::string& session, const std::string& table, bool filled = true) {
    run_sql(session, "drop table if exists " + table);
    run_sql(session, "create table " + table + " " + kMariaKinds);
    if (filled)
      run_sql(session, "insert into " + table + " (" + kRoundTripColumns + ") values " +
                           round_trip_rows(kMariaRoundTripText, "x'00ff5c27c4'", "x''", "true", "false", ""));
  }
  // The mariadb client as the test login on `database`, reading `file`.
  static int mariadb_file(const std::string& database, const std::filesystem::path& file, std::string* out) {
    return shell_run("mariadb --no-defaults --protocol=tcp -h " + my("MYT_HOST") + " -P " + my("MYT_PORT") + " -u " +
                         my("MYT_USER") + " -p" + my("MYT_PASSWORD") + " " + database + " < " + file.string(),
                     out);
  }
  // What the mariadb client itself reads: the rows of `sql`, tab between cells, one line a row.
  static std::string mariadb_rows(const std::string& sql) {
    std::string out;
    shell_run("mariadb --no-defaults --protocol=tcp -N -B -h " + my("MYT_HOST") + " -P " + my("MYT_PORT") + " -u " +
                  my("MYT_USER") + " -p" + my("MYT_PASSWORD") + " " + my("MYT_DATABASE") + " -e \"" + sql + "\"",
              &out);
    return out;
  }
  // A new database of the server the test login may fill, opened as a session.
  std::string maria_database(const std::string& name) {
    EXPECT_EQ(mytest::as_root("create database " + name + "; grant all on " + name + ".* to '" + my("MYT_USER") +
                              "'@'127.0.0.1'"),
              0);
    Json saved =
        ok("save_connection", R"({"draft":{"name":"maria2","production":false,"colour":"","access":"readWrite",)"
                              R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"mysql",)"
                              R"("host":")" +
                                  my("MYT_HOST") + R"(","port":)" + my("MYT_PORT") + R"(,"database":")" + name +
                                  R"(","username":")" + my("MYT_USER") +
                                  R"(","tls":{"mode":"off"}},"secrets":{"password":")" + my("MYT_PASSWORD") + "\"}}");
    const Json* id = saved.find("id");
    return id && id->is_string() ? open_session(id->as_string()) : std::string();
  }
};

TEST_F(MariaRoundTrips, CsvOutAndBackIn) {
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  maria_kinds(maria, "rt_csv");
  maria_kinds(maria, "rt_csv_back", false);
  auto file = export_file(maria, "select * from rt_csv", "rt_csv_maria.csv", "csv");
  expect_ok(load_file(maria, maria_table("rt_csv_back"), file, 12), "load");
  EXPECT_EQ(differences(maria, maria_table("rt_csv"), maria, maria_table("rt_csv_back")), "[]");
  EXPECT_EQ(first_cell(maria, "select hex(bin) from rt_csv_back where id = 1"), "00FF5C27C4");
}

TEST_F(MariaRoundTrips, DumpRestoredByTheMariadbClientIntoANewDatabase) {
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  maria_kinds(maria, "rt_dump");
  auto dump = dump_file(maria, maria_table("rt_dump"), "rt_dump_maria.sql");
  std::string restored = maria_database("rt_restored");
  std::string out;
  ASSERT_EQ(mariadb_file("rt_restored", dump, &out), 0) << out << file_text(dump);
  EXPECT_EQ(differences(maria, maria_table("rt_dump"), restored, maria_table("rt_dump", "rt_restored")), "[]");
  // The rows went where the dump's create statement put the table, and not
  // back into the database they were read from.
  EXPECT_EQ(count(maria, "rt_dump"), "3");
}

TEST_F(MariaRoundTrips, InsertScriptRunByTheMariadbClient) {
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  maria_kinds(maria, "rt_script");
  auto script = export_file(maria, "select * from rt_script", "rt_script_maria.sql", "insertScript");
  run_sql(maria, "drop table if exists rt_script_was");
  run_sql(maria, "rename table rt_script to rt_script_was");
  maria_kinds(maria, "rt_script", false);
  std::string out;
  ASSERT_EQ(mariadb_file(my("MYT_DATABASE"), script, &out), 0) << out << file_text(script);
  EXPECT_EQ(differences(maria, maria_table("rt_script_was"), maria, maria_table("rt_script")), "[]");
}

// Over to MariaDB and back: truth values as 1 and 0, the blob as bytes, the
// moment with a zone as its UTC time without the offset, and back again as
// they were.
TEST_F(MariaRoundTrips, CopiedFromPostgresAndBack) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  pg_kinds(pg_s, "rt_maria");
  pg_kinds(pg_s, "rt_maria_back", false);
  maria_kinds(maria, "rt_from_pg", false);

  expect_ok(copy(pg_s, pg_table("rt_maria"), maria, maria_table("rt_from_pg")), "over");
  EXPECT_EQ(first_cell(maria, "select concat_ws(' ', hex(bin), flag, stamp_tz) from rt_from_pg where id = 1"),
            "00FF5C27C4 1 2020-01-01 00:07:13.500000");
  expect_ok(copy(maria, maria_table("rt_from_pg"), pg_s, pg_table("rt_maria_back")), "back");
  EXPECT_EQ(differences(pg_s, pg_table("rt_maria"), pg_s, pg_table("rt_maria_back")), "[]");
}

// A moment before the common era cannot be written in UTC without its
// offset: the copy is refused before it writes, naming the column.
TEST_F(MariaRoundTrips, ACopyOfAMomentMariadbCannotTakeIsRefused) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  pg_kinds(pg_s, "rt_bc");
  run_sql(pg_s, "update rt_bc set stamp_tz = '0044-03-15 12:00:00+00 BC' where id = 2");
  maria_kinds(maria, "rt_bc", false);
  auto refused = copy(pg_s, pg_table("rt_bc"), maria, maria_table("rt_bc"));
  EXPECT_EQ(kind_of(refused), "Refused");
  EXPECT_EQ(
      message_of(refused),
      "row 3: `stamp_tz` holds \"0044-03-15 12:00:00+00 BC\", a moment that this kind of database can only take in UTC "
      "without its offset, and this one cannot be written so; nothing was written");
  EXPECT_EQ(count(maria, "rt_bc"), "0");
}

// A number MariaDB's column would keep with fewer digits stops the copy
// before anything is written, naming the row and the column; money crosses
// as its number, and an array as its text into a text column, as the
// mariadb client reads them back.
TEST_F(MariaRoundTrips, NumbersArriveWithEveryDigitOrNothingIsWritten) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists rt_digits");
  run_sql(pg_s, "create table rt_digits (id integer primary key, amount numeric(12,4), price money, tags integer[])");
  run_sql(pg_s,
          "insert into rt_digits values (1, 1.2300, '1234.56', '{1,2,3}'), (2, 1.2345, '-0.07', '{}'), "
          "(3, null, null, null)");
  run_sql(maria, "drop table if exists rt_digits");
  run_sql(maria,
          "create table rt_digits (id int primary key, amount decimal(12,2), price decimal(12,2), tags longtext)");
  auto refused = copy(pg_s, pg_table("rt_digits"), maria, maria_table("rt_digits"));
  EXPECT_EQ(kind_of(refused), "Refused");
  EXPECT_EQ(message_of(refused),
            "row 2: `amount` holds 1.2345, which this column (decimal(12,2)) would keep as 1.23; nothing was written");
  EXPECT_EQ(mariadb_rows("select count(*) from rt_digits"), "0\n");

  run_sql(pg_s, "update rt_digits set amount = 1.2300 where id = 2");
  expect_ok(copy(pg_s, pg_table("rt_digits"), maria, maria_table("rt_digits")), "copy");
  EXPECT_EQ(mariadb_rows("select id, amount, price, tags from rt_digits order by id"),
            "1\t1.23\t1234.56\t{1,2,3}\n2\t1.23\t-0.07\t{}\n3\tNULL\tNULL\tNULL\n");
}

}  // namespace
