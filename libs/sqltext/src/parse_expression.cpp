// Expressions: precedence climbing over the infix operators, the prefix
// forms (literals, parameters, CASE, CAST, subqueries, names and function
// calls), and the type names of a cast.
#include <string>

#include "parser.h"

namespace qv::sqltext::detail {

int Parser::infix_prec() const {
  const Token* t = peek();
  if (!t) return 0;
  if (t->kind == TokenKind::Word) {
    std::string up = ascii_upper(text(*t));
    if (up == "OR") return 1;
    if (up == "AND") return 2;
    if (up == "NOT") {
      std::string nx = upper_word(1);
      if (in_list(nx, {"IN", "LIKE", "ILIKE", "BETWEEN", "SIMILAR", "REGEXP", "RLIKE", "GLOB"})) return 4;
      return 0;
    }
    if (in_list(up, {"IS", "IN", "LIKE", "ILIKE", "BETWEEN", "SIMILAR", "REGEXP", "RLIKE", "GLOB"})) return 4;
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

std::string Parser::type_text() {
  std::string out;
  ObjectName n = object_name();
  for (std::size_t k = 0; k < n.size(); ++k) {
    if (k) out += ".";
    out += n[k].quote ? n[k].raw : ascii_upper(n[k].raw);
  }
  std::string up = ascii_upper(out);
  if (up == "DOUBLE" && accept_kw("PRECISION")) out += " PRECISION";
  if ((up == "CHARACTER" || up == "CHAR" || up == "BIT") && accept_kw("VARYING")) out += " VARYING";
  if ((up == "TIMESTAMP" || up == "TIME") && (kw("WITH") || kw("WITHOUT")) && kw("TIME", 1) && kw("ZONE", 2)) {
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
  while (is_op("[")) {
    ++i;
    out += "[";
    if (is(TokenKind::Number)) out += std::string(text(toks[i++]));
    if (!is_op("]")) fail();
    ++i;
    out += "]";
  }
  return out;
}

Expr Parser::parse_expr(int min_prec) {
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

Expr Parser::parse_infix(Expr left, int p) {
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
      if (!n || (n->kind != TokenKind::Word && n->kind != TokenKind::QuotedName && n->kind != TokenKind::String))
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

Expr Parser::parse_function(ObjectName name) {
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

Expr Parser::finish_function(Expr e) {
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

Expr Parser::parse_prefix() {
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
    case TokenKind::Word: break;
    default: fail();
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
      while (in_list(upper_word(), {"YEAR", "YEARS", "MONTH", "MONTHS", "DAY", "DAYS", "HOUR", "HOURS", "MINUTE",
                                    "MINUTES", "SECOND", "SECONDS", "WEEK", "WEEKS", "TO"})) {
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

}  // namespace qv::sqltext::detail
