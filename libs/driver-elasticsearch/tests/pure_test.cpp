// The driver's pure pieces, without a cluster: addresses, credentials,
// quoting and path segments, reply parsing, error wording and positions,
// value classes and cells, SQL pages and the catalogue's readings.
#include <gtest/gtest.h>

#include "qv/driver-elasticsearch/elasticsearch.h"
#include "qv/driver/line_column.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::Json;
namespace es = qv::driver::elasticsearch;

Json json(std::string_view text) {
  auto v = qv::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(EsAddress, SchemeAndHostAsSaved) {
  struct Case {
    std::string host;
    bool encrypt;
    std::string want;  // "!" and the message for an error
  };
  for (const auto& c : std::vector<Case>{
           {"HTTPS://search.local", false, "https://search.local:9200"},
           {"Http://10.0.0.1", false, "http://10.0.0.1:9200"},
           {"search.local", false, "http://search.local:9200"},
           {"search.local", true, "https://search.local:9200"},
           {"https://search.local", true, "https://search.local:9200"},
           {"::1", false, "http://::1:9200"},
           {"HTTP://search.local", true, std::string("!") + std::string(es::kHttpWhileEncrypting)},
           {"https://", false, std::string("!") + std::string(es::kNoHost)},
           {"", true, std::string("!") + std::string(es::kNoHost)},
       }) {
    SCOPED_TRACE(c.host);
    auto got = es::base_address(c.host, 9200, c.encrypt);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got);
      auto& e = std::get<AppError::Connection>(got.error().value);
      EXPECT_EQ(e.message, c.want.substr(1));
      EXPECT_FALSE(e.retriable);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(EsRequests, CredentialsQuotingSegmentsAndBodies) {
  EXPECT_EQ(es::basic_credentials("elastic", "changeme"), "Basic ZWxhc3RpYzpjaGFuZ2VtZQ==");
  EXPECT_EQ(es::basic_credentials("a", ""), "Basic YTo=");
  EXPECT_EQ(es::basic_credentials("ab", "c"), "Basic YWI6Yw==");
  EXPECT_EQ(es::quote_index_name(false, "lo\"gs`"), "\"lo\"\"gs`\"");
  EXPECT_EQ(es::quote_index_name(true, "lo\"gs`"), "`lo\"gs```");
  // Nothing in a saved pattern or a tree name may reach another endpoint.
  EXPECT_EQ(es::path_segment("logs-*,metrics:a_b.c"), "logs-*,metrics:a_b.c");
  EXPECT_EQ(es::path_segment("a/../_security?x#y z%"), "a%2F..%2F_security%3Fx%23y%20z%25");
  EXPECT_EQ(es::path_segment("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(es::listing_path("logs/?"), "/_cat/indices/logs%2F%3F");
  EXPECT_EQ(es::listing_path(""), "/_cat/indices");
  EXPECT_EQ(es::mapping_path(""), "/_mapping");
  EXPECT_EQ(es::mapping_path(".."), "/../_mapping");
  EXPECT_EQ(es::first_page_body("select \"a\"\nfrom t"), R"({"fetch_size":500,"query":"select \"a\"\nfrom t"})");
  EXPECT_EQ(es::cursor_body("abc=="), R"({"cursor":"abc=="})");
  EXPECT_EQ(es::page_path(false), "/_sql");
  EXPECT_EQ(es::page_path(true), "/_plugins/_sql");
  EXPECT_EQ(es::close_path(false), "/_sql/close");
  EXPECT_EQ(es::close_path(true), "/_plugins/_sql/close");
  EXPECT_EQ(es::status_words(503), "503 Service Unavailable");
  EXPECT_EQ(es::status_words(500), "500 Internal Server Error");
  EXPECT_EQ(es::status_words(599), "599 <unknown status code>");
}

TEST(EsReplies, OneValueFollowedOnlyByBlanks) {
  EXPECT_TRUE(es::parse_reply("{\"a\":1} \n\r\t"));
  EXPECT_FALSE(es::parse_reply("{\"a\":1} {\"b\":2}"));
  EXPECT_FALSE(es::parse_reply("<html>"));
  EXPECT_TRUE(es::names_version(json(R"({"version":{"number":7}})")));
  EXPECT_FALSE(es::names_version(json(R"({"version":"8.1"})")));
  EXPECT_FALSE(es::names_version(json(R"({"version":{}})")));
  EXPECT_TRUE(es::reply_names_opensearch(json(R"({"version":{"number":"2","distribution":"OpenSearch"}})")));
  EXPECT_FALSE(es::reply_names_opensearch(json(R"({"version":{"number":"8"}})")));
  EXPECT_FALSE(es::reply_names_opensearch(json(R"({"version":{"number":"8","distribution":"opensearchx"}})")));
  EXPECT_FALSE(es::reply_names_opensearch(json(R"({"version":{"number":"8","distribution":1}})")));
}

TEST(EsReplies, ClientFailures) {
  qv::http::Error refused_login{qv::http::ErrorKind::Status, "status 401 for http://u:p@h:1/x", 401};
  auto a = es::error_from_http_client(refused_login);
  ASSERT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(a.value));
  EXPECT_EQ(std::get<AppError::PasswordNeeded>(a.value).message, "status 401 for http://h:1/x");
  struct Case {
    qv::http::ErrorKind kind;
    long status;
    bool retriable;
  };
  for (auto c : std::vector<Case>{{qv::http::ErrorKind::Status, 503, true},
                                  // Only a status from 400 to 599 is worth another try.
                                  {qv::http::ErrorKind::Status, 302, false},
                                  {qv::http::ErrorKind::Network, 0, true},
                                  {qv::http::ErrorKind::Timeout, 0, true},
                                  {qv::http::ErrorKind::Request, 0, false}}) {
    auto e = es::error_from_http_client(qv::http::Error{c.kind, "x", c.status});
    ASSERT_TRUE(std::holds_alternative<AppError::Connection>(e.value));
    EXPECT_EQ(std::get<AppError::Connection>(e.value).retriable, c.retriable) << int(c.kind);
  }
}

TEST(EsReplies, ClusterErrorsArePlacedInTheStatement) {
  const std::string two_lines = "select abc\nfrom t";  // first line has ten characters
  struct Case {
    std::string reply;
    std::string statement;
    std::string message;
    std::optional<std::uint32_t> position;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"error":{"type":"verification_exception","reason":"Found 1 problem\nline 1:8: Unknown column [x]"}})",
            "select x from t", "verification_exception: Found 1 problem\nline 1:8: Unknown column [x]", 8},
           {R"({"error":{"reason":"bad","details":"bad thing"}})", "q", "bad: bad thing", std::nullopt},
           {R"({"error":{"reason":"bad thing","details":"bad"}})", "q", "bad thing", std::nullopt},
           {R"({"error":{"type":"t","details":"q9"}})", "q", std::string(es::kSaidNothing) + ": q9", std::nullopt},
           {R"({"error":{"reason":"r","line":2,"col":3}})", two_lines, "r", 14},
           {R"({"error":{"reason":"r\nline 1:8: x","line":5,"col":3}})", two_lines, "r\nline 1:8: x", 8},
           {R"({"error":{"type":"t","line":5,"col":3}})", two_lines, std::string(es::kSaidNothing), std::nullopt},
           {R"({"error":{"reason":"r","line":-1,"col":3}})", two_lines, "r", std::nullopt},
           {R"({"error":"line 1:8: broken"})", "select x from t", "line 1:8: broken", std::nullopt},
           {R"({"error":7})", "q", std::string(es::kSaidNothing), std::nullopt},
           {R"({"error":{"reason":"nope\nline 9:1: far\nline 1:2: near"}})", "select",
            "nope\nline 9:1: far\nline 1:2: near", std::nullopt},
       }) {
    SCOPED_TRACE(c.reply);
    auto e = es::error_from_cluster_reply(json(c.reply), c.statement);
    ASSERT_TRUE(std::holds_alternative<AppError::Query>(e.value));
    const auto& q = std::get<AppError::Query>(e.value);
    EXPECT_EQ(q.message, c.message);
    EXPECT_EQ(q.position, c.position);
    EXPECT_EQ(q.sqlstate, std::nullopt);
  }
}

TEST(LineColumn, CharactersNotBytes) {
  struct Case {
    std::string text;
    std::uint64_t line, column;
    std::optional<std::uint32_t> want;
  };
  for (const auto& c : std::vector<Case>{{"", 1, 1, 1},
                                         {"", 1, 2, std::nullopt},
                                         {"abc", 1, 4, 4},
                                         {"abc", 1, 5, std::nullopt},
                                         {"ab\ncd", 2, 1, 4},
                                         {"ab\ncd", 3, 1, std::nullopt},
                                         {"\xC3\xA9\xC3\xA9\nx", 2, 2, 5},
                                         {"abc", 0, 1, std::nullopt},
                                         {"abc", 1, 0, std::nullopt}}) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.line) + ":" + std::to_string(c.column));
    EXPECT_EQ(position_of_line_column(c.text, c.line, c.column), c.want);
  }
}

TEST(EsValues, ClassesAndCells) {
  struct Case {
    std::string type;
    qv::ValueClass want;
  };
  for (const auto& c : std::vector<Case>{{"keyword", qv::ValueClass::Text},
                                         {"scaled_float", qv::ValueClass::Number},
                                         {"date_nanos", qv::ValueClass::Temporal},
                                         {"unknown", qv::ValueClass::Other},
                                         {"  long  ", qv::ValueClass::Number},
                                         {"varchar(255)", qv::ValueClass::Text},
                                         {"LONG", qv::ValueClass::Other},
                                         {"boolean", qv::ValueClass::Boolean},
                                         {"(x)", qv::ValueClass::Other},
                                         {"", qv::ValueClass::Other}}) {
    EXPECT_EQ(es::class_for_type(c.type), c.want) << c.type;
  }
  Json row = json(R"([null,"",true,-12,18446744073709551615,1.0,0.1,1e300,{"b":1,"a":[{"d":0,"c":null}]}])");
  std::vector<std::optional<std::string>> cells;
  for (const auto& v : row.as_array()) cells.push_back(es::cell_text(v));
  std::vector<std::optional<std::string>> want{std::nullopt,
                                               "",
                                               "true",
                                               "-12",
                                               "18446744073709551615",
                                               "1.0",
                                               "0.1",
                                               "1e300",
                                               R"({"a":[{"c":null,"d":0}],"b":1})"};
  EXPECT_EQ(cells, want);
}

TEST(EsValues, PagesOfEachProduct) {
  auto es_page = es::read_sql_page(
      json(R"({"columns":[{"name":"a","type":"long"},{"name":"b"},7],"rows":[[1,"x"],5],"cursor":"c1"})"), false);
  EXPECT_EQ(es_page.columns, (std::vector<es::SqlColumn>{{"a", "long"}, {"b", "unknown"}, {"", "unknown"}}));
  ASSERT_EQ(es_page.rows.size(), 2u);
  EXPECT_EQ(es_page.rows[0].size(), 2u);
  EXPECT_EQ(es_page.rows[1].size(), 1u);
  EXPECT_EQ(es_page.cursor, "c1");
  auto os_page = es::read_sql_page(
      json(
          R"js({"schema":[{"name":"count(*)","alias":"n","type":"integer"},{"name":"m","alias":""}],"datarows":[[3,4]],"cursor":""})js"),
      true);
  EXPECT_EQ(os_page.columns, (std::vector<es::SqlColumn>{{"n", "integer"}, {"m", "unknown"}}));
  EXPECT_EQ(os_page.cursor, std::nullopt);
  // Each product's keys only.
  EXPECT_TRUE(es::read_sql_page(json(R"({"schema":[{"name":"a"}],"datarows":[[1]]})"), false).rows.empty());
  EXPECT_TRUE(es::read_sql_page(json("[1]"), false).columns.empty());
}

TEST(EsCatalogue, IndicesFieldsSearchAndSnapshot) {
  auto nodes = es::index_nodes(json(R"([{"index":"logs-b","status":"close","docs.count":"1200","store.size":"3.1mb"},
      {"index":"logs-a","status":"open","docs.count":null},{"status":"open"},7])"),
                               false);
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].name, "logs-a");
  EXPECT_EQ((*nodes)[0].approx_rows, std::nullopt);
  EXPECT_EQ((*nodes)[1].detail, "close");
  EXPECT_EQ((*nodes)[1].approx_rows, 1200u);
  EXPECT_EQ((*nodes)[1].comment, "3.1mb");
  EXPECT_EQ((*nodes)[1].qualified, "\"logs-b\"");
  EXPECT_EQ((*nodes)[1].kind, qv::NodeKind::SearchIndex);
  EXPECT_TRUE((*nodes)[1].has_children);
  auto not_list = es::index_nodes(json("{}"), false);
  ASSERT_FALSE(not_list);
  EXPECT_EQ(std::get<AppError::Query>(not_list.error().value).message,
            "_cat/indices answered something that was not a list");

  Json mapping = json(
      R"({"logs-b":{"mappings":{"properties":{"message":{"type":"text"},"host":{"properties":{"name":{"type":"keyword"}}}}}},
      "logs-a":{"mappings":{"properties":{"message":{"type":"text"},"@timestamp":{"type":"date"}}}},
      "empty":{"mappings":{}}})");
  auto fields = es::field_nodes("logs-*", mapping);
  ASSERT_EQ(fields.size(), 0u);  // "empty" sorts first and has no properties
  auto b_fields = es::field_nodes(
      "logs-b", json(R"({"logs-b":{"mappings":{"properties":{"message":{"type":"text"},"host":{"properties":{}}}}}})"));
  ASSERT_EQ(b_fields.size(), 2u);
  EXPECT_EQ(b_fields[0].name, "host");
  EXPECT_EQ(b_fields[0].detail, "object");
  EXPECT_EQ(b_fields[0].path.value, (std::vector<std::string>{"logs-b", "host"}));
  EXPECT_FALSE(b_fields[0].has_children);
  EXPECT_TRUE(es::field_nodes("x", json("{}")).empty());

  auto indices = es::index_fields(mapping);
  ASSERT_TRUE(indices);
  auto hits = es::search_nodes(*indices, "SAGE", 100, true);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path.value, (std::vector<std::string>{"logs-a", "message"}));
  EXPECT_EQ(hits[1].path.value, (std::vector<std::string>{"logs-b", "message"}));
  EXPECT_EQ(hits[1].detail, "text");
  EXPECT_EQ(es::search_nodes(*indices, "SAGE", 1, true).size(), 1u);
  auto logs = es::search_nodes(*indices, "logs-a", 100, true);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].qualified, "`logs-a`");
  EXPECT_EQ(es::search_nodes(*indices, "", 100, false).size(), 3u + 4u);
  EXPECT_FALSE(es::index_fields(json("[]")));

  auto snap = es::snapshot_of("logs-*", *indices);
  EXPECT_EQ(snap.schema, "logs-*");
  ASSERT_EQ(snap.tables.size(), 3u);
  EXPECT_EQ(snap.tables[1].name, "logs-a");
  EXPECT_EQ(snap.tables[1].kind, qv::NodeKind::SearchIndex);
  ASSERT_EQ(snap.tables[1].columns.size(), 2u);
  EXPECT_EQ(snap.tables[1].columns[0], (qv::SnapshotColumn{"@timestamp", "date", true, std::nullopt, 0}));
  EXPECT_EQ(snap.tables[1].columns[1], (qv::SnapshotColumn{"message", "text", true, std::nullopt, 1}));
}

}  // namespace
