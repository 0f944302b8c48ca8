// The fake Snowflake service as a program, for checks from other processes:
// listens on 127.0.0.1, prints "port N", answers the statements of
// qv/testing/snowflake_service_peer.h for the user "ann" with the password
// "pw" (or `--user U --password P`), and stops when its standard input ends. On its standard input,
// "requests" prints "request METHOD PATH" per request (with "accept" and the
// Accept header of each statement) and "ended N" (the sessions the client
// ended), then "end".
#include <cstdio>
#include <iostream>
#include <string>

#include "qv/testing/snowflake_service_peer.h"

int main(int argc, char** argv) {
  std::string user = "ann", password = "pw";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--user") user = argv[i + 1];
    else if (a == "--password") password = argv[i + 1];
  }
  qv::testing::SnowflakeService service(QV_SNOWFLAKE_ROWSET, user, password);
  std::printf("port %d\n", service.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "requests") {
      for (const auto& r : service.requests()) {
        std::printf("request %s %s\n", r.method.c_str(), r.path.c_str());
        if (r.path == "/queries/v1/query-request") std::printf("accept %s\n", r.header("Accept").value_or("-").c_str());
      }
      std::printf("ended %d\nend\n", service.ended());
      std::fflush(stdout);
    }
  }
  return 0;
}
