// Round trips on DuckDB files: CSV out and back in, and copies from the test
// PostgreSQL cluster into DuckDB and back; the rows compare equal with the
// table they came from.
#include <duckdb.h>

#include <fstream>

#include "pg_fixture.h"
#include "qv/driver-duckdb/duckdb.h"
#include "round_trip_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class DuckRoundTrips : public RoundTripFixture<PostgresStatementCommands> {
 protected:
  void SetUp() override {
    RoundTripFixture::SetUp();
    if (IsSkipped()) return;
    drivers->install(driver::duckdb::make_duckdb_driver(runtime));
  }
  // A new DuckDB file, made through the library, opened as a session; its
  // database takes the file's name.
  std::string open_duck(const std::string& name) {
    auto path = folder / (name + ".duckdb");
    duckdb_database db = nullptr;
    EXPECT_EQ(duckdb_open(path.c_str(), &db), DuckDBSuccess);
    duckdb_close(&db);
    return open_file("duckdb", path, false);
  }
  static ObjectPath duck_table(const std::string& database, const std::string& table) {
    return ObjectPath{{database, "main", table}};
  }
  // What the DuckDB library itself reads from the file at `path` (no
  // session may hold it): the rows of `sql`, cells joined by "|", rows by
  // line feeds, NULL as NULL.
  static std::string duck_rows(const std::filesystem::path& path, const std::string& sql) {
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;
    if (duckdb_open(path.c_str(), &db) != DuckDBSuccess) return "(not opened)";
    duckdb_connect(db, &con);
    duckdb_result r;
    std::string out;
    if (duckdb_query(con, sql.c_str(), &r) == DuckDBError) {
      out = std::string("(refused: ") + duckdb_result_error(&r) + ")";
    } else {
      for (idx_t row = 0; row < duckdb_row_count(&r); ++row) {
        for (idx_t col = 0; col < duckdb_column_count(&r); ++col) {
          char* v = duckdb_value_varchar(&r, col, row);
          out += (col ? "|" : "") + std::string(v ? v : "NULL");
          duckdb_free(v);
        }
        out += "\n";
      }
    }
    duckdb_destroy_result(&r);
    duckdb_disconnect(&con);
    duckdb_close(&db);
    return out;
  }
  // What psql itself reads: the rows of `sql`, unaligned, "|" between cells.
  static std::string psql_rows(const std::string& sql) {
    std::string out;
    shell_run("PGPASSWORD=" + pg("PGT_PASSWORD") + " psql -X -q -A -t -h " + pg("PGT_HOST") + " -p " + pg("PGT_PORT") +
                  " -U " + pg("PGT_USER") + " -d " + pg("PGT_DATABASE") + " -c \"" + sql + "\"",
              &out);
    return out;
  }
  // The rows DuckDB's own Node client (testing/duckdb-check) reads of `sql`
  // from the file at `path`, once no session holds it, as JSON arrays one a
  // line.
  static std::string client_rows(const std::filesystem::path& path, const std::string& sql) {
    auto quoted = [](const std::string& t) {
      std::string out = "'";
      for (char c : t) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return out + "'";
    };
    std::string out;
    EXPECT_EQ(shell_run("node " + quoted(std::string(QV_DUCKDB_CHECK_DIR) + "/duck.js") + " new " +
                            quoted(path.string()) + " " + quoted(sql),
                        &out),
              0)
        << out;
    return out.substr(out.find('\n') + 1);
  }
  void duck_kinds(const std::string& session, const std::string& table, bool filled = true) {
    run_sql(session, "create table " + table + " " + kDuckKinds);
    if (filled)
      run_sql(session, "insert into " + table + " (" + kRoundTripColumns + ") values " +
                           round_trip_rows(kEscapedRoundTripText, "'\\x00\\xFF\\x5C\\x27\\xC4'::blob", "''::blob",
                                           "true", "false"));
  }
};

TEST_F(DuckRoundTrips, CsvOutAndBackIn) {
  std::string duck = open_duck("rt_csv");
  duck_kinds(duck, "rt_csv");
  duck_kinds(duck, "rt_csv_back", false);
  auto file = export_file(duck, "select * from rt_csv", "rt_csv_duck.csv", "csv");
  // The moment with a zone is written as the instant in UTC.
  EXPECT_NE(file_text(file).find(",2020-01-01 00:07:13.5+00,"), std::string::npos) << file_text(file);
  expect_ok(load_file(duck, duck_table("rt_csv", "rt_csv_back"), file, 12), "load");
  EXPECT_EQ(differences(duck, duck_table("rt_csv", "rt_csv"), duck, duck_table("rt_csv", "rt_csv_back")), "[]");
  EXPECT_EQ(first_cell(duck, "select octet_length(bin) from rt_csv_back where id = 1"), "5");
}

// Over to DuckDB and back: the blob as bytes, the moment with a zone as
// the same instant, truth values and JSON as they are.
TEST_F(DuckRoundTrips, CopiedFromPostgresAndBack) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  pg_kinds(pg_s, "rt_duck");
  pg_kinds(pg_s, "rt_duck_back", false);
  std::string duck = open_duck("rt_copy");
  duck_kinds(duck, "rt_duck", false);

  expect_ok(copy(pg_s, pg_table("rt_duck"), duck, duck_table("rt_copy", "rt_duck")), "over");
  // The two kinds' rows compare equal by value.
  EXPECT_EQ(differences(pg_s, pg_table("rt_duck"), duck, duck_table("rt_copy", "rt_duck")), "[]");
  EXPECT_EQ(first_cell(duck, "select hex(bin) || ' ' || flag || ' ' || epoch(stamp_tz) from rt_duck where id = 1"),
            "00FF5C27C4 true 1577837233.5");
  expect_ok(copy(duck, duck_table("rt_copy", "rt_duck"), pg_s, pg_table("rt_duck_back")), "back");
  EXPECT_EQ(differences(pg_s, pg_table("rt_duck"), pg_s, pg_table("rt_duck_back")), "[]");
}

// On a PostgreSQL database in New York's zone, an instant copied into a
// DuckDB TIMESTAMP arrives as its clock in UTC, and a wall clock copied into
// a TIMESTAMPTZ as the instant of that clock in UTC, as the DuckDB library
// reads them; copied back, each is read by the same rule, so psql reads every
// instant and every wall clock as it was.
TEST_F(DuckRoundTrips, ZonedMomentsComeBackThroughColumnsWithoutAZone) {
  const std::string db = "rt_zone_duck";
  std::string ny = pg_database_in_zone(db, "America/New_York");
  ASSERT_FALSE(ny.empty());
  ASSERT_NO_FATAL_FAILURE(zone_tables(ny, db, "zone_src", "zone_back"));
  auto file = folder / "rt_zone.duckdb";
  std::string duck = open_duck("rt_zone");
  run_sql(duck, "create table zone_mid (id integer primary key, instant timestamp, wall timestamptz)");

  expect_ok(copy(ny, pg_table("zone_src", db), duck, duck_table("rt_zone", "zone_mid")), "over");
  expect_ok(copy(duck, duck_table("rt_zone", "zone_mid"), ny, pg_table("zone_back", db)), "back");
  EXPECT_EQ(psql_rows_in(db, "select * from zone_back order by id"), kZoneRows);
  call("close_session", R"({"sessionId":")" + duck + "\"}");
  EXPECT_EQ(duck_rows(file, "select id, instant, epoch_us(wall) from zone_mid order by id"),
            "1|2024-07-01 12:00:00|1719835200000000\n"
            "2|2024-11-03 05:30:00|1710037800000000\n"
            "3|2024-11-03 06:30:00|1730597400000000\n"
            "4|2024-01-15 23:59:59.123456|1705363199123456\n"
            "5|NULL|NULL\n");
}

// Zoned texts of a PostgreSQL text column copied into a DuckDB TIMESTAMP go
// in as their clocks in UTC, as DuckDB itself reads each zone and as a load
// of the same texts does, whatever zone the DuckDB session keeps; a text
// without a zone goes as it is. Between two DuckDB files likewise, and there
// a zone DuckDB does not know, which its TIMESTAMP would drop, refuses the
// copy by its row, and nothing is written. Read back with DuckDB's own
// Node client.
TEST_F(DuckRoundTrips, ZonedTextsCopiedIntoATimestampAreTheirClocksInUtc) {
  struct Case {
    std::string text, kept;
  };
  const std::vector<Case> cases = {
      {"2024-07-01 12:00:00+02", "2024-07-01 10:00:00"},
      {"2024-07-01 12:00:00 +02:00", "2024-07-01 10:00:00"},
      {"2024-07-01 12:00:00 America/Los_Angeles", "2024-07-01 19:00:00"},
      {"2024-01-15 12:00:00 America/Los_Angeles", "2024-01-15 20:00:00"},
      {"2024-07-01 12:00:00 EST", "2024-07-01 17:00:00"},
      {"2024-07-01 12:00:00 UTC", "2024-07-01 12:00:00"},
      {"2024-07-01 12:00:00", "2024-07-01 12:00:00"},
      {"2024-07-01", "2024-07-01 00:00:00"},
  };
  std::string values, expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    values += (i ? ", (" : "(") + std::to_string(i + 1) + ", '" + cases[i].text + "')";
    expected += "[" + std::to_string(i + 1) + ",\"" + cases[i].kept + "\"]\n";
  }
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_TRUE(run_to_end(pg_s, "drop table if exists zoned_texts"));
  ASSERT_TRUE(run_to_end(pg_s, "create table zoned_texts (id integer primary key, wall text)"));
  ASSERT_TRUE(run_to_end(pg_s, "insert into zoned_texts values " + values));
  auto file = folder / "rt_ztext.duckdb";
  std::string duck = open_duck("rt_ztext");
  run_sql(duck, "create table zoned_into (id integer primary key, wall timestamp)");
  run_sql(duck, "create table zoned_other (id integer primary key, wall timestamp)");
  run_sql(duck, "set TimeZone = 'Asia/Kolkata'");
  expect_ok(copy(pg_s, pg_table("zoned_texts"), duck, duck_table("rt_ztext", "zoned_into")), "from postgres");
  EXPECT_EQ(first_cell(duck, "select current_setting('TimeZone')"), "Asia/Kolkata");

  std::string other = open_duck("rt_ztext_src");
  run_sql(other, "create table zoned_texts (id integer primary key, wall varchar)");
  run_sql(other, "insert into zoned_texts values (1, '2024-07-01 12:00:00 EST'), (2, '2024-07-01 12:00:00 msk')");
  auto refused = copy(other, duck_table("rt_ztext_src", "zoned_texts"), duck, duck_table("rt_ztext", "zoned_other"));
  EXPECT_EQ(kind_of(refused), "Refused");
  EXPECT_EQ(message_of(refused),
            "row 2: `wall` holds \"2024-07-01 12:00:00 msk\", a moment with a zone, which this column (TIMESTAMP) "
            "keeps as its clock in UTC, and the database cannot place it there (Conversion Error: Unknown TimeZone "
            "'msk'!); nothing was written");
  EXPECT_EQ(first_cell(duck, "select count(*) from zoned_other"), "0");
  run_sql(other, "delete from zoned_texts where id = 2");
  expect_ok(copy(other, duck_table("rt_ztext_src", "zoned_texts"), duck, duck_table("rt_ztext", "zoned_other")),
            "from duckdb");
  call("close_session", R"({"sessionId":")" + duck + "\"}");
  EXPECT_EQ(client_rows(file, "select id, wall::varchar from zoned_into order by id"), expected);
  EXPECT_EQ(client_rows(file, "select id, wall::varchar from zoned_other"), "[1,\"2024-07-01 17:00:00\"]\n");
}

// In a session whose zone is +05:30, a file's text without a zone goes into
// a TIMESTAMPTZ as the session's zone reads it, and every zoned form the
// load reads for a TIMESTAMP (an offset after a blank among them) it reads
// for a TIMESTAMPTZ too, as DuckDB's own client reads the instants back.
TEST_F(DuckRoundTrips, ALoadReadsEveryZonedFormForBothKindsOfTimestamp) {
  auto path = folder / "rt_load_zone.duckdb";
  std::string duck = open_duck("rt_load_zone");
  run_sql(duck, "create table loaded_moments (id integer primary key, zoned timestamptz, wall timestamp)");
  run_sql(duck, "set TimeZone = 'Asia/Kolkata'");
  auto file = chosen_path("loaded_moments.csv");
  std::ofstream(file, std::ios::binary) << loaded_moments_file();
  expect_ok(load_file(duck, duck_table("rt_load_zone", "loaded_moments"), file, 3), "into DuckDB");
  EXPECT_EQ(first_cell(duck, "select current_setting('TimeZone')"), "Asia/Kolkata");
  call("close_session", R"({"sessionId":")" + duck + "\"}");
  std::string rows = client_rows(path,
                                 "select id::varchar || '|' || strftime(zoned at time zone 'UTC', '%Y-%m-%d "
                                 "%H:%M:%S.%f') || '|' || strftime(wall, '%Y-%m-%d %H:%M:%S.%f') from loaded_moments "
                                 "order by id");
  std::string lines;
  for (std::size_t at = 0; at < rows.size();) {
    auto end = rows.find('\n', at);
    if (end == std::string::npos) end = rows.size();
    const std::string line = rows.substr(at, end - at);
    if (line.size() > 4) lines += line.substr(2, line.size() - 4) + "\n";  // ["..."]
    at = end + 1;
  }
  EXPECT_EQ(lines, loaded_moments_rows()) << rows;
}

// A zero byte is a character like any other in a DuckDB text, as DuckDB's
// own client reads it, and no PostgreSQL text can hold one: copied into
// PostgreSQL, its row stops the copy, named with its column, and nothing
// is written.
TEST_F(DuckRoundTrips, AZeroByteLandsInDuckdbAndIsNamedOnItsWayToPostgres) {
  auto path = folder / "rt_zero.duckdb";
  std::string duck = open_duck("rt_zero");
  run_sql(duck, "create table zero_byte (id integer primary key, note varchar)");
  auto file = chosen_path("zero_byte.csv");
  std::ofstream(file, std::ios::binary) << std::string("id,note\n1,plain\n2,a") + '\0' + "b\n";
  expect_ok(load_file(duck, duck_table("rt_zero", "zero_byte"), file, 2), "into DuckDB");

  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_TRUE(run_to_end(pg_s, "drop table if exists zero_byte"));
  ASSERT_TRUE(run_to_end(pg_s, "create table zero_byte (id integer primary key, note text)"));
  auto copied = copy(duck, duck_table("rt_zero", "zero_byte"), pg_s, pg_table("zero_byte"));
  EXPECT_EQ(kind_of(copied), "Refused");
  EXPECT_EQ(message_of(copied),
            "row 2: `note` holds a zero byte, which a PostgreSQL text cannot hold; nothing was written");
  EXPECT_EQ(psql_rows("select count(*) from zero_byte"), "0\n");
  call("close_session", R"({"sessionId":")" + duck + "\"}");
  EXPECT_EQ(client_rows(path, "select id, hex(note) from zero_byte order by id"),
            "[1,\"706C61696E\"]\n[2,\"610062\"]\n");
}

// Between PostgreSQL and DuckDB a value arrives as it was or nothing moves:
// a number DuckDB would keep with fewer digits, a PostgreSQL array and a
// DuckDB list stop the copy before anything is written, naming row and
// column; money arrives as its number, and dates before the common era keep
// their era, as the DuckDB library and psql read them back.
TEST_F(DuckRoundTrips, ValuesArriveAsTheyWereOrNothingMoves) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  run_sql(pg_s, "drop table if exists rt_exact");
  run_sql(pg_s,
          "create table rt_exact (id integer primary key, tiny numeric(40,20), tags integer[], price money, day date, "
          "wall timestamp, instant timestamptz)");
  run_sql(pg_s,
          "insert into rt_exact values (1, -0.00000000000000000001, '{1,2}', '1234.56', '0044-03-15 BC', "
          "'0044-03-15 12:00:00 BC', '0044-03-15 12:00:00+00 BC'), (2, 1, null, '-0.07', '2024-02-29', "
          "'2024-02-29 23:59:59', '2024-02-29 23:59:59+00')");
  auto file = folder / "rt_exact.duckdb";
  std::string duck = open_duck("rt_exact");
  run_sql(duck, "create table narrow (id integer primary key, tiny decimal(38,18))");
  run_sql(duck, "create table listed (id integer primary key, tags integer[])");
  run_sql(
      duck,
      "create table kept (id integer primary key, price decimal(12,2), day date, wall timestamp, instant timestamptz)");
  run_sql(duck, "create table lists (id integer primary key, tags integer[])");
  run_sql(duck, "insert into lists values (1, [1, 2])");

  auto narrow = copy(pg_s, pg_table("rt_exact"), duck, duck_table("rt_exact", "narrow"));
  EXPECT_EQ(message_of(narrow),
            "row 1: `tiny` holds -0.00000000000000000001, which this column (DECIMAL(38,18)) would keep as "
            "0.000000000000000000; nothing was written");
  auto listed = copy(pg_s, pg_table("rt_exact"), duck, duck_table("rt_exact", "listed"));
  EXPECT_EQ(message_of(listed),
            "row 1: `tags` holds \"{1,2}\", written as the other kind of database writes it, which a column of type "
            "INTEGER[] here cannot read (a text column would keep it as it is); nothing was written");
  expect_ok(copy(pg_s, pg_table("rt_exact"), duck, duck_table("rt_exact", "kept")), "kept");

  // Back into PostgreSQL: a DuckDB list is not PostgreSQL's array text.
  run_sql(pg_s, "drop table if exists rt_lists");
  run_sql(pg_s, "create table rt_lists (id integer primary key, tags integer[])");
  auto lists = copy(duck, duck_table("rt_exact", "lists"), pg_s, pg_table("rt_lists"));
  EXPECT_EQ(message_of(lists),
            "row 1: `tags` holds \"[1, 2]\", written as the other kind of database writes it, which a column of type "
            "integer[] here cannot read (a text column would keep it as it is); nothing was written");
  run_sql(pg_s, "drop table if exists rt_exact_back");
  run_sql(pg_s,
          "create table rt_exact_back (id integer primary key, price money, day date, wall timestamp, instant "
          "timestamptz)");
  expect_ok(copy(duck, duck_table("rt_exact", "kept"), pg_s, pg_table("rt_exact_back")), "back");
  EXPECT_EQ(psql_rows("set timezone = 'UTC'; select * from rt_exact_back order by id"),
            psql_rows("set timezone = 'UTC'; select id, price, day, wall, instant from rt_exact order by id"));
  EXPECT_EQ(psql_rows("select count(*) from rt_lists"), "0\n");

  call("close_session", R"({"sessionId":")" + duck + "\"}");
  EXPECT_EQ(duck_rows(file, "select (select count(*) from narrow), (select count(*) from listed)"), "0|0\n");
  // The same instant: seconds from 1970 as each server counts them.
  EXPECT_EQ(duck_rows(file, "select id, price, day, wall, epoch(instant)::bigint from kept order by id"),
            "1|1234.56|0044-03-15 (BC)|0044-03-15 (BC) 12:00:00|" +
                psql_rows("select extract(epoch from instant)::bigint from rt_exact where id = 1") +
                "2|-0.07|2024-02-29|2024-02-29 23:59:59|1709251199\n");
}

// A time with its offset and the far years DuckDB holds leave as DuckDB
// writes them: in a CSV file, and into PostgreSQL, whose psql reads back
// the same times, offsets and dates.
TEST_F(DuckRoundTrips, ZonedTimesAndFarYearsLeaveAsDuckdbHoldsThem) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  std::string duck = open_duck("rt_far");
  run_sql(duck, "create table far (id integer primary key, t timetz, d date, w timestamp)");
  run_sql(duck,
          "insert into far values (1, '12:00:00+05', '294247-01-01', '294247-01-10 04:00:54.775806'), "
          "(2, '23:59:59.999999-15:59:59', '4000-01-01 (BC)', '4000-01-01 (BC) 00:00:00'), "
          "(3, '00:00:00.5+00:30', '12345-06-07', '99999-12-31 23:59:59.5')");
  auto file = export_file(duck, "select * from far order by id", "rt_far.csv", "csv");
  EXPECT_NE(file_text(file).find("1,12:00:00+05,294247-01-01,294247-01-10 04:00:54.775806"), std::string::npos)
      << file_text(file);
  EXPECT_NE(file_text(file).find("2,23:59:59.999999-15:59:59,4000-01-01 (BC),4000-01-01 (BC) 00:00:00"),
            std::string::npos)
      << file_text(file);

  run_sql(pg_s, "drop table if exists rt_far");
  run_sql(pg_s, "create table rt_far (id integer primary key, t timetz, d date, w timestamp)");
  expect_ok(copy(duck, duck_table("rt_far", "far"), pg_s, pg_table("rt_far")), "over");
  EXPECT_EQ(psql_rows("select * from rt_far order by id"),
            "1|12:00:00+05|294247-01-01|294247-01-10 04:00:54.775806\n"
            "2|23:59:59.999999-15:59:59|4000-01-01 BC|4000-01-01 00:00:00 BC\n"
            "3|00:00:00.5+00:30|12345-06-07|99999-12-31 23:59:59.5\n");
  run_sql(pg_s, "drop table rt_far");
}

// A bit string is its bits: a CSV file and PostgreSQL's bit varying get
// "101" where DuckDB holds 101, and a column of bytes is refused, since it
// would keep the characters of that text as its bytes.
TEST_F(DuckRoundTrips, BitStringsLeaveAsTheirBits) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  std::string duck = open_duck("rt_bits");
  run_sql(duck, "create table bits (id integer primary key, b bit)");
  run_sql(duck, "create table bits_back (id integer primary key, b bit)");
  run_sql(duck,
          "insert into bits values (1, '101'), (2, '0000000011111111'), (3, '1'), (4, "
          "'0101010101010101010101010101010101010101010101010101010101010101'), (5, null)");
  auto file = export_file(duck, "select * from bits order by id", "rt_bits.csv", "csv");
  for (const char* line : {"1,101", "2,0000000011111111", "3,1"})
    EXPECT_NE(file_text(file).find(std::string(line) + "\n"), std::string::npos) << line << " in " << file_text(file);
  EXPECT_EQ(file_text(file).find("\\x"), std::string::npos) << file_text(file);

  run_sql(pg_s, "drop table if exists rt_bits");
  run_sql(pg_s, "drop table if exists rt_bit_bytes");
  run_sql(pg_s, "create table rt_bits (id integer primary key, b bit varying)");
  run_sql(pg_s, "create table rt_bit_bytes (id integer primary key, b bytea)");
  expect_ok(copy(duck, duck_table("rt_bits", "bits"), pg_s, pg_table("rt_bits")), "over");
  EXPECT_EQ(differences(duck, duck_table("rt_bits", "bits"), pg_s, pg_table("rt_bits")), "[]");
  EXPECT_EQ(psql_rows("select * from rt_bits order by id"),
            "1|101\n2|0000000011111111\n3|1\n4|0101010101010101010101010101010101010101010101010101010101010101\n5|\n");
  auto bytes = copy(duck, duck_table("rt_bits", "bits"), pg_s, pg_table("rt_bit_bytes"));
  EXPECT_EQ(message_of(bytes),
            "row 1: `b` holds \"101\", written as the other kind of database writes it, which a column of type bytea "
            "here cannot read (a text column would keep it as it is); nothing was written");
  EXPECT_EQ(psql_rows("select count(*) from rt_bit_bytes"), "0\n");

  expect_ok(copy(pg_s, pg_table("rt_bits"), duck, duck_table("rt_bits", "bits_back")), "back");
  EXPECT_EQ(first_cell(duck, "select string_agg(coalesce(b::varchar, 'NULL'), ',' order by id) from bits_back"),
            "101,0000000011111111,1,0101010101010101010101010101010101010101010101010101010101010101,NULL");
  run_sql(pg_s, "drop table rt_bits");
  run_sql(pg_s, "drop table rt_bit_bytes");
}

// A schema whose defaults number rows from sequences, whose first table by
// name points at a later one with a foreign key and has a generated
// column, and whose columns hold an enum, lists, structs, maps, fixed arrays, blobs and the far doubles: the
// dump read by the DuckDB library into a fresh database gives the same
// rows, and the sequences give next the numbers the source would give.
TEST_F(DuckRoundTrips, ADumpReadIntoAFreshDatabaseEqualsTheSource) {
  std::string duck = open_duck("rt_dump");
  run_sql(duck, "create type mood as enum ('sad, really', 'it''s', 'NULL')");
  run_sql(duck, "create sequence \"Order No\" start 100 increment by 5");
  run_sql(duck, "create sequence shared start 10 increment by -3 minvalue -100 maxvalue 10 cycle");
  run_sql(duck,
          "create table z_parent (id integer primary key default nextval('shared'), m mood, tags varchar[], s "
          "struct(\"odd key\" varchar, \"b'\" integer[]), kv map(varchar, varchar), pair integer[2], nested "
          "struct(x varchar)[], bin blob, d double[], big hugeint, stamp timestamptz, note varchar, check (id < 50))");
  run_sql(duck,
          "create table a_child (id integer default nextval('\"Order No\"'), parent_id integer references "
          "z_parent (id), also integer default nextval('main.shared'), twice integer generated always as (id * 2) "
          "virtual)");
  run_sql(
      duck,
      "insert into z_parent (m, tags, s, kv, pair, nested, bin, d, big, stamp, note) values ('sad, really', ['it''s', "
      "'a\\b', 'NULL', null, '', ' sp ', '[x]', 'a,b'], {'odd key': 'x''y', 'b''': [1, null]}, map {'k': null, "
      "'NULL': 'v', '': ''}, [1, null], [{'x': null}, null, {'x': 'NULL'}], '\\x00\\xFF\\x5C\\x27'::blob, "
      "['nan'::double, 'inf'::double, '-0.0'::double, 1e308, 5e-324], 170141183460469231731687303715884105727, "
      "'2020-01-01 00:07:13.5+05', 'line' || chr(10) || 'two \\ ''q'''), ('NULL', [], {'odd key': null, 'b''': "
      "[]}, map {}, [null, null], [], ''::blob, [], -1, null, null)");
  run_sql(duck, "insert into a_child (parent_id) values (10), (7), (null)");
  auto dump = dump_file(duck, ObjectPath{{"rt_dump", "main"}}, "rt_dump_duck.sql");
  call("close_session", R"({"sessionId":")" + duck + "\"}");

  auto fresh = folder / "rt_dump_fresh.duckdb";
  auto restored = duck_rows(fresh, file_text(dump));
  ASSERT_EQ(restored.find("(refused"), std::string::npos) << restored << file_text(dump);
  auto source = folder / "rt_dump.duckdb";
  for (const std::string table : {"z_parent", "a_child"}) {
    std::string each = "select cast(t as varchar) from ";
    EXPECT_EQ(duck_rows(fresh, "attach '" + source.string() + "' as src (read_only); select (select count(*) from (" +
                                   each + table + " t except " + each + "src." + table +
                                   " t)), (select count(*) from (" + each + "src." + table + " t except " + each +
                                   table + " t)), (select count(*) from " + table + ")"),
              table == "z_parent" ? "0|0|2\n" : "0|0|3\n")
        << table << file_text(dump);
  }
  const std::string next = "select nextval('\"Order No\"'), nextval('shared'), nextval('shared')";
  auto numbered = duck_rows(fresh, next);
  EXPECT_EQ(numbered, "115|-5|-8\n");
  EXPECT_EQ(numbered, duck_rows(source, next));
}

// DuckDB's scalar kinds at their edges, in a table of mixed case whose
// columns are named with quotes, keywords and unicode: the
// widest integers, -0.0, NaN and the infinities, the smallest subnormal,
// intervals of mixed signs, UUIDs, bit strings, times with offsets and
// nanoseconds, infinite dates, blobs of backslashes and texts holding zero
// bytes, alone and in a list: the dump restored by the DuckDB library into a
// fresh database holds the same values, by value and by DuckDB's own text.
TEST_F(DuckRoundTrips, ScalarEdgesRestoreExactly) {
  std::string duck = open_duck("rt_scalars");
  run_sql(duck,
          "create table \"Edges\" (id integer, \"Select\" hugeint, u uhugeint, \"a\"\"b\" double, f float, i interval, "
          "g uuid, b bit, t timetz, n timestamp_ns, d date, ts timestamp, bl blob, \"ü x\" decimal(38, 10), tm time, "
          "s tinyint, v varchar, l varchar[])");
  run_sql(duck,
          "insert into \"Edges\" values (1, -170141183460469231731687303715884105728, "
          "340282366920938463463374607431768211455, -0.0, 'nan', '1 year -2 months 3 days -04:05:06.000007', "
          "'ffffffff-ffff-ffff-ffff-ffffffffffff', '1', '23:59:59.999999-15:59', '2200-01-01 00:00:00.123456789', "
          "'infinity', '-infinity', '\\x5C\\x5C\\x00\\x27\\x22', 9999999999999999999999999999.9999999999, '24:00:00', "
          "-128, 'a\\b' || chr(13) || chr(10) || '''x' || chr(0), ['z' || chr(0) || '''', chr(0)]), (2, "
          "170141183460469231731687303715884105727, 0, 5e-324, "
          "'-inf', '-178000000 years', '00000000-0000-0000-0000-000000000000', '0101010101', '00:00:00+15:59', "
          "'1700-01-01 00:00:00.000000001', '5877642-06-25 (BC)', '294247-01-10 04:00:54.775806', ''::blob, "
          "-0.0000000001, '00:00:00', 127, '', []), (3, null, null, 'inf', 3.4028235e38, null, null, null, null, null, "
          "null, null, null, null, null, null, null, null), (4, 0, 1, 0.30000000000000004, 1.4e-45, '0 seconds', null, "
          "null, "
          "null, null, null, null, null, null, null, null, 'NULL', ['NULL'])");
  auto dump = dump_file(duck, ObjectPath{{"rt_scalars", "main"}}, "rt_scalars_duck.sql");
  call("close_session", R"({"sessionId":")" + duck + "\"}");

  auto fresh = folder / "rt_scalars_fresh.duckdb";
  auto restored = duck_rows(fresh, file_text(dump));
  ASSERT_EQ(restored.find("(refused"), std::string::npos) << restored << file_text(dump);
  auto source = folder / "rt_scalars.duckdb";
  std::string differ = "select count(*) from \"Edges\" t full join src.\"Edges\" s using (id) where ";
  bool first = true;
  for (const std::string c : {"\"Select\"", "u", "\"a\"\"b\"", "f", "i", "g", "b", "t", "n", "d", "ts", "bl", "\"ü x\"",
                              "tm", "s", "v", "l"}) {
    differ += (first ? "" : " or ") + ("t." + c + " is distinct from s." + c + " or cast(t." + c +
                                       " as varchar) is distinct from cast(s." + c + " as varchar)");
    first = false;
  }
  EXPECT_EQ(duck_rows(fresh, "attach '" + source.string() + "' as src (read_only); select (" + differ +
                                 "), (select count(*) from \"Edges\")"),
            "0|4\n")
      << file_text(dump);
}

// Strings that close a list or a struct, quotes, commas and the text NULL,
// one and two levels down in lists, structs, maps and fixed arrays, beside
// NULLs, empty lists and unicode: the dump restored by the DuckDB library
// into a fresh database holds the very same rows.
TEST_F(DuckRoundTrips, NestedStringsOfEveryShapeRestoreExactly) {
  std::string duck = open_duck("rt_nested");
  run_sql(duck,
          "create table nasty (id integer, l struct(s varchar, n integer)[], m map(varchar, varchar[]), ll "
          "varchar[][], st struct(\"a]b\" varchar[], \"c'd\" struct(e varchar)), f varchar[2], b blob[], d "
          "double[], ml map(integer, struct(k varchar)[]))");
  run_sql(duck,
          "insert into nasty values (1, [{'s': 'a]b}c', 'n': 1}, {'s': 'q''\"', 'n': null}, null, {'s': null, 'n': "
          "2}, {'s': 'NULL', 'n': 3}], map {'k]}': ['v]', '}', null, 'NULL', ''], '': [], 'x''y': null}, [['x]y', "
          "'}'], [], null, [''], ['], [', '}, {', ' sp ']], {'a]b': [']', '}', ',', '''', 'é 🦆'], 'c''d': {'e': "
          "'}]'}}, [']]', null], ['\\x00\\xFF]'::blob, null, ''::blob], [-0.0, 'nan', 'inf', 5e-324], map {1: "
          "[{'k': '}'}, null], 2: []}), (2, [], map {}, [], {'a]b': [], 'c''d': {'e': null}}, [null, null], [], [], "
          "map {}), (3, null, null, null, {'a]b': null, 'c''d': null}, null, null, null, null), (4, [{'s': 'a\\b]', "
          "'n': null}], map {'\\': ['\\]']}, [[null]], null, ['{x}', 'a' || chr(10) || ']'], null, null, null)");
  auto dump = dump_file(duck, ObjectPath{{"rt_nested", "main"}}, "rt_nested_duck.sql");
  call("close_session", R"({"sessionId":")" + duck + "\"}");

  auto fresh = folder / "rt_nested_fresh.duckdb";
  auto restored = duck_rows(fresh, file_text(dump));
  ASSERT_EQ(restored.find("(refused"), std::string::npos) << restored << file_text(dump);
  auto source = folder / "rt_nested.duckdb";
  // Row by row and column by column, by value and by DuckDB's own text
  // (which tells -0.0 from 0.0).
  std::string differ = "select count(*) from nasty t full join src.nasty s using (id) where ";
  for (const std::string c : {"l", "m", "ll", "st", "f", "b", "d", "ml"})
    differ += (c == "l" ? "" : " or ") + ("t." + c + " is distinct from s." + c + " or cast(t." + c +
                                          " as varchar) is distinct from cast(s." + c + " as varchar)");
  EXPECT_EQ(duck_rows(fresh, "attach '" + source.string() + "' as src (read_only); select (" + differ +
                                 "), (select count(*) from nasty)"),
            "0|4\n")
      << file_text(dump);
}

// Scalars that are not strings inside lists, structs, maps and fixed
// arrays: enums, DECIMAL(38) and HUGEINT at their ends, TIMESTAMP_NS,
// intervals, UUIDs, times with offsets and blobs of every byte, as keys and
// as values, a NULL struct beside a struct of NULLs: the dump restored by
// the DuckDB library into a fresh database holds the very same rows.
TEST_F(DuckRoundTrips, NestedScalarsOfEveryKindRestoreExactly) {
  std::string duck = open_duck("rt_deep");
  run_sql(duck, "create type tone as enum ('lo', 'a''b', 'x]y}')");
  run_sql(duck,
          "create table deep (id integer, ls struct(t tone, d decimal(38, 0), h hugeint, n timestamp_ns, b blob)[], "
          "mk map(tone, interval[]), mh map(hugeint, struct(u uuid, z timetz)), mb map(blob, decimal(38, 37)), fa "
          "struct(t tone[], i interval)[2], every blob, lm map(varchar, tone)[], ts timestamp_ns[])");
  run_sql(
      duck,
      "insert into deep select 1, [{'t': 'x]y}', 'd': 99999999999999999999999999999999999999, 'h': "
      "-170141183460469231731687303715884105728, 'n': '2261-12-31 23:59:59.999999999', 'b': '\\x00\\xFF]'::blob}, "
      "null, {'t': null, 'd': null, 'h': null, 'n': null, 'b': null}], map {'a''b': ['-1 year 2 months "
      "-3 days 04:05:06.000007'::interval, null], 'lo': []}, map {170141183460469231731687303715884105727: {'u': "
      "'ffffffff-ffff-ffff-ffff-ffffffffffff', 'z': '23:59:59.999999-15:59'}, 0: null}, map {'\\x00\\x5C\\x27'::blob: "
      "-9.9999999999999999999999999999999999999, ''::blob: 0}, [{'t': ['lo', null, 'x]y}'], 'i': '0 seconds'}, "
      "null], (select list_reduce(list_transform(range(256), lambda x: ('\\x' || lpad(printf('%X', x), 2, "
      "'0'))::blob), "
      "lambda a, b: a || b)), [map {'k': 'a''b'}, map {}, null], ['1677-09-22 00:00:00.000000001'::timestamp_ns, "
      "null]");
  run_sql(duck,
          "insert into deep values (2, [], map {}, map {}, map {}, [null, null], ''::blob, [], []), (3, null, null, "
          "null, null, null, null, null, null)");
  ASSERT_EQ(first_cell(duck, "select octet_length(every) from deep where id = 1"), "256");
  auto dump = dump_file(duck, ObjectPath{{"rt_deep", "main"}}, "rt_deep_duck.sql");
  call("close_session", R"({"sessionId":")" + duck + "\"}");

  auto fresh = folder / "rt_deep_fresh.duckdb";
  auto restored = duck_rows(fresh, file_text(dump));
  ASSERT_EQ(restored.find("(refused"), std::string::npos) << restored << file_text(dump);
  auto source = folder / "rt_deep.duckdb";
  std::string differ = "select count(*) from deep t full join src.deep s using (id) where ";
  for (const std::string c : {"ls", "mk", "mh", "mb", "fa", "every", "lm", "ts"})
    differ += (c == "ls" ? "" : " or ") + ("t." + c + " is distinct from s." + c + " or cast(t." + c +
                                           " as varchar) is distinct from cast(s." + c + " as varchar)");
  EXPECT_EQ(duck_rows(fresh, "attach '" + source.string() + "' as src (read_only); select (" + differ +
                                 "), (select count(*) from deep), (select octet_length(every) from deep where id = 1)"),
            "0|3|256\n")
      << file_text(dump);
}

// A schema other than main: the file makes the schema and its sequence, and
// the rows go into its table, not into a table of the same name in main of
// the restoring database.
TEST_F(DuckRoundTrips, ADumpOfAnotherSchemaRestoresIntoThatSchema) {
  std::string duck = open_duck("rt_schema");
  run_sql(duck, "create schema \"Sales Q\"");
  run_sql(duck, "create sequence \"Sales Q\".n start 5");
  run_sql(duck, "create table \"Sales Q\".orders (id integer default nextval('\"Sales Q\".n'), label varchar)");
  run_sql(duck, "insert into \"Sales Q\".orders (label) values ('a'), ('b')");
  auto dump = dump_file(duck, ObjectPath{{"rt_schema", "Sales Q"}}, "rt_schema_duck.sql");
  call("close_session", R"({"sessionId":")" + duck + "\"}");

  auto fresh = folder / "rt_schema_fresh.duckdb";
  ASSERT_EQ(duck_rows(fresh, "create table orders (id integer, label varchar)"), "");
  auto restored = duck_rows(fresh, file_text(dump));
  ASSERT_EQ(restored.find("(refused"), std::string::npos) << restored << file_text(dump);
  ASSERT_EQ(duck_rows(fresh, "insert into \"Sales Q\".orders (label) values ('c')"), "1\n");
  EXPECT_EQ(duck_rows(fresh, "select id, label from \"Sales Q\".orders order by id"), "5|a\n6|b\n7|c\n")
      << file_text(dump);
  EXPECT_EQ(duck_rows(fresh, "select count(*) from main.orders"), "0\n");
}

// What a dump cannot carry is refused naming it, and no file is left: a
// UNION value, which reads as its member's text alone and would come back
// as another member's value, and a macro of the database's own that a
// default or a check calls, which a fresh database lacks.
TEST_F(DuckRoundTrips, WhatADumpCannotCarryIsRefused) {
  struct Case {
    std::string name, make, refusal;
  };
  const std::vector<Case> cases = {
      {"rt_union",
       "create table tagged (id integer, u union(a integer, b varchar)); insert into tagged values (1, "
       "union_value(a := 7)), (2, union_value(b := '7'))",
       "the column \"u\" of \"rt_union\".\"main\".\"tagged\" is of the type UNION(a INTEGER, b VARCHAR), whose values "
       "a dump cannot write with the member each one is of; nothing was dumped"},
      {"rt_macro_default", "create macro twice(a) as a * 2; create table doubled (id integer default twice(3))",
       "the table \"rt_macro_default\".\"main\".\"doubled\" calls the macro \"main\".\"twice\" of this "
       "database's own, which a dump does not carry; nothing was dumped"},
      {"rt_macro_check", "create macro \"Small\"(a) as a < 10; create table checked (id integer check (\"Small\"(id)))",
       "the table \"rt_macro_check\".\"main\".\"checked\" calls the macro \"main\".\"Small\" of this "
       "database's own, which a dump does not carry; nothing was dumped"},
  };
  for (const auto& c : cases) {
    std::string duck = open_duck(c.name);
    run_sql(duck, c.make);
    auto target = chosen_path(c.name + ".sql");
    Json args = Json::object();
    args.push("sessionId", Json(duck));
    args.push("requestId", Json(begin(duck)));
    args.push("path", to_json(ObjectPath{{c.name, "main"}}));
    args.push("file", Json(target.string()));
    auto refused = run_long<DumpRunChannel>(duck, "dump_objects", std::move(args));
    EXPECT_EQ(message_of(refused), c.refusal);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

}  // namespace

// DuckDB rounds a fraction of a second finer than its column keeps and drops
// a date's time of day without a word: a load of such a moment is refused
// by row and column, and nothing is written, as the DuckDB library reads
// the file back; a moment the column keeps whole loads.
TEST_F(DuckRoundTrips, AMomentItsDuckdbColumnWouldCutIsRefused) {
  std::string duck = open_duck("rt_moments");
  run_sql(duck, "create table micro (id integer, wall timestamp)");
  run_sql(duck, "create table secs (id integer, wall timestamp_s)");
  run_sql(duck, "create table days (id integer, wall date)");
  run_sql(duck, "create table nanos (id integer, wall timestamp_ns)");
  struct Case {
    std::string table, fits, moment, type;
    bool time_of_day;
  };
  const std::vector<Case> cases = {
      {"micro", "2024-01-01 10:00:00.123456", "2024-01-01 10:00:00.123456789", "TIMESTAMP", false},
      {"secs", "2024-01-01 10:00:00.000", "2024-01-01 10:00:00.5", "TIMESTAMP_S", false},
      {"days", "2024-01-01 00:00:00", "2024-01-01 10:30:00", "DATE", true},
  };
  for (const auto& k : cases) {
    auto file = chosen_path(k.table + ".csv");
    std::ofstream(file, std::ios::binary) << "id,wall\n1," + k.fits + "\n2," + k.moment + "\n";
    auto loaded = load_file(duck, duck_table("rt_moments", k.table), file, 2);
    EXPECT_EQ(message_of(loaded), "row 2: `wall` holds \"" + k.moment + "\", whose " +
                                      (k.time_of_day ? "time of day" : "fraction of a second") + " this column (" +
                                      k.type + ") would " + (k.time_of_day ? "drop" : "lose") + "; nothing was written")
        << k.table;
  }
  auto fine = chosen_path("nanos.csv");
  std::ofstream(fine, std::ios::binary) << "id,wall\n1,2024-01-01 10:00:00.123456789\n";
  expect_ok(load_file(duck, duck_table("rt_moments", "nanos"), fine, 2), "nanos");
  call("close_session", R"({"sessionId":")" + duck + "\"}");
  EXPECT_EQ(duck_rows(folder / "rt_moments.duckdb",
                      "select (select count(*) from micro), (select count(*) from secs), (select count(*) from days), "
                      "(select max(wall)::varchar from nanos)"),
            "0|0|0|2024-01-01 10:00:00.123456789\n");
}

namespace {

// Foreign keys pointing at tables whose names need quoting (a space, a
// keyword, a quote and a dot), in main and in a schema whose name needs
// quoting too: the dump read by the DuckDB library into a fresh database
// makes every table with its keys, which hold there as in the source.
TEST_F(DuckRoundTrips, ForeignKeysToTablesOfOddNamesRestore) {
  std::string duck = open_duck("rt_fk_names");
  run_sql(duck, "create table \"Order Items\" (\"Big Id\" integer primary key, label varchar)");
  run_sql(duck, "create table \"select\" (id integer primary key)");
  run_sql(duck, "create table \"it's.\"\"odd\" (id integer primary key)");
  run_sql(duck,
          "create table lines (id integer, item integer references \"Order Items\" (\"Big Id\"), pick integer "
          "references \"select\" (id), odd integer references \"it's.\"\"odd\" (id))");
  run_sql(duck, "create schema \"Sales Q\"");
  run_sql(duck, "create table \"Sales Q\".\"x y\" (id integer primary key)");
  run_sql(duck, "create table \"Sales Q\".refs (id integer, x integer references \"Sales Q\".\"x y\" (id))");
  run_sql(duck, "insert into \"Order Items\" values (1, 'one'), (2, 'two')");
  run_sql(duck, "insert into \"select\" values (5)");
  run_sql(duck, "insert into \"it's.\"\"odd\" values (9)");
  run_sql(duck, "insert into lines values (1, 1, 5, 9), (2, 2, null, null)");
  run_sql(duck, "insert into \"Sales Q\".\"x y\" values (3)");
  run_sql(duck, "insert into \"Sales Q\".refs values (1, 3)");
  auto main_dump = dump_file(duck, ObjectPath{{"rt_fk_names", "main"}}, "rt_fk_names_main.sql");
  auto other_dump = dump_file(duck, ObjectPath{{"rt_fk_names", "Sales Q"}}, "rt_fk_names_other.sql");
  call("close_session", R"({"sessionId":")" + duck + "\"}");

  auto fresh = folder / "rt_fk_names_fresh.duckdb";
  for (const auto& dump : {main_dump, other_dump}) {
    auto restored = duck_rows(fresh, file_text(dump));
    ASSERT_EQ(restored.find("(refused"), std::string::npos) << restored << file_text(dump);
  }
  auto source = folder / "rt_fk_names.duckdb";
  const std::string each =
      "select * from lines order by id; select * from \"Order Items\" order by 1; select * from \"Sales Q\".refs; "
      "select table_name, constraint_text from duckdb_constraints() where constraint_type = 'FOREIGN KEY' order by "
      "all";
  auto rows = duck_rows(source, each);
  EXPECT_EQ(duck_rows(fresh, each), rows);
  // The keys hold in the restored database.
  EXPECT_NE(duck_rows(fresh, "insert into lines values (3, 7, null, null)").find("(refused"), std::string::npos);
  EXPECT_NE(duck_rows(fresh, "insert into \"Sales Q\".refs values (2, 4)").find("(refused"), std::string::npos);
}

}  // namespace

namespace {

// SQLite keeps each value in the class it was given, whatever its column
// says, and DuckDB reads the text of a number into a column that keeps
// fewer digits without a word (2.5 into an INTEGER as 3). A number in such a
// column stops the copy, naming row and column, and nothing lands; what the
// column keeps whole arrives as it was, as the DuckDB library reads it.
TEST_F(DuckRoundTrips, SqliteNumbersOfAnyClassArriveWholeOrNotAtAll) {
  auto lite_file = folder / "rt_mixed.sqlite";
  std::string lite = open_file("sqlite", lite_file);
  std::string duck = open_duck("rt_mixed");
  struct Case {
    std::string declared, values, into, refusal, landed;
  };
  const std::vector<Case> cases = {
      {"", "7, '8', 2.5", "INTEGER",
       "row 3: `v` holds 2.5, which this column (INTEGER) would keep as 3; nothing was written", ""},
      {"text", "'0.30000000000000004'", "DECIMAL(10,2)",
       "row 1: `v` holds 0.30000000000000004, which this column (DECIMAL(10,2)) would keep as 0.30; nothing was "
       "written",
       ""},
      {"", "9223372036854775807", "DOUBLE",
       "row 1: `v` holds 9223372036854775807, which this column (DOUBLE) would keep as 9223372036854775808; nothing "
       "was written",
       ""},
      // The double nearest it is 2^63, which a FLOAT holds as well.
      {"integer", "9223372036854775807", "FLOAT",
       "row 1: `v` holds 9223372036854775807, which this column (FLOAT) would keep as 9.223372e+18; nothing was "
       "written",
       ""},
      {"", "7, 'seven', 2.5", "VARCHAR", "", "7,seven,2.5"},
      {"", "-0.5, 9007199254740993", "HUGEINT",
       "row 1: `v` holds -0.5, which this column (HUGEINT) would keep as -1; nothing was written", ""},
      {"", "-0.5, 1e300, 16", "DOUBLE", "", "-0.5,1e+300,16.0"},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    const std::string name = "m" + std::to_string(k);
    run_sql(lite, "create table " + name + " (id integer primary key, v " + c.declared + ")");
    std::string rows;
    std::size_t id = 0, from = 0;
    // One row per value of the list, in order.
    for (std::size_t comma; from <= c.values.size(); from = comma + 2) {
      comma = c.values.find(", ", from);
      if (comma == std::string::npos) comma = c.values.size();
      rows += id == 0 ? "(" : ", (";
      rows += std::to_string(++id) + ", " + c.values.substr(from, comma - from) + ")";
    }
    run_sql(lite, "insert into " + name + " values " + rows);
    run_sql(duck, "create table " + name + " (id integer, v " + c.into + ")");
    auto run = copy(lite, ObjectPath{{"main", name}}, duck, duck_table("rt_mixed", name));
    if (c.refusal.empty()) expect_ok(run, name);
    else EXPECT_EQ(message_of(run), c.refusal) << name;
  }
  call("close_session", R"({"sessionId":")" + lite + "\"}");
  call("close_session", R"({"sessionId":")" + duck + "\"}");
  // The source holds numbers and texts side by side, as sqlite3 reads it.
  std::string classes;
  shell_run("sqlite3 " + lite_file.string() + " \"select group_concat(typeof(v)) from m0\"", &classes);
  EXPECT_EQ(classes, "integer,text,real\n");
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(duck_rows(folder / "rt_mixed.duckdb",
                        "select coalesce(string_agg(v::varchar, ',' order by id), '') from m" + std::to_string(k)),
              cases[k].landed + "\n")
        << cases[k].into;
}

// DuckDB writes its infinities and NaN as inf, -inf and nan: copied into a
// SQLite REAL the infinities land as SQLite's infinite reals, as sqlite3
// reads them, and a NaN, which SQLite would store as NULL, stops the copy,
// naming row and column, with nothing landed.
TEST_F(DuckRoundTrips, InfinitiesLandInSqliteAsRealsAndNanIsRefused) {
  std::string duck = open_duck("rt_inf");
  auto lite_file = folder / "rt_inf_duck.sqlite";
  std::string lite = open_file("sqlite", lite_file);
  run_sql(duck, "create table infinite (id integer, r double)");
  run_sql(duck, "insert into infinite values (1, 'inf'::double), (2, '-inf'::double), (3, 1.5)");
  run_sql(duck, "create table not_a_number (id integer, r double)");
  run_sql(duck, "insert into not_a_number values (1, 1.5), (2, 'nan'::double)");
  run_sql(lite, "create table infinite (id integer primary key, r real)");
  run_sql(lite, "create table not_a_number (id integer primary key, r real)");
  expect_ok(copy(duck, duck_table("rt_inf", "infinite"), lite, ObjectPath{{"main", "infinite"}}), "infinities");
  auto refused = copy(duck, duck_table("rt_inf", "not_a_number"), lite, ObjectPath{{"main", "not_a_number"}});
  EXPECT_EQ(message_of(refused), "row 2: `r` holds nan, which this column would keep as NULL; nothing was written");
  call("close_session", R"({"sessionId":")" + lite + "\"}");
  std::string out;
  shell_run("sqlite3 -batch -noheader " + lite_file.string() +
                " \"select group_concat(typeof(r) || ':' || (r = 9e999) || (r = -9e999), ' ') from (select r from "
                "infinite order by id); select count(*) from not_a_number\"",
            &out);
  EXPECT_EQ(out, "real:10 real:01 real:00\n0\n");
}

}  // namespace

namespace {

// From one DuckDB file into another, lists, structs, maps, enums and lists
// of blobs and doubles holding quotes, commas, brackets, the text NULL, a
// zero byte and characters past ASCII arrive as they were, as the DuckDB
// library compares them. A UNION's text is its member's value alone, which
// a UNION column would read as another member (7 of an INTEGER member as
// the text '7'): that copy is refused naming row and column, and nothing
// lands.
TEST_F(DuckRoundTrips, NestedValuesCrossBetweenDuckdbFilesAsTheyWere) {
  std::string from = open_duck("rt_nest_from");
  std::string into = open_duck("rt_nest_into");
  const std::string shape =
      "(id integer, l varchar[], st struct(s varchar, n integer), m map(varchar, varchar), e enum('x y', 'a''b'), "
      "bl blob[], d double[])";
  for (const auto& s : {from, into}) {
    run_sql(s, "create table nest " + shape);
    run_sql(s, "create table tagged (id integer, u union(i integer, s varchar))");
  }
  run_sql(from,
          "insert into nest values (1, ['a,b', 'q\"', ']', null, 'NULL', '', ' sp ', 'é 🦆', 'x' || chr(0) || 'y', "
          "'''', '{a}', 'a\\b'], {'s': 'x''\"}', 'n': 3}, map {'k,': 'v]', 'NULL': null, '': ''}, 'a''b', "
          "['\\x00\\xFF'::blob, 'a,b'::blob], [0.1, 5e-324, 'nan', 'inf']), (2, [], {'s': null, 'n': null}, map {}, "
          "'x y', [], []), (3, null, null, null, null, null, null)");
  run_sql(from, "insert into tagged values (1, union_value(s := '7')), (2, union_value(i := 7))");
  expect_ok(copy(from, duck_table("rt_nest_from", "nest"), into, duck_table("rt_nest_into", "nest")), "nest");
  EXPECT_EQ(message_of(copy(from, duck_table("rt_nest_from", "tagged"), into, duck_table("rt_nest_into", "tagged"))),
            "row 1: `u` holds \"7\", a value of a UNION whose text does not say which member it is of, which a "
            "column of type UNION(i INTEGER, s VARCHAR) here would read as whichever member takes that text first (a "
            "text column would keep it as it is); nothing was written");
  call("close_session", R"({"sessionId":")" + from + "\"}");
  call("close_session", R"({"sessionId":")" + into + "\"}");
  std::string differ = "select count(*) from nest t full join src.nest s using (id) where ";
  for (const std::string c : {"l", "st", "m", "e", "bl", "d"})
    differ += (c == "l" ? "" : " or ") + ("t." + c + " is distinct from s." + c + " or cast(t." + c +
                                          " as varchar) is distinct from cast(s." + c + " as varchar)");
  EXPECT_EQ(duck_rows(folder / "rt_nest_into.duckdb",
                      "attach '" + (folder / "rt_nest_from.duckdb").string() + "' as src (read_only); select (" +
                          differ + "), (select count(*) from nest), (select count(*) from tagged)"),
            "0|3|0\n");
}

}  // namespace
