// The program itself, started with temporary XDG folders: its start, its
// failure report, its log, and its exit through the window and the signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "qv/lifecycle/logging.h"
#include "support.h"

extern char** environ;

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

// A child process with its standard output and error on pipes.
class Proc {
 public:
  Proc(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int out[2], errp[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errp, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (key == "DISPLAY" || key == "WAYLAND_DISPLAY" || env.count(key)) continue;
      envs.push_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(errp[1]);
    out_ = out[0];
    err_ = errp[0];
  }
  ~Proc() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  // The next line of standard output, or "" after the time limit.
  std::string line(std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (out_buf_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !pump(out_, out_buf_, static_cast<int>(left.count()))) return "";
    }
    auto nl = out_buf_.find('\n');
    std::string l = out_buf_.substr(0, nl);
    out_buf_.erase(0, nl + 1);
    return l;
  }
  // The exit status (or -1 while it still runs after the limit).
  int wait(std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        done_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string stderr_text() {
    while (pump(err_, err_buf_, 0)) {
    }
    return err_buf_;
  }
  void signal(int sig) { ::kill(pid_, sig); }

 private:
  static bool pump(int fd, std::string& buf, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char b[4096];
    ssize_t n = ::read(fd, b, sizeof b);
    if (n <= 0) return false;
    buf.append(b, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  bool done_ = false;
  int status_ = -1;
};

struct Home {
  TempDir dir;
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (dir.path / "data").string()},
            {"XDG_CONFIG_HOME", (dir.path / "config").string()},
            {"XDG_STATE_HOME", (dir.path / "state").string()},
            {"XDG_RUNTIME_DIR", (dir.path / "run").string()},
            {"HOME", dir.path.string()},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
  }
  Home() { fs::create_directories(dir.path / "run"); }
  fs::path db() const { return dir.path / "data" / "quorvantel" / "quorvantel.db"; }
  std::string log_text() const {
    std::string all;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir.path / "state" / "quorvantel" / "logs", ec))
      if (is_log_file_name(e.path().filename().string())) all += read_all(e.path());
    return all;
  }
  // Calls a command of the running program.
  std::pair<int, std::string> call(const std::string& command, const std::string& json = "{}") const {
    Proc p({QV_CALL, command, json}, env());
    std::string out = p.line(20s);
    return {p.wait(20s), out};
  }
};

bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(Program, StartsCreatesTheStoreServesTheMainPageAndLogs) {
  Home home;
  // No display and no flag: the program says so and goes on headless.
  Proc p({QV_PROGRAM}, home.env());
  const std::string address = p.line();
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address << p.stderr_text();
  EXPECT_TRUE(fs::exists(home.db()));
  EXPECT_TRUE(eventually([&] { return contains(home.log_text(), " INFO quorvantel: the program has started"); }));
  EXPECT_TRUE(contains(home.log_text(), "secret store selected store="));

  // The launch address leads to the main page.
  const std::string jar = (home.dir.path / "jar").string();
  const std::string cmd = "curl -s -L -c " + jar + " -b " + jar + " -o /dev/null -w '%{http_code}' '" + address + "'";
  FILE* curl = ::popen(cmd.c_str(), "r");
  char code[8] = {0};
  ASSERT_TRUE(curl && std::fgets(code, sizeof code, curl));
  ::pclose(curl);
  EXPECT_STREQ(code, "200");

  // The wired commands answer through the bridge; the error reply keeps its
  // members in name order.
  auto info = home.call("app_info");
  EXPECT_EQ(info.first, 0);
  EXPECT_TRUE(contains(info.second, "\"os\":\"linux\"")) << info.second;
  auto refused = home.call("mark_unsaved", R"({"count":"x"})");
  EXPECT_EQ(refused.first, 1);

  // Closing the main window with nothing at risk ends the program with 0.
  auto closed = home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
  EXPECT_TRUE(contains(home.log_text(), "closing every connection before the window goes closed=0 detached=0"));
  EXPECT_TRUE(contains(p.stderr_text(), "no display was found"));
}

TEST(Program, UnsavedDocumentsHoldTheCloseUntilConfirmExit) {
  Home home;
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(p.line().empty()) << p.stderr_text();
  EXPECT_EQ(home.call("mark_unsaved", R"({"count":2})").first, 0);
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(p.wait(500ms), -1);  // held: still running
  EXPECT_EQ(home.call("confirm_exit").first, 0);
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
}

TEST(Program, TermAndInterruptAreExitRequests) {
  for (int sig : {SIGTERM, SIGINT}) {
    Home home;
    Proc p({QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(p.line().empty()) << p.stderr_text();
    EXPECT_TRUE(eventually([&] { return contains(home.log_text(), "the program has started"); }));
    p.signal(sig);
    EXPECT_EQ(p.wait(), 0) << sig << p.stderr_text();
    EXPECT_TRUE(contains(home.log_text(), "closing every connection before the window goes")) << sig;
  }
}

TEST(Program, ADataFolderThatIsAFileFailsTheStart) {
  Home home;
  fs::create_directories(home.dir.path / "data");
  std::ofstream(home.dir.path / "data" / "quorvantel") << "in the way";
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  EXPECT_EQ(p.wait(), 1);
  const std::string err = p.stderr_text();
  EXPECT_TRUE(contains(err, "quorvantel failed to start: internal: ")) << err;
}

TEST(Program, AHistoryNamingAnUnknownMigrationStopsTheStartAndKeepsTheCopy) {
  Home home;
  {
    // A first start makes the store.
    Proc p({QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(p.line().empty()) << p.stderr_text();
    home.call("frame_action", R"({"action":"close"})");
    ASSERT_EQ(p.wait(), 0);
  }
  const std::string sql = "sqlite3 '" + home.db().string() +
                          "' \"INSERT INTO schema_history (version, name, applied_on, checksum) "
                          "VALUES (99, 'NAME', '2025-01-01', '0')\"";
  ASSERT_EQ(std::system(sql.c_str()), 0);
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  EXPECT_EQ(p.wait(), 1);
  const std::string err = p.stderr_text();
  EXPECT_TRUE(contains(err, "quorvantel failed to start: internal: migration V99__NAME is missing from the filesystem\n"))
      << err;
  bool copy = false;
  for (auto& e : fs::directory_iterator(home.db().parent_path())) {
    std::string n = e.path().filename().string();
    if (n.rfind("quorvantel.db.v", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".bak") copy = true;
  }
  EXPECT_TRUE(copy);
}
