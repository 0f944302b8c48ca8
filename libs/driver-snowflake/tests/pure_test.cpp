// The driver's pure pieces, without a service: addresses and account names,
// the login body, refused replies, the rowset reader in both forms, cell
// texts and the catalogue's statements and readings.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qv/driver-snowflake/snowflake.h"
#include "qv/core/base64.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::Json;
namespace sf = qv::driver::snowflake;

Json sf_json(std::string_view text) {
  auto v = qv::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(SfLogin, AddressesAndAccounts) {
  EXPECT_EQ(*sf::base_address("HTTPS://xy12345.eu-west-1.snowflakecomputing.com", 443, false),
            "https://xy12345.eu-west-1.snowflakecomputing.com:443");
  EXPECT_EQ(*sf::base_address("acct.example", 443, true), "https://acct.example:443");
  EXPECT_EQ(*sf::base_address("http://127.0.0.1", 8080, false), "http://127.0.0.1:8080");
  EXPECT_EQ(std::get<AppError::Connection>(sf::base_address("Http://h", 1, true).error().value).message,
            sf::kHttpWhileEncrypting);
  for (auto empty : {"", "https://", "HTTP://"})
    EXPECT_EQ(std::get<AppError::Connection>(sf::base_address(empty, 1, false).error().value).message, sf::kNoHost);
  EXPECT_EQ(sf::account_name("HTTPS://xy12345.eu-west-1.snowflakecomputing.com"), "xy12345");
  EXPECT_EQ(sf::account_name("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(sf::account_name("localhost"), "localhost");
  EXPECT_EQ(sf::login_path(""), "/session/v1/login-request?");
  EXPECT_EQ(sf::login_path("My DB&x"), "/session/v1/login-request?databaseName=My+DB%26x");
  EXPECT_EQ(
      sf::login_body("acct", "quorvantel work", "", "ann", "").view(),
      R"({"data":{"ACCOUNT_NAME":"acct","CLIENT_APP_ID":"quorvantel","CLIENT_ENVIRONMENT":{"APPLICATION":"quorvantel work","database":""},"LOGIN_NAME":"ann","PASSWORD":"","SESSION_PARAMETERS":{}}})");
  EXPECT_EQ(sf::token_header("ab\"c")->view(), "Snowflake Token=\"ab\"c\"");
  for (std::string bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\tb"), std::string("a\x7f"),
                          std::string("a\0b", 3)})
    EXPECT_EQ(sf::token_header(bad), std::nullopt);
  EXPECT_EQ(sf::statement_body("select \"x\""), R"({"sqlText":"select \"x\""})");
}

TEST(SfLogin, RefusedReplies) {
  struct Case {
    long status;
    std::string reply;
    std::string kind;  // "P" PasswordNeeded, "C" Connection, "C+" retriable
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {200, R"({"success":false,"code":"390100","message":"Incorrect username or password was specified."})", "P",
            "Incorrect username or password was specified."},
           {401, R"({"success":false})", "P", "the service refused the connection with status 401"},
           {503, R"({"success":false})", "C+", "the service refused the connection with status 503"},
           {400, R"({"success":"true","message":"see https://u:p@host/x"})", "C", "see https://host/x"},
       }) {
    SCOPED_TRACE(c.reply);
    auto e = sf::error_from_reply(c.status, sf_json(c.reply));
    if (c.kind == "P") {
      EXPECT_EQ(std::get<AppError::PasswordNeeded>(e.value).message, c.message);
    } else {
      EXPECT_EQ(std::get<AppError::Connection>(e.value).message, c.message);
      EXPECT_EQ(std::get<AppError::Connection>(e.value).retriable, c.kind == "C+");
    }
  }
  const std::string two = "select 1\nfrom t";
  struct Q {
    std::string reply;
    std::optional<std::string> state;
    std::optional<std::uint32_t> position;
  };
  for (const auto& q :
       std::vector<Q>{{R"({"message":"m","data":{"sqlState":"42000","line":1,"pos":8}})", "42000", 8},
                      {R"({"message":"m","data":{"sqlState":"4200","line":2,"pos":1}})", std::nullopt, 10},
                      {R"({"message":"m","data":{"sqlState":420000,"line":"1","pos":8}})", std::nullopt, std::nullopt},
                      {R"({"message":"m","data":{"line":1,"pos":-8}})", std::nullopt, std::nullopt},
                      {R"({"message":"m","data":{"line":1,"pos":1.5}})", std::nullopt, std::nullopt}}) {
    auto e = sf::statement_error(sf_json(q.reply), two);
    auto& query = std::get<AppError::Query>(e.value);
    EXPECT_EQ(query.message, "m");
    EXPECT_EQ(query.sqlstate, q.state) << q.reply;
    EXPECT_EQ(query.position, q.position) << q.reply;
  }
  EXPECT_EQ(std::get<AppError::Query>(sf::statement_error(sf_json("[1]"), "x").value).message, sf::kSaidNothing);
}

TEST(SfRowsets, FixedCells) {
  sf::RowTypeColumn fixed2{"N", "fixed", 2}, fixed3{"N", "fixed", 3}, fixed1{"N", "fixed", 1}, fixed0{"N", "FIXED", 2};
  struct Case {
    std::optional<std::string> in;
    const sf::RowTypeColumn* column;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{{"12345", &fixed2, "123.45"},
                                         {"-12345", &fixed2, "-123.45"},
                                         {"7", &fixed1, "0.7"},
                                         {"-5", &fixed3, "-0.005"},
                                         {"0", &fixed2, "0.00"},
                                         {"1.50", &fixed2, "1.50"},
                                         {"-", &fixed2, "-"},
                                         {"00123", &fixed2, "001.23"},
                                         {"", &fixed2, ""},
                                         {std::nullopt, &fixed2, std::nullopt},
                                         {"12345", &fixed0, "12345"},
                                         {"12345", nullptr, "12345"},
                                         {"+12", &fixed2, "+12"}})
    EXPECT_EQ(sf::fixed_cell_text(c.in, c.column), c.want) << c.in.value_or("NULL");
}

TEST(SfRowsets, Base64IsStrict) {
  EXPECT_EQ(*sf::decode_base64("YWJj"), "abc");
  EXPECT_EQ(*sf::decode_base64("YWI="), "ab");
  EXPECT_EQ(*sf::decode_base64("YQ=="), "a");
  EXPECT_EQ(*sf::decode_base64(""), "");
  for (auto bad : {"YWJ", "YW=j", "YR==", "YWI=YWI=", "Y*Jj", "YQ=", "YWJj\n"})
    EXPECT_FALSE(sf::decode_base64(bad)) << bad;
}

std::string rowset_base64(const std::string& name = "rowset.arrows") {
  std::ifstream in(std::string(QV_ARROW_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return qv::text::base64_text(s.str());
}

TEST(SfRowsets, JsonAndArrowGiveTheSameCells) {
  std::string rowtype = R"("rowtype":[{"name":"N","type":"fixed","scale":2},{"name":"T","type":"text","scale":0}])";
  auto json = sf::read_rowsets(
      sf_json(R"({"success":true,"data":{)" + rowtype + R"(,"rowset":[["12345","a"],["7",""],[null,null]]}})"));
  auto arrow = sf::read_rowsets(
      sf_json(R"({"success":true,"data":{)" + rowtype + R"(,"rowsetBase64":")" + rowset_base64() + R"("}})"));
  ASSERT_TRUE(json);
  ASSERT_TRUE(arrow);
  std::vector<Row> want{{"123.45", "a"}, {"0.07", ""}, {std::nullopt, std::nullopt}};
  EXPECT_EQ(json->rows, want);
  EXPECT_EQ(arrow->rows, want);
  EXPECT_EQ(json->columns, (std::vector<sf::RowTypeColumn>{{"N", "fixed", 2}, {"T", "text", 0}}));
}

TEST(SfRowsets, AColumnWithoutADisplayIsThePlaceholderInEveryRow) {
  auto r = sf::read_rowsets(sf_json(
      R"({"data":{"rowtype":[{"name":"V","type":"text"},{"name":"N","type":"fixed","scale":1}],"rowsetBase64":")" +
      rowset_base64("unsupported.arrows") + R"("}})"));
  ASSERT_TRUE(r);
  const std::string p(sf::kNoDisplay);
  EXPECT_EQ(r->rows, (std::vector<Row>{{p, "0.1"}, {p, "0.2"}, {p, "0.3"}}));
}

TEST(SfRowsets, ShapesAndRefusals) {
  auto parts = sf::read_rowsets(sf_json(R"({"data":{"chunks":[{}],"rowset":[["1"]]}})"));
  ASSERT_FALSE(parts);
  EXPECT_EQ(std::get<AppError::Query>(parts.error().value).message,
            "the service sent this result in parts, which this build does not fetch -- narrow the statement with a "
            "`where` or a `limit` and it will answer inline");
  auto empty_chunks = sf::read_rowsets(
      sf_json(R"({"data":{"chunks":[],"rowsetBase64":"","rowset":["abc",[],[null,"",12.5,false,{"a":1}]]}})"));
  ASSERT_TRUE(empty_chunks);
  EXPECT_EQ(empty_chunks->rows, (std::vector<Row>{{"abc"}, {}, {std::nullopt, "", "12.5", "false", R"({"a":1})"}}));
  EXPECT_TRUE(sf::read_rowsets(sf_json("{}"))->rows.empty());
  auto odd = sf::read_rowsets(
      sf_json(R"({"data":{"rowtype":[{"name":5,"type":null,"scale":2.0},{"scale":-1},{"scale":4294967296},7]}})"));
  EXPECT_EQ(odd->columns, (std::vector<sf::RowTypeColumn>(4)));
  auto not64 = sf::read_rowsets(sf_json(R"({"data":{"rowsetBase64":"YW*j"}})"));
  EXPECT_TRUE(std::get<AppError::Query>(not64.error().value).message.starts_with(sf::kNotBase64));
  auto not_arrow = sf::read_rowsets(sf_json(R"({"data":{"rowsetBase64":"YWJjZA=="}})"));
  EXPECT_TRUE(std::get<AppError::Query>(not_arrow.error().value).message.starts_with(sf::kNotArrow));
  // A stream cut inside its batch.
  std::string b64 = rowset_base64();
  auto cut = sf::read_rowsets(sf_json(R"({"data":{"rowsetBase64":")" + b64.substr(0, b64.size() - 64) + R"("}})"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(std::get<AppError::Query>(cut.error().value).message.starts_with(sf::kBadBatch) ||
              std::get<AppError::Query>(cut.error().value).message.starts_with(sf::kNotBase64));
}

TEST(SfValues, ClassesAndTypeNames) {
  auto metas = sf::column_metas(
      {{"a", "fixed", 2}, {"b", "FIXED", 0}, {"c", "timestamp_tz", 9}, {"d", "variant", 0}, {"e", "binary", 0}});
  std::vector<std::pair<std::string, qv::ValueClass>> got;
  for (auto& m : metas) got.emplace_back(m.type_name, m.class_);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, qv::ValueClass>>{{"fixed(2)", qv::ValueClass::Number},
                                                                      {"FIXED", qv::ValueClass::Other},
                                                                      {"timestamp_tz(9)", qv::ValueClass::Temporal},
                                                                      {"variant", qv::ValueClass::Other},
                                                                      {"binary", qv::ValueClass::Other}}));
}

TEST(SfCatalogue, StatementTextsAreExact) {
  EXPECT_EQ(sf::sql::schemas("a\"b"), "show schemas in database \"a\"\"b\"");
  EXPECT_EQ(sf::sql::relations("a\"b", "it's\\x"),
            "select TABLE_NAME, TABLE_TYPE, ROW_COUNT, COMMENT from \"a\"\"b\".INFORMATION_SCHEMA.TABLES where "
            "TABLE_SCHEMA = 'it''s\\\\x' order by TABLE_NAME");
  EXPECT_EQ(sf::sql::columns("D", "S'", "T\\"),
            "select COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COMMENT from \"D\".INFORMATION_SCHEMA.COLUMNS "
            "where TABLE_SCHEMA = 'S''' and TABLE_NAME = 'T\\\\' order by ORDINAL_POSITION");
  EXPECT_EQ(sf::sql::search("Db", "a_b%c\xC3\xA9", 0),
            "select TABLE_SCHEMA, TABLE_NAME, '' from \"Db\".INFORMATION_SCHEMA.TABLES where upper(TABLE_NAME) like "
            "'%A\\\\_B\\\\%C\xC3\x89%' escape '\\\\' union all select TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME from "
            "\"Db\".INFORMATION_SCHEMA.COLUMNS where upper(COLUMN_NAME) like '%A\\\\_B\\\\%C\xC3\x89%' escape '\\\\' "
            "order by 1, 2, 3 limit 1");
  // Upper-cased by the full mapping, as the server's upper() does.
  EXPECT_NE(sf::sql::search("Db",
                            "stra\xC3\x9F"
                            "e",
                            5)
                .find("like '%STRASSE%'"),
            std::string::npos);
  EXPECT_EQ(sf::sql::snapshot("D", "S"),
            "select TABLE_NAME, COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT, ORDINAL_POSITION from "
            "\"D\".INFORMATION_SCHEMA.COLUMNS where TABLE_SCHEMA = 'S' order by TABLE_NAME, ORDINAL_POSITION");
}

TEST(SfCatalogue, NodesSearchHitsAndSnapshots) {
  sf::RowsetReading rel;
  rel.columns = {{"TABLE_NAME"}, {"TABLE_TYPE"}, {"ROW_COUNT"}, {"COMMENT"}};
  rel.rows = {{"T1", "BASE TABLE", "42", "c"}, {"V", "View", std::nullopt, std::nullopt}, {std::nullopt, "x"}};
  auto nodes = sf::nodes_of(qv::ObjectPath{{"D\"", "S"}}, rel);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].kind, qv::NodeKind::Table);
  EXPECT_EQ(nodes[0].approx_rows, 42u);
  EXPECT_EQ(nodes[0].qualified, "\"D\"\"\".\"S\".\"T1\"");
  EXPECT_EQ(nodes[1].kind, qv::NodeKind::View);
  EXPECT_EQ(nodes[1].approx_rows, std::nullopt);
  sf::RowsetReading cols;
  cols.columns = {{"column_name"}, {"data_type"}, {"is_nullable"}, {"column_default"}, {"comment"}};
  cols.rows = {{"ID", "NUMBER", "No", std::nullopt, "key"}, {"X", "TEXT", "YES"}};
  auto cnodes = sf::nodes_of(qv::ObjectPath{{"D", "S", "T"}}, cols);
  ASSERT_EQ(cnodes.size(), 2u);
  EXPECT_EQ(cnodes[0].badges, (std::vector<qv::NodeBadge>{qv::NodeBadge::NotNull}));
  EXPECT_EQ(cnodes[0].path.value, (std::vector<std::string>{"D", "S", "T", "ID"}));
  EXPECT_FALSE(cnodes[0].has_children);
  EXPECT_TRUE(cnodes[1].badges.empty());

  sf::RowsetReading hits;
  hits.rows = {{"S", "T", ""}, {"S", "T", "MESSAGE"}, {std::nullopt, "x", "y"}, {}};
  auto found = sf::search_hits("Db", hits);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, qv::NodeKind::Table);
  EXPECT_EQ(found[0].detail, "S");
  EXPECT_EQ(found[1].path.value, (std::vector<std::string>{"Db", "S", "T", "MESSAGE"}));
  EXPECT_EQ(found[1].detail, "S.T");

  sf::RowsetReading snap;
  snap.rows = {{"A", "ID", "NUMBER", "NO", std::nullopt, "+1"},
               {"A", "X", "TEXT", "no", "'d'", "2"},
               {"B", "Y", "DATE", "YES", std::nullopt, "-1"},
               {"B", "Z", "DATE", "YES", std::nullopt, "4294967296"}};
  auto s = sf::snapshot_of("S", snap);
  ASSERT_EQ(s.tables.size(), 2u);
  EXPECT_EQ(s.tables[0].columns[0], (qv::SnapshotColumn{"ID", "NUMBER", false, std::nullopt, 1}));
  EXPECT_EQ(s.tables[0].columns[1], (qv::SnapshotColumn{"X", "TEXT", true, "'d'", 2}));
  EXPECT_EQ(s.tables[1].columns[0].position, 0u);
  EXPECT_EQ(s.tables[1].columns[1].position, 0u);
}

TEST(SfPure, TheResultAddressOfAStatementStillRunning) {
  struct Case {
    std::string reply;
    std::optional<std::string> path;
  };
  const std::string running = R"({"success":true,"code":"333334","data":{"getResultUrl":)";
  for (const auto& k : std::vector<Case>{
           {running + R"("/queries/01b2/result"}})", "/queries/01b2/result"},
           {R"({"success":true,"code":"333333","data":{"getResultUrl":"/queries/x/result"}})", "/queries/x/result"},
           // Not a path of the same service, or none: the empty text.
           {running + R"("http://elsewhere.example/queries/x/result"}})", ""},
           {running + R"("//elsewhere.example/x"}})", ""},
           {running + R"("/queries/x/result?token=1"}})", ""},
           {running + R"("/queries/x\r\nX: 1"}})", ""},
           {running + R"(5}})", ""},
           {R"({"success":true,"code":"333334","data":{}})", ""},
           // Any other reply is final.
           {R"({"success":true,"code":null,"data":{"getResultUrl":"/queries/x/result"}})", std::nullopt},
           {R"({"success":false,"code":"000904"})", std::nullopt},
           {R"([1])", std::nullopt}}) {
    auto reply = qv::parse_json(k.reply);
    ASSERT_TRUE(reply) << k.reply;
    EXPECT_EQ(sf::result_path_of(*reply), k.path) << k.reply;
  }
}

TEST(SfPure, DatesTimesTimestampsAndBooleansOfTheJsonRowset) {
  struct Case {
    std::string type;
    std::uint32_t scale;
    std::optional<std::string> cell, text;
  };
  for (const auto& k :
       std::vector<Case>{{"date", 0, "19724", "2024-01-02"},
                         {"date", 0, "-1", "1969-12-31"},
                         {"date", 0, "0", "1970-01-01"},
                         {"date", 0, "-719528", "0000-01-01"},
                         {"time", 9, "11045.123456789", "03:04:05.123456789"},
                         {"time", 3, "11045.120", "03:04:05.120"},
                         {"time", 0, "0", "00:00:00"},
                         {"time", 0, "86400", "86400"},  // not a time of day: as it came
                         {"timestamp_ntz", 9, "1704164645.123456789", "2024-01-02 03:04:05.123456789"},
                         {"timestamp_ntz", 3, "1704164645.123", "2024-01-02 03:04:05.123"},
                         {"timestamp_ntz", 9, "-1.500000000", "1969-12-31 23:59:58.500000000"},
                         {"timestamp_ntz", 0, "-86400", "1969-12-31 00:00:00"},
                         {"timestamp_ltz", 6, "1704164645.000001", "2024-01-02 03:04:05.000001Z"},
                         {"timestamp_tz", 9, "1704164645.123456789 1560", "2024-01-02 05:04:05.123456789+02:00"},
                         {"timestamp_tz", 0, "1704164645 1110", "2024-01-01 21:34:05-05:30"},
                         {"timestamp_tz", 0, "1704164645 9999", "1704164645 9999"},
                         {"timestamp_tz", 0, "1704164645", "1704164645"},
                         {"boolean", 0, "1", "true"},
                         {"boolean", 0, "0", "false"},
                         {"boolean", 0, "TRUE", "true"},
                         // Not the service's form, or no value: as it came.
                         {"date", 0, "2024-01-02", "2024-01-02"},
                         {"timestamp_ntz", 9, "1.2.3", "1.2.3"},
                         {"timestamp_ntz", 9, "1.", "1."},
                         {"timestamp_ntz", 9, "99999999999999999999", "99999999999999999999"},
                         {"time", 9, "abc", "abc"},
                         {"boolean", 0, "yes", "yes"},
                         {"date", 0, std::nullopt, std::nullopt},
                         {"text", 0, "19724", "19724"},
                         {"DATE", 0, "19724", "19724"}}) {
    sf::RowTypeColumn column{"c", k.type, k.scale};
    EXPECT_EQ(sf::json_value_text(k.cell, &column), k.text) << k.type << " " << k.cell.value_or("NULL");
  }
  EXPECT_EQ(sf::json_value_text(std::string("19724"), nullptr), "19724");
}

}  // namespace
