#include "bench_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "acking_sink.h"

extern char** environ;

namespace qv::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env_or(const char* key, const std::string& fallback) {
  const char* v = std::getenv(key);
  return v ? v : fallback;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long own_peak_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// ---- child processes --------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool drop_display) {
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

Child::~Child() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    wait_for(5s);
  }
  if (out_ >= 0) ::close(out_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

void Child::signal(int sig) const {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

std::optional<std::string> Child::line(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    // Only the bytes not yet looked at are searched, and the text before a
    // line is dropped only once it is most of the buffer: a long line read
    // in many blocks costs no more than its bytes.
    if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
      std::string l = buf_.substr(taken_, nl - taken_);
      taken_ = scanned_ = nl + 1;
      if (taken_ == buf_.size()) {
        buf_.clear();
        taken_ = scanned_ = 0;
      } else if (taken_ > (1u << 20) && taken_ > buf_.size() / 2) {
        buf_.erase(0, taken_);
        taken_ = scanned_ = 0;
      }
      return l;
    }
    scanned_ = buf_.size();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || !fill(static_cast<int>(left))) return std::nullopt;
  }
}

Child::Stream Child::drain(char row_start) {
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
      if (row_start != '\0' && !current.empty() && current[0] == row_start) ++s.marked;
      s.last.swap(current);
      current.clear();
      p = nl + 1;
    }
  }
  return s;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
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
    if (r < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Woken the moment the child ends: a sleep between tries would count
    // up to its length into every call a bench times.
    if (pidfd_ < 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
}

bool Child::fill(int timeout_ms) {
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  // Large reads: a program printing many long lines is read in few calls.
  const std::size_t had = buf_.size();
  buf_.resize(had + (1 << 16));
  ssize_t n = ::read(out_, buf_.data() + had, 1 << 16);
  buf_.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
  return n > 0;
}

// ---- a test server ------------------------------------------------------------------

TestServer::~TestServer() {
  if (dir_.empty()) return;
  Child stop({script_, "stop", dir_ + "/server"});
  (void)stop.drain();
  stop.wait_for(60s);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool TestServer::start(const std::string& script, const std::string& needed) {
  std::string tmpl = (fs::temp_directory_path() / "qv-bench-server.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return false;
  script_ = script;
  dir_ = tmpl;
  Child run({script_, "start", dir_ + "/server"});
  if (!run.started()) return false;
  while (auto l = run.line(300s)) {
    auto eq = l->find('=');
    if (eq != std::string::npos) facts_[l->substr(0, eq)] = l->substr(eq + 1);
  }
  return run.wait_for(60s) == 0 && facts_.count(needed);
}

void TestServer::export_facts() const {
  for (const auto& [k, v] : facts_) ::setenv(k.c_str(), v.c_str(), 1);
}

// ---- the program -------------------------------------------------------------------

Program::Program(const fs::path& bin, const std::map<std::string, std::string>& extra_env,
                 const std::string& settings_text)
    : bin_(bin) {
  char tmpl[] = "/tmp/qv-bench-home.XXXXXX";
  home_ = ::mkdtemp(tmpl);
  for (const char* d : {"data", "config/quorvantel", "state", "run"}) fs::create_directories(home_ / d);
  // One read brings back the whole table.
  std::FILE* settings = std::fopen((home_ / "config/quorvantel/settings.json").c_str(), "w");
  if (settings) {
    std::fputs(settings_text.c_str(), settings);
    std::fclose(settings);
  }
  env_ = {{"XDG_DATA_HOME", (home_ / "data").string()},
          {"XDG_CONFIG_HOME", (home_ / "config").string()},
          {"XDG_STATE_HOME", (home_ / "state").string()},
          {"XDG_RUNTIME_DIR", (home_ / "run").string()},
          {"HOME", home_.string()},
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
  for (const auto& [k, v] : extra_env) env_[k] = v;
  proc_.emplace(std::vector<std::string>{(bin_ / "quorvantel").string(), "--headless"}, env_, true);
  auto address = proc_->line(30s);
  ready_ = address && address->rfind("http://", 0) == 0;
}

Program::~Program() {
  proc_.reset();
  std::error_code ec;
  fs::remove_all(home_, ec);
}

Result<Json, std::string> Program::call(const std::string& command, const Json& args, const std::string& window) {
  Child c({(bin_ / "qv-call").string(), "--window", window, command, write_json(args)}, env_);
  auto out = c.drain();
  c.wait_for(30s);
  return answer_of(command, out.last);
}

Child Program::qv_call(const std::string& command, const Json& args) {
  return Child({(bin_ / "qv-call").string(), command, write_json(args)}, env_);
}

Result<Json, std::string> Program::answer_of(const std::string& command, const std::string& last) {
  auto parsed = parse_json(last);
  const Json* status = parsed.ok() ? parsed->find("status") : nullptr;
  if (!status || !status->is_string() || status->as_string() != "ok" || !parsed->find("data"))
    return err(command + " failed: " + last);
  return *parsed->find("data");
}

long Program::close() {
  (void)call("frame_action", parse_json(R"({"action":"close"})").value());
  if (!proc_->wait_for(20s)) {
    proc_->signal(SIGTERM);
    if (!proc_->wait_for(10s)) return -1;
  }
  return proc_->peak_kb();
}

Json json_of(const std::string& text) { return parse_json(text).value(); }

Json connection_draft(const std::string& kind, const std::string& host, std::uint64_t port, const std::string& database,
                      const std::string& username) {
  Json draft = Json::object();
  draft.push("id", Json());
  draft.push("name", Json("bench"));
  draft.push("kind", Json(kind));
  draft.push("host", Json(host));
  draft.push("port", Json(port));
  draft.push("database", Json(database));
  draft.push("username", Json(username));
  const Json rest = json_of(R"({"production":false,"access":"readWrite","colour":"","shareOneConnection":false,
      "projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})");
  for (const auto& [k, v] : rest.as_object()) draft.push(k, v);
  return draft;
}

namespace {
// The server the facts `prefix`HOST and `prefix`PORT name, or else one the
// script starts, its facts put into the environment.
bool use_or_start(TestServer& server, const std::string& prefix, const std::string& script, const char* starting,
                  const char* failed) {
  if (!env_or((prefix + "HOST").c_str()).empty() && !env_or((prefix + "PORT").c_str()).empty()) return true;
  std::fprintf(stderr, "%s\n", starting);
  if (!server.start(script, prefix + "PORT")) {
    std::fprintf(stderr, "%s\n", failed);
    return false;
  }
  server.export_facts();
  return true;
}
}  // namespace

bool use_or_start_pg_cluster(TestServer& cluster, const std::string& source_dir) {
  return use_or_start(cluster, "PGT_", source_dir + "/scripts/pg-test-cluster",
                      "starting a temporary PostgreSQL 15 cluster...",
                      "the cluster did not start (scripts/setup installs PostgreSQL 15)");
}

bool use_or_start_mariadb(TestServer& server, const std::string& source_dir) {
  return use_or_start(server, "MYT_", source_dir + "/scripts/mariadb-test-server",
                      "starting a temporary MariaDB server...",
                      "the server did not start (scripts/setup installs MariaDB)");
}

BridgeSetup password_bridge_setup(const std::string& kind, const std::string& host, const std::string& port,
                                  const std::string& database, const std::string& user, const std::string& password) {
  BridgeSetup b;
  b.draft = connection_draft(kind, host, std::stoul(port), database, user);
  b.given = Json::object();
  b.given.push("password", Json(password));
  b.given.push("remember", Json(false));
  return b;
}

Measure run_bridge(const BridgeSetup& setup, const std::string& sql) {
  Program program(fs::path(self_exe()).parent_path(), setup.env);
  if (!program.ready()) return failed("the program did not start");
  for (const auto& [command, args] : setup.before_save)
    if (auto done = program.call(command, args); !done) return failed(done.error());
  Json save_conn = Json::object();
  save_conn.push("draft", setup.draft);
  save_conn.push("secrets", json_of(R"({"password":null,"keyPassphrase":null,"tunnelPassword":null})"));
  auto saved = program.call("save_connection", save_conn);
  if (!saved) return failed(saved.error());
  for (const auto& [command, args] : setup.before_open)
    if (auto done = program.call(command, args); !done) return failed(done.error());
  Json open = Json::object();
  open.push("connectionId", *saved->find("id"));
  open.push("given", setup.given);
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

  Measure m = execute_and_close(program, *session->find("id"), *request, sql);
  if (m.failure.empty()) m.call_ms = call_ms;
  return m;
}

Measure run_engine(const std::function<std::shared_ptr<driver::DatabaseDriver>(rt::Runtime&)>& make_driver,
                   const driver::ConnectRequest& request, const std::string& sql) {
  rt::Runtime runtime({2, 2});
  runtime.start();
  auto drv = make_driver(runtime);
  auto conn = run_on(runtime, drv->open_connection(request, std::nullopt));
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
  auto begun = registry->insert_begun_request(sid);
  if (!begun) {
    runtime.stop();
    return failed(display_app_error(begun.error()));
  }
  const auto start = Clock::now();
  auto sink = std::make_shared<AckingSink>(registry, start);
  driver::StatementSource target{driver::StatementSource::Sql{sql}};
  auto out = run_on(runtime, session::pump_results(registry, sid, *begun, std::move(target), sink,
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

// ---- what a mode reports ---------------------------------------------------------

std::string Measure::line() const {
  if (!failure.empty()) return "failure=" + failure;
  char b[256];
  std::snprintf(b, sizeof b, "rows=%llu seconds=%.6f first_ms=%.3f peak_kb=%ld client_peak_kb=%ld call_ms=%.3f",
                static_cast<unsigned long long>(rows), seconds, first_ms, peak_kb, client_peak_kb, call_ms);
  return b;
}

Measure Measure::parse(const std::string& l) {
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

Measure failed(std::string why) {
  Measure m;
  m.failure = std::move(why);
  return m;
}

std::vector<Named> run_modes(const std::vector<std::string>& args, const std::vector<std::string>& modes,
                             std::uint64_t rows, const std::map<std::string, const char*>& labels, int& status) {
  std::vector<Named> results;
  for (const auto& name : modes) {
    std::fprintf(stderr, "running %s...\n", name.c_str());
    std::vector<std::string> argv{self_exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--mode");
    argv.push_back(name);
    Child c(argv);
    auto line = c.line(900s);
    c.wait_for(60s);
    Measure m = line ? Measure::parse(*line) : failed("the mode printed nothing");
    if (m.failure.empty() && m.rows != rows) m.failure = "read " + grouped(m.rows) + " rows of " + grouped(rows);
    if (!m.failure.empty()) status = 1;
    auto known = labels.find(name);
    results.push_back({known != labels.end() ? known->second : name.c_str(), std::move(m)});
  }
  return results;
}

Measure execute_and_close(Program& program, const Json& session_id, const Json& request_id, const std::string& sql) {
  Json exec = Json::object();
  exec.push("sessionId", session_id);
  exec.push("requestId", request_id);
  exec.push("sql", Json(sql));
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
  const Json* rows = outcome->find("rows");
  if (!rows || !rows->is_integer()) return failed("execute_query answered no rows: " + out.last);
  m.rows = rows->as_uint();
  if (out.first) m.first_ms = std::chrono::duration<double, std::milli>(*out.first - start).count();
  m.client_peak_kb = call.peak_kb();
  m.peak_kb = program.close();
  return m;
}

// ---- printing ----------------------------------------------------------------------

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

double print_rows(const std::vector<Named>& results, std::optional<RatioColumn> ratio) {
  auto rate_of = [](const Measure& m) { return m.rows / (m.seconds > 0 ? m.seconds : 1); };
  double base_rate = 0;
  if (ratio)
    for (const auto& [label, m] : results)
      if (std::string(label) == ratio->base_label && m.failure.empty() && m.seconds > 0) base_rate = rate_of(m);
  std::printf("| %-30s | %10s | %8s | %10s | ", "mode", "rows", "seconds", "rows/s");
  if (ratio) std::printf("%8s | ", ratio->heading);
  std::printf("%11s | %10s | %s\n", "first chunk", "peak RSS", "qv-call peak |");
  std::printf("|%s|%s|%s|%s|", std::string(32, '-').c_str(), std::string(12, '-').c_str(), std::string(10, '-').c_str(),
              std::string(12, '-').c_str());
  if (ratio) std::printf("%s|", std::string(10, '-').c_str());
  std::printf("%s|%s|%s|\n", std::string(13, '-').c_str(), std::string(12, '-').c_str(), std::string(14, '-').c_str());
  double call_ms = -1;
  for (const auto& [label, m] : results) {
    if (m.call_ms >= 0) call_ms = m.call_ms;
    if (!m.failure.empty()) {
      std::printf("| %-30s | failed: %s\n", label, m.failure.c_str());
      continue;
    }
    const double rate = rate_of(m);
    char first[32] = "-";
    if (m.first_ms >= 0) std::snprintf(first, sizeof first, "%.1f ms", m.first_ms);
    std::printf("| %-30s | %10s | %8.2f | %10s | ", label, grouped(m.rows).c_str(), m.seconds,
                grouped(static_cast<std::uint64_t>(rate)).c_str());
    if (ratio) {
      char times[32] = "-";
      if (base_rate > 0) std::snprintf(times, sizeof times, "%.2fx", rate / base_rate);
      std::printf("%8s | ", times);
    }
    std::printf("%11s | %10s | %12s |\n", first, mib(m.peak_kb).c_str(), mib(m.client_peak_kb).c_str());
  }
  return call_ms;
}

Json json_object(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o.push(k, v);
  return o;
}

PgFacts pg_facts_from_env() {
  return {env_or("PGT_HOST"), env_or("PGT_PORT"), env_or("PGT_DATABASE"), env_or("PGT_USER"), env_or("PGT_PASSWORD")};
}

Child psql(const PgFacts& f, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"/usr/lib/postgresql/15/bin/psql",
                                   "-X",
                                   "-v",
                                   "ON_ERROR_STOP=1",
                                   "-h",
                                   f.host,
                                   "-p",
                                   f.port,
                                   "-U",
                                   f.user,
                                   "-d",
                                   f.database};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return Child(argv, {{"PGPASSWORD", f.password}, {"PGSSLMODE", "disable"}, {"PGAPPNAME", "quorvantel bench"}});
}

std::optional<std::string> psql_value(const PgFacts& f, const std::string& sql) {
  using namespace std::chrono_literals;
  Child p = psql(f, {"-A", "-t", "-c", sql});
  if (!p.started()) return std::nullopt;
  auto out = p.drain();
  if (p.wait_for(1800s) != 0) return std::nullopt;
  return out.last;
}

Result<Json, std::string> open_password_session(Program& program, const std::string& kind, const std::string& host,
                                                const std::string& port, const std::string& database,
                                                const std::string& user, const std::string& password) {
  auto saved = program.call(
      "save_connection",
      json_object({{"draft", connection_draft(kind, host, std::stoul(port), database, user)},
                   {"secrets", json_of(R"({"password":null,"keyPassphrase":null,"tunnelPassword":null})")}}));
  if (!saved) return saved;
  return program.call("open_session",
                      json_object({{"connectionId", *saved->find("id")},
                                   {"given", json_object({{"password", Json(password)}, {"remember", Json(false)}})}}));
}

Result<Json, std::string> open_pg_session(Program& program, const PgFacts& f) {
  return open_password_session(program, "postgres", f.host, f.port, f.database, f.user, f.password);
}

}  // namespace qv::bench
