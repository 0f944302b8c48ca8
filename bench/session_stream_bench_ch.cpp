// The ClickHouse mode of session_stream_bench (`session_stream_bench clickhouse`).
//
// One statement of 2,000,000 rows of five columns (UInt64, String,
// Decimal, DateTime, Bool) is read to the end from the loopback ClickHouse
// peer (testing/clickhouse-peer, over an embedded engine) three ways, each in
// a process of its own so that each peak memory is that mode's alone:
//   curl    curl fetching the same statement in the same format into /dev/null
//   engine  the ClickHouse driver under the session pump; every chunk is
//           written as JSON and acknowledged, as the program does
//   bridge  the program itself (headless): execute_query called through
//           qv-call, which prints and acknowledges every chunk
// The peer is started here, or an existing one is named by CH_PORT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acking_sink.h"
#include "qv/core/json.h"
#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/session/chunk_json.h"
#include "qv/session/session.h"
#include "qv/testing/clickhouse_peer.h"

extern char** environ;

using namespace qv;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string env_or(const char* key, const std::string& fallback = {}) {
  const char* v = std::getenv(key);
  return v ? v : fallback;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long own_peak_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// ---- child processes --------------------------------------------------------------

// A process with its standard output on a pipe; the rest of its output is
// thrown away. Its peak memory comes from wait4 when it ends.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        bool drop_display = false) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (env.count(key) || (drop_display && (key == "DISPLAY" || key == "WAYLAND_DISPLAY"))) continue;
      envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      wait_for(5s);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int sig) const {
    if (pid_ > 0 && !ended_) ::kill(pid_, sig);
  }

  // The next line of output without its newline; nullopt at the end or after the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit = 30s) {
    const auto until = Clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || !fill(static_cast<int>(left))) return std::nullopt;
    }
  }
  // Reads to the end, counting lines; notes when the first line began and keeps the last.
  struct Stream {
    std::uint64_t lines = 0;
    std::optional<Clock::time_point> first;
    std::string last;
  };
  Stream drain() {
    Stream s;
    std::string current;
    char b[1 << 16];
    for (;;) {
      ssize_t n = ::read(out_, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!s.first) s.first = Clock::now();
      const char* p = b;
      const char* end = b + n;
      while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl) {
          current.append(p, end);
          break;
        }
        current.append(p, nl);
        ++s.lines;
        s.last.swap(current);
        current.clear();
        p = nl + 1;
      }
    }
    return s;
  }
  // The exit status, or nullopt while it still runs after the limit.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    if (ended_) return status_;
    const auto until = Clock::now() + limit;
    for (;;) {
      int st = 0;
      rusage u{};
      pid_t r = ::wait4(pid_, &st, WNOHANG, &u);
      if (r == pid_) {
        ended_ = true;
        peak_kb_ = u.ru_maxrss;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      if (r < 0 || Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  long peak_kb() const { return peak_kb_; }

 private:
  bool fill(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char b[4096];
    ssize_t n = ::read(out_, b, sizeof b);
    if (n <= 0) return false;
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
  bool ended_ = false;
  int status_ = -1;
  long peak_kb_ = -1;
};

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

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

  std::string line() const {
    if (!failure.empty()) return "failure=" + failure;
    char b[256];
    std::snprintf(b, sizeof b, "rows=%llu seconds=%.6f first_ms=%.3f peak_kb=%ld client_peak_kb=%ld call_ms=%.3f",
                  static_cast<unsigned long long>(rows), seconds, first_ms, peak_kb, client_peak_kb, call_ms);
    return b;
  }
  static Measure parse(const std::string& l) {
    Measure m;
    if (l.rfind("failure=", 0) == 0) {
      m.failure = l.substr(8);
      return m;
    }
    unsigned long long rows = 0;
    if (std::sscanf(l.c_str(), "rows=%llu seconds=%lf first_ms=%lf peak_kb=%ld client_peak_kb=%ld call_ms=%lf", &rows,
                    &m.seconds, &m.first_ms, &m.peak_kb, &m.client_peak_kb, &m.call_ms) != 6)
      m.failure = "the mode printed no measure: " + l;
    m.rows = rows;
    return m;
  }
};

Measure failed(std::string why) {
  Measure m;
  m.failure = std::move(why);
  return m;
}

template <class T>
T run_on(rt::Runtime& runtime, asio::awaitable<T> a) {
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return std::move(*asio::co_spawn(runtime.executor(), wrapped(std::move(a)), asio::use_future).get());
}

// The program in browser mode with its own folders, and qv-call beside it.
class Program {
 public:
  explicit Program(const fs::path& bin) : bin_(bin) {
    char tmpl[] = "/tmp/qv-bench-home.XXXXXX";
    home_ = ::mkdtemp(tmpl);
    for (const char* d : {"data", "config/quorvantel", "state", "run"}) fs::create_directories(home_ / d);
    // One read brings back the whole table.
    std::FILE* settings = std::fopen((home_ / "config/quorvantel/settings.json").c_str(), "w");
    if (settings) {
      std::fputs(R"({"fetchRowLimit":4000000000,"fetchByteLimit":4000000000})", settings);
      std::fclose(settings);
    }
    env_ = {{"XDG_DATA_HOME", (home_ / "data").string()},   {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_STATE_HOME", (home_ / "state").string()}, {"XDG_RUNTIME_DIR", (home_ / "run").string()},
            {"HOME", home_.string()},                       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    proc_.emplace(std::vector<std::string>{(bin_ / "quorvantel").string(), "--headless"}, env_, true);
    auto address = proc_->line(30s);
    ready_ = address && address->rfind("http://", 0) == 0;
  }
  ~Program() {
    proc_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  bool ready() const { return ready_; }

  // A command's answer: its data, or the reason it failed.
  Result<Json, std::string> call(const std::string& command, const Json& args) {
    Child c({(bin_ / "qv-call").string(), command, write_json(args)}, env_);
    auto out = c.drain();
    c.wait_for(30s);
    return answer_of(command, out.last);
  }
  Child qv_call(const std::string& command, const Json& args) {
    return Child({(bin_ / "qv-call").string(), command, write_json(args)}, env_);
  }
  static Result<Json, std::string> answer_of(const std::string& command, const std::string& last) {
    auto parsed = parse_json(last);
    const Json* status = parsed.ok() ? parsed->find("status") : nullptr;
    if (!status || !status->is_string() || status->as_string() != "ok" || !parsed->find("data"))
      return err(command + " failed: " + last);
    return *parsed->find("data");
  }
  // Closes the main window and answers the program's peak memory.
  long close() {
    (void)call("frame_action", parse_json(R"({"action":"close"})").value());
    if (!proc_->wait_for(20s)) {
      proc_->signal(SIGTERM);
      if (!proc_->wait_for(10s)) return -1;
    }
    return proc_->peak_kb();
  }

 private:
  fs::path bin_, home_;
  std::map<std::string, std::string> env_;
  std::optional<Child> proc_;
  bool ready_ = false;
};

Json json_of(const std::string& text) { return parse_json(text).value(); }


std::string statement(std::uint64_t rows) {
  return "select number as id, concat('row name ', toString(number)) as name, "
         "toDecimal64(number % 1000000 / 100, 2) as amount, "
         "toDateTime('2024-01-01 00:00:00', 'UTC') + number as placed, number % 7 = 0 as flag "
         "from numbers(" + std::to_string(rows) + ")";
}

int peer_port() { return std::atoi(env_or("CH_PORT", "0").c_str()); }

Measure run_curl(std::uint64_t rows) {
  const std::string url = "http://127.0.0.1:" + std::to_string(peer_port()) +
                          "/?default_format=JSONCompactEachRowWithNamesAndTypes"
                          "&output_format_json_quote_64bit_integers=1&output_format_json_quote_decimals=1"
                          "&output_format_json_quote_denormals=1";
  const auto start = Clock::now();
  Child c({"/usr/bin/curl", "-s", "-S", "--noproxy", "*", "-o", "/dev/null", "-w",
           "%{http_code} %{size_download} %{time_starttransfer}\n", "-H", "X-ClickHouse-User: default",
           "--data-binary", statement(rows), url});
  if (!c.started()) return failed("curl did not start");
  auto out = c.drain();
  auto status = c.wait_for(600s);
  Measure m;
  m.seconds = ms_since(start) / 1000;
  int code = 0;
  unsigned long long size = 0;
  double first = 0;
  if (status != 0 || std::sscanf(out.last.c_str(), "%d %llu %lf", &code, &size, &first) != 3 || code != 200)
    return failed("curl said: " + out.last);
  // curl counts no rows; the body is the statement's, so its rows are the engine's.
  m.rows = rows;
  m.first_ms = first * 1000;
  m.peak_kb = c.peak_kb();
  return m;
}

Measure run_engine(std::uint64_t rows) {
  rt::Runtime runtime({2, 2});
  runtime.start();
  auto drv = driver::clickhouse::make_clickhouse_driver(runtime);
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Clickhouse;
  cfg->host = "127.0.0.1";
  cfg->port = static_cast<std::uint16_t>(peer_port());
  cfg->username = "default";
  cfg->tls = TlsMode{TlsMode::Off{}};
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel bench";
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
  driver::StatementSource target{driver::StatementSource::Sql{statement(rows)}};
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

Measure run_bridge(std::uint64_t rows) {
  Program program(fs::path(self_exe()).parent_path());
  if (!program.ready()) return failed("the program did not start");
  Json draft = json_of(
      R"({"id":null,"name":"bench","kind":"clickhouse","host":"127.0.0.1","port":0,"database":"default","username":"default",
          "production":false,"access":"readWrite","colour":"","shareOneConnection":false,"projectId":"default",
          "noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})");
  Json filled = Json::object();
  for (auto& [k, v] : draft.as_object()) {
    if (k == "port") filled.push(k, Json(static_cast<std::uint64_t>(peer_port())));
    else filled.push(k, v);
  }
  Json save_conn = Json::object();
  save_conn.push("draft", std::move(filled));
  save_conn.push("secrets", json_of(R"({"password":null,"keyPassphrase":null,"tunnelPassword":null})"));
  auto saved = program.call("save_connection", save_conn);
  if (!saved) return failed(saved.error());
  // A new vault, so that opening without a password asks nothing of a
  // platform store this machine may lack.
  if (auto vault = program.call("unlock_secrets", json_of(R"({"master":"a bench master password","again":"a bench master password"})"));
      !vault)
    return failed(vault.error());
  Json open = Json::object();
  open.push("connectionId", *saved->find("id"));
  open.push("given", Json());
  auto session = program.call("open_session", open);
  if (!session) return failed(session.error());
  Json sid = Json::object();
  sid.push("sessionId", *session->find("id"));
  auto request = program.call("begin_query", sid);
  if (!request) return failed(request.error());

  const auto bare = Clock::now();
  if (auto info = program.call("app_info", Json::object()); !info) return failed(info.error());
  const double call_ms = ms_since(bare);

  Json exec = Json::object();
  exec.push("sessionId", *session->find("id"));
  exec.push("requestId", *request);
  exec.push("sql", Json(statement(rows)));
  exec.push("wanted", json_of(R"({"offset":0,"filter":null,"sort":null})"));
  exec.push("onChunk", Json("channel"));
  const auto start = Clock::now();
  Child call = program.qv_call("execute_query", exec);
  auto out = call.drain();
  call.wait_for(60s);
  Measure m;
  m.seconds = ms_since(start) / 1000;
  auto outcome = Program::answer_of("execute_query", out.last);
  if (!outcome) return failed(outcome.error());
  const Json* got = outcome->find("rows");
  if (!got || !got->is_integer()) return failed("execute_query answered no rows: " + out.last);
  m.rows = got->as_uint();
  if (out.first) m.first_ms = std::chrono::duration<double, std::milli>(*out.first - start).count();
  m.client_peak_kb = call.peak_kb();
  m.call_ms = call_ms;
  m.peak_kb = program.close();
  return m;
}

Measure run_mode(const std::string& mode, std::uint64_t rows) {
  if (mode == "curl") return run_curl(rows);
  if (mode == "engine") return run_engine(rows);
  if (mode == "bridge") return run_bridge(rows);
  return failed("no mode " + mode);
}

std::string grouped(std::uint64_t n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

std::string mib(long kb) {
  if (kb < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", kb / 1024.0);
  return b;
}

}  // namespace

int clickhouse_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 2'000'000;
  std::string mode;
  std::vector<std::string> modes = {"curl", "engine", "bridge"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--only" && i + 1 < argc) modes = {argv[++i]};
    else {
      std::fprintf(stderr, "usage: session_stream_bench clickhouse [--rows N] [--only curl|engine|bridge]\n");
      return 2;
    }
  }
  if (!mode.empty()) {
    std::printf("%s\n", run_mode(mode, rows).line().c_str());
    return 0;
  }

  std::unique_ptr<qv::testing::ClickhousePeer> peer;
  if (peer_port() == 0) {
    std::fprintf(stderr, "starting the loopback ClickHouse peer...\n");
    peer = qv::testing::ClickhousePeer::start(QV_SOURCE_DIR);
    if (!peer) {
      std::fprintf(stderr, "%s\n", qv::testing::kChdbMissing);
      return 1;
    }
    ::setenv("CH_PORT", std::to_string(peer->port()).c_str(), 1);
  }

  struct Named {
    std::string name;
    const char* label;
    Measure m;
  };
  const std::map<std::string, const char*> labels = {{"curl", "curl to /dev/null"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  std::vector<Named> results;
  int status = 0;
  for (const auto& name : modes) {
    std::fprintf(stderr, "running %s...\n", name.c_str());
    Child c({self_exe(), "clickhouse", "--mode", name, "--rows", std::to_string(rows)});
    auto line = c.line(900s);
    c.wait_for(60s);
    Measure m = line ? Measure::parse(*line) : failed("the mode printed nothing");
    if (m.failure.empty() && m.rows != rows) m.failure = "read " + grouped(m.rows) + " rows of " + grouped(rows);
    if (!m.failure.empty()) status = 1;
    results.push_back({name, labels.count(name) ? labels.at(name) : name.c_str(), std::move(m)});
  }

  double curl_rate = 0;
  for (const auto& r : results)
    if (r.name == "curl" && r.m.failure.empty() && r.m.seconds > 0) curl_rate = r.m.rows / r.m.seconds;
  std::printf("ClickHouse peer (embedded engine over HTTP), %s rows of five columns "
              "(UInt64, String, Decimal64, DateTime, Bool), read to the end\n\n",
              grouped(rows).c_str());
  std::printf("| %-30s | %10s | %8s | %10s | %8s | %11s | %10s | %s\n", "mode", "rows", "seconds", "rows/s",
              "vs curl", "first chunk", "peak RSS", "qv-call peak |");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(32, '-').c_str(), std::string(12, '-').c_str(),
              std::string(10, '-').c_str(), std::string(12, '-').c_str(), std::string(10, '-').c_str(),
              std::string(13, '-').c_str(), std::string(12, '-').c_str(), std::string(14, '-').c_str());
  double call_ms = -1;
  for (const auto& r : results) {
    const auto& m = r.m;
    if (m.call_ms >= 0) call_ms = m.call_ms;
    if (!m.failure.empty()) {
      std::printf("| %-30s | failed: %s\n", r.label, m.failure.c_str());
      continue;
    }
    double rate = m.rows / (m.seconds > 0 ? m.seconds : 1);
    char first[32] = "-", ratio[32] = "-";
    if (m.first_ms >= 0) std::snprintf(first, sizeof first, "%.1f ms", m.first_ms);
    if (curl_rate > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", rate / curl_rate);
    std::printf("| %-30s | %10s | %8.2f | %10s | %8s | %11s | %10s | %12s |\n", r.label, grouped(m.rows).c_str(),
                m.seconds, grouped(static_cast<std::uint64_t>(rate)).c_str(), ratio, first, mib(m.peak_kb).c_str(),
                mib(m.client_peak_kb).c_str());
  }
  std::printf("\npeak RSS: the mode's own process (curl: curl; bridge: the program, from start to close).\n"
              "first chunk: from sending the statement to the first 500 rows in hand (curl: its first byte;\n"
              "bridge: qv-call's first line).\n");
  if (call_ms >= 0)
    std::printf("bridge: a bare qv-call (app_info) took %.0f ms from start to exit; its first chunk includes that start.\n",
                call_ms);
  return status;
}
