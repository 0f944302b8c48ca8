// qv-sqltool: the SQL text tools from the command line, reading SQL on stdin.
//
//   qv-sqltool split    --kind K   (each piece, its first page when paged, the values it asks for)
//   qv-sqltool at       --kind K --caret N
//   qv-sqltool classify --kind K
//   qv-sqltool format   --kind K [--case lower|upper|asIs]
//   qv-sqltool rewrite  --kind K [--filter F] [--sort S]
//
// K is a kind's wire name (postgres, sqlite, mysql, mssql, oracle, redis, ...).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "qv/sqltext/classify.h"
#include "qv/sqltext/format.h"
#include "qv/sqltext/grid.h"
#include "qv/sqltext/params.h"
#include "qv/sqltext/split.h"

using namespace qv::sqltext;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qv-sqltool split|at|classify|format|rewrite --kind K [--caret N] "
               "[--case lower|upper|asIs] [--filter F] [--sort S] < sql\n");
  return 2;
}

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

void print_statement(const CaretStatement& s) {
  std::cout << s.span.start << ".." << s.span.end << ' ' << class_name(s.statement_class)
            << (s.changes_schema ? " schema" : "") << ": " << escaped(s.text) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::map<std::string, std::string> opt;
  for (int k = 2; k < argc; ++k) {
    std::string a = argv[k];
    if (a.rfind("--", 0) != 0 || k + 1 >= argc) return usage();
    opt[a.substr(2)] = argv[++k];
  }
  if (!opt.count("kind")) return usage();
  auto kind = kind_from_name(opt["kind"]);
  if (!kind) {
    std::fprintf(stderr, "qv-sqltool: unknown kind\n");
    return 2;
  }
  std::string sql((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  if (cmd == "split") {
    for (const auto& s : split_script(*kind, sql)) {
      print_statement(s);
      // What a run of it would send as its first page of 500 rows, and the
      // values the window would ask for first.
      if (auto page = find_pageable_query(*kind, s.text))
        std::cout << "  first page: " << escaped(paged_text(*kind, *page, {}, 0, 501)) << '\n';
      auto names = parameter_names(*kind, s.text);
      if (!names.empty()) {
        std::cout << "  asks for:";
        for (const auto& n : names) std::cout << ' ' << n;
        std::cout << '\n';
      }
    }
    ScriptSplit sp = split_statements(*kind, sql);
    if (sp.stopped) std::cout << "stopped at byte " << sp.stop_at << '\n';
    return 0;
  }
  if (cmd == "at") {
    if (!opt.count("caret")) return usage();
    auto s = statement_at(*kind, sql, static_cast<std::uint32_t>(std::stoul(opt["caret"])));
    if (!s) {
      std::cout << "none\n";
      return 0;
    }
    print_statement(*s);
    return 0;
  }
  if (cmd == "classify") {
    std::cout << class_name(statement_kind(*kind, sql)) << '\n';
    return 0;
  }
  if (cmd == "format") {
    KeywordCase kc = KeywordCase::Lower;
    std::string c = opt.count("case") ? opt["case"] : "lower";
    if (c == "upper") kc = KeywordCase::Upper;
    else if (c == "asIs") kc = KeywordCase::AsIs;
    else if (c != "lower") return usage();
    auto out = lay_out_sql(*kind, sql, kc);
    if (!out) {
      std::cout << "none\n";
      return 0;
    }
    std::cout << *out << '\n';
    return 0;
  }
  if (cmd == "rewrite") {
    std::optional<std::string> filter, sort;
    if (opt.count("filter")) filter = opt["filter"];
    if (opt.count("sort")) sort = opt["sort"];
    auto out = rewrite_for_grid(*kind, sql, filter, sort);
    if (!out) {
      std::cout << "none\n";
      return 1;
    }
    std::cout << *out << '\n';
    return 0;
  }
  return usage();
}
