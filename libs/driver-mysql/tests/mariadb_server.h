// A throw-away MariaDB server for one test program, started by
// scripts/mariadb-test-server in a private temporary folder when a test first
// asks for it and stopped at the end of the program. Tests that need it skip
// when the server binaries are missing.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qv/testing/script_server.h"

namespace qv::mytest {

inline constexpr const char* kMissing = "the MariaDB server is missing (scripts/setup installs it)";

inline std::string script() { return std::string(QV_SOURCE_DIR) + "/scripts/mariadb-test-server"; }

// The facts are MYT_HOST, MYT_PORT, MYT_USER, ...
struct Server : qvtest::ScriptServer {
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
  s.script = script();
  if (!s.make_dir("qv-mytest")) return;
  s.ready = s.start("", {"MYT_PORT"});
}

inline bool ready() {
  start_once();
  return server().ready;
}

inline std::string fact(const std::string& key) { return server().fact(key); }

// Runs SQL as the server's root over its socket; answers the client's exit status.
inline int as_root(const std::string& sql) {
  std::string cmd = "mariadb --no-defaults --protocol=socket -S " + fact("MYT_SOCKET") + " -u root -p" +
                    fact("MYT_ROOT_PASSWORD") + " -e \"" + sql + "\" >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

// Loads the zone `name` (as "Europe/Berlin") from the system's zone files
// into the server's zone tables, which a fresh server has empty, so that a
// session may be set to it by name; answers the client's exit status.
inline int load_zone(const std::string& name) {
  std::string cmd = "mariadb-tzinfo-to-sql /usr/share/zoneinfo/" + name + " " + name +
                    " | mariadb --no-defaults --protocol=socket -S " + fact("MYT_SOCKET") + " -u root -p" +
                    fact("MYT_ROOT_PASSWORD") + " mysql >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

// Runs one query as the server's root with the server's own client and
// answers what it printed, blanks at the end cut off.
inline std::string root_value(const std::string& sql) {
  std::string cmd = "mariadb --no-defaults --protocol=socket -S " + fact("MYT_SOCKET") + " -u root -p" +
                    fact("MYT_ROOT_PASSWORD") + " -N -B -e \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

// Starts a second throw-away server beside this program's and stops it
// again, as the test programs running at the same time do; answers whether
// it came up.
inline bool start_and_stop_another() {
  qvtest::ScriptServer other;
  other.script = script();
  if (!other.make_dir("qv-mytest")) return false;
  bool up = other.start("", {});
  other.stop();
  return up;
}

class ServerEnv : public ::testing::Environment {
 public:
  void TearDown() override {
    Server& s = server();
    if (s.dir.empty()) return;
    s.stop();
    s = Server{};
  }
};

}  // namespace qv::mytest
