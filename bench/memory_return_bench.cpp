// Memory given back after a load peak: the program opens many SQLite
// sessions on one file, each reads the whole table (its connection's page
// cache fills) with several readings at once, and then every session is
// closed. The program's resident memory is read from /proc at the peak
// (VmHWM) and again once everything has closed; the goal is to be back
// under 150 MiB. Beside it, the same reading by the sqlite3 shell, which a
// person would run instead, for the size of one reader.
//
//   memory_return_bench [SESSIONS [ROWS]]   (defaults 1000 and 20000)
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench_process.h"
#include "qv/core/json.h"

using namespace qv;
using namespace qv::bench;
using namespace std::chrono_literals;

namespace {

constexpr int kAtOnce = 50;  // readings running at the same time
constexpr long kGoalKb = 150 * 1024;

long status_kb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "memory_return_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 20000;
  char tmpl[] = "/tmp/qv-memory-bench.XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  const std::string file = (dir / "load.sqlite").string();
  {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return fail("cannot make " + file);
    const std::string make =
        "create table t(id integer primary key, name text, pad text);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
        std::to_string(rows) + ") insert into t select i, 'row ' || i, printf('%0100d', i) from n;";
    if (sqlite3_exec(db, make.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
    sqlite3_close(db);
  }

  const std::filesystem::path bin = std::filesystem::path(self_exe()).parent_path();
  Program program(bin, {{"QUORVANTEL_SCRIPTED_DIALOGS", "1"}});
  if (!program.ready()) return fail("the program did not start");
  const long at_start = status_kb(program.pid(), "VmRSS:");
  if (auto r = program.call("test_dialog_answer", json_object({{"path", Json(file)}})); !r) return fail(r.error());
  if (auto r = program.call("pick_open_path", Json::object()); !r) return fail(r.error());
  auto saved =
      program.call("save_connection",
                   json_object({{"draft", connection_draft("sqlite", "", 0, file, "")}, {"secrets", Json::object()}}));
  if (!saved) return fail(saved.error());
  const Json id = *saved->find("id");

  std::vector<Json> open;
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    auto s = program.call("open_session", json_object({{"connectionId", id}, {"given", Json()}}));
    if (!s) return fail(s.error());
    open.push_back(*s->find("id"));
  }
  std::uint64_t read = 0;
  for (int first = 0; first < sessions; first += kAtOnce) {
    std::vector<std::unique_ptr<Child>> running;
    for (int i = first; i < std::min(sessions, first + kAtOnce); ++i) {
      auto request = program.call("begin_query", json_object({{"sessionId", open[i]}}));
      if (!request) return fail(request.error());
      Json exec = json_object({{"sessionId", open[i]},
                               {"requestId", *request},
                               {"sql", Json("select id, name, pad from t")},
                               {"wanted", json_of(R"({"offset":0,"filter":null,"sort":null})")},
                               {"onChunk", Json("channel")}});
      running.push_back(std::make_unique<Child>(
          std::vector<std::string>{(bin / "qv-call").string(), "execute_query", write_json(exec)}, program.env()));
    }
    for (auto& c : running) {
      auto out = c->drain();
      c->wait_for(120s);
      auto outcome = Program::answer_of("execute_query", out.last);
      if (!outcome) return fail(outcome.error());
      read += outcome->find("rows")->as_uint();
    }
  }
  const double load_s = ms_since(start) / 1000;
  const long peak = status_kb(program.pid(), "VmHWM:");
  const long loaded = status_kb(program.pid(), "VmRSS:");
  for (const auto& s : open)
    if (auto r = program.call("close_session", json_object({{"sessionId", s}})); !r) return fail(r.error());
  // The last close's trim runs on the blocking pool beside the answer.
  std::this_thread::sleep_for(2s);
  const long after = status_kb(program.pid(), "VmRSS:");

  // The sqlite3 shell reading the same table once, for the size of one reader.
  long shell_peak = -1;
  {
    Child shell({"/usr/bin/sqlite3", file, "select id, name, pad from t;"});
    (void)shell.drain();
    shell.wait_for(60s);
    shell_peak = shell.peak_kb();
  }
  program.close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("%d sessions, %s rows read in %.1f s (%d readings at once)\n", sessions, grouped(read).c_str(), load_s,
              kAtOnce);
  std::printf("%-34s %12s\n", "", "resident");
  std::printf("%-34s %12s\n", "program at start", mib(at_start).c_str());
  std::printf("%-34s %12s\n", "program at the peak (VmHWM)", mib(peak).c_str());
  std::printf("%-34s %12s\n", "program with every session open", mib(loaded).c_str());
  std::printf("%-34s %12s\n", "program after every session closed", mib(after).c_str());
  std::printf("%-34s %12s\n", "sqlite3 shell, one reading (peak)", mib(shell_peak).c_str());
  std::printf("goal: under %s after the load: %s\n", mib(kGoalKb).c_str(),
              after >= 0 && after < kGoalKb ? "met" : "missed");
  return after >= 0 && after < kGoalKb ? 0 : 1;
}
