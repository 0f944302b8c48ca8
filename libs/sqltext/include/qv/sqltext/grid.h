// Single-query analysis: whether a console statement may be paged, filtered,
// sorted and counted, and the grid rewrite that puts a condition and an order
// into it. All answers come from parsed trees, never text patterns; a refusal
// is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/sqltext/ast.h"
#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

enum class QueryShape { Ordered, Unordered };

struct PageableQuery {
  // The statement alone (no surrounding trivia, no terminator), up to where
  // the window goes.
  std::string text;
  QueryShape shape = QueryShape::Unordered;
  // What the server reads only after the window: ClickHouse's SETTINGS
  // clause. Empty for every other query.
  std::string tail;
};

struct SingleQuery {
  Dialect grammar = Dialect::Generic;
  Query query;
};

// May a page window be appended? Answers the statement's own text and
// whether it carries its own ORDER BY. Never for a query whose last clause
// the server reads only before its window, or whose window would bind to
// one part of it: one with a window or a lock of its own, a FOR XML / FOR
// JSON clause, a FORMAT clause, SETTINGS in any grammar but ClickHouse's
// (where the window goes before them, see `tail`), a ClickHouse UNION,
// whose LIMIT binds to its last SELECT only, or a SQLite query that ends
// with a VALUES list, after which SQLite reads no LIMIT.
std::optional<PageableQuery> find_pageable_query(Kind kind, std::string_view text);
// The text that runs for one page of a pageable query: the query, then for
// a keyed page "order by" and the key's 1-based result positions, then the
// window ("offset N rows fetch next M rows only" for SQL Server and Oracle,
// "limit M offset N" for the others), each on a line of its own, and last
// the query's tail.
std::string paged_text(Kind kind, const PageableQuery& page, const std::vector<std::uint32_t>& key,
                       std::uint64_t offset, std::uint64_t limit);
// May it be wrapped for a row count? A plain SELECT of columns from some
// relation, its own row window (LIMIT, OFFSET, FETCH, SQL Server's TOP)
// allowed, since the count keeps it.
std::optional<SingleQuery> parse_single_query(Kind kind, std::string_view text);
// Whether the rows of a query's own window depend on its ORDER BY, so that
// a count of them keeps it: a window that takes ties (WITH TIES), or SQL
// Server's OFFSET and FETCH, which the server reads only after an ORDER BY.
bool window_needs_order(Kind kind, const Query& query);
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
