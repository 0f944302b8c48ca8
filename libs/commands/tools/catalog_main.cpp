// qv-catalog: prints the typed catalogue of every command (its arguments,
// answers, named types, the names still waiting for their records, and the
// constants handed to the interface) as JSON.
//
//   qv-catalog            the whole catalogue
//   qv-catalog NAME       one command's entry
#include <cstdio>
#include <string>

#include "qv/commands/catalog.h"

int main(int argc, char** argv) {
  qv::Json all = qv::commands::catalog_json();
  if (argc == 1) {
    std::fputs(qv::write_json_pretty(all).c_str(), stdout);
    return 0;
  }
  if (argc == 2) {
    for (const qv::Json& c : all.find("commands")->as_array())
      if (c.find("name")->as_string() == argv[1]) {
        std::fputs(qv::write_json_pretty(c).c_str(), stdout);
        return 0;
      }
    std::fprintf(stderr, "qv-catalog: no command %s\n", argv[1]);
    return 1;
  }
  std::fputs("usage: qv-catalog [COMMAND]\n", stderr);
  return 2;
}
