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

#include <filesystem>
#include <memory>
#include <string>

#include "qv/testing/script_server.h"

namespace qv::natstest {

inline constexpr const char* kMissing = "nats-server is missing (scripts/setup installs it)";

// The facts are NT_PORT, NT_CORE_PORT, NT_USER, ...
struct Server : qvtest::ScriptServer {};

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
  auto s = std::make_unique<Server>();
  s->script = script();
  if (!s->make_dir("qv-natstest")) return nullptr;
  if (!s->start("", {"NT_PORT", "NT_CORE_PORT"})) {
    s->stop(true);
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
    slot()->stop();
    slot().reset();
  }
};

}  // namespace qv::natstest
