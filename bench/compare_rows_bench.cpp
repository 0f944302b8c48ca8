// compare_rows_bench [--rows N]
//
// The rows of two PostgreSQL tables compared, side by side in one run:
//   program  compare_relation_rows through qv-call against the headless
//            program: both tables read whole and matched by key
//   join     psql: a full join on the key whose rows are distinct, on the server
//   diff     psql's \copy of both tables ordered by key, then diff of the files:
//            the yardstick
// Prints the seconds of each, the differences each found, the program's ratio
// to the \copy route (goal: at most 3x) and its peak memory. The tables
// (id int8 key, name text, amount numeric, placed timestamptz) hold N rows on
// the left; the right lacks 1 in 10,000 of them, differs in 800 more and holds
// 100 of its own, 1,000 differences for N = 1,000,000. They live in a
// temporary cluster started with scripts/pg-test-cluster, or in an existing
// database named by PGT_HOST, PGT_PORT, PGT_DATABASE, PGT_USER and PGT_PASSWORD.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench_process.h"
#include "qv/core/json.h"

using namespace qv;
using namespace qv::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLeft = "qv_rows_bench_left";
constexpr const char* kRight = "qv_rows_bench_right";

std::uint64_t expected_differences(std::uint64_t rows) {
  const std::uint64_t dropped = rows / 10000;
  const std::uint64_t changed = rows / 1000 - rows / 10000 - (rows + 5000) / 10000;
  return dropped + changed + 100;
}

// Makes both tables unless they are already there with the wanted rows.
std::optional<std::string> prepare_tables(const PgFacts& f, std::uint64_t rows) {
  const std::string marker = std::to_string(rows) + "/" + std::to_string(rows - rows / 10000 + 100);
  auto have = psql_value(
      f, std::string("select (select count(*) from ") + kLeft + ") || '/' || (select count(*) from " + kRight + ")");
  if (have && *have == marker) return std::nullopt;
  std::fprintf(stderr, "making %s and %s with %s rows...\n", kLeft, kRight, grouped(rows).c_str());
  const std::string n = std::to_string(rows);
  const std::string make =
      std::string("drop table if exists ") + kLeft + ", " + kRight + "; create table " + kLeft +
      " (id int8 primary key, name text, amount numeric(12,2), placed timestamptz); insert into " + kLeft +
      " select g, 'row name ' || g, ((g % 1000000) / 100.0)::numeric(12,2), "
      "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' from generate_series(1, " +
      n + ") g; " + "create table " + kRight + " (like " + kLeft + " including all); insert into " + kRight +
      " select id, case when id % 1000 = 0 and id % 10000 <> 5000 then name || ' changed' else name end, amount, "
      "placed from " +
      kLeft + " where id % 10000 <> 0; insert into " + kRight +
      " select g, 'right only ' || g, 1, timestamptz '2024-01-01 00:00:00+00' from generate_series(" +
      std::to_string(rows + 1) + ", " + std::to_string(rows + 100) + ") g; analyze " + kLeft + "; analyze " + kRight;
  if (!psql_value(f, make)) return "cannot make the tables";
  return std::nullopt;
}

struct Run {
  std::uint64_t differences = 0;
  double seconds = 0;
  long peak_kb = -1;
  std::string failure;
};

Json table_path(const PgFacts& f, const char* table) {
  Json p = Json::array();
  for (const std::string& s : {f.database, std::string("public"), std::string("tables"), std::string(table)})
    p.push_back(Json(s));
  return p;
}

// The program opens a session and compares the two tables; the time runs
// from the comparison's call to its answer.
Run run_program(const PgFacts& f) {
  Run r;
  Program program(fs::path(self_exe()).parent_path());
  if (!program.ready()) return r.failure = "the program did not start", r;
  auto session = open_pg_session(program, f);
  if (!session) return r.failure = session.error(), r;
  auto request = program.call("begin_query", json_object({{"sessionId", *session->find("id")}}));
  if (!request) return r.failure = request.error(), r;
  Json args = json_object({{"requestId", *request},
                           {"leftSession", *session->find("id")},
                           {"leftPath", table_path(f, kLeft)},
                           {"rightSession", *session->find("id")},
                           {"rightPath", table_path(f, kRight)}});
  const auto start = Clock::now();
  Child call = program.qv_call("compare_relation_rows", args);
  auto out = call.drain();
  call.wait_for(600s);
  r.seconds = ms_since(start) / 1000;
  auto answer = Program::answer_of("compare_relation_rows", out.last);
  if (!answer) return r.failure = answer.error(), r;
  if (!answer->is_array()) return r.failure = "the answer is no list", r;
  r.differences = answer->as_array().size();
  r.peak_kb = program.close();
  return r;
}

// The server finds the differing rows itself: one row out per key that
// differs, counted here.
Run run_join(const PgFacts& f) {
  Run r;
  const std::string sql = std::string("select coalesce(l.id, r.id) from ") + kLeft + " l full join " + kRight +
                          " r on l.id = r.id where l.id is null or r.id is null or "
                          "(l.name, l.amount, l.placed) is distinct from (r.name, r.amount, r.placed)";
  const auto start = Clock::now();
  Child p = psql(f, {"-A", "-t", "-c", sql});
  if (!p.started()) return r.failure = "psql did not start", r;
  auto out = p.drain();
  auto status = p.wait_for(1800s);
  r.seconds = ms_since(start) / 1000;
  if (status != 0) return r.failure = "psql said: " + out.last, r;
  r.differences = out.lines;
  r.peak_kb = p.peak_kb();
  return r;
}

// Both tables copied out in key order, then diff: the keys of its changed,
// deleted and added lines counted once each.
Run run_diff(const PgFacts& f, const fs::path& dir) {
  Run r;
  const auto start = Clock::now();
  for (const char* table : {kLeft, kRight}) {
    Child p = psql(
        f, {"-c", std::string("\\copy (select * from ") + table + " order by id) to '" + (dir / table).string() + "'"});
    if (!p.started()) return r.failure = "psql did not start", r;
    auto out = p.drain();
    if (p.wait_for(1800s) != 0) return r.failure = "psql said: " + out.last, r;
    r.peak_kb = std::max(r.peak_kb, p.peak_kb());
  }
  Child d({"/usr/bin/diff", (dir / kLeft).string(), (dir / kRight).string()});
  if (!d.started()) return r.failure = "diff did not start", r;
  std::set<std::string> keys;
  while (auto line = d.line(600s)) {
    if (line->rfind("< ", 0) == 0 || line->rfind("> ", 0) == 0) keys.insert(line->substr(2, line->find('\t') - 2));
  }
  auto status = d.wait_for(600s);
  r.seconds = ms_since(start) / 1000;
  if (!status || *status > 1) return r.failure = "diff failed", r;
  r.peak_kb = std::max(r.peak_kb, d.peak_kb());
  r.differences = keys.size();
  return r;
}

int compare_bench(std::uint64_t rows) {
  TestServer cluster;
  if (!use_or_start_pg_cluster(cluster, QV_SOURCE_DIR)) return 1;
  const PgFacts facts = pg_facts_from_env();
  if (auto failure = prepare_tables(facts, rows)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "qv-rows-bench.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  std::fprintf(stderr, "psql \\copy and diff...\n");
  Run diff = run_diff(facts, dir);
  std::fprintf(stderr, "psql full join...\n");
  Run join = run_join(facts);
  std::fprintf(stderr, "the program...\n");
  Run program = run_program(facts);

  int status = 0;
  for (const auto* r : {&diff, &join, &program})
    if (!r->failure.empty()) std::fprintf(stderr, "failed: %s\n", r->failure.c_str()), status = 1;
  std::printf("PostgreSQL 15, rows of two tables of %s rows (int8 key, text, numeric, timestamptz) compared by key\n\n",
              grouped(rows).c_str());
  std::printf("%-44s %12s %9s %10s\n", "", "differences", "seconds", "peak RSS");
  auto line = [](const char* label, const Run& r) {
    if (!r.failure.empty()) return (void)std::printf("%-44s failed: %s\n", label, r.failure.c_str());
    std::printf("%-44s %12s %9.2f %10s\n", label, grouped(r.differences).c_str(), r.seconds, mib(r.peak_kb).c_str());
  };
  line("program (compare_relation_rows)", program);
  line("psql full join ... is distinct from", join);
  line("psql \\copy of both, ordered, then diff", diff);
  if (program.failure.empty() && diff.failure.empty()) {
    std::printf("\nprogram / \\copy and diff: %.2fx the time (goal: at most 3x)\n", program.seconds / diff.seconds);
    std::printf("program / full join: %.2fx the time\n", program.seconds / join.seconds);
  }
  std::printf("differences expected: %s (the join and diff count keys, the program cells)\n",
              grouped(expected_differences(rows)).c_str());
  if (program.failure.empty() && program.differences != expected_differences(rows)) status = 1;
  std::printf(
      "\npeak RSS: the program's from its start to its close (qv-call not counted); psql's and diff's own\n"
      "largest process. seconds: from the call to the answer, the program's session already open.\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}

int usage() {
  std::fputs("usage: compare_rows_bench [--rows N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t rows = 1'000'000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else return usage();
  }
  if (rows < 10000) return usage();
  return compare_bench(rows);
}
