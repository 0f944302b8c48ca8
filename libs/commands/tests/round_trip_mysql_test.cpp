// Round trips on the test MariaDB server: CSV out and back in, a dump
// restored by the mariadb client into a new database, an INSERT script run
// by the mariadb client, and copies from the test PostgreSQL cluster into
// MariaDB and back; the rows compare equal with the table they came from.
#include <algorithm>

#include "mysql_fixture.h"
#include "pg_fixture.h"
#include "generate_fixture.h"
#include "qv/commands/generate.h"
#include "round_trip_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class MariaRoundTrips : public RoundTripFixture<MysqlStatementCommands<PostgresStatementCommands>> {
 protected:
  void SetUp() override {
    RoundTripFixture::SetUp();
    if (IsSkipped()) return;
    register_generate(d, SessionServices{&runtime, sessions, store, folder, vault, nullptr, chosen});
  }
  shell::CallAnswer generate(const std::string& session, const std::string& table, const std::string& columns,
                             const std::string& spec) {
    Json args =
        *parse_json(R"({"sessionId":")" + session + R"(","requestId":")" + begin(session) + R"(","path":)" +
                    write_json(to_json(maria_table(table))) + R"(,"columns":)" + columns + R"(,"spec":)" + spec + "}");
    return generate_testing::press_generate(d, window, std::move(args),
                                            std::make_shared<generate_testing::GenerateProgress>());
  }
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
  // What psql itself reads: the rows of `sql`, unaligned, "|" between cells.
  static std::string psql_rows(const std::string& sql) {
    std::string out;
    shell_run("PGPASSWORD=" + pg("PGT_PASSWORD") + " psql -X -q -A -t -h " + pg("PGT_HOST") + " -p " + pg("PGT_PORT") +
                  " -U " + pg("PGT_USER") + " -d " + pg("PGT_DATABASE") + " -c \"" + sql + "\"",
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

// MariaDB's own kinds, a 0 in an AUTO_INCREMENT column, zero dates and texts
// with backslashes and zero bytes, restored by a client whose session reads
// no backslash escapes: every value comes back as it was.
TEST_F(MariaRoundTrips, ADumpOfMariadbsOwnKindsRestoresEveryValue) {
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  run_sql(maria, "drop table if exists rt_own");
  run_sql(maria,
          "create table rt_own (id int auto_increment primary key, b bit(12), y year, s set('a','b','c'), e "
          "enum('x','y'), g point, j json, d date, dt datetime(6), t text, bl blob)");
  run_sql(maria, "set sql_mode = 'NO_AUTO_VALUE_ON_ZERO'");
  run_sql(maria,
          "insert into rt_own values (0, b'101010101010', 2155, 'a,c', 'y', ST_GeomFromText('POINT(1.5 -2)'), "
          "'{\"a\": [1, \"x\"]}', '0000-00-00', '0000-00-00 00:00:00', 'back\\\\slash, nul \\0 end', "
          "x'00ff5c'), (7, b'0', 1901, '', 'x', null, 'null', '2024-02-29', '1000-01-01 00:00:00.000001', '', x''), "
          "(8, null, 0, null, null, ST_GeomFromText('POINT(0 0)'), null, null, null, null, null)");
  auto dump = dump_file(maria, maria_table("rt_own"), "rt_own_maria.sql");
  maria_database("rt_own_restored");
  std::string out;
  ASSERT_EQ(mariadb_file("--init-command=\"set sql_mode = 'NO_BACKSLASH_ESCAPES'\" rt_own_restored", dump, &out), 0)
      << out << file_text(dump);
  const std::string each = "select id, hex(b), y, s, e, st_astext(g), hex(j), d, dt, hex(t), hex(bl) from ";
  auto source = mariadb_rows(each + my("MYT_DATABASE") + ".rt_own order by id");
  // The source holds a backslash and a zero byte.
  EXPECT_NE(source.find("6B5C73"), std::string::npos) << source;
  EXPECT_NE(source.find("200020"), std::string::npos) << source;
  EXPECT_EQ(mariadb_rows(each + "rt_own_restored.rt_own order by id"), source) << file_text(dump);
}

// A database whose tables point at each other and at themselves with foreign
// keys, the pointing table sorting first and a row pointing at a later one,
// a table named with a backtick, generated columns, four-byte characters and
// bytes past 127: the mariadb client restores the whole database's dump into
// a new one with the same rows and the same definitions.
TEST_F(MariaRoundTrips, ADatabaseOfForeignKeysAndOddNamesRestoresWhole) {
  std::string src = maria_database("rt_keys_src");
  ASSERT_FALSE(src.empty());
  run_sql(src, "create table z_parent (id int primary key, label varchar(20) character set utf8mb4)");
  run_sql(src,
          "create table `a``child` (id int primary key, parent_id int, next_id int, raw varbinary(4), doubled int as "
          "(id * 2) virtual, label_len int as (id + 1) stored, foreign key (parent_id) references z_parent (id), "
          "foreign key (next_id) references `a``child` (id))");
  run_sql(src, "insert into z_parent values (1, '𝄞 ✓'), (2, null)");
  run_sql(src, "set foreign_key_checks = 0");
  run_sql(src, "insert into `a``child` (id, parent_id, next_id, raw) values (1, 2, 2, x'ff80'), (2, 1, null, x'00')");
  run_sql(src, "set foreign_key_checks = 1");
  auto dump = dump_file(src, ObjectPath{{"rt_keys_src"}}, "rt_keys_maria.sql");
  maria_database("rt_keys_restored");
  std::string out;
  ASSERT_EQ(mariadb_file("rt_keys_restored", dump, &out), 0) << out << file_text(dump);
  auto seen = [](const std::string& db) {
    return mariadb_rows("select id, hex(label) from " + db +
                        ".z_parent order by id; select id, parent_id, next_id, "
                        "hex(raw), doubled, label_len from " +
                        db +
                        ".\\`a\\`\\`child\\` order by id; show create "
                        "table " +
                        db + ".z_parent; show create table " + db + ".\\`a\\`\\`child\\`");
  };
  auto source = seen("rt_keys_src");
  EXPECT_NE(source.find("FF80"), std::string::npos) << source;
  EXPECT_EQ(seen("rt_keys_restored"), source) << file_text(dump);
}

// A database of the objects MariaDB keeps beside its rows: a table with
// system versioning, one with an invisible column, CHECK constraints and
// DEFAULT expressions, a sequence a default numbers rows from, an
// AUTO_INCREMENT counter past the last row, and a trigger on the source
// that would double the rows if the file made it before them: restored by
// the mariadb client into a new database, the definitions and rows are the
// source's.
TEST_F(MariaRoundTrips, TheObjectsBesideTheRowsRestoreAsTheSourceHasThem) {
  std::string src = maria_database("rt_objects_src");
  ASSERT_FALSE(src.empty());
  run_sql(src, "create table versioned (id int primary key, v varchar(10)) with system versioning");
  run_sql(src, "insert into versioned values (1, 'a'), (2, 'b')");
  run_sql(src, "update versioned set v = 'c' where id = 2");
  run_sql(src,
          "create table hidden (id int auto_increment primary key, secret int invisible default 7, made date default "
          "(curdate() + interval 1 day), n int check (n > 0), constraint twice check (n < 100))");
  run_sql(src, "insert into hidden (id, secret, n) values (1, 3, 5), (9, 4, 6)");
  run_sql(src, "delete from hidden where id = 9");
  run_sql(src, "create table logged (id int primary key)");
  run_sql(src, "create trigger doubling after insert on hidden for each row insert into logged values (new.id + 1000)");
  run_sql(src, "create sequence numbers start with 100 increment by 10");
  run_sql(src, "create table numbered (id int primary key default nextval(numbers), label text)");
  run_sql(src, "insert into numbered (label) values ('a'), ('b')");
  // Views reading views named before them: a dump holds base tables only.
  run_sql(src, "create view z_mid as select id, label from numbered where id > 100");
  run_sql(src, "create view a_top as select count(*) as n from z_mid");
  auto dump = dump_file(src, ObjectPath{{"rt_objects_src"}}, "rt_objects_maria.sql");
  maria_database("rt_objects_restored");
  std::string out;
  ASSERT_EQ(mariadb_file("rt_objects_restored", dump, &out), 0) << out << file_text(dump);
  // Each database's defaults name its own sequence.
  auto seen = [](const std::string& db) {
    auto text =
        mariadb_rows("select id, v from " + db + ".versioned order by id; select id, secret, made, n from " + db +
                     ".hidden order by id; select * from " + db + ".logged order by id; select * from " + db +
                     ".numbered order by id; show create table " + db + ".versioned; show create table " + db +
                     ".hidden; show create table " + db + ".numbered; show create sequence " + db + ".numbers");
    for (auto at = text.find(db); at != std::string::npos; at = text.find(db, at)) text.replace(at, db.size(), "DB");
    return text;
  };
  auto source = seen("rt_objects_src");
  EXPECT_NE(source.find("nextval(`DB`.`numbers`)"), std::string::npos) << source;
  EXPECT_EQ(seen("rt_objects_restored"), source) << file_text(dump);
  EXPECT_EQ(mariadb_rows("select count(*) from information_schema.tables where table_schema = "
                         "'rt_objects_restored' and table_type = 'VIEW'"),
            "0\n");
  // The next numbers given are past every number the source gave: the
  // counter where the source's stands, the sequence past the numbers the
  // source holds ready.
  auto ready = mariadb_rows("select next_not_cached_value from rt_objects_src.numbers");
  EXPECT_EQ(mariadb_rows("use rt_objects_restored; insert into hidden (n) values (1); insert into numbered (label) "
                         "values ('c'); select max(id) from hidden; select max(id) from numbered"),
            "10\n" + ready);
}

// A database of awkward names (two tables apart only by case, keywords,
// quotes, spaces and unicode), of a table of one column and one of no rows,
// dumped from a session whose mode changes how the server writes tables,
// and of values at the edges of their types (an enum's empty error value,
// zero dates, both ends of TIME, -0 and the smallest double, bytes of every
// value in a latin1 text, UUIDs and addresses): the mariadb client restores
// its dump into a new database whose every table the server checksums as
// the source's.
TEST_F(MariaRoundTrips, AwkwardNamesAndEdgeValuesRestoreWhole) {
  std::string src = maria_database("rt_awk_src");
  ASSERT_FALSE(src.empty());
  run_sql(src, "create table Mixed (id int primary key)");
  run_sql(src, "create table mixed (id int primary key, `Name` int)");
  run_sql(src, "insert into Mixed values (1)");
  run_sql(src, "insert into mixed values (2, 3)");
  run_sql(src, "create table `select` (`a b` int, `\"q\"` text, `ü``x` varchar(5), `from` int auto_increment key)");
  run_sql(src, "insert into `select` values (1, 'x', 'é', 5), (null, null, null, 9)");
  run_sql(src, "create table one (only_one text)");
  run_sql(src, "insert into one values (''), (null), ('\\\\'), (concat('a', char(26), 'b', char(0), '\\r\\n'))");
  run_sql(src, "create table none_here (id int)");
  run_sql(src, "create table typed (id int primary key, u uuid, a inet6, i4 inet4, bn varbinary(4))");
  run_sql(src,
          "insert into typed values (1, 'ffffffff-ffff-ffff-ffff-fffffffffff0', '::ffff:1.2.3.4', '255.255.255.255', "
          "x'5c00ff'), (2, '00000000-0000-0000-0000-000000000001', 'fe80::1', '0.0.0.0', x''), (3, null, null, null, "
          "null)");
  run_sql(src,
          "create table edges (id int primary key, e enum('a', 'b'), s set('x', 'y'), d date, dt datetime(6), t "
          "time(6), f double, r float, b1 bit(1), l1 varchar(300) character set latin1, m3 varchar(5) character set "
          "utf8mb3, m4 varchar(5) character set utf8mb4, y year)");
  run_sql(src, "set sql_mode = ''");
  run_sql(
      src,
      "insert into edges values (1, 'c', 'x,y', '0000-00-00', '0000-00-00 00:00:00', '-838:59:59', -0e0, -0e0, "
      "1, null, '€ü', '🦆x', 0), (2, 'a', '', '2020-00-15', '1000-01-01 00:00:00.000001', '838:59:59', 5e-324, "
      "1.4e-45, 0, null, null, null, 2155), (3, null, null, '9999-12-31', '9999-12-31 23:59:59.999999', "
      "'-00:00:00.000001', 1.7976931348623157e308, 3.4028235e38, null, null, null, null, null)");
  run_sql(src,
          "update edges set l1 = (with recursive n (i) as (select 1 union all select i + 1 from n where i < 255) "
          "select convert(group_concat(char(i) order by i separator '') using latin1) from n) where id = 1");
  // A session whose mode writes names in double quotes and tables without
  // their options, joins a NULL into a text as if empty, and reads no
  // backslash escapes; its own mode is left as it was.
  run_sql(src, "set sql_mode = 'ORACLE,NO_BACKSLASH_ESCAPES'");
  auto mode = first_cell(src, "select @@session.sql_mode");
  ASSERT_TRUE(mode && mode->find("NO_TABLE_OPTIONS") != std::string::npos) << mode.value_or("");
  auto dump = dump_file(src, ObjectPath{{"rt_awk_src"}}, "rt_awk_maria.sql");
  EXPECT_EQ(first_cell(src, "select @@session.sql_mode"), mode);
  maria_database("rt_awk_restored");
  std::string out;
  ASSERT_EQ(mariadb_file("rt_awk_restored", dump, &out), 0) << out << file_text(dump);
  auto seen = [](const std::string& db) {
    auto text =
        mariadb_rows("checksum table " + db + ".Mixed, " + db + ".mixed, " + db + ".\\`select\\`, " + db + ".one, " +
                     db + ".none_here, " + db + ".edges, " + db + ".typed; select id, e + 0, s + 0, hex(l1), f, r, " +
                     "hex(m3), hex(m4) from " + db + ".edges order by id; select id, bn is null from " + db +
                     ".typed order by id; show create table " + db + ".\\`select\\`");
    for (auto at = text.find(db); at != std::string::npos; at = text.find(db, at)) text.replace(at, db.size(), "DB");
    return text;
  };
  auto source = seen("rt_awk_src");
  EXPECT_NE(source.find("\t0\t3\t"), std::string::npos) << source;  // the enum's error value, index 0
  EXPECT_EQ(seen("rt_awk_restored"), source) << file_text(dump);
}

// Written in a session of a time zone of its own, and run by the mariadb
// client as it comes and by one whose session reads no backslash escapes:
// the rows are the ones the script was written from.
TEST_F(MariaRoundTrips, InsertScriptRunByTheMariadbClient) {
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  maria_kinds(maria, "rt_script");
  run_sql(maria, "set time_zone = '+09:00'");
  auto script = export_file(maria, "select * from rt_script", "rt_script_maria.sql", "insertScript");
  run_sql(maria, "drop table if exists rt_script_was");
  run_sql(maria, "rename table rt_script to rt_script_was");
  for (const std::string client : {"", "--init-command=\"set sql_mode = 'NO_BACKSLASH_ESCAPES'\" "}) {
    run_sql(maria, "drop table if exists rt_script");
    maria_kinds(maria, "rt_script", false);
    std::string out;
    ASSERT_EQ(mariadb_file(client + my("MYT_DATABASE"), script, &out), 0) << client << out << file_text(script);
    EXPECT_EQ(differences(maria, maria_table("rt_script_was"), maria, maria_table("rt_script")), "[]") << client;
  }
}

// A table whose thousand rows make a statement larger than the server's
// max_allowed_packet (16 MiB, the mariadb client's too): its dump and its
// insert script are restored by the mariadb client with every row, as the
// server's own checksum of the table reads them.
TEST_F(MariaRoundTrips, RowsPastThePacketLimitRestoreByTheMariadbClient) {
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  run_sql(maria, "drop table if exists rt_wide");
  run_sql(maria, "create table rt_wide (id int primary key, t longtext, b longblob)");
  run_sql(maria, "set max_recursive_iterations = 2000");
  run_sql(maria,
          "insert into rt_wide with recursive n (i) as (select 1 union all select i + 1 from n where i < 1100) select "
          "i, repeat(concat('\\\\', i, ' \xF0\x9D\x84\x9E'), 1000), unhex(repeat('00FF5C27', 2000)) from n");
  auto checksum = [](const std::string& db) {
    auto text = mariadb_rows("checksum table " + db + ".rt_wide");
    auto tab = text.find('\t');
    return tab == std::string::npos ? text : text.substr(tab);
  };
  auto source = checksum(my("MYT_DATABASE"));
  auto tail = [](const std::string& text) { return text.substr(text.size() > 300 ? text.size() - 300 : 0); };
  ASSERT_EQ(mariadb_rows("select count(*), min(length(t) + length(b)) >= 15000 from rt_wide"), "1100\t1\n");

  auto dump = dump_file(maria, maria_table("rt_wide"), "rt_wide_maria.sql");
  maria_database("rt_wide_restored");
  std::string out;
  ASSERT_EQ(mariadb_file("rt_wide_restored", dump, &out), 0) << tail(out);
  EXPECT_EQ(checksum("rt_wide_restored"), source);

  auto script = export_file(maria, "select * from rt_wide", "rt_wide_maria_script.sql", "insertScript");
  // The script writes back into the table it was read from.
  run_sql(maria, "truncate table rt_wide");
  ASSERT_EQ(mariadb_file(my("MYT_DATABASE"), script, &out), 0) << tail(out);
  EXPECT_EQ(checksum(my("MYT_DATABASE")), source);
  run_sql(maria, "drop table rt_wide");
}

// The server prints a FLOAT with six digits; a dump restored by the mariadb
// client and a copy into PostgreSQL's real keep every bit of each value, as
// each server's own client reads them as doubles.
TEST_F(MariaRoundTrips, FloatsKeepEveryDigitInADumpAndACopy) {
  std::string maria = open_mysql();
  std::string pg_s = open_pg();
  ASSERT_FALSE(maria.empty());
  ASSERT_FALSE(pg_s.empty());
  run_sql(maria, "drop table if exists rt_floats");
  run_sql(maria, "create table rt_floats (id int primary key, r float, u float unsigned, d double)");
  run_sql(maria,
          "insert into rt_floats values (1, 16777216e0, 16777217e0, 0.1e0), (2, 1.0000001e0, 0.1e0, 1e-1 + 2e-1), "
          "(3, 1.17549435e-38, 3.4028234e38, 2.2250738585072014e-308), (4, -0.3e0, 0e0, -1.7976931348623157e308), "
          "(5, null, null, null)");
  const std::string doubles =
      "select group_concat(concat_ws(' ', id, r * 1e0, u * 1e0, d) order by id separator '|') from ";
  const std::string expected =
      "1 16777216 16777216 0.1|2 1.0000001192092896 0.10000000149011612 0.30000000000000004|"
      "3 1.1754943508222875e-38 3.4028234663852886e38 2.2250738585072014e-308|4 -0.30000001192092896 0 "
      "-1.7976931348623157e308|5\n";
  ASSERT_EQ(mariadb_rows(doubles + "rt_floats"), expected);

  auto dump = dump_file(maria, maria_table("rt_floats"), "rt_floats_maria.sql");
  std::string restored = maria_database("rt_floats_restored");
  std::string out;
  ASSERT_EQ(mariadb_file("rt_floats_restored", dump, &out), 0) << out << file_text(dump);
  EXPECT_EQ(mariadb_rows(doubles + "rt_floats_restored.rt_floats"), expected) << file_text(dump);

  run_sql(pg_s, "drop table if exists rt_floats");
  run_sql(pg_s, "create table rt_floats (id int primary key, r real, u real, d double precision)");
  expect_ok(copy(maria, maria_table("rt_floats"), pg_s, pg_table("rt_floats")), "copy");
  EXPECT_EQ(first_cell(pg_s,
                       "select string_agg(concat_ws(' ', id, r::float8, u::float8, d), '|' order by id) from "
                       "rt_floats"),
            "1 16777216 16777216 0.1|2 1.0000001192092896 0.10000000149011612 0.30000000000000004|"
            "3 1.1754943508222875e-38 3.4028234663852886e+38 2.2250738585072014e-308|4 -0.30000001192092896 0 "
            "-1.7976931348623157e+308|5");
}

// A TIMESTAMP prints in the session's zone. Dumped where the session reads
// them nine hours east, restored by the mariadb client in the server's own
// zone, and copied into PostgreSQL under a third zone, the moments stay the
// moments they were, as each server's client reads their seconds since 1970;
// a DATETIME stays the wall time it was.
TEST_F(MariaRoundTrips, MomentsStayTheSameWhateverEachSessionsZone) {
  std::string maria = open_mysql();
  std::string pg_s = open_pg();
  ASSERT_FALSE(maria.empty());
  ASSERT_FALSE(pg_s.empty());
  run_sql(maria, "drop table if exists rt_moments");
  run_sql(maria,
          "create table rt_moments (id int primary key, at timestamp(6) null default null, plain timestamp null "
          "default null, wall datetime(6))");
  run_sql(maria, "set time_zone = '+00:00'");
  run_sql(maria,
          "insert into rt_moments values (1, '2020-01-01 00:07:13.500001', '2038-01-19 03:14:07', '2020-01-01 "
          "00:00:00'), (2, '1970-01-01 00:00:01', '2021-03-28 01:30:00', null), (3, 0, 0, '0000-00-00 00:00:00'), (4, "
          "null, null, null)");
  run_sql(maria, "set time_zone = '+09:00'");
  const std::string seconds =
      "select group_concat(concat_ws(' ', id, unix_timestamp(at), unix_timestamp(plain), wall) order by id separator "
      "'|') from ";
  const std::string expected =
      "1 1577837233.500001 2147483647 2020-01-01 00:00:00.000000|2 1.000000 1616895000|3 0.000000 0 0000-00-00 "
      "00:00:00.000000|4\n";
  ASSERT_EQ(mariadb_rows(seconds + "rt_moments"), expected);

  auto dump = dump_file(maria, maria_table("rt_moments"), "rt_moments_maria.sql");
  std::string restored = maria_database("rt_moments_restored");
  std::string out;
  ASSERT_EQ(mariadb_file("rt_moments_restored", dump, &out), 0) << out << file_text(dump);
  EXPECT_EQ(mariadb_rows(seconds + "rt_moments_restored.rt_moments"), expected) << file_text(dump);

  // PostgreSQL takes no zero moment; the others cross.
  run_sql(maria, "delete from rt_moments where id = 3");
  run_sql(pg_s, "drop table if exists rt_moments");
  run_sql(pg_s, "create table rt_moments (id int primary key, at timestamptz, plain timestamptz, wall timestamp(6))");
  run_sql(pg_s, "set timezone = 'America/New_York'");
  expect_ok(copy(maria, maria_table("rt_moments"), pg_s, pg_table("rt_moments")), "copy");
  EXPECT_EQ(first_cell(pg_s,
                       "select string_agg(concat_ws(' ', id, extract(epoch from at), extract(epoch from "
                       "plain)::bigint, wall), '|' order by id) from rt_moments"),
            "1 1577837233.500001 2147483647 2020-01-01 00:00:00|2 1.000000 1616895000|4");
}

// A session left in the server's own zone (SYSTEM) writes its TIMESTAMPs
// in that zone. Its insert script and its dump, run by the mariadb client
// on a server whose own zone is nine hours east, give back the moments the
// source holds, as each server's client reads their seconds since 1970.
TEST_F(MariaRoundTrips, MomentsWrittenInTheServersOwnZoneRestoreOnAServerInAnother) {
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  // The test server runs in this machine's zone, one offset all year (UTC here).
  const std::string offset = "select timestampdiff(second, utc_timestamp(), now())";
  ASSERT_EQ(mytest::root_value("select @@global.time_zone"), "SYSTEM");
  qvtest::ScriptServer east;
  east.script = "TZ=Asia/Tokyo " + mytest::script();
  ASSERT_TRUE(east.make_dir("qv-mytest"));
  ASSERT_TRUE(east.start("", {"MYT_PORT"}));
  struct Stop {
    qvtest::ScriptServer& s;
    ~Stop() { s.stop(); }
  } stop{east};
  auto east_client = [&](const std::string& args, std::string* out) {
    return shell_run("mariadb --no-defaults --protocol=tcp -N -B -h " + east.fact("MYT_HOST") + " -P " +
                         east.fact("MYT_PORT") + " -u " + east.fact("MYT_USER") + " -p" + east.fact("MYT_PASSWORD") +
                         " " + east.fact("MYT_DATABASE") + " " + args,
                     out);
  };
  const std::string table = "create table rt_own_zone (id int primary key, at timestamp(6) null default null)";
  const std::string seconds =
      "select group_concat(concat_ws(' ', id, unix_timestamp(at)) order by id separator '|') from ";
  std::string out;
  ASSERT_EQ(east_client("-e \"" + table + "; " + offset + "\"", &out), 0) << out;
  ASSERT_EQ(out, "32400\n");
  ASSERT_NE(mytest::root_value(offset), "32400");

  run_sql(maria, "drop table if exists rt_own_zone");
  run_sql(maria, table);
  run_sql(maria, "set time_zone = 'SYSTEM'");
  run_sql(maria,
          "insert into rt_own_zone values (1, from_unixtime(1577837233.500001)), (2, from_unixtime(1)), (3, null)");
  const std::string expected = "1 1577837233.500001|2 1.000000|3\n";
  ASSERT_EQ(mariadb_rows(seconds + "rt_own_zone"), expected);

  auto script = export_file(maria, "select * from rt_own_zone", "rt_own_zone_script.sql", "insertScript");
  ASSERT_EQ(east_client("< " + script.string(), &out), 0) << out << file_text(script);
  ASSERT_EQ(east_client("-e \"" + seconds + "rt_own_zone\"", &out), 0) << out;
  EXPECT_EQ(out, expected) << file_text(script);

  auto dump = dump_file(maria, maria_table("rt_own_zone"), "rt_own_zone_dump.sql");
  ASSERT_EQ(east_client("-e \"drop table rt_own_zone\"", &out), 0) << out;
  ASSERT_EQ(east_client("< " + dump.string(), &out), 0) << out << file_text(dump);
  ASSERT_EQ(east_client("-e \"" + seconds + "rt_own_zone\"", &out), 0) << out;
  EXPECT_EQ(out, expected) << file_text(dump);
  run_sql(maria, "drop table rt_own_zone");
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

// On a PostgreSQL database in New York's zone, an instant copied into a
// DATETIME arrives as its clock in UTC, and a wall clock copied into a
// TIMESTAMP as the instant of that clock in UTC, as the mariadb client reads
// them; copied back, each is read by the same rule, so psql reads every
// instant and every wall clock as it was, the two instants of the hour the
// clock goes back twice and the clock New York skips among them.
TEST_F(MariaRoundTrips, ZonedMomentsComeBackThroughColumnsWithoutAZone) {
  const std::string db = "rt_zone_maria";
  std::string ny = pg_database_in_zone(db, "America/New_York");
  std::string maria = open_mysql();
  ASSERT_FALSE(ny.empty());
  ASSERT_FALSE(maria.empty());
  ASSERT_NO_FATAL_FAILURE(zone_tables(ny, db, "zone_src", "zone_back"));
  run_sql(maria, "drop table if exists zone_mid");
  run_sql(maria,
          "create table zone_mid (id int primary key, instant datetime(6), wall timestamp(6) null default null)");

  expect_ok(copy(ny, pg_table("zone_src", db), maria, maria_table("zone_mid")), "over");
  EXPECT_EQ(mariadb_rows("select id, instant, unix_timestamp(wall) from zone_mid order by id"),
            "1\t2024-07-01 12:00:00.000000\t1719835200.000000\n"
            "2\t2024-11-03 05:30:00.000000\t1710037800.000000\n"
            "3\t2024-11-03 06:30:00.000000\t1730597400.000000\n"
            "4\t2024-01-15 23:59:59.123456\t1705363199.123456\n"
            "5\tNULL\tNULL\n");
  expect_ok(copy(maria, maria_table("zone_mid"), ny, pg_table("zone_back", db)), "back");
  EXPECT_EQ(psql_rows_in(db, "select * from zone_back order by id"), kZoneRows);
}

// On a MariaDB server whose zone is four hours behind UTC, a TIMESTAMP
// copied into another database's DATETIME arrives as its clock in UTC and is
// read back into a TIMESTAMP as that clock in UTC: the mariadb client reads
// every instant as it was, not moved by the server's offset.
TEST_F(MariaRoundTrips, InstantsComeBackThroughAnotherDatabasesDatetimes) {
  ASSERT_EQ(mytest::as_root("set global time_zone = '-04:00'"), 0);
  struct Zone {
    ~Zone() { mytest::as_root("set global time_zone = 'SYSTEM'"); }
  } put_back;
  const std::string other = "rt_zone_other";
  std::string maria = open_mysql();
  std::string second = maria_database(other);
  ASSERT_FALSE(maria.empty());
  ASSERT_FALSE(second.empty());
  run_sql(maria, "drop table if exists zone_src");
  run_sql(maria, "drop table if exists zone_back");
  run_sql(maria, "create table zone_src (id int primary key, instant timestamp(6) null default null)");
  run_sql(maria, "create table zone_back like zone_src");
  run_sql(maria,
          "insert into zone_src values (1, from_unixtime(1719835200)), (2, from_unixtime(1705363199.123456)), (3, "
          "null)");
  run_sql(second, "create table zone_mid (id int primary key, instant datetime(6))");

  expect_ok(copy(maria, maria_table("zone_src"), second, maria_table("zone_mid", other)), "over");
  EXPECT_EQ(mariadb_rows("select id, instant from " + other + ".zone_mid order by id"),
            "1\t2024-07-01 12:00:00.000000\n2\t2024-01-15 23:59:59.123456\n3\tNULL\n");
  expect_ok(copy(second, maria_table("zone_mid", other), maria, maria_table("zone_back")), "back");
  EXPECT_EQ(mariadb_rows("select id, unix_timestamp(instant) from zone_back order by id"),
            "1\t1719835200.000000\n2\t1705363199.123456\n3\tNULL\n");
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

// MariaDB reads no zone in a DATETIME's text, so zoned texts of a
// PostgreSQL text column copied into one go as a load of the same texts
// does: a numeric offset, against the time or after a blank, is read here and
// the moment goes in as its clock in UTC; a zone written as a word is refused
// by the server, which the copy's load runs strict, and a moment that cannot
// be placed in UTC is refused by its row; nothing is written by either. Read
// back with the mariadb client.
TEST_F(MariaRoundTrips, ZonedTextsCopiedIntoADatetimeAreTheirClocksInUtcOrRefused) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists zoned_texts");
  run_sql(pg_s, "create table zoned_texts (id integer primary key, wall text)");
  run_sql(pg_s,
          "insert into zoned_texts values (1, '2024-07-01 12:00:00+02:00'), (2, '2024-07-01 12:00:00 +02:00'), "
          "(3, '2024-07-01 12:00:00 -0230'), (4, '2024-07-01T12:00:00Z'), (5, '2024-07-01 12:00:00'), (6, null)");
  run_sql(maria, "drop table if exists zoned_into");
  run_sql(maria, "create table zoned_into (id int primary key, wall datetime)");
  expect_ok(copy(pg_s, pg_table("zoned_texts"), maria, maria_table("zoned_into")), "offsets");
  EXPECT_EQ(mariadb_rows("select id, wall from zoned_into order by id"),
            "1\t2024-07-01 10:00:00\n2\t2024-07-01 10:00:00\n3\t2024-07-01 14:30:00\n4\t2024-07-01 12:00:00\n"
            "5\t2024-07-01 12:00:00\n6\tNULL\n");

  run_sql(maria, "delete from zoned_into");
  // Fresh tables, so that the row a refusal names is the row written second.
  run_sql(pg_s, "drop table if exists zoned_word, zoned_unplaced");
  run_sql(pg_s, "create table zoned_word (id integer primary key, wall text)");
  run_sql(pg_s, "insert into zoned_word values (1, '2024-07-01 12:00:00'), (2, '2024-07-01 12:00:00 EST')");
  auto word = copy(pg_s, pg_table("zoned_word"), maria, maria_table("zoned_into"));
  EXPECT_EQ(kind_of(word), "Internal");
  EXPECT_NE(message_of(word).find("Incorrect datetime value: '2024-07-01 12:00:00 EST'"), std::string::npos)
      << message_of(word);
  run_sql(pg_s, "create table zoned_unplaced (id integer primary key, wall text)");
  run_sql(pg_s, "insert into zoned_unplaced values (1, '2024-07-01 12:00:00'), (2, '2021-02-30 00:00:00+02')");
  auto unplaced = copy(pg_s, pg_table("zoned_unplaced"), maria, maria_table("zoned_into"));
  EXPECT_EQ(kind_of(unplaced), "Refused");
  EXPECT_EQ(message_of(unplaced),
            "row 2: `wall` holds \"2021-02-30 00:00:00+02\", a moment that this kind of database can only take in UTC "
            "without its offset, and this one cannot be written so; nothing was written");
  EXPECT_EQ(mariadb_rows("select count(*) from zoned_into"), "0\n");
}

// On a server whose zone is +05:30, a file's text without a zone goes into
// a TIMESTAMP as the session's zone reads it, as it does into a PostgreSQL
// timestamptz of a database in that zone, while a zoned text keeps its
// instant and goes into a DATETIME as its clock in UTC: the mariadb client
// and psql read the same instants and clocks in UTC.
TEST_F(MariaRoundTrips, ALoadReadsAWallClockInTheSessionsZoneAndAZonedTextAsItsInstant) {
  ASSERT_EQ(mytest::as_root("set global time_zone = '+05:30'"), 0);
  struct Zone {
    ~Zone() { mytest::as_root("set global time_zone = 'SYSTEM'"); }
  } put_back;
  const std::string db = "rt_load_zone";
  std::string pg_s = pg_database_in_zone(db, "Asia/Kolkata");
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  auto file = chosen_path("loaded_moments.csv");
  std::ofstream(file, std::ios::binary) << loaded_moments_file();

  run_sql(maria, "drop table if exists loaded_moments");
  run_sql(maria,
          "create table loaded_moments (id int primary key, zoned timestamp(6) null default null, wall "
          "datetime(6))");
  expect_ok(load_file(maria, maria_table("loaded_moments"), file, 3), "into MariaDB");
  std::string rows = mariadb_rows(
      "set time_zone = '+00:00'; select id, date_format(zoned, '%Y-%m-%d %H:%i:%s.%f'), date_format(wall, "
      "'%Y-%m-%d %H:%i:%s.%f') from loaded_moments order by id");
  std::replace(rows.begin(), rows.end(), '\t', '|');
  EXPECT_EQ(rows, loaded_moments_rows());
  // The session goes on in its own zone.
  EXPECT_EQ(first_cell(maria, "select @@session.time_zone"), "+05:30");

  ASSERT_TRUE(run_to_end(pg_s,
                         "create table loaded_moments (id integer primary key, zoned timestamptz, wall "
                         "timestamp(6))"));
  expect_ok(load_file(pg_s, pg_table("loaded_moments", db), file, 3), "into PostgreSQL");
  EXPECT_EQ(psql_rows_in(db,
                         "select id, to_char(zoned at time zone 'UTC', 'YYYY-MM-DD HH24:MI:SS.US'), "
                         "to_char(wall, 'YYYY-MM-DD HH24:MI:SS.US') from loaded_moments order by id"),
            loaded_moments_rows());
}

// A text without a zone that the session's zone puts outside what a
// TIMESTAMP keeps stops the load by its row, though in UTC the column would
// keep it; a zoned form the server reads only by dropping the zone is
// refused by the server, as before; the zero date goes as it is.
TEST_F(MariaRoundTrips, AWallClockATimestampCannotKeepInTheSessionsZoneIsRefused) {
  ASSERT_EQ(mytest::as_root("set global time_zone = '+05:30'"), 0);
  struct Zone {
    ~Zone() { mytest::as_root("set global time_zone = 'SYSTEM'"); }
  } put_back;
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  run_sql(maria, "drop table if exists edge_moments");
  run_sql(maria, "create table edge_moments (id int primary key, zoned timestamp null default null)");
  struct Case {
    const char* text;
    std::string want;  // a part of the refusal; empty: loaded
  };
  const Case cases[] = {
      {"1970-01-01 03:00:00",
       "row 2: `zoned` holds \"1970-01-01 03:00:00\", a moment which, read in the session's zone (+05:30), lies "
       "outside the moments a TIMESTAMP keeps; nothing was written"},
      {"2024-07-01 12:00:00 EST", "Incorrect datetime value: '2024-07-01 12:00:00 EST'"},
      {"0000-00-00 00:00:00", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = chosen_path("edge_moments.csv");
    std::ofstream(file, std::ios::binary) << "id,zoned\n1,2024-07-01 12:00:00\n2," << c.text << "\n";
    run_sql(maria, "delete from edge_moments");
    auto loaded = load_file(maria, maria_table("edge_moments"), file, 2);
    if (std::string(c.want).empty()) {
      expect_ok(loaded, c.text);
      EXPECT_EQ(mariadb_rows("set time_zone = '+00:00'; select id, zoned from edge_moments order by id"),
                "1\t2024-07-01 06:30:00\n2\t0000-00-00 00:00:00\n");
    } else {
      EXPECT_NE(message_of(loaded).find(c.want), std::string::npos) << message_of(loaded);
      EXPECT_EQ(mariadb_rows("select count(*) from edge_moments"), "0\n");
    }
  }
}

// In a zone that sets its clocks forward, a wall clock of the hour it skips
// names no moment: the mariadb client in that zone refuses it, and so does a
// load from a file, or of generated rows, by its row, nothing written, where
// the server's own reading of the text would move it to the hour after. The
// hour the zone's clocks go back reads twice and goes in as the client
// stores it, and so do the clocks either side of the gap.
TEST_F(MariaRoundTrips, AWallClockTheSessionsZoneSkipsIsRefusedByItsRow) {
  ASSERT_EQ(mytest::load_zone("Europe/Berlin"), 0);
  ASSERT_EQ(mytest::as_root("set global time_zone = 'Europe/Berlin'"), 0);
  struct Zone {
    ~Zone() { mytest::as_root("set global time_zone = 'SYSTEM'"); }
  } put_back;
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  ASSERT_EQ(first_cell(maria, "select @@session.time_zone"), "Europe/Berlin");
  run_sql(maria, "drop table if exists gap_moments");
  run_sql(maria, "create table gap_moments (id int primary key, at timestamp(6) null default null)");
  const std::string in_utc = "set time_zone = '+00:00'; select id, date_format(at, '%Y-%m-%d %H:%i:%s.%f') from ";
  auto skipped = [](int row, const std::string& text) {
    return "row " + std::to_string(row) + ": `at` holds \"" + text +
           "\", a clock which does not exist in the session's zone (Europe/Berlin), whose clocks skip it when they "
           "go forward; nothing was written";
  };
  struct Case {
    std::string text;
    std::string utc;  // the clock in UTC the client stores; empty: the client refuses the text
  };
  const Case cases[] = {
      {"2024-03-31 02:30:00", ""},
      {"2024-03-31 02:00:00", ""},
      {"2024-03-31 02:59:59.999999", ""},
      {"2024-03-31 02:30:00.5", ""},
      {"2024-03-31 01:59:59.999999", "2024-03-31 00:59:59.999999"},
      {"2024-03-31 03:00:00", "2024-03-31 01:00:00.000000"},
      {"2024-10-27 02:30:00", "2024-10-27 00:30:00.000000"},
      {"2024-07-01 12:00:00", "2024-07-01 10:00:00.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The reference: the mariadb client in the same zone.
    std::string client = mariadb_rows("set time_zone = 'Europe/Berlin'; insert into gap_moments values (2, '" + c.text +
                                      "'); " + in_utc + "gap_moments");
    if (c.utc.empty()) EXPECT_NE(client.find("ERROR 1292"), std::string::npos) << client;
    else EXPECT_EQ(client, "2\t" + c.utc + "\n");
    mariadb_rows("delete from gap_moments");

    auto file = chosen_path("gap_moments.csv");
    std::ofstream(file, std::ios::binary) << "id,at\n1,2024-07-01 12:00:00\n2," << c.text << "\n";
    auto loaded = load_file(maria, maria_table("gap_moments"), file, 2);
    if (c.utc.empty()) {
      EXPECT_EQ(kind_of(loaded), "Refused");
      EXPECT_EQ(message_of(loaded), skipped(2, c.text));
      EXPECT_EQ(mariadb_rows("select count(*) from gap_moments"), "0\n");
    } else {
      expect_ok(loaded, c.text);
      EXPECT_EQ(mariadb_rows(in_utc + "gap_moments order by id"), "1\t2024-07-01 10:00:00.000000\n2\t" + c.utc + "\n");
    }
    mariadb_rows("delete from gap_moments");
  }

  // Past the first batch, the row is named by its place in the file, and the
  // batch already sent is taken back.
  auto file = chosen_path("gap_late.csv");
  {
    std::ofstream out(file, std::ios::binary);
    out << "id,at\n";
    for (int id = 1; id < 1500; ++id) out << id << ",2024-07-01 12:00:00\n";
    out << "1500,2024-03-31 02:30:00\n";
  }
  auto late = load_file(maria, maria_table("gap_moments"), file, 2);
  EXPECT_EQ(message_of(late), skipped(1500, "2024-03-31 02:30:00"));
  EXPECT_EQ(mariadb_rows("select count(*) from gap_moments"), "0\n");
  mariadb_rows("delete from gap_moments");

  // Generated moments are nobody's data: 1711852200 seconds since 1970,
  // written as the clock 2024-03-31 02:30:00, go on to the instant after
  // the skipped hour, as the server's own reading takes them, rather than
  // stopping the generation of every row.
  auto generated = generate(maria, "gap_moments", R"(["id","at"])",
                            R"({"rows":2,"rules":[{"kind":"sequence","start":"1","step":"1"},)"
                            R"({"kind":"moment","from":"1711852200","to":"1711852200"}],"seed":"0","nullPercent":0})");
  expect_ok(generated, "generate");
  EXPECT_EQ(mariadb_rows("select count(*) from gap_moments"), "2\n");
  // 01:00 in UTC, 03:00 in the session's zone.
  EXPECT_EQ(mariadb_rows("select distinct unix_timestamp(at) from gap_moments"), "1711846800.000000\n");
  mariadb_rows("delete from gap_moments");
  // The session goes on in its own zone.
  EXPECT_EQ(first_cell(maria, "select @@session.time_zone"), "Europe/Berlin");
}

// A zero byte is a character like any other in a MariaDB or SQLite text,
// and no PostgreSQL text can hold one: loaded from a file or copied from
// MariaDB, the row holding it stops the load into PostgreSQL, named with its
// column, and nothing is written, where the mariadb client and sqlite3 read
// the byte back.
TEST_F(MariaRoundTrips, AZeroByteLandsWhereATextHoldsOneAndIsNamedWhereNone) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  auto file = chosen_path("zero_byte.csv");
  std::ofstream(file, std::ios::binary) << std::string("id,note\n1,plain\n2,a") + '\0' + "b\n";
  const std::string refused =
      "row 2: `note` holds a zero byte, which a PostgreSQL text cannot hold; nothing was written";

  run_sql(pg_s, "drop table if exists zero_byte");
  run_sql(pg_s, "create table zero_byte (id integer primary key, note text)");
  auto into_pg = load_file(pg_s, pg_table("zero_byte"), file, 2);
  EXPECT_EQ(kind_of(into_pg), "Refused");
  EXPECT_EQ(message_of(into_pg), refused);
  EXPECT_EQ(psql_rows("select count(*) from zero_byte"), "0\n");

  run_sql(maria, "drop table if exists zero_byte");
  run_sql(maria, "create table zero_byte (id int primary key, note varchar(10))");
  expect_ok(load_file(maria, maria_table("zero_byte"), file, 2), "into MariaDB");
  EXPECT_EQ(mariadb_rows("select id, hex(note) from zero_byte order by id"), "1\t706C61696E\n2\t610062\n");

  auto lite_file = folder / "zero_byte.sqlite";
  std::string lite = open_file("sqlite", lite_file);
  run_sql(lite, "create table zero_byte (id integer primary key, note text)");
  expect_ok(load_file(lite, ObjectPath{{"main", "zero_byte"}}, file, 2), "into SQLite");
  std::string out;
  ASSERT_EQ(shell_run("sqlite3 " + lite_file.string() + " \"select id, hex(note) from zero_byte order by id\"", &out),
            0);
  EXPECT_EQ(out, "1|706C61696E\n2|610062\n");

  auto copied = copy(maria, maria_table("zero_byte"), pg_s, pg_table("zero_byte"));
  EXPECT_EQ(kind_of(copied), "Refused");
  EXPECT_EQ(message_of(copied), refused);
  EXPECT_EQ(psql_rows("select count(*) from zero_byte"), "0\n");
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

// A CSV PostgreSQL's rows were exported to, loaded into SQLite and into
// MariaDB: each field is read by its column's class there, so the bytea's
// "\\x" text lands as the bytes and t and f as the truth values, as sqlite3
// and the mariadb client read them.
TEST_F(MariaRoundTrips, ACsvOfPostgresLoadsByEachColumnsClass) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  pg_kinds(pg_s, "rt_csv_pg");
  auto file = export_file(pg_s, "select * from rt_csv_pg", "rt_csv_pg.csv", "csv");
  ASSERT_NE(file_text(file).find(",t,\\x00ff5c27c4,"), std::string::npos) << file_text(file);

  auto lite_file = folder / "rt_csv_pg.sqlite";
  std::string lite = open_file("sqlite", lite_file);
  run_sql(lite, "create table rt_kinds " + kSqliteKinds);
  expect_ok(load_file(lite, ObjectPath{{"main", "rt_kinds"}}, file, 12), "into SQLite");
  std::string out;
  ASSERT_EQ(shell_run("sqlite3 " + lite_file.string() +
                          " \"select id, typeof(bin), hex(bin), flag from rt_kinds order by id\"",
                      &out),
            0);
  EXPECT_EQ(out, "1|blob|00FF5C27C4|1\n2|blob||0\n3|null||\n");
  // A table made as PostgreSQL declares it keeps the bytes too.
  std::string bytea = kSqliteKinds;
  bytea.replace(bytea.find("bin blob"), 8, "bin bytea");
  run_sql(lite, "create table rt_bytea " + bytea);
  expect_ok(load_file(lite, ObjectPath{{"main", "rt_bytea"}}, file, 12), "into SQLite's bytea");
  ASSERT_EQ(
      shell_run("sqlite3 " + lite_file.string() + " \"select typeof(bin), hex(bin) from rt_bytea where id = 1\"", &out),
      0);
  EXPECT_EQ(out, "blob|00FF5C27C4\n");

  maria_kinds(maria, "rt_kinds", false);
  expect_ok(load_file(maria, maria_table("rt_kinds"), file, 12), "into MariaDB");
  EXPECT_EQ(mariadb_rows("select id, hex(bin), flag from rt_kinds order by id"),
            "1\t00FF5C27C4\t1\n2\t\t0\n3\tNULL\tNULL\n");
}

// Generated truth values go in MariaDB's own form, and a generated number
// its column would keep with fewer digits is refused before anything is
// sent, as the mariadb client sees.
TEST_F(MariaRoundTrips, GeneratedRowsAreWrittenInTheFormMariadbTakes) {
  std::string maria = open_mysql();
  ASSERT_FALSE(maria.empty());
  run_sql(maria, "drop table if exists rt_generated");
  run_sql(maria, "create table rt_generated (id int primary key, flag boolean, amount decimal(12,2))");
  const std::string sequence = R"({"kind":"sequence","start":"1","step":"1"})";
  const std::string truths = R"({"rows":3,"rules":[)" + sequence + R"(,{"kind":"bool"}],"seed":"0","nullPercent":0})";
  // The sample shows the rule's own words; MariaDB receives its digits.
  EXPECT_EQ(write_json(ok("sample_rows", R"({"spec":)" + truths + "}")),
            R"([["1","false"],["2","false"],["3","true"]])");
  expect_ok(generate(maria, "rt_generated", R"(["id","flag"])", truths), "generate");
  EXPECT_EQ(mariadb_rows("select id, flag from rt_generated order by id"), "1\t0\n2\t0\n3\t1\n");

  run_sql(maria, "delete from rt_generated");
  auto refused = generate(maria, "rt_generated", R"(["id","amount"])",
                          R"({"rows":3,"rules":[)" + sequence +
                              R"(,{"kind":"decimal","min":"0","max":"9","scale":4}],"seed":"0","nullPercent":0})");
  EXPECT_EQ(kind_of(refused), "Refused");
  EXPECT_TRUE(message_of(refused).starts_with("row 1: `amount` holds ")) << message_of(refused);
  EXPECT_TRUE(message_of(refused).find("which this column (decimal(12,2)) would keep as") != std::string::npos);
  EXPECT_EQ(mariadb_rows("select count(*) from rt_generated"), "0\n");
}

// A faithful copy of PostgreSQL's rows in MariaDB compares equal with them,
// each column by its class (truth values, moments in UTC, bytes, decimals by
// value); one cell changed by the mariadb client is the one difference found.
TEST_F(MariaRoundTrips, RowsOfTwoKindsCompareByValue) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  pg_kinds(pg_s, "rt_compared");
  maria_kinds(maria, "rt_compared", false);
  expect_ok(copy(pg_s, pg_table("rt_compared"), maria, maria_table("rt_compared")), "copy");
  EXPECT_EQ(differences(pg_s, pg_table("rt_compared"), maria, maria_table("rt_compared")), "[]");
  EXPECT_EQ(differences(maria, maria_table("rt_compared"), pg_s, pg_table("rt_compared")), "[]");

  EXPECT_EQ(mariadb_rows("update rt_compared set num = 0.000002 where id = 2; select row_count()"), "1\n");
  EXPECT_EQ(differences(pg_s, pg_table("rt_compared"), maria, maria_table("rt_compared")),
            R"([{"kind":"cellDiffers","key":["2"],"column":"num","left":"0.000001","right":"0.000002"}])");
  // Bytes and moments, which MariaDB's rows are read through expressions
  // for, are compared under their columns' names too.
  EXPECT_EQ(mariadb_rows("update rt_compared set num = 0.000001, bin = x'01', stamp_tz = '2001-02-03 04:05:06' "
                         "where id = 2; select row_count()"),
            "1\n");
  EXPECT_EQ(differences(pg_s, pg_table("rt_compared"), maria, maria_table("rt_compared")),
            R"([{"kind":"cellDiffers","key":["2"],"column":"bin","left":"\\x","right":"\\x01"},)"
            R"({"kind":"cellDiffers","key":["2"],"column":"stamp_tz","left":"1999-12-31 23:59:59.999999+00",)"
            R"("right":"2001-02-03 04:05:06.000000"}])");
}

// The cells of a CSV file with a header, rows of fields; a quoted field
// keeps its doubled quotes as one. The header is left out.
std::vector<std::vector<std::string>> csv_cells(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (ch == '"') quoted = false;
      else field += ch;
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (ch == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else {
      field += ch;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// MariaDB's widest and oddest values leave in CSV, JSON and XLSX files as
// the mariadb client reads them under the same session time zone, and cross
// into PostgreSQL as psql reads them back; a column that keeps fewer digits
// is refused.
TEST_F(MariaRoundTrips, ExtremesLeaveAsTheMariadbClientReadsThem) {
  std::string maria = open_mysql();
  std::string pg_s = open_pg();
  ASSERT_FALSE(maria.empty());
  ASSERT_FALSE(pg_s.empty());
  run_sql(maria, "drop table if exists rt_edges");
  run_sql(maria,
          "create table rt_edges (id int primary key, d decimal(65,30), u bigint unsigned, y year, f float, g double, "
          "ts timestamp(6) null default null, t time(1), j json)");
  run_sql(maria, "set time_zone = '+00:00'");
  run_sql(maria,
          "insert into rt_edges values (1, 99999999999999999999999999999999999.999999999999999999999999999999, "
          "18446744073709551615, 2155, 0.1, 0.1, '2038-01-19 03:14:07.999999', '838:59:59', "
          "'{\"n\": 12345678901234567890123456789, \"f\": 1.10}'), (2, -0.000000000000000000000000000001, 0, 1901, "
          "3.40282e38, 1.7976931348623157e308, '1970-01-01 00:00:01', '-838:59:59', '[-0, 1e-400]'), (3, 0, 1, 0, "
          "-0.0, 5e-324, '2021-03-28 01:30:00.5', '-00:00:00.5', '\"x\"'), (4, null, null, null, null, null, null, "
          "null, null)");
  run_sql(maria, "set time_zone = '+09:00'");
  std::string raw;
  shell_run("mariadb --no-defaults --protocol=tcp -N -B --raw -h " + my("MYT_HOST") + " -P " + my("MYT_PORT") + " -u " +
                my("MYT_USER") + " -p" + my("MYT_PASSWORD") + " " + my("MYT_DATABASE") +
                " -e \"set time_zone = '+09:00'; select * from rt_edges order by id\"",
            &raw);
  std::vector<std::vector<std::string>> own;
  {
    std::istringstream in(raw);
    for (std::string line; std::getline(in, line);) {
      own.emplace_back();
      std::size_t at = 0;
      for (;;) {
        auto tab = line.find('\t', at);
        own.back().push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
    }
  }
  ASSERT_EQ(own.size(), 4u) << raw;
  auto file = export_file(maria, "select * from rt_edges order by id", "rt_edges.csv", "csv");
  auto cells = csv_cells(file_text(file));
  ASSERT_EQ(cells.size(), 4u) << file_text(file);
  for (std::size_t r = 0; r < own.size(); ++r) {
    ASSERT_EQ(cells[r].size(), own[r].size()) << file_text(file);
    for (std::size_t c = 0; c < own[r].size(); ++c)
      EXPECT_EQ(cells[r][c], own[r][c] == "NULL" ? "" : own[r][c]) << "row " << r + 1 << ", column " << c;
  }
  // BIT as its bytes, zero dates as the server writes them.
  run_sql(maria, "drop table if exists rt_edges_more");
  run_sql(maria, "create table rt_edges_more (id int primary key, b bit(64), zd date, zdt datetime(3), b3 bit(3))");
  run_sql(maria,
          "insert into rt_edges_more values (1, b'1111111111111111111111111111111111111111111111111111111111111111', "
          "'0000-00-00', '0000-00-00 00:00:00.000', b'101'), (2, 5, '0001-01-01', '9999-12-31 23:59:59.999', 0)");
  auto more = export_file(maria, "select * from rt_edges_more order by id", "rt_edges_more.csv", "csv");
  EXPECT_EQ(mariadb_rows("select id, lpad(hex(b), 16, '0'), zd, zdt, lpad(hex(b3), 2, '0') from rt_edges_more order "
                         "by id"),
            "1\tFFFFFFFFFFFFFFFF\t0000-00-00\t0000-00-00 00:00:00.000\t05\n"
            "2\t0000000000000005\t0001-01-01\t9999-12-31 23:59:59.999\t00\n");
  EXPECT_EQ(file_text(more),
            "id,b,zd,zdt,b3\n1,\\xFFFFFFFFFFFFFFFF,0000-00-00,0000-00-00 00:00:00.000,\\x05\n"
            "2,\\x0000000000000005,0001-01-01,9999-12-31 23:59:59.999,\\x00\n");
  // Into PostgreSQL the bytes arrive as bytes, and a BIT as its bits at the
  // width of a bit string column (its own width where that names none); a
  // value wider than the column is refused before anything is written.
  struct BitCase {
    std::string b, b3, rows;
  };
  const std::string ones(64, '1'), five = std::string(61, '0') + "101";
  const std::vector<BitCase> bit_cases = {
      {"bytea", "bit(3)", "1|\\xffffffffffffffff|101\n2|\\x0000000000000005|000\n"},
      {"bit(64)", "bit varying(3)", "1|" + ones + "|101\n2|" + five + "|000\n"},
      {"bit varying", "bit(8)", "1|" + ones + "|00000101\n2|" + five + "|00000000\n"},
      {"varbit(70)", "varbit", "1|" + ones + "|101\n2|" + five + "|000\n"},
      {"bytea", "bit(2)",
       "row 1: `b3` holds 101, which has more digits than this column (bit(2)) keeps; nothing was written"},
      {"bit varying(63)", "bit(3)",
       "row 1: `b` holds " + ones +
           ", which has more digits than this column (bit varying(63)) keeps; nothing was "
           "written"},
  };
  for (const auto& c : bit_cases) {
    run_sql(pg_s, "drop table if exists rt_edges_more");
    run_sql(pg_s, "create table rt_edges_more (id int primary key, b " + c.b + ", b3 " + c.b3 + ")");
    auto copied = copy(maria, maria_table("rt_edges_more"), pg_s, pg_table("rt_edges_more"));
    if (c.rows.starts_with("row ")) {
      EXPECT_EQ(message_of(copied), c.rows) << c.b << ", " << c.b3;
      EXPECT_EQ(psql_rows("select count(*) from rt_edges_more"), "0\n");
    } else {
      expect_ok(copied, c.b + ", " + c.b3);
      EXPECT_EQ(psql_rows("select * from rt_edges_more order by id"), c.rows) << c.b << ", " << c.b3;
    }
  }
  run_sql(pg_s, "drop table rt_edges_more");

  // A number column's digits go bare into a JSON file, as the server wrote
  // them; YEAR's 0000 is no JSON number and goes as a string.
  auto json = file_text(export_file(maria, "select * from rt_edges order by id", "rt_edges.json", "json"));
  for (const char* item :
       {"\"d\":99999999999999999999999999999999999.999999999999999999999999999999,\"u\":18446744073709551615,"
        "\"y\":2155,\"f\":0.1,\"g\":0.1,\"ts\":\"2038-01-19 12:14:07.999999\",\"t\":\"838:59:59.0\"",
        "\"d\":-0.000000000000000000000000000001,\"u\":0,\"y\":1901,\"f\":3.40282e38,\"g\":1.7976931348623157e308,",
        "\"y\":\"0000\",\"f\":0,\"g\":5e-324,\"ts\":\"2021-03-28 10:30:00.500000\",\"t\":\"-00:00:00.5\""})
    EXPECT_NE(json.find(item), std::string::npos) << item << " in " << json;

  {
    auto xlsx = export_file(maria, "select * from rt_edges order by id", "rt_edges.xlsx", "xlsx");
    std::string sheet;
    shell_run("unzip -p " + xlsx.string() + " xl/worksheets/sheet1.xml", &sheet);
    // Every value a text cell of the server's own text.
    for (const auto& row : own)
      for (const auto& cell : row)
        if (cell != "NULL") EXPECT_NE(sheet.find("<t>" + cell + "</t>"), std::string::npos) << cell << " in " << sheet;
  }
  run_sql(pg_s, "drop table if exists rt_edges");
  run_sql(pg_s,
          "create table rt_edges (id int primary key, d numeric(65,30), u numeric(20,0), y integer, f real, g double "
          "precision, ts timestamptz, t interval, j json)");
  run_sql(pg_s, "set timezone = 'UTC'");
  expect_ok(copy(maria, maria_table("rt_edges"), pg_s, pg_table("rt_edges")), "over");
  EXPECT_EQ(psql_rows("set timezone = 'UTC'; select * from rt_edges order by id"),
            "1|99999999999999999999999999999999999.999999999999999999999999999999|18446744073709551615|2155|0.1|0.1|"
            "2038-01-19 03:14:07.999999+00|838:59:59|{\"n\": 12345678901234567890123456789, \"f\": 1.10}\n"
            "2|-0.000000000000000000000000000001|0|1901|3.40282e+38|1.7976931348623157e+308|1970-01-01 00:00:01+00|"
            "-838:59:59|[-0, 1e-400]\n"
            "3|0.000000000000000000000000000000|1|0|0|5e-324|2021-03-28 01:30:00.5+00|-00:00:00.5|\"x\"\n"
            "4||||||||\n");
  // Narrower columns: one fraction digit fewer, a signed 64-bit integer.
  run_sql(pg_s, "drop table if exists rt_edges_narrow");
  run_sql(pg_s, "create table rt_edges_narrow (id int primary key, d numeric(65,29))");
  EXPECT_EQ(message_of(copy(maria, maria_table("rt_edges"), pg_s, pg_table("rt_edges_narrow"))),
            "row 1: `d` holds 99999999999999999999999999999999999.999999999999999999999999999999, which this column "
            "(numeric(65,29)) would keep as 100000000000000000000000000000000000.00000000000000000000000000000; "
            "nothing was written");
  run_sql(pg_s, "drop table rt_edges_narrow");
  run_sql(pg_s, "create table rt_edges_narrow (id int primary key, u bigint)");
  EXPECT_EQ(message_of(copy(maria, maria_table("rt_edges"), pg_s, pg_table("rt_edges_narrow"))),
            "the server refused the batch starting at row 1: value \"18446744073709551615\" is out of range for type "
            "bigint");
  EXPECT_EQ(psql_rows("select count(*) from rt_edges_narrow"), "0\n");
  run_sql(pg_s, "drop table rt_edges_narrow");
  run_sql(pg_s, "drop table rt_edges");
}

// SQLite's widest integers, awkward reals, a text in a column of integer
// affinity and high bytes leave in a CSV file as the sqlite3 shell reads
// them, and cross into MariaDB and PostgreSQL as their clients read them
// back; a text a MariaDB integer column cannot keep is refused.
TEST_F(MariaRoundTrips, SqliteValuesCrossAsTheSqliteShellReadsThem) {
  std::string maria = open_mysql();
  std::string pg_s = open_pg();
  ASSERT_FALSE(maria.empty());
  ASSERT_FALSE(pg_s.empty());
  auto file = folder / "lite_edges.sqlite";
  std::string lite = open_file("sqlite", file);
  run_sql(lite, "create table lite_edges (id integer primary key, i integer, r real, n integer, b blob)");
  run_sql(lite,
          "insert into lite_edges values (1, 9223372036854775807, 0.1, 'abc', x'00ff80fe'), (2, "
          "-9223372036854775808, 1e308, 12.5, x''), (3, 0, -0.0, '  7', null), (4, null, 4.9e-324, 0012, x'c3'), "
          "(5, 1, 0.30000000000000004, null, null)");
  std::string shell;
  shell_run("sqlite3 -batch -noheader -separator '|' " + file.string() +
                " \"select id, i, printf('%!.17g', r), n, hex(b) from lite_edges order by id\"",
            &shell);
  // The file writes each real as the shortest text of the same double the
  // shell's 17 digits name, and everything else as the shell reads it.
  auto csv = export_file(lite, "select * from lite_edges order by id", "lite_edges.csv", "csv");
  EXPECT_EQ(file_text(csv),
            "id,i,r,n,b\n1,9223372036854775807,0.1,abc,\\x00ff80fe\n2,-9223372036854775808,1e308,12.5,\\x\n"
            "3,0,0.0,7,\n4,,5e-324,12,\\xc3\n5,1,0.30000000000000004,,\n");
  {
    auto cells = csv_cells(file_text(csv));
    std::istringstream in(shell);
    std::size_t r = 0;
    for (std::string line; std::getline(in, line); ++r) {
      ASSERT_LT(r, cells.size()) << shell;
      auto bar = [&](int n) {
        std::size_t at = 0;
        for (int k = 0; k < n; ++k) at = line.find('|', at) + 1;
        return line.substr(at, line.find('|', at) - at);
      };
      EXPECT_EQ(cells[r][1], bar(1)) << line;
      EXPECT_EQ(std::strtod(cells[r][2].c_str(), nullptr), std::strtod(bar(2).c_str(), nullptr)) << line;
      EXPECT_EQ(cells[r][3], bar(3)) << line;
    }
    EXPECT_EQ(r, 5u) << shell;
  }

  run_sql(maria, "drop table if exists lite_edges");
  run_sql(maria, "create table lite_edges (id int primary key, i bigint, r double, n varchar(10), b blob)");
  expect_ok(copy(lite, ObjectPath{{"main", "lite_edges"}}, maria, maria_table("lite_edges")), "into MariaDB");
  EXPECT_EQ(mariadb_rows("select id, i, r, n, hex(b) from lite_edges order by id"),
            "1\t9223372036854775807\t0.1\tabc\t00FF80FE\n2\t-9223372036854775808\t1e308\t12.5\t\n"
            "3\t0\t0\t7\tNULL\n4\tNULL\t5e-324\t12\tC3\n5\t1\t0.30000000000000004\tNULL\tNULL\n");
  // Into an integer column: 12.5 would be 13, and "abc" no number at all.
  run_sql(maria, "drop table if exists lite_ints");
  run_sql(maria, "create table lite_ints (id int primary key, n int)");
  EXPECT_EQ(message_of(copy(lite, ObjectPath{{"main", "lite_edges"}}, maria, maria_table("lite_ints"))),
            "row 2: `n` holds 12.5, which this column (int(11)) would keep as 13; nothing was written");
  run_sql(lite, "delete from lite_edges where id = 2");
  EXPECT_NE(message_of(copy(lite, ObjectPath{{"main", "lite_edges"}}, maria, maria_table("lite_ints")))
                .find("Incorrect integer value: 'abc'"),
            std::string::npos);
  EXPECT_EQ(mariadb_rows("select count(*) from lite_ints"), "0\n");
  run_sql(maria, "drop table lite_ints");
  run_sql(maria, "drop table lite_edges");

  run_sql(pg_s, "drop table if exists lite_edges");
  run_sql(pg_s, "create table lite_edges (id int primary key, i bigint, r float8, n text, b bytea)");
  expect_ok(copy(lite, ObjectPath{{"main", "lite_edges"}}, pg_s, pg_table("lite_edges")), "into PostgreSQL");
  EXPECT_EQ(psql_rows("select id, i, r, n, encode(b, 'hex') from lite_edges order by id"),
            "1|9223372036854775807|0.1|abc|00ff80fe\n3|0|0|7|\n4||5e-324|12|c3\n5|1|0.30000000000000004||\n");
  run_sql(pg_s, "drop table lite_edges");
}

// PostgreSQL's bit strings cross into MariaDB's BIT columns as the values
// their bits are, as the mariadb client's bin() reads them: the text "101"
// would be three characters' bytes there, silently a different number in
// a wide column and too long for a narrow one. Bits past the column's width,
// or bits going into a column of numbers, stop the copy before anything is
// written.
TEST_F(MariaRoundTrips, BitStringsArriveInBitColumnsAsTheirBits) {
  std::string pg_s = open_pg();
  std::string maria = open_mysql();
  ASSERT_FALSE(pg_s.empty());
  ASSERT_FALSE(maria.empty());
  run_sql(pg_s, "drop table if exists rt_bit_cols");
  run_sql(pg_s, "create table rt_bit_cols (id integer primary key, four bit(4), byte bit(8), wide bit varying(16))");
  run_sql(pg_s,
          "insert into rt_bit_cols values (1, B'1010', B'00000101', B'101'), (2, B'0000', B'11111111', "
          "B'1000000000000001'), (3, null, null, null)");
  run_sql(maria, "drop table if exists rt_bit_cols");
  run_sql(maria, "create table rt_bit_cols (id int primary key, four bit(4), byte bit(64), wide bit(16))");
  expect_ok(copy(pg_s, pg_table("rt_bit_cols"), maria, maria_table("rt_bit_cols")), "copy");
  EXPECT_EQ(mariadb_rows("select id, bin(four), bin(byte), bin(wide) from rt_bit_cols order by id"),
            "1\t1010\t101\t101\n2\t0\t11111111\t1000000000000001\n3\tNULL\tNULL\tNULL\n");

  run_sql(maria, "drop table rt_bit_cols");
  run_sql(maria, "create table rt_bit_cols (id int primary key, four bit(4), byte bit(4), wide bit(16))");
  EXPECT_EQ(message_of(copy(pg_s, pg_table("rt_bit_cols"), maria, maria_table("rt_bit_cols"))),
            "row 2: `byte` holds 11111111, which has more digits than this column (bit(4)) keeps; nothing was written");
  EXPECT_EQ(mariadb_rows("select count(*) from rt_bit_cols"), "0\n");
  // In a column of numbers the bits would read as another number.
  run_sql(maria, "drop table rt_bit_cols");
  run_sql(maria, "create table rt_bit_cols (id int primary key, four int, byte bit(8), wide bit(16))");
  EXPECT_EQ(message_of(copy(pg_s, pg_table("rt_bit_cols"), maria, maria_table("rt_bit_cols"))),
            "row 1: `four` holds \"1010\", written as the other kind of database writes it, which a column of type "
            "int(11) here cannot read (a text column would keep it as it is); nothing was written");
  EXPECT_EQ(mariadb_rows("select count(*) from rt_bit_cols"), "0\n");
  run_sql(maria, "drop table rt_bit_cols");
  run_sql(pg_s, "drop table rt_bit_cols");
}

}  // namespace
