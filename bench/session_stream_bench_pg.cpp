// The PostgreSQL mode of session_stream_bench (`session_stream_bench postgres`).
//
// One table of 2,000,000 rows (id int8, name text, amount numeric, placed
// timestamptz) is read to the end four ways, each in a process of its own so
// that each peak memory is that mode's alone:
//   libpq   a raw libpq reader in single-row mode: the floor
//   psql    psql's \copy of the same select to /dev/null
//   engine  the PostgreSQL driver under the session pump; every chunk is
//           written as JSON and acknowledged, as the program does
//   bridge  the program itself (headless): execute_query called through
//           qv-call, which prints and acknowledges every chunk
// `--beside N` reads a second table of N rows the same ways in the same run
// and sets the first chunks of the two sizes side by side: work done before
// the first row that grows with the relation shows there.
// The table lives in a temporary cluster started with scripts/pg-test-cluster,
// or in an existing database named by PGT_HOST, PGT_PORT, PGT_DATABASE,
// PGT_USER and PGT_PASSWORD (the facts that script prints).
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"
#include "qv/core/json.h"
#include "qv/driver-postgres/postgres.h"
#include "qv/session/chunk_json.h"
#include "qv/session/session.h"

using namespace qv;
namespace fs = std::filesystem;
using namespace qv::bench;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";
// The table read: qv_stream_bench, or the one of the size read beside it.
std::string g_table = "qv_stream_bench";

// ---- the facts of the cluster ------------------------------------------------------

PGconn* connect_libpq(const PgFacts& f) {
  // Every keyword given, so that no PG* variable or dot file changes what is measured.
  const char* keys[] = {"host",     "port",    "dbname",           "user", "password", "sslmode",
                        "passfile", "service", "application_name", nullptr};
  const char* values[] = {f.host.c_str(),     f.port.c_str(), f.database.c_str(), f.user.c_str(),
                          f.password.c_str(), "disable",      "/dev/null",        "",
                          "quorvantel bench", nullptr};
  return PQconnectdbParams(keys, values, 0);
}

std::string select_all() { return "select id, name, amount, placed from " + g_table; }

// Makes the table unless it is already there with the wanted number of rows.
std::optional<std::string> prepare_table(const PgFacts& f, std::uint64_t rows) {
  PGconn* c = connect_libpq(f);
  if (PQstatus(c) != CONNECTION_OK) {
    std::string why = PQerrorMessage(c);
    PQfinish(c);
    return "cannot connect: " + why;
  }
  auto exec = [&](const std::string& sql) -> std::optional<std::string> {
    PGresult* r = PQexec(c, sql.c_str());
    const auto st = PQresultStatus(r);
    std::optional<std::string> out;
    if (st == PGRES_TUPLES_OK && PQntuples(r) == 1) out = PQgetvalue(r, 0, 0);
    else if (st == PGRES_COMMAND_OK) out = "";
    PQclear(r);
    return out;
  };
  const auto have = exec(std::string("select count(*) from ") + g_table);
  std::optional<std::string> failure;
  if (!have || *have != std::to_string(rows)) {
    std::fprintf(stderr, "making %s with %llu rows...\n", g_table.c_str(), static_cast<unsigned long long>(rows));
    const std::string make = std::string("drop table if exists ") + g_table + "; create table " + g_table +
                             " as select g::int8 as id, 'row name ' || g as name, "
                             "((g % 1000000) / 100.0)::numeric(12,2) as amount, "
                             "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' as placed "
                             "from generate_series(1, " +
                             std::to_string(rows) + ") g; analyze " + g_table;
    if (!exec(make)) failure = std::string("cannot make the table: ") + PQerrorMessage(c);
  }
  PQfinish(c);
  return failure;
}

// ---- the modes -------------------------------------------------------------------------

Measure run_libpq(const PgFacts& f) {
  PGconn* c = connect_libpq(f);
  if (PQstatus(c) != CONNECTION_OK) {
    std::string why = PQerrorMessage(c);
    PQfinish(c);
    return failed("cannot connect: " + why);
  }
  Measure m;
  const auto start = Clock::now();
  if (!PQsendQuery(c, select_all().c_str()) || !PQsetSingleRowMode(c)) {
    std::string why = PQerrorMessage(c);
    PQfinish(c);
    return failed(why);
  }
  std::uint64_t bytes = 0;
  std::string failure;
  while (PGresult* r = PQgetResult(c)) {
    const auto st = PQresultStatus(r);
    if (st == PGRES_SINGLE_TUPLE) {
      // A chunk of the engine's size (500 rows) is the comparable first step.
      if (++m.rows == 500) m.first_ms = ms_since(start);
      // Touch every value, as a reader that keeps them would.
      for (int col = 0, n = PQnfields(r); col < n; ++col) bytes += static_cast<std::uint64_t>(PQgetlength(r, 0, col));
    } else if (st != PGRES_TUPLES_OK) {
      failure = PQresultErrorMessage(r);
    }
    PQclear(r);
  }
  m.seconds = ms_since(start) / 1000;
  if (m.first_ms < 0 && m.rows > 0) m.first_ms = m.seconds * 1000;
  PQfinish(c);
  if (!failure.empty()) return failed(failure);
  if (bytes == 0) return failed("no bytes read");
  m.peak_kb = own_peak_kb();
  return m;
}

Measure run_psql(const PgFacts& f) {
  const std::string copy = "\\copy (" + select_all() + ") to '/dev/null'";
  const auto start = Clock::now();
  Child p({std::string(kPgBin) + "/psql", "-X", "-h", f.host, "-p", f.port, "-U", f.user, "-d", f.database, "-c", copy},
          {{"PGPASSWORD", f.password}, {"PGSSLMODE", "disable"}, {"PGAPPNAME", "quorvantel bench"}});
  if (!p.started()) return failed("psql did not start");
  auto out = p.drain();
  auto status = p.wait_for(600s);
  Measure m;
  m.seconds = ms_since(start) / 1000;
  if (status != 0) return failed("psql failed: " + out.last);
  if (out.last.rfind("COPY ", 0) != 0) return failed("psql said: " + out.last);
  m.rows = std::stoull(out.last.substr(5));
  m.peak_kb = p.peak_kb();
  return m;
}

driver::ConnectRequest connect_request(const PgFacts& f) {
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Postgres;
  cfg->host = f.host;
  cfg->port = static_cast<std::uint16_t>(std::stoi(f.port));
  cfg->database = f.database;
  cfg->username = f.user;
  cfg->tls = TlsMode{TlsMode::Off{}};
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel bench";
  req.password = secrets::SecretText(f.password);
  return req;
}

Measure run_mode(const std::string& mode, const PgFacts& f) {
  if (mode == "libpq") return run_libpq(f);
  if (mode == "psql") return run_psql(f);
  if (mode == "engine") return run_engine(driver::postgres::make_postgres_driver, connect_request(f), select_all());
  if (mode == "bridge")
    return run_bridge(password_bridge_setup("postgres", f.host, f.port, f.database, f.user, f.password), select_all());
  return failed("no mode " + mode);
}

}  // namespace

int postgres_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 2'000'000, beside = 0;
  std::string mode;
  std::vector<std::string> modes = {"libpq", "psql", "engine", "bridge"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--only" && i + 1 < argc) modes = {argv[++i]};
    else if (a == "--beside" && i + 1 < argc) beside = std::stoull(argv[++i]);
    else if (a == "--table" && i + 1 < argc) g_table = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: session_stream_bench postgres [--rows N] [--beside N] [--only libpq|psql|engine|bridge]\n");
      return 2;
    }
  }
  // A child runs one mode and prints its measure.
  if (!mode.empty()) {
    std::printf("%s\n", run_mode(mode, pg_facts_from_env()).line().c_str());
    return 0;
  }

  TestServer cluster;
  if (!use_or_start_pg_cluster(cluster, QV_SOURCE_DIR)) return 1;
  const PgFacts facts = pg_facts_from_env();
  if (auto failure = prepare_table(facts, rows)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }

  const std::map<std::string, const char*> labels = {{"libpq", "libpq single-row reader"},
                                                     {"psql", "psql \\copy to /dev/null"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  int status = 0;
  std::vector<Named> results = run_modes({"postgres", "--table", g_table}, modes, rows, labels, status);

  std::printf("PostgreSQL 15, %s rows of %s (int8, text, numeric, timestamptz), read to the end\n\n",
              grouped(rows).c_str(), g_table.c_str());
  const double call_ms = bench::print_rows(results);
  if (beside != 0) {
    const std::string main_table = g_table;
    g_table = main_table + "_beside";
    if (auto failure = prepare_table(facts, beside)) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      return 1;
    }
    std::vector<Named> small = run_modes({"postgres", "--table", g_table}, modes, beside, labels, status);
    std::printf("\nThe same, %s rows of %s\n\n", grouped(beside).c_str(), g_table.c_str());
    bench::print_rows(small);
    std::printf("\nfirst chunk at %s rows against %s rows:\n", grouped(rows).c_str(), grouped(beside).c_str());
    for (std::size_t k = 0; k < results.size() && k < small.size(); ++k) {
      const Measure &a = results[k].m, &b = small[k].m;
      if (!a.failure.empty() || !b.failure.empty() || a.first_ms < 0 || b.first_ms <= 0) continue;
      std::printf("  %-30s %8.1f ms against %8.1f ms (%.2fx)\n", results[k].label, a.first_ms, b.first_ms,
                  a.first_ms / b.first_ms);
    }
  }
  std::printf(
      "\npeak RSS: the mode's own process (psql: psql; bridge: the program, from start to close).\n"
      "first chunk: from sending the statement to the first 500 rows in hand (bridge: to qv-call's first\n"
      "line; psql prints nothing before the end).\n");
  if (call_ms >= 0)
    std::printf(
        "bridge: a bare qv-call (app_info) took %.0f ms from start to exit; its first chunk includes that start.\n",
        call_ms);
  return status;
}
