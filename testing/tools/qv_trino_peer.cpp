// The fake Trino coordinator as a program, for checks from other processes:
// listens on 127.0.0.1, prints "port N", answers the statements of
// qv/testing/trino_coordinator_peer.h, and stops when its standard input
// ends. On its standard input, "requests" prints "request METHOD PATH" per
// request and "cancelled N", then "end".
#include <cstdio>
#include <iostream>
#include <string>

#include "qv/testing/trino_coordinator_peer.h"

int main() {
  qv::testing::TrinoCoordinator coordinator;
  std::printf("port %d\n", coordinator.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "requests") {
      for (const auto& r : coordinator.requests()) std::printf("request %s %s\n", r.method.c_str(), r.path.c_str());
      std::printf("cancelled %d\nend\n", coordinator.cancelled());
      std::fflush(stdout);
    }
  }
  return 0;
}
