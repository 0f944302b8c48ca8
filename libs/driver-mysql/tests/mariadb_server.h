// A throw-away MariaDB server for one test program, started by
// scripts/mariadb-test-server in a private temporary folder when a test first
// asks for it and stopped at the end of the program. Tests that need it skip
// when the server binaries are missing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace qv::mytest {

inline constexpr const char* kMissing = "the MariaDB server is missing (scripts/setup installs it)";

struct Server {
  std::string dir;
  std::map<std::string, std::string> facts;  // MYT_HOST, MYT_PORT, MYT_USER, ...
  bool ready = false;
};

inline Server& server() {
  static Server s;
  return s;
}

inline void start_once() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  Server& s = server();
  if (!std::filesystem::exists("/usr/sbin/mariadbd")) return;
  std::string tmpl = "/tmp/qv-mytest.XXXXXX";
  if (!mkdtemp(tmpl.data())) return;
  s.dir = tmpl;
  std::string cmd = std::string(QV_SOURCE_DIR) + "/scripts/mariadb-test-server start " + s.dir + "/s";
  FILE* p = popen(cmd.c_str(), "r");
  char line[1024];
  while (p && fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    auto eq = l.find('=');
    if (eq != std::string::npos) s.facts[l.substr(0, eq)] = l.substr(eq + 1);
  }
  s.ready = p && pclose(p) == 0 && s.facts.count("MYT_PORT");
}

inline bool ready() {
  start_once();
  return server().ready;
}

inline std::string fact(const std::string& key) {
  auto it = server().facts.find(key);
  return it == server().facts.end() ? std::string() : it->second;
}

// Runs SQL as the server's root over its socket; answers the client's exit status.
inline int as_root(const std::string& sql) {
  std::string cmd = "mariadb --no-defaults --protocol=socket -S " + fact("MYT_SOCKET") + " -u root -p" +
                    fact("MYT_ROOT_PASSWORD") + " -e \"" + sql + "\" >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

// Starts a second throw-away server beside this program's and stops it
// again, as the test programs running at the same time do; answers whether
// it came up.
inline bool start_and_stop_another() {
  std::string tmpl = "/tmp/qv-mytest.XXXXXX";
  if (!mkdtemp(tmpl.data())) return false;
  std::string script = std::string(QV_SOURCE_DIR) + "/scripts/mariadb-test-server ";
  bool up = std::system((script + "start " + tmpl + "/s >/dev/null").c_str()) == 0;
  (void)std::system((script + "stop " + tmpl + "/s >/dev/null").c_str());
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return up;
}

class ServerEnv : public ::testing::Environment {
 public:
  void TearDown() override {
    Server& s = server();
    if (s.dir.empty()) return;
    std::string cmd = std::string(QV_SOURCE_DIR) + "/scripts/mariadb-test-server stop " + s.dir + "/s >/dev/null";
    (void)std::system(cmd.c_str());
    std::error_code ec;
    std::filesystem::remove_all(s.dir, ec);
    s = Server{};
  }
};

}  // namespace qv::mytest
