// Single-query analysis (pageable, filterable, sortable, countable), the grid
// rewrite, and the parser and printer it relies on.
#include <gtest/gtest.h>

#include "qv/sqltext/classify.h"
#include "qv/sqltext/grid.h"

using namespace qv::sqltext;

namespace {

struct Verdict {
  bool pageable;
  bool ordered;
  bool filterable;
  bool countable;
};

Verdict verdict(Kind k, std::string_view s) {
  auto p = find_pageable_query(k, s);
  return {p.has_value(), p && p->shape == QueryShape::Ordered, parse_grid_query(k, s).has_value(),
          parse_single_query(k, s).has_value()};
}

struct GridCase {
  const char* text;
  bool pageable, ordered, filterable, countable;
};

}  // namespace

TEST(SqlGrid, PostgresVerdicts) {
  const GridCase cases[] = {
      {"SELECT a, b FROM t", true, false, true, true},
      {"SELECT * FROM t ORDER BY a", true, true, true, true},
      // A count keeps the query's own window; a page or a condition would
      // bind to it.
      {"SELECT * FROM t LIMIT 10", false, false, false, true},
      {"SELECT * FROM t FOR UPDATE", false, false, false, false},
      {"SELECT * FROM t OFFSET 5", false, false, false, true},
      {"SELECT count(*) FROM t LIMIT 10", false, false, false, false},
      {"SELECT a AS x FROM t", true, false, false, false},
      {"SELECT count(*) FROM t", true, false, false, false},
      {"SELECT 1 FROM t", true, false, false, false},
      {"SELECT * FROM a JOIN b ON a.id = b.id", true, false, false, true},
      {"SELECT * FROM a, b", true, false, false, true},
      {"SELECT DISTINCT a FROM t", true, false, true, false},
      {"SELECT DISTINCT ON (a) a FROM t", true, false, false, false},
      {"WITH c AS (SELECT 1 AS x) SELECT * FROM c", true, false, true, true},
      {"SELECT a FROM t GROUP BY a", true, false, false, false},
      {"SELECT a FROM t UNION SELECT a FROM u", true, false, false, false},
      {"SELECT t.*, s.a FROM t", true, false, true, true},
      {"SELECT 1", true, false, false, false},
      {"SELECT * EXCLUDE (a) FROM t", true, false, false, false},
      {"SELECT start, format FROM t", true, false, true, true},
      {"SELECT 1; SELECT 2", false, false, false, false},
      {"SELECT 1 FROM t; SELECT 'x", false, false, false, false},
      {"INSERT INTO t VALUES (1)", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    Verdict v = verdict(Kind::Postgres, c.text);
    EXPECT_EQ(v.pageable, c.pageable) << c.text;
    EXPECT_EQ(v.ordered, c.ordered) << c.text;
    EXPECT_EQ(v.filterable, c.filterable) << c.text;
    EXPECT_EQ(v.countable, c.countable) << c.text;
  }
}

// Only a statement that reads may be paged, filtered or counted: a window
// appended to a writing statement would cut the write short. Every statement
// here parses as one query (so the window clauses alone would have let it
// through); each kind that pages is asked.
TEST(SqlGrid, OnlyReadingStatementsArePagedFilteredOrCounted) {
  struct W {
    Kind kind;
    const char* text;
    bool reads;
  };
  const W cases[] = {
      {Kind::Postgres, "SELECT g FROM t", true},
      {Kind::Postgres, "WITH s AS (SELECT g FROM generate_series(1, 10000) g) INSERT INTO t_ins SELECT g FROM s",
       false},
      {Kind::Postgres, "SELECT g INTO t_si FROM generate_series(1, 10000) g", false},
      {Kind::Postgres, "WITH d AS (DELETE FROM t WHERE a = 1 RETURNING *) SELECT * FROM d", false},
      {Kind::Postgres, "WITH u AS (UPDATE t SET a = 2 RETURNING *) SELECT * FROM u", false},
      {Kind::Postgres, "WITH i AS (INSERT INTO t VALUES (1) RETURNING *) SELECT * FROM i", false},
      {Kind::Postgres, "WITH c AS (SELECT 1 AS x) UPDATE t SET a = 1 FROM c", false},
      {Kind::Postgres, "WITH c AS (SELECT 1 AS x) DELETE FROM t", false},
      {Kind::Postgres, "SELECT * FROM t UNION SELECT * INTO u FROM v", false},
      {Kind::Sqlite, "SELECT i FROM items", true},
      {Kind::Sqlite,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
       "INSERT INTO items (id) SELECT i FROM n",
       false},
      {Kind::Sqlite, "WITH c AS (SELECT 1 AS x) DELETE FROM items WHERE id IN (SELECT x FROM c)", false},
      {Kind::Mysql, "SELECT a FROM t", true},
      {Kind::Mysql, "SELECT a INTO @x FROM t", false},
      {Kind::Mysql, "WITH c AS (SELECT 1 AS x) INSERT INTO t SELECT x FROM c", false},
      {Kind::Mssql, "SELECT * FROM t", true},
      {Kind::Mssql, "SELECT * INTO t2 FROM t", false},
      {Kind::Mssql, "WITH c AS (SELECT a FROM t) DELETE FROM c", false},
      {Kind::Duckdb, "SELECT * FROM t", true},
      {Kind::Duckdb, "WITH c AS (SELECT 1 AS x) INSERT INTO t SELECT * FROM c", false},
      {Kind::Clickhouse, "SELECT * FROM t", true},
      {Kind::Clickhouse, "WITH c AS (SELECT 1 AS x) INSERT INTO t SELECT * FROM c", false},
      {Kind::Hana, "SELECT * FROM t", true},
      {Kind::Hana, "SELECT * INTO t2 FROM t", false},
      {Kind::Oracle, "SELECT * FROM t", true},
      {Kind::Oracle, "SELECT a INTO v FROM t", false},
      {Kind::Elasticsearch, "SELECT * FROM t", true},
      {Kind::Elasticsearch, "SELECT * INTO t2 FROM t", false},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(kind_name(c.kind)) + ": " + c.text;
    ASSERT_TRUE(parse_query(*dialect_for(c.kind), c.text)) << label;
    EXPECT_EQ(statement_kind(c.kind, c.text) == StatementClass::Read, c.reads) << label;
    Verdict v = verdict(c.kind, c.text);
    if (c.reads) {
      EXPECT_TRUE(v.pageable || v.filterable) << label;
      EXPECT_TRUE(v.countable) << label;
    } else {
      EXPECT_FALSE(v.pageable) << label;
      EXPECT_FALSE(v.filterable) << label;
      EXPECT_FALSE(v.countable) << label;
      EXPECT_FALSE(rewrite_for_grid(c.kind, c.text, std::string("a = 1"), std::nullopt)) << label;
    }
  }
}

// The window goes only where the server reads it: a clause the server takes
// only before the window leaves the query unpaged, and ClickHouse's SETTINGS
// go after the window. (Each form runs on its real engine in the program's
// tests.)
TEST(SqlGrid, WindowOnlyWhereTheServerReadsIt) {
  struct P {
    Kind kind;
    const char* text;
    std::optional<std::string> paged;  // the first page of 500 rows, or none
  };
  const P cases[] = {
      {Kind::Clickhouse, "select number from numbers(10) settings max_threads=1",
       "select number from numbers(10)\nlimit 501 offset 0\nsettings max_threads=1"},
      {Kind::Clickhouse,
       "select number from numbers(10) order by number desc SETTINGS max_threads = 1, max_block_size = 3",
       "select number from numbers(10) order by number desc\nlimit 501 offset 0\nSETTINGS max_threads = 1, "
       "max_block_size = 3"},
      {Kind::Clickhouse, "select settings from (select 1 as settings)",
       "select settings from (select 1 as settings)\nlimit 501 offset 0"},
      {Kind::Clickhouse, "select number from numbers(10) format JSONEachRow", std::nullopt},
      {Kind::Clickhouse, "select number from numbers(10) settings max_threads=1 format CSV", std::nullopt},
      {Kind::Clickhouse, "select number from numbers(3) union all select number from numbers(3)", std::nullopt},
      {Kind::Clickhouse, "select number from numbers(10) limit 1 by number % 2", std::nullopt},
      {Kind::Postgres, "select * from t fetch first 3 rows only", std::nullopt},
      {Kind::Postgres, "select * from t for no key update", std::nullopt},
      {Kind::Postgres, "select * from t for share skip locked", std::nullopt},
      {Kind::Postgres, "select * from t settings x = 1", std::nullopt},
      {Kind::Postgres, "select 1 union select 2", "select 1 union select 2\nlimit 501 offset 0"},
      {Kind::Mysql, "select * from t for update", std::nullopt},
      {Kind::Mysql, "select * from t lock in share mode", std::nullopt},
      {Kind::Mysql, "select a from t into @x", std::nullopt},
      {Kind::Mysql, "select a from t limit 1 into @x", std::nullopt},
      {Kind::Mssql, "select * from t order by a for json path", std::nullopt},
      {Kind::Mssql, "select * from t order by a", "select * from t order by a\noffset 0 rows fetch next 501 rows only"},
      {Kind::Hana, "select * from t for json", std::nullopt},
      {Kind::Hana, "select * from t for update", std::nullopt},
      {Kind::Hana, "select * from t with hint (no_inline)", std::nullopt},
      {Kind::Hana, "select * from t for share lock", std::nullopt},
      {Kind::Oracle, "select * from t fetch first 1 rows only", std::nullopt},
      {Kind::Sqlite, "select * from t limit 2, 3", std::nullopt},
      {Kind::Sqlite, "values (1), (2)", std::nullopt},
      {Kind::Sqlite, "select 1 union values (2)", std::nullopt},
      {Kind::Sqlite, "values (1) union select 2", "values (1) union select 2\nlimit 501 offset 0"},
      {Kind::Mysql, "values (1), (2)", "values (1), (2)\nlimit 501 offset 0"},
      {Kind::Duckdb, "select * from t using sample 10", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = find_pageable_query(c.kind, c.text);
    std::optional<std::string> got;
    if (p) got = paged_text(c.kind, *p, {}, 0, 501);
    EXPECT_EQ(got, c.paged) << kind_name(c.kind) << ": " << c.text;
  }
  auto p = find_pageable_query(Kind::Postgres, "select a, b from t");
  ASSERT_TRUE(p);
  EXPECT_EQ(paged_text(Kind::Postgres, *p, {0, 2}, 1000, 501),
            "select a, b from t\norder by 1, 3\nlimit 501 offset 1000");
  EXPECT_EQ(paged_text(Kind::Mssql, *p, {}, 1000, 501),
            "select a, b from t\noffset 1000 rows fetch next 501 rows only");
}

TEST(SqlGrid, PageableTextIsThePieceAlone) {
  auto p = find_pageable_query(Kind::Postgres, "  SELECT * FROM t ; -- done\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "SELECT * FROM t");
}

TEST(SqlGrid, KindsTable) {
  const std::string q = "SELECT * FROM t";
  Verdict ms = verdict(Kind::Mssql, q);
  EXPECT_TRUE(ms.pageable);
  EXPECT_FALSE(ms.filterable);
  EXPECT_TRUE(ms.countable);
  Verdict es = verdict(Kind::Elasticsearch, q);
  EXPECT_FALSE(es.pageable);
  EXPECT_TRUE(es.filterable);
  EXPECT_TRUE(es.countable);
  for (Kind k :
       {Kind::Cassandra, Kind::Redis, Kind::Mongo, Kind::Odbc, Kind::Flightsql, Kind::Trino, Kind::Snowflake}) {
    Verdict v = verdict(k, q);
    EXPECT_FALSE(v.pageable || v.filterable || v.countable) << kind_name(k);
  }
  for (Kind k : {Kind::Sqlite, Kind::Mysql, Kind::Duckdb, Kind::Clickhouse, Kind::Hana, Kind::Oracle}) {
    Verdict v = verdict(k, q);
    EXPECT_TRUE(v.pageable && v.filterable && v.countable) << kind_name(k);
  }
}

TEST(SqlGrid, Rewrites) {
  struct R {
    const char* text;
    std::optional<std::string> cond, order;
    std::optional<std::string> out;
  };
  const R cases[] = {
      {"SELECT * FROM t WHERE a = 1", "b > 2", std::nullopt, "SELECT * FROM t WHERE (a = 1) AND (b > 2)"},
      {"SELECT * FROM t", "b > 2", std::nullopt, "SELECT * FROM t WHERE b > 2"},
      {"select * from t where a = 1", "b > 2 OR c = 3", std::nullopt,
       "SELECT * FROM t WHERE (a = 1) AND (b > 2 OR c = 3)"},
      {"SELECT * FROM t ORDER BY a", "b > 2", std::nullopt, "SELECT * FROM t WHERE b > 2 ORDER BY a"},
      {"SELECT * FROM t ORDER BY a", std::nullopt, "b", std::nullopt},
      {"SELECT * FROM t", std::nullopt, "a DESC, b", "SELECT * FROM t ORDER BY a DESC, b"},
      {"SELECT * FROM t", std::nullopt, "a NULLS LAST", "SELECT * FROM t ORDER BY a NULLS LAST"},
      {"SELECT * FROM t", "b > 2", "a", "SELECT * FROM t WHERE b > 2 ORDER BY a"},
      {"SELECT * FROM t", "b > 2 x", std::nullopt, std::nullopt},
      {"SELECT * FROM t", "b > 2, c", std::nullopt, std::nullopt},
      {"SELECT * FROM t", "b > 2;", std::nullopt, std::nullopt},
      {"SELECT * FROM t", "", std::nullopt, std::nullopt},
      {"SELECT * FROM t", "b > 2 -- why\n", std::nullopt, "SELECT * FROM t WHERE b > 2"},
      {"SELECT * FROM t", std::nullopt, "a,", std::nullopt},
      {"SELECT * FROM t", std::nullopt, "", std::nullopt},
      {"SELECT * FROM t", "b > 2", "a,", std::nullopt},
      {"SELECT * FROM t", "1; DROP TABLE t", std::nullopt, std::nullopt},
      {"SELECT * FROM t", std::nullopt, std::nullopt, std::nullopt},
      {"SELECT * FROM a JOIN b ON a.id = b.id", "x = 1", std::nullopt, std::nullopt},
      {"SELECT \"A\", t.b FROM s.\"T\" AS t WHERE x IN (1, 2)", "name LIKE 'a%'", std::nullopt,
       "SELECT \"A\", t.b FROM s.\"T\" AS t WHERE (x IN (1, 2)) AND (name LIKE 'a%')"},
      {"SELECT * FROM t", "a BETWEEN 1 AND 2 AND b IS NOT NULL", std::nullopt,
       "SELECT * FROM t WHERE a BETWEEN 1 AND 2 AND b IS NOT NULL"},
      {"SELECT * FROM t", "created > now() - INTERVAL '1 day'", std::nullopt,
       "SELECT * FROM t WHERE created > now() - INTERVAL '1 day'"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_for_grid(Kind::Postgres, c.text, c.cond, c.order), c.out) << c.text;
}

TEST(SqlGrid, RewriteKeepsEachGrammarsQuoting) {
  EXPECT_EQ(rewrite_for_grid(Kind::Mysql, "SELECT `a` FROM `t`", std::string("`a` = 'x\\'y'"), std::nullopt),
            "SELECT `a` FROM `t` WHERE `a` = 'x\\'y'");
  EXPECT_EQ(rewrite_for_grid(Kind::Sqlite, "SELECT [a] FROM [t]", std::nullopt, std::string("[a]")),
            "SELECT [a] FROM [t] ORDER BY [a]");
}

TEST(SqlParser, RoundTripsThroughThePrinter) {
  const Dialect pg = Dialect::Postgres;
  const struct {
    Dialect dialect;
    const char* text;
  } cases[] = {
      {pg, "SELECT a, b AS c FROM s.t AS x WHERE a = 1 AND NOT b OR c IS NULL ORDER BY a DESC"},
      {pg, "WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT * FROM r"},
      {pg, "SELECT CASE a WHEN 1 THEN 'x' ELSE 'y' END FROM t LEFT OUTER JOIN u USING (id)"},
      {pg, "SELECT count(DISTINCT a), sum(b) OVER (PARTITION BY c ORDER BY d) FROM t GROUP BY e HAVING count(*) > 1"},
      {pg, "SELECT -a, - -b, a - -1, (a + b) * c, a || b FROM t"},
      {pg, "SELECT a FROM (SELECT a FROM t) AS s WHERE EXISTS (SELECT 1 FROM u WHERE u.a = s.a)"},
      {pg, "SELECT x::int, CAST(y AS varchar(20)), z::timestamp with time zone FROM t"},
      {pg, "VALUES (1, 'a'), (2, 'b')"},
      {pg, "SELECT * FROM t WHERE a NOT IN (SELECT b FROM u) AND c NOT LIKE 'x%' ESCAPE '!'"},
      // Kept-whole clauses never glue a period to a number.
      {pg, "SELECT a FROM t GROUP BY 1 .b HAVING x. 5 > 1"},
      // A dotted relation whose group does not read as call arguments is kept
      // whole, and keeps the periods between its name parts.
      {pg, "SELECT a FROM s.f(x y)"},
      {pg, "SELECT a FROM s . \"f\" (x y) AS z JOIN c.d.e(.) ON TRUE"},
      {Dialect::Mysql, "SELECT a FROM `s`.f(.) ORDER BY a"},
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.dialect, c.text);
    ASSERT_TRUE(q) << c.text;
    std::string printed = print_query(c.dialect, *q);
    auto again = parse_query(c.dialect, printed);
    ASSERT_TRUE(again) << printed;
    EXPECT_EQ(*again, *q) << printed;
  }
  // Structure decides equality, not spelling of keywords or white space.
  EXPECT_EQ(*parse_query(Dialect::Postgres, "select a\nfrom t"), *parse_query(Dialect::Postgres, "SELECT a FROM t"));
  EXPECT_NE(*parse_query(Dialect::Postgres, "SELECT a FROM t"), *parse_query(Dialect::Postgres, "SELECT \"a\" FROM t"));
}

TEST(SqlParser, NestingLimit) {
  std::string chain = "SELECT 1";
  for (int k = 0; k < 20000; ++k) chain += " + 1";
  EXPECT_FALSE(parse_query(Dialect::Postgres, chain));
  std::string deep = "SELECT " + std::string(60, '(') + "1" + std::string(60, ')');
  EXPECT_FALSE(parse_query(Dialect::Postgres, deep));
  std::string ok = "SELECT " + std::string(10, '(') + "1" + std::string(10, ')');
  EXPECT_TRUE(parse_query(Dialect::Postgres, ok));
  EXPECT_FALSE(parse_expression(Dialect::Postgres, std::string(60, '(') + "1" + std::string(60, ')')));
  // Queries nest further than expressions: twenty derived tables read.
  std::string nested = "SELECT * FROM t";
  for (int k = 0; k < 20; ++k) nested = "SELECT * FROM (" + nested + ") AS s" + std::to_string(k);
  EXPECT_TRUE(parse_query(Dialect::Postgres, nested));
}
