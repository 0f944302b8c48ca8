// The MySQL mode of session_stream_bench (`session_stream_bench mysql`).
//
// One table of 2,000,000 rows and five columns (id bigint, name varchar,
// amount decimal, placed datetime, flag int) is read to the end four ways,
// each in a process of its own so that each peak memory is that mode's alone:
//   raw      a raw libmariadb reader (mysql_use_result): the floor
//   mariadb  the mariadb client (--quick --batch), its lines counted
//   engine   the MySQL driver under the session pump; every chunk is
//            written as JSON and acknowledged, as the program does
//   bridge   the program itself (headless): execute_query called through
//            qv-call, which prints and acknowledges every chunk
// The table lives in a temporary MariaDB started with
// scripts/mariadb-test-server, or in an existing database named by MYT_HOST,
// MYT_PORT, MYT_DATABASE, MYT_USER and MYT_PASSWORD (the facts that script
// prints).
#include <mysql.h>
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
#include "qv/driver-mysql/mysql.h"
#include "qv/session/chunk_json.h"
#include "qv/session/session.h"

using namespace qv;
namespace fs = std::filesystem;
using namespace qv::bench;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTable = "qv_stream_bench";

// ---- the facts of the cluster ------------------------------------------------------

struct Facts {
  std::string host, port, database, user, password;
};

Facts facts_from_env() {
  return {env_or("MYT_HOST"), env_or("MYT_PORT"), env_or("MYT_DATABASE"), env_or("MYT_USER"), env_or("MYT_PASSWORD")};
}

// A blocking libmariadb connection with every option given, so that no option
// file or variable changes what is measured; none on failure (printed).
MYSQL* connect_raw(const Facts& f, std::string& why) {
  MYSQL* m = mysql_init(nullptr);
  unsigned int tcp = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &tcp);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, f.host.c_str(), f.user.c_str(), f.password.c_str(), f.database.c_str(),
                          static_cast<unsigned>(std::stoul(f.port)), nullptr, 0)) {
    why = mysql_error(m);
    mysql_close(m);
    return nullptr;
  }
  return m;
}

std::string select_all() { return std::string("select id, name, amount, placed, flag from ") + kTable; }

// Makes the table unless it is already there with the wanted number of rows.
std::optional<std::string> prepare_table(const Facts& f, std::uint64_t rows) {
  std::string why;
  MYSQL* c = connect_raw(f, why);
  if (!c) return "cannot connect: " + why;
  std::optional<std::string> have;
  if (mysql_query(c, (std::string("select count(*) from ") + kTable).c_str()) == 0) {
    if (MYSQL_RES* r = mysql_store_result(c)) {
      if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) have = row[0];
      mysql_free_result(r);
    }
  }
  std::optional<std::string> failure;
  if (!have || *have != std::to_string(rows)) {
    std::fprintf(stderr, "making %s with %llu rows...\n", kTable, static_cast<unsigned long long>(rows));
    const std::string steps[] = {
        std::string("drop table if exists ") + kTable,
        std::string("create table ") + kTable +
            " (id bigint primary key, name varchar(40), amount decimal(12,2), placed datetime, flag int)",
        std::string("insert into ") + kTable +
            " select seq, concat('row name ', seq), (seq % 1000000) / 100.0, "
            "timestamp '2024-01-01 00:00:00' + interval seq second, seq % 7 from seq_1_to_" +
            std::to_string(rows)};
    for (const auto& sql : steps)
      if (mysql_query(c, sql.c_str()) != 0) {
        failure = std::string("cannot make the table: ") + mysql_error(c);
        break;
      }
  }
  mysql_close(c);
  return failure;
}

// ---- the modes -------------------------------------------------------------------------

Measure run_raw(const Facts& f) {
  std::string why;
  MYSQL* c = connect_raw(f, why);
  if (!c) return failed("cannot connect: " + why);
  Measure m;
  const auto start = Clock::now();
  if (mysql_real_query(c, select_all().data(), select_all().size()) != 0) {
    why = mysql_error(c);
    mysql_close(c);
    return failed(why);
  }
  MYSQL_RES* r = mysql_use_result(c);
  std::uint64_t bytes = 0;
  unsigned n = r ? mysql_num_fields(r) : 0;
  while (MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr) {
    // A chunk of the engine's size (500 rows) is the comparable first step.
    if (++m.rows == 500) m.first_ms = ms_since(start);
    // Touch every value, as a reader that keeps them would.
    unsigned long* len = mysql_fetch_lengths(r);
    for (unsigned i = 0; i < n; ++i) bytes += row[i] ? len[i] : 0;
  }
  std::string failure = mysql_errno(c) ? mysql_error(c) : "";
  if (r) mysql_free_result(r);
  m.seconds = ms_since(start) / 1000;
  if (m.first_ms < 0 && m.rows > 0) m.first_ms = m.seconds * 1000;
  mysql_close(c);
  if (!failure.empty()) return failed(failure);
  if (bytes == 0) return failed("no bytes read");
  m.peak_kb = own_peak_kb();
  return m;
}

Measure run_client(const Facts& f) {
  const auto start = Clock::now();
  Child p({"/usr/bin/mariadb", "--no-defaults", "--protocol=tcp", "--quick", "--batch", "-h", f.host, "-P", f.port,
           "-u", f.user, "-D", f.database, "-e", select_all()},
          {{"MYSQL_PWD", f.password}});
  if (!p.started()) return failed("the mariadb client did not start");
  // Its rows are counted off its output, so that a read cut short shows as short.
  auto out = p.drain();
  auto status = p.wait_for(600s);
  Measure m;
  m.seconds = ms_since(start) / 1000;
  if (status != 0) return failed("the mariadb client failed with status " + (status ? std::to_string(*status) : "?"));
  // --batch prints one line of column names, then one line per row.
  if (out.lines == 0) return failed("the mariadb client printed no header");
  m.rows = out.lines - 1;
  m.peak_kb = p.peak_kb();
  return m;
}

driver::ConnectRequest connect_request(const Facts& f) {
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Mysql;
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

Measure run_mode(const std::string& mode, const Facts& f) {
  if (mode == "raw") return run_raw(f);
  if (mode == "mariadb") return run_client(f);
  if (mode == "engine") return run_engine(driver::mysql::make_mysql_driver, connect_request(f), select_all());
  if (mode == "bridge")
    return run_bridge(password_bridge_setup("mysql", f.host, f.port, f.database, f.user, f.password), select_all());
  return failed("no mode " + mode);
}

}  // namespace

int mysql_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 2'000'000;
  std::string mode;
  std::vector<std::string> modes = {"raw", "mariadb", "engine", "bridge"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--only" && i + 1 < argc) modes = {argv[++i]};
    else {
      std::fprintf(stderr, "usage: session_stream_bench mysql [--rows N] [--only raw|mariadb|engine|bridge]\n");
      return 2;
    }
  }
  // A child runs one mode and prints its measure.
  if (!mode.empty()) {
    std::printf("%s\n", run_mode(mode, facts_from_env()).line().c_str());
    return 0;
  }

  TestServer server;
  if (!use_or_start_mariadb(server, QV_SOURCE_DIR)) return 1;
  const Facts facts = facts_from_env();
  if (auto failure = prepare_table(facts, rows)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }

  const std::map<std::string, const char*> labels = {{"raw", "libmariadb mysql_use_result"},
                                                     {"mariadb", "mariadb --quick --batch"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  int status = 0;
  std::vector<Named> results = run_modes({"mysql", "--rows", std::to_string(rows)}, modes, rows, labels, status);

  std::printf("MariaDB, %s rows of %s (bigint, varchar, decimal, datetime, int), read to the end\n\n",
              grouped(rows).c_str(), kTable);
  const double call_ms = bench::print_rows(results, RatioColumn{"vs raw", labels.at("raw")});
  std::printf(
      "\npeak RSS: the mode's own process (mariadb: the client; bridge: the program, from start to close).\n"
      "first chunk: from sending the statement to the first 500 rows in hand (bridge: to qv-call's first\n"
      "line; the client's lines are only counted, so it shows none).\n");
  if (call_ms >= 0)
    std::printf(
        "bridge: a bare qv-call (app_info) took %.0f ms from start to exit; its first chunk includes that start.\n",
        call_ms);
  return status;
}
