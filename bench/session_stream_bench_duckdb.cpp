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

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acking_sink.h"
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

struct DuckMeasure {
  std::uint64_t rows = 0;
  double seconds = 0;
  double first_ms = -1;
  long peak_kb = -1;
  std::string failure;
  std::string line() const {
    if (!failure.empty()) return "failure=" + failure;
    char b[160];
    std::snprintf(b, sizeof b, "rows=%llu seconds=%.6f first_ms=%.3f peak_kb=%ld",
                  static_cast<unsigned long long>(rows), seconds, first_ms, peak_kb);
    return b;
  }
  static DuckMeasure parse(const std::string& l) {
    DuckMeasure m;
    if (l.rfind("failure=", 0) == 0) {
      m.failure = l.substr(8);
      return m;
    }
    unsigned long long rows = 0;
    if (std::sscanf(l.c_str(), "rows=%llu seconds=%lf first_ms=%lf peak_kb=%ld", &rows, &m.seconds, &m.first_ms,
                    &m.peak_kb) != 4)
      m.failure = "the mode printed no measure: " + l;
    m.rows = rows;
    return m;
  }
};

DuckMeasure duck_failed(std::string why) {
  DuckMeasure m;
  m.failure = std::move(why);
  return m;
}

// ---- the raw reader ----------------------------------------------------------------

void put_int(std::string& out, std::int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

DuckMeasure run_raw(const std::string& file) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  if (duckdb_open(file.c_str(), &db) == DuckDBError) return duck_failed("cannot open " + file);
  duckdb_connect(db, &con);
  const auto start = Clock::now();
  duckdb_result res;
  if (duckdb_query(con, kSelect, &res) == DuckDBError) return duck_failed(duckdb_result_error(&res));
  DuckMeasure m;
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
  if (bytes == 0) return duck_failed("the raw reader wrote nothing");
  return m;
}

DuckMeasure run_copy(const std::string& file) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  if (duckdb_open(file.c_str(), &db) == DuckDBError) return duck_failed("cannot open " + file);
  duckdb_connect(db, &con);
  const auto start = Clock::now();
  duckdb_result res;
  std::string sql = std::string("COPY (") + kSelect + ") TO '/dev/null' (FORMAT csv)";
  if (duckdb_query(con, sql.c_str(), &res) == DuckDBError) return duck_failed(duckdb_result_error(&res));
  DuckMeasure m;
  m.seconds = ms_since(start) / 1000;
  m.rows = static_cast<std::uint64_t>(duckdb_rows_changed(&res));
  duckdb_destroy_result(&res);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  m.peak_kb = own_peak_kb();
  return m;
}

DuckMeasure run_engine(const std::string& file) {
  rt::Runtime runtime({2, 2});
  runtime.start();
  auto drv = driver::duckdb::make_duckdb_driver(runtime);
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Duckdb;
  cfg->database = file;
  driver::ConnectRequest req;
  req.config = cfg;
  auto conn = run_on(runtime, drv->open_connection(req, std::nullopt));
  if (!conn) {
    runtime.stop();
    return duck_failed("cannot open: " + display_app_error(conn.error()));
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
    return duck_failed(display_app_error(request.error()));
  }
  const auto start = Clock::now();
  auto sink = std::make_shared<bench::AckingSink>(registry, start);
  driver::StatementSource target{driver::StatementSource::Sql{kSelect}};
  auto out = run_on(runtime, session::pump_results(registry, sid, *request, std::move(target), sink,
                                                        session::FetchLimits{~0ull, ~0ull}, session::RunFacts{}));
  DuckMeasure m;
  m.seconds = ms_since(start) / 1000;
  runtime.stop();
  if (!out) return duck_failed(display_app_error(out.error()));
  m.rows = out->rows;
  m.first_ms = sink->first_ms;
  m.peak_kb = own_peak_kb();
  return m;
}

DuckMeasure run_bridge(const std::string& file) {
  // A file kind's path must be picked in the program's dialog; the scripted
  // dialog of the test build answers the file.
  Program program(fs::path(self_exe()).parent_path(), {{"QUORVANTEL_SCRIPTED_DIALOGS", "1"}});
  if (!program.ready()) return duck_failed("the program did not start");
  auto call = [&](const std::string& command, const std::string& args) {
    return program.call(command, json_of(args));
  };
  if (auto told = call("test_dialog_answer", R"({"path":)" + write_json(Json(file)) + "}"); !told)
    return duck_failed(told.error());
  if (auto picked = call("pick_open_path", "{}"); !picked) return duck_failed(picked.error());
  const std::string draft = R"({"id":null,"name":"bench","kind":"duckdb","host":"","port":0,"database":)" +
                            write_json(Json(file)) +
                            R"(,"username":"","production":false,"access":"readWrite","colour":"",)"
                            R"("shareOneConnection":false,"projectId":"default","noHistory":false,"tunnel":null,)"
                            R"("hostKey":null,"tls":{"mode":"off"}})";
  auto saved = call("save_connection", R"({"draft":)" + draft +
                                           R"(,"secrets":{"password":null,"keyPassphrase":null,"tunnelPassword":null}})");
  if (!saved) return duck_failed(saved.error());
  auto session = call("open_session", R"({"connectionId":)" + write_json(*saved->find("id")) + R"(,"given":null})");
  if (!session) return duck_failed(session.error());
  std::string sid = write_json(*session->find("id"));
  auto request = call("begin_query", R"({"sessionId":)" + sid + "}");
  if (!request) return duck_failed(request.error());
  const std::string exec = R"({"sessionId":)" + sid + R"(,"requestId":)" + write_json(*request) + R"(,"sql":)" +
                           write_json(Json(std::string(kSelect))) +
                           R"(,"wanted":{"offset":0,"filter":null,"sort":null},"onChunk":"channel"})";
  DuckMeasure m;
  const auto start = Clock::now();
  Child run = program.qv_call("execute_query", json_of(exec));
  auto out = run.drain();
  run.wait_for(60s);
  m.seconds = ms_since(start) / 1000;
  auto outcome = Program::answer_of("execute_query", out.last);
  if (!outcome) return duck_failed(outcome.error());
  const Json* rows = outcome->find("rows");
  if (!rows || !rows->is_integer()) return duck_failed("execute_query answered no rows: " + out.last);
  m.rows = rows->as_uint();
  if (out.first) m.first_ms = std::chrono::duration<double, std::milli>(*out.first - start).count();
  m.peak_kb = program.close();
  return m;
}

std::optional<std::string> make_table(const std::string& file, std::uint64_t rows) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  if (duckdb_open(file.c_str(), &db) == DuckDBError) return "cannot make " + file;
  duckdb_connect(db, &con);
  std::string sql =
      "create table qv_stream_bench as select range as id, 'row name ' || range as name, "
      "(range * 1.25)::double as amount, timestamp '2024-01-01' + to_seconds(range) as placed, "
      "(range % 1000)::integer as qty from range(" + std::to_string(rows) + ")";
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
    DuckMeasure m = mode == "raw"      ? run_raw(file)
                    : mode == "copy"   ? run_copy(file)
                    : mode == "engine" ? run_engine(file)
                    : mode == "bridge" ? run_bridge(file)
                                       : duck_failed("no mode " + mode);
    std::printf("%s\n", m.line().c_str());
    return 0;
  }

  char tmpl[] = "/tmp/qv-duck-bench.XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  file = (dir / "bench.duckdb").string();
  std::fprintf(stderr, "making %s rows...\n", grouped(rows).c_str());
  if (auto failure = make_table(file, rows)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  struct Named {
    std::string name;
    const char* label;
    DuckMeasure m;
  };
  const std::map<std::string, const char*> labels = {{"raw", "raw C reader (fetch_chunk)"},
                                                     {"copy", "COPY ... TO /dev/null (csv)"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  std::vector<Named> results;
  int status = 0;
  for (const auto& name : modes) {
    std::fprintf(stderr, "running %s...\n", name.c_str());
    Child c({self_exe(), "duckdb", "--mode", name, "--file", file});
    auto d = c.drain();
    c.wait_for(60s);
    DuckMeasure m = d.lines == 0 ? duck_failed("the mode printed nothing") : DuckMeasure::parse(d.last);
    if (m.failure.empty() && m.rows != rows) m.failure = "read " + grouped(m.rows) + " rows of " + grouped(rows);
    if (!m.failure.empty()) status = 1;
    results.push_back({name, labels.count(name) ? labels.at(name) : name.c_str(), std::move(m)});
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  double raw_rate = -1;
  for (const auto& r : results)
    if (r.name == "raw" && r.m.failure.empty()) raw_rate = r.m.rows / r.m.seconds;
  std::printf("DuckDB %s, %s rows of five columns (bigint, varchar, double, timestamp, integer), read to the end\n\n",
              duckdb_library_version(), grouped(rows).c_str());
  std::printf("| %-30s | %10s | %8s | %11s | %11s | %10s | %8s |\n", "mode", "rows", "seconds", "rows/s",
              "first chunk", "peak RSS", "vs raw");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(32, '-').c_str(), std::string(12, '-').c_str(),
              std::string(10, '-').c_str(), std::string(13, '-').c_str(), std::string(13, '-').c_str(),
              std::string(12, '-').c_str(), std::string(10, '-').c_str());
  for (const auto& r : results) {
    if (!r.m.failure.empty()) {
      std::printf("| %-30s | failed: %s\n", r.label, r.m.failure.c_str());
      continue;
    }
    double rate = r.m.rows / (r.m.seconds > 0 ? r.m.seconds : 1);
    char first[32] = "-", ratio[32] = "-";
    if (r.m.first_ms >= 0) std::snprintf(first, sizeof first, "%.1f ms", r.m.first_ms);
    if (raw_rate > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", rate / raw_rate);
    std::printf("| %-30s | %10s | %8.2f | %11s | %11s | %10s | %8s |\n", r.label, grouped(r.m.rows).c_str(),
                r.m.seconds, grouped(static_cast<std::uint64_t>(rate)).c_str(), first,
                mib(r.m.peak_kb).c_str(), ratio);
  }
  std::printf("\npeak RSS: the mode's own process (bridge: the program, from start to close).\n"
              "first chunk: from sending the statement to the first rows in hand (raw: the first data chunk of\n"
              "2,048 rows; bridge: qv-call's first line; COPY writes nothing back).\n");
  return status;
}
