// The MongoDB wire peer as a program, for the page flows: listens on
// 127.0.0.1, prints "port N", holds the database "shop" with the collection
// "orders" (documents given as Extended JSON on the command line, or three
// of its own), asks for SCRAM-SHA-256 as the user of `--user NAME PASSWORD`
// when given, and stops when its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qv/testing/mongo_peer.h"

int main(int argc, char** argv) {
  std::vector<std::string> texts;
  qv::testing::MongoPeerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--user" && i + 2 < argc) {
      options.user = std::make_pair(std::string(argv[i + 1]), std::string(argv[i + 2]));
      i += 2;
    } else {
      texts.push_back(std::move(a));
    }
  }
  if (texts.empty())
    texts = {
        R"({"_id": 1, "item": "tea", "at": {"$date": "2024-05-06T07:08:09.250Z"},)"
        R"( "code": {"$binary": {"base64": "AAEC/w==", "subType": "00"}},)"
        R"( "made": {"on": {"$date": "2024-03-10T02:30:00Z"}, "by": {"$binary": {"base64": "AQID", "subType": "04"}}}})",
        R"({"_id": 2, "item": "cake", "at": {"$date": {"$numberLong": "-1"}},)"
        R"( "code": {"$binary": {"base64": "/w==", "subType": "80"}}, "made": {}})",
        R"({"_id": 3, "item": "jam", "at": {"$date": {"$numberLong": "253402300800000"}}})",
    };
  std::vector<std::shared_ptr<bson_t>> docs;
  for (const auto& t : texts) docs.push_back(qv::testing::MongoPeer::doc(t));
  qv::testing::MongoPeer peer(options);
  peer.add_collection("shop", "orders", docs);
  std::printf("port %d\n", peer.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
