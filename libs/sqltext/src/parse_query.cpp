// Queries: WITH and its common table expressions, set operations, SELECT
// with its clauses, and the FROM clause's relations and joins. Clauses the
// text tools never look into are kept whole, as their tokens.
#include <string>

#include "parser.h"

namespace qv::sqltext::detail {

Box<Statement> Parser::cte_body() {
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

Statement Parser::parse_dml() {
  Statement s;
  std::string up = upper_word();
  s.kind = up == "INSERT" || up == "REPLACE" || up == "UPSERT" ? Statement::Kind::Insert
           : up == "UPDATE"                                    ? Statement::Kind::Update
           : up == "DELETE"                                    ? Statement::Kind::Delete
                                                               : Statement::Kind::Merge;
  collect_rest(s.tokens, &s.has_where);
  if (s.tokens.size() < 2) fail();
  return s;
}

Query Parser::parse_query() {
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
    return in_list(up, {"LIMIT", "OFFSET", "FETCH", "FOR", "SETTINGS", "FORMAT", "LOCK", "UNION", "EXCEPT", "INTERSECT",
                        "ORDER", "MINUS", "INTO"});
  };
  while (true) {
    std::string up = upper_word();
    Opaque* bin = nullptr;
    if (up == "LIMIT") bin = &q.limit;
    else if (up == "OFFSET") bin = &q.offset;
    else if (up == "FETCH") bin = &q.fetch;
    else if (up == "FOR") bin = in_list(upper_word(1), {"XML", "JSON", "BROWSE"}) ? &q.for_clause : &q.locks;
    else if (up == "LOCK" && kw("IN", 1)) bin = &q.locks;
    // MySQL takes INTO after the last clause as well (after LIMIT, a
    // locking clause, a parenthesised or combined query): a file or
    // variables written all the same.
    else if (up == "INTO") bin = &q.into;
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

std::vector<OrderItem> Parser::order_items() {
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

SetExpr Parser::parse_set_expr(int min_prec) {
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

SetExpr Parser::parse_set_term() {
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

Select Parser::parse_select() {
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

FromItem Parser::from_item() {
  Guard g(*this);
  FromItem f;
  f.relation = table_factor();
  while (true) {
    std::size_t save = i;
    std::string op;
    while (in_list(upper_word(), {"NATURAL", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "CROSS", "SEMI", "ANTI", "ANY",
                                  "ALL", "ASOF", "GLOBAL"})) {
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

TableFactor Parser::table_factor() {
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

}  // namespace qv::sqltext::detail
