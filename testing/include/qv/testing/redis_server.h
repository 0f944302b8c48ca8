// Throw-away Redis servers for one test program, started by
// scripts/redis-test-server in private temporary folders when a test first
// asks for one with a given database count, and stopped when the program
// ends. Tests that need one skip when the server binaries are missing.
//
//   const auto* env = ::testing::AddGlobalTestEnvironment(new qv::redistest::ServerEnv);
//   auto* s = qv::redistest::server();        // 16 databases
//   if (!s) GTEST_SKIP() << qv::redistest::kMissing;
//   s->fact("RT_PORT")
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "qv/testing/script_server.h"

namespace qv::redistest {

inline constexpr const char* kMissing = "redis-server or redis-cli is missing (scripts/setup installs them)";

// The facts are RT_PORT, RT_PASSWORD, RT_CA_FILE, ...
struct Server : qvtest::ScriptServer {
  // Runs redis-cli against the server with `args` (shell words) and answers
  // its standard output.
  std::string cli(const std::string& args) const {
    std::string cmd = "REDISCLI_AUTH=" + fact("RT_PASSWORD") + " redis-cli -h 127.0.0.1 -p " + fact("RT_PORT") + " " +
                      args + " 2>/dev/null";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
  }
};

inline std::map<int, std::unique_ptr<Server>>& servers() {
  static std::map<int, std::unique_ptr<Server>> s;
  return s;
}

// The program's server with `databases` databases, started at the first call;
// none when it cannot be started.
inline Server* server(int databases = 16) {
  auto& all = servers();
  auto it = all.find(databases);
  if (it != all.end()) return it->second.get();
  auto& slot = all[databases];
  if (!std::filesystem::exists("/usr/bin/redis-server") || !std::filesystem::exists("/usr/bin/redis-cli"))
    return nullptr;
  auto s = std::make_unique<Server>();
  s->script = std::string(QV_SOURCE_DIR) + "/scripts/redis-test-server";
  if (!s->make_dir("qv-redistest")) return nullptr;
  if (!s->start(std::to_string(databases), {"RT_PORT"})) {
    // A half-started server is taken down; the slot stays empty, so later
    // tests skip without trying again.
    s->stop(true);
    return nullptr;
  }
  slot = std::move(s);
  return slot.get();
}

// Stops every server the program started when it ends.
class ServerEnv : public ::testing::Environment {
 public:
  void TearDown() override {
    for (auto& [n, s] : servers()) {
      if (s) s->stop();
    }
    servers().clear();
  }
};

}  // namespace qv::redistest
