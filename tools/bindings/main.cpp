// qv-bindings: writes the interface's TypeScript bindings from the record
// listings linked into this program, or checks a written copy against them.
//
//   qv-bindings                 print the bindings
//   qv-bindings --out FILE      write them to FILE
//   qv-bindings --check FILE    exit 1 when FILE differs from what would be written
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "typescript.h"

#ifndef QV_REPORT_ADDRESS
#define QV_REPORT_ADDRESS ""
#endif

namespace {

int usage() {
  std::fputs("usage: qv-bindings [--out FILE | --check FILE]\n", stderr);
  return 2;
}

// The first line on which two texts differ, counted from 1.
std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return line;
    if (a[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, file;
  if (argc == 3) {
    mode = argv[1];
    file = argv[2];
    if (mode != "--out" && mode != "--check") return usage();
  } else if (argc != 1) {
    return usage();
  }

  qv::bindings::Input in;
  in.types = &qv::desc::global_registry();
  in.constants.push_back({"REPORT_ADDRESS", qv::Json(std::string(QV_REPORT_ADDRESS))});
  in.constants.push_back({"MAILTO_LIMIT", qv::Json(2000)});

  auto ts = qv::bindings::typescript(in);
  if (!ts) {
    for (const auto& p : ts.error()) std::fprintf(stderr, "qv-bindings: %s\n", p.c_str());
    return 1;
  }
  if (mode.empty()) {
    std::fputs(ts->c_str(), stdout);
    return 0;
  }
  if (mode == "--out") {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << *ts;
    out.close();
    if (!out) {
      std::fprintf(stderr, "qv-bindings: cannot write %s\n", file.c_str());
      return 1;
    }
    return 0;
  }
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "qv-bindings: cannot read %s\n", file.c_str());
    return 1;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  if (ss.str() != *ts) {
    std::fprintf(stderr,
                 "qv-bindings: %s is out of date (first difference on line %zu); the record listings changed.\n"
                 "Regenerate it with: build/bin/qv-bindings --out %s\n",
                 file.c_str(), first_difference(ss.str(), *ts), file.c_str());
    return 1;
  }
  std::puts("bindings up to date");
  return 0;
}
