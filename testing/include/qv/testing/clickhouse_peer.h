// The loopback ClickHouse peer of the tests and the benchmark: the Node
// program testing/clickhouse-peer/peer.js over an embedded engine, started
// in a private data folder and stopped (with the folder) when this goes.
// scripts/setup installs its npm pieces; tests skip when they are missing.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "qv/testing/test_support.h"

namespace qv::testing {

inline constexpr const char* kChdbMissing =
    "the ClickHouse test peer's engine is missing (scripts/setup installs testing/clickhouse-peer)";

class ClickhousePeer {
 public:
  // None when node or the peer's engine is missing, or the peer did not start.
  static std::unique_ptr<ClickhousePeer> start(const std::string& source_dir, std::string password = "") {
    std::string peer_dir = source_dir + "/testing/clickhouse-peer";
    if (!std::filesystem::exists(peer_dir + "/node_modules/chdb")) return nullptr;
    auto p = std::unique_ptr<ClickhousePeer>(new ClickhousePeer());
    p->dir_ = std::make_unique<qvtest::TempDir>("chpeer");
    std::string log = (p->dir_->path / "peer.log").string();
    std::vector<std::string> argv = {"node", peer_dir + "/peer.js", "--data", (p->dir_->path / "data").string()};
    if (!password.empty()) {
      argv.push_back("--password");
      argv.push_back(password);
    }
    p->child_ = qvtest::Child(argv, {}, false, log);
    if (p->child_.pid <= 0) return nullptr;
    // The peer prints its port once it listens; loading the engine takes a
    // while on a busy machine.
    for (int i = 0; i < 1200 && p->port_ == 0; ++i) {
      std::ifstream in(log);
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("CH_PORT=", 0) == 0) p->port_ = std::stoi(line.substr(8));
      if (p->port_ == 0) {
        int status = 0;
        if (waitpid(p->child_.pid, &status, WNOHANG) == p->child_.pid) {
          p->child_.pid = -1;
          return nullptr;
        }
        usleep(50000);
      }
    }
    if (p->port_ == 0) return nullptr;
    return p;
  }
  int port() const { return port_; }
  std::string log() const { return qvtest::read_file(dir_->path / "peer.log"); }

 private:
  ClickhousePeer() = default;
  std::unique_ptr<qvtest::TempDir> dir_;
  qvtest::Child child_;
  int port_ = 0;
};

}  // namespace qv::testing
