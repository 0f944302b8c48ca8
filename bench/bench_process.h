// What the modes of session_stream_bench share: child processes with their
// output on a pipe, the headless program with qv-call beside it, the measure
// a mode prints, and the table of results.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/json.h"
#include "qv/driver/driver.h"
#include "qv/session/session.h"
#include "qv/testing/run_on.h"

namespace qv::bench {

using Clock = std::chrono::steady_clock;

std::string env_or(const char* key, const std::string& fallback = {});
double ms_since(Clock::time_point t);
// This process's peak memory in KiB.
long own_peak_kb();
std::string self_exe();

using qvtest::run_on;

// ---- child processes --------------------------------------------------------------

// A process with its standard output on a pipe; the rest of its output is
// thrown away. Its peak memory comes from wait4 when it ends.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        bool drop_display = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const;

  // The next line of output without its newline; nullopt at the end or after the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Reads to the end, counting lines and those that begin with `row_start`
  // (when given); notes when the first line began and keeps the last.
  struct Stream {
    std::uint64_t lines = 0;
    std::uint64_t marked = 0;
    std::optional<Clock::time_point> first;
    std::string last;
  };
  Stream drain(char row_start = '\0');
  // The exit status, or nullopt while it still runs after the limit.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  long peak_kb() const { return peak_kb_; }

 private:
  bool fill(int timeout_ms);
  pid_t pid_ = -1;
  int out_ = -1;
  int pidfd_ = -1;  // readable once the child has ended
  std::string buf_;
  std::size_t taken_ = 0;    // bytes of buf_ already handed out as lines
  std::size_t scanned_ = 0;  // bytes of buf_ already searched for a newline
  bool ended_ = false;
  int status_ = -1;
  long peak_kb_ = -1;
};

// A temporary server started by a test-server script (`script start FOLDER`)
// in a folder of its own; the script's KEY=VALUE lines are its facts. The
// server is stopped and the folder removed when this ends.
class TestServer {
 public:
  TestServer() = default;
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // False when the script fails or names no `needed` fact.
  bool start(const std::string& script, const std::string& needed);
  const std::map<std::string, std::string>& facts() const { return facts_; }
  // Puts every fact into this process's environment, where the modes' children find them.
  void export_facts() const;

 private:
  std::string script_, dir_;
  std::map<std::string, std::string> facts_;
};

// The PostgreSQL the PGT_* variables name, or else a temporary cluster
// started with scripts/pg-test-cluster, its facts put into the environment;
// false (with the reason printed) when it does not start.
bool use_or_start_pg_cluster(TestServer& cluster, const std::string& source_dir);
// The same for MariaDB: the server MYT_HOST and MYT_PORT name, or one started
// with scripts/mariadb-test-server, its facts exported as MYT_*.
bool use_or_start_mariadb(TestServer& server, const std::string& source_dir);

// The program in browser mode with its own folders, and qv-call beside it.
// `extra_env` is added to the environment of both.
class Program {
 public:
  // `settings` is the settings file it starts with (by default one read brings back everything).
  explicit Program(const std::filesystem::path& bin, const std::map<std::string, std::string>& extra_env = {},
                   const std::string& settings = R"({"fetchRowLimit":4000000000,"fetchByteLimit":4000000000})");
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool ready() const { return ready_; }
  // The program's process id (its /proc entry tells its own memory; a
  // spawned child's rusage peak also counts what its parent held at spawn).
  pid_t pid() const { return proc_ ? proc_->pid() : -1; }

  // A command's answer: its data, or the reason it failed.
  Result<Json, std::string> call(const std::string& command, const Json& args, const std::string& window = "main");
  const std::filesystem::path& home() const { return home_; }
  // The environment the program and its qv-call run in.
  const std::map<std::string, std::string>& env() const { return env_; }
  Child qv_call(const std::string& command, const Json& args);
  static Result<Json, std::string> answer_of(const std::string& command, const std::string& last);
  // Closes the main window and answers the program's peak memory.
  long close();

 private:
  std::filesystem::path bin_, home_;
  std::map<std::string, std::string> env_;
  std::optional<Child> proc_;
  bool ready_ = false;
};

Json json_of(const std::string& text);
// An object of these members, in this order.
Json json_object(std::initializer_list<std::pair<const char*, Json>> members);

// ---- the PostgreSQL test cluster ----------------------------------------------------

// The cluster's connection facts, as scripts/pg-test-cluster exports them.
struct PgFacts {
  std::string host, port, database, user, password;
};
PgFacts pg_facts_from_env();
// psql with every connection fact given, so that no PG* variable or dot file
// changes what is measured; `extra` follows the connection arguments.
Child psql(const PgFacts& f, const std::vector<std::string>& extra);
// One statement's last line of unaligned output, or nothing when psql failed.
std::optional<std::string> psql_value(const PgFacts& f, const std::string& sql);
// Saves a connection to the cluster in the program and opens a session on
// it with the password given, never remembered: the session's answer.
Result<Json, std::string> open_pg_session(Program& program, const PgFacts& f);
// Saves a connection of `kind` without a password and opens it with the
// password given, not remembered; answers the session's description.
Result<Json, std::string> open_password_session(Program& program, const std::string& kind, const std::string& host,
                                                const std::string& port, const std::string& database,
                                                const std::string& user, const std::string& password);

struct Measure;
// Reads the statement to the end through qv-call's execute_query on an open
// session and a begun request, then closes the program: the rows from the
// answer, the first chunk at qv-call's first line, qv-call's peak memory and
// the program's.
Measure execute_and_close(Program& program, const Json& session_id, const Json& request_id, const std::string& sql);

// The draft of a connection of `kind` at that place, the rest as a new one has it.
Json connection_draft(const std::string& kind, const std::string& host, std::uint64_t port, const std::string& database,
                      const std::string& username);

// How the bridge opens its session in the program.
struct BridgeSetup {
  Json draft;                                             // the connection saved
  Json given;                                             // open_session's `given`; null for none
  std::vector<std::pair<std::string, Json>> before_save;  // calls that must succeed first
  std::vector<std::pair<std::string, Json>> before_open;  // calls between saving and opening
  std::map<std::string, std::string> env;                 // added to the program's and qv-call's
};

// The program from this program's bin folder opens a session as set out and
// reads the statement to the end (execute_and_close); call_ms is a bare
// qv-call's time, which the first chunk includes.
Measure run_bridge(const BridgeSetup& setup, const std::string& sql);

// A server connection saved with `connection_draft` whose password is given
// at opening, so the secret store plays no part.
BridgeSetup password_bridge_setup(const std::string& kind, const std::string& host, const std::string& port,
                                  const std::string& database, const std::string& user, const std::string& password);

// Reads the statement to the end through the driver (made on a runtime of its
// own) under the session pump, every chunk written as JSON and acknowledged
// as the program does.
Measure run_engine(const std::function<std::shared_ptr<driver::DatabaseDriver>(rt::Runtime&)>& make_driver,
                   const driver::ConnectRequest& request, const std::string& sql);

// ---- what a mode reports ---------------------------------------------------------

// One line of key=value words, the same in the child that prints it and the
// parent that reads it.
struct Measure {
  std::uint64_t rows = 0;
  double seconds = 0;
  double first_ms = -1;  // no chunks in this mode when negative
  long peak_kb = -1;
  long client_peak_kb = -1;  // the bridge's qv-call
  double call_ms = -1;       // the bridge: one bare qv-call (app_info), start to exit
  std::string failure;

  std::string line() const;
  static Measure parse(const std::string& l);
};

Measure failed(std::string why);

// ---- printing ----------------------------------------------------------------------

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n);
// KiB as MiB with one decimal; "-" when unknown.
std::string mib(long kb);

struct Named {
  const char* label;
  Measure m;
};

// Runs each of `modes` as a child of this program, with `args` and then
// "--mode" and the mode's name, reads the one line it prints and checks that
// it read `rows` rows. Each result is labelled from `labels`, else with the
// mode's own name; `status` becomes 1 when a mode failed.
std::vector<Named> run_modes(const std::vector<std::string>& args, const std::vector<std::string>& modes,
                             std::uint64_t rows, const std::map<std::string, const char*>& labels, int& status);

// A column of each result's rows/s against one result's: its heading and
// the label of that result.
struct RatioColumn {
  const char* heading;
  const char* base_label;
};

// Prints the table head and one row per result (rows, seconds, rows/s, the
// ratio when asked for, first chunk, peak memory, qv-call's peak); answers
// the bare qv-call time of the bridge, negative when no result has one.
double print_rows(const std::vector<Named>& results, std::optional<RatioColumn> ratio = std::nullopt);

}  // namespace qv::bench
