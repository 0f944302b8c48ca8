// What the modes of session_stream_bench share: child processes with their
// output on a pipe, the headless program with qv-call beside it, the measure
// a mode prints, and the table of results.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/json.h"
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
  void signal(int sig) const;

  // The next line of output without its newline; nullopt at the end or after the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Reads to the end, counting lines; notes when the first line began and keeps the last.
  struct Stream {
    std::uint64_t lines = 0;
    std::optional<Clock::time_point> first;
    std::string last;
  };
  Stream drain();
  // The exit status, or nullopt while it still runs after the limit.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  long peak_kb() const { return peak_kb_; }

 private:
  bool fill(int timeout_ms);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
  bool ended_ = false;
  int status_ = -1;
  long peak_kb_ = -1;
};

// The program in browser mode with its own folders, and qv-call beside it.
// `extra_env` is added to the environment of both.
class Program {
 public:
  explicit Program(const std::filesystem::path& bin, const std::map<std::string, std::string>& extra_env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool ready() const { return ready_; }

  // A command's answer: its data, or the reason it failed.
  Result<Json, std::string> call(const std::string& command, const Json& args);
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

struct Measure;
// Reads the statement to the end through qv-call's execute_query on an open
// session and a begun request, then closes the program: the rows from the
// answer, the first chunk at qv-call's first line, qv-call's peak memory and
// the program's.
Measure execute_and_close(Program& program, const Json& session_id, const Json& request_id, const std::string& sql);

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

// Prints the table head and one row per result (rows, seconds, rows/s, first
// chunk, peak memory, qv-call's peak); answers the bare qv-call time of the
// bridge, negative when no result has one.
double print_rows(const std::vector<Named>& results);

}  // namespace qv::bench
