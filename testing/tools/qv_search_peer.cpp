// The fake search cluster as a program, for checks from other processes:
// listens on 127.0.0.1, prints "port N", answers as an Elasticsearch cluster
// (or, with --opensearch, as an OpenSearch one) with an SQL result of
// `--rows N` rows (1234 unless given), the index "logs-1" in _cat/indices and
// its mapping, and stops when its standard input ends. On its standard
// input, "requests" prints "request METHOD PATH" per request, then "end".
#include <cstdio>
#include <iostream>
#include <string>

#include "qv/testing/search_cluster_peer.h"

int main(int argc, char** argv) {
  auto cluster = std::make_shared<qv::testing::SearchCluster>();
  cluster->rows = 1234;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--opensearch") {
      cluster->opensearch = true;
    } else if (a == "--rows" && i + 1 < argc) {
      cluster->rows = std::stoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: qv-search-peer [--opensearch] [--rows N]\n");
      return 2;
    }
  }
  cluster->listing =
      R"([{"health":"green","status":"open","index":"logs-1","uuid":"kR2vMxOtT0qGqkYmS3vz4w","pri":"1","rep":"0",)"
      R"("docs.count":"1234","docs.deleted":"0","store.size":"96.4kb","pri.store.size":"96.4kb"}])";
  cluster->mapping = R"({"logs-1":{"mappings":{"properties":{"id":{"type":"long"},"name":{"type":"keyword"}}}}})";
  qv::testing::HttpPeer peer(qv::testing::search_cluster_script(cluster));
  std::printf("port %d\n", peer.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "requests") {
      for (const auto& r : peer.requests()) std::printf("request %s %s\n", r.method.c_str(), r.path.c_str());
      std::printf("end\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
