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

#include "acking_sink.h"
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

constexpr const char* kTable = "qv_stream_bench";
constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";

// ---- the facts of the cluster ------------------------------------------------------

struct Facts {
  std::string host, port, database, user, password;
};

Facts facts_from_env() {
  return {env_or("PGT_HOST"), env_or("PGT_PORT"), env_or("PGT_DATABASE"), env_or("PGT_USER"), env_or("PGT_PASSWORD")};
}

PGconn* connect_libpq(const Facts& f) {
  // Every keyword given, so that no PG* variable or dot file changes what is measured.
  const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "passfile", "service",
                        "application_name", nullptr};
  const char* values[] = {f.host.c_str(), f.port.c_str(), f.database.c_str(), f.user.c_str(), f.password.c_str(),
                          "disable", "/dev/null", "", "quorvantel bench", nullptr};
  return PQconnectdbParams(keys, values, 0);
}

std::string select_all() { return std::string("select id, name, amount, placed from ") + kTable; }

// Makes the table unless it is already there with the wanted number of rows.
std::optional<std::string> prepare_table(const Facts& f, std::uint64_t rows) {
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
  const auto have = exec(std::string("select count(*) from ") + kTable);
  std::optional<std::string> failure;
  if (!have || *have != std::to_string(rows)) {
    std::fprintf(stderr, "making %s with %llu rows...\n", kTable, static_cast<unsigned long long>(rows));
    const std::string make = std::string("drop table if exists ") + kTable + "; create table " + kTable +
                             " as select g::int8 as id, 'row name ' || g as name, "
                             "((g % 1000000) / 100.0)::numeric(12,2) as amount, "
                             "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' as placed "
                             "from generate_series(1, " +
                             std::to_string(rows) + ") g; analyze " + kTable;
    if (!exec(make)) failure = std::string("cannot make the table: ") + PQerrorMessage(c);
  }
  PQfinish(c);
  return failure;
}

// ---- the modes -------------------------------------------------------------------------

Measure run_libpq(const Facts& f) {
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

Measure run_psql(const Facts& f) {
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

Measure run_engine(const Facts& f) {
  rt::Runtime runtime({2, 2});
  runtime.start();
  auto drv = driver::postgres::make_postgres_driver(runtime);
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
  auto conn = run_on(runtime, drv->open_connection(req, std::nullopt));
  if (!conn) {
    runtime.stop();
    return failed("cannot connect: " + display_app_error(conn.error()));
  }
  auto registry = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{});
  session::SessionEntry e;
  e.info.id = SessionId{new_uuid_string()};
  e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::move(conn).value());
  const std::string sid = e.info.id.value;
  (void)registry->insert_session(sid, std::move(e));
  auto request = registry->insert_begun_request(sid);
  if (!request) {
    runtime.stop();
    return failed(display_app_error(request.error()));
  }
  const auto start = Clock::now();
  auto sink = std::make_shared<bench::AckingSink>(registry, start);
  driver::StatementSource target{driver::StatementSource::Sql{select_all()}};
  auto out = run_on(runtime, session::pump_results(registry, sid, *request, std::move(target), sink,
                                                   session::FetchLimits{~0ull, ~0ull}, session::RunFacts{}));
  Measure m;
  m.seconds = ms_since(start) / 1000;
  runtime.stop();
  if (!out) return failed(display_app_error(out.error()));
  m.rows = out->rows;
  m.first_ms = sink->first_ms;
  m.peak_kb = own_peak_kb();
  return m;
}

Measure run_bridge(const Facts& f) {
  Program program(fs::path(self_exe()).parent_path());
  if (!program.ready()) return failed("the program did not start");

  Json draft = json_of(
      R"({"id":null,"name":"bench","kind":"postgres","host":"","port":0,"database":"","username":"",
          "production":false,"access":"readWrite","colour":"","shareOneConnection":false,"projectId":"default",
          "noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})");
  Json filled = Json::object();
  for (auto& [k, v] : draft.as_object()) {
    if (k == "host") filled.push(k, Json(f.host));
    else if (k == "port") filled.push(k, Json(static_cast<std::uint64_t>(std::stoul(f.port))));
    else if (k == "database") filled.push(k, Json(f.database));
    else if (k == "username") filled.push(k, Json(f.user));
    else filled.push(k, v);
  }
  Json save_conn = Json::object();
  save_conn.push("draft", std::move(filled));
  save_conn.push("secrets", json_of(R"({"password":null,"keyPassphrase":null,"tunnelPassword":null})"));
  auto saved = program.call("save_connection", save_conn);
  if (!saved) return failed(saved.error());

  // The password is given at opening, so the secret store plays no part.
  Json open = Json::object();
  open.push("connectionId", *saved->find("id"));
  Json given = Json::object();
  given.push("password", Json(f.password));
  given.push("remember", Json(false));
  open.push("given", std::move(given));
  auto session = program.call("open_session", open);
  if (!session) return failed(session.error());
  Json sid = Json::object();
  sid.push("sessionId", *session->find("id"));
  auto request = program.call("begin_query", sid);
  if (!request) return failed(request.error());

  // What qv-call's own start costs, which the bridge's first chunk includes.
  const auto bare = Clock::now();
  if (auto info = program.call("app_info", Json::object()); !info) return failed(info.error());
  const double call_ms = ms_since(bare);

  Measure m = execute_and_close(program, *session->find("id"), *request, select_all());
  if (m.failure.empty()) m.call_ms = call_ms;
  return m;
}

Measure run_mode(const std::string& mode, const Facts& f) {
  if (mode == "libpq") return run_libpq(f);
  if (mode == "psql") return run_psql(f);
  if (mode == "engine") return run_engine(f);
  if (mode == "bridge") return run_bridge(f);
  return failed("no mode " + mode);
}

// ---- the parent -------------------------------------------------------------------------

struct Cluster {
  std::string dir;
  ~Cluster() {
    if (dir.empty()) return;
    std::string cmd = std::string(QV_SOURCE_DIR) + "/scripts/pg-test-cluster stop " + dir + "/c >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool start() {
    char tmpl[] = "/tmp/qv-bench-pg.XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    dir = tmpl;
    std::string cmd = std::string(QV_SOURCE_DIR) + "/scripts/pg-test-cluster start " + dir + "/c";
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[1024];
    while (p && std::fgets(line, sizeof line, p)) {
      std::string s(line);
      while (!s.empty() && s.back() == '\n') s.pop_back();
      auto eq = s.find('=');
      if (eq != std::string::npos) ::setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
    }
    return p && ::pclose(p) == 0 && !env_or("PGT_PORT").empty();
  }
};

}  // namespace

int postgres_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 2'000'000;
  std::string mode;
  std::vector<std::string> modes = {"libpq", "psql", "engine", "bridge"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--only" && i + 1 < argc) modes = {argv[++i]};
    else {
      std::fprintf(stderr, "usage: session_stream_bench postgres [--rows N] [--only libpq|psql|engine|bridge]\n");
      return 2;
    }
  }
  // A child runs one mode and prints its measure.
  if (!mode.empty()) {
    std::printf("%s\n", run_mode(mode, facts_from_env()).line().c_str());
    return 0;
  }

  Cluster cluster;
  if (env_or("PGT_HOST").empty() || env_or("PGT_PORT").empty()) {
    std::fprintf(stderr, "starting a temporary PostgreSQL 15 cluster...\n");
    if (!cluster.start()) {
      std::fprintf(stderr, "the cluster did not start (scripts/setup installs PostgreSQL 15)\n");
      return 1;
    }
  }
  const Facts facts = facts_from_env();
  if (auto failure = prepare_table(facts, rows)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }

  const std::map<std::string, const char*> labels = {{"libpq", "libpq single-row reader"},
                                                     {"psql", "psql \\copy to /dev/null"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  std::vector<Named> results;
  int status = 0;
  for (const auto& name : modes) {
    std::fprintf(stderr, "running %s...\n", name.c_str());
    Child c({self_exe(), "postgres", "--mode", name});
    auto line = c.line(900s);
    c.wait_for(60s);
    Measure m = line ? Measure::parse(*line) : failed("the mode printed nothing");
    if (m.failure.empty() && m.rows != rows) m.failure = "read " + grouped(m.rows) + " rows of " + grouped(rows);
    if (!m.failure.empty()) status = 1;
    results.push_back({labels.count(name) ? labels.at(name) : name.c_str(), std::move(m)});
  }

  std::printf("PostgreSQL 15, %s rows of %s (int8, text, numeric, timestamptz), read to the end\n\n",
              grouped(rows).c_str(), kTable);
  const double call_ms = bench::print_rows(results);
  std::printf("\npeak RSS: the mode's own process (psql: psql; bridge: the program, from start to close).\n"
              "first chunk: from sending the statement to the first 500 rows in hand (bridge: to qv-call's first\n"
              "line; psql prints nothing before the end).\n");
  if (call_ms >= 0)
    std::printf("bridge: a bare qv-call (app_info) took %.0f ms from start to exit; its first chunk includes that start.\n",
                call_ms);
  return status;
}
