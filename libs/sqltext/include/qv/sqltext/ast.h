// The syntax tree of the SQL parser, its printer and structural equality.
//
// The tree keeps what the text tools decide on: queries with their clauses,
// expressions, and the statement kinds the classifier tells apart. Clauses
// that no tool rewrites (GROUP BY, HAVING, LIMIT, locking, ...) are kept as
// their token texts, canonically cased, so that they still print and compare.
// Trees carry no source positions; `==` is structural.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

// A heap box with value semantics and deep equality.
template <class T>
class Box {
 public:
  Box() = default;
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T* get() const { return p_.get(); }
  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// A name part as written: `raw` is the token text with its quotes.
struct Ident {
  std::string raw;
  char quote = 0;  // 0 unquoted, '"', '`' or '['
  // The name meant: quotes removed and doubled quotes undone; unquoted as is.
  std::string value() const;
  bool operator==(const Ident&) const = default;
};
using ObjectName = std::vector<Ident>;

// Token texts of a clause kept whole, keywords upper-cased.
using Opaque = std::vector<std::string>;

struct Query;
struct Statement;

struct Expr {
  enum class Kind {
    Name,               // a (dotted) column or name reference
    Wildcard,           // *
    QualifiedWildcard,  // t.*
    Literal,            // number, string, TRUE, FALSE, NULL (raw text)
    Param,              // $1, ?, :name
    Unary,              // op args[0]
    Binary,             // args[0] op args[1]
    Is,                 // args[0] IS [NOT] text / IS [NOT] DISTINCT FROM args[1]
    Between,            // args[0] [NOT] BETWEEN args[1] AND args[2]
    InList,             // args[0] [NOT] IN (args[1..])
    InQuery,            // args[0] [NOT] IN (query)
    Like,               // args[0] [NOT] op args[1] [ESCAPE args[2]]
    Function,           // name(args) with opaque tail (FILTER, OVER, ...)
    Case,               // CASE [operand] WHEN.. THEN.. [ELSE..] END
    Cast,               // CAST(args[0] AS text) or args[0]::text
    Exists,             // [NOT] EXISTS (query)
    Subquery,           // (query)
    Nested,             // (args[0])
    Tuple,              // (args...)
    TypedLiteral,       // text literal: DATE '...', INTERVAL '1' DAY
    Collate,            // args[0] COLLATE text
    Opaque,             // balanced tokens kept whole (ARRAY[...], ...)
  };
  Kind kind = Kind::Literal;
  std::string op;    // operator or keyword form (upper case for keywords)
  std::string text;  // raw literal, type text, IS target
  ObjectName name;
  std::vector<Expr> args;
  Box<Query> query;
  Opaque tail;
  bool negated = false;
  bool distinct = false;     // function DISTINCT
  bool has_operand = false;  // CASE operand
  bool has_else = false;     // CASE ELSE
  bool operator==(const Expr&) const = default;
};

struct OrderItem {
  Expr expr;
  std::string direction;  // "", "ASC", "DESC"
  std::string nulls;      // "", "NULLS FIRST", "NULLS LAST"
  bool operator==(const OrderItem&) const = default;
};

struct TableAlias {
  Ident name;
  std::vector<Ident> columns;
  bool operator==(const TableAlias&) const = default;
};

struct FromItem;

struct TableFactor {
  enum class Kind {
    Named,       // a relation name
    NamedCall,   // a relation name written with arguments: a table-valued call
    Derived,     // (query)
    NestedJoin,  // (a JOIN b ...)
    Other,       // UNNEST(...), a table function and every other factor
  };
  Kind kind = Kind::Named;
  ObjectName name;
  std::vector<Expr> args;
  Box<Query> query;
  Box<FromItem> nested;
  Opaque other;  // for Other: its tokens
  bool lateral = false;
  std::optional<TableAlias> alias;
  Opaque hints;  // FINAL, WITH (NOLOCK), ...
  bool operator==(const TableFactor&) const = default;
};

struct Join {
  std::string op;  // "JOIN", "LEFT JOIN", "CROSS JOIN", "CROSS APPLY", ...
  TableFactor relation;
  std::string constraint;  // "", "ON", "USING"
  std::optional<Expr> on;
  std::vector<Ident> using_columns;
  bool operator==(const Join&) const = default;
};

struct FromItem {
  TableFactor relation;
  std::vector<Join> joins;
  bool operator==(const FromItem&) const = default;
};

struct SelectItem {
  Expr expr;  // Wildcard, QualifiedWildcard or an expression
  std::optional<Ident> alias;
  bool operator==(const SelectItem&) const = default;
};

struct Select {
  std::string distinct;  // "", "ALL", "DISTINCT", "DISTINCT ON"
  std::vector<Expr> distinct_on;
  Opaque top;
  std::vector<SelectItem> items;
  Opaque into;
  std::vector<FromItem> from;
  Opaque prewhere;
  std::optional<Expr> where;
  Opaque group_by;
  Opaque having;
  Opaque window;
  Opaque qualify;
  Opaque connect_by;
  Opaque cluster_by;  // CLUSTER / DISTRIBUTE / SORT BY, LATERAL VIEW
  bool operator==(const Select&) const = default;
};

struct SetExpr {
  enum class Kind { Select, Query, SetOperation, Values, Table, Statement };
  Kind kind = Kind::Select;
  Box<Select> select;
  Box<Query> query;
  std::string op;  // "UNION", "UNION ALL", "EXCEPT", ...
  Box<SetExpr> left;
  Box<SetExpr> right;
  std::vector<std::vector<Expr>> rows;  // VALUES
  ObjectName table;                     // TABLE name
  Box<Statement> statement;             // INSERT/UPDATE/DELETE/MERGE as a body
  bool operator==(const SetExpr&) const = default;
};

struct Cte {
  Ident name;
  std::vector<Ident> columns;
  std::string materialized;  // "", "MATERIALIZED", "NOT MATERIALIZED"
  Box<Statement> body;       // a query or a data-modifying statement
  bool operator==(const Cte&) const = default;
};

struct Query {
  bool has_with = false;
  bool recursive = false;
  std::vector<Cte> ctes;
  SetExpr body;
  std::vector<OrderItem> order_by;
  Opaque limit;       // LIMIT ... (any form)
  Opaque offset;      // OFFSET ...
  Opaque fetch;       // FETCH ...
  Opaque locks;       // FOR UPDATE / FOR SHARE / LOCK IN SHARE MODE
  Opaque into;        // MySQL: INTO OUTFILE / DUMPFILE / variables after the clauses
  Opaque for_clause;  // FOR XML / FOR JSON / FOR BROWSE
  Opaque settings;    // SETTINGS ...
  Opaque format;      // FORMAT ...
  bool operator==(const Query&) const = default;
};

struct Statement {
  enum class Kind {
    Query,
    Insert,
    Update,
    Delete,
    Merge,
    Explain,
    AlterTable,
    Truncate,
    Drop,
    DropRoutine,
    Other,
  };
  Kind kind = Kind::Other;
  Box<Query> query;
  bool has_where = false;                    // UPDATE / DELETE
  bool drops_column = false;                 // ALTER TABLE
  bool analyze = false;                      // EXPLAIN ANALYZE
  std::vector<std::string> explain_options;  // names, upper case
  Box<Statement> explained;
  Opaque tokens;  // the statement's text for kinds kept whole
  bool operator==(const Statement&) const = default;
};

// Parses a text of statements separated by ";". Answers none when the text
// does not tokenize or parse. Empty statements between semicolons are
// skipped; an empty text answers an empty list.
std::optional<std::vector<Statement>> parse_statements(Dialect d, std::string_view text);
// The query of a text that is exactly one statement and that statement a
// query; else none.
std::optional<Query> parse_query(Dialect d, std::string_view text);
// One expression, with nothing but white space and comments after it.
std::optional<Expr> parse_expression(Dialect d, std::string_view text);
// A comma-separated list of ORDER BY items, at least one, then the end.
std::optional<std::vector<OrderItem>> parse_order_items(Dialect d, std::string_view text);

// Renders with upper-case keywords and the grammar's quoting.
std::string print_query(Dialect d, const Query& q);
std::string print_statement(Dialect d, const Statement& s);
// Joins kept-whole token texts with single spaces (none after "(" or ".",
// none before ")", "," or ".", none between a name and its "(").
std::string render_opaque(const Opaque& tokens);

}  // namespace qv::sqltext
