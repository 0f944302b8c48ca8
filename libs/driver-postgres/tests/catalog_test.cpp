// The catalogue's statements and readers, driven by a scripted runner.
#include <gtest/gtest.h>

#include <deque>

#include "qv/driver-postgres/catalog.h"
#include <qv/driver/testing/run_now.h>

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::postgres;
using F = PostgresFlavour;

namespace {

constexpr F kAll[] = {F::postgres, F::opengauss, F::greenplum, F::materialize, F::greptimedb,
                      F::yugabyte, F::cratedb,   F::redshift,  F::cockroachdb};

// Answers scripted tables in order and records what was sent.
struct Script {
  std::deque<CatalogRows> answers;
  std::vector<CatalogStatement> sent;
  CatalogRunner runner() {
    return [this](CatalogStatement s) -> boost::asio::awaitable<Result<CatalogRows, AppError>> {
      sent.push_back(s);
      if (answers.empty()) co_return CatalogRows{};
      auto a = std::move(answers.front());
      answers.pop_front();
      co_return a;
    };
  }
};

std::vector<std::string> words(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.path.value.back());
  return out;
}

TEST(CatalogSql, SectionsFollowWhatEachProductLacks) {
  ObjectPath db{{"db"}};
  using V = std::vector<std::string>;
  EXPECT_EQ(words(database_sections(db, F::postgres)), (V{"roles", "extensions", "tablespaces", "foreignServers"}));
  EXPECT_EQ(words(database_sections(db, F::cockroachdb)), (V{"roles", "extensions", "foreignServers"}));
  EXPECT_EQ(words(database_sections(db, F::cratedb)), (V{"roles"}));
  EXPECT_EQ(words(schema_sections(ObjectPath{{"db", "s"}}, F::materialize)), (V{"tables", "views", "types"}));
  EXPECT_EQ(words(schema_sections(ObjectPath{{"db", "s"}}, F::greptimedb)), (V{"tables", "views"}));
  auto role = grants_section(ObjectPath{{"db", "roles", "r"}}, F::postgres);
  ASSERT_EQ(role.size(), 1u);
  EXPECT_EQ(role[0].path.value, (V{"db", "roles", "r", "grants"}));
  EXPECT_TRUE(role[0].name.empty());
  EXPECT_TRUE(role[0].has_children);
  EXPECT_FALSE(role[0].qualified);
  EXPECT_TRUE(grants_section(ObjectPath{{"db", "roles", "r"}}, F::cratedb).empty());
}

TEST(CatalogSql, FlavourFragments) {
  struct Case {
    F flavour;
    std::string statement;
    std::string holds;
  } cases[] = {
      {F::redshift, column_select_list(F::redshift), "''::text as identity, ''::text as generated"},
      {F::cratedb, column_select_list(F::cratedb), "false as in_primary_key"},
      {F::postgres, column_select_list(F::postgres), "a.attidentity::text as identity"},
      {F::materialize, indexes_statement(F::materialize), "false as indisexclusion"},
      {F::yugabyte, indexes_statement(F::yugabyte), "i.indisexclusion,"},
      {F::greenplum, routines_statement(F::greenplum), "case when p.proisagg then 'a'"},
      {F::cockroachdb, routines_statement(F::cockroachdb), "p.prokind::text as kind"},
      {F::opengauss, relations_statement(F::opengauss, false), "false as relispartition"},
      {F::postgres, relations_statement(F::postgres, true), "c.relkind in ('v', 'm')"},
      {F::redshift, roles_statement(F::redshift), "false as rolbypassrls, r.rolreplication, null::text as comment"},
      {F::cockroachdb, grants_statement(F::cockroachdb), "information_schema.table_privileges"},
      {F::yugabyte, grants_statement(F::yugabyte), "pg_catalog.aclexplode"},
      {F::materialize, database_statement(F::materialize), "null::text as comment"},
      {F::opengauss, sequences_statement(F::opengauss), "null::bigint as last_value"},
      {F::cockroachdb, sequences_statement(F::cockroachdb), "pg_catalog.pg_sequences"},
      {F::materialize, usages_statement(F::materialize), "dep.relkind in ('v', 'm')"},
      {F::redshift, usages_statement(F::redshift), "case when p.proisagg then 'aggregate'"},
  };
  for (const auto& c : cases)
    EXPECT_NE(c.statement.find(c.holds), std::string::npos) << flavour_name(c.flavour) << ": " << c.holds;
  EXPECT_EQ(usages_statement(F::materialize).find("pg_catalog.pg_proc p"), std::string::npos);
  // No statement carries a value in its text: only placeholders.
  for (F f : kAll)
    for (const auto& s : {columns_statement(f), column_batch_statement(f), relations_statement(f, false),
                          routines_statement(f), sequences_statement(f), usages_statement(f)})
      EXPECT_EQ(s.find("{}"), std::string::npos);
}

TEST(CatalogSql, LikePatternsAndSummaries) {
  EXPECT_EQ(like_pattern("a_b"), "a\\_b");
  EXPECT_EQ(like_pattern("50%"), "50\\%");
  EXPECT_EQ(like_pattern("x\\_"), "x\\\\\\_");
  struct Seq {
    SequenceFacts facts;
    std::string want;
  } seqs[] = {
      {{"bigint", 1, 1, 1, INT64_MAX, std::nullopt, false}, "start 1, by 1"},
      {{"bigint", 1, 1, 1, INT64_MAX, 3, false}, "start 1, by 1, last 3"},
      {{"integer", 1, 1, 1, 2147483647, std::nullopt, false}, "start 1, by 1, integer"},
      {{"integer", 1, 1, 1, 1000, std::nullopt, false}, "start 1, by 1, integer, max 1000"},
      {{"smallint", -1, -1, -32768, -1, std::nullopt, true}, "start -1, by -1, smallint, cycles"},
      {{"bigint", 0, 1, 0, INT64_MAX, std::nullopt, false}, "start 0, by 1, min 0"},
  };
  for (const auto& s : seqs) EXPECT_EQ(sequence_summary(s.facts), s.want);
  EXPECT_EQ(type_summary("d", std::string("numeric(10,2)")), "domain over numeric(10,2)");
  EXPECT_EQ(type_summary("e", std::string("")), std::nullopt);
  EXPECT_EQ(type_summary("p", std::nullopt), "type p");
  EXPECT_EQ(approx_rows_text(std::string("-1")), std::nullopt);
  EXPECT_EQ(approx_rows_text(std::string("0")), 0u);
  EXPECT_EQ(approx_rows_text(std::string("1233.6")), 1234u);
}

TEST(CatalogRead, PathGrammar) {
  Script s;
  auto level = [&](std::vector<std::string> p) {
    return run_now(read_tree_level(s.runner(), F::postgres, ObjectPath{std::move(p)}, false));
  };
  auto six = level({"a", "b", "c", "d", "e", "f"});
  ASSERT_FALSE(six);
  EXPECT_EQ(display_app_error(six.error()).find("no tree level at depth 6") != std::string::npos, true);
  EXPECT_FALSE(level({"db", "s", "rules"}));
  EXPECT_FALSE(level({"db", "s", "routines", "f(integer)"}));
  EXPECT_TRUE(s.sent.empty());
  auto sections = level({"db", "s"});
  ASSERT_TRUE(sections);
  EXPECT_EQ(sections->size(), 5u);
  EXPECT_TRUE(s.sent.empty());
  // A vanished relation fails with 42P01 at its level and its folders.
  auto gone = level({"db", "s", "tables", "t", "columns"});
  ASSERT_FALSE(gone);
  EXPECT_NE(display_app_error(gone.error()).find("this object no longer exists"), std::string::npos);
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0].params, (std::vector<std::optional<std::string>>{"s", "t"}));
}

TEST(CatalogRead, RowsBecomeNodes) {
  Script s;
  s.answers.push_back({{"kind"}, {{"p"}}});
  auto rel = run_now(read_tree_level(s.runner(), F::cockroachdb, ObjectPath{{"db", "s", "tables", "t"}}, false));
  ASSERT_TRUE(rel);
  EXPECT_EQ(words(*rel), (std::vector<std::string>{"columns", "indexes", "constraints", "partitions"}));

  s.answers.push_back({{"kind"}, {{"r"}}});
  s.answers.push_back(
      {{"attname", "rendered", "attnotnull", "in_primary_key", "identity", "generated", "default_expr", "comment"},
       {{"id", "integer", "t", "t", std::string("a"), std::string(1, '\0'), std::nullopt, std::nullopt},
        {"n", "integer", "f", "f", "", "", "0", "a note"},
        {"g", "numeric", "f", "f", "", "s", "(n * 2)", std::nullopt},
        {"x", std::nullopt, "f", "f", "", "", std::nullopt, std::nullopt}}});
  auto cols =
      run_now(read_tree_level(s.runner(), F::postgres, ObjectPath{{"db", "s", "tables", "t", "columns"}}, false));
  ASSERT_TRUE(cols);
  ASSERT_EQ(cols->size(), 3u);
  EXPECT_EQ((*cols)[0].badges,
            (std::vector<NodeBadge>{NodeBadge::PrimaryKey, NodeBadge::NotNull, NodeBadge::Identity}));
  EXPECT_EQ((*cols)[0].detail, "integer");
  EXPECT_EQ((*cols)[1].detail, "integer default 0");
  EXPECT_EQ((*cols)[1].comment, "a note");
  EXPECT_EQ((*cols)[2].detail, "numeric");
  EXPECT_EQ((*cols)[2].badges, (std::vector<NodeBadge>{NodeBadge::Generated}));
  EXPECT_EQ((*cols)[0].qualified, "\"id\"");
}

}  // namespace
