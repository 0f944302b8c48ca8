// The fake HANA server as a program, for checks from other processes:
// listens on 127.0.0.1, prints "port N", logs in user "alice" with password
// "secret", answers "select 1 from dummy" with one row, and stops when its
// standard input ends. "messages" prints what it was sent.
#include <cstdio>
#include <iostream>
#include <string>

#include "qv/driver-hana/testing/fake_peer.h"

int main() {
  namespace fake = qv::hana::testing;
  fake::FakePeer peer;
  fake::FakeRows one;
  one.columns = {{qv::hana::TypeCode::Int, "1"}};
  one.count = 1;
  one.row = [](std::size_t) { return fake::FakeRow{qv::hana::Value(std::int32_t{1})}; };
  peer.script("select 1 from dummy", fake::FakeReply{.result_sets = {one}});
  std::printf("port %u\n", static_cast<unsigned>(peer.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "messages") {
      for (const auto& m : peer.messages())
        std::printf("message %u %d %s\n", m.connection, static_cast<int>(m.type), m.statement.c_str());
      std::printf("end\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
