// The tests' scripted Flight SQL server as a program, for trying the driver
// by hand or from a process-level test: it prints its port on one line and
// serves until its standard input closes. "--tls" serves TLS under a
// self-signed certificate whose PEM file it prints on a second line.
//
// Scripted: "select n" (1,200 rows in three batches), "select nope" (which
// fails with INVALID_ARGUMENT), a catalogue "main" with schemas public and
// sales, the tables of main.public, transactions and session options naming
// main.public. On its standard input, "calls" prints one line per call it
// saw ("METHOD AUTHORIZATION DETAIL", "-" for no authorization), then "end".
#include <cstring>
#include <iostream>
#include <string>

#include "flight_server.h"

int main(int argc, char** argv) {
  using namespace qvtest::flight;
  bool tls = argc > 1 && std::strcmp(argv[1], "--tls") == 0;
  Script s;
  s.infos["query:select n"] = Info{{std::string("rows")}, std::nullopt};
  s.infos["query:select n tx=tx-1"] = Info{{std::string("rows")}, std::nullopt};
  s.streams["rows"] = Stream{fixture("rows-3x400.arrows"), Stream::End::Finish, {}};
  s.infos["query:select nope"] = Info{{}, Status{3, "column \"nope\" does not exist"}};
  s.infos["catalogs"] = Info{{std::string("catalogs")}, std::nullopt};
  s.streams["catalogs"] = Stream{fixture("catalogs.arrows"), Stream::End::Finish, {}};
  s.infos["schemas:main"] = Info{{std::string("schemas")}, std::nullopt};
  s.streams["schemas"] = Stream{fixture("schemas.arrows"), Stream::End::Finish, {}};
  s.infos["tables|c=main|s=public"] = Info{{std::string("tables")}, std::nullopt};
  s.streams["tables"] = Stream{fixture("tables.arrows"), Stream::End::Finish, {}};
  s.session_options = session_options_body({{"catalog", "main"}, {"schema", "public"}});
  Server server(std::move(s), tls ? Server::Tls::On : Server::Tls::Off);
  std::cout << server.port() << std::endl;
  if (tls) std::cout << server.ca_file() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "calls") {
      for (const auto& c : server.calls())
        std::cout << c.method << ' ' << c.authorization.value_or("-") << ' ' << c.detail << '\n';
      std::cout << "end" << std::endl;
    }
  }
  return 0;
}
