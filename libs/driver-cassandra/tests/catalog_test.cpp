// The catalogue's row readings, the dump plan's pieces and the sessions
// list's rows, from rows made here.
#include <gtest/gtest.h>

#include "qv/driver-cassandra/cassandra.h"
#include "qv/driver/child_path.h"

namespace {

using namespace qv::driver::cassandra;
using qv::ObjectPath;
using qv::cql::Value;
using qv::cql::ValueKind;

std::optional<Value> txt(std::string s) {
  Value v;
  v.kind = ValueKind::Text;
  v.bytes = std::move(s);
  return v;
}
std::optional<Value> asc(std::string s) {
  Value v;
  v.kind = ValueKind::Ascii;
  v.bytes = std::move(s);
  return v;
}
std::optional<Value> int_of(std::int64_t i) {
  Value v;
  v.kind = ValueKind::Int;
  v.integer = i;
  return v;
}
std::optional<Value> text_map(std::vector<std::pair<std::string, std::string>> entries) {
  Value v;
  v.kind = ValueKind::Map;
  for (auto& [k, x] : entries) {
    v.items.push_back(*txt(k));
    v.items.push_back(*txt(x));
  }
  return v;
}

TEST(CassandraCatalog, ReplicationSummaryPutsTheShortClassFirst) {
  EXPECT_EQ(replication_summary(
                text_map({{"replication_factor", "3"}, {"class", "org.apache.cassandra.locator.SimpleStrategy"}})),
            "SimpleStrategy, replication_factor 3");
  EXPECT_EQ(replication_summary(text_map({{"class", "Local"}})), "Local");
  EXPECT_EQ(replication_summary(text_map({})), std::nullopt);
  EXPECT_EQ(replication_summary(txt("x")), std::nullopt);
  EXPECT_EQ(replication_summary(std::nullopt), std::nullopt);
}

TEST(CassandraCatalog, ColumnAndIndexDetails) {
  ObjectPath level{{"ks", "tables", "t", "columns"}};
  auto typed = column_node(level, "ks", "t", {txt("t"), txt("id"), txt("partition_key"), txt("int"), int_of(0)});
  EXPECT_EQ(typed.detail, "int partition_key");
  EXPECT_EQ(typed.qualified, "\"ks\".\"t\".\"id\"");
  EXPECT_EQ(typed.badges, std::vector<qv::NodeBadge>{qv::NodeBadge::PrimaryKey});
  auto untyped = column_node(level, "ks", "t", {txt("t"), txt("x"), txt("regular"), txt(""), int_of(-1)});
  EXPECT_EQ(untyped.detail, "regular");
  auto bare = column_node(level, "ks", "t", {txt("t"), txt("y"), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(bare.detail, std::string());
  EXPECT_TRUE(bare.badges.empty());

  ObjectPath idx{{"ks", "tables", "t", "indexes"}};
  auto nodes = index_nodes(idx, "ks",
                           {{txt("a"), txt("COMPOSITES"), text_map({{"target", "v"}})},
                            {txt("b"), txt(""), text_map({{"target", "w"}})},
                            {txt("c"), txt("CUSTOM"), text_map({})},
                            {txt("d"), std::nullopt, std::nullopt},
                            {std::nullopt, txt("x"), std::nullopt}});
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].detail, "v (COMPOSITES)");
  EXPECT_EQ(nodes[1].detail, "w");
  EXPECT_EQ(nodes[2].detail, "CUSTOM");
  EXPECT_EQ(nodes[3].detail, std::nullopt);
  EXPECT_EQ(nodes[0].qualified, "\"ks\".\"a\"");
}

TEST(CassandraCatalog, OutlineKeepsServerOrderPerTable) {
  auto levels = outline_levels("ks", {{txt("t"), txt("z"), txt("regular"), txt("int"), int_of(-1)},
                                      {txt("u"), txt("k"), txt("partition_key"), txt("int"), int_of(0)},
                                      {txt("t"), txt("a"), txt("partition_key"), txt("text"), int_of(0)}});
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].path, (ObjectPath{{"ks", "tables", "t", "columns"}}));
  ASSERT_EQ(levels[0].nodes.size(), 2u);
  EXPECT_EQ(levels[0].nodes[0].name, "z");
  EXPECT_EQ(levels[1].nodes[0].path, (ObjectPath{{"ks", "tables", "u", "columns", "k"}}));
}

TEST(CassandraCatalog, SearchLowersWithFullUnicodeAndCuts) {
  std::vector<CatalogRow> rows{{txt("b"), txt("STRASSE")}, {txt("a"), txt("straße_x")}, {txt("a"), txt("ΟΔΟΣ")},
                               {txt("c"), txt("pct%")},    {txt("orders"), txt("x")},   {txt("a"), std::nullopt}};
  auto hits = search_hits("ODOS", 10, rows);
  EXPECT_TRUE(hits.empty());
  hits = search_hits("οδος", 10, rows);  // final sigma lowers to ς on both sides
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "ΟΔΟΣ");
  EXPECT_EQ(search_hits("%", 10, rows).size(), 1u);
  EXPECT_EQ(search_hits("_", 10, rows).size(), 1u);
  EXPECT_EQ(search_hits("orders", 10, rows).size(), 0u);  // a keyspace's name makes no table match
  auto all = search_hits("", 3, rows);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, (ObjectPath{{"a", "tables", "straße_x"}}));
  EXPECT_EQ(all[0].detail, "a");
  EXPECT_EQ(all[2].path, (ObjectPath{{"b", "tables", "STRASSE"}}));
  EXPECT_TRUE(search_hits("", 0, rows).empty());
}

TEST(CassandraCatalog, ChildPathCopiesAndAppends) {
  ObjectPath root;
  EXPECT_EQ(qv::driver::child_path(root, "ks"), (ObjectPath{{"ks"}}));
  ObjectPath p{{"a"}};
  auto c = qv::driver::child_path(p, "");
  EXPECT_EQ(c, (ObjectPath{{"a", ""}}));
  EXPECT_EQ(p, (ObjectPath{{"a"}}));
}

TEST(CassandraDump, MarkerLettersAndTheRelation) {
  std::string marker;
  for (const char* type :
       {"map<text, int>", "frozen<address>", "address", "boolean", "vector<float, 3>", "duration", "varint", "", "Int"})
    marker.push_back(marker_letter(type));
  EXPECT_EQ(marker, "kkpkkpipp");
  auto r =
      dump_relation("ks", "users", "CREATE TABLE ks.users (...)", {"id", "na\"me", "score"}, {"uuid", "text", "int"});
  EXPECT_EQ(r.columns, (std::vector<std::string>{"\"id\"", "\"na\"\"me\"", "\"score\""}));
  EXPECT_EQ(r.qualified, "\"ks\".\"users\"");
  EXPECT_EQ(r.name, r.qualified);
  EXPECT_EQ(r.select, "select \"id\", \"na\"\"me\", \"score\", blobAsText(textAsBlob('kpi')) from \"ks\".\"users\"");
  EXPECT_EQ(r.row_form, qv::driver::kMarkerColumn);
  EXPECT_EQ(trimmed_create("  CREATE TABLE x (a int);\n"), "CREATE TABLE x (a int)");
  EXPECT_EQ(trimmed_create("\xe2\x80\x83;;\xe2\x80\x83"), "");
}

TEST(CassandraSessions, RowsAreMarkedMineByClientId) {
  Value inet;
  inet.kind = ValueKind::Inet;
  inet.bytes = std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
  Value v4;
  v4.kind = ValueKind::Inet;
  v4.bytes = std::string("\x7f\x00\x00\x01", 4);
  std::vector<CatalogRow> rows{
      {inet, int_of(51234), txt("alice"), asc("ks"), txt("ready"),
       text_map({{"APPLICATION_NAME", "quorvantel work"}, {"CLIENT_ID", "other"}, {"CLIENT_ID", "mine-2"}})},
      {v4, int_of(1), std::nullopt, std::nullopt, txt("ready"), std::nullopt},
      {std::nullopt, std::nullopt, int_of(3), txt("ks"), txt("authenticating"), text_map({{"CLIENT_ID", "mine-1"}})},
      {v4, int_of(2), txt("bob")},
  };
  auto s = session_rows(rows, {"mine-1", "mine-2"});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].id, "2001:db8::1:51234");
  EXPECT_EQ(s[0].user, "alice");
  EXPECT_EQ(s[0].database, "ks");
  EXPECT_EQ(s[0].application, "quorvantel work");
  EXPECT_TRUE(s[0].mine);  // the repeated key keeps its last value
  EXPECT_EQ(s[1].id, "127.0.0.1:1");
  EXPECT_FALSE(s[1].mine);
  EXPECT_EQ(s[1].application, std::nullopt);
  EXPECT_EQ(s[2].id, ":");
  EXPECT_EQ(s[2].user, std::nullopt);
  EXPECT_TRUE(s[2].mine);
  EXPECT_FALSE(s[3].mine);
  for (const auto& row : s) {
    EXPECT_EQ(row.ending_id, std::nullopt);
    EXPECT_EQ(row.seconds, std::nullopt);
    EXPECT_EQ(row.statement, std::nullopt);
  }
}

TEST(CassandraOpen, FailuresAreRetriableUnlessCredentialsOrCertificate) {
  EXPECT_FALSE(open_failure_retriable("AUTHENTICATION failed"));
  EXPECT_FALSE(open_failure_retriable("the server answered Unauthorized"));
  EXPECT_FALSE(open_failure_retriable("Bad Credentials"));
  EXPECT_FALSE(open_failure_retriable("invalid peer certificate: certificate has expired"));
  EXPECT_TRUE(open_failure_retriable("the contact point a,b:9042 cannot be resolved"));
}

}  // namespace
