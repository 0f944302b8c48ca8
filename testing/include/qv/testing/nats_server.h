// Throw-away NATS servers for one test program, started by
// scripts/nats-test-server in a private temporary folder when a test first
// asks for them, and stopped when the program ends. Tests that need them
// skip when the server binary is missing.
//
//   const auto* env = ::testing::AddGlobalTestEnvironment(new qv::natstest::ServerEnv);
//   auto* s = qv::natstest::server();
//   if (!s) GTEST_SKIP() << qv::natstest::kMissing;
//   s->fact("NT_PORT")
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace qv::natstest {

inline constexpr const char* kMissing = "nats-server is missing (scripts/setup installs it)";

struct Server {
  std::string dir;
  std::map<std::string, std::string> facts;  // NT_PORT, NT_CORE_PORT, NT_USER, ...
  std::string fact(const std::string& key) const {
    auto it = facts.find(key);
    return it == facts.end() ? std::string() : it->second;
  }
};

inline std::unique_ptr<Server>& slot() {
  static std::unique_ptr<Server> s;
  return s;
}

inline std::string script() { return std::string(QV_SOURCE_DIR) + "/scripts/nats-test-server"; }

// The program's servers, started at the first call; none when they cannot be.
inline Server* server() {
  static bool tried = false;
  if (tried) return slot().get();
  tried = true;
  if (!std::filesystem::exists("/usr/sbin/nats-server")) return nullptr;
  std::string tmpl = "/tmp/qv-natstest.XXXXXX";
  if (!mkdtemp(tmpl.data())) return nullptr;
  auto s = std::make_unique<Server>();
  s->dir = tmpl;
  FILE* p = popen((script() + " start " + s->dir + "/s").c_str(), "r");
  char line[1024];
  while (p && fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    auto eq = l.find('=');
    if (eq != std::string::npos) s->facts[l.substr(0, eq)] = l.substr(eq + 1);
  }
  bool ok = p && pclose(p) == 0 && s->facts.count("NT_PORT") && s->facts.count("NT_CORE_PORT");
  if (!ok) {
    (void)std::system((script() + " stop " + s->dir + "/s >/dev/null 2>&1").c_str());
    std::error_code ec;
    std::filesystem::remove_all(s->dir, ec);
    return nullptr;
  }
  slot() = std::move(s);
  return slot().get();
}

// Stops the servers the program started when it ends.
class ServerEnv : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!slot()) return;
    (void)std::system((script() + " stop " + slot()->dir + "/s >/dev/null").c_str());
    std::error_code ec;
    std::filesystem::remove_all(slot()->dir, ec);
    slot().reset();
  }
};

}  // namespace qv::natstest
