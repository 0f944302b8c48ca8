// qv-core: a probe of the core layer for people and tests.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "qv/core/describe.h"
#include "qv/core/json.h"
#include "qv/core/probe.h"

namespace {

std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int usage() {
  std::fputs(
      "usage: qv-core COMMAND [ARGS]\n"
      "  json-pretty          read JSON on stdin, print it in the file layout\n"
      "  json-check           read JSON on stdin, print \"ok\" or the failure class, line and column\n"
      "  describe TYPE        print the description of a type as JSON\n"
      "  roundtrip TYPE       read a record of TYPE on stdin, print it back, or the refusal (exit 1)\n"
      "  types                list every described type\n",
      stderr);
  for (const auto& [name, cmd] : qv::probe::commands())
    std::fprintf(stderr, "  %-20s %s\n", name.c_str(), cmd.help.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "json-pretty" || cmd == "json-check") {
    auto j = qv::parse_json(read_stdin(), qv::JsonParseOptions{128});
    if (!j) {
      const auto& e = j.error();
      std::printf("%s at line %u column %u\n", std::string(qv::failure_name(e.failure)).c_str(), e.line, e.column);
      return 1;
    }
    if (cmd == "json-check") std::puts("ok");
    else std::fputs(qv::write_json_pretty(*j).c_str(), stdout);
    return 0;
  }
  if (cmd == "types") {
    for (const auto& t : qv::desc::global_registry().types()) std::puts(t->full_path().c_str());
    return 0;
  }
  if ((cmd == "describe" || cmd == "roundtrip") && argc >= 3) {
    const auto* d = qv::desc::global_registry().find_by_name(argv[2]);
    if (!d) {
      std::fprintf(stderr, "no described type named %s\n", argv[2]);
      return 2;
    }
    if (cmd == "describe") {
      std::fputs(qv::write_json_pretty(qv::desc::to_json(*d)).c_str(), stdout);
      return 0;
    }
    auto j = qv::parse_json(read_stdin());
    if (!j) {
      std::printf("%s\n", j.error().message.c_str());
      return 1;
    }
    auto r = d->roundtrip(*j);
    if (!r) {
      std::printf("%s\n", r.error().c_str());
      return 1;
    }
    std::printf("%s\n", r->c_str());
    return 0;
  }
  auto& cmds = qv::probe::commands();
  auto it = cmds.find(cmd);
  if (it == cmds.end()) return usage();
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.run(args);
}
