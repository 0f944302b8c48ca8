// A peer of the freed-memory checks in a process of its own, so that only
// this program's side of an exchange is read for secrets.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/testing/test_support.h"

namespace qv {

// A peer program that prints "port N" and runs until its standard input ends.
struct PeerProgram {
  qvtest::TempDir dir{"freed-peer"};
  qvtest::Child child;
  int port = 0;
  explicit PeerProgram(std::vector<std::string> argv) {
    const std::string log = (dir.path / "peer.log").string();
    child = qvtest::Child(argv, {}, true, log);
    // Waits for the line, or for the program's end.
    for (int i = 0; i < 1200 && port == 0 && child.pid > 0; ++i) {
      std::ifstream in(log);
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("port ", 0) == 0) port = std::stoi(line.substr(5));
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

}  // namespace qv
