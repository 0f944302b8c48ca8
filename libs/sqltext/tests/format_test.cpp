// SQL layout: gaps, clause breaks, subquery indentation and keyword case.
#include <gtest/gtest.h>

#include "qv/sqltext/format.h"

using namespace qv::sqltext;

namespace {
std::string fmt(const char* sql, KeywordCase kc = KeywordCase::Lower, Kind k = Kind::Postgres) {
  return lay_out_sql(k, sql, kc).value_or("<none>");
}
}  // namespace

TEST(SqlFormat, Layouts) {
  struct C {
    const char* in;
    KeywordCase kc;
    const char* out;
  };
  const auto L = KeywordCase::Lower, U = KeywordCase::Upper, A = KeywordCase::AsIs;
  const C cases[] = {
      {"SELECT a, b FROM t WHERE x IN (SELECT y FROM u) ORDER BY a", L,
       "select a, b\nfrom t\nwhere x in (\n  select y\n  from u\n)\norder by a"},
      {"SELECT a,b FROM t WHERE x IN (SELECT y FROM u)", U,
       "SELECT a, b\nFROM t\nWHERE x IN (\n  SELECT y\n  FROM u\n)"},
      {"SELECT a,b FROM t WHERE x IN (SELECT y FROM u)", A,
       "SELECT a, b\nFROM t\nWHERE x IN (\n  SELECT y\n  FROM u\n)"},
      {"SELECT * FROM a LEFT OUTER JOIN b ON a.id = b.id", L, "select *\nfrom a\nleft outer join b on a.id = b.id"},
      {"INSERT INTO t (a, b) VALUES (1, 2)", L, "insert into t(a, b)\nvalues (1, 2)"},
      {"DELETE FROM t WHERE a = 1", L, "delete\nfrom t\nwhere a = 1"},
      {"SELECT 1; SELECT 2", L, "select 1;\n\nselect 2"},
      {"select 1; -- done", L, "select 1; -- done"},
      {"select 1; -- done\nselect 2", L, "select 1; -- done\nselect 2"},
      {"-- lead\nSELECT 1", L, "-- lead\nselect 1"},
      {"select 1 -- one\nfrom t", L, "select 1 -- one\nfrom t"},
      {"SELECT a /* c */ FROM t", L, "select a /* c */\nfrom t"},
      {"SELECT \"Select\", 'SELECT' FROM t", U, "SELECT \"Select\", 'SELECT'\nFROM t"},
      {"select id, name from users", U, "SELECT ID, NAME\nFROM users"},
      {"select \"id\" from users", U, "SELECT \"id\"\nFROM users"},
      {"SeLeCt a FrOm t", A, "SeLeCt a\nFrOm t"},
      {"select count(*), t.a from t left outer join u on t.a = u.a union all select 1", L,
       "select count(*), t.a\nfrom t\nleft outer join u on t.a = u.a\nunion all\nselect 1"},
      {"select 1 where x in (1, 2)", L, "select 1\nwhere x in (1, 2)"},
      {"select exists (select 1)", L, "select exists (\n  select 1\n)"},
      {"select x::int", L, "select x :: int"},
      {"select t.from", L, "select t.\nfrom"},
      {"select a) from t", L, "select a)\nfrom t"},
      {"   \n\t", L, ""},
      {"", L, ""},
      {"SELECT 'never", L, "SELECT 'never"},
      {"select varchar(20), f (1)", L, "select varchar(20), f(1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(c.in, c.kc), c.out) << c.in;
}

// COPY data and a client's DELIMITER lines are read by lines: they keep
// theirs.
TEST(SqlFormat, LinesReadByLinesStayLines) {
  EXPECT_EQ(fmt("copy t from stdin;\na\tb\n\\.\nselect 1"), "copy t\nfrom stdin;\na\tb\n\\.\n\nselect 1");
  EXPECT_EQ(fmt("copy t from stdin; -- rows\n1\n\\."), "copy t\nfrom stdin; -- rows\n1\n\\.");
  EXPECT_EQ(fmt("delimiter //\ncreate procedure p() begin select 1; end//\ndelimiter ;\nselect 2;", KeywordCase::Lower,
                Kind::Mysql),
            "delimiter //\ncreate procedure p() begin\nselect 1;\n\nend//\ndelimiter ;\nselect 2;");
}

TEST(SqlFormat, KindsWithoutGrammarAnswerNone) {
  EXPECT_EQ(lay_out_sql(Kind::Redis, "GET a", KeywordCase::Lower), std::nullopt);
  EXPECT_EQ(lay_out_sql(Kind::Mongo, "{}", KeywordCase::Lower), std::nullopt);
  EXPECT_EQ(fmt("SELECT [a] FROM t", KeywordCase::Lower, Kind::Mssql), "select [a]\nfrom t");
  EXPECT_EQ(fmt("SELECT 1 FROM dual", KeywordCase::Lower, Kind::Oracle), "select 1\nfrom dual");
  EXPECT_EQ(fmt("SELECT 1 FROM x", KeywordCase::Lower, Kind::Trino), "select 1\nfrom x");
}

TEST(SqlFormat, SamenessCheck) {
  EXPECT_EQ(squeeze_for_compare(" A\tb\u00a0C\n"), "abc");
  std::string out;
  newline_indent(out, 2);
  EXPECT_EQ(out, "\n    ");
  // Every layout differs from its input in white space and case only.
  for (const char* s : {"SELECT a,b FROM t WHERE (a IN (SELECT 1)) -- x\n;SELECT 2",
                        "insert into t values ((select 1), 2) returning *"}) {
    std::string o = fmt(s, KeywordCase::Upper);
    EXPECT_EQ(squeeze_for_compare(o), squeeze_for_compare(s));
  }
}
