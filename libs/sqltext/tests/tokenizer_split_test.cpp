// Tokenizer quoting rules, the line index, and the statement splitter in its
// three modes.
#include <gtest/gtest.h>

#include "qv/sqltext/split.h"
#include "qv/sqltext/tokens.h"

using namespace qv::sqltext;

namespace {

std::vector<std::string> texts(Kind k, std::string_view s) {
  std::vector<std::string> out;
  for (const auto& p : split_statements(k, s).pieces)
    out.emplace_back(s.substr(p.start, p.end - p.start));
  return out;
}

std::vector<std::string> significant(Dialect d, std::string_view s, bool* failed = nullptr) {
  std::vector<Token> toks;
  auto f = tokenize(d, s, toks);
  if (failed) *failed = f.has_value();
  std::vector<std::string> out;
  for (const auto& t : toks)
    if (!t.is_trivia()) out.emplace_back(s.substr(t.start, t.end - t.start));
  return out;
}

using V = std::vector<std::string>;

}  // namespace

// ---- Tokenizer: each grammar's quotes and comments ---------------------------

struct TokCase {
  Dialect d;
  const char* text;
  V tokens;
  bool fails;
};

TEST(SqlTokenizer, QuotingAndCommentsPerGrammar) {
  const TokCase cases[] = {
      {Dialect::Postgres, "SELECT $$a;b$$, $x$ $$ $x$", {"SELECT", "$$a;b$$", ",", "$x$ $$ $x$"}, false},
      {Dialect::Postgres, "/* a /* b */ c */ x", {"x"}, false},
      {Dialect::Sqlite, "/* a /* b */ c */ x", {"c", "*", "/", "x"}, false},
      {Dialect::Postgres, "E'it\\'s' x", {"E'it\\'s'", "x"}, false},
      {Dialect::Postgres, "'it\\'s'", {"'it\\'", "s"}, true},
      {Dialect::Mysql, "'it\\'s' x", {"'it\\'s'", "x"}, false},
      {Dialect::Mysql, "a # c\nb", {"a", "b"}, false},
      {Dialect::Mysql, "a --c", {"a", "-", "-", "c"}, false},
      {Dialect::Mysql, "a -- c", {"a"}, false},
      {Dialect::Mysql, "\"s;t\" `n;m`", {"\"s;t\"", "`n;m`"}, false},
      {Dialect::Mssql, "[a]]b] @v #t", {"[a]]b]", "@v", "#t"}, false},
      {Dialect::Postgres, "a[1]", {"a", "[", "1", "]"}, false},
      {Dialect::Oracle, "q'[it's]' x", {"q'[it's]'", "x"}, false},
      {Dialect::Oracle, "nq'{a}' :b", {"nq'{a}'", ":b"}, false},
      {Dialect::Generic, "x::int <> y", {"x", "::", "int", "<>", "y"}, false},
      {Dialect::Postgres, "'never", {}, true},
      {Dialect::Postgres, "\"never", {}, true},
      {Dialect::Postgres, "$$never", {}, true},
      {Dialect::Postgres, "a /* never", {"a"}, true},
      {Dialect::Clickhouse, "'a\\'b' `c`", {"'a\\'b'", "`c`"}, false},
  };
  for (const auto& c : cases) {
    bool failed = false;
    EXPECT_EQ(significant(c.d, c.text, &failed), c.tokens) << c.text;
    EXPECT_EQ(failed, c.fails) << c.text;
  }
}

TEST(SqlTokenizer, FailureReportsLineAndColumnInCharacters) {
  std::vector<Token> toks;
  auto f = tokenize(Dialect::Postgres, "SELECT 1;\né 'x", toks);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->line, 2u);
  EXPECT_EQ(f->column, 3u);
  EXPECT_EQ(f->offset, 13u);
  EXPECT_FALSE(toks.empty());
}

TEST(SqlTokenizer, KeywordsIncludeEverydayNames) {
  for (const char* w : {"select", "ID", "name", "Type", "status", "date", "count", "user", "value"})
    EXPECT_TRUE(is_keyword(w)) << w;
  for (const char* w : {"users", "t", "a", "x", "orders"}) EXPECT_FALSE(is_keyword(w)) << w;
}

// ---- Line index ---------------------------------------------------------------

TEST(SqlLineIndex, OffsetsFromLineAndColumn) {
  LineIndex idx = index_lines("ab\ncd");
  struct C {
    std::uint64_t line, col;
    std::optional<std::uint64_t> off;
  };
  const C cases[] = {{1, 1, 0}, {2, 1, 3}, {2, 3, 5}, {1, 9, 3}, {3, 1, std::nullopt},
                     {0, 1, std::nullopt}, {1, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(offset_at_line_column(idx, c.line, c.col), c.off) << c.line << ":" << c.col;
  LineIndex wide = index_lines("éa");
  EXPECT_FALSE(wide.lines[0].ascii);
  EXPECT_EQ(offset_at_line_column(wide, 1, 2), 2u);
  EXPECT_EQ(index_lines("").lines.size(), 1u);
}

// ---- Statements mode ----------------------------------------------------------

struct SplitCase {
  const char* name;
  Kind kind;
  const char* text;
  V pieces;
  bool stopped;
};

TEST(SqlSplitter, StatementsTable) {
  const SplitCase cases[] = {
      {"empty", Kind::Postgres, "", {}, false},
      {"only comments", Kind::Postgres, "  -- x\n/* y */ ", {}, false},
      {"two", Kind::Postgres, "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}, false},
      {"doubled and leading ;", Kind::Postgres, "; SELECT 1;; SELECT 2;", {"SELECT 1", "SELECT 2"}, false},
      {"comment before semicolon", Kind::Postgres, "SELECT 1 -- c\n; SELECT 2", {"SELECT 1", "SELECT 2"}, false},
      {"quoted ;", Kind::Postgres, "SELECT ';', \";\" /* ; */ FROM t; SELECT 2",
       {"SELECT ';', \";\" /* ; */ FROM t", "SELECT 2"}, false},
      {"dollar body", Kind::Postgres,
       "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql; SELECT 1",
       {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql", "SELECT 1"}, false},
      {"mysql procedure cut", Kind::Mysql,
       "CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END",
       {"CREATE PROCEDURE p() BEGIN SELECT 1", "SELECT 2", "END"}, false},
      {"mssql GO is a word", Kind::Mssql, "SELECT 1\nGO\nSELECT 2", {"SELECT 1\nGO\nSELECT 2"}, false},
      {"oracle block then query", Kind::Oracle, "BEGIN\n  x := 1;\nEND;\n/\nSELECT 1 FROM dual",
       {"BEGIN\n  x := 1;\nEND;", "SELECT 1 FROM dual"}, false},
      {"oracle procedure to end", Kind::Oracle,
       "CREATE OR REPLACE PROCEDURE p IS BEGIN a; b; END;",
       {"CREATE OR REPLACE PROCEDURE p IS BEGIN a; b; END;"}, false},
      {"oracle package body", Kind::Oracle,
       "CREATE OR REPLACE EDITIONABLE PACKAGE BODY k AS x; END;\n/\nSELECT 1",
       {"CREATE OR REPLACE EDITIONABLE PACKAGE BODY k AS x; END;", "SELECT 1"}, false},
      {"oracle force view is no block", Kind::Oracle, "CREATE OR REPLACE FORCE VIEW v AS SELECT 1; SELECT 2",
       {"CREATE OR REPLACE FORCE VIEW v AS SELECT 1", "SELECT 2"}, false},
      {"oracle slash line", Kind::Oracle, "SELECT 1 FROM dual\n/\nSELECT 2 FROM dual",
       {"SELECT 1 FROM dual", "SELECT 2 FROM dual"}, false},
      {"oracle division", Kind::Oracle, "SELECT 4 / 2 FROM dual", {"SELECT 4 / 2 FROM dual"}, false},
      {"oracle slash with blanks", Kind::Oracle, "SELECT 1 FROM dual\n \t/  \nSELECT 2 FROM dual",
       {"SELECT 1 FROM dual", "SELECT 2 FROM dual"}, false},
      {"unterminated third", Kind::Postgres, "SELECT 1; SELECT 2; SELECT 'abc", {"SELECT 1", "SELECT 2"}, true},
      {"unterminated, no ;", Kind::Postgres, "SELECT 'abc", {}, true},
      {"postgres slash is division", Kind::Postgres, "SELECT 1\n/\n2", {"SELECT 1\n/\n2"}, false},
      {"oracle q-quote holds ;", Kind::Oracle, "SELECT q'[a;b]' FROM dual; SELECT 2 FROM dual",
       {"SELECT q'[a;b]' FROM dual", "SELECT 2 FROM dual"}, false},
      {"mysql escaped quote holds ;", Kind::Mysql, "SELECT 'a\\';b'; SELECT 2", {"SELECT 'a\\';b'", "SELECT 2"}, false},
      {"mysql hash comment holds ;", Kind::Mysql, "SELECT 1 # a;b\n; SELECT 2", {"SELECT 1", "SELECT 2"}, false},
      {"mssql bracket holds ;", Kind::Mssql, "SELECT [a;b] FROM t; SELECT 2", {"SELECT [a;b] FROM t", "SELECT 2"}, false},
      {"postgres nested comment holds ;", Kind::Postgres, "SELECT 1 /* a /* ; */ ; */; SELECT 2",
       {"SELECT 1", "SELECT 2"}, false},
      {"sqlite comment does not nest", Kind::Sqlite, "SELECT 1 /* a /* ; */ ; SELECT 2", {"SELECT 1", "SELECT 2"}, false},
  };
  for (const auto& c : cases) {
    ScriptSplit s = split_statements(c.kind, c.text);
    EXPECT_EQ(texts(c.kind, c.text), c.pieces) << c.name;
    EXPECT_EQ(s.stopped, c.stopped) << c.name;
  }
}

TEST(SqlSplitter, ChunksAndStopOffsets) {
  std::string t = "SELECT 1; SELECT 2";
  ScriptSplit s = split_statements(Kind::Postgres, t);
  ASSERT_EQ(s.pieces.size(), 2u);
  EXPECT_EQ(s.pieces[0], (SplitPiece{0, 9, 0, 8}));
  EXPECT_EQ(s.pieces[1], (SplitPiece{9, t.size(), 10, t.size()}));

  std::string c = "-- lead\nSELECT 1;";
  ScriptSplit sc = split_statements(Kind::Postgres, c);
  ASSERT_EQ(sc.pieces.size(), 1u);
  EXPECT_EQ(sc.pieces[0].chunk_start, 0u);
  EXPECT_EQ(sc.pieces[0].start, 8u);

  std::string u = "SELECT 1; SELECT 2; SELECT 'abc";
  ScriptSplit su = split_statements(Kind::Postgres, u);
  EXPECT_TRUE(su.stopped);
  EXPECT_EQ(su.stop_at, 19u);
  EXPECT_EQ(split_statements(Kind::Postgres, "SELECT 'abc").stop_at, 0u);
  EXPECT_EQ(su.failure_line, 1u);
  EXPECT_EQ(su.failure_column, 28u);
  EXPECT_EQ(s.failure_line, 0u);

  // A failure inside an Oracle block: the block runs to the end, stop_at is
  // where its chunk begins.
  std::string o = "SELECT 1 FROM dual;\nBEGIN a; b := 'x; END;";
  ScriptSplit so = split_statements(Kind::Oracle, o);
  EXPECT_TRUE(so.stopped);
  ASSERT_EQ(so.pieces.size(), 2u);
  EXPECT_EQ(so.pieces[1].chunk_end, o.size());
  EXPECT_EQ(so.stop_at, so.pieces[1].chunk_start);
}

TEST(SqlSplitter, InvariantsHoldForEveryGrammar) {
  const char* text = "-- a\nSELECT 1;; /* b */ INSERT INTO t VALUES ('x;y');\nUPDATE t SET a = 1\n/\n";
  for (int k = 0; k < kKindCount; ++k) {
    ScriptSplit s = split_statements(static_cast<Kind>(k), text);
    std::uint64_t prev_end = 0;
    for (const auto& p : s.pieces) {
      EXPECT_LE(p.chunk_start, p.start);
      EXPECT_LE(p.start, p.end);
      EXPECT_LE(p.end, p.chunk_end);
      EXPECT_GE(p.chunk_start, prev_end);
      prev_end = p.chunk_end;
    }
  }
}

// ---- Lines and Documents modes -------------------------------------------------

TEST(SqlSplitter, RedisLines) {
  std::string t = "GET a\n\n   SET b 1   \n\n\n";
  auto p = split_lines(t);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(t.substr(p[1].start, p[1].end - p[1].start), "SET b 1");
  EXPECT_EQ(p[1].chunk_start, 6u);
  EXPECT_EQ(p[1].chunk_end, t.size());
  EXPECT_EQ(p[0].chunk_end, 6u);
  EXPECT_TRUE(split_lines("  \r\n\t").empty());
  EXPECT_EQ(texts(Kind::Redis, "PING\r\nGET x\r\n"), (V{"PING", "GET x"}));
}

TEST(SqlSplitter, MongoDocuments) {
  struct C {
    const char* text;
    V pieces;
    bool stopped;
    std::uint64_t stop_at;
  };
  const C cases[] = {
      {"{\"find\": \"a\"}\n  {\"ping\": 1}", {"{\"find\": \"a\"}", "{\"ping\": 1}"}, false, 0},
      {"{\"a\": \"}\"}", {"{\"a\": \"}\"}"}, false, 0},
      {"{\"a\": \"\\\"}\"}", {"{\"a\": \"\\\"}\"}"}, false, 0},
      {"{\"a\": 1}, {\"b\": 2}", {"{\"a\": 1}"}, true, 8},
      {"{\"a\": 1} {\"b\": {", {"{\"a\": 1}"}, true, 9},
      {"db.find()", {}, true, 0},
      {"  ", {}, false, 0},
  };
  for (const auto& c : cases) {
    ScriptSplit s = split_statements(Kind::Mongo, c.text);
    EXPECT_EQ(texts(Kind::Mongo, c.text), c.pieces) << c.text;
    EXPECT_EQ(s.stopped, c.stopped) << c.text;
    if (c.stopped) {
      EXPECT_EQ(s.stop_at, c.stop_at) << c.text;
    }
  }
  std::string two = "{\"a\":1} {\"b\":2}  ";
  auto s = split_statements(Kind::Mongo, two);
  ASSERT_EQ(s.pieces.size(), 2u);
  EXPECT_EQ(s.pieces[1].chunk_end, two.size());
}

TEST(SqlSplitter, DialectTable) {
  EXPECT_EQ(dialect_for(Kind::Cassandra), Dialect::Postgres);
  EXPECT_EQ(dialect_for(Kind::Redis), std::nullopt);
  EXPECT_EQ(dialect_for(Kind::Mongo), std::nullopt);
  EXPECT_EQ(dialect_for(Kind::Snowflake), Dialect::Generic);
  EXPECT_EQ(dialect_for(Kind::Oracle), Dialect::Oracle);
  EXPECT_EQ(console_language(Kind::Redis), ConsoleLanguage::Lines);
  EXPECT_EQ(console_language(Kind::Mongo), ConsoleLanguage::Documents);
  EXPECT_EQ(console_language(Kind::Trino), ConsoleLanguage::Statements);
  for (int k = 0; k < kKindCount; ++k)
    EXPECT_EQ(kind_from_name(kind_name(static_cast<Kind>(k))), static_cast<Kind>(k));
}
