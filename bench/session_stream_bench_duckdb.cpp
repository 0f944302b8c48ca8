// The DuckDB mode of session_stream_bench (`session_stream_bench duckdb`).
//
// One table of 2,000,000 rows and five columns (id bigint, name varchar,
// amount double, placed timestamp, qty integer) in a temporary DuckDB file
// is read to the end four ways, each in a process of its own so that each
// peak memory is that mode's alone:
//   raw     a reader over DuckDB's C interface: duckdb_fetch_chunk, every
//           value written as text into one buffer: the floor
//   copy    DuckDB's own COPY (select ...) TO '/dev/null' (FORMAT csv)
//   engine  the DuckDB driver under the session pump; every chunk is
//           written as JSON and acknowledged, as the program does
//   bridge  the program itself (headless): execute_query called through
//           qv-call, which prints and acknowledges every chunk
#include <duckdb.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"
#include "qv/core/json.h"
#include "qv/driver-duckdb/duckdb.h"
#include "qv/session/session.h"

using namespace qv;
namespace fs = std::filesystem;
using namespace qv::bench;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSelect = "select id, name, amount, placed, qty from qv_stream_bench";

// ---- the raw reader ----------------------------------------------------------------

void put_int(std::string& out, std::int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

Measure run_raw(const std::string& file) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  if (duckdb_open(file.c_str(), &db) == DuckDBError) return failed("cannot open " + file);
  duckdb_connect(db, &con);
  const auto start = Clock::now();
  duckdb_result res;
  if (duckdb_query(con, kSelect, &res) == DuckDBError) return failed(duckdb_result_error(&res));
  Measure m;
  std::string out;
  std::uint64_t bytes = 0;
  for (;;) {
    duckdb_data_chunk chunk = duckdb_fetch_chunk(res);
    if (!chunk) break;
    idx_t n = duckdb_data_chunk_get_size(chunk);
    if (n == 0) {
      duckdb_destroy_data_chunk(&chunk);
      break;
    }
    if (m.first_ms < 0) m.first_ms = ms_since(start);
    auto* ids = static_cast<std::int64_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 0)));
    auto* names = static_cast<duckdb_string_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 1)));
    auto* amounts = static_cast<double*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 2)));
    auto* placed = static_cast<std::int64_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 3)));
    auto* qty = static_cast<std::int32_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 4)));
    std::uint64_t* valid[5];
    for (idx_t c = 0; c < 5; ++c) valid[c] = duckdb_vector_get_validity(duckdb_data_chunk_get_vector(chunk, c));
    for (idx_t i = 0; i < n; ++i) {
      out.clear();
      auto ok = [&](int c) { return !valid[c] || duckdb_validity_row_is_valid(valid[c], i); };
      if (ok(0)) put_int(out, ids[i]);
      out += '\t';
      if (ok(1)) {
        const duckdb_string_t& s = names[i];
        std::uint32_t len = s.value.inlined.length;
        out.append(len <= 12 ? s.value.inlined.inlined : s.value.pointer.ptr, len);
      }
      out += '\t';
      if (ok(2)) {
        char b[32];
        auto r = std::to_chars(b, b + sizeof b, amounts[i]);
        out.append(b, r.ptr);
      }
      out += '\t';
      if (ok(3)) {
        // The date and time of day, as a grid shows a timestamp.
        auto t = duckdb_from_timestamp(duckdb_timestamp{placed[i]});
        char b[48];
        int len = std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day,
                                t.time.hour, t.time.min, t.time.sec);
        out.append(b, static_cast<std::size_t>(len));
      }
      out += '\t';
      if (ok(4)) put_int(out, qty[i]);
      bytes += out.size();
    }
    m.rows += n;
    duckdb_destroy_data_chunk(&chunk);
  }
  m.seconds = ms_since(start) / 1000;
  duckdb_destroy_result(&res);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  m.peak_kb = own_peak_kb();
  if (bytes == 0) return failed("the raw reader wrote nothing");
  return m;
}

Measure run_copy(const std::string& file) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  if (duckdb_open(file.c_str(), &db) == DuckDBError) return failed("cannot open " + file);
  duckdb_connect(db, &con);
  const auto start = Clock::now();
  duckdb_result res;
  std::string sql = std::string("COPY (") + kSelect + ") TO '/dev/null' (FORMAT csv)";
  if (duckdb_query(con, sql.c_str(), &res) == DuckDBError) return failed(duckdb_result_error(&res));
  Measure m;
  m.seconds = ms_since(start) / 1000;
  m.rows = static_cast<std::uint64_t>(duckdb_rows_changed(&res));
  duckdb_destroy_result(&res);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  m.peak_kb = own_peak_kb();
  return m;
}

driver::ConnectRequest connect_request(const std::string& file) {
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Duckdb;
  cfg->database = file;
  driver::ConnectRequest req;
  req.config = cfg;
  return req;
}

BridgeSetup bridge_setup(const std::string& file) {
  BridgeSetup b;
  b.draft = connection_draft("duckdb", "", 0, file, "");
  // A file kind's path must be picked in the program's dialog; the scripted
  // dialog of the test build answers the file.
  b.env = {{"QUORVANTEL_SCRIPTED_DIALOGS", "1"}};
  Json answer = Json::object();
  answer.push("path", Json(file));
  b.before_save.emplace_back("test_dialog_answer", std::move(answer));
  b.before_save.emplace_back("pick_open_path", Json::object());
  return b;
}

std::optional<std::string> make_table(const std::string& file, std::uint64_t rows) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  if (duckdb_open(file.c_str(), &db) == DuckDBError) return "cannot make " + file;
  duckdb_connect(db, &con);
  std::string sql =
      "create table qv_stream_bench as select range as id, 'row name ' || range as name, "
      "(range * 1.25)::double as amount, timestamp '2024-01-01' + to_seconds(range) as placed, "
      "(range % 1000)::integer as qty from range(" +
      std::to_string(rows) + ")";
  duckdb_result r;
  std::optional<std::string> failure;
  if (duckdb_query(con, sql.c_str(), &r) == DuckDBError) failure = duckdb_result_error(&r);
  duckdb_destroy_result(&r);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return failure;
}

}  // namespace

int duckdb_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 2'000'000;
  std::string mode, file;
  std::vector<std::string> modes = {"raw", "copy", "engine", "bridge"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--file" && i + 1 < argc) file = argv[++i];
    else if (a == "--only" && i + 1 < argc) modes = {argv[++i]};
    else {
      std::fprintf(stderr, "usage: session_stream_bench duckdb [--rows N] [--only raw|copy|engine|bridge]\n");
      return 2;
    }
  }
  if (!mode.empty()) {
    Measure m = mode == "raw"      ? run_raw(file)
                : mode == "copy"   ? run_copy(file)
                : mode == "engine" ? run_engine(driver::duckdb::make_duckdb_driver, connect_request(file), kSelect)
                : mode == "bridge" ? run_bridge(bridge_setup(file), kSelect)
                                   : failed("no mode " + mode);
    std::printf("%s\n", m.line().c_str());
    return 0;
  }

  // The table's folder goes with this run, however it ends.
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } dir;
  std::string tmpl = (fs::temp_directory_path() / "qv-duck-bench.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
    return 1;
  }
  dir.path = tmpl;
  file = (dir.path / "bench.duckdb").string();
  std::fprintf(stderr, "making %s rows...\n", grouped(rows).c_str());
  if (auto failure = make_table(file, rows)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  const std::map<std::string, const char*> labels = {{"raw", "raw C reader (fetch_chunk)"},
                                                     {"copy", "COPY ... TO /dev/null (csv)"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  int status = 0;
  std::vector<Named> results = run_modes({"duckdb", "--file", file}, modes, rows, labels, status);

  std::printf("DuckDB %s, %s rows of five columns (bigint, varchar, double, timestamp, integer), read to the end\n\n",
              duckdb_library_version(), grouped(rows).c_str());
  (void)print_rows(results, RatioColumn{"vs raw", labels.at("raw")});
  // DuckDB's own COPY is what a person would pick to move the rows out.
  double copy = 0, engine = 0;
  for (const auto& r : results) {
    if (r.m.seconds <= 0 || !r.m.failure.empty()) continue;
    if (std::string_view(r.label) == labels.at("copy")) copy = r.m.seconds;
    if (std::string_view(r.label) == labels.at("engine")) engine = r.m.seconds;
  }
  if (copy > 0 && engine > 0) std::printf("\nengine vs COPY: %.2f of its rows per second (goal: 0.6)\n", copy / engine);
  std::printf(
      "\npeak RSS: the mode's own process (bridge: the program, from start to close).\n"
      "first chunk: from sending the statement to the first rows in hand (raw: the first data chunk of\n"
      "2,048 rows; bridge: qv-call's first line; COPY writes nothing back).\n");
  return status;
}
