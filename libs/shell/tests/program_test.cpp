// The program as a person and the tests meet it: `quorvantel --headless`
// with `qv-call`, the single-instance hand-over, the scripted dialogs, and a
// native window under Xvfb.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "qv/core/json.h"
#include "qv/shell/paths.h"
#include "qv/shell/ws_client.h"

using namespace qv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// How long a test waits for the program, qv-call or a window before it calls
// them hung, in milliseconds: a guard against hanging the suite, never the
// thing a test checks.
constexpr int kHangGuardMs = 60000;

// Polls `done` until it holds or the hang guard runs out.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct Proc {
  pid_t pid = -1;
  int out = -1;  // its standard output
  std::string buffered;

  // Reads one line within `ms`; empty on timeout or end.
  std::string line(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string l = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return l;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return {};
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return {};
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return {};
      buffered.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Exit status within `ms`, or -1.
  int wait(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (wait(kHangGuardMs) < 0) {
        kill(pid, SIGKILL);
        wait(2000);
      }
    }
    if (out >= 0) close(out);
    out = -1;
  }
};

Proc spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) {
    if (v.empty()) all.erase(k);
    else all[k] = v;
  }
  std::vector<std::string> envs;
  for (auto& [k, v] : all) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  Proc p;
  EXPECT_EQ(posix_spawn(&p.pid, args[0], &fa, nullptr, args.data(), envp.data()), 0) << argv[0];
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  p.out = fds[0];
  return p;
}

struct ProgramFixture : ::testing::Test {
  std::string dir;
  std::map<std::string, std::string> env;
  Proc program;

  void SetUp() override {
    char tmpl[] = "/tmp/qv-shell-XXXXXX";
    dir = mkdtemp(tmpl);
    for (auto* sub : {"state", "run", "data", "config"}) fs::create_directories(dir + "/" + sub);
    chmod((dir + "/run").c_str(), 0700);
    env = {{"XDG_STATE_HOME", dir + "/state"},
           {"XDG_RUNTIME_DIR", dir + "/run"},
           {"XDG_DATA_HOME", dir + "/data"},
           {"XDG_CONFIG_HOME", dir + "/config"},
           {"HOME", dir},
           {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
           {"QUORVANTEL_SCRIPTED_DIALOGS", "1"}};
  }
  void TearDown() override {
    program.stop();
    fs::remove_all(dir);
  }

  // Starts the program and answers the first line of its output.
  std::string start(std::vector<std::string> args) {
    args.insert(args.begin(), bin_dir() + "/quorvantel");
    program = spawn(args, env);
    return program.line(kHangGuardMs);
  }

  struct Called {
    int status;
    std::vector<std::string> lines;
    Json last() const { return lines.empty() ? Json() : parse_json(lines.back()).value(); }
  };
  Called qv_call(std::vector<std::string> args) {
    args.insert(args.begin(), bin_dir() + "/qv-call");
    Proc p = spawn(args, env);
    Called c;
    for (std::string l; !(l = p.line(kHangGuardMs)).empty();) c.lines.push_back(l);
    c.status = p.wait(kHangGuardMs);
    close(p.out);
    return c;
  }
};

}  // namespace

TEST_F(ProgramFixture, HeadlessPrintsAWorkingLaunchAddress) {
  std::string address = start({"--headless"});
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  // The state folder holds the bridge's address for the user alone.
  struct stat st {};
  ASSERT_EQ(stat((dir + "/state/quorvantel/bridge.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir + "/state/quorvantel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto port = static_cast<std::uint16_t>(std::stoi(address.substr(17, address.find('/', 17) - 17)));
  std::string target = address.substr(address.find("/launch/"));
  auto first = shell::http_request(port, "GET", target);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(shell::http_request(port, "GET", target)->status, 403);
  EXPECT_EQ(shell::http_request(port, "GET", "/")->status, 401);
}

// Every file of the pages' table, fetched from the running program the way a
// window fetches it (below the window's own address) and typed as a window
// needs it; a path missing from the table would come back as the index page.
TEST_F(ProgramFixture, EveryFileOfThePagesIsServedWithItsType) {
  std::string address = start({"--headless"});
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  auto port = static_cast<std::uint16_t>(std::stoi(address.substr(17, address.find('/', 17) - 17)));
  auto launched = shell::http_request(port, "GET", address.substr(address.find("/launch/")));
  ASSERT_TRUE(launched.ok());
  const std::string page = launched->header("location");
  ASSERT_TRUE(page.starts_with("/w/")) << page;
  const std::string base = page.substr(0, page.find("/index.html"));
  auto get = [&](const std::string& path) { return shell::http_request(port, "GET", base + path); };

  struct File {
    std::string path;
    std::string type;
    std::string begins;  // the first bytes its content starts with
  };
  std::vector<File> files = {
      {"/index.html", "text/html", "<!doctype html>"},
      {"/child.html", "text/html", "<!doctype html>"},
      {"/door.html", "text/html", "<!doctype html>"},
      {"/gallery.html", "text/html", "<!doctype html>"},
      {"/served-by-the-door.js", "text/javascript", ""},
      {"/fonts/ibm-plex-sans-400.woff2", "font/woff2", "wOF2"},
      {"/fonts/ibm-plex-sans-600.woff2", "font/woff2", "wOF2"},
      {"/fonts/ibm-plex-sans-cyrillic-400.woff2", "font/woff2", "wOF2"},
      {"/fonts/ibm-plex-sans-cyrillic-600.woff2", "font/woff2", "wOF2"},
      {"/fonts/lilex-400.woff2", "font/woff2", "wOF2"},
      {"/fonts/lilex-600.woff2", "font/woff2", "wOF2"},
      {"/fonts/jetbrains-mono-cyrillic-400.woff2", "font/woff2", "wOF2"},
      {"/fonts/jetbrains-mono-cyrillic-600.woff2", "font/woff2", "wOF2"},
      {"/fonts/LICENSE", "text/plain; charset=utf-8", "The fonts in this folder"},
      {"/brand/icon.svg", "image/svg+xml", "<svg"},
      {"/brand/icon-mark.svg", "image/svg+xml", "<svg"},
      {"/brand/mark.svg", "image/svg+xml", "<svg"},
      {"/brand/icon-square.svg", "image/svg+xml", "<svg"},
  };
  // The scripts and style sheets carry the build's content hash in their
  // names: the pages name them, and the style sheets name the fonts.
  // Each path found after `lead` in `text`, up to its closing quote or
  // parenthesis, as `root` and the rest.
  auto paths_in = [](const std::string& text, const std::string& lead, const std::string& root) {
    std::set<std::string> out;
    for (auto at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
      auto from = at + lead.size();
      out.insert(root + text.substr(from, text.find_first_of("\"')", from) - from));
    }
    return out;
  };
  std::set<std::string> named;
  for (const char* p : {"/index.html", "/child.html", "/door.html", "/gallery.html"})
    if (auto r = get(p); r.ok()) named.merge(paths_in(r->body, "./assets/", "/assets/"));
  ASSERT_FALSE(named.empty());
  std::set<std::string> fonts_named;
  for (const auto& a : named) {
    const bool sheet = a.ends_with(".css");
    files.push_back({a, sheet ? "text/css" : "text/javascript", ""});
    if (!sheet) continue;
    auto r = get(a);
    ASSERT_TRUE(r.ok());
    fonts_named.merge(paths_in(r->body, "../fonts/", "/fonts/"));
  }
  for (const auto& f : files) {
    auto r = get(f.path);
    ASSERT_TRUE(r.ok()) << f.path;
    EXPECT_EQ(r->status, 200) << f.path;
    EXPECT_EQ(r->header("content-type"), f.type) << f.path;
    EXPECT_TRUE(r->body.starts_with(f.begins)) << f.path << ": " << r->body.substr(0, 40);
  }
  // Every font a style sheet names is one of the table's, by exactly its name.
  EXPECT_EQ(fonts_named.size(), 8u);
  for (const auto& font : fonts_named)
    EXPECT_TRUE(std::ranges::any_of(files, [&](const File& f) { return f.path == font; })) << font;
  // The licence holds the Open Font License text of each family shipped,
  // and says where each file comes from.
  auto licence = get("/fonts/LICENSE");
  ASSERT_TRUE(licence.ok());
  for (const char* family :
       {"IBM Plex Sans: npm package @fontsource/ibm-plex-sans", "Lilex: npm package @fontsource/lilex",
        "JetBrains Mono: npm package @fontsource/jetbrains-mono"})
    EXPECT_NE(licence->body.find(family), std::string::npos) << family;
  std::size_t texts = 0;
  for (auto at = licence->body.find("SIL OPEN FONT LICENSE Version 1.1"); at != std::string::npos;
       at = licence->body.find("SIL OPEN FONT LICENSE Version 1.1", at + 1))
    ++texts;
  EXPECT_EQ(texts, 3u);
  for (const auto& f : files)
    if (f.path.ends_with(".woff2"))
      EXPECT_NE(licence->body.find(f.path.substr(7) + ": npm package"), std::string::npos) << f.path;
}

TEST_F(ProgramFixture, QvCallAsTheWindows) {
  ASSERT_FALSE(start({"--headless"}).empty());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string answer;  // the last line, or its beginning when it ends in "*"
  } cases[] = {
      {{"app_info"}, 0, R"({"status":"ok","data":{"version":"0.1.0","os":"linux",*)"},
      {{"read_rows", R"({"sessionId":"s"})"}, 1, R"("Command read_rows not allowed by ACL")"},
      {{"--window", "machine-00000000-0000-0000-0000-000000000000", "read_rows"},
       1,
       R"("Command read_rows not allowed by ACL")"},
      {{"--window", "settings", "execute_query", "{}"}, 1, R"("Command execute_query not allowed by ACL")"},
      // Admitted: it reaches the dispatcher, whose argument reader answers.
      {{"--window", "settings", "test_connection", "{}"},
       1,
       R"("invalid args `draft` for command `test_connection`: command test_connection missing required key draft")"},
      {{"--window", "nobody", "app_info"}, 1, R"("Command app_info not allowed by ACL")"},
      {{"--window", "nobody", "plugin:event|listen", R"({"event":"x"})"},
       1,
       R"("Command plugin:event|listen not allowed by ACL")"},
      {{"frame_state"}, 0, R"({"status":"ok","data":{"maximized":false}})"},
      {{"frame_action", R"({"action":"maximize"})"},
       1,
       R"("invalid args `action` for command `frame_action`: unknown variant `maximize`, expected one of `startDrag`, `toggleMaximize`, `minimize`, `close`")"},
      {{"open_child_window", R"({"surface":"themes","title":"x"})"}, 1, R"("invalid args `surface` for *)"},
      {{"open_child_window", R"({"surface":"settings"})"},
       1,
       R"("invalid args `title` for command `open_child_window`: command open_child_window missing required key title")"},
      {{"--window", "settings", "open_machine_window", R"({"machine":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"})"},
       1,
       R"({"status":"error","error":{"kind":"Internal","data":{"message":"this window has not paired with that machine"}}})"},
  };
  for (const auto& c : cases) {
    auto r = qv_call(c.args);
    ASSERT_FALSE(r.lines.empty()) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    if (c.answer.ends_with("*"))
      EXPECT_TRUE(r.lines.back().starts_with(c.answer.substr(0, c.answer.size() - 1))) << r.lines.back();
    else EXPECT_EQ(r.lines.back(), c.answer);
  }

  auto ch = qv_call({"test_channel", R"({"count":3,"onMessage":"channel"})"});
  EXPECT_EQ(ch.status, 0);
  EXPECT_EQ(ch.lines, (std::vector<std::string>{
                          R"({"channel":1,"index":0,"message":{"n":0}})",
                          R"({"channel":1,"index":1,"message":{"n":1}})",
                          R"({"channel":1,"index":2,"message":{"n":2}})",
                          R"({"channel":1,"index":3,"end":true})",
                          R"({"status":"ok","data":{"sent":3}})",
                      }));

  // A child window in headless mode is an address; asking again for it only
  // "focuses" it and tells the pages which page was asked for.
  EXPECT_EQ(qv_call({"open_child_window", R"({"surface":"settings","title":"Settings"})"}).last(),
            parse_json(R"({"status":"ok","data":null})").value());
  EXPECT_EQ(qv_call({"open_child_window", R"({"surface":"settings","title":"Settings","page":"general"})"}).status, 0);
}

// The address file appears only once every command is registered: while
// the setup is held at its gate there is none (a stale one of an earlier
// run is gone too), and a call sent the moment it appears is answered.
TEST_F(ProgramFixture, ACallSentTheMomentTheAddressAppearsIsAnswered) {
  const std::string state = dir + "/state/quorvantel";
  fs::create_directories(state);
  chmod(state.c_str(), 0700);
  {
    std::ofstream stale(state + "/bridge.json");
    stale << R"({"port":1,"credential":"old","pid":1})";
  }
  chmod((state + "/bridge.json").c_str(), 0600);
  const std::string gate = dir + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  env["QUORVANTEL_TEST_SETUP_GATE"] = gate;
  program = spawn({bin_dir() + "/quorvantel", "--headless"}, env);
  // Opening the gate's writing end waits until the program holds its
  // reading end: its bridge listens, and its setup has not begun.
  int held = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_FALSE(fs::exists(state + "/bridge.json")) << "an address is there before the commands are";
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, state.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  ::close(held);
  bool appeared = false;
  while (!appeared) {
    pollfd p{watch, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, kHangGuardMs), 0) << "no address was written";
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof buf);
    ASSERT_GT(n, 0);
    for (char* at = buf; at < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(at);
      if (e->len && std::string(e->name) == "bridge.json") appeared = true;
      at += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  auto r = qv_call({"list_connections"});
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.status, 0) << r.lines.back();
  EXPECT_EQ(r.lines.back(), R"({"status":"ok","data":[]})");
}

TEST_F(ProgramFixture, KeepsItsPortAcrossStarts) {
  std::string first = start({"--headless"});
  ASSERT_FALSE(first.empty());
  program.stop();
  std::string second = start({"--headless"});
  ASSERT_FALSE(second.empty());
  auto origin = [](const std::string& a) { return a.substr(0, a.find("/launch/")); };
  EXPECT_EQ(origin(first), origin(second));
}

namespace {

// Follows a launch address as a browser does: the one-time address is
// exchanged for the window's own, whose page is then served. Answers the
// launch's status and, when it led on, the page's status and first bytes.
struct Opened {
  int launch = 0;
  int page = 0;
  std::string begins;
};
Opened open_address(const std::string& address) {
  Opened o;
  if (!address.starts_with("http://127.0.0.1:")) return o;
  auto port = static_cast<std::uint16_t>(std::stoi(address.substr(17, address.find('/', 17) - 17)));
  auto launched = shell::http_request(port, "GET", address.substr(address.find("/launch/")));
  if (!launched.ok()) return o;
  o.launch = launched->status;
  if (o.launch != 303) return o;
  auto page = shell::http_request(port, "GET", launched->header("location"));
  if (!page.ok()) return o;
  o.page = page->status;
  o.begins = page->body.substr(0, 15);
  return o;
}

}  // namespace

// The main window's address works once; whoever closed its tab gets back in
// through a second start, which prints a fresh address of the running copy's
// main window, whatever mode it was asked for itself.
TEST_F(ProgramFixture, SecondStartPrintsAFreshAddressOfTheHeadlessMainWindow) {
  const std::string first = start({"--headless"});
  ASSERT_TRUE(first.starts_with("http://127.0.0.1:")) << first;
  const Opened opened = open_address(first);
  EXPECT_EQ(opened.launch, 303);
  EXPECT_EQ(opened.page, 200);
  EXPECT_EQ(opened.begins, "<!doctype html>");
  EXPECT_EQ(open_address(first).launch, 403);  // used up, as a closed tab leaves it

  std::vector<std::string> again;
  for (const std::vector<std::string>& flags : {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
    std::vector<std::string> argv{bin_dir() + "/quorvantel"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    Proc second = spawn(argv, env);
    const std::string printed = second.line(kHangGuardMs);
    EXPECT_EQ(second.wait(kHangGuardMs), 0);
    EXPECT_EQ(second.line(1000), "");  // the address alone
    close(second.out);
    ASSERT_TRUE(printed.starts_with("http://127.0.0.1:")) << printed;
    EXPECT_EQ(printed.substr(0, printed.find("/launch/")), first.substr(0, first.find("/launch/")));
    again.push_back(printed);
  }
  EXPECT_NE(again[0], first);
  EXPECT_NE(again[0], again[1]);
  for (const std::string& address : again) {
    const Opened reopened = open_address(address);
    EXPECT_EQ(reopened.launch, 303) << address;
    EXPECT_EQ(reopened.page, 200) << address;
    EXPECT_EQ(reopened.begins, "<!doctype html>") << address;
  }
  EXPECT_EQ(program.wait(200), -1);  // the first one goes on
  EXPECT_EQ(qv_call({"app_info"}).status, 0);
}

// In browser mode the running copy hands the browser a fresh address of its
// main window, and the second start prints nothing.
TEST_F(ProgramFixture, SecondStartOpensTheMainWindowInTheBrowserAgain) {
  // An xdg-open first on PATH that writes each address it is given, one a
  // line, to a file of its own.
  fs::create_directories(dir + "/bin");
  const std::string opened = dir + "/opened";
  {
    std::ofstream tool(dir + "/bin/xdg-open");
    tool << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
  }
  chmod((dir + "/bin/xdg-open").c_str(), 0755);
  env["PATH"] = dir + "/bin:" + std::string(std::getenv("PATH"));
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  auto addresses = [&] {
    std::vector<std::string> out;
    std::ifstream in(opened);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  program = spawn({bin_dir() + "/quorvantel", "--browser"}, env);
  ASSERT_TRUE(eventually([&] { return addresses().size() == 1; }));

  Proc second = spawn({bin_dir() + "/quorvantel"}, env);
  EXPECT_EQ(second.wait(kHangGuardMs), 0);
  EXPECT_EQ(second.line(1000), "");
  close(second.out);
  ASSERT_TRUE(eventually([&] { return addresses().size() == 2; }));
  const auto both = addresses();
  EXPECT_NE(both[0], both[1]);
  const Opened reopened = open_address(both[1]);
  EXPECT_EQ(reopened.launch, 303) << both[1];
  EXPECT_EQ(reopened.page, 200) << both[1];
  EXPECT_EQ(program.wait(200), -1);
}

TEST_F(ProgramFixture, ChosenPathsComeFromTheDialogOnly) {
  ASSERT_FALSE(start({"--headless"}).empty());
  std::string chosen = dir + "/export.csv";
  EXPECT_EQ(qv_call({"test_dialog_answer", "{\"path\":\"" + chosen + "\"}"}).status, 0);
  auto picked = qv_call(
      {"pick_save_path", R"x({"suggested":"export.csv","filters":[{"name":"CSV (*.csv)","extensions":["csv"]}]})x"});
  EXPECT_EQ(picked.lines.back(), "{\"status\":\"ok\",\"data\":\"" + chosen + "\"}");
  EXPECT_EQ(qv_call({"test_require_chosen", "{\"path\":\"" + chosen + "\"}"}).status, 0);
  for (std::string other : {dir + "/EXPORT.csv", dir + "/./export.csv", std::string("/etc/passwd")}) {
    auto r = qv_call({"test_require_chosen", "{\"path\":\"" + other + "\"}"});
    EXPECT_EQ(
        r.lines.back(),
        R"({"status":"error","error":{"kind":"Refused","data":{"message":"this application reads and writes only files chosen in its own dialog, and that one was not"}}})");
  }
  // A cancelled dialog answers null and admits nothing.
  EXPECT_EQ(qv_call({"test_dialog_answer", R"({"path":null})"}).status, 0);
  EXPECT_EQ(qv_call({"pick_open_path"}).lines.back(), R"({"status":"ok","data":null})");
  auto refused = qv_call({"pick_save_path", R"({"suggested":"x.csv"})"});
  EXPECT_EQ(
      refused.lines.back(),
      R"("invalid args `filters` for command `pick_save_path`: command pick_save_path missing required key filters")");
}

// Opens `n` loopback connections to `port` that each ask for "/" without a
// credential, keep-alive, over and over for `rounds` rounds; one the program
// closed is opened again. Answers the descriptors still open.
std::vector<int> flood(std::uint16_t port, int n, int rounds) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto dial = [&a] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  };
  std::vector<int> fds;
  for (int i = 0; i < n; ++i)
    if (int fd = dial(); fd >= 0) fds.push_back(fd);
  const std::string ask = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (int round = 0; round < rounds; ++round) {
    for (int& fd : fds) {
      char buf[4096];
      ssize_t got;
      while ((got = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
        ::close(fd);
        fd = dial();
        if (fd < 0) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // keeps the slot
        continue;
      }
      (void)::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    }
  }
  return fds;
}

TEST_F(ProgramFixture, ConnectionsWithoutACredentialCannotExhaustTheFiles) {
  // This side holds 1,100 sockets: its own soft limit goes up to the hard one.
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max < 1400) GTEST_SKIP() << "the hard file limit is too low here";
  rlimit raised = mine;
  raised.rlim_cur = raised.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  program = spawn({"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" --headless", bin_dir() + "/quorvantel"}, env);
  std::string address = program.line(20000);
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(17)));
  // The program sees 256 files as its limit, soft and hard.
  std::ifstream limits("/proc/" + std::to_string(program.pid) + "/limits");
  std::string text((std::istreambuf_iterator<char>(limits)), {});
  EXPECT_NE(text.find("Max open files            256                  256"), std::string::npos) << text;

  std::vector<int> held = flood(port, 1100, 60);
  EXPECT_GT(held.size(), 1000u);
  // Its real client is answered while the flood still holds its sockets,
  // and the program is still running.
  auto during = qv_call({"app_info"});
  EXPECT_EQ(during.status, 0) << (during.lines.empty() ? "" : during.lines.back());
  EXPECT_EQ(program.wait(10), -1);
  for (int fd : held) ::close(fd);
  held = flood(port, 1100, 20);
  for (int fd : held) ::close(fd);
  auto after = qv_call({"app_info"});
  EXPECT_EQ(after.status, 0) << (after.lines.empty() ? "" : after.lines.back());
  EXPECT_EQ(program.wait(10), -1);
  ::setrlimit(RLIMIT_NOFILE, &mine);
}

TEST_F(ProgramFixture, TheSoftFileLimitIsRaisedToTheHardOne) {
  program = spawn({"/bin/sh", "-c", "ulimit -S -n 300 && exec \"$0\" --headless", bin_dir() + "/quorvantel"}, env);
  ASSERT_FALSE(program.line(20000).empty());
  rlimit lim{};
  ASSERT_EQ(::prlimit(program.pid, RLIMIT_NOFILE, nullptr, &lim), 0);
  EXPECT_EQ(lim.rlim_cur, lim.rlim_max);
  EXPECT_GT(lim.rlim_cur, 300u);
}

TEST_F(ProgramFixture, ADefaultStartHasNoTestCommands) {
  env.erase("QUORVANTEL_SCRIPTED_DIALOGS");
  ASSERT_FALSE(start({"--headless"}).empty());
  for (std::string cmd :
       {"test_window_snapshot", "test_window_probe", "test_dialog_answer", "test_require_chosen", "test_channel"}) {
    auto r = qv_call({cmd, R"({"path":"/tmp/x.png"})"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.lines.back(), "\"Command " + cmd + " not found\"") << cmd;
  }
  EXPECT_EQ(qv_call({"app_info"}).status, 0);
}

TEST_F(ProgramFixture, ASnapshotIsWrittenOnlyToAChosenPath) {
  env["QUORVANTEL_TEST_COMMANDS"] = "1";
  ASSERT_FALSE(start({"--headless"}).empty());
  // Not chosen in the dialog: refused before any window is asked.
  auto r = qv_call({"test_window_snapshot", "{\"path\":\"" + dir + "/shot.png\"}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.lines.back().find("only files chosen in its own dialog"), std::string::npos) << r.lines.back();
  EXPECT_FALSE(fs::exists(dir + "/shot.png"));
}

// The program's native windows on an Xvfb screen of the given size: skipped
// when Xvfb or WebKit cannot start here.
struct NativeFixture : ProgramFixture {
  Proc xvfb;

  void TearDown() override {
    program.stop();
    xvfb.stop();
    ProgramFixture::TearDown();
  }

  // Starts Xvfb and the program on it; answers why it could not, or nothing.
  std::string start_native(const std::string& screen) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return "Xvfb is not installed";
    // Xvfb takes a display number nobody holds and names it on its output
    // once it takes clients: a number chosen here by looking for free ones
    // first is also chosen by any test or program that looks at once.
    xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, env);
    const std::string display = xvfb.line(kHangGuardMs);
    if (display.empty() || display.find_first_not_of("0123456789") != std::string::npos)
      return "Xvfb named no display: " + display;
    env["DISPLAY"] = ":" + display;
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    // Native windows; a picture's file is named through the scripted dialog.
    env["QUORVANTEL_SCRIPTED_DIALOGS"] = "1";
    program = spawn({bin_dir() + "/quorvantel"}, env);
    Json probe;
    bool loaded = eventually([&] {
      auto r = qv_call({"test_window_probe"});
      if (r.status != 0) return false;
      probe = *r.last().find("data");
      return !probe.find("loading")->as_bool() &&
             probe.find("uri")->as_string().find("/index.html") != std::string::npos;
    });
    if (!loaded) return "the native window did not load here: " + write_json(probe);
    return {};
  }

  // The probe of a window once its page has loaded.
  Json loaded(const std::string& label, const std::string& page) {
    Called c;
    bool done = eventually([&] {
      c = qv_call({"test_window_probe", "{\"label\":\"" + label + "\"}"});
      return c.status == 0 && !c.last().find("data")->find("loading")->as_bool() &&
             c.last().find("data")->find("uri")->as_string().find(page) != std::string::npos;
    });
    EXPECT_TRUE(done) << (c.lines.empty() ? std::string() : c.lines.back());
    return done ? *c.last().find("data") : Json();
  }
};

// The page starts at the frame's edge: no band above it (a title bar the
// page does not draw), the frame's edges alike on every side.
void expect_no_band(const Json& probe, const std::string& which) {
  EXPECT_EQ(probe.find("viewY")->as_int(), probe.find("viewX")->as_int()) << which << ": " << write_json(probe);
}

// The window's frame lies wholly inside its screen's work area.
void expect_on_screen(const Json& probe, const std::string& which) {
  const Json& outer = *probe.find("outer");
  const Json& area = *probe.find("workArea");
  auto v = [](const Json& j, const char* k) { return j.find(k)->as_int(); };
  EXPECT_GE(v(outer, "x"), v(area, "x")) << which << ": " << write_json(probe);
  EXPECT_GE(v(outer, "y"), v(area, "y")) << which << ": " << write_json(probe);
  EXPECT_LE(v(outer, "x") + v(outer, "width"), v(area, "x") + v(area, "width")) << which << ": " << write_json(probe);
  EXPECT_LE(v(outer, "y") + v(outer, "height"), v(area, "y") + v(area, "height")) << which << ": " << write_json(probe);
}

// A real window under Xvfb.
TEST_F(NativeFixture, NativeWindowUnderXvfb) {
  if (auto why = start_native("1920x1080x24"); !why.empty()) GTEST_SKIP() << why;
  Json probe = loaded("main", "/index.html");
  ASSERT_NE(probe.find("width"), nullptr);
  EXPECT_EQ(probe.find("width")->as_int(), 1440);
  EXPECT_EQ(probe.find("height")->as_int(), 900);
  EXPECT_EQ(probe.find("title")->as_string(), "Quorvantel");
  expect_no_band(probe, "the main window");
  expect_on_screen(probe, "the main window");
  std::this_thread::sleep_for(1s);  // let the page's script draw
  std::string out = std::string(QV_SHELL_REPO) + "/test-output/shell";
  fs::create_directories(out);
  fs::remove(out + "/main-window.png");
  EXPECT_EQ(qv_call({"test_dialog_answer", "{\"path\":\"" + out + "/main-window.png\"}"}).status, 0);
  EXPECT_EQ(qv_call({"pick_save_path", R"({"suggested":"main-window.png","filters":[]})"}).status, 0);
  auto shot = qv_call({"test_window_snapshot", "{\"path\":\"" + out + "/main-window.png\"}"});
  EXPECT_EQ(shot.status, 0) << shot.lines.back();
  EXPECT_GT(fs::file_size(out + "/main-window.png"), 1000u);

  // A script in the page: its answer awaited and handed back as JSON, and a
  // script that throws answers the page's own words.
  auto ev = qv_call(
      {"test_window_eval",
       R"({"script":"await new Promise((r) => setTimeout(r, 10)); return {title: document.title, sum: 1 + 1};"})"});
  ASSERT_EQ(ev.status, 0) << ev.lines.back();
  EXPECT_EQ(ev.last().find("data")->find("sum")->as_int(), 2);
  EXPECT_EQ(ev.last().find("data")->find("title")->as_string(), "Quorvantel");
  auto thrown = qv_call({"test_window_eval", R"({"script":"throw new Error('nothing here to measure');"})"});
  EXPECT_NE(thrown.status, 0);
  EXPECT_NE(thrown.lines.back().find("nothing here to measure"), std::string::npos) << thrown.lines.back();

  // A child window opens at its own size, on the child page.
  EXPECT_EQ(qv_call({"open_child_window", R"({"surface":"settings","title":"Settings","page":"general"})"}).status, 0);
  Called child;
  ASSERT_TRUE(eventually([&] {
    child = qv_call({"test_window_probe", R"({"label":"settings"})"});
    return child.status == 0 && !child.last().find("data")->find("loading")->as_bool() &&
           child.last().find("data")->find("uri")->as_string().find("/child.html") != std::string::npos;
  })) << (child.lines.empty() ? std::string() : child.lines.back());
  EXPECT_EQ(child.last().find("data")->find("width")->as_int(), 760);
  EXPECT_EQ(child.last().find("data")->find("height")->as_int(), 620);
  expect_no_band(*child.last().find("data"), "the settings window");
  EXPECT_NE(child.last().find("data")->find("uri")->as_string().find("child.html?page=general"), std::string::npos);
  // Its title follows its page into another language, as its strip's caption does.
  auto got = qv_call({"get_settings"});
  ASSERT_EQ(got.status, 0) << got.lines.back();
  std::string doc = write_json(*got.last().find("data"));
  const std::string english = "\"language\":\"en\"";
  auto at = doc.find(english);
  ASSERT_NE(at, std::string::npos) << doc;
  doc.replace(at, english.size(), "\"language\":\"ru\"");
  auto saved = qv_call({"save_settings", "{\"settings\":" + doc + ",\"fields\":[\"language\"]}"});
  EXPECT_EQ(saved.status, 0) << saved.lines.back();
  std::string title;
  EXPECT_TRUE(eventually([&] {
    auto p = qv_call({"test_window_probe", R"({"label":"settings"})"});
    if (p.status != 0) return false;
    title = p.last().find("data")->find("title")->as_string();
    return title == "Настройки";
  })) << title;
  // Its own strip closes it, not its owner.
  EXPECT_EQ(qv_call({"--window", "settings", "frame_action", R"({"action":"close"})"}).status, 0);
  EXPECT_TRUE(eventually([&] { return qv_call({"test_window_probe", R"({"label":"settings"})"}).status != 0; }));
  EXPECT_EQ(qv_call({"test_window_probe"}).status, 0);

  // A second start hands over (the first brings its main window forward).
  Proc second = spawn({bin_dir() + "/quorvantel"}, env);
  EXPECT_EQ(second.wait(kHangGuardMs), 0);
  close(second.out);
  // The first one brings its window forward after the second has gone.
  Called after;
  EXPECT_TRUE(eventually([&] {
    after = qv_call({"test_window_probe"});
    return after.status == 0 && after.last().find("data")->find("active")->as_bool();
  })) << (after.lines.empty() ? std::string() : after.lines.back());
}

// On a screen smaller than the main window's own size the window opens
// inside the work area, strip and buttons on the screen; a child window,
// for which the screen has room, keeps its own size.
TEST_F(NativeFixture, NativeWindowsOpenInsideASmallScreen) {
  if (auto why = start_native("1280x800x24"); !why.empty()) GTEST_SKIP() << why;
  Json top = loaded("main", "/index.html");
  ASSERT_NE(top.find("outer"), nullptr);
  expect_on_screen(top, "the main window");
  expect_no_band(top, "the main window");
  // As large as the screen holds: the frame's edges, and no more, around the page.
  const int edge_w = top.find("outer")->find("width")->as_int() - top.find("width")->as_int();
  const int edge_h = top.find("outer")->find("height")->as_int() - top.find("height")->as_int();
  EXPECT_EQ(top.find("width")->as_int(), 1280 - edge_w) << write_json(top);
  EXPECT_EQ(top.find("height")->as_int(), 800 - edge_h) << write_json(top);
  EXPECT_EQ(qv_call({"open_child_window", R"({"surface":"connections","title":"Connections","page":null})"}).status, 0);
  Json child = loaded("connections", "/child.html");
  ASSERT_NE(child.find("outer"), nullptr);
  EXPECT_EQ(child.find("width")->as_int(), 760);
  EXPECT_EQ(child.find("height")->as_int(), 620);
  expect_on_screen(child, "the connections window");
  expect_no_band(child, "the connections window");
}
