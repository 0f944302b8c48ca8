// The fake CQL peer as a program, for clients of other processes (the
// independent client check, the benchmark's Node side): listens on
// 127.0.0.1, prints "port N", serves `rows` rows of five columns under
// user "bench" and password "bench", and stops when its standard input ends.
// On its standard input, "queries" prints what the peer saw, then "end";
// "forget" drops its prepared statements (as a restarted server has none)
// and prints "forgot N", then "end".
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
      // Each PREPARE, and each EXECUTE with its page size and the bound
      // values in hexadecimal ("null" for a null).
      for (const auto& p : peer.prepares()) std::printf("prepare %s\n", p.c_str());
      for (const auto& e : peer.executes()) {
        std::string values;
        for (const auto& v : e.values) {
          values += ' ';
          if (!v) values += "null";
          for (unsigned char c : v.value_or("")) {
            static constexpr char k[] = "0123456789abcdef";
            values += k[c >> 4];
            values += k[c & 15];
          }
        }
        std::printf("execute %d %s%s\n", e.page_size ? *e.page_size : -1, e.text.c_str(), values.c_str());
      }
      std::printf("unprepared %zu\n", peer.unprepared());
      std::printf("startups %zu\nend\n", peer.startups().size());
      std::fflush(stdout);
    } else if (line == "forget") {
      std::size_t held = peer.forget_prepared();
      std::printf("forgot %zu\nend\n", held);
      std::fflush(stdout);
    }
  }
  return 0;
}
