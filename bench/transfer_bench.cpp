// transfer_bench export [--rows N]
// transfer_bench load [--rows N]
//
// A CSV export of one PostgreSQL table, side by side in one run:
//   psql     psql's \copy (select ...) to 'f.csv' csv header: the yardstick
//   program  the program itself (headless): export_result called through
//            qv-call, the path chosen through the scripted save dialog
// Prints the rows per second of each, their ratio, whether the two files are
// byte for byte the same, and the program's peak memory for half the rows
// and for all of them (an export whose memory is flat shows the same peak).
// The table (id int8 key, name text, amount numeric, placed timestamptz, and
// a note that is NULL, or a text that needs quoting) lives in a temporary
// cluster started with scripts/pg-test-cluster, or in an existing database
// named by PGT_HOST, PGT_PORT, PGT_DATABASE, PGT_USER and PGT_PASSWORD.
//
// The load mode is the other way round: one CSV file of the same columns
// (written by the bench, with a header) loaded into an empty table of the
// same shape, side by side, round after round in one run:
//   reference  the kind's own bulk loader: psql's \copy t from 'f.csv' csv
//              header, the mariadb client's LOAD DATA LOCAL INFILE, or the
//              sqlite3 shell's .import --csv --skip 1
//   program    the program itself (headless): the file picked through the
//              scripted open dialog, preview_load, then load_rows with the
//              preview's dialect and mapping, both through qv-call
// --kind postgres|mariadb|sqlite picks the kind (PostgreSQL by default; a
// server named by PGT_* or MYT_*, or one the bench starts), --runs N the
// rounds. Prints each round's rows per second (the program's with and
// without its preview), their ratios, whether the two tables hold the same
// rows, and the program's peak memory against the file's size.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"
#include "qv/core/json.h"

using namespace qv;
using namespace qv::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTable = "qv_transfer_bench";

std::string select_rows(std::uint64_t upto) {
  return std::string("select id, name, amount, placed, note from ") + kTable + " where id <= " + std::to_string(upto) +
         " order by id";
}

// Makes the table unless it is already there with the wanted number of rows.
std::optional<std::string> prepare_table(const PgFacts& f, std::uint64_t rows) {
  auto have = psql_value(f, std::string("select count(*) from ") + kTable);
  if (have && *have == std::to_string(rows)) return std::nullopt;
  std::fprintf(stderr, "making %s with %s rows...\n", kTable, grouped(rows).c_str());
  const std::string make = std::string("drop table if exists ") + kTable + "; create table " + kTable +
                           " (id int8 primary key, name text, amount numeric(12,2), placed timestamptz, note text); "
                           "insert into " +
                           kTable +
                           " select g, 'row name ' || g, ((g % 1000000) / 100.0)::numeric(12,2), "
                           "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second', "
                           "case when g % 3 = 0 then null when g % 3 = 1 then 'said \"hi\", then left' "
                           "else E'two\\nlines' end from generate_series(1, " +
                           std::to_string(rows) + ") g; analyze " + kTable;
  if (!psql_value(f, make)) return "cannot make the table";
  return std::nullopt;
}

struct Run {
  std::uint64_t rows = 0;
  double seconds = 0;
  long peak_kb = -1;
  std::uint64_t bytes = 0;
  std::string failure;
};

Run run_psql(const PgFacts& f, const fs::path& file, std::uint64_t upto) {
  Run r;
  const auto start = Clock::now();
  Child p = psql(f, {"-c", "\\copy (" + select_rows(upto) + ") to '" + file.string() + "' csv header"});
  if (!p.started()) return r.failure = "psql did not start", r;
  auto out = p.drain();
  auto status = p.wait_for(1800s);
  r.seconds = ms_since(start) / 1000;
  if (status != 0 || out.last.rfind("COPY ", 0) != 0) return r.failure = "psql said: " + out.last, r;
  r.rows = std::stoull(out.last.substr(5));
  r.peak_kb = p.peak_kb();
  std::error_code ec;
  r.bytes = fs::file_size(file, ec);
  return r;
}

// The program opens a session, is given the path as its save dialog's
// answer, and exports; the time runs from the export's call to its answer.
Run run_program(const PgFacts& f, const fs::path& file, std::uint64_t upto) {
  Run r;
  Program program(fs::path(self_exe()).parent_path(), {{"QUORVANTEL_SCRIPTED_DIALOGS", "1"}});
  if (!program.ready()) return r.failure = "the program did not start", r;
  auto session = open_pg_session(program, f);
  if (!session) return r.failure = session.error(), r;
  if (auto queued = program.call("test_dialog_answer", json_object({{"path", Json(file.string())}})); !queued)
    return r.failure = queued.error(), r;
  auto picked = program.call("pick_save_path",
                             json_object({{"suggested", Json(file.filename().string())}, {"filters", Json::array()}}));
  if (!picked || !picked->is_string())
    return r.failure = picked ? "the save dialog answered no path" : picked.error(), r;
  auto request = program.call("begin_query", json_object({{"sessionId", *session->find("id")}}));
  if (!request) return r.failure = request.error(), r;

  Json options = json_object({{"format", Json("csv")},
                              {"delimiter", Json(",")},
                              {"lineEnding", Json("lf")},
                              {"bom", Json(false)},
                              {"header", Json(true)},
                              {"escapeFormulas", Json(false)},
                              {"batchRows", Json(1000u)}});
  Json args =
      json_object({{"sessionId", *session->find("id")},
                   {"requestId", *request},
                   {"asked", json_object({{"sql", Json(select_rows(upto))}, {"filter", Json()}, {"sort", Json()}})},
                   {"target", json_object({{"path", *picked}, {"options", options}})},
                   {"onProgress", Json("channel")}});
  const auto start = Clock::now();
  Child call = program.qv_call("export_result", args);
  auto out = call.drain();
  call.wait_for(60s);
  r.seconds = ms_since(start) / 1000;
  auto report = Program::answer_of("export_result", out.last);
  if (!report) return r.failure = report.error(), r;
  r.rows = std::stoull(report->find("rows")->as_string());
  r.bytes = std::stoull(report->find("bytes")->as_string());
  r.peak_kb = program.close();
  return r;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 16), q(1 << 16);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
}

int export_bench(std::uint64_t rows) {
  TestServer cluster;
  if (!use_or_start_pg_cluster(cluster, QV_SOURCE_DIR)) return 1;
  const PgFacts facts = pg_facts_from_env();
  if (auto failure = prepare_table(facts, rows)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "qv-transfer-bench.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  std::fprintf(stderr, "psql \\copy...\n");
  Run copy = run_psql(facts, dir / "psql.csv", rows);
  std::fprintf(stderr, "the program, half the rows...\n");
  Run half = run_program(facts, dir / "half.csv", rows / 2);
  std::error_code gone;
  fs::remove(dir / "half.csv", gone);
  std::fprintf(stderr, "the program, every row...\n");
  Run whole = run_program(facts, dir / "program.csv", rows);
  const bool identical =
      copy.failure.empty() && whole.failure.empty() && same_bytes(dir / "psql.csv", dir / "program.csv");

  int status = 0;
  for (const auto* r : {&copy, &half, &whole})
    if (!r->failure.empty()) std::fprintf(stderr, "failed: %s\n", r->failure.c_str()), status = 1;
  std::printf("PostgreSQL 15, CSV export of %s rows of %s (int8, text, numeric, timestamptz, text), ordered by id\n\n",
              grouped(rows).c_str(), kTable);
  std::printf("%-34s %12s %14s %9s %12s %10s\n", "", "rows", "bytes", "seconds", "rows/s", "peak RSS");
  auto line = [](const char* label, const Run& r) {
    if (!r.failure.empty()) return (void)std::printf("%-34s failed: %s\n", label, r.failure.c_str());
    std::printf("%-34s %12s %14s %9.2f %12s %10s\n", label, grouped(r.rows).c_str(), grouped(r.bytes).c_str(),
                r.seconds, grouped(static_cast<std::uint64_t>(r.rows / r.seconds)).c_str(), mib(r.peak_kb).c_str());
  };
  line("psql \\copy ... csv header", copy);
  line("program (export_result), half", half);
  line("program (export_result), all", whole);
  if (copy.failure.empty() && whole.failure.empty()) {
    const double ratio = (whole.rows / whole.seconds) / (copy.rows / copy.seconds);
    std::printf("\nprogram / psql: %.2fx of \\copy's rows per second (goal: at least 0.70x)\n", ratio);
    std::printf("files byte-identical: %s\n", identical ? "yes" : "NO");
    if (!identical) status = 1;
  }
  if (half.failure.empty() && whole.failure.empty())
    std::printf("program peak RSS: %s at %s rows, %s at %s rows\n", mib(half.peak_kb).c_str(),
                grouped(half.rows).c_str(), mib(whole.peak_kb).c_str(), grouped(whole.rows).c_str());
  std::printf(
      "\npeak RSS: psql's own process; the program's from its start to its close (the export's qv-call is\n"
      "not counted). seconds: from the call to the answer, the program's session already open.\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}

// ---- load ---------------------------------------------------------------------------

// The rows of the export's table as a CSV file with a header, written as
// psql would write them: NULL as an empty unquoted field, and a field that
// holds a quote, the delimiter or a line break quoted. `zone` follows each
// moment ("+00" for a timestamptz; MariaDB's DATETIME and SQLite take none).
std::optional<std::string> write_load_file(const fs::path& file, std::uint64_t rows, const char* zone) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return "cannot write " + file.string();
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  std::fputs("id,name,amount,placed,note\n", out);
  const std::time_t base = 1704067200;  // 2024-01-01 00:00:00 UTC
  for (std::uint64_t g = 1; g <= rows; ++g) {
    std::time_t at = base + static_cast<std::time_t>(g);
    std::tm t{};
    ::gmtime_r(&at, &t);
    const std::uint64_t cents = g % 1000000;
    const char* note = g % 3 == 0 ? "" : g % 3 == 1 ? "\"said \"\"hi\"\", then left\"" : "\"two\nlines\"";
    std::fprintf(out, "%" PRIu64 ",row name %" PRIu64 ",%" PRIu64 ".%02" PRIu64 ",%04d-%02d-%02d %02d:%02d:%02d%s,%s\n",
                 g, g, cents / 100, cents % 100, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                 t.tm_sec, zone, note);
  }
  const bool ok = std::fflush(out) == 0 && !std::ferror(out);
  std::fclose(out);
  if (!ok) return "cannot write " + file.string();
  return std::nullopt;
}

struct LoadRun {
  std::uint64_t rows = 0;
  double seconds = 0;          // the load: the reference's whole run, or load_rows from call to answer
  double preview_seconds = 0;  // the program's preview_load, from call to answer
  std::uint64_t batches = 0;
  std::uint64_t progress_lines = 0;
  double first_progress_seconds = -1;  // load_rows: from the call to the first batch's count
  long peak_kb = -1;
  std::string failure;
};

// A command through qv-call with what it printed on the way: its progress
// lines, and when the first of them came.
struct LongCall {
  Result<Json, std::string> answer;
  Child::Stream output;
};
LongCall long_call(Program& program, const std::string& command, const Json& args) {
  Child call = program.qv_call(command, args);
  auto out = call.drain();
  call.wait_for(600s);
  return LongCall{Program::answer_of(command, out.last), std::move(out)};
}

std::uint64_t count_of(const Json* text) { return text && text->is_string() ? std::stoull(text->as_string()) : 0; }

// What differs between the kinds a load is measured on: the table, the
// kind's own bulk loader, how the program reaches the table, and the check
// that both loads read the file alike.
struct LoadKind {
  std::string name;       // as printed
  std::string reference;  // the bulk loader's command, as printed
  const char* zone = "";  // written after each moment of the file
  // One statement's last value, run the way the kind's own client runs it.
  std::function<std::optional<std::string>(const std::string& sql)> value;
  std::string columns;     // the table's columns, in the kind's types
  std::string after_make;  // run after the table is made

  std::function<LoadRun(const std::string& table, const fs::path& file)> run_reference;
  // Saves and opens the program's session on the kind's server or file.
  std::function<Result<Json, std::string>(Program&)> open_session;
  std::function<Json(const std::string& table)> tree_path;
  // Rows in one table but not the other, both ways; none when it cannot tell.
  std::function<std::optional<std::string>(const std::string& a, const std::string& b)> differing;
  std::function<void()> cleanup = [] {};
};

// The program opens a session, is given the file as its open dialog's
// answer, previews it and loads it with what the preview guessed.
LoadRun load_program(const LoadKind& kind, const std::string& table, const fs::path& file) {
  LoadRun r;
  Program program(fs::path(self_exe()).parent_path(), {{"QUORVANTEL_SCRIPTED_DIALOGS", "1"}});
  if (!program.ready()) return r.failure = "the program did not start", r;
  auto session = kind.open_session(program);
  if (!session) return r.failure = session.error(), r;
  if (auto queued = program.call("test_dialog_answer", json_object({{"path", Json(file.string())}})); !queued)
    return r.failure = queued.error(), r;
  auto picked = program.call("pick_open_path", Json::object());
  if (!picked || !picked->is_string())
    return r.failure = picked ? "the open dialog answered no path" : picked.error(), r;

  const Json path = kind.tree_path(table);
  const Json session_id = *session->find("id");
  auto start = Clock::now();
  auto preview =
      long_call(program, "preview_load",
                json_object({{"sessionId", session_id}, {"path", path}, {"file", *picked}, {"dialect", Json()}}))
          .answer;
  r.preview_seconds = ms_since(start) / 1000;
  if (!preview) return r.failure = preview.error(), r;
  const Json* refusals = preview->find("refusals");
  if (!refusals || !refusals->as_array().empty())
    return r.failure = "the preview found the file unfit: " + write_json(*preview->find("refusals")), r;

  auto request = program.call("begin_query", json_object({{"sessionId", session_id}}));
  if (!request) return r.failure = request.error(), r;
  Json ask = json_object({{"path", path},
                          {"file", *picked},
                          {"dialect", *preview->find("dialect")},
                          {"mapping", *preview->find("mapping")}});
  start = Clock::now();
  auto loaded = long_call(
      program, "load_rows",
      json_object({{"sessionId", session_id}, {"requestId", *request}, {"ask", ask}, {"onProgress", Json("channel")}}));
  r.seconds = ms_since(start) / 1000;
  r.progress_lines = loaded.output.lines;
  if (loaded.output.first)
    r.first_progress_seconds = std::chrono::duration<double>(*loaded.output.first - start).count();
  auto& outcome = loaded.answer;
  if (!outcome) return r.failure = outcome.error(), r;
  r.rows = count_of(outcome->find("rows"));
  r.batches = count_of(outcome->find("batches"));
  r.peak_kb = program.close();
  return r;
}

// The test cluster logs every statement with its values (log_statement =
// all), which suits the tests and not this comparison: each of the program's
// batches would be written to the log with its thousands of values, \copy's
// rows not at all. On a cluster of its own the bench stops that for the
// login it measures with; a server named by PGT_* is left as it is.
std::optional<std::string> quiet_statement_log(const TestServer& cluster, const PgFacts& f) {
  if (cluster.facts().empty()) return std::nullopt;
  Child p({"/usr/lib/postgresql/15/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", env_or("PGT_SOCKET_DIR"), "-p",
           f.port, "-U", env_or("PGT_SUPERUSER"), "-d", f.database, "-c",
           "alter role " + f.user + " set log_statement = 'none'"},
          {{"PGPASSWORD", env_or("PGT_SUPERPASS")}});
  if (!p.started()) return "psql did not start";
  p.drain();
  if (p.wait_for(60s) != 0) return "cannot turn the test cluster's statement log off";
  return std::nullopt;
}

LoadRun timed_child(Child p, const std::function<std::optional<std::uint64_t>(const Child::Stream&)>& rows_of,
                    Clock::time_point start) {
  LoadRun r;
  if (!p.started()) return r.failure = "the reference did not start", r;
  auto out = p.drain();
  auto status = p.wait_for(1800s);
  r.seconds = ms_since(start) / 1000;
  auto rows = rows_of(out);
  if (status != 0 || !rows) return r.failure = "the reference said: " + out.last, r;
  r.rows = *rows;
  r.peak_kb = p.peak_kb();
  return r;
}

// A loader that prints no count of its own: timed from its start to its
// exit, and then its rows counted in the table through `value`.
LoadRun timed_then_counted(const std::function<Child()>& start_child,
                           const std::function<std::optional<std::string>(const std::string&)>& value,
                           const std::string& table) {
  const auto start = Clock::now();
  LoadRun r = timed_child(
      start_child(), [](const Child::Stream&) -> std::optional<std::uint64_t> { return 0; }, start);
  if (r.failure.empty()) {
    auto n = value("select count(*) from " + table);
    if (!n) r.failure = "cannot count " + table;
    else r.rows = std::stoull(*n);
  }
  return r;
}

LoadKind postgres_kind(const TestServer& cluster) {
  const PgFacts f = pg_facts_from_env();
  LoadKind k;
  k.name = "PostgreSQL 15";
  k.reference = "psql \\copy t from ... csv header";
  k.zone = "+00";
  k.value = [f](const std::string& sql) { return psql_value(f, sql); };
  k.columns = "(id int8 primary key, name text, amount numeric(12,2), placed timestamptz, note text)";
  k.run_reference = [f](const std::string& table, const fs::path& file) {
    const auto start = Clock::now();
    return timed_child(
        psql(f, {"-c", "\\copy " + table + " from '" + file.string() + "' csv header"}),
        [](const Child::Stream& out) -> std::optional<std::uint64_t> {
          if (out.last.rfind("COPY ", 0) != 0) return std::nullopt;
          return std::stoull(out.last.substr(5));
        },
        start);
  };
  k.open_session = [f](Program& program) { return open_pg_session(program, f); };
  k.tree_path = [f](const std::string& table) {
    Json path = Json::array();
    for (const char* part : {f.database.c_str(), "public", "tables", table.c_str()}) path.push_back(Json(part));
    return path;
  };
  k.differing = [f](const std::string& a, const std::string& b) {
    return psql_value(f, "select (select count(*) from (table " + a + " except all table " + b +
                             ") x) + (select count(*) from (table " + b + " except all table " + a + ") y)");
  };
  (void)cluster;
  return k;
}

struct MyFacts {
  std::string host, port, database, user, password;
};

Child mariadb_client(const MyFacts& f, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {
      "/usr/bin/mariadb", "--no-defaults", "--protocol=tcp", "-h", f.host, "-P", f.port, "-u", f.user, "-D",
      f.database};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return Child(argv, {{"MYSQL_PWD", f.password}});
}

std::optional<std::string> mariadb_value(const MyFacts& f, const std::string& sql) {
  Child p = mariadb_client(f, {"-N", "-B", "-e", sql});
  if (!p.started()) return std::nullopt;
  auto out = p.drain();
  if (p.wait_for(1800s) != 0) return std::nullopt;
  return out.last;
}

LoadKind mariadb_kind() {
  const MyFacts f{env_or("MYT_HOST"), env_or("MYT_PORT"), env_or("MYT_DATABASE"), env_or("MYT_USER"),
                  env_or("MYT_PASSWORD")};
  LoadKind k;
  k.name = "MariaDB";
  k.reference = "mariadb -e \"load data local infile ...\"";
  k.value = [f](const std::string& sql) { return mariadb_value(f, sql); };
  k.columns = "(id bigint primary key, name text, amount decimal(12,2), placed datetime, note text)";
  k.run_reference = [f](const std::string& table, const fs::path& file) {
    return timed_then_counted(
        [&] {
          return mariadb_client(f, {"--local-infile=1", "-e",
                                    "load data local infile '" + file.string() + "' into table " + table +
                                        " character set utf8mb4 fields terminated by ',' optionally enclosed by '\"' "
                                        "lines terminated by '\\n' ignore 1 lines (id, name, amount, placed, note)"});
        },
        [&](const std::string& sql) { return mariadb_value(f, sql); }, table);
  };
  k.open_session = [f](Program& program) {
    return open_password_session(program, "mysql", f.host, f.port, f.database, f.user, f.password);
  };
  k.tree_path = [f](const std::string& table) {
    Json path = Json::array();
    for (const char* part : {f.database.c_str(), "tables", table.c_str()}) path.push_back(Json(part));
    return path;
  };
  // The loader reads an empty field as the empty text and the program's
  // preview guesses NULL for it: the notes are compared with both as one.
  // The server's EXCEPT ALL over a million rows takes minutes, so each
  // table is summed instead: its rows and a checksum of every row's text.
  k.differing = [f](const std::string& a, const std::string& b) -> std::optional<std::string> {
    auto sum = [&](const std::string& t) {
      return mariadb_value(f,
                           "select concat(count(*), ':', sum(crc32(concat_ws('|', id, name, amount, placed, "
                           "coalesce(note, ''))))) from " +
                               t);
    };
    auto x = sum(a), y = sum(b);
    if (!x || !y) return std::nullopt;
    return std::string(*x == *y ? "0" : "1");
  };
  return k;
}

LoadKind sqlite_kind(const fs::path& dir) {
  const std::string db = (dir / "load.sqlite").string();
  LoadKind k;
  k.name = "SQLite";
  k.reference = "sqlite3 db \".import --csv --skip 1 f.csv t\"";
  auto shell = [db](const std::string& sql) -> std::optional<std::string> {
    Child p({"/usr/bin/sqlite3", db, sql});
    if (!p.started()) return std::nullopt;
    auto out = p.drain();
    if (p.wait_for(1800s) != 0) return std::nullopt;
    return out.last;
  };
  k.value = shell;
  k.columns = "(id integer primary key, name text, amount numeric, placed text, note text)";
  // The file stays the size of one round's tables.
  k.after_make = "; vacuum";
  k.run_reference = [db, shell](const std::string& table, const fs::path& file) {
    return timed_then_counted(
        [&] {
          return Child({"/usr/bin/sqlite3", db, ".import --csv --skip 1 " + file.string() + " " + table});
        },
        shell, table);
  };
  k.open_session = [db](Program& program) -> Result<Json, std::string> {
    // The database file is one the person picked, as the program asks.
    if (auto r = program.call("test_dialog_answer", json_object({{"path", Json(db)}})); !r) return r;
    if (auto r = program.call("pick_open_path", Json::object()); !r) return r;
    auto saved =
        program.call("save_connection",
                     json_object({{"draft", connection_draft("sqlite", "", 0, db, "")}, {"secrets", Json::object()}}));
    if (!saved) return saved;
    return program.call("open_session", json_object({{"connectionId", *saved->find("id")}, {"given", Json()}}));
  };
  k.tree_path = [](const std::string& table) {
    Json path = Json::array();
    path.push_back(Json("main"));
    path.push_back(Json(table));
    return path;
  };
  k.differing = [shell](const std::string& a, const std::string& b) {
    auto side = [](const std::string& t) { return "select id, name, amount, placed, coalesce(note, '') from " + t; };
    return shell("select (select count(*) from (" + side(a) + " except " + side(b) + ")) + (select count(*) from (" +
                 side(b) + " except " + side(a) + "))");
  };
  return k;
}

std::optional<std::string> fresh_table(const LoadKind& kind, const std::string& table) {
  if (!kind.value("drop table if exists " + table + "; create table " + table + " " + kind.columns + kind.after_make))
    return "cannot make " + table;
  return std::nullopt;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// `runs` rounds, the reference and the program in turn, each into a table
// made afresh; every round's ratio is the program's rate over the
// reference's in that round.
int load_bench(const std::string& kind_name, std::uint64_t rows, int runs) {
  std::string tmpl = (fs::temp_directory_path() / "qv-load-bench.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  std::error_code ec;
  TestServer server;
  LoadKind kind;
  if (kind_name == "postgres") {
    if (!use_or_start_pg_cluster(server, QV_SOURCE_DIR)) return 1;
    if (auto failure = quiet_statement_log(server, pg_facts_from_env())) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      return 1;
    }
    kind = postgres_kind(server);
  } else if (kind_name == "mariadb") {
    if (!use_or_start_mariadb(server, QV_SOURCE_DIR)) return 1;
    kind = mariadb_kind();
  } else if (kind_name == "sqlite") {
    kind = sqlite_kind(dir);
  } else {
    std::fprintf(stderr, "no load bench for %s\n", kind_name.c_str());
    return 2;
  }
  const fs::path file = dir / "load.csv";
  const std::string by_reference = std::string(kTable) + "_reference", by_program = std::string(kTable) + "_program";

  std::fprintf(stderr, "writing %s rows to %s...\n", grouped(rows).c_str(), file.c_str());
  if (auto failure = write_load_file(file, rows, kind.zone)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    fs::remove_all(dir, ec);
    return 1;
  }
  const std::uint64_t file_bytes = fs::file_size(file, ec);

  std::printf("%s, CSV load of %s rows (%s bytes) into an empty table (integer key, text, decimal, moment, text)\n\n",
              kind.name.c_str(), grouped(rows).c_str(), grouped(file_bytes).c_str());
  std::printf("%-4s %-36s %12s %9s %12s %10s %8s %8s\n", "run", "", "rows", "seconds", "rows/s", "peak RSS", "ratio",
              "1st batch");
  int status = 0;
  std::vector<double> with_preview, alone;
  std::vector<long> peaks;
  for (int run = 1; run <= runs; ++run) {
    std::optional<std::string> failure = fresh_table(kind, by_reference);
    if (!failure) failure = fresh_table(kind, by_program);
    if (failure) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      status = 1;
      break;
    }
    std::fprintf(stderr, "run %d: %s...\n", run, kind.reference.c_str());
    LoadRun reference = kind.run_reference(by_reference, file);
    std::fprintf(stderr, "run %d: the program...\n", run);
    LoadRun program = load_program(kind, by_program, file);
    for (const auto* r : {&reference, &program})
      if (!r->failure.empty()) std::fprintf(stderr, "failed: %s\n", r->failure.c_str()), status = 1;
    if (!reference.failure.empty() || !program.failure.empty()) break;
    auto differing = kind.differing(by_reference, by_program);
    const bool same = differing && *differing == "0" && program.rows == rows && reference.rows == rows;
    if (!same) status = 1;
    const double ref_rate = reference.rows / reference.seconds;
    const double whole = program.preview_seconds + program.seconds;
    with_preview.push_back(program.rows / whole / ref_rate);
    alone.push_back(program.rows / program.seconds / ref_rate);
    peaks.push_back(program.peak_kb);
    auto line = [&](const char* label, const LoadRun& r, double seconds, std::optional<double> ratio,
                    std::optional<double> first) {
      std::printf("%-4d %-36s %12s %9.2f %12s %10s %8s %8s\n", run, label, grouped(r.rows).c_str(), seconds,
                  grouped(static_cast<std::uint64_t>(r.rows / seconds)).c_str(), mib(r.peak_kb).c_str(),
                  ratio ? (std::to_string(*ratio).substr(0, 4) + "x").c_str() : "",
                  first ? (std::to_string(*first).substr(0, 4) + "s").c_str() : "");
    };
    line(kind.reference.c_str(), reference, reference.seconds, std::nullopt, std::nullopt);
    line("program (load_rows)", program, program.seconds, alone.back(), program.first_progress_seconds);
    line("program (preview_load + load_rows)", program, whole, with_preview.back(), std::nullopt);
    std::printf("     %s batches; tables identical: %s\n", grouped(program.batches).c_str(), same ? "yes" : "NO");
    std::fflush(stdout);
  }
  if (!with_preview.empty()) {
    auto mm = [](const std::vector<double>& v) {
      char b[64];
      std::snprintf(b, sizeof b, "%.2f/%.2f/%.2f", *std::min_element(v.begin(), v.end()), median_of(v),
                    *std::max_element(v.begin(), v.end()));
      return std::string(b);
    };
    std::printf("\nprogram / %s, min/median/max of %zu runs: %s with its preview, %s for load_rows alone\n",
                kind.reference.c_str(), with_preview.size(), mm(with_preview).c_str(), mm(alone).c_str());
    std::printf(
        "program peak RSS: %s to %s for a file of %s\n", mib(*std::min_element(peaks.begin(), peaks.end())).c_str(),
        mib(*std::max_element(peaks.begin(), peaks.end())).c_str(), mib(static_cast<long>(file_bytes / 1024)).c_str());
  }
  std::printf(
      "\npeak RSS: the reference's own process; the program's from its start to its close (qv-call is not\n"
      "counted). seconds: from each call to its answer, the program's session already open; the\n"
      "reference's from its start to its exit.\n");
  if (kind_name == "postgres")
    std::printf("statement log: %s\n",
                server.facts().empty() ? "as the server named by PGT_* has it" : "off for the measured login");
  fs::remove_all(dir, ec);
  return status;
}

int usage() {
  std::fputs(
      "usage: transfer_bench export [--rows N]\n"
      "       transfer_bench load [--kind postgres|mariadb|sqlite] [--rows N] [--runs N]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::uint64_t rows = 2'000'000;
  int runs = 1;
  std::string kind = "postgres";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--runs" && i + 1 < argc && mode == "load") runs = std::max(1, std::stoi(argv[++i]));
    else if (a == "--kind" && i + 1 < argc && mode == "load") kind = argv[++i];
    else return usage();
  }
  if (mode == "export") return export_bench(rows);
  if (mode == "load") return load_bench(kind, rows, runs);
  return usage();
}
