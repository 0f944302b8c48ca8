#include "qv/sqltext/grid.h"

#include <algorithm>

#include "qv/sqltext/classify.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/split.h"
#include "qv/sqltext/tokens.h"
#include "reading.h"

namespace qv::sqltext {

namespace {

bool pageable_kind(Kind k) {
  switch (k) {
    case Kind::Postgres:
    case Kind::Sqlite:
    case Kind::Mysql:
    case Kind::Mssql:
    case Kind::Duckdb:
    case Kind::Clickhouse:
    case Kind::Hana:
    case Kind::Oracle: return true;
    default: return false;
  }
}
bool filterable_kind(Kind k) {
  switch (k) {
    case Kind::Postgres:
    case Kind::Sqlite:
    case Kind::Mysql:
    case Kind::Duckdb:
    case Kind::Clickhouse:
    case Kind::Elasticsearch:
    case Kind::Hana:
    case Kind::Oracle: return true;
    default: return false;
  }
}
bool countable_kind(Kind k) { return filterable_kind(k) || k == Kind::Mssql; }

// The rows a query gives (LIMIT, OFFSET, FETCH), and what it does beyond
// reading them (a lock, MySQL's INTO after its clauses).
bool row_window(const Query& q) { return !q.limit.empty() || !q.offset.empty() || !q.fetch.empty(); }
bool has_window_beyond_rows(const Query& q) { return !q.locks.empty() || !q.into.empty(); }
bool has_window(const Query& q) { return row_window(q) || has_window_beyond_rows(q); }

bool bare_column(const Expr& e) { return e.kind == Expr::Kind::Name; }

// The plain-query test shared by counting and the grid. A count may keep
// the query's own row window (LIMIT, OFFSET, FETCH, TOP): it counts the
// rows the query gives, window and all.
const Select* plain_select(const Query& q, bool window_kept = false) {
  if ((row_window(q) && !window_kept) || has_window_beyond_rows(q) || !q.for_clause.empty() || !q.settings.empty() ||
      !q.format.empty())
    return nullptr;
  if (q.body.kind != SetExpr::Kind::Select) return nullptr;
  const Select& s = *q.body.select;
  if (!s.group_by.empty() || !s.having.empty() || !s.qualify.empty() || !s.prewhere.empty() || !s.into.empty() ||
      (!s.top.empty() && !window_kept) || !s.window.empty() || !s.connect_by.empty() || !s.cluster_by.empty())
    return nullptr;
  for (const auto& it : s.items) {
    if (it.alias) return nullptr;
    if (it.expr.kind == Expr::Kind::Wildcard || it.expr.kind == Expr::Kind::QualifiedWildcard) {
      if (!it.expr.tail.empty()) return nullptr;  // * EXCLUDE (...) and the like
      continue;
    }
    if (!bare_column(it.expr)) return nullptr;
  }
  return &s;
}

// Where ClickHouse's SETTINGS clause begins in the text of a query that the
// parser found one in: the last SETTINGS word outside parentheses (the
// clause ends the query, and nothing inside it is such a word).
std::optional<std::size_t> settings_start(std::string_view text, const std::vector<Token>& toks,
                                          const SplitPiece& piece) {
  std::optional<std::size_t> at;
  int depth = 0;
  for (const Token& t : toks) {
    if (t.start < piece.start || t.end > piece.end) continue;
    if (t.kind == TokenKind::LParen) ++depth;
    else if (t.kind == TokenKind::RParen && depth > 0) --depth;
    else if (t.kind == TokenKind::Word && depth == 0 && iequals(text.substr(t.start, t.end - t.start), "SETTINGS"))
      at = t.start;
  }
  return at;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<PageableQuery> detail::pageable_of(Kind kind, std::string_view text, const std::vector<Token>& toks,
                                                 const OneQuery& one) {
  if (!pageable_kind(kind)) return std::nullopt;
  const Query& q = one.query;
  // The window goes at the end of the text; a clause the server reads only
  // before the window must not stand there.
  if (has_window(q) || !q.for_clause.empty() || !q.format.empty()) return std::nullopt;
  const bool clickhouse = kind == Kind::Clickhouse;
  if (!q.settings.empty() && !clickhouse) return std::nullopt;
  if (clickhouse && q.body.kind == SetExpr::Kind::SetOperation) return std::nullopt;
  // SQLite reads no window after a VALUES list that ends the query.
  if (kind == Kind::Sqlite) {
    const SetExpr* last = &q.body;
    while (last->kind == SetExpr::Kind::SetOperation && last->right) last = last->right.get();
    if (last->kind == SetExpr::Kind::Values) return std::nullopt;
  }
  const std::string_view own = text.substr(one.piece.start, one.piece.end - one.piece.start);
  PageableQuery page{std::string(own), q.order_by.empty() ? QueryShape::Unordered : QueryShape::Ordered, {}};
  if (!q.settings.empty()) {
    auto at = settings_start(text, toks, one.piece);
    if (!at) return std::nullopt;
    page.text = std::string(trim_end(text.substr(one.piece.start, *at - one.piece.start)));
    page.tail = std::string(text.substr(*at, one.piece.end - *at));
  }
  return page;
}

std::optional<PageableQuery> find_pageable_query(Kind kind, std::string_view text) {
  if (!pageable_kind(kind)) return std::nullopt;
  return read_console_statement(kind, std::string(text)).page;
}

std::string paged_text(Kind kind, const PageableQuery& page, const std::vector<std::uint32_t>& key,
                       std::uint64_t offset, std::uint64_t limit) {
  std::string out = page.text;
  if (!key.empty()) {
    out += "\norder by ";
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (i) out += ", ";
      out += std::to_string(static_cast<std::uint64_t>(key[i]) + 1);
    }
  }
  if (kind == Kind::Mssql || kind == Kind::Oracle)
    out += "\noffset " + std::to_string(offset) + " rows fetch next " + std::to_string(limit) + " rows only";
  else out += "\nlimit " + std::to_string(limit) + " offset " + std::to_string(offset);
  if (!page.tail.empty()) out += "\n" + page.tail;
  return out;
}

bool window_needs_order(Kind kind, const Query& query) {
  auto ties = [](const Opaque& clause) { return std::find(clause.begin(), clause.end(), "TIES") != clause.end(); };
  if (ties(query.limit) || ties(query.fetch)) return true;
  if (query.body.kind == SetExpr::Kind::Select && query.body.select && ties(query.body.select->top)) return true;
  return kind == Kind::Mssql && (!query.offset.empty() || !query.fetch.empty());
}

bool detail::countable_of(Kind kind, const OneQuery& one) {
  if (!countable_kind(kind)) return false;
  const Query& q = one.query;
  // Elasticsearch takes a sub-select only where it can flatten it into the
  // outer select, which a window inside the count's sub-select prevents.
  const bool window_kept = kind != Kind::Elasticsearch;
  const Select* s = plain_select(q, window_kept);
  // The count replaces the select list, so the list must not change the
  // rows: a DISTINCT list is refused here, an aggregate or any expression
  // by plain_select.
  if (!s || (!s->distinct.empty() && s->distinct != "ALL")) return false;
  // A TOP is kept for SQL Server alone; on the other kinds it stays
  // uncounted.
  if (!s->top.empty() && kind != Kind::Mssql) return false;
  // Where the count keeps the ORDER BY for its window, the list it replaces
  // must not be what the order names by position.
  if (window_needs_order(kind, q))
    for (const auto& item : q.order_by)
      if (item.expr.kind == Expr::Kind::Literal) return false;
  return !s->from.empty();
}

bool detail::filterable_of(Kind kind, const OneQuery& one) {
  if (!filterable_kind(kind)) return false;
  const Select* s = plain_select(one.query);
  if (!s || s->from.size() != 1 || !s->from[0].joins.empty()) return false;
  return s->distinct != "DISTINCT ON";
}

std::optional<SingleQuery> parse_single_query(Kind kind, std::string_view text) {
  if (!countable_kind(kind)) return std::nullopt;
  ConsoleStatement read = read_console_statement(kind, std::string(text));
  if (!read.countable) return std::nullopt;
  return SingleQuery{read.query->grammar, std::move(read.query->query)};
}

std::optional<SingleQuery> parse_grid_query(Kind kind, std::string_view text) {
  if (!filterable_kind(kind)) return std::nullopt;
  ConsoleStatement read = read_console_statement(kind, std::string(text));
  if (!read.filterable) return std::nullopt;
  return SingleQuery{read.query->grammar, std::move(read.query->query)};
}

void add_grid_condition(Query& query, Expr condition) {
  Select& s = *query.body.select;
  if (!s.where) {
    s.where = std::move(condition);
    return;
  }
  Expr left;
  left.kind = Expr::Kind::Nested;
  left.args.push_back(std::move(*s.where));
  Expr right;
  right.kind = Expr::Kind::Nested;
  right.args.push_back(std::move(condition));
  Expr both;
  both.kind = Expr::Kind::Binary;
  both.op = "AND";
  both.args.push_back(std::move(left));
  both.args.push_back(std::move(right));
  s.where = std::move(both);
}

std::optional<std::string> rewrite_for_grid(Kind kind, std::string_view text,
                                            const std::optional<std::string>& condition,
                                            const std::optional<std::string>& order) {
  if (!condition && !order) return std::nullopt;
  if (!filterable_kind(kind)) return std::nullopt;
  auto rewritten = rewrite_console_statement(read_console_statement(kind, std::string(text)), condition, order);
  if (!rewritten) return std::nullopt;
  return std::move(rewritten->text);
}

std::optional<ConsoleStatement> rewrite_console_statement(const ConsoleStatement& read,
                                                          const std::optional<std::string>& condition,
                                                          const std::optional<std::string>& order) {
  if (!condition && !order) return std::nullopt;
  if (!read.filterable) return std::nullopt;
  const Dialect d = read.query->grammar;
  Query q = read.query->query;
  {
    auto again = parse_query(d, print_query(d, q));
    if (!again || !(*again == q)) return std::nullopt;
  }
  if (condition) {
    auto cond = parse_expression(d, *condition);
    if (!cond) return std::nullopt;
    add_grid_condition(q, std::move(*cond));
  }
  if (order) {
    if (!q.order_by.empty()) return std::nullopt;
    auto items = parse_order_items(d, *order);
    if (!items || items->empty()) return std::nullopt;
    q.order_by = std::move(*items);
  }
  // The rendering is read once, and that reading is the round trip's check:
  // it must parse whole to exactly the changed query.
  ConsoleStatement back = read_console_statement(read.kind, print_query(d, q));
  if (!back.statements || back.statements->size() != 1 || (*back.statements)[0].kind != Statement::Kind::Query ||
      !(*(*back.statements)[0].query == q))
    return std::nullopt;
  return back;
}

}  // namespace qv::sqltext
