// Single-query analysis: whether a console statement may be paged, filtered,
// sorted and counted, and the grid rewrite that puts a condition and an order
// into it. All answers come from parsed trees, never text patterns; a refusal
// is none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/sqltext/ast.h"
#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

enum class QueryShape { Ordered, Unordered };

struct PageableQuery {
  std::string text;  // the statement alone: no surrounding trivia, no terminator
  QueryShape shape = QueryShape::Unordered;
};

struct SingleQuery {
  Dialect grammar = Dialect::Generic;
  Query query;
};

// May a page window be appended? Answers the statement's own text and
// whether it carries its own ORDER BY.
std::optional<PageableQuery> find_pageable_query(Kind kind, std::string_view text);
// May it be wrapped for a row count?
std::optional<SingleQuery> parse_single_query(Kind kind, std::string_view text);
// May a condition and an order be written into it (filterable; sortable
// when it also has no ORDER BY of its own)?
std::optional<SingleQuery> parse_grid_query(Kind kind, std::string_view text);
// Puts the grid's condition into WHERE ("(old) AND (new)") and its order
// into ORDER BY, checked by a round trip through the printer and parser.
// Answers the printer's rendering, or none when refused.
std::optional<std::string> rewrite_for_grid(Kind kind, std::string_view text,
                                            const std::optional<std::string>& condition,
                                            const std::optional<std::string>& order);
// The WHERE step of the rewrite.
void add_grid_condition(Query& query, Expr condition);

}  // namespace qv::sqltext
