// The driver's pure pieces: addresses, headers, page documents, page
// errors, value classes, cell texts and the catalogue's nodes.
#include <gtest/gtest.h>

#include "qv/driver-trino/trino.h"
#include "qv/http/client.h"

namespace {

using namespace qv::driver;
namespace tr = qv::driver::trino;

qv::Json page_of(std::string_view text) {
  auto v = qv::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : qv::Json();
}

TEST(TrinoPure, BaseAddresses) {
  EXPECT_EQ(*tr::base_address("coordinator", 8080, false), "http://coordinator:8080");
  EXPECT_EQ(*tr::base_address("HTTPS://coordinator", 8080, false), "https://coordinator:8080");
  EXPECT_EQ(*tr::base_address("HTTPS://coordinator", 8080, true), "https://coordinator:8080");
  EXPECT_EQ(*tr::base_address("coordinator", 8443, true), "https://coordinator:8443");
  EXPECT_EQ(*tr::base_address("http://coordinator", 8080, false), "http://coordinator:8080");
  EXPECT_EQ(*tr::base_address("coordinator:9000", 8080, false), "http://coordinator:9000:8080");
  EXPECT_EQ(tr::base_address("http://coordinator", 8080, true).error(),
            qv::AppError::connection(std::string(tr::kHttpWhileEncrypting), false));
  for (const char* empty : {"", "https://", "http://"})
    EXPECT_EQ(tr::base_address(empty, 1, false).error(), qv::AppError::connection(std::string(tr::kNoHost), false));
}

TEST(TrinoPure, LoopbackAndSameOrigin) {
  EXPECT_TRUE(tr::names_loopback("http://127.0.0.1:8080"));
  EXPECT_TRUE(tr::names_loopback("http://127.8.9.10:1"));
  EXPECT_TRUE(tr::names_loopback("http://LocalHost:1"));
  EXPECT_TRUE(tr::names_loopback("http://[::1]:1"));
  EXPECT_FALSE(tr::names_loopback("http://127.0.0.1.example:1"));
  EXPECT_FALSE(tr::names_loopback("http://coordinator:1"));

  const std::string base = "http://h:8080";
  EXPECT_TRUE(tr::same_origin(base, "http://h:8080/v1/statement/q/1"));
  EXPECT_TRUE(tr::same_origin(base, "HTTP://H:8080/x"));
  EXPECT_FALSE(tr::same_origin(base, "https://h:8080/x"));
  EXPECT_FALSE(tr::same_origin(base, "http://h:80800/x"));
  EXPECT_FALSE(tr::same_origin(base, "http://h:8080@other/x"));
  EXPECT_FALSE(tr::same_origin(base, "http://other:8080/x"));
  EXPECT_FALSE(tr::same_origin(base, "/v1/statement/q/1"));
  EXPECT_FALSE(tr::same_origin(base, ""));
}

TEST(TrinoPure, Headers) {
  auto with = tr::statement_headers("ana", "hive");
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[0], (std::pair<std::string, std::string>{"X-Trino-User", "ana"}));
  EXPECT_EQ(with[1], (std::pair<std::string, std::string>{"X-Trino-Catalog", "hive"}));
  EXPECT_EQ(with[2], (std::pair<std::string, std::string>{"X-Trino-Schema", "default"}));
  EXPECT_EQ(tr::statement_headers("ana", "").size(), 1u);
  // The password's header, made in zeroing buffers.
  EXPECT_EQ(qv::http::basic_authorization("ana", "pw").view(), "Basic YW5hOnB3");
  EXPECT_EQ(qv::http::basic_authorization("ana", "").view(), "Basic YW5hOg==");
  EXPECT_EQ(tr::base64(""), "");
  EXPECT_EQ(tr::base64("f"), "Zg==");
  EXPECT_EQ(tr::base64("fo"), "Zm8=");
  EXPECT_EQ(tr::base64("foo"), "Zm9v");
}

TEST(TrinoPure, PageDocuments) {
  auto p = tr::decode_statement_page(
      page_of(R"({"updateCount":0,"columns":[{"name":"a"},7],"data":[[1,"x"],5,[]],"nextUri":"","error":null})"));
  EXPECT_EQ(p.update_count, 0u);
  ASSERT_EQ(p.columns.size(), 2u);
  EXPECT_EQ(p.columns[0], (tr::PageColumn{"a", ""}));
  EXPECT_EQ(p.columns[1], (tr::PageColumn{"", ""}));
  ASSERT_EQ(p.data.size(), 3u);
  EXPECT_EQ(p.data[0].size(), 2u);
  EXPECT_TRUE(p.data[1].empty());
  EXPECT_EQ(p.next_uri, "");
  ASSERT_TRUE(p.error);
  EXPECT_EQ(tr::page_error(*p.error, "x"), qv::AppError::query(std::string(tr::kSaidNothing)));
  for (const char* odd : {R"({"updateCount":-1,"nextUri":5})", R"({"updateCount":2.0})", "[1]"}) {
    auto q = tr::decode_statement_page(page_of(odd));
    EXPECT_EQ(q.update_count, std::nullopt) << odd;
    EXPECT_EQ(q.next_uri, std::nullopt) << odd;
    EXPECT_FALSE(q.error) << odd;
  }
  EXPECT_FALSE(tr::parse_page(R"({"id":1}x)"));
  EXPECT_TRUE(tr::parse_page("{\"id\":1} \n"));
}

TEST(TrinoPure, PageErrorPositions) {
  const std::string sql = "select 1\nfromm t";
  struct Case {
    int line, column;
    std::optional<std::uint32_t> position;
  };
  for (auto [line, column, position] :
       std::vector<Case>{{2, 1, 10}, {2, 8, 17}, {2, 9, std::nullopt}, {3, 1, std::nullopt}, {1, 9, 9}}) {
    auto e = tr::page_error(page_of(R"({"message":"m","errorLocation":{"lineNumber":)" + std::to_string(line) +
                                    R"(,"columnNumber":)" + std::to_string(column) + "}}"),
                            sql);
    EXPECT_EQ(e, qv::AppError::query("m", std::nullopt, position)) << line << ":" << column;
  }
  EXPECT_EQ(tr::page_error(page_of(R"({"message":"","errorLocation":{"lineNumber":1,"columnNumber":3}})"), "é=x"),
            qv::AppError::query("", std::nullopt, 3));
  EXPECT_EQ(tr::page_error(page_of(R"({"message":42})"), "x"), qv::AppError::query(std::string(tr::kSaidNothing)));
}

TEST(TrinoPure, ValueClasses) {
  using qv::ValueClass;
  struct Case {
    const char* type;
    ValueClass cls;
  };
  for (auto [type, cls] : std::vector<Case>{{"decimal(10,2)", ValueClass::Number},
                                            {"varchar", ValueClass::Text},
                                            {"varchar(5)", ValueClass::Text},
                                            {"timestamp(3) with time zone", ValueClass::Temporal},
                                            {"interval day to second", ValueClass::Temporal},
                                            {"uuid", ValueClass::Text},
                                            {"ipaddress", ValueClass::Text},
                                            {"json", ValueClass::Json},
                                            {"varbinary", ValueClass::Other},
                                            {"array(integer)", ValueClass::Other},
                                            {"map(varchar, bigint)", ValueClass::Other},
                                            {"row(a integer)", ValueClass::Other},
                                            {"BIGINT", ValueClass::Other},
                                            {"  bigint  ", ValueClass::Number},
                                            {"(x)", ValueClass::Other}})
    EXPECT_EQ(tr::trino_value_class(type), cls) << type;
  auto metas = tr::column_metas({{"n", "  bigint  "}});
  EXPECT_EQ(metas[0].type_name, "  bigint  ");
  EXPECT_EQ(metas[0].type_oid, 0u);
}

TEST(TrinoPure, CellTexts) {
  struct Case {
    const char* json;
    std::optional<std::string> cell;
  };
  for (const auto& [json, cell] : std::vector<Case>{
           {"null", std::nullopt},
           {"\"\"", ""},
           {"true", "true"},
           {"-42", "-42"},
           {"18446744073709551615", "18446744073709551615"},
           {"1.0", "1.0"},
           {"100.0", "100.0"},
           {"1E10", "10000000000.0"},
           {"1.5E-7", "1.5e-7"},
           {"0.0000015", "1.5e-6"},
           {"0.00001", "0.00001"},
           {"1E16", "1e+16"},
           {"0.1", "0.1"},
           {"-0.0", "-0.0"},
           {"123.456", "123.456"},
           {"[1, \"a\", null]", "[1,\"a\",null]"},
           {"{\"b\": 1, \"a\": 2, \"b\": 3}", "{\"a\":2,\"b\":3}"},
           {"[\"q\\\"\\\\\\u0001\\t\"]", "[\"q\\\"\\\\\\u0001\\t\"]"},
       }) {
    EXPECT_EQ(tr::trino_cell(page_of(json)), cell) << json;
  }
}

TEST(TrinoPure, CatalogueNodes) {
  EXPECT_EQ(tr::children_statement(qv::ObjectPath{{"c\"x", "s'y"}}),
            "select table_name, table_type from \"c\"\"x\".information_schema.tables where table_schema = 's''y' "
            "order by table_name");
  EXPECT_EQ(tr::children_statement(qv::ObjectPath{{"a", "b", "c", "d", "e"}}), std::nullopt);

  std::vector<tr::JsonRow> relations = {
      {"orders", "BASE TABLE"}, {"v", "VIEW"}, {"m", "materialized view"}, {"bare"}, {5}, {}};
  auto nodes = tr::nodes_of(qv::ObjectPath{{"sales", "eu"}}, relations);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].kind, qv::NodeKind::Table);
  EXPECT_EQ(nodes[0].detail, "BASE TABLE");
  EXPECT_EQ(nodes[0].qualified, "\"sales\".\"eu\".\"orders\"");
  EXPECT_EQ(nodes[1].kind, qv::NodeKind::View);
  EXPECT_EQ(nodes[2].kind, qv::NodeKind::MaterializedView);
  EXPECT_EQ(nodes[3].detail, "");

  auto columns =
      tr::nodes_of(qv::ObjectPath{{"c", "s", "t"}}, {{"id", "bigint", "NO"}, {"note", "varchar", "YES"}, {"bare"}});
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].badges, std::vector<qv::NodeBadge>{qv::NodeBadge::NotNull});
  EXPECT_EQ(columns[0].detail, "bigint");
  EXPECT_TRUE(columns[1].badges.empty());
  EXPECT_EQ(columns[2].detail, std::nullopt);
  EXPECT_FALSE(columns[2].has_children);
}

TEST(TrinoPure, SearchSortsThenCuts) {
  std::vector<tr::JsonRow> rows = {{"sales", "eu", "orders", "TABLE"},
                                   {"sales", "eu", "Sales_Order", "VIEW"},
                                   {"hive", "x", "ORDERS"},
                                   {"hive", "x", "customers", "TABLE"},
                                   {"hive", 1, "orders"}};
  auto hits = tr::search_hits("ORD", 10, rows);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path.value, (std::vector<std::string>{"hive", "x", "ORDERS"}));
  EXPECT_EQ(hits[1].name, "Sales_Order");
  EXPECT_EQ(hits[1].detail, "sales.eu");
  EXPECT_EQ(hits[1].kind, qv::NodeKind::View);
  EXPECT_EQ(tr::search_hits("ORD", 1, rows).size(), 1u);
  EXPECT_TRUE(tr::search_hits("ORD", 0, rows).empty());
  EXPECT_EQ(tr::search_hits("", 10, rows).size(), 4u);
}

}  // namespace
