// Recursive-descent parser of the query and expression grammar the text tools
// need. It is deliberately strict about queries and expressions, and keeps
// every other statement whole (its tokens) after recognising its kind by the
// leading words. Nesting deeper than 50 levels is a parse failure.
#include <algorithm>
#include <cctype>
#include <string>

#include "parser.h"
#include "reading.h"
#include "qv/core/text_util.h"

namespace qv::sqltext {

// The name as the server reads it: the quotes taken off, a doubled closing
// quote read as one.
std::string Ident::value() const {
  if (quote == 0 || raw.size() < 2) return raw;
  // U&"..." (PostgreSQL): the quotes start after the prefix, and backslash
  // escapes name characters by code point.
  const bool unicode = quote == '"' && (raw[0] == 'U' || raw[0] == 'u') && raw.size() >= 4 && raw[1] == '&';
  const std::size_t open = unicode ? 2 : 0;
  char close = quote == '[' ? ']' : quote;
  std::string inner = raw.substr(open + 1, raw.size() - open - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (unicode && inner[i] == '\\') {
      if (i + 1 < inner.size() && inner[i + 1] == '\\') {
        out.push_back('\\');
        ++i;
        continue;
      }
      const bool wide = i + 1 < inner.size() && inner[i + 1] == '+';
      const std::size_t digits = wide ? 6 : 4;
      const std::size_t from = i + (wide ? 2 : 1);
      if (from + digits <= inner.size() &&
          std::all_of(inner.begin() + static_cast<std::ptrdiff_t>(from),
                      inner.begin() + static_cast<std::ptrdiff_t>(from + digits),
                      [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
        const auto code = static_cast<char32_t>(std::stoul(inner.substr(from, digits), nullptr, 16));
        if (code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
          qv::text::append_utf8(out, code);
          i = from + digits - 1;
          continue;
        }
      }
      // Not an escape the server would take: kept as written.
    }
    out.push_back(inner[i]);
    if (inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return out;
}

namespace detail {

bool reserved(std::string_view w) {
  static constexpr std::string_view kReserved[] = {
      "ALL",     "AND",      "ANTI",     "ANY",     "APPLY",     "AS",     "ASC",      "ASOF",          "BETWEEN",
      "BY",      "CLUSTER",  "COLLATE",  "CONNECT", "CROSS",     "DESC",   "DISTINCT", "DISTRIBUTE",    "ELSE",
      "END",     "ESCAPE",   "EXCEPT",   "FETCH",   "FILTER",    "FINAL",  "FOR",      "FORMAT",        "FROM",
      "FULL",    "GLOB",     "GLOBAL",   "GROUP",   "HAVING",    "ILIKE",  "IN",       "INNER",         "INTERSECT",
      "INTO",    "IS",       "JOIN",     "LATERAL", "LEFT",      "LIKE",   "LIMIT",    "LOCK",          "MINUS",
      "NATURAL", "NOT",      "NULLS",    "OFFSET",  "ON",        "OR",     "ORDER",    "OUTER",         "OVER",
      "PIVOT",   "PREWHERE", "QUALIFY",  "REGEXP",  "RETURNING", "RIGHT",  "RLIKE",    "SAMPLE",        "SELECT",
      "SEMI",    "SET",      "SETTINGS", "SIMILAR", "SOME",      "SORT",   "START",    "STRAIGHT_JOIN", "TABLESAMPLE",
      "THEN",    "TOP",      "UNION",    "UNPIVOT", "USING",     "VALUES", "WHEN",     "WHERE",         "WINDOW",
      "WITH",    "WITHIN"};
  std::string up = ascii_upper(w);
  for (auto r : kReserved)
    if (r == up) return true;
  return false;
}

bool core_reserved(std::string_view w) {
  static constexpr std::string_view kCore[] = {
      "AND",   "AS",     "BETWEEN", "BY",    "CROSS",   "DISTINCT", "ELSE",   "END",   "EXCEPT",    "FETCH",
      "FOR",   "FROM",   "FULL",    "GROUP", "HAVING",  "ILIKE",    "IN",     "INNER", "INTERSECT", "INTO",
      "IS",    "JOIN",   "LIKE",    "LIMIT", "NATURAL", "NOT",      "OFFSET", "ON",    "OR",        "ORDER",
      "OUTER", "SELECT", "THEN",    "UNION", "USING",   "VALUES",   "WHEN",   "WHERE", "WITH"};
  std::string up = ascii_upper(w);
  for (auto r : kCore)
    if (r == up) return true;
  return false;
}

bool clause_stop(std::string_view up) {
  return in_list(up,
                 {"FROM",     "WHERE",   "GROUP", "HAVING",  "WINDOW",     "QUALIFY", "ORDER",    "LIMIT",  "OFFSET",
                  "FETCH",    "FOR",     "UNION", "EXCEPT",  "INTERSECT",  "MINUS",   "SETTINGS", "FORMAT", "INTO",
                  "PREWHERE", "CONNECT", "START", "CLUSTER", "DISTRIBUTE", "SORT",    "LOCK"});
}

std::optional<Parser> make_parser(Dialect d, std::string_view text) {
  std::vector<Token> all;
  if (tokenize(d, text, all)) return std::nullopt;
  return parser_over(d, text, all, 0, text.size());
}

Parser parser_over(Dialect d, std::string_view text, const std::vector<Token>& all, std::uint64_t from,
                   std::uint64_t to) {
  Parser p{d, text, {}};
  p.toks.reserve(all.size());
  for (const auto& t : all)
    if (!t.is_trivia() && t.start >= from && t.end <= to) p.toks.push_back(t);
  return p;
}

std::optional<std::vector<Statement>> parse_token_range(Dialect d, std::string_view text,
                                                        const std::vector<Token>& toks, std::uint64_t from,
                                                        std::uint64_t to) {
  Parser p = parser_over(d, text, toks, from, to);
  try {
    return p.parse_all();
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

}  // namespace detail

using detail::make_parser;
using detail::ParseError;

std::optional<std::vector<Statement>> parse_statements(Dialect d, std::string_view text) {
  auto p = make_parser(d, text);
  if (!p) return std::nullopt;
  try {
    return p->parse_all();
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

std::optional<Query> parse_query(Dialect d, std::string_view text) {
  auto stmts = parse_statements(d, text);
  if (!stmts || stmts->size() != 1 || (*stmts)[0].kind != Statement::Kind::Query) return std::nullopt;
  return std::move(*(*stmts)[0].query);
}

std::optional<Expr> parse_expression(Dialect d, std::string_view text) {
  auto p = make_parser(d, text);
  if (!p) return std::nullopt;
  try {
    Expr e = p->parse_expr();
    if (!p->at_end()) return std::nullopt;
    return e;
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

std::optional<std::vector<OrderItem>> parse_order_items(Dialect d, std::string_view text) {
  auto p = make_parser(d, text);
  if (!p) return std::nullopt;
  try {
    auto items = p->order_items();
    if (!p->at_end()) return std::nullopt;
    return items;
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

}  // namespace qv::sqltext
