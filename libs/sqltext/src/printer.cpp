// Renders trees back to SQL with upper-case keywords. Names, literals and
// function names are written as the person wrote them (their raw text), so a
// rendering keeps each grammar's quoting.
#include "qv/sqltext/ast.h"

namespace qv::sqltext {

namespace {

bool is_word_text(const std::string& s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s.back());
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '"' ||
         c == '`' || c == ']' || c >= 0x80;
}

bool opaque_keyword_takes_space(const std::string& s) {
  static constexpr std::string_view kw[] = {"IN",     "AND",  "OR",     "NOT",   "ON",     "AS",  "FROM",
                                            "EXISTS", "OVER", "FILTER", "USING", "VALUES", "ALL", "ANY",
                                            "WITH",   "BY",   "WHERE",  "GROUP", "TIES"};
  for (auto k : kw)
    if (s == k) return true;
  return false;
}

struct Printer {
  Dialect d;
  std::string out;

  void name(const ObjectName& n) {
    for (std::size_t k = 0; k < n.size(); ++k) {
      if (k) out += '.';
      out += n[k].raw;
    }
  }
  void opaque(const Opaque& o) { out += render_opaque(o); }
  void space_opaque(const Opaque& o) {
    if (o.empty()) return;
    out += ' ';
    opaque(o);
  }

  void expr_list(const std::vector<Expr>& es, std::size_t from = 0) {
    for (std::size_t k = from; k < es.size(); ++k) {
      if (k > from) out += ", ";
      expr(es[k]);
    }
  }

  void expr(const Expr& e) {
    using K = Expr::Kind;
    switch (e.kind) {
      case K::Name: name(e.name); break;
      case K::Wildcard:
        out += '*';
        space_opaque(e.tail);
        break;
      case K::QualifiedWildcard:
        name(e.name);
        out += ".*";
        space_opaque(e.tail);
        break;
      case K::Literal:
      case K::Param: out += e.text; break;
      case K::Unary: {
        out += e.op;
        Printer inner{d, {}};
        inner.expr(e.args[0]);
        if (e.op == "NOT" || (!inner.out.empty() && (inner.out[0] == '-' || inner.out[0] == '+'))) out += ' ';
        out += inner.out;
        break;
      }
      case K::Binary:
        expr(e.args[0]);
        if (e.op == "[]") {
          out += '[';
          expr(e.args[1]);
          out += ']';
        } else {
          out += ' ' + e.op + ' ';
          expr(e.args[1]);
        }
        break;
      case K::Is:
        expr(e.args[0]);
        out += e.negated ? " IS NOT " : " IS ";
        out += e.text;
        if (e.args.size() > 1) {
          out += ' ';
          expr(e.args[1]);
        }
        break;
      case K::Between:
        expr(e.args[0]);
        out += e.negated ? " NOT BETWEEN " : " BETWEEN ";
        expr(e.args[1]);
        out += " AND ";
        expr(e.args[2]);
        break;
      case K::InList:
        expr(e.args[0]);
        out += e.negated ? " NOT IN (" : " IN (";
        expr_list(e.args, 1);
        out += ')';
        break;
      case K::InQuery:
        expr(e.args[0]);
        out += e.negated ? " NOT IN (" : " IN (";
        query(*e.query);
        out += ')';
        break;
      case K::Like:
        expr(e.args[0]);
        out += e.negated ? " NOT " : " ";
        out += e.op + ' ';
        expr(e.args[1]);
        if (e.args.size() > 2) {
          out += " ESCAPE ";
          expr(e.args[2]);
        }
        break;
      case K::Function:
        name(e.name);
        if (e.op == "ARGS") {
          out += e.text;
        } else {
          out += '(';
          if (e.distinct) out += "DISTINCT ";
          if (e.op == "ALL") out += "ALL ";
          expr_list(e.args);
          if (!e.text.empty()) out += ' ' + e.text;
          out += ')';
        }
        space_opaque(e.tail);
        break;
      case K::Case: {
        out += "CASE";
        std::size_t k = 0;
        if (e.has_operand) {
          out += ' ';
          expr(e.args[k++]);
        }
        std::size_t whens_end = e.args.size() - (e.has_else ? 1 : 0);
        for (; k + 1 < whens_end + 1 && k < whens_end; k += 2) {
          out += " WHEN ";
          expr(e.args[k]);
          out += " THEN ";
          expr(e.args[k + 1]);
        }
        if (e.has_else) {
          out += " ELSE ";
          expr(e.args.back());
        }
        out += " END";
        break;
      }
      case K::Cast:
        if (e.op == "::") {
          expr(e.args[0]);
          out += "::" + e.text;
        } else {
          out += e.op + '(';
          expr(e.args[0]);
          out += " AS " + e.text + ')';
        }
        break;
      case K::Exists:
        out += "EXISTS (";
        query(*e.query);
        out += ')';
        break;
      case K::Subquery:
        out += '(';
        query(*e.query);
        out += ')';
        break;
      case K::Nested:
        out += '(';
        expr(e.args[0]);
        out += ')';
        break;
      case K::Tuple:
        out += '(';
        expr_list(e.args);
        out += ')';
        break;
      case K::TypedLiteral: out += e.op + ' ' + e.text; break;
      case K::Collate:
        expr(e.args[0]);
        out += " COLLATE " + e.text;
        break;
      case K::Opaque: opaque(e.tail); break;
    }
  }

  void table_factor(const TableFactor& t) {
    if (t.lateral) out += "LATERAL ";
    switch (t.kind) {
      case TableFactor::Kind::Named: name(t.name); break;
      case TableFactor::Kind::NamedCall:
        name(t.name);
        out += '(';
        expr_list(t.args);
        out += ')';
        break;
      case TableFactor::Kind::Derived:
        out += '(';
        query(*t.query);
        out += ')';
        break;
      case TableFactor::Kind::NestedJoin:
        out += '(';
        from_item(*t.nested);
        out += ')';
        break;
      case TableFactor::Kind::Other: opaque(t.other); break;
    }
    if (!t.hints.empty() && t.hints[0] == "FINAL") out += " FINAL";
    if (t.alias) {
      out += " AS " + t.alias->name.raw;
      if (!t.alias->columns.empty()) {
        out += " (";
        for (std::size_t k = 0; k < t.alias->columns.size(); ++k) {
          if (k) out += ", ";
          out += t.alias->columns[k].raw;
        }
        out += ')';
      }
    }
    if (!t.hints.empty() && t.hints[0] == "WITH") space_opaque(t.hints);
  }

  void from_item(const FromItem& f) {
    table_factor(f.relation);
    for (const auto& j : f.joins) {
      out += ' ' + j.op + ' ';
      table_factor(j.relation);
      if (j.constraint == "ON") {
        out += " ON ";
        expr(*j.on);
      } else if (j.constraint == "USING") {
        out += " USING (";
        for (std::size_t k = 0; k < j.using_columns.size(); ++k) {
          if (k) out += ", ";
          out += j.using_columns[k].raw;
        }
        out += ')';
      }
    }
  }

  void select(const Select& s) {
    out += "SELECT";
    if (s.distinct == "DISTINCT ON") {
      out += " DISTINCT ON (";
      expr_list(s.distinct_on);
      out += ')';
    } else if (!s.distinct.empty()) {
      out += ' ' + s.distinct;
    }
    space_opaque(s.top);
    out += ' ';
    for (std::size_t k = 0; k < s.items.size(); ++k) {
      if (k) out += ", ";
      expr(s.items[k].expr);
      if (s.items[k].alias) out += " AS " + s.items[k].alias->raw;
    }
    space_opaque(s.into);
    if (!s.from.empty()) {
      out += " FROM ";
      for (std::size_t k = 0; k < s.from.size(); ++k) {
        if (k) out += ", ";
        from_item(s.from[k]);
      }
    }
    space_opaque(s.prewhere);
    if (s.where) {
      out += " WHERE ";
      expr(*s.where);
    }
    space_opaque(s.group_by);
    space_opaque(s.having);
    space_opaque(s.window);
    space_opaque(s.qualify);
    space_opaque(s.connect_by);
    space_opaque(s.cluster_by);
  }

  void set_expr(const SetExpr& s) {
    switch (s.kind) {
      case SetExpr::Kind::Select: select(*s.select); break;
      case SetExpr::Kind::Query:
        out += '(';
        query(*s.query);
        out += ')';
        break;
      case SetExpr::Kind::SetOperation:
        set_expr(*s.left);
        out += ' ' + s.op + ' ';
        set_expr(*s.right);
        break;
      case SetExpr::Kind::Values:
        out += "VALUES ";
        for (std::size_t r = 0; r < s.rows.size(); ++r) {
          if (r) out += ", ";
          out += '(';
          expr_list(s.rows[r]);
          out += ')';
        }
        break;
      case SetExpr::Kind::Table:
        out += "TABLE ";
        name(s.table);
        break;
      case SetExpr::Kind::Statement: statement(*s.statement); break;
    }
  }

  void query(const Query& q) {
    if (q.has_with) {
      out += q.recursive ? "WITH RECURSIVE " : "WITH ";
      for (std::size_t k = 0; k < q.ctes.size(); ++k) {
        const Cte& c = q.ctes[k];
        if (k) out += ", ";
        out += c.name.raw;
        if (!c.columns.empty()) {
          out += " (";
          for (std::size_t m = 0; m < c.columns.size(); ++m) {
            if (m) out += ", ";
            out += c.columns[m].raw;
          }
          out += ')';
        }
        out += " AS ";
        if (!c.materialized.empty()) out += c.materialized + ' ';
        out += '(';
        statement(*c.body);
        out += ')';
      }
      out += ' ';
    }
    set_expr(q.body);
    if (!q.order_by.empty()) {
      out += " ORDER BY ";
      for (std::size_t k = 0; k < q.order_by.size(); ++k) {
        if (k) out += ", ";
        expr(q.order_by[k].expr);
        if (!q.order_by[k].direction.empty()) out += ' ' + q.order_by[k].direction;
        if (!q.order_by[k].nulls.empty()) out += ' ' + q.order_by[k].nulls;
      }
    }
    space_opaque(q.limit);
    space_opaque(q.offset);
    space_opaque(q.fetch);
    space_opaque(q.locks);
    space_opaque(q.into);
    space_opaque(q.for_clause);
    space_opaque(q.settings);
    space_opaque(q.format);
  }

  void statement(const Statement& s) {
    switch (s.kind) {
      case Statement::Kind::Query: query(*s.query); break;
      case Statement::Kind::Explain:
        out += "EXPLAIN ";
        if (!s.explain_options.empty() || !s.analyze) {
          if (!s.explain_options.empty()) {
            out += '(';
            for (std::size_t k = 0; k < s.explain_options.size(); ++k) {
              if (k) out += ", ";
              out += s.explain_options[k];
            }
            out += ") ";
          }
        } else {
          out += "ANALYZE ";
        }
        statement(*s.explained);
        break;
      default: opaque(s.tokens); break;
    }
  }
};

}  // namespace

std::string render_opaque(const Opaque& o) {
  std::string out;
  for (std::size_t k = 0; k < o.size(); ++k) {
    const std::string& t = o[k];
    if (k > 0) {
      const std::string& prev = o[k - 1];
      bool gap = true;
      if (prev == "(" || prev == "." || t == ")" || t == "," || t == ".") gap = false;
      if (t == "(" && is_word_text(prev) && !opaque_keyword_takes_space(prev)) gap = false;
      if (t == "::" || prev == "::") gap = false;
      // Never glue a period to a digit: "1" "." would read back as "1.".
      auto digit = [](char c) { return c >= '0' && c <= '9'; };
      if (t == "." && !prev.empty() && digit(prev.back())) gap = true;
      if (prev == "." && !t.empty() && digit(t.front())) gap = true;
      if (gap) out += ' ';
    }
    out += t;
  }
  return out;
}

std::string print_query(Dialect d, const Query& q) {
  Printer p{d, {}};
  p.query(q);
  return p.out;
}
std::string print_statement(Dialect d, const Statement& s) {
  Printer p{d, {}};
  p.statement(s);
  return p.out;
}
}  // namespace qv::sqltext
