// The parser's state and its cursor over the tokens of one text, shared by
// the files that each hold one part of the grammar:
//   parser.cpp            names and reserved words, the entry points
//   parse_expression.cpp  expressions, function calls, type names
//   parse_query.cpp       queries, SELECT and its FROM clause
//   parse_statement.cpp   statements, EXPLAIN, ALTER TABLE
// A parse failure is the exception ParseError, thrown from any depth and
// caught at the entry points; it never leaves the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/sqltext/ast.h"
#include "qv/sqltext/tokens.h"

namespace qv::sqltext::detail {

struct ParseError {};

inline bool in_list(std::string_view up, std::initializer_list<std::string_view> l) {
  return std::find(l.begin(), l.end(), up) != l.end();
}

// Words that never stand as an implicit alias or start an expression.
bool reserved(std::string_view w);
// Words that never stand as a name at all (an expression's start, a name
// after AS, a relation). The longer list above also keeps a word from being
// read as an implicit alias, so everyday column names such as start, format
// or filter still read as names where a name is expected.
bool core_reserved(std::string_view w);
// Clause words at which a kept-whole clause of a SELECT or query ends.
bool clause_stop(std::string_view up);

// The name a Word or QuotedName token writes; U&"..." is a double-quoted name.
inline Ident name_of(const Token& t, std::string_view tx) {
  if (t.kind != TokenKind::QuotedName) return Ident{std::string(tx), 0};
  char q = tx[0];
  if (q == 'U' || q == 'u') q = '"';
  return Ident{std::string(tx), q};
}

struct Parser {
  Dialect d;
  std::string_view src;
  std::vector<Token> toks;
  std::size_t i = 0;
  int depth = 0;
  int operators = 0;

  int expr_depth = 0;

  // Nesting bounds: 50 levels of expressions (the expression parser's own
  // limit), 250 levels of anything (queries, joins, expressions) in all.
  struct Guard {
    Parser& p;
    bool expr;
    explicit Guard(Parser& pp, bool is_expr = false) : p(pp), expr(is_expr) {
      ++p.depth;
      if (expr) ++p.expr_depth;
      if (p.depth > 250 || p.expr_depth > 50) {
        unwind();
        throw ParseError{};
      }
    }
    void unwind() {
      --p.depth;
      if (expr) --p.expr_depth;
    }
    ~Guard() { unwind(); }
  };

  [[noreturn]] static void fail() { throw ParseError{}; }

  const Token* peek(std::size_t k = 0) const { return i + k < toks.size() ? &toks[i + k] : nullptr; }
  std::string_view text(const Token& t) const { return src.substr(t.start, t.end - t.start); }
  bool at_end() const { return i >= toks.size(); }
  bool is(TokenKind k, std::size_t off = 0) const {
    const Token* t = peek(off);
    return t && t->kind == k;
  }
  bool is_op(std::string_view op, std::size_t off = 0) const {
    const Token* t = peek(off);
    return t && (t->kind == TokenKind::Operator || t->kind == TokenKind::Slash) && text(*t) == op;
  }
  bool kw(std::string_view w, std::size_t off = 0) const {
    const Token* t = peek(off);
    return t && t->kind == TokenKind::Word && iequals(text(*t), w);
  }
  std::string upper_word(std::size_t off = 0) const {
    const Token* t = peek(off);
    if (!t || t->kind != TokenKind::Word) return {};
    return ascii_upper(text(*t));
  }
  bool accept_kw(std::string_view w) {
    if (kw(w)) {
      ++i;
      return true;
    }
    return false;
  }
  void expect_kw(std::string_view w) {
    if (!accept_kw(w)) fail();
  }
  void expect(TokenKind k) {
    if (!is(k)) fail();
    ++i;
  }
  bool stmt_end() const { return at_end() || is(TokenKind::Semicolon); }

  std::string canon(const Token& t) const {
    if (t.kind == TokenKind::Word && t.keyword) return ascii_upper(text(t));
    return std::string(text(t));
  }

  bool starts_query(std::size_t off = 0) const { return kw("SELECT", off) || kw("WITH", off) || kw("VALUES", off); }

  // Copies a parenthesised group (current token "(") through its match.
  void collect_group(Opaque& out) {
    if (!is(TokenKind::LParen)) fail();
    int level = 0;
    do {
      if (at_end()) fail();
      const Token& t = toks[i];
      if (t.kind == TokenKind::LParen) ++level;
      if (t.kind == TokenKind::RParen) --level;
      if (t.kind == TokenKind::Semicolon) fail();
      out.push_back(canon(t));
      ++i;
    } while (level > 0);
  }

  // Copies tokens until the statement ends, an unmatched ")" or (at level 0)
  // a word for which `stop` answers true.
  template <class Stop>
  void collect_until(Opaque& out, Stop stop, bool* saw_where = nullptr) {
    int level = 0;
    while (!at_end()) {
      const Token& t = toks[i];
      if (t.kind == TokenKind::Semicolon) break;
      if (t.kind == TokenKind::RParen) {
        if (level == 0) break;
        --level;
      } else if (t.kind == TokenKind::LParen) {
        ++level;
      } else if (level == 0 && t.kind == TokenKind::Word) {
        std::string up = ascii_upper(text(t));
        if (stop(up)) break;
        if (saw_where && up == "WHERE") *saw_where = true;
      }
      out.push_back(canon(t));
      ++i;
    }
  }
  void collect_rest(Opaque& out, bool* saw_where = nullptr) {
    collect_until(
        out, [](const std::string&) { return false; }, saw_where);
  }

  Ident ident() {
    const Token* t = peek();
    if (!t) fail();
    if (t->kind == TokenKind::QuotedName) {
      ++i;
      return name_of(*t, text(*t));
    }
    if (t->kind == TokenKind::Word && !core_reserved(text(*t))) {
      ++i;
      return Ident{std::string(text(*t)), 0};
    }
    fail();
  }
  bool at_ident() const { return at_ident_at(0); }
  ObjectName object_name() {
    ObjectName n;
    n.push_back(ident());
    while (is(TokenKind::Period) && peek(1) &&
           (peek(1)->kind == TokenKind::Word || peek(1)->kind == TokenKind::QuotedName)) {
      ++i;
      const Token& t = toks[i];
      std::string_view tx = text(t);
      n.push_back(name_of(t, tx));
      ++i;
    }
    return n;
  }
  std::optional<Ident> alias() {
    if (accept_kw("AS")) return ident();
    if (at_ident()) return ident();
    return std::nullopt;
  }
  bool at_ident_at(std::size_t off) const {
    const Token* t = peek(off);
    return t && (t->kind == TokenKind::QuotedName || (t->kind == TokenKind::Word && !reserved(text(*t))));
  }

  static Expr make(Expr::Kind k) {
    Expr e;
    e.kind = k;
    return e;
  }

  // ---- Expressions (parse_expression.cpp) -----------------------------------

  int infix_prec() const;
  std::string type_text();
  Expr parse_expr(int min_prec = 0);
  Expr parse_infix(Expr left, int p);
  Expr parse_function(ObjectName name);
  Expr finish_function(Expr e);
  Expr parse_prefix();

  // ---- Queries (parse_query.cpp) --------------------------------------------

  Box<Statement> cte_body();
  Statement parse_dml();
  Query parse_query();
  std::vector<OrderItem> order_items();
  SetExpr parse_set_expr(int min_prec);
  SetExpr parse_set_term();
  Select parse_select();
  FromItem from_item();
  TableFactor table_factor();

  // ---- Statements (parse_statement.cpp) -------------------------------------

  Statement parse_statement();
  Statement parse_explain();
  Statement parse_alter_table();
  std::vector<Statement> parse_all();
};

// The parser over the significant tokens of `text`; none when the text does
// not tokenize.
std::optional<Parser> make_parser(Dialect d, std::string_view text);
// The parser over the significant tokens of `all` that lie within [from, to)
// of `text`, tokens already made.
Parser parser_over(Dialect d, std::string_view text, const std::vector<Token>& all, std::uint64_t from,
                   std::uint64_t to);

}  // namespace qv::sqltext::detail
