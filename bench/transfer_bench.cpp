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
// same shape, side by side in one run:
//   psql     psql's \copy t from 'f.csv' csv header: the yardstick
//   program  the program itself (headless): the file picked through the
//            scripted open dialog, preview_load, then load_rows with the
//            preview's dialect and mapping, both through qv-call
// Prints the rows per second of each (the program's with and without its
// preview), their ratio, whether the two tables hold the same rows, and the
// program's peak memory against the file's size.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

constexpr const char* kLoadColumns =
    "(id int8 primary key, name text, amount numeric(12,2), placed timestamptz, note text)";

// The rows of the export's table as a CSV file with a header, written as
// psql would write them: NULL as an empty unquoted field, and a field that
// holds a quote, the delimiter or a line break quoted.
std::optional<std::string> write_load_file(const fs::path& file, std::uint64_t rows) {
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
    std::fprintf(
        out, "%" PRIu64 ",row name %" PRIu64 ",%" PRIu64 ".%02" PRIu64 ",%04d-%02d-%02d %02d:%02d:%02d+00,%s\n", g, g,
        cents / 100, cents % 100, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, note);
  }
  const bool ok = std::fflush(out) == 0 && !std::ferror(out);
  std::fclose(out);
  if (!ok) return "cannot write " + file.string();
  return std::nullopt;
}

std::optional<std::string> fresh_table(const PgFacts& f, const std::string& table) {
  if (!psql_value(f, "drop table if exists " + table + "; create table " + table + " " + kLoadColumns))
    return "cannot make " + table;
  return std::nullopt;
}

struct LoadRun {
  std::uint64_t rows = 0;
  double seconds = 0;          // the load: \copy, or load_rows from call to answer
  double preview_seconds = 0;  // the program's preview_load, from call to answer
  std::uint64_t batches = 0;
  std::uint64_t progress_lines = 0;
  double first_progress_seconds = -1;  // load_rows: from the call to the first batch's count
  long peak_kb = -1;
  std::string failure;
};

LoadRun load_psql(const PgFacts& f, const std::string& table, const fs::path& file) {
  LoadRun r;
  const auto start = Clock::now();
  Child p = psql(f, {"-c", "\\copy " + table + " from '" + file.string() + "' csv header"});
  if (!p.started()) return r.failure = "psql did not start", r;
  auto out = p.drain();
  auto status = p.wait_for(1800s);
  r.seconds = ms_since(start) / 1000;
  if (status != 0 || out.last.rfind("COPY ", 0) != 0) return r.failure = "psql said: " + out.last, r;
  r.rows = std::stoull(out.last.substr(5));
  r.peak_kb = p.peak_kb();
  return r;
}

// A command through qv-call with what it printed on the way: its progress
// lines, and when the first of them came.
struct LongCall {
  Result<Json, std::string> answer;
  Child::Stream output;
};
LongCall long_call(Program& program, const std::string& command, const Json& args) {
  Child call = program.qv_call(command, args);
  auto out = call.drain();
  call.wait_for(60s);
  return LongCall{Program::answer_of(command, out.last), std::move(out)};
}

std::uint64_t count_of(const Json* text) { return text && text->is_string() ? std::stoull(text->as_string()) : 0; }

// The program opens a session, is given the file as its open dialog's
// answer, previews it and loads it with what the preview guessed.
LoadRun load_program(const PgFacts& f, const std::string& table, const fs::path& file) {
  LoadRun r;
  Program program(fs::path(self_exe()).parent_path(), {{"QUORVANTEL_SCRIPTED_DIALOGS", "1"}});
  if (!program.ready()) return r.failure = "the program did not start", r;
  auto session = open_pg_session(program, f);
  if (!session) return r.failure = session.error(), r;
  if (auto queued = program.call("test_dialog_answer", json_object({{"path", Json(file.string())}})); !queued)
    return r.failure = queued.error(), r;
  auto picked = program.call("pick_open_path", Json::object());
  if (!picked || !picked->is_string())
    return r.failure = picked ? "the open dialog answered no path" : picked.error(), r;

  Json path = Json::array();
  for (const char* part : {f.database.c_str(), "public", "tables", table.c_str()}) path.push_back(Json(part));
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

int load_bench(std::uint64_t rows) {
  TestServer cluster;
  if (!use_or_start_pg_cluster(cluster, QV_SOURCE_DIR)) return 1;
  const PgFacts facts = pg_facts_from_env();
  if (auto failure = quiet_statement_log(cluster, facts)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "qv-load-bench.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path file = dir / "load.csv";
  const std::string by_psql = std::string(kTable) + "_psql", by_program = std::string(kTable) + "_program";

  std::fprintf(stderr, "writing %s rows to %s...\n", grouped(rows).c_str(), file.c_str());
  std::optional<std::string> failure = write_load_file(file, rows);
  if (!failure) failure = fresh_table(facts, by_psql);
  if (!failure) failure = fresh_table(facts, by_program);
  if (failure) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 1;
  }
  std::error_code ec;
  const std::uint64_t file_bytes = fs::file_size(file, ec);

  std::fprintf(stderr, "psql \\copy...\n");
  LoadRun copy = load_psql(facts, by_psql, file);
  std::fprintf(stderr, "the program...\n");
  LoadRun program = load_program(facts, by_program, file);

  // Both loads must have read the file alike: the same rows, NULLs and line breaks included.
  std::optional<std::string> differing;
  if (copy.failure.empty() && program.failure.empty())
    differing = psql_value(facts, "select (select count(*) from (table " + by_psql + " except all table " + by_program +
                                      ") a) + (select count(*) from (table " + by_program + " except all table " +
                                      by_psql + ") b)");

  int status = 0;
  for (const auto* r : {&copy, &program})
    if (!r->failure.empty()) std::fprintf(stderr, "failed: %s\n", r->failure.c_str()), status = 1;
  std::printf(
      "PostgreSQL 15, CSV load of %s rows (%s bytes) into an empty table "
      "(int8 key, text, numeric, timestamptz, text)\n\n",
      grouped(rows).c_str(), grouped(file_bytes).c_str());
  std::printf("%-34s %12s %9s %12s %10s\n", "", "rows", "seconds", "rows/s", "peak RSS");
  auto line = [](const char* label, const LoadRun& r, double seconds) {
    if (!r.failure.empty()) return (void)std::printf("%-34s failed: %s\n", label, r.failure.c_str());
    std::printf("%-34s %12s %9.2f %12s %10s\n", label, grouped(r.rows).c_str(), seconds,
                grouped(static_cast<std::uint64_t>(r.rows / seconds)).c_str(), mib(r.peak_kb).c_str());
  };
  line("psql \\copy t from ... csv header", copy, copy.seconds);
  line("program (load_rows)", program, program.seconds);
  line("program (preview_load + load_rows)", program, program.preview_seconds + program.seconds);
  if (copy.failure.empty() && program.failure.empty()) {
    const double rate = program.rows / (program.preview_seconds + program.seconds);
    const double ratio = rate / (copy.rows / copy.seconds);
    std::printf(
        "\nprogram / psql: %.2fx of \\copy's rows per second, preview included "
        "(%.2fx for load_rows alone; goal: at least 0.35x)\n",
        ratio, (program.rows / program.seconds) / (copy.rows / copy.seconds));
    std::printf("preview_load: %.2f s; load_rows: %s batches, %s progress messages, the first after %.2f s\n",
                program.preview_seconds, grouped(program.batches).c_str(),
                grouped(program.progress_lines > 0 ? program.progress_lines - 1 : 0).c_str(),
                program.first_progress_seconds);
    std::printf("tables identical: %s\n", differing && *differing == "0" ? "yes" : "NO");
    if (!differing || *differing != "0" || program.rows != rows || copy.rows != rows) status = 1;
    std::printf("program peak RSS: %s for a file of %s (%.2fx the file)\n", mib(program.peak_kb).c_str(),
                mib(static_cast<long>(file_bytes / 1024)).c_str(),
                static_cast<double>(program.peak_kb) * 1024 / static_cast<double>(file_bytes));
  }
  std::printf(
      "\npeak RSS: psql's own process; the program's from its start to its close (qv-call is not\n"
      "counted). seconds: from each call to its answer, the program's session already open.\n");
  std::printf("statement log: %s\n",
              cluster.facts().empty() ? "as the server named by PGT_* has it" : "off for the measured login");
  fs::remove_all(dir, ec);
  return status;
}

int usage() {
  std::fputs("usage: transfer_bench export|load [--rows N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::uint64_t rows = 2'000'000;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else return usage();
  }
  if (mode == "export") return export_bench(rows);
  if (mode == "load") return load_bench(rows);
  return usage();
}
