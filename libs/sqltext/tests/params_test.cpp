// The parameters a console statement asks for, by the language of its kind.
#include <gtest/gtest.h>

#include "qv/sqltext/params.h"

using namespace qv::sqltext;

TEST(SqlParameters, ByTheLanguageOfTheKind) {
  using V = std::vector<std::string>;
  struct C {
    Kind kind;
    const char* text;
    V names;
  };
  const C cases[] = {
      // No SQL grammar: no parameters at all.
      {Kind::Redis, "HGETALL user:1", {}},
      {Kind::Redis, "SET greeting {{name}}", {}},
      {Kind::Mongo, R"({"find": "users", "filter": {"age":30, "name": ":x"}})", {}},
      // SQL kinds keep the scanner's rules.
      {Kind::Postgres, "select * from t where id = :id and n = {{ n }} and c::text = ':q'", {"id", "n"}},
      {Kind::Mysql, "select :a, :b, :a", {"a", "b"}},
      {Kind::Elasticsearch, R"(SELECT "@timestamp" FROM "logs-*" WHERE host = :host AND code::int > 2)", {"host"}},
      {Kind::Elasticsearch,
       "SELECT * FROM logs WHERE MATCH(message, 'level:error') AND t > NOW() - INTERVAL 1 DAY",
       {}},
      // PostgreSQL: COPY data is data.
      {Kind::Postgres, "copy t from stdin;\n12:30\n{{x}}\n\\.", {}},
      {Kind::Postgres, "copy t from stdin where a = :a;\n12:30\n\\.", {"a"}},
      {Kind::Duckdb, "copy t from stdin;\n12:30", {"30"}},
      // Cassandra: a collection or user-type literal keeps its colons.
      {Kind::Cassandra, "INSERT INTO ks.t (id, m) VALUES (:id, {'a':1, 'b':2})", {"id"}},
      {Kind::Cassandra, "UPDATE ks.t SET addr = {street:'x', zip:12345}, m = {'k': :v} WHERE id = :id", {"v", "id"}},
      {Kind::Cassandra, "SELECT * FROM ks.t WHERE a = :a AND b IN :b LIMIT :n", {"a", "b", "n"}},
      {Kind::Cassandra, "INSERT INTO ks.t (id, s) VALUES (1, {{1, 2}, {3}}) USING TTL :ttl", {"ttl"}},
      {Kind::Postgres, "select a[1:2] from t", {"2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parameter_names(c.kind, c.text), c.names) << kind_name(c.kind) << ": " << c.text;
}

TEST(SqlParameters, SitesAreThemAsWritten) {
  const std::string t = "select :a, {{ b }}, :a";
  auto sites = parameter_sites(Kind::Postgres, t);
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(t.substr(sites[0].start, sites[0].end - sites[0].start), ":a");
  EXPECT_EQ(t.substr(sites[1].start, sites[1].end - sites[1].start), "{{ b }}");
  EXPECT_EQ(sites[2].name, "a");
  EXPECT_TRUE(parameter_sites(Kind::Redis, t).empty());
}
