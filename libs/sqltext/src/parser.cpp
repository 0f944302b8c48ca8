// Recursive-descent parser of the query and expression grammar the text tools
// need. It is deliberately strict about queries and expressions, and keeps
// every other statement whole (its tokens) after recognising its kind by the
// leading words. Nesting deeper than 50 levels is a parse failure.
#include <algorithm>
#include <cctype>
#include <string>
#include <initializer_list>

#include "qv/core/text_util.h"
#include "qv/sqltext/ast.h"
#include "qv/sqltext/tokens.h"

namespace qv::sqltext {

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

namespace {

// The name a Word or QuotedName token writes; U&"..." is a double-quoted name.
Ident name_of(const Token& t, std::string_view tx) {
  if (t.kind != TokenKind::QuotedName) return Ident{std::string(tx), 0};
  char q = tx[0];
  if (q == 'U' || q == 'u') q = '"';
  return Ident{std::string(tx), q};
}

struct ParseError {};

bool in_list(std::string_view up, std::initializer_list<std::string_view> l) {
  return std::find(l.begin(), l.end(), up) != l.end();
}

// Words that never stand as an implicit alias or start an expression.
bool reserved(std::string_view w) {
  static constexpr std::string_view kReserved[] = {
      "ALL", "AND", "ANTI", "ANY", "APPLY", "AS", "ASC", "ASOF", "BETWEEN", "BY", "CLUSTER",
      "COLLATE", "CONNECT", "CROSS", "DESC", "DISTINCT", "DISTRIBUTE", "ELSE", "END", "ESCAPE",
      "EXCEPT", "FETCH", "FILTER", "FINAL", "FOR", "FORMAT", "FROM", "FULL", "GLOB", "GLOBAL",
      "GROUP", "HAVING", "ILIKE", "IN", "INNER", "INTERSECT", "INTO", "IS", "JOIN", "LATERAL",
      "LEFT", "LIKE", "LIMIT", "LOCK", "MINUS", "NATURAL", "NOT", "NULLS", "OFFSET", "ON",
      "OR", "ORDER", "OUTER", "OVER", "PIVOT", "PREWHERE", "QUALIFY", "REGEXP", "RETURNING",
      "RIGHT", "RLIKE", "SAMPLE", "SELECT", "SEMI", "SET", "SETTINGS", "SIMILAR", "SOME",
      "SORT", "START", "STRAIGHT_JOIN", "TABLESAMPLE", "THEN", "TOP", "UNION", "UNPIVOT",
      "USING", "VALUES", "WHEN", "WHERE", "WINDOW", "WITH", "WITHIN"};
  std::string up = ascii_upper(w);
  for (auto r : kReserved)
    if (r == up) return true;
  return false;
}

// Words that never stand as a name at all (an expression's start, a name
// after AS, a relation). The longer list above also keeps a word from being
// read as an implicit alias, so everyday column names such as start, format
// or filter still read as names where a name is expected.
bool core_reserved(std::string_view w) {
  static constexpr std::string_view kCore[] = {
      "AND", "AS", "BETWEEN", "BY", "CROSS", "DISTINCT", "ELSE", "END", "EXCEPT", "FETCH", "FOR",
      "FROM", "FULL", "GROUP", "HAVING", "ILIKE", "IN", "INNER", "INTERSECT", "INTO", "IS", "JOIN",
      "LIKE", "LIMIT", "NATURAL", "NOT", "OFFSET", "ON", "OR", "ORDER", "OUTER", "SELECT", "THEN",
      "UNION", "USING", "VALUES", "WHEN", "WHERE", "WITH"};
  std::string up = ascii_upper(w);
  for (auto r : kCore)
    if (r == up) return true;
  return false;
}

// Clause words at which a kept-whole clause of a SELECT or query ends.
bool clause_stop(std::string_view up) {
  return in_list(up, {"FROM", "WHERE", "GROUP", "HAVING", "WINDOW", "QUALIFY", "ORDER", "LIMIT",
                      "OFFSET", "FETCH", "FOR", "UNION", "EXCEPT", "INTERSECT", "MINUS",
                      "SETTINGS", "FORMAT", "INTO", "PREWHERE", "CONNECT", "START", "CLUSTER",
                      "DISTRIBUTE", "SORT", "LOCK"});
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

  const Token* peek(std::size_t k = 0) const {
    return i + k < toks.size() ? &toks[i + k] : nullptr;
  }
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

  bool starts_query(std::size_t off = 0) const {
    return kw("SELECT", off) || kw("WITH", off) || kw("VALUES", off);
  }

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
    collect_until(out, [](const std::string&) { return false; }, saw_where);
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
  bool at_ident() const {
    const Token* t = peek();
    return t && (t->kind == TokenKind::QuotedName ||
                 (t->kind == TokenKind::Word && !reserved(text(*t))));
  }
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

  // ---- Expressions -----------------------------------------------------------

  int infix_prec() const {
    const Token* t = peek();
    if (!t) return 0;
    if (t->kind == TokenKind::Word) {
      std::string up = ascii_upper(text(*t));
      if (up == "OR") return 1;
      if (up == "AND") return 2;
      if (up == "NOT") {
        std::string nx = upper_word(1);
        if (in_list(nx, {"IN", "LIKE", "ILIKE", "BETWEEN", "SIMILAR", "REGEXP", "RLIKE", "GLOB"}))
          return 4;
        return 0;
      }
      if (in_list(up, {"IS", "IN", "LIKE", "ILIKE", "BETWEEN", "SIMILAR", "REGEXP", "RLIKE", "GLOB"}))
        return 4;
      if (up == "COLLATE") return 8;
      return 0;
    }
    if (t->kind == TokenKind::Slash) return 7;
    if (t->kind != TokenKind::Operator) return 0;
    std::string_view op = text(*t);
    if (op == "::") return 10;
    if (op == "[") return 10;
    if (op == "]") return 0;
    if (in_list(op, {"=", "<", ">", "<=", ">=", "<>", "!=", "==", "<=>"})) return 4;
    if (op == "+" || op == "-" || op == "||") return 6;
    if (op == "*" || op == "%") return 7;
    if (op == ":=") return 0;
    return 5;
  }

  std::string type_text() {
    std::string out;
    ObjectName n = object_name();
    for (std::size_t k = 0; k < n.size(); ++k) {
      if (k) out += ".";
      out += n[k].quote ? n[k].raw : ascii_upper(n[k].raw);
    }
    std::string up = ascii_upper(out);
    if (up == "DOUBLE" && accept_kw("PRECISION")) out += " PRECISION";
    if ((up == "CHARACTER" || up == "CHAR" || up == "BIT") && accept_kw("VARYING")) out += " VARYING";
    if ((up == "TIMESTAMP" || up == "TIME") && (kw("WITH") || kw("WITHOUT")) && kw("TIME", 1) &&
        kw("ZONE", 2)) {
      out += " " + upper_word() + " TIME ZONE";
      i += 3;
    }
    if (is(TokenKind::LParen)) {
      Opaque g;
      collect_group(g);
      for (auto& s : g) {
        out += s;
        if (s == ",") out += " ";
      }
    }
    while (is_op("[") ) {
      ++i;
      out += "[";
      if (is(TokenKind::Number)) out += std::string(text(toks[i++]));
      if (!is_op("]")) fail();
      ++i;
      out += "]";
    }
    return out;
  }

  Expr parse_expr(int min_prec = 0) {
    Guard g(*this, true);
    Expr left = parse_prefix();
    while (true) {
      int p = infix_prec();
      if (p == 0 || p <= min_prec) break;
      // Operator chains build left-deep trees; bound them so that walking
      // and freeing a tree never runs deep on the stack.
      if (++operators > 10000) fail();
      left = parse_infix(std::move(left), p);
    }
    return left;
  }

  static Expr make(Expr::Kind k) {
    Expr e;
    e.kind = k;
    return e;
  }

  Expr parse_infix(Expr left, int p) {
    const Token& t = toks[i];
    if (t.kind == TokenKind::Word) {
      std::string up = ascii_upper(text(t));
      ++i;
      if (up == "OR" || up == "AND") {
        Expr e = make(Expr::Kind::Binary);
        e.op = up;
        e.args.push_back(std::move(left));
        e.args.push_back(parse_expr(p));
        return e;
      }
      if (up == "COLLATE") {
        Expr e = make(Expr::Kind::Collate);
        const Token* n = peek();
        if (!n || (n->kind != TokenKind::Word && n->kind != TokenKind::QuotedName &&
                   n->kind != TokenKind::String))
          fail();
        e.text = std::string(text(*n));
        ++i;
        e.args.push_back(std::move(left));
        return e;
      }
      bool neg = false;
      if (up == "NOT") {
        neg = true;
        up = upper_word();
        ++i;
      }
      if (up == "IS") {
        Expr e = make(Expr::Kind::Is);
        e.args.push_back(std::move(left));
        if (accept_kw("NOT")) e.negated = true;
        if (kw("DISTINCT")) {
          ++i;
          expect_kw("FROM");
          e.text = "DISTINCT FROM";
          e.args.push_back(parse_expr(4));
          return e;
        }
        std::string w = upper_word();
        if (!in_list(w, {"NULL", "TRUE", "FALSE", "UNKNOWN"})) fail();
        ++i;
        e.text = w;
        return e;
      }
      if (up == "IN") {
        expect(TokenKind::LParen);
        if (starts_query()) {
          Expr e = make(Expr::Kind::InQuery);
          e.negated = neg;
          e.args.push_back(std::move(left));
          e.query = parse_query();
          expect(TokenKind::RParen);
          return e;
        }
        Expr e = make(Expr::Kind::InList);
        e.negated = neg;
        e.args.push_back(std::move(left));
        do {
          e.args.push_back(parse_expr());
        } while (is(TokenKind::Comma) && (++i, true));
        expect(TokenKind::RParen);
        return e;
      }
      if (up == "BETWEEN") {
        Expr e = make(Expr::Kind::Between);
        e.negated = neg;
        e.args.push_back(std::move(left));
        e.args.push_back(parse_expr(5));
        expect_kw("AND");
        e.args.push_back(parse_expr(5));
        return e;
      }
      if (in_list(up, {"LIKE", "ILIKE", "SIMILAR", "REGEXP", "RLIKE", "GLOB"})) {
        Expr e = make(Expr::Kind::Like);
        e.negated = neg;
        e.op = up;
        if (up == "SIMILAR") {
          expect_kw("TO");
          e.op = "SIMILAR TO";
        }
        e.args.push_back(std::move(left));
        e.args.push_back(parse_expr(4));
        if (accept_kw("ESCAPE")) e.args.push_back(parse_expr(5));
        return e;
      }
      fail();
    }
    std::string op(text(t));
    ++i;
    if (op == "::") {
      Expr e = make(Expr::Kind::Cast);
      e.op = "::";
      e.args.push_back(std::move(left));
      e.text = type_text();
      return e;
    }
    if (op == "[") {
      Expr e = make(Expr::Kind::Binary);
      e.op = "[]";
      e.args.push_back(std::move(left));
      e.args.push_back(parse_expr());
      if (!is_op("]")) fail();
      ++i;
      return e;
    }
    Expr e = make(Expr::Kind::Binary);
    e.op = op;
    e.args.push_back(std::move(left));
    e.args.push_back(parse_expr(p));
    return e;
  }

  Expr parse_function(ObjectName name) {
    Expr e = make(Expr::Kind::Function);
    e.name = name;
    std::size_t save = i;
    try {
      expect(TokenKind::LParen);
      if (!is(TokenKind::RParen)) {
        if (accept_kw("DISTINCT")) e.distinct = true;
        else if (accept_kw("ALL")) e.op = "ALL";
        if (is_op("*") && is(TokenKind::RParen, 1)) {
          ++i;
          e.args.push_back(make(Expr::Kind::Wildcard));
        } else if (starts_query()) {
          Expr s = make(Expr::Kind::Subquery);
          s.query = parse_query();
          e.args.push_back(std::move(s));
        } else {
          do {
            e.args.push_back(parse_expr());
          } while (is(TokenKind::Comma) && (++i, true));
        }
        if (kw("ORDER")) {
          Opaque inner;
          collect_rest(inner);
          e.text.clear();
          for (auto& s : inner) e.text += (e.text.empty() ? "" : " ") + s;
        }
      }
      expect(TokenKind::RParen);
    } catch (const ParseError&) {
      // Special argument forms (EXTRACT(x FROM y), TRIM(BOTH ...)): kept whole.
      i = save;
      e = make(Expr::Kind::Function);
      e.name = std::move(name);
      e.op = "ARGS";
      Opaque g;
      collect_group(g);
      e.text = render_opaque(g);
      return finish_function(std::move(e));
    }
    return finish_function(std::move(e));
  }

  Expr finish_function(Expr e) {
    while (true) {
      if (kw("FILTER") && is(TokenKind::LParen, 1)) {
        e.tail.push_back("FILTER");
        ++i;
        collect_group(e.tail);
      } else if (kw("WITHIN") && kw("GROUP", 1)) {
        e.tail.push_back("WITHIN");
        e.tail.push_back("GROUP");
        i += 2;
        collect_group(e.tail);
      } else if ((kw("IGNORE") || kw("RESPECT")) && kw("NULLS", 1)) {
        e.tail.push_back(upper_word());
        e.tail.push_back("NULLS");
        i += 2;
      } else if (kw("OVER")) {
        e.tail.push_back("OVER");
        ++i;
        if (is(TokenKind::LParen)) collect_group(e.tail);
        else e.tail.push_back(ident().raw);
      } else {
        break;
      }
    }
    return e;
  }

  Expr parse_prefix() {
    const Token* t = peek();
    if (!t) fail();
    switch (t->kind) {
      case TokenKind::Number:
      case TokenKind::String: {
        Expr e = make(Expr::Kind::Literal);
        e.text = std::string(text(*t));
        ++i;
        return e;
      }
      case TokenKind::Placeholder: {
        Expr e = make(Expr::Kind::Param);
        e.text = std::string(text(*t));
        ++i;
        return e;
      }
      case TokenKind::LParen: {
        if (starts_query(1) || (is(TokenKind::LParen, 1) && starts_query(2))) {
          std::size_t save = i;
          try {
            ++i;
            Expr e = make(Expr::Kind::Subquery);
            e.query = parse_query();
            expect(TokenKind::RParen);
            return e;
          } catch (const ParseError&) {
            if (starts_query(1)) throw;
            i = save;
          }
        }
        ++i;
        Expr first = parse_expr();
        if (is(TokenKind::Comma)) {
          Expr e = make(Expr::Kind::Tuple);
          e.args.push_back(std::move(first));
          while (is(TokenKind::Comma)) {
            ++i;
            e.args.push_back(parse_expr());
          }
          expect(TokenKind::RParen);
          return e;
        }
        expect(TokenKind::RParen);
        Expr e = make(Expr::Kind::Nested);
        e.args.push_back(std::move(first));
        return e;
      }
      case TokenKind::Operator: {
        std::string_view op = text(*t);
        if (op == "*") {
          ++i;
          return make(Expr::Kind::Wildcard);
        }
        if (op == "-" || op == "+" || op == "~") {
          ++i;
          Expr e = make(Expr::Kind::Unary);
          e.op = std::string(op);
          e.args.push_back(parse_expr(9));
          return e;
        }
        fail();
      }
      case TokenKind::QuotedName:
      case TokenKind::Word:
        break;
      default:
        fail();
    }
    if (t->kind == TokenKind::Word) {
      std::string up = ascii_upper(text(*t));
      if (up == "NULL" || up == "TRUE" || up == "FALSE") {
        ++i;
        Expr e = make(Expr::Kind::Literal);
        e.text = up;
        return e;
      }
      if (up == "NOT") {
        ++i;
        Expr e = make(Expr::Kind::Unary);
        e.op = "NOT";
        e.args.push_back(parse_expr(3));
        return e;
      }
      if (up == "EXISTS" && is(TokenKind::LParen, 1)) {
        i += 2;
        Expr e = make(Expr::Kind::Exists);
        e.query = parse_query();
        expect(TokenKind::RParen);
        return e;
      }
      if (up == "CASE") {
        ++i;
        Expr e = make(Expr::Kind::Case);
        if (!kw("WHEN")) {
          e.has_operand = true;
          e.args.push_back(parse_expr());
        }
        if (!kw("WHEN")) fail();
        while (accept_kw("WHEN")) {
          e.args.push_back(parse_expr());
          expect_kw("THEN");
          e.args.push_back(parse_expr());
        }
        if (accept_kw("ELSE")) {
          e.has_else = true;
          e.args.push_back(parse_expr());
        }
        expect_kw("END");
        return e;
      }
      if ((up == "CAST" || up == "TRY_CAST" || up == "SAFE_CAST") && is(TokenKind::LParen, 1)) {
        i += 2;
        Expr e = make(Expr::Kind::Cast);
        e.op = up;
        e.args.push_back(parse_expr());
        expect_kw("AS");
        e.text = type_text();
        expect(TokenKind::RParen);
        return e;
      }
      if (up == "INTERVAL" && (is(TokenKind::String, 1) || is(TokenKind::Number, 1))) {
        Expr e = make(Expr::Kind::TypedLiteral);
        e.op = up;
        i += 1;
        e.text = std::string(text(toks[i++]));
        while (in_list(upper_word(), {"YEAR", "YEARS", "MONTH", "MONTHS", "DAY", "DAYS", "HOUR",
                                      "HOURS", "MINUTE", "MINUTES", "SECOND", "SECONDS", "WEEK",
                                      "WEEKS", "TO"})) {
          e.text += " " + upper_word();
          ++i;
        }
        return e;
      }
      if (in_list(up, {"DATE", "TIME", "TIMESTAMP", "DATETIME"}) && is(TokenKind::String, 1)) {
        Expr e = make(Expr::Kind::TypedLiteral);
        e.op = up;
        e.text = std::string(text(toks[i + 1]));
        i += 2;
        return e;
      }
      if (core_reserved(up)) fail();
    }
    // A (dotted) name, a qualified wildcard, or a function call.
    ObjectName n;
    {
      const Token& first = toks[i];
      std::string_view tx = text(first);
      n.push_back(name_of(first, tx));
      ++i;
    }
    while (is(TokenKind::Period)) {
      const Token* nx = peek(1);
      if (nx && nx->kind == TokenKind::Operator && text(*nx) == "*") {
        i += 2;
        Expr e = make(Expr::Kind::QualifiedWildcard);
        e.name = std::move(n);
        return e;
      }
      if (!nx || (nx->kind != TokenKind::Word && nx->kind != TokenKind::QuotedName)) fail();
      std::string_view tx = text(*nx);
      n.push_back(name_of(*nx, tx));
      i += 2;
    }
    if (is(TokenKind::LParen)) return parse_function(std::move(n));
    Expr e = make(Expr::Kind::Name);
    e.name = std::move(n);
    return e;
  }

  // ---- Queries ---------------------------------------------------------------

  Box<Statement> cte_body() {
    Statement s;
    if (starts_query() || is(TokenKind::LParen)) {
      s.kind = Statement::Kind::Query;
      s.query = parse_query();
      return s;
    }
    std::string up = upper_word();
    if (in_list(up, {"INSERT", "UPDATE", "DELETE", "MERGE"})) return parse_dml();
    fail();
  }

  Statement parse_dml() {
    Statement s;
    std::string up = upper_word();
    s.kind = up == "INSERT" || up == "REPLACE" || up == "UPSERT" ? Statement::Kind::Insert
             : up == "UPDATE"                                     ? Statement::Kind::Update
             : up == "DELETE"                                     ? Statement::Kind::Delete
                                                                  : Statement::Kind::Merge;
    collect_rest(s.tokens, &s.has_where);
    if (s.tokens.size() < 2) fail();
    return s;
  }

  Query parse_query() {
    Guard g(*this);
    Query q;
    if (accept_kw("WITH")) {
      q.has_with = true;
      if (accept_kw("RECURSIVE")) q.recursive = true;
      do {
        Cte c;
        c.name = ident();
        if (is(TokenKind::LParen)) {
          ++i;
          do {
            c.columns.push_back(ident());
          } while (is(TokenKind::Comma) && (++i, true));
          expect(TokenKind::RParen);
        }
        expect_kw("AS");
        if (kw("NOT") && kw("MATERIALIZED", 1)) {
          i += 2;
          c.materialized = "NOT MATERIALIZED";
        } else if (accept_kw("MATERIALIZED")) {
          c.materialized = "MATERIALIZED";
        }
        expect(TokenKind::LParen);
        c.body = cte_body();
        expect(TokenKind::RParen);
        q.ctes.push_back(std::move(c));
      } while (is(TokenKind::Comma) && (++i, true));
      std::string up = upper_word();
      if (in_list(up, {"INSERT", "UPDATE", "DELETE", "MERGE"})) {
        q.body.kind = SetExpr::Kind::Statement;
        q.body.statement = parse_dml();
        return q;
      }
    }
    q.body = parse_set_expr(0);
    if (kw("ORDER") && kw("BY", 1)) {
      i += 2;
      q.order_by = order_items();
    }
    auto tail_stop = [](const std::string& up) {
      return in_list(up, {"LIMIT", "OFFSET", "FETCH", "FOR", "SETTINGS", "FORMAT", "LOCK", "UNION",
                          "EXCEPT", "INTERSECT", "ORDER", "MINUS"});
    };
    while (true) {
      std::string up = upper_word();
      Opaque* bin = nullptr;
      if (up == "LIMIT") bin = &q.limit;
      else if (up == "OFFSET") bin = &q.offset;
      else if (up == "FETCH") bin = &q.fetch;
      else if (up == "FOR") bin = in_list(upper_word(1), {"XML", "JSON", "BROWSE"}) ? &q.for_clause : &q.locks;
      else if (up == "LOCK" && kw("IN", 1)) bin = &q.locks;
      else if (up == "SETTINGS") bin = &q.settings;
      else if (up == "FORMAT") bin = &q.format;
      if (!bin) break;
      bin->push_back(up);
      ++i;
      std::size_t before = bin->size();
      collect_until(*bin, tail_stop);
      if (bin->size() == before) fail();
    }
    return q;
  }

  std::vector<OrderItem> order_items() {
    std::vector<OrderItem> items;
    do {
      OrderItem it;
      it.expr = parse_expr();
      if (accept_kw("ASC")) it.direction = "ASC";
      else if (accept_kw("DESC")) it.direction = "DESC";
      if (kw("NULLS")) {
        ++i;
        if (accept_kw("FIRST")) it.nulls = "NULLS FIRST";
        else if (accept_kw("LAST")) it.nulls = "NULLS LAST";
        else fail();
      }
      items.push_back(std::move(it));
    } while (is(TokenKind::Comma) && (++i, true));
    return items;
  }

  SetExpr parse_set_expr(int min_prec) {
    Guard g(*this);
    SetExpr left = parse_set_term();
    while (true) {
      std::string up = upper_word();
      int p = (up == "UNION" || up == "EXCEPT" || up == "MINUS") ? 1 : up == "INTERSECT" ? 2 : 0;
      if (p == 0 || p <= min_prec) break;
      if (++operators > 10000) fail();
      ++i;
      std::string op = up;
      if (accept_kw("ALL")) op += " ALL";
      else if (accept_kw("DISTINCT")) op += " DISTINCT";
      SetExpr right = parse_set_expr(p);
      SetExpr s;
      s.kind = SetExpr::Kind::SetOperation;
      s.op = op;
      s.left = std::move(left);
      s.right = std::move(right);
      left = std::move(s);
    }
    return left;
  }

  SetExpr parse_set_term() {
    SetExpr s;
    if (kw("SELECT")) {
      s.kind = SetExpr::Kind::Select;
      s.select = parse_select();
      return s;
    }
    if (accept_kw("VALUES")) {
      s.kind = SetExpr::Kind::Values;
      do {
        expect(TokenKind::LParen);
        std::vector<Expr> row;
        do {
          row.push_back(parse_expr());
        } while (is(TokenKind::Comma) && (++i, true));
        expect(TokenKind::RParen);
        s.rows.push_back(std::move(row));
      } while (is(TokenKind::Comma) && (++i, true));
      return s;
    }
    if (kw("TABLE") && at_ident_at(1)) {
      ++i;
      s.kind = SetExpr::Kind::Table;
      s.table = object_name();
      return s;
    }
    if (is(TokenKind::LParen)) {
      ++i;
      s.kind = SetExpr::Kind::Query;
      s.query = parse_query();
      expect(TokenKind::RParen);
      return s;
    }
    fail();
  }

  bool at_ident_at(std::size_t off) const {
    const Token* t = peek(off);
    return t && (t->kind == TokenKind::QuotedName ||
                 (t->kind == TokenKind::Word && !reserved(text(*t))));
  }

  Select parse_select() {
    Guard g(*this);
    expect_kw("SELECT");
    Select s;
    if (kw("DISTINCT")) {
      ++i;
      if (kw("ON") && is(TokenKind::LParen, 1)) {
        i += 2;
        s.distinct = "DISTINCT ON";
        do {
          s.distinct_on.push_back(parse_expr());
        } while (is(TokenKind::Comma) && (++i, true));
        expect(TokenKind::RParen);
      } else {
        s.distinct = "DISTINCT";
      }
    } else if (accept_kw("DISTINCTROW")) {
      s.distinct = "DISTINCT";
    } else if (accept_kw("ALL")) {
      s.distinct = "ALL";
    }
    if (kw("TOP")) {
      s.top.push_back("TOP");
      ++i;
      if (is(TokenKind::LParen)) collect_group(s.top);
      else if (is(TokenKind::Number)) s.top.push_back(std::string(text(toks[i++])));
      else fail();
      if (accept_kw("PERCENT")) s.top.push_back("PERCENT");
      if (kw("WITH") && kw("TIES", 1)) {
        i += 2;
        s.top.push_back("WITH");
        s.top.push_back("TIES");
      }
    }
    do {
      SelectItem it;
      it.expr = parse_expr();
      if (it.expr.kind == Expr::Kind::Wildcard || it.expr.kind == Expr::Kind::QualifiedWildcard) {
        // Wildcard options: * EXCLUDE (..), * REPLACE (..), * RENAME (..).
        while ((kw("EXCLUDE") || kw("REPLACE") || kw("RENAME") ||
                (kw("EXCEPT") && !starts_query(2) && !is(TokenKind::LParen, 2))) &&
               is(TokenKind::LParen, 1)) {
          it.expr.tail.push_back(upper_word());
          ++i;
          collect_group(it.expr.tail);
        }
      } else {
        it.alias = alias();
      }
      s.items.push_back(std::move(it));
    } while (is(TokenKind::Comma) && (++i, true));
    auto stop = [](const std::string& up) { return clause_stop(up); };
    if (kw("INTO")) {
      s.into.push_back("INTO");
      ++i;
      collect_until(s.into, stop);
      if (s.into.size() < 2) fail();
    }
    if (accept_kw("FROM")) {
      do {
        s.from.push_back(from_item());
      } while (is(TokenKind::Comma) && (++i, true));
    }
    auto clause = [&](Opaque& bin, std::initializer_list<std::string_view> words) {
      for (auto w : words) bin.push_back(std::string(w));
      i += words.size();
      std::size_t before = bin.size();
      collect_until(bin, stop);
      if (bin.size() == before) fail();
    };
    if (kw("PREWHERE")) clause(s.prewhere, {"PREWHERE"});
    if (accept_kw("WHERE")) s.where = parse_expr();
    if (kw("GROUP") && kw("BY", 1)) clause(s.group_by, {"GROUP", "BY"});
    if (kw("HAVING")) clause(s.having, {"HAVING"});
    if (kw("WINDOW")) clause(s.window, {"WINDOW"});
    if (kw("QUALIFY")) clause(s.qualify, {"QUALIFY"});
    while (true) {
      if (kw("CONNECT") && kw("BY", 1)) clause(s.connect_by, {"CONNECT", "BY"});
      else if (kw("START") && kw("WITH", 1)) clause(s.connect_by, {"START", "WITH"});
      else if ((kw("CLUSTER") || kw("DISTRIBUTE") || kw("SORT")) && kw("BY", 1)) {
        std::string w = upper_word();
        clause(s.cluster_by, {w == "CLUSTER" ? "CLUSTER" : w == "SORT" ? "SORT" : "DISTRIBUTE", "BY"});
      } else break;
    }
    return s;
  }

  FromItem from_item() {
    Guard g(*this);
    FromItem f;
    f.relation = table_factor();
    while (true) {
      std::size_t save = i;
      std::string op;
      while (in_list(upper_word(), {"NATURAL", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "CROSS",
                                    "SEMI", "ANTI", "ANY", "ALL", "ASOF", "GLOBAL"})) {
        op += upper_word() + " ";
        ++i;
      }
      if (kw("JOIN") || kw("STRAIGHT_JOIN") || (kw("APPLY") && !op.empty())) {
        op += upper_word();
        ++i;
      } else {
        i = save;
        break;
      }
      Join j;
      j.op = op;
      j.relation = table_factor();
      if (accept_kw("ON")) {
        j.constraint = "ON";
        j.on = parse_expr();
      } else if (accept_kw("USING")) {
        j.constraint = "USING";
        expect(TokenKind::LParen);
        do {
          j.using_columns.push_back(ident());
        } while (is(TokenKind::Comma) && (++i, true));
        expect(TokenKind::RParen);
      }
      f.joins.push_back(std::move(j));
    }
    return f;
  }

  TableFactor table_factor() {
    Guard g(*this);
    TableFactor t;
    if (accept_kw("LATERAL")) t.lateral = true;
    if (is(TokenKind::LParen)) {
      std::size_t save = i;
      bool parsed = false;
      if (starts_query(1) || is(TokenKind::LParen, 1)) {
        try {
          ++i;
          t.kind = TableFactor::Kind::Derived;
          t.query = parse_query();
          expect(TokenKind::RParen);
          parsed = true;
        } catch (const ParseError&) {
          if (starts_query(1)) throw;
          i = save;
        }
      }
      if (!parsed) {
        i = save + 1;
        t.kind = TableFactor::Kind::NestedJoin;
        t.nested = from_item();
        expect(TokenKind::RParen);
      }
    } else if (kw("UNNEST") && is(TokenKind::LParen, 1)) {
      t.kind = TableFactor::Kind::Other;
      t.other.push_back("UNNEST");
      ++i;
      collect_group(t.other);
    } else if (kw("TABLE") && is(TokenKind::LParen, 1)) {
      t.kind = TableFactor::Kind::Other;
      t.other.push_back("TABLE");
      ++i;
      collect_group(t.other);
    } else {
      t.name = object_name();
      if (is(TokenKind::LParen)) {
        t.kind = TableFactor::Kind::NamedCall;
        std::size_t save = i;
        try {
          ++i;
          if (!is(TokenKind::RParen)) {
            do {
              t.args.push_back(parse_expr());
            } while (is(TokenKind::Comma) && (++i, true));
          }
          expect(TokenKind::RParen);
        } catch (const ParseError&) {
          i = save;
          t.args.clear();
          t.kind = TableFactor::Kind::Other;
          // The name stays dotted: "s.f(...)" keeps its periods between parts.
          for (std::size_t k = 0; k < t.name.size(); ++k) {
            if (k) t.other.push_back(".");
            t.other.push_back(t.name[k].raw);
          }
          t.name.clear();
          collect_group(t.other);
        }
      }
    }
    if (accept_kw("FINAL")) t.hints.push_back("FINAL");
    if (auto a = alias()) {
      TableAlias ta;
      ta.name = *a;
      if (is(TokenKind::LParen) && at_ident_at(1)) {
        ++i;
        do {
          ta.columns.push_back(ident());
        } while (is(TokenKind::Comma) && (++i, true));
        expect(TokenKind::RParen);
      }
      t.alias = std::move(ta);
    }
    if (kw("WITH") && is(TokenKind::LParen, 1) && d == Dialect::Mssql) {
      t.hints.push_back("WITH");
      ++i;
      collect_group(t.hints);
    }
    return t;
  }

  // ---- Statements ------------------------------------------------------------

  Statement parse_statement() {
    Guard g(*this);
    Statement s;
    if (starts_query() || is(TokenKind::LParen) || (kw("TABLE") && at_ident_at(1))) {
      s.kind = Statement::Kind::Query;
      s.query = parse_query();
      return s;
    }
    std::string up = upper_word();
    if (up.empty()) fail();
    if (up == "INSERT" || up == "UPDATE" || up == "DELETE" || up == "MERGE" || up == "UPSERT" ||
        (up == "REPLACE" && (d == Dialect::Mysql || d == Dialect::Sqlite) && kw("INTO", 1)))
      return parse_dml();
    if (up == "EXPLAIN") return parse_explain();
    if (up == "ALTER" && kw("TABLE", 1)) return parse_alter_table();
    if (up == "TRUNCATE") {
      s.kind = Statement::Kind::Truncate;
      collect_rest(s.tokens);
      if (s.tokens.size() < 2) fail();
      return s;
    }
    if (up == "DROP") {
      std::string w = upper_word(1);
      if (w == "TEMPORARY" || w == "EXTERNAL") w = upper_word(2);
      if (in_list(w, {"TABLE", "VIEW", "MATERIALIZED", "INDEX", "SCHEMA", "DATABASE", "SEQUENCE",
                      "ROLE", "USER", "TYPE", "STAGE", "STREAM", "DICTIONARY"}))
        s.kind = Statement::Kind::Drop;
      else if (in_list(w, {"FUNCTION", "DOMAIN", "PROCEDURE"}))
        s.kind = Statement::Kind::DropRoutine;
      else
        s.kind = Statement::Kind::Other;
      collect_rest(s.tokens);
      if (s.tokens.size() < 3) fail();
      return s;
    }
    static constexpr std::string_view kOther[] = {
        "ABORT", "ALTER", "ANALYZE", "ANALYSE", "ATTACH", "BEGIN", "CALL", "CHECKPOINT", "CLOSE",
        "CLUSTER", "COMMENT", "COMMIT", "COPY", "CREATE", "DEALLOCATE", "DECLARE", "DENY",
        "DESC", "DESCRIBE", "DETACH", "DISCARD", "DO", "END", "EXEC", "EXECUTE", "EXPORT",
        "FETCH", "FLUSH", "GRANT", "IMPORT", "INSTALL", "KILL", "LISTEN", "LOAD", "LOCK", "MOVE",
        "NOTIFY", "OPTIMIZE", "PRAGMA", "PREPARE", "REFRESH", "REINDEX", "RELEASE", "RENAME",
        "RESET", "REVOKE", "ROLLBACK", "SAVEPOINT", "SET", "SHOW", "START", "SUMMARIZE", "SYSTEM",
        "UNLISTEN", "UNLOCK", "USE", "VACUUM", "PRINT", "WAITFOR", "DBCC", "PURGE", "FLASHBACK",
        "CHECK", "REPAIR", "UNDROP", "PUT", "GET", "LIST", "REMOVE", "WATCH", "EXCHANGE", "DROP"};
    for (auto w : kOther) {
      if (w == up) {
        s.kind = Statement::Kind::Other;
        collect_rest(s.tokens);
        return s;
      }
    }
    fail();
  }

  Statement parse_explain() {
    Statement s;
    s.kind = Statement::Kind::Explain;
    std::size_t start = i;
    ++i;
    if (is(TokenKind::LParen) && !starts_query(1) && !is(TokenKind::LParen, 1)) {
      // Option names are the first word of each comma-separated entry.
      i = start + 2;
      bool first_word = true;
      int level = 0;
      while (!at_end()) {
        const Token& t = toks[i];
        if (t.kind == TokenKind::LParen) ++level;
        if (t.kind == TokenKind::RParen) {
          if (level == 0) break;
          --level;
        }
        if (t.kind == TokenKind::Semicolon) fail();
        if (level == 0 && t.kind == TokenKind::Comma) {
          first_word = true;
        } else if (first_word) {
          if (t.kind != TokenKind::Word) fail();
          s.explain_options.push_back(ascii_upper(text(t)));
          first_word = false;
        }
        ++i;
      }
      expect(TokenKind::RParen);
      for (auto& o : s.explain_options)
        if (o == "ANALYZE" || o == "ANALYSE") s.analyze = true;
    } else {
      while (true) {
        std::string w = upper_word();
        if (w == "ANALYZE" || w == "ANALYSE") {
          s.analyze = true;
          ++i;
        } else if (in_list(w, {"VERBOSE", "EXTENDED", "PARTITIONS", "AST", "SYNTAX", "PIPELINE",
                               "ESTIMATE"})) {
          ++i;
        } else if (w == "QUERY" && kw("PLAN", 1)) {
          i += 2;
        } else if (w == "PLAN") {
          ++i;
          if (accept_kw("FOR")) break;
        } else if (w == "FORMAT") {
          ++i;
          if (is_op("=")) ++i;
          if (!is(TokenKind::Word)) fail();
          ++i;
        } else {
          break;
        }
      }
    }
    std::string up = upper_word();
    bool statement_follows =
        starts_query() || is(TokenKind::LParen) ||
        in_list(up, {"INSERT", "UPDATE", "DELETE", "MERGE", "EXPLAIN", "CREATE", "ALTER", "DROP",
                     "TRUNCATE", "REPLACE", "UPSERT", "EXECUTE", "DECLARE"});
    if (!statement_follows) {
      s = Statement{};
      s.kind = Statement::Kind::Other;
      i = start;
      collect_rest(s.tokens);
      return s;
    }
    s.explained = parse_statement();
    return s;
  }

  Statement parse_alter_table() {
    Statement s;
    s.kind = Statement::Kind::AlterTable;
    std::size_t start = i;
    i += 2;
    if (kw("IF") && kw("EXISTS", 1)) i += 2;
    accept_kw("ONLY");
    object_name();
    if (is_op("*")) ++i;
    bool op_start = true;
    int level = 0;
    while (!at_end() && !is(TokenKind::Semicolon)) {
      const Token& t = toks[i];
      if (t.kind == TokenKind::LParen) ++level;
      if (t.kind == TokenKind::RParen) {
        if (level == 0) break;
        --level;
      }
      if (level == 0 && t.kind == TokenKind::Comma) {
        op_start = true;
        ++i;
        continue;
      }
      if (op_start && t.kind == TokenKind::Word && iequals(text(t), "DROP")) {
        const Token* n = peek(1);
        if (n && n->kind == TokenKind::QuotedName) s.drops_column = true;
        if (n && n->kind == TokenKind::Word) {
          std::string w = ascii_upper(text(*n));
          if (w == "COLUMN") s.drops_column = true;
          else if (!in_list(w, {"CONSTRAINT", "INDEX", "KEY", "PRIMARY", "FOREIGN", "PARTITION",
                                "CHECK", "UNIQUE", "PROJECTION", "STATISTICS", "SUBPARTITION",
                                "PERIOD", "SYSTEM", "CONSTRAINTS", "TTL", "DEFAULT", "FULLTEXT",
                                "SPATIAL", "IF", "ROW", "EXPRESSION", "IDENTITY", "NOT"}))
            s.drops_column = true;
        }
      }
      op_start = false;
      ++i;
    }
    std::size_t end = i;
    i = start;
    collect_rest(s.tokens);
    if (i != end) fail();
    return s;
  }

  std::vector<Statement> parse_all() {
    std::vector<Statement> out;
    while (true) {
      while (is(TokenKind::Semicolon)) ++i;
      if (at_end()) break;
      out.push_back(parse_statement());
      if (!stmt_end()) fail();
    }
    return out;
  }
};

std::optional<Parser> make_parser(Dialect d, std::string_view text) {
  std::vector<Token> all;
  if (tokenize(d, text, all)) return std::nullopt;
  Parser p{d, text, {}};
  p.toks.reserve(all.size());
  for (const auto& t : all)
    if (!t.is_trivia()) p.toks.push_back(t);
  return p;
}

}  // namespace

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
