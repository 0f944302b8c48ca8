// libFuzzer target: the tokenizer and the splitter of every grammar (MySQL's
// also without backslash escapes), the Lines and Documents modes, the caret
// pick, and (for the grammar the first byte names) the parser, classifier,
// layout, grid and parameter checks.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qv/sqltext/ast.h"
#include "qv/sqltext/classify.h"
#include "qv/sqltext/format.h"
#include "qv/sqltext/grid.h"
#include "qv/sqltext/params.h"
#include "qv/sqltext/split.h"
#include "qv/sqltext/tokens.h"

using namespace qv::sqltext;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  for (int d = 0; d <= static_cast<int>(Dialect::Generic); ++d) {
    std::vector<Token> toks;
    auto failure = tokenize(static_cast<Dialect>(d), text, toks);
    std::uint32_t prev = 0;
    for (const auto& t : toks) {
      if (t.start < prev || t.end < t.start || t.end > text.size()) __builtin_trap();
      prev = t.end;
    }
    if (failure && failure->offset > text.size()) __builtin_trap();
    ScriptSplit s = split_sql(static_cast<Dialect>(d), text);
    for (const auto& p : s.pieces)
      if (!(p.chunk_start <= p.start && p.start <= p.end && p.end <= p.chunk_end && p.chunk_end <= text.size()))
        __builtin_trap();
  }
  (void)mysql_reads_alike_without_backslash_escapes(text);
  (void)split_lines(text);
  (void)split_documents(text);

  Kind kind = static_cast<Kind>(selector % kKindCount);
  std::uint32_t caret = static_cast<std::uint32_t>(selector) * 7u;
  (void)statement_at(kind, text, caret);
  (void)broker_command_at(text, caret);
  if (size < 4096) {
    // Every query that parses renders to text that parses to the same tree.
    if (auto d = dialect_for(kind)) {
      if (auto q = parse_query(*d, text)) {
        auto again = parse_query(*d, print_query(*d, *q));
        if (!again || !(*again == *q)) __builtin_trap();
      }
    }
    (void)split_script(kind, text);
    (void)lay_out_sql(kind, text, static_cast<KeywordCase>(selector % 3));
    (void)rewrite_for_grid(kind, text, std::string("a = 1"), std::string("b"));
    if (auto page = find_pageable_query(kind, text)) (void)paged_text(kind, *page, {0, 1}, 7, 501);
    std::size_t end = 0;
    for (const auto& site : parameter_sites(kind, text)) {
      if (site.start < end || site.end <= site.start || site.end > text.size()) __builtin_trap();
      end = site.end;
    }
    if (auto copy = copy_from_stdin(Dialect::Postgres, text)) {
      auto inside = [&](std::string_view v) {
        return v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size();
      };
      if (!inside(copy->command) || (copy->data && !inside(*copy->data))) __builtin_trap();
    }
  }
  return 0;
}
