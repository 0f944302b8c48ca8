// Round trips of one table of every value class the kinds share, through the
// commands a person uses: export as CSV and load back, dump and restore with
// the server's own client, copy to another kind and back, export as an
// INSERT script and run it with the server's own client; each time the rows
// are compared with compare_relation_rows against the table they came from.
//
// The table `rt_kinds` holds integers at their limits, a numeric with scale,
// a text with quotes, commas, CR, LF, a tab, a backslash and characters past
// ASCII, the empty text beside NULL, truth values, binary values with a zero
// byte and a backslash, a date, a timestamp with and without a zone, and a
// JSON document; a row of NULLs besides.
#pragma once

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "pg_cluster.h"
#include "progress_channel.h"
#include "qv/catalog/cache.h"
#include "qv/commands/compare_rows.h"
#include "qv/commands/copy.h"
#include "qv/commands/dump.h"
#include "qv/commands/export.h"
#include "qv/commands/load.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

// The columns, in order, and the rows, as SQL values every kind reads the
// same way (the binary ones are each kind's own, below).
inline const char* const kRoundTripColumns =
    "id, i_small, i_big, num, txt, empty, flag, bin, day, stamp, stamp_tz, doc";

// The shape of rt_kinds in each kind.
inline const std::string kPgKinds =
    "(id integer primary key, i_small smallint, i_big bigint, num numeric(20,6), txt text, empty text, flag boolean, "
    "bin bytea, day date, stamp timestamp(6), stamp_tz timestamptz, doc jsonb)";
inline const std::string kMariaKinds =
    "(id int primary key, i_small smallint, i_big bigint, num decimal(20,6), txt text, empty text, flag boolean, "
    "bin longblob, day date, stamp datetime(6), stamp_tz timestamp(6) null default null, doc json)";
inline const std::string kSqliteKinds =
    "(id integer primary key, i_small integer, i_big integer, num text, txt text, empty text, flag boolean, bin blob, "
    "day date, stamp datetime, stamp_tz datetime, doc text)";
inline const std::string kDuckKinds =
    "(id integer primary key, i_small smallint, i_big bigint, num decimal(20,6), txt varchar, empty varchar, flag "
    "boolean, bin blob, day date, stamp timestamp, stamp_tz timestamptz, doc json)";

// The rows of rt_kinds in one kind's literals: `text` the text of row 1
// (its CR and LF as the kind writes them), `bytes` and `no_bytes` the bytes
// 00 ff 5c 27 c4 and no byte at all, `yes` and `no` the truth values, and
// `zone` what follows a moment in UTC ("+00", or nothing where a kind takes
// no offset).
inline std::string round_trip_rows(const std::string& text, const std::string& bytes, const std::string& no_bytes,
                                   const std::string& yes, const std::string& no, const std::string& zone = "+00") {
  return "(1, -32768, -9223372036854775808, -12345678901234.123456, " + text + ", '', " + yes + ", " + bytes +
         ", '2024-02-29', '2024-02-29 23:59:59.123456', '2020-01-01 00:07:13.5" + zone +
         "', '{\"a\": [1, \"x,y\"], \"b\": null}'), (2, 32767, 9223372036854775807, 0.000001, 'plain', null, " + no +
         ", " + no_bytes + ", '1970-01-01', '1999-12-31 23:59:59', '1999-12-31 23:59:59.999999" + zone +
         "', '[]'), (3, null, null, null, null, null, null, null, null, null, null, null)";
}

// The text of row 1 as PostgreSQL and DuckDB write it (E'' with escapes),
// as MariaDB writes it (backslash escapes by default), and as SQLite
// writes it (no escapes at all).
inline const std::string kEscapedRoundTripText =
    "E'it''s \"quoted\", a,b\\r\\nline2\\ttab\\\\back Gr\xC3\xBC\xC3\x9F"
    "e \xE6\xBC\xA2 \xF0\x9F\x98\x80'";
inline const std::string kMariaRoundTripText = kEscapedRoundTripText.substr(1);
inline const std::string kSqliteRoundTripText =
    "('it''s \"quoted\", a,b' || char(13, 10) || 'line2' || char(9) || 'tab\\back Gr\xC3\xBC\xC3\x9F"
    "e \xE6\xBC\xA2 "
    "\xF0\x9F\x98\x80')";
inline const std::string kPgRoundTripRows =
    round_trip_rows(kEscapedRoundTripText, "'\\x00ff5c27c4'::bytea", "''::bytea", "true", "false");

// Moments of a database whose zone is America/New_York, for the round trips
// through a column without a zone: `instant` holds instants (two of them the two
// instants that clock reads 01:30 on the night it goes back), `wall` wall
// clocks (one of them a clock New York skips). kZoneRows is how psql reads
// them back there, id, instant and wall.
inline const char* const kZoneTable = "(id integer primary key, instant timestamptz, wall timestamp(6))";
inline const char* const kZoneValues =
    "(1, '2024-07-01 12:00:00+00', '2024-07-01 12:00:00'), (2, '2024-11-03 05:30:00+00', '2024-03-10 02:30:00'), "
    "(3, '2024-11-03 06:30:00+00', '2024-11-03 01:30:00'), (4, '2024-01-15 23:59:59.123456+00', '2024-01-15 "
    "23:59:59.123456'), (5, null, null)";
inline const char* const kZoneRows =
    "1|2024-07-01 08:00:00-04|2024-07-01 12:00:00\n"
    "2|2024-11-03 01:30:00-04|2024-03-10 02:30:00\n"
    "3|2024-11-03 01:30:00-05|2024-11-03 01:30:00\n"
    "4|2024-01-15 18:59:59.123456-05|2024-01-15 23:59:59.123456\n"
    "5||\n";

// A file's moments loaded into a column of instants (`zoned`) and a column
// of wall clocks (`wall`) on a session whose zone is five and a half hours
// east of UTC all year (Asia/Kolkata): a text without a zone is read in the
// session's zone by the first, as a statement of the session reads it, and
// kept as it is by the second; a text with a zone is its instant in the
// first and its clock in UTC in the second, whichever form its offset takes.
// Each case: the file's text, then what each column holds as its clock in
// UTC.
struct LoadedMoment {
  const char* text;
  const char* instant;
  const char* wall;
};
inline constexpr LoadedMoment kLoadedMoments[] = {
    {"2024-07-01 12:00:00", "2024-07-01 06:30:00.000000", "2024-07-01 12:00:00.000000"},
    {"2024-07-01 12:00:00.25", "2024-07-01 06:30:00.250000", "2024-07-01 12:00:00.250000"},
    {"2024-01-01 02:00:00", "2023-12-31 20:30:00.000000", "2024-01-01 02:00:00.000000"},
    {"2024-07-01", "2024-06-30 18:30:00.000000", "2024-07-01 00:00:00.000000"},
    {"2024-07-01 12:00:00+02:00", "2024-07-01 10:00:00.000000", "2024-07-01 10:00:00.000000"},
    {"2024-07-01 12:00:00 +02:00", "2024-07-01 10:00:00.000000", "2024-07-01 10:00:00.000000"},
    {"2024-07-01 12:00:00 -0230", "2024-07-01 14:30:00.000000", "2024-07-01 14:30:00.000000"},
    {"2024-07-01T12:00:00Z", "2024-07-01 12:00:00.000000", "2024-07-01 12:00:00.000000"},
};
// The file of kLoadedMoments (id, zoned, wall: each text in both columns),
// and its rows as "id|instant|wall" lines.
inline std::string loaded_moments_file() {
  std::string out = "id,zoned,wall\n";
  for (std::size_t i = 0; i < std::size(kLoadedMoments); ++i)
    out += std::to_string(i + 1) + "," + kLoadedMoments[i].text + "," + kLoadedMoments[i].text + "\n";
  return out;
}
inline std::string loaded_moments_rows() {
  std::string out;
  for (std::size_t i = 0; i < std::size(kLoadedMoments); ++i)
    out += std::to_string(i + 1) + "|" + kLoadedMoments[i].instant + "|" + kLoadedMoments[i].wall + "\n";
  return out;
}

using ExportRunChannel = RecordingChannel<ExportProgress>;
using DumpRunChannel = RecordingChannel<DumpProgress>;
using CopyRunChannel = RecordingChannel<CopyProgress>;
using LoadRunChannel = RecordingChannel<LoadProgress>;

template <class Base>
class RoundTripFixture : public Base {
 protected:
  std::shared_ptr<catalog::CatalogCache> cache;

  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    SessionServices services{&this->runtime, this->sessions, this->store, this->folder,
                             this->vault,    nullptr,        this->chosen};
    register_export(this->d, services);
    register_dump(this->d, services);
    register_copy(this->d, this->sessions);
    register_compare_rows(this->d, this->sessions);
    cache = std::make_shared<catalog::CatalogCache>(session::structure_reader(this->sessions));
    register_load(this->d, LoadServices{&this->runtime, this->sessions, cache, this->chosen});
  }

  // A file of a file kind, opened as a session; with `create`, a SQLite file
  // is made here first, as a person makes one.
  std::string open_file(const std::string& kind, const std::filesystem::path& path, bool create = true) {
    this->chosen->remember(path.string());
    if (kind == "sqlite" && create) this->ok("create_database", R"({"path":")" + path.string() + "\"}");
    std::string id = this->save(R"("kind":")" + kind + R"(","host":"","port":0,"database":")" + path.string() +
                                R"(","username":"")");
    EXPECT_FALSE(id.empty());
    return this->open_session(id);
  }
  std::filesystem::path chosen_path(const std::string& name) {
    auto p = this->folder / name;
    this->chosen->remember(p.string());
    return p;
  }

  // A long command on its own begun request, with a recording channel.
  template <class Channel>
  shell::CallAnswer run_long(const std::string& session, const std::string& cmd, Json args) {
    args.push("onProgress", parse_json(R"({"$channel":1})").value());
    auto ch = std::make_shared<Channel>();
    auto opener = shell::ChannelOpener([ch](std::uint64_t) -> std::shared_ptr<shell::Channel> { return ch; });
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    auto future = promise->get_future();
    this->d.call(shell::CallContext{this->window, cmd}, std::move(args), opener,
                 [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    EXPECT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
    return future.get();
  }
  static void expect_ok(const shell::CallAnswer& a, const std::string& what) {
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << what << ": " << a.refusal << write_json(a.value);
  }

  // The rows of `sql` written as a file of `format` (csv or insertScript).
  std::filesystem::path export_file(const std::string& session, const std::string& sql, const std::string& name,
                                    const std::string& format) {
    auto target = chosen_path(name);
    Json options = Json::object();
    options.push("format", Json(format));
    options.push("delimiter", Json(","));
    options.push("lineEnding", Json("lf"));
    options.push("bom", Json(false));
    options.push("header", Json(true));
    options.push("escapeFormulas", Json(false));
    options.push("batchRows", Json(1000u));
    Json asked = Json::object();
    asked.push("sql", Json(sql));
    Json tgt = Json::object();
    tgt.push("path", Json(target.string()));
    tgt.push("options", std::move(options));
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("requestId", Json(this->begin(session)));
    args.push("asked", std::move(asked));
    args.push("target", std::move(tgt));
    expect_ok(run_long<ExportRunChannel>(session, "export_result", std::move(args)), "export " + name);
    return target;
  }

  // Every column of a CSV with a header into the table's columns of one
  // order, an empty field NULL.
  shell::CallAnswer load_file(const std::string& session, const ObjectPath& table, const std::filesystem::path& file,
                              std::size_t columns) {
    Mapping mapping;
    for (std::uint32_t k = 0; k < columns; ++k) mapping.from.push_back(k);
    mapping.blanks = Blanks::Null;
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("requestId", Json(this->begin(session)));
    args.push("ask", to_json(LoadRequest{table, file.string(), Dialect{44, 34, true}, mapping}));
    return run_long<LoadRunChannel>(session, "load_rows", std::move(args));
  }

  std::filesystem::path dump_file(const std::string& session, const ObjectPath& path, const std::string& name) {
    auto target = chosen_path(name);
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("requestId", Json(this->begin(session)));
    args.push("path", to_json(path));
    args.push("file", Json(target.string()));
    expect_ok(run_long<DumpRunChannel>(session, "dump_objects", std::move(args)), "dump " + name);
    return target;
  }

  shell::CallAnswer copy(const std::string& source, const ObjectPath& from, const std::string& target,
                         const ObjectPath& into) {
    Json ask = Json::object();
    ask.push("source", Json(source));
    ask.push("target", Json(target));
    ask.push("from", to_json(from));
    ask.push("into", to_json(into));
    Json args = Json::object();
    args.push("requestId", Json(this->begin(source)));
    args.push("ask", std::move(ask));
    return run_long<CopyRunChannel>(source, "copy_relation", std::move(args));
  }

  // compare_relation_rows of the two relations: the differences as JSON, "[]" when the rows are equal.
  std::string differences(const std::string& left, const ObjectPath& left_path, const std::string& right,
                          const ObjectPath& right_path) {
    Json args = Json::object();
    args.push("requestId", Json(this->begin(left)));
    args.push("leftSession", Json(left));
    args.push("leftPath", to_json(left_path));
    args.push("rightSession", Json(right));
    args.push("rightPath", to_json(right_path));
    auto a = this->start("compare_relation_rows", std::move(args)).get();
    if (a.kind != shell::CallAnswer::Kind::Ok) return "refused: " + a.refusal + write_json(a.value);
    return write_json(a.value);
  }

  // The rows of rt_kinds as their kind's own client reads them, in order.
  std::string count(const std::string& session, const std::string& table) {
    return this->first_cell(session, "select count(*) from " + table).value_or("(none)");
  }

  ObjectPath pg_table(const std::string& table, const std::string& database = "") {
    return ObjectPath{{database.empty() ? pgtest::fact("PGT_DATABASE") : database, "public", "tables", table}};
  }
  // rt_kinds of PostgreSQL under `table`, with its three rows when `filled`.
  void pg_kinds(const std::string& session, const std::string& table, bool filled = true) {
    ASSERT_TRUE(this->run_to_end(session, "drop table if exists " + table));
    ASSERT_TRUE(this->run_to_end(session, "create table " + table + " " + kPgKinds));
    if (filled)
      ASSERT_TRUE(this->run_to_end(session,
                                   "insert into " + table + " (" + kRoundTripColumns + ") values " + kPgRoundTripRows));
  }

  // A new database of the test cluster whose own time zone is `zone`, as a
  // server set up in another country has it (every session on it starts in
  // that zone), owned by the test login, opened as a session.
  std::string pg_database_in_zone(const std::string& name, const std::string& zone) {
    EXPECT_EQ(pgtest::psql_superuser("-c 'set client_min_messages = warning' -c 'drop database if exists " + name +
                                     "' -c 'create database " + name + " owner " + pgtest::fact("PGT_USER") +
                                     "' -c \"alter database " + name + " set timezone = '" + zone + "'\""),
              0);
    std::string id = this->save(R"("kind":"postgres","host":")" + pgtest::fact("PGT_HOST") + R"(","port":)" +
                                    pgtest::fact("PGT_PORT") + R"(,"database":")" + name + R"(","username":")" +
                                    pgtest::fact("PGT_USER") + "\"",
                                R"({"password":")" + pgtest::fact("PGT_PASSWORD") + "\"}");
    EXPECT_FALSE(id.empty());
    return this->open_session(id);
  }
  // The moments of kZoneValues in `table` and an empty `back` of the same
  // shape, on a session of a New York database; psql reads them as kZoneRows.
  void zone_tables(const std::string& session, const std::string& database, const std::string& table,
                   const std::string& back) {
    ASSERT_TRUE(this->run_to_end(session, "create table " + table + " " + kZoneTable));
    ASSERT_TRUE(this->run_to_end(session, "insert into " + table + " values " + kZoneValues));
    ASSERT_TRUE(this->run_to_end(session, "create table " + back + " " + kZoneTable));
    ASSERT_EQ(psql_rows_in(database, "select * from " + table + " order by id"), kZoneRows);
  }
  // What psql itself reads on `database` as the test login, in the zone the
  // database gives its sessions: the rows of `sql`, unaligned, "|" between cells.
  static std::string psql_rows_in(const std::string& database, const std::string& sql) {
    std::string out;
    shell_run("PGPASSWORD=" + pgtest::fact("PGT_PASSWORD") + " psql -X -q -A -t -v ON_ERROR_STOP=1 -h " +
                  pgtest::fact("PGT_HOST") + " -p " + pgtest::fact("PGT_PORT") + " -U " + pgtest::fact("PGT_USER") +
                  " -d " + database + " -c \"" + sql + "\"",
              &out);
    return out;
  }

  static std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs a program through the shell; its exit status, its output kept in `out`.
  static int shell_run(const std::string& command, std::string* out = nullptr) {
    std::string cmd = command + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string text;
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    int rc = pclose(p);
    if (out) *out = text;
    return rc;
  }
};

}  // namespace qv::commands::query_testing
