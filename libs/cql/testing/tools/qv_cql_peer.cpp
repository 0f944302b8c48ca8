// The fake CQL peer as a program, for clients of other processes (the
// independent client check, the benchmark's Node side): listens on
// 127.0.0.1, prints "port N", serves `rows` rows of five columns under
// user "bench" and password "bench", and stops when its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "qv/cql/testing/fake_peer.h"
#include "qv/cql/testing/five_columns.h"

int main(int argc, char** argv) {
  std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1234;
  namespace fake = qv::cql::testing;
  fake::FakePeer peer({.credentials = std::make_pair(std::string("bench"), std::string("bench"))});
  fake::Cluster cluster;
  cluster.keyspaces = {{"bench", {{"class", "SimpleStrategy"}, {"replication_factor", "1"}}}};
  peer.set_cluster(cluster);
  peer.script(fake::kFiveColumnsQuery, fake::five_columns(rows, true));
  std::printf("port %u\n", static_cast<unsigned>(peer.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "queries") {
      // What the peer saw: one line per QUERY, its page size and paging state.
      for (const auto& q : peer.queries())
        std::printf("query %d %s %s\n", q.page_size ? *q.page_size : -1, q.paging_state ? q.paging_state->c_str() : "-",
                    q.text.c_str());
      for (unsigned v : peer.refused_versions()) std::printf("refused %u\n", v);
      std::printf("startups %zu\nend\n", peer.startups().size());
      std::fflush(stdout);
    }
  }
  return 0;
}
