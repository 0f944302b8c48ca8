// Reading a PostgreSQL table through a paired machine: 100,000 rows paged
// through ask_paired_machine's read_rows (5,000 rows a page) by a device
// program from a host program that shares on loopback, beside psql's \copy
// of the same select to /dev/null on the host's server, in one run. Prints
// both rates and their ratio; the goal is at least half of psql's rate.
//
// The table lives in a temporary cluster started with scripts/pg-test-cluster,
// or in the database the PGT_* variables name.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_process.h"
#include "qv/core/json.h"

using namespace qv;
using namespace qv::bench;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kRows = 100000;
constexpr std::uint32_t kPage = 5000;
constexpr const char* kTable = "qv_paired_bench";
constexpr const char* kVaultSettings = R"({"secretStore":"encryptedFile","fetchRowLimit":5000})";
const Json kMaster =
    json_object({{"master", Json("a long master password")}, {"again", Json("a long master password")}});

std::string fail(const std::string& what) {
  std::fprintf(stderr, "paired_read_bench: %s\n", what.c_str());
  return what;
}

double parse_ms = 0;  // the answers' text read as documents, summed

// One question of the device to the host, its answer parsed.
Result<Json, std::string> ask(Program& device, const std::string& machine, const std::string& cmd, const Json& args) {
  auto r = device.call("ask_paired_machine",
                       json_object({{"machine", Json(machine)}, {"cmd", Json(cmd)}, {"args", Json(write_json(args))}}));
  if (!r) return r;
  auto tp = Clock::now();
  auto parsed = parse_json(r->as_string());
  parse_ms += ms_since(tp);
  if (!parsed) return err(std::string("the answer is not JSON"));
  return *parsed;
}

}  // namespace

int main() {
  TestServer cluster;
  if (!use_or_start_pg_cluster(cluster, QV_SOURCE_DIR)) return 1;
  const PgFacts f = pg_facts_from_env();
  const std::string made = std::string("drop table if exists ") + kTable + "; create table " + kTable +
                           " as select g as id, 'name ' || g as name, g * 1.5 as amount, now() as placed"
                           " from generate_series(1, " +
                           std::to_string(kRows) + ") g; alter table " + kTable +
                           " add primary key (id); select count(*) from " + kTable;
  if (psql_value(f, made) != std::to_string(kRows)) return fail("the table could not be made"), 1;

  const std::filesystem::path bin = std::filesystem::path(self_exe()).parent_path();
  Program host(bin, {}, kVaultSettings);
  Program device(bin, {}, kVaultSettings);
  if (!host.ready() || !device.ready()) return fail("a program did not start"), 1;
  for (Program* p : {&host, &device})
    if (auto r = p->call("unlock_secrets", kMaster, "settings"); !r) return fail(r.error()), 1;
  auto saved = host.call(
      "save_connection",
      json_object(
          {{"draft", connection_draft("postgres", f.host, std::stoul(f.port), f.database, f.user)},
           {"secrets",
            json_object({{"password", Json(f.password)}, {"keyPassphrase", Json()}, {"tunnelPassword", Json()}})}}));
  if (!saved) return fail(saved.error()), 1;
  const std::string connection = saved->find("id")->as_string();
  auto state = host.call("start_sharing", json_object({{"port", Json(0)}}), "settings");
  if (!state) return fail(state.error()), 1;
  const std::string reach = state->find("reachable_at")->as_string();
  const std::string at = "127.0.0.1:" + reach.substr(reach.rfind(':') + 1);
  auto offered = host.call("offer_pairing", Json::object(), "settings");
  if (!offered) return fail(offered.error()), 1;
  auto row = device.call("pair_and_remember",
                         json_object({{"at", Json(at)},
                                      {"fingerprint", *state->find("fingerprint")},
                                      {"code", *offered->find("code")},
                                      {"name", Json("host")},
                                      {"called", Json("bench")}}),
                         "settings");
  if (!row) return fail(row.error()), 1;
  const std::string machine = row->find("id")->as_string();

  auto info = ask(device, machine, "open_session", Json(JsonArray{Json(connection)}));
  if (!info || !info->find("id")) return fail("open_session: " + (info ? write_json(*info) : info.error())), 1;
  const Json session = *info->find("id");

  // Paged through the device: each page asks for the rows after those it holds.
  // The paging's window on the monotonic clock, for a profile of the run
  // (perf record -k CLOCK_MONOTONIC, then perf report --time START,END).
  const auto monotonic = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  const double paging_from = monotonic();
  const auto t0 = Clock::now();
  std::uint64_t read = 0;
  double begin_ms = 0, read_ms = 0;
  for (;;) {
    auto tb = Clock::now();
    auto request = ask(device, machine, "begin_query", Json(JsonArray{session}));
    if (!request) return fail(request.error()), 1;
    JsonArray args{session, *request,
                   Json(std::string("select id, name, amount, placed from ") + kTable + " order by id"),
                   json_object({{"offset", Json(static_cast<unsigned long long>(read))}})};
    begin_ms += ms_since(tb);
    auto tr = Clock::now();
    auto reading = ask(device, machine, "read_rows", Json(std::move(args)));
    read_ms += ms_since(tr);
    if (!reading || !reading->find("outcome"))
      return fail("read_rows: " + (reading ? write_json(*reading) : reading.error())), 1;
    const std::uint64_t rows = reading->find("outcome")->find("rows")->as_uint();
    read += rows;
    if (rows < kPage || read >= kRows) break;
  }
  const double paired_ms = ms_since(t0);
  const double paging_to = monotonic();

  const auto t1 = Clock::now();
  Child copy = psql(f, {"-c", std::string("\\copy (select id, name, amount, placed from ") + kTable +
                                  " order by id) to '/dev/null'"});
  copy.drain();
  if (copy.wait_for(600s) != 0) return fail("psql's copy failed"), 1;
  const double psql_ms = ms_since(t1);

  // The same twenty page statements run by psql alone, one after another in
  // one process: what paging by offset costs the server itself, before
  // anything of the program's.
  std::vector<std::string> pages;
  for (std::uint64_t at = 0; at < kRows; at += kPage) {
    pages.push_back("-c");
    pages.push_back(std::string("\\copy (select id, name, amount, placed from ") + kTable + " order by id limit " +
                    std::to_string(kPage + 1) + " offset " + std::to_string(at) + ") to '/dev/null'");
  }
  const auto t2 = Clock::now();
  Child paged = psql(f, pages);
  paged.drain();
  if (paged.wait_for(600s) != 0) return fail("psql's paged copy failed"), 1;
  const double paged_ms = ms_since(t2);

  host.close();
  device.close();
  const double paired_rate = read / (paired_ms / 1000.0);
  const double psql_rate = kRows / (psql_ms / 1000.0);
  std::printf("paired read_rows: %llu rows in %.0f ms, %.0f rows/s (pages of %u)\n",
              static_cast<unsigned long long>(read), paired_ms, paired_rate, kPage);
  std::printf("  of which begin_query %.0f ms, read_rows %.0f ms, the bench's reading of the answers' text %.0f ms\n",
              begin_ms, read_ms, parse_ms);
  std::printf("psql \\copy:       %llu rows in %.0f ms, %.0f rows/s\n", static_cast<unsigned long long>(kRows), psql_ms,
              psql_rate);
  std::printf("psql, the same %llu pages (limit %u offset n): %.0f ms, %.3f of its rate over the whole select\n",
              static_cast<unsigned long long>((kRows + kPage - 1) / kPage), kPage + 1, paged_ms, psql_ms / paged_ms);
  std::printf("ratio: %.3f of psql's rate (goal: at least 0.5)\n", paired_rate / psql_rate);
  std::printf("the paging's window on the monotonic clock: %.6f,%.6f\n", paging_from, paging_to);
  return read == kRows ? 0 : 1;
}
