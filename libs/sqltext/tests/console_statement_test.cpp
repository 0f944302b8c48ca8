// One statement read once against the same questions asked alone, the way
// each took its own text before: the splitter, the classifier, the COPY and
// psql finders and the parameter scan tokenize the text themselves, and the
// one query is parsed from the piece's text alone. The reading must answer
// as they do for every text: the cases of the grid and class tests, and
// every statement of the SQL scripts Debian's postgresql-15 and
// mariadb-server install.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv/sqltext/classify.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/grid.h"
#include "qv/sqltext/names.h"
#include "qv/sqltext/params.h"
#include "qv/sqltext/redis_line.h"
#include "qv/sqltext/split.h"

using namespace qv::sqltext;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> token_texts(std::string_view text, const std::vector<Token>& toks) {
  std::vector<std::string> out;
  for (const Token& t : toks) out.emplace_back(text.substr(t.start, t.end - t.start));
  return out;
}

// Every answer of the reading against the question asked alone; answers
// the number of differences (each reported).
int differences(Kind kind, const std::string& text) {
  int wrong = 0;
  auto report = [&](const char* what) {
    ADD_FAILURE() << what << " differs for " << kind_name(kind) << ": " << text.substr(0, 300);
    ++wrong;
  };
  const ConsoleStatement r = read_console_statement(kind, text);
  if (r.text != text) report("text");
  if (r.statement_class != statement_kind(kind, text)) report("statement_class");
  const ScriptSplit alone = split_statements(kind, text);
  if (r.split.pieces != alone.pieces || r.split.stopped != alone.stopped ||
      (alone.stopped && r.split.stop_at != alone.stop_at))
    report("split");
  if (r.parameters != parameter_sites(kind, text)) report("parameters");
  const auto grammar = dialect_for(kind);
  if (grammar) {
    std::vector<Token> toks;
    auto failure = tokenize(*grammar, text, toks);
    if (token_texts(text, r.tokens) != token_texts(text, toks) || r.unreadable.has_value() != failure.has_value())
      report("tokens");
    if (r.syntax_class != sql_text_class(*grammar, text)) report("syntax_class");
    const auto copy = copy_from_stdin(*grammar, text);
    const auto mine = copy_from_stdin(r);
    if (copy.has_value() != mine.has_value() || (copy && (copy->command != mine->command || copy->data != mine->data)))
      report("copy");
    // The names a device's statement is checked by: the command alone when
    // COPY data follows it.
    const StatementNames names = statement_names(*grammar, copy && copy->data ? copy->command : std::string_view(text));
    const StatementNames read_names = statement_names(r);
    if (names.calls != read_names.calls || names.chains != read_names.chains ||
        names.operators != read_names.operators || names.escaped != read_names.escaped)
      report("names");
    const auto psql = psql_line_in(*grammar, text);
    if (psql.has_value() != r.psql_line.has_value() || (psql && (psql->name != r.psql_line->name))) report("psql_line");
    // The one query, parsed from the piece's own text as the questions did.
    std::optional<Query> own;
    if (!alone.stopped && alone.pieces.size() == 1) {
      const SplitPiece& p = alone.pieces[0];
      own = parse_query(*grammar, std::string_view(text).substr(p.start, p.end - p.start));
      if (own && query_class(*own) != StatementClass::Read) own.reset();
    }
    if (own.has_value() != r.query.has_value() || (own && !(*own == r.query->query))) report("query");
  } else if (!r.tokens.empty()) {
    report("tokens");
  }
  if (kind == Kind::Redis && r.arguments != redis_arguments(text)) report("arguments");
  // A page of it: its tokens are those of its own text, and it is judged
  // as its text would be judged alone.
  if (r.page) {
    // A key orders only a page of a query without an order of its own.
    const std::vector<std::uint32_t> key =
        r.page->shape == QueryShape::Unordered ? std::vector<std::uint32_t>{0, 2} : std::vector<std::uint32_t>{};
    const ConsoleStatement page = page_console_statement(r, key, 1000, 501);
    if (page.text != paged_text(kind, *r.page, key, 1000, 501)) report("page text");
    std::vector<Token> toks;
    (void)tokenize(r.query->grammar, page.text, toks);
    if (token_texts(page.text, page.tokens) != token_texts(page.text, toks)) report("page tokens");
    if (page.statement_class != statement_kind(kind, page.text)) report("page class");
    if (page.syntax_class != sql_text_class(r.query->grammar, page.text)) report("page syntax class");
    if (page.parameters != parameter_sites(kind, page.text)) report("page parameters");
  }
  return wrong;
}

constexpr Kind kSqlKinds[] = {Kind::Postgres,      Kind::Sqlite,     Kind::Mysql,    Kind::Mssql,
                              Kind::Duckdb,        Kind::Clickhouse, Kind::Hana,     Kind::Oracle,
                              Kind::Elasticsearch, Kind::Trino,      Kind::Cassandra};

}  // namespace

TEST(ConsoleStatement, AnswersAsEachQuestionAskedAlone) {
  const char* texts[] = {
      "SELECT a, b FROM t",
      "SELECT * FROM t ORDER BY a;",
      "  -- lead\nSELECT * FROM t WHERE a = 1 ; -- trail",
      "SELECT * FROM t LIMIT 10",
      "SELECT * FROM t FOR UPDATE",
      "SELECT a AS x FROM t",
      "SELECT * FROM a JOIN b ON a.id = b.id",
      "SELECT DISTINCT ON (a) a FROM t",
      "WITH c AS (SELECT 1 AS x) SELECT * FROM c",
      "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
      "SELECT * INTO t2 FROM t",
      "SELECT a FROM t UNION SELECT a FROM u",
      "SELECT 1; SELECT 2",
      "SELECT 1 FROM t; SELECT 'x",
      ";; SELECT a FROM t ;;",
      "SELECT pg_advisory_lock(1) FROM t",
      "SELECT lo_unlink(5)",
      "SELECT * FROM t WHERE name = :who AND n > {{ least }}",
      "SELECT * FROM system.numbers SETTINGS max_threads = 1",
      "SELECT * FROM t VALUES",
      "VALUES (1), (2)",
      "EXPLAIN ANALYZE DELETE FROM t",
      "UPDATE t SET a = 1",
      "DROP TABLE t",
      "COPY t FROM STDIN;\n1\n2\n\\.\n",
      "COPY t FROM STDIN",
      "SELECT 1;\n\\connect other\nSELECT 2;",
      "\\restrict abc\nSELECT a FROM t;\n\\unrestrict abc\n",
      "DELIMITER //\nSELECT a FROM t //\nDELIMITER ;\n",
      "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\n",
      "/*!40101 SET NAMES utf8 */;",
      "BEGIN\n  NULL;\nEND;\n/\nSELECT * FROM dual",
      "CREATE OR REPLACE PROCEDURE p IS BEGIN NULL; END;",
      "SELECT a FROM t\n/\n",
      "SELECT $$;$$ AS body FROM t",
      "SELECT 'unterminated FROM t",
      "SELECT TOP 5 * FROM t",
      "",
      "   ",
  };
  int wrong = 0;
  for (Kind k : kSqlKinds)
    for (const char* t : texts) wrong += differences(k, t);
  const char* redis[] = {"GET k",
                         "CONFIG \"SET\" maxmemory 1",
                         "config 'get' maxmemory",
                         "SET \"a b\" 'c'",
                         "\"CONFIG",
                         "  ",
                         "CLIENT REPLY OFF",
                         "get|x"};
  for (const char* t : redis) wrong += differences(Kind::Redis, t);
  const char* mongo[] = {R"({"find": "t"})", R"({"delete": "t", "deletes": [{"q": {}}]})", "find t", ""};
  for (const char* t : mongo) wrong += differences(Kind::Mongo, t);
  EXPECT_EQ(wrong, 0);
}

TEST(ConsoleStatement, EveryStatementOfInstalledScriptsReadsAsAskedAlone) {
  // Each piece of each script, and each whole script, of the two servers'
  // own SQL files (the corpus of the splitter's tests).
  const std::pair<const char*, Kind> folders[] = {{"/usr/share/postgresql/15/extension", Kind::Postgres},
                                                  {"/usr/share/postgresql/15", Kind::Postgres},
                                                  {"/usr/share/mysql", Kind::Mysql}};
  std::size_t read = 0;
  int wrong = 0;
  for (const auto& [folder, kind] : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() != ".sql") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      const std::string script = s.str();
      // Whole scripts are large; one in ten is read whole as well.
      if (read % 10 == 0) wrong += differences(kind, script);
      for (const SplitPiece& p : split_statements(kind, script).pieces) {
        wrong += differences(kind, script.substr(p.start, p.end - p.start));
        ++read;
        if (wrong > 20) return;  // enough to see the fault
      }
    }
  }
  if (read == 0) GTEST_SKIP() << "neither server's SQL scripts are installed here";
  EXPECT_EQ(wrong, 0);
}

TEST(ConsoleStatement, TheGuardAndTheSentArgumentsAreOneList) {
  // A subcommand in quotes is the subcommand the server runs: the class is
  // judged on the arguments that go out, quotes taken off.
  const ConsoleStatement r = read_console_statement(Kind::Redis, "CONFIG \"SET\" maxmemory-policy 'allkeys-lru'");
  ASSERT_TRUE(r.arguments);
  EXPECT_EQ(*r.arguments, (std::vector<std::string>{"CONFIG", "SET", "maxmemory-policy", "allkeys-lru"}));
  EXPECT_EQ(r.statement_class, StatementClass::Destructive);
  // A quote that never closes sends nothing and reads as nothing.
  const ConsoleStatement open = read_console_statement(Kind::Redis, "GET \"k");
  EXPECT_FALSE(open.arguments);
  EXPECT_EQ(open.statement_class, StatementClass::Unknown);
}

TEST(ConsoleStatement, ARewriteIsReadOnceAndJudgedAsItsText) {
  const ConsoleStatement r = read_console_statement(Kind::Postgres, "select * from t where a = 1");
  ASSERT_TRUE(r.filterable);
  auto w = rewrite_console_statement(r, std::string("b > 2"), std::string("a desc"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text, rewrite_for_grid(Kind::Postgres, r.text, std::string("b > 2"), std::string("a desc")));
  EXPECT_EQ(differences(Kind::Postgres, w->text), 0);
  const ConsoleStatement again = read_console_statement(Kind::Postgres, w->text);
  EXPECT_EQ(w->tokens.size(), again.tokens.size());
  EXPECT_EQ(w->statement_class, StatementClass::Read);
  ASSERT_TRUE(w->page);
  EXPECT_EQ(w->page->shape, QueryShape::Ordered);
  // A condition that calls a function acting outside the transaction makes
  // the rewritten text no read, though the written one is.
  auto locked = rewrite_console_statement(r, std::string("pg_advisory_lock(1) is not null"), std::nullopt);
  ASSERT_TRUE(locked);
  EXPECT_NE(locked->statement_class, StatementClass::Read);
  // Refusals stay refusals.
  EXPECT_FALSE(rewrite_console_statement(r, std::string("b > 2 c"), std::nullopt));
  EXPECT_FALSE(rewrite_console_statement(read_console_statement(Kind::Postgres, "select * from t order by a"),
                                         std::nullopt, std::string("b")));
  EXPECT_FALSE(rewrite_console_statement(read_console_statement(Kind::Redis, "GET k"), std::string("a"), std::nullopt));
}

TEST(ConsoleStatement, APageKeepsTheQuerysOwnTextAndClass) {
  const ConsoleStatement r = read_console_statement(Kind::Postgres, "-- first page\nselect a, b from t ;");
  ASSERT_TRUE(r.page);
  const ConsoleStatement page = page_console_statement(r, {0, 2}, 1000, 501);
  EXPECT_EQ(page.text, "select a, b from t\norder by 1, 3\nlimit 501 offset 1000");
  ASSERT_EQ(page.split.pieces.size(), 1u);
  EXPECT_EQ(page.split.pieces[0].end, page.text.size());
  EXPECT_EQ(page.statement_class, StatementClass::Read);
  EXPECT_EQ(page.syntax_class, StatementClass::Read);
  EXPECT_FALSE(page.page);
  EXPECT_FALSE(page.query);
}
