// Tokenizer quoting rules, the line index, and the statement splitter in its
// three modes.
#include <gtest/gtest.h>

#include "qv/sqltext/split.h"
#include "qv/sqltext/tokens.h"

using namespace qv::sqltext;

namespace {

std::vector<std::string> texts(Kind k, std::string_view s) {
  std::vector<std::string> out;
  for (const auto& p : split_statements(k, s).pieces) out.emplace_back(s.substr(p.start, p.end - p.start));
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

// MySQL with and without backslash escapes (NO_BACKSLASH_ESCAPES): only a
// backslash right before a quote, in a quoted text, reads two ways.
TEST(SqlTokenizer, MysqlTextsThatReadTwoWaysWithoutBackslashEscapes) {
  struct Case {
    const char* text;
    bool alike;
  } cases[] = {
      {"select 'a', \"b\", `c` from t # note", true},
      {"select 'C:\\temp\\new'", true},
      {"select 'it''s', 'a\\\\b'", true},
      {"select `a\\`", true},
      {"v = 'a\\' union select 1, @@version -- '", false},
      {"select 'C:\\'", false},
      {"select \"x\\\" or 1 -- \"", false},
      {"select 'a\\'' union select 2 -- '", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql_reads_alike_without_backslash_escapes(c.text), c.alike) << c.text;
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
  const C cases[] = {{1, 1, 0}, {2, 1, 3}, {2, 3, 5}, {1, 9, 3}, {3, 1, std::nullopt}, {0, 1, std::nullopt}, {1, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(offset_at_line_column(idx, c.line, c.col), c.off) << c.line << ":" << c.col;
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

template <std::size_t N>
void expect_splits(const SplitCase (&cases)[N]) {
  for (const auto& c : cases) {
    ScriptSplit s = split_statements(c.kind, c.text);
    EXPECT_EQ(texts(c.kind, c.text), c.pieces) << c.name;
    EXPECT_EQ(s.stopped, c.stopped) << c.name;
  }
}

TEST(SqlSplitter, StatementsTable) {
  const SplitCase cases[] = {
      {"empty", Kind::Postgres, "", {}, false},
      {"only comments", Kind::Postgres, "  -- x\n/* y */ ", {}, false},
      {"two", Kind::Postgres, "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}, false},
      {"doubled and leading ;", Kind::Postgres, "; SELECT 1;; SELECT 2;", {"SELECT 1", "SELECT 2"}, false},
      {"comment before semicolon", Kind::Postgres, "SELECT 1 -- c\n; SELECT 2", {"SELECT 1", "SELECT 2"}, false},
      {"quoted ;",
       Kind::Postgres,
       "SELECT ';', \";\" /* ; */ FROM t; SELECT 2",
       {"SELECT ';', \";\" /* ; */ FROM t", "SELECT 2"},
       false},
      {"dollar body",
       Kind::Postgres,
       "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql; SELECT 1",
       {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql", "SELECT 1"},
       false},
      {"mysql procedure cut",
       Kind::Mysql,
       "CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END",
       {"CREATE PROCEDURE p() BEGIN SELECT 1", "SELECT 2", "END"},
       false},
      {"mssql GO is a word", Kind::Mssql, "SELECT 1\nGO\nSELECT 2", {"SELECT 1\nGO\nSELECT 2"}, false},
      {"oracle block then query",
       Kind::Oracle,
       "BEGIN\n  x := 1;\nEND;\n/\nSELECT 1 FROM dual",
       {"BEGIN\n  x := 1;\nEND;", "SELECT 1 FROM dual"},
       false},
      {"oracle procedure to end",
       Kind::Oracle,
       "CREATE OR REPLACE PROCEDURE p IS BEGIN a; b; END;",
       {"CREATE OR REPLACE PROCEDURE p IS BEGIN a; b; END;"},
       false},
      {"oracle package body",
       Kind::Oracle,
       "CREATE OR REPLACE EDITIONABLE PACKAGE BODY k AS x; END;\n/\nSELECT 1",
       {"CREATE OR REPLACE EDITIONABLE PACKAGE BODY k AS x; END;", "SELECT 1"},
       false},
      {"oracle force view is no block",
       Kind::Oracle,
       "CREATE OR REPLACE FORCE VIEW v AS SELECT 1; SELECT 2",
       {"CREATE OR REPLACE FORCE VIEW v AS SELECT 1", "SELECT 2"},
       false},
      {"oracle slash line",
       Kind::Oracle,
       "SELECT 1 FROM dual\n/\nSELECT 2 FROM dual",
       {"SELECT 1 FROM dual", "SELECT 2 FROM dual"},
       false},
      {"oracle division", Kind::Oracle, "SELECT 4 / 2 FROM dual", {"SELECT 4 / 2 FROM dual"}, false},
      {"oracle slash with blanks",
       Kind::Oracle,
       "SELECT 1 FROM dual\n \t/  \nSELECT 2 FROM dual",
       {"SELECT 1 FROM dual", "SELECT 2 FROM dual"},
       false},
      {"unterminated third", Kind::Postgres, "SELECT 1; SELECT 2; SELECT 'abc", {"SELECT 1", "SELECT 2"}, true},
      {"unterminated, no ;", Kind::Postgres, "SELECT 'abc", {}, true},
      {"postgres slash is division", Kind::Postgres, "SELECT 1\n/\n2", {"SELECT 1\n/\n2"}, false},
      {"oracle q-quote holds ;",
       Kind::Oracle,
       "SELECT q'[a;b]' FROM dual; SELECT 2 FROM dual",
       {"SELECT q'[a;b]' FROM dual", "SELECT 2 FROM dual"},
       false},
      {"mysql escaped quote holds ;", Kind::Mysql, "SELECT 'a\\';b'; SELECT 2", {"SELECT 'a\\';b'", "SELECT 2"}, false},
      {"mysql hash comment holds ;", Kind::Mysql, "SELECT 1 # a;b\n; SELECT 2", {"SELECT 1", "SELECT 2"}, false},
      {"mssql bracket holds ;",
       Kind::Mssql,
       "SELECT [a;b] FROM t; SELECT 2",
       {"SELECT [a;b] FROM t", "SELECT 2"},
       false},
      {"postgres nested comment holds ;",
       Kind::Postgres,
       "SELECT 1 /* a /* ; */ ; */; SELECT 2",
       {"SELECT 1", "SELECT 2"},
       false},
      {"sqlite comment does not nest",
       Kind::Sqlite,
       "SELECT 1 /* a /* ; */ ; SELECT 2",
       {"SELECT 1", "SELECT 2"},
       false},
  };
  expect_splits(cases);
}

// Where each server's own client ends a statement: psql for the PostgreSQL
// grammar, the mariadb client for the MySQL grammar. Every piece is what
// that client sends (the corpus tests check the same against real scripts).
TEST(SqlSplitter, StatementsAsTheServersClientsSendThem) {
  const SplitCase cases[] = {
      // PostgreSQL: a BEGIN ATOMIC body runs to its END, CASE ... END counted.
      {"begin atomic",
       Kind::Postgres,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; SELECT 3",
       {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END", "SELECT 3"},
       false},
      {"begin atomic with case",
       Kind::Postgres,
       "create or replace procedure p() begin atomic select case when true then 1 end; "
       "select case 1 when 1 then 2 else 3 end; end;\nselect 4;",
       {"create or replace procedure p() begin atomic select case when true then 1 end; "
        "select case 1 when 1 then 2 else 3 end; end",
        "select 4"},
       false},
      {"transaction begin is a statement",
       Kind::Postgres,
       "begin; select 1; end;",
       {"begin", "select 1", "end"},
       false},
      {"begin outside a routine",
       Kind::Postgres,
       "create table t (begin int); select 1",
       {"create table t (begin int)", "select 1"},
       false},
      {"case outside begin",
       Kind::Postgres,
       "create function f() returns int as 'select case when true then 1 end' "
       "language sql; select 2",
       {"create function f() returns int as 'select case when true then 1 end' language sql", "select 2"},
       false},
      // PostgreSQL: a ";" inside parentheses never ends a statement.
      {"rule with two actions",
       Kind::Postgres,
       "create rule r as on insert to t do instead (delete from t; delete from t); select 1",
       {"create rule r as on insert to t do instead (delete from t; delete from t)", "select 1"},
       false},
      {"stray closing paren", Kind::Postgres, "select 1); select 2", {"select 1)", "select 2"}, false},
      {"parens in duckdb still cut", Kind::Duckdb, "select (1; select 2)", {"select (1", "select 2)"}, false},
      // PostgreSQL: COPY ... FROM STDIN owns its data lines, read as nothing.
      {"copy data",
       Kind::Postgres,
       "copy t from stdin;\nit's\n\\.\nselect 5;",
       {"copy t from stdin;\nit's\n\\.", "select 5"},
       false},
      {"copy data to the end",
       Kind::Postgres,
       "COPY s.t (a, b) FROM STDIN WITH (FORMAT csv); -- rows\n1,'x\n2,y\n",
       {"COPY s.t (a, b) FROM STDIN WITH (FORMAT csv); -- rows\n1,'x\n2,y\n"},
       false},
      {"copy marker with CR",
       Kind::Postgres,
       "copy t from stdin;\r\na\r\n\\.\r\nselect 1",
       {"copy t from stdin;\r\na\r\n\\.\r", "select 1"},
       false},
      {"copy without data", Kind::Postgres, "copy t from stdin; select 1", {"copy t from stdin", "select 1"}, false},
      {"copy at the end", Kind::Postgres, "select 1; copy t from stdin;", {"select 1", "copy t from stdin"}, false},
      {"copy to stdout", Kind::Postgres, "copy t to stdout;\nselect 1", {"copy t to stdout", "select 1"}, false},
      {"copy from a query's stdin",
       Kind::Postgres,
       "copy (select 'from stdin') to stdout;\nx'",
       {"copy (select 'from stdin') to stdout"},
       true},
      {"copy in sqlite", Kind::Sqlite, "copy t from stdin;\nselect 1", {"copy t from stdin", "select 1"}, false},
      // MySQL: executable comments are code the server runs.
      {"executable set",
       Kind::Mysql,
       "/*!40101 SET NAMES utf8mb4 */;\n/*M!100100 SET x = 1 */;",
       {"/*!40101 SET NAMES utf8mb4 */", "/*M!100100 SET x = 1 */"},
       false},
      {"executable parts of one statement",
       Kind::Mysql,
       "CREATE DATABASE /*!32312 IF NOT EXISTS*/ x /*!40100 DEFAULT CHARACTER SET utf8mb4 */;\nUSE x;",
       {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ x /*!40100 DEFAULT CHARACTER SET utf8mb4 */", "USE x"},
       false},
      {"the client cuts inside one too",
       Kind::Mysql,
       "/*!40101 select 3; select 4 */;",
       {"/*!40101 select 3", "select 4 */"},
       false},
      {"plain comments stay comments", Kind::Mysql, "/* x */ select 1 /* ; */;", {"select 1"}, false},
      {"dash lines between statements", Kind::Mysql, "--- a;\n  --b;\nselect 1\n--- c\n;", {"select 1\n-"}, false},
      {"executable comments elsewhere are comments", Kind::Postgres, "/*!40101 SET NAMES utf8 */;", {}, false},
      // MySQL: the client's DELIMITER lines.
      {"delimiter",
       Kind::Mysql,
       "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN select 1; select 2; END ;;\nDELIMITER ;\nselect 3;",
       {"CREATE PROCEDURE p() BEGIN select 1; select 2; END", "select 3"},
       false},
      {"delimiter inside a word",
       Kind::Mysql,
       "delimiter $$\ncreate procedure p() begin select 1; end$$\n"
       "  DELIMITER ;\nselect 2",
       {"create procedure p() begin select 1; end", "select 2"},
       false},
      {"dumped trigger",
       Kind::Mysql,
       "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT ON t "
       "FOR EACH ROW BEGIN set NEW.a = 1; set NEW.a = ';;'; END */;;\nDELIMITER ;\n",
       {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT ON t FOR EACH ROW "
        "BEGIN set NEW.a = 1; set NEW.a = ';;'; END */"},
       false},
      {"quoted delimiter", Kind::Mysql, "delimiter '//'\nselect 1// select 2//", {"select 1", "select 2"}, false},
      {"delimiter only at a statement's start",
       Kind::Mysql,
       "select 1,\ndelimiter from t; select 2",
       {"select 1,\ndelimiter from t", "select 2"},
       false},
      {"delimiter is a word elsewhere", Kind::Postgres, "delimiter //\nselect 1;", {"delimiter //\nselect 1"}, false},
  };
  expect_splits(cases);
}

TEST(SqlSplitter, CopyDataChunkAndParts) {
  std::string t = "copy t from stdin;\nit's\n12:30\n\\.\nselect 5;";
  ScriptSplit s = split_statements(Kind::Postgres, t);
  ASSERT_EQ(s.pieces.size(), 2u);
  const std::size_t marker_end = t.find("\\.") + 2;
  EXPECT_EQ(s.pieces[0], (SplitPiece{0, marker_end, 0, marker_end}));
  EXPECT_EQ(s.pieces[1].chunk_start, marker_end);

  const std::string piece = t.substr(0, marker_end);
  auto copy = copy_from_stdin(Dialect::Postgres, piece);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->command, "copy t from stdin");
  EXPECT_EQ(copy->data, "it's\n12:30\n");
  struct C {
    const char* text;
    std::optional<std::string_view> command;
    std::optional<std::string_view> data;
  };
  const C cases[] = {
      {"copy t from stdin;\n\\.", "copy t from stdin", ""},
      {"copy t from stdin;\na\nb", "copy t from stdin", "a\nb"},
      {"copy t from stdin;\na\r\n\\.\r", "copy t from stdin", "a\r\n"},
      {"COPY t FROM STDIN;", "COPY t FROM STDIN", std::nullopt},
      {"copy t from stdout;\na\n\\.", "copy t from stdout", "a\n"},
      {"copy t from stdin;\n\\echo\n\\.", "copy t from stdin", "\\echo\n"},
      {"copy t (a) from stdin with (format csv)", "copy t (a) from stdin with (format csv)", std::nullopt},
      {"copy t from stdin; select 1", std::nullopt, std::nullopt},
      {"copy t to stdout", std::nullopt, std::nullopt},
      {"select 'copy t from stdin'", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = copy_from_stdin(Dialect::Postgres, c.text);
    EXPECT_EQ(got.has_value(), c.command.has_value()) << c.text;
    if (!got || !c.command) continue;
    EXPECT_EQ(got->command, *c.command) << c.text;
    EXPECT_EQ(got->data, c.data) << c.text;
  }
  EXPECT_FALSE(copy_from_stdin(Dialect::Duckdb, "copy t from stdin;\na"));
}

// psql's own lines: a line that begins with a backslash command is psql's,
// never part of a statement. \restrict and \unrestrict (which pg_dump writes
// first and last) are taken as psql takes them and own no piece; any other,
// or one of those two where psql refuses it, is a piece of its own.
TEST(SqlSplitter, PsqlCommandLinesAsPsqlReadsThem) {
  const SplitCase cases[] = {
      {"a backslash line before a statement",
       Kind::Postgres,
       "\\set ON_ERROR_STOP on\nSET statement_timeout = 0;",
       {"\\set ON_ERROR_STOP on", "SET statement_timeout = 0"},
       false},
      {"a dump's restrict and unrestrict",
       Kind::Postgres,
       "--\n-- PostgreSQL database dump\n--\n\n\\restrict Ab9x\n\nSET statement_timeout = 0;\nSELECT 1;\n\n"
       "\\unrestrict Ab9x\n\n",
       {"SET statement_timeout = 0", "SELECT 1"},
       false},
      {"restrict inside a statement ends it",
       Kind::Postgres,
       "select 1\n  \\restrict k\n;select 2",
       {"select 1", "select 2"},
       false},
      {"a backslash line ends a statement without its semicolon",
       Kind::Postgres,
       "select 1\n\\connect other\nselect 2;",
       {"select 1", "\\connect other", "select 2"},
       false},
      {"unrestrict with another key, restrict without one, restrict twice",
       Kind::Postgres,
       "\\restrict\n\\restrict a\n\\restrict b\n\\unrestrict b\n\\unrestrict a\n\\unrestrict a\n",
       {"\\restrict", "\\restrict b", "\\unrestrict b", "\\unrestrict a"},
       false},
      {"a quoted key",
       Kind::Postgres,
       "\\restrict 'k''1'\n\\unrestrict 'k''1'\n\\unrestrict 'k''1'\n",
       {"\\unrestrict 'k''1'"},
       false},
      {"a quoted key is its text", Kind::Postgres, "\\restrict 'k1'\n\\unrestrict k1\nselect 1", {"select 1"}, false},
      // One of psql's commands ends at "\\", after which its line is SQL
      // again, or at the backslash of the next command on its line; psql
      // runs what follows either way.
      {"a statement after \\ on a dump's restrict line",
       Kind::Postgres,
       "\\restrict abc \\\\ select 1 as one;\n\\unrestrict abc\n",
       {"select 1 as one"},
       false},
      {"after \\ without blanks, and a statement that runs on past its line",
       Kind::Postgres,
       "\\restrict abc\\\\select 7\n, 8;\n\\unrestrict abc \\\\ select 9",
       {"select 7\n, 8", "select 9"},
       false},
      {"a quoted key holding \\",
       Kind::Postgres,
       "\\restrict 'a \\\\ b' \\\\ select 6;\n\\unrestrict 'a \\\\ b'\nselect 7",
       {"select 6", "select 7"},
       false},
      {"two commands on one line",
       Kind::Postgres,
       "\\restrict abc \\unrestrict abc\nselect 5;\n\\restrict abc \\echo hi\nselect 2;",
       {"select 5", "\\echo hi", "select 2"},
       false},
      {"any other command before \\",
       Kind::Postgres,
       "\\echo hi \\\\ select 8;\n\\set v 1 \\\\ select :v;\n\\echo 'a \\\\ b' \"c \\\\ d\" `e \\\\ f` \\\\ select 2;",
       {"\\echo hi \\\\", "select 8", "\\set v 1 \\\\", "select :v", "\\echo 'a \\\\ b' \"c \\\\ d\" `e \\\\ f` \\\\",
        "select 2"},
       false},
      {"commands that take their whole line",
       Kind::Postgres,
       "\\! echo a \\\\ select 4;\n\\copy (select 41) to stdout \\\\ select 1;\n\\h select \\\\ select 5",
       {"\\! echo a \\\\ select 4;", "\\copy (select 41) to stdout \\\\ select 1;", "\\h select \\\\ select 5"},
       false},
      {"blanks and a carriage return around the line",
       Kind::Postgres,
       "  \\echo hi  \r\nselect 1",
       {"\\echo hi", "select 1"},
       false},
      {"a backslash inside a line or a quoted text is the statement's",
       Kind::Postgres,
       "select 1 \\gset\n;select 'a\n\\b';\nselect $$\n\\x\n$$; /*\n\\y */ select 3",
       {"select 1 \\gset", "select 'a\n\\b'", "select $$\n\\x\n$$", "select 3"},
       false},
      {"backslash lines in COPY data are data",
       Kind::Postgres,
       "copy t from stdin;\n\\N\t\\\\.\n\\.\n\\.\nselect 1",
       {"copy t from stdin;\n\\N\t\\\\.\n\\.", "\\.", "select 1"},
       false},
      {"COPY FROM STDOUT takes its data as FROM STDIN does",
       Kind::Postgres,
       "COPY public.t (a) FROM stdout;\n1\n\\.\nselect 2;",
       {"COPY public.t (a) FROM stdout;\n1\n\\.", "select 2"},
       false},
      // Whether the lines after a COPY are its data is the server's answer:
      // psql reads them as data when the server takes the COPY, and as
      // statements when it refuses it. The split is the first reading; a
      // run follows the server's answer.
      {"a refused COPY followed by statements",
       Kind::Postgres,
       "copy missing from stdin;\nselect 1;\n\\.\nselect 2;",
       {"copy missing from stdin;\nselect 1;\n\\.", "select 2"},
       false},
      {"other grammars have no backslash lines", Kind::Mysql, "\\W\nselect 1;", {"\\W\nselect 1"}, false},
  };
  expect_splits(cases);

  // A line of psql's own owns its piece's chunk: what comes before it
  // belongs to the statement before, what comes after to the next.
  const std::string t = "select 1\n\\echo x\n select 2";
  ScriptSplit s = split_statements(Kind::Postgres, t);
  ASSERT_EQ(s.pieces.size(), 3u);
  const std::uint64_t echo = t.find('\\'), after = t.find("\n", echo);
  EXPECT_EQ(s.pieces[0], (SplitPiece{0, echo, 0, 8}));
  EXPECT_EQ(s.pieces[1], (SplitPiece{echo, after, echo, after}));
  EXPECT_EQ(s.pieces[2].chunk_start, after);

  // The session's look for them: the first, honoured or not, with its line.
  auto first = psql_line_in(Dialect::Postgres, "select 1;\n\\restrict k\nselect 2;\n\\connect db user");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "\\restrict");
  EXPECT_EQ(first->line, 2u);
  auto other = psql_line_in(Dialect::Postgres, "select 1;\n  \\c db\n");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->name, "\\c");
  EXPECT_FALSE(psql_line_in(Dialect::Postgres, "select '\n\\x'; select 1 \\gset"));
  EXPECT_FALSE(psql_line_in(Dialect::Mysql, "\\W\nselect 1"));
  EXPECT_EQ(psql_words("\\copy t from 'f'").name, "\\copy");
  EXPECT_EQ(psql_words("\\x\\y").name, "\\x");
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
  const char* text =
      "-- a\nSELECT 1;; /* b */ INSERT INTO t VALUES ('x;y');\nUPDATE t SET a = 1\n/\n\\restrict k\n"
      "select 2\n\\echo x\n\\unrestrict k\n";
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
  for (int k = 0; k < kKindCount; ++k) EXPECT_EQ(kind_from_name(kind_name(static_cast<Kind>(k))), static_cast<Kind>(k));
}

// A name lowers by Unicode's simple mapping (İ to i, as its header says);
// bytes that are not UTF-8 stay as they are.
TEST(SqlNames, NameLowerIsUnicodesSimpleMapping) {
  EXPECT_EQ(name_lower("\u0130STANBUL"), "istanbul");
  EXPECT_EQ(name_lower("\u0386\u0398\u0397\u039D\u0391 \u0460"), "\u03AC\u03B8\u03B7\u03BD\u03B1 \u0461");
  EXPECT_EQ(name_lower("\xC4 \xC3\x84"), "\xC4 \xC3\xA4");
}
