// The driver's pure pieces: JSON rows and cell texts, type classes, quoting,
// the request's shape, failures, exceptions inside a body, the chunk reader,
// the catalogue's readings, dump relations and plans.
#include <gtest/gtest.h>

#include "qv/driver-clickhouse/clickhouse.h"

namespace {

using namespace qv::driver::clickhouse;
using qv::AppError;
using qv::NodeBadge;
using qv::NodeKind;
using qv::ValueClass;
using qv::driver::ChunkItem;
using qv::driver::EndItem;
using qv::driver::ResultItem;

std::optional<std::string> cell(std::string_view json) {
  auto row = parse_json_row("[" + std::string(json) + "]");
  EXPECT_TRUE(row) << json;
  return row && !row->empty() ? json_cell_text((*row)[0]) : std::optional<std::string>("<none>");
}

TEST(ClickhouseJson, CellTexts) {
  struct Case {
    const char* json;
    std::optional<std::string> text;
  };
  for (auto& k :
       std::vector<Case>{{"null", std::nullopt},
                         {"true", "true"},
                         {"false", "false"},
                         {"18446744073709551615", "18446744073709551615"},
                         {"-9223372036854775808", "-9223372036854775808"},
                         {"18446744073709551616", "18446744073709551616.0"},
                         {"-1.5e-300", "-1.5e-300"},
                         {"1.5", "1.5"},
                         {"1.0", "1.0"},
                         {"1e300", "1e300"},
                         {"\"a\\\"b\\u00e9\\ud83d\\ude00\"", "a\"b\xC3\xA9\xF0\x9F\x98\x80"},
                         {"[1, [2 , \"x\"]]", "[1,[2,\"x\"]]"},
                         // A repeated key (a Map may hold one) keeps every value.
                         {"{\"b\": 1, \"a\": 2, \"b\": 3}", "{\"a\":2,\"b\":1,\"b\":3}"},
                         {"{\"k\": [1], \"k\": {\"z\": 1, \"z\": 0}}", "{\"k\":[1],\"k\":{\"z\":1,\"z\":0}}"}})
    EXPECT_EQ(cell(k.json), k.text) << k.json;
}

TEST(ClickhouseJson, RowsAreOneArrayAtMost127LevelsDeep) {
  EXPECT_TRUE(parse_json_row("  [1, 2]  "));
  std::string deep127 = std::string(127, '[') + std::string(127, ']');
  std::string deep128 = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json_row(deep127));
  EXPECT_FALSE(parse_json_row(deep128));
  qv::driver::ChunkBuilder builder("r", {}, std::nullopt);
  // Some fail only after cells of their own were read.
  for (const char* bad : {"", "{\"a\":1}", "[1] x", "[1,]", "[,1]", "[1 2]", "[01]", "[\"a\tb\"]", "[\"open",
                          "[\"kept\", tru]", "[\"kept\", nul]", "[-]", "[1.]", "[1e]", "[\"kept\", \"\\x\"]",
                          "[\"\\u12\"]", "[\"kept\", [1]", "[\"kept\", 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_json_row_into(bad, builder));
    EXPECT_FALSE(parse_json_row(bad));
  }
  // Bytes that are not UTF-8 are left to the repairing road, wherever they sit.
  for (const char* bad : {"[\"x\xFFy\"]", "[\"kept\", \"\xC3\"]", "[\"\xED\xA0\x80\"]", "[\"\xC0\xAF\"]",
                          "[\"\xF4\x90\x80\x80\"]", "[[\"\xE2\x82\"]]", "[\"long enough to be read by words \x80\"]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_json_row_into(bad, builder));
    EXPECT_TRUE(parse_json_row(utf8_lossy(bad)));
  }
  // The rows refused left no cell and no byte behind.
  ASSERT_TRUE(read_json_row_into("[\"after\"]", builder));
  auto after = builder.take();
  ASSERT_EQ(after.chunk.rows.size(), 1u);
  EXPECT_EQ(after.chunk.rows[0], (qv::Row{"after"}));
  EXPECT_EQ(after.bytes, 5u);
}

TEST(ClickhouseJson, InvalidUtf8IsReplacedNotRefused) {
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC ok"), "\xE2\x82\xAC ok");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD");  // a surrogate
}

TEST(ClickhouseTypes, ValueClasses) {
  struct Case {
    const char* type;
    ValueClass cls;
  };
  for (auto& k : std::vector<Case>{{"UInt64", ValueClass::Number},
                                   {"Decimal(18, 4)", ValueClass::Number},
                                   {"Nullable(Int32)", ValueClass::Number},
                                   {"Bool", ValueClass::Boolean},
                                   {"Date32", ValueClass::Temporal},
                                   {"DateTime64(3, 'UTC')", ValueClass::Temporal},
                                   {"IntervalSecond", ValueClass::Temporal},
                                   {"LowCardinality(Nullable(String))", ValueClass::Text},
                                   {"FixedString(16)", ValueClass::Text},
                                   {"Enum8('a' = 1)", ValueClass::Text},
                                   {"IPv6", ValueClass::Text},
                                   {"JSON", ValueClass::Json},
                                   {"Array(UInt8)", ValueClass::Other},
                                   {"Nullable(Nothing)", ValueClass::Other},
                                   {"BFloat16", ValueClass::Other},
                                   {"SimpleAggregateFunction(sum, UInt64)", ValueClass::Other},
                                   {"  String  ", ValueClass::Text},
                                   {"", ValueClass::Other}})
    EXPECT_EQ(clickhouse_value_class(k.type), k.cls) << k.type;
}

TEST(ClickhouseNames, TheClientWaitsForAConnectionAsLongAsTheOpenSays) {
  struct Case {
    std::chrono::seconds given;
    std::chrono::milliseconds used;
  };
  for (auto& k : std::vector<Case>{{std::chrono::seconds(10), std::chrono::milliseconds(10000)},
                                   {std::chrono::seconds(3), std::chrono::milliseconds(3000)},
                                   {std::chrono::seconds(0), std::chrono::milliseconds(1000)}}) {
    auto o = client_options(nullptr, k.given);
    EXPECT_EQ(o.connect_timeout, k.used) << k.given.count();
    EXPECT_EQ(o.idle_expiry, std::chrono::seconds(2));
    EXPECT_EQ(o.keepalive_idle, std::chrono::seconds(60));
  }
}

TEST(ClickhouseNames, QuotingEscapingAndPatterns) {
  EXPECT_EQ(backtick_identifier("a`b"), "`a``b`");
  // A backslash is doubled: alone it would escape what follows it.
  EXPECT_EQ(backtick_identifier("a\\"), "`a\\\\`");
  EXPECT_EQ(backtick_identifier("x\\` or 1"), "`x\\\\`` or 1`");
  EXPECT_EQ(backtick_qualified_name("db", "t"), "`db`.`t`");
  EXPECT_EQ(escape_parameter("a\\b'c`d\te\nf\r"), "a\\\\b\\'c\\`d\\\te\\\nf\r");
  EXPECT_EQ(kill_statement("quorvantel-a'b"), "kill query where query_id = 'quorvantel-a''b' sync");
  // A backslash is doubled too, so it cannot end the literal early.
  EXPECT_EQ(kill_statement("x\\' or 1"), "kill query where query_id = 'x\\\\'' or 1' sync");
  EXPECT_EQ(like_pattern(""), "%%");
  EXPECT_EQ(like_pattern("A_B"), "%a\\_b%");
  EXPECT_EQ(like_pattern("50%\\"), "%50\\%\\\\%");
  EXPECT_EQ(like_pattern("\xCE\xA3\xCE\xA3"), "%\xCF\x83\xCF\x82%");  // a final sigma
  // A capital sigma is final after a cased letter and before none, looking
  // through apostrophes, full stops and marks: what the server's lowerUTF8
  // answered for each of these.
  struct Sigma {
    const char* needle;
    const char* lowered;
  };
  for (auto& k : std::vector<Sigma>{{"_\xCE\xA3", "\\_\xCF\x83"},
                                    {"1\xCE\xA3", "1\xCF\x83"},
                                    {"\xCE\xA3", "\xCF\x83"},
                                    {"\xCE\x91\xCE\xA3"
                                     "1",
                                     "\xCE\xB1\xCF\x82"
                                     "1"},
                                    {"\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},
                                    {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
                                    {"\xCE\x91.\xCE\xA3", "\xCE\xB1.\xCF\x82"},
                                    {"\xCE\x91\xCE\xA3'\xCE\x92", "\xCE\xB1\xCF\x83'\xCE\xB2"},
                                    {"a\xCE\xA3", "a\xCF\x82"},
                                    {"\xCE\xA3"
                                     "A",
                                     "\xCF\x83"
                                     "a"},
                                    {"a \xCE\xA3", "a \xCF\x83"},
                                    {"\xCE\x91\xCE\xA3\xCE\xA3", "\xCE\xB1\xCF\x83\xCF\x82"},
                                    {"\xC3\xA9\xCE\xA3", "\xC3\xA9\xCF\x82"},
                                    {"\xCE\x91\xCE\xA3\xCE\x84", "\xCE\xB1\xCF\x82\xCE\x84"},
                                    {"\xCE\xB1\xCF\x83", "\xCE\xB1\xCF\x83"}})
    EXPECT_EQ(like_pattern(k.needle), std::string("%") + k.lowered + "%") << k.needle;
  EXPECT_EQ(engine_kind("View"), NodeKind::View);
  EXPECT_EQ(engine_kind("MaterializedView"), NodeKind::MaterializedView);
  EXPECT_EQ(engine_kind("view"), NodeKind::Table);
  EXPECT_EQ(engine_kind("Dictionary"), NodeKind::Table);
}

TEST(ClickhouseRequest, CarriesItsSettingsAndCredentials) {
  ClientSetup s{"http://h:8123/", "", std::nullopt, std::nullopt};
  auto plain = statement_request(s, "TSVRaw", "select '?'", {}, std::nullopt);
  EXPECT_EQ(plain.url, "http://h:8123/");
  std::vector<std::pair<std::string, std::string>> want = {{"default_format", "TSVRaw"},
                                                           {"output_format_json_quote_64bit_integers", "1"},
                                                           {"output_format_json_quote_decimals", "1"},
                                                           {"output_format_json_quote_denormals", "1"}};
  EXPECT_EQ(plain.params, want);
  // The user goes even when empty; no key without a password.
  EXPECT_EQ(plain.headers, (std::vector<std::pair<std::string, std::string>>{{"X-ClickHouse-User", ""}}));
  EXPECT_TRUE(plain.secret_headers.empty());
  EXPECT_EQ(std::get<std::string>(plain.body), "select '?'");

  ClientSetup full{"https://h:8443/", "bob", qv::secrets::SecretText("pw"), "sales"};
  auto bound = statement_request(full, "JSONCompactEachRow", "select {db: String}", {{"db", "it's"}}, "quorvantel-7");
  EXPECT_EQ(bound.params[1], (std::pair<std::string, std::string>{"database", "sales"}));
  EXPECT_EQ(bound.params[2], (std::pair<std::string, std::string>{"query_id", "quorvantel-7"}));
  // The key goes in a zeroing holder.
  ASSERT_EQ(bound.secret_headers.size(), 1u);
  EXPECT_EQ(bound.secret_headers[0].name, "X-ClickHouse-Key");
  EXPECT_EQ(bound.secret_headers[0].value.view(), "pw");
  auto& fields = std::get<std::vector<qv::http::FormField>>(bound.body);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "query");
  EXPECT_EQ(fields[1].name, "param_db");
  EXPECT_EQ(fields[1].value, "it\\'s");
}

TEST(ClickhouseErrors, Classification) {
  using K = qv::http::ErrorKind;
  auto status = [](std::string body) {
    qv::http::Error e{K::Status, "the server answered with status 500", 500, std::move(body)};
    return e;
  };
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(
      classify_clickhouse_error(status("Code: 394. DB::Exception: Query was cancelled. (QUERY_WAS_CANCELLED)")).value));
  auto q = classify_clickhouse_error(status("Code: 516. DB::Exception: default: Authentication failed"));
  ASSERT_TRUE(std::holds_alternative<AppError::Query>(q.value));
  EXPECT_EQ(std::get<AppError::Query>(q.value).message, "Code: 516. DB::Exception: default: Authentication failed");
  // A reply cut off mid-body, or a server no longer there, is the
  // connection's failure, never the server's refusal of the statement.
  EXPECT_EQ(classify_clickhouse_error(
                qv::http::Error{K::Network, "transfer closed with outstanding read data remaining at http://u:p@h:1/"}),
            AppError::connection("transfer closed with outstanding read data remaining at http://h:1/", true));
  EXPECT_EQ(classify_clickhouse_error(qv::http::Error{K::Network, "Recv failure: Connection reset by peer"}),
            AppError::connection("Recv failure: Connection reset by peer", true));

  auto pw = classify_probe_error(status("Code: 194. DB::Exception: password required"));
  EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(pw.value));
  auto net = classify_probe_error(qv::http::Error{K::Network, "Failed to connect to http://u:p@h:1/ port 1"});
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(net.value));
  EXPECT_TRUE(std::get<AppError::Connection>(net.value).retriable);
  EXPECT_EQ(std::get<AppError::Connection>(net.value).message, "Failed to connect to http://h:1/ port 1");
  // Only the server's exception is taken from the body; another page is
  // the client's words, which carry the status.
  struct Case {
    std::string body;
    std::string text;
  };
  for (auto& k :
       std::vector<Case>{{"\n Code: 62. DB::Exception: Syntax error\n", "Code: 62. DB::Exception: Syntax error"},
                         {"<html><body>Bad Gateway</body></html>", "the server answered with status 500"},
                         {"Code: none", "the server answered with status 500"},
                         {"", "the server answered with status 500"}})
    EXPECT_EQ(client_error_text(status(k.body)), k.text) << k.body;
  auto other = classify_probe_error(status("Code: 115. DB::Exception: Unknown setting"));
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(other.value));
  EXPECT_FALSE(std::get<AppError::Connection>(other.value).retriable);
}

// Feeds the pieces and gathers what the reader hands over.
struct Fed {
  std::vector<ChunkItem> chunks;
  std::optional<AppError> failure;
  bool ended = false;
};
Fed feed_all(const std::vector<std::string>& pieces, bool whole = false,
             std::optional<std::string> tag = std::nullopt) {
  ChunkReader r("r1", whole, std::move(tag));
  Fed f;
  for (auto& p : pieces) {
    auto got = r.feed(p);
    if (auto* c = std::get_if<ChunkItem>(&got)) f.chunks.push_back(std::move(*c));
    if (auto* e = std::get_if<ReadFailure>(&got)) {
      f.failure = e->error;
      return f;
    }
  }
  auto end = r.finish();
  if (auto* e = std::get_if<ReadFailure>(&end)) {
    f.failure = e->error;
    return f;
  }
  for (auto& item : std::get<std::vector<ResultItem>>(end)) {
    if (auto* c = std::get_if<ChunkItem>(&item)) f.chunks.push_back(std::move(*c));
    if (std::holds_alternative<EndItem>(item)) f.ended = true;
  }
  return f;
}

std::string rows_text(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += "[\"" + std::to_string(i) + "\", \"v" + std::to_string(i) + "\"]\n";
  return s;
}
const std::string kHead = "[\"n\", \"s\"]\n[\"UInt64\", \"Nullable(String)\"]\n";

std::vector<std::size_t> chunk_sizes(const Fed& f) {
  std::vector<std::size_t> out;
  for (auto& c : f.chunks) out.push_back(c.chunk.rows.size());
  return out;
}

TEST(ClickhouseChunks, ChunksFollowThePiecesTheBodyArrivesIn) {
  auto whole = feed_all({kHead + rows_text(0, 1200)});
  EXPECT_EQ(chunk_sizes(whole), (std::vector<std::size_t>{1200}));
  std::vector<std::string> pieces = {kHead};
  for (int i = 0; i < 1200; i += 100) pieces.push_back(rows_text(i, i + 100));
  auto split = feed_all(pieces);
  ASSERT_TRUE(split.ended);
  EXPECT_EQ(chunk_sizes(split), (std::vector<std::size_t>{500, 500, 200}));
  ASSERT_TRUE(split.chunks[0].chunk.columns);
  auto& cols = *split.chunks[0].chunk.columns;
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0].name, "n");
  EXPECT_EQ(cols[0].class_, ValueClass::Number);
  EXPECT_EQ(cols[1].type_name, "Nullable(String)");
  EXPECT_FALSE(split.chunks[1].chunk.columns);
  EXPECT_EQ(split.chunks[2].chunk.seq, 2u);
  EXPECT_EQ(split.chunks[2].chunk.rows.back()[0], "1199");
}

TEST(ClickhouseChunks, LinesSurviveCrlfSplitsBlanksAndBadBytes) {
  // A line cut in two pieces, CRLF endings, a blank line, invalid UTF-8 and a
  // last line without its line feed.
  auto f = feed_all({"[\"n\"]\r\n[\"String\"]\r\n[\"ab", "c\"]\r\n\r\n[\"x\xFFy\"]\n[null]\n[\"tail\"]"});
  ASSERT_TRUE(f.ended);
  ASSERT_EQ(f.chunks.size(), 1u);
  auto& rows = f.chunks[0].chunk.rows;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "abc");
  EXPECT_EQ(rows[1][0], "x\xEF\xBF\xBDy");
  EXPECT_EQ(rows[2][0], std::nullopt);
  EXPECT_EQ(rows[3][0], "tail");
  EXPECT_EQ(f.chunks[0].bytes, 3u + 5u + 4u);
  // A line over several pieces, some with no line feed at all.
  auto spread = feed_all({"[\"n\"]\n[\"Str", "ing\"]\n[\"a", "b", "", "c\"]\n[\"d\"]\n[\"e", "f\"]\n"});
  ASSERT_TRUE(spread.ended);
  ASSERT_EQ(spread.chunks.size(), 1u);
  EXPECT_EQ(spread.chunks[0].chunk.rows, (std::vector<qv::Row>{{"abc"}, {"d"}, {"ef"}}));
}

TEST(ClickhouseChunks, EmptyAndHeaderOnlyBodies) {
  auto empty = feed_all({""});
  EXPECT_TRUE(empty.ended);
  EXPECT_TRUE(empty.chunks.empty());
  auto head = feed_all({kHead});
  ASSERT_EQ(head.chunks.size(), 1u);
  EXPECT_EQ(head.chunks[0].chunk.seq, 0u);
  EXPECT_TRUE(head.chunks[0].chunk.rows.empty());
  ASSERT_TRUE(head.chunks[0].chunk.columns);
  EXPECT_EQ(head.chunks[0].chunk.columns->size(), 2u);
}

TEST(ClickhouseChunks, LongCellsAreCutOnCharacterBoundaries) {
  std::string exact(65536, 'a');
  std::string over(65537, 'b');
  std::string straddle = std::string(65535, 'c') + "\xC3\xA9";
  std::string body = "[\"a\",\"b\",\"c\"]\n[\"String\",\"String\",\"String\"]\n[\"" + exact + "\",\"" + over + "\",\"" +
                     straddle + "\"]\n";
  auto cut = feed_all({body});
  ASSERT_EQ(cut.chunks.size(), 1u);
  auto& c = cut.chunks[0].chunk;
  EXPECT_EQ(c.rows[0][0]->size(), 65536u);
  EXPECT_EQ(c.rows[0][1]->size(), 65536u);
  EXPECT_EQ(c.rows[0][2]->size(), 65535u);
  EXPECT_EQ(c.truncated, (std::vector<qv::TruncatedCell>{{0, 1, 65537}, {0, 2, 65537}}));
  auto whole = feed_all({body}, true);
  EXPECT_TRUE(whole.chunks[0].chunk.truncated.empty());
  EXPECT_EQ(whole.chunks[0].chunk.rows[0][1]->size(), 65537u);
  EXPECT_EQ(whole.chunks[0].bytes, cut.chunks[0].bytes);
}

TEST(ClickhouseChunks, TheServersExceptionAfterRowsIsAnErrorInEveryForm) {
  struct Case {
    const char* name;
    std::string tail;
    std::optional<std::string> tag;
    bool cancelled;
    std::string text;
  };
  std::vector<Case> cases = {
      {"a Code line",
       "Code: 395. DB::Exception: Value passed to 'throwIf' function is non-zero. "
       "(FUNCTION_THROW_IF_VALUE_IS_NON_ZERO)\n",
       std::nullopt, false,
       "Code: 395. DB::Exception: Value passed to 'throwIf' function is non-zero. "
       "(FUNCTION_THROW_IF_VALUE_IS_NON_ZERO)"},
      {"a tagged block",
       "__exception__\r\nTAG9\r\nCode: 394. DB::Exception: Query was cancelled\n45 TAG9\r\n__exception__\r\n",
       std::string("TAG9"), true, ""},
      {"an untagged block cut by the body's end", "__exception__\nCode: 241. DB::Exception: Memory limit\n",
       std::nullopt, false, "Code: 241. DB::Exception: Memory limit"},
      {"a JSON object", "{\"exception\": \"Code: 159. DB::Exception: Timeout exceeded\"}\n", std::nullopt, false,
       "Code: 159. DB::Exception: Timeout exceeded"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto f = feed_all({kHead + rows_text(0, 600), k.tail}, false, k.tag);
    EXPECT_EQ(chunk_sizes(f), (std::vector<std::size_t>{600}));
    ASSERT_TRUE(f.failure);
    EXPECT_FALSE(f.ended);
    if (k.cancelled) {
      EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(f.failure->value));
    } else {
      ASSERT_TRUE(std::holds_alternative<AppError::Query>(f.failure->value));
      EXPECT_EQ(std::get<AppError::Query>(f.failure->value).message, k.text);
    }
  }
}

TEST(ClickhouseChunks, ALineOfAnotherFormatEndsTheResult) {
  auto f = feed_all({kHead + rows_text(0, 3) + "1\tplain text\n"});
  ASSERT_TRUE(f.failure);
  ASSERT_TRUE(std::holds_alternative<AppError::Internal>(f.failure->value));
  EXPECT_TRUE(std::get<AppError::Internal>(f.failure->value).message.starts_with(kNotTheFormat));
  EXPECT_TRUE(f.chunks.empty());
  // A first line in a format of the statement's own (TSV, JSONEachRow), or a
  // later line that is no array, fails alike: the sentence and the reader's
  // account of that line.
  struct Case {
    std::string body;
    std::string bad_line;
  };
  for (auto& k : std::vector<Case>{{"1\ta\n2\tb\n", "1\ta"},
                                   {"{\"n\":1}\n", "{\"n\":1}"},
                                   {kHead + "1\tplain\n", "1\tplain"},
                                   {"[\"n\"]\nUInt8\n", "UInt8"}}) {
    auto g = feed_all({k.body});
    ASSERT_TRUE(g.failure) << k.body;
    EXPECT_EQ(std::get<AppError::Internal>(g.failure->value).message,
              std::string(kNotTheFormat) + parse_json_row(k.bad_line).error())
        << k.body;
    EXPECT_TRUE(g.chunks.empty()) << k.body;
  }
}

TEST(ClickhouseCatalog, RowsHaveTheirWidth) {
  auto rows = catalog_rows("[\"a\", 1, true]\r\n\n  \n[\"b\"]\n[1.5, [1,2], {\"y\":1,\"x\":2}, \"extra\"]", 3);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (CatalogRow{"a", "1", "true"}));
  EXPECT_EQ((*rows)[1], (CatalogRow{"b", std::nullopt, std::nullopt}));
  EXPECT_EQ((*rows)[2], (CatalogRow{"1.5", "[1,2]", "{\"x\":2,\"y\":1}"}));
  auto bad = catalog_rows("[\"a\"]\n[\"b\"] trailing\n", 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::get<AppError::Internal>(bad.error().value).message.starts_with(kCatalogueUnreadable));
  auto killed = catalog_rows("[\"a\"]\nCode: 394. DB::Exception: cancelled (QUERY_WAS_CANCELLED)\n", 1);
  ASSERT_FALSE(killed);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(killed.error().value));
}

TEST(ClickhouseCatalog, TreeNodes) {
  auto dbs = database_nodes({{"default", "yes"}, {std::nullopt, "yes"}, {"system", ""}, {"x", std::nullopt}});
  ASSERT_EQ(dbs.size(), 3u);
  EXPECT_EQ(dbs[0].badges, (std::vector<NodeBadge>{NodeBadge::DefaultSchema}));
  EXPECT_TRUE(dbs[1].badges.empty());
  EXPECT_EQ(dbs[1].qualified, "`system`");

  auto rels =
      relation_nodes("d", {{"t", "MergeTree", "0"}, {"v", "View", std::nullopt}, {"m", "MaterializedView", "5"}});
  ASSERT_EQ(rels.size(), 3u);
  EXPECT_EQ(rels[0].detail, "MergeTree");
  EXPECT_EQ(rels[0].approx_rows, 0u);
  EXPECT_EQ(rels[0].qualified, "`d`.`t`");
  EXPECT_EQ(rels[0].path.value, (std::vector<std::string>{"d", "t"}));
  EXPECT_EQ(rels[1].kind, NodeKind::View);
  EXPECT_EQ(rels[1].approx_rows, std::nullopt);
  EXPECT_EQ(rels[2].kind, NodeKind::MaterializedView);

  auto cols = column_nodes("d", "t",
                           {{"id", "Int32", "", "", "1"},
                            {"s", "LowCardinality(Nullable(String))", "", "", "0"},
                            {"n", "Nullable(Int32)", "", "", "0"},
                            {"m", "UInt64", "MATERIALIZED", "id * 2", "0"},
                            {"ts", "DateTime", "DEFAULT", "now()", "0"},
                            {"e", "DateTime", "DEFAULT", "", "0"},
                            {"a`b", "String", "ALIAS", "s", "0"}});
  ASSERT_EQ(cols.size(), 7u);
  EXPECT_EQ(cols[0].badges, (std::vector<NodeBadge>{NodeBadge::NotNull, NodeBadge::PrimaryKey}));
  EXPECT_EQ(cols[1].badges, (std::vector<NodeBadge>{NodeBadge::NotNull}));
  EXPECT_TRUE(cols[2].badges.empty());
  EXPECT_EQ(cols[3].badges, (std::vector<NodeBadge>{NodeBadge::NotNull, NodeBadge::Generated}));
  EXPECT_EQ(cols[3].detail, "UInt64");
  EXPECT_EQ(cols[4].detail, "DateTime default now()");
  EXPECT_EQ(cols[5].detail, "DateTime");
  EXPECT_EQ(cols[6].qualified, "`a``b`");
  EXPECT_FALSE(cols[6].has_children);

  auto hits = search_hits({{"d", "a_b", "MergeTree"}, {std::nullopt, "x", "View"}, {"e", "v", "View"}});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].detail, "d");
  EXPECT_EQ(hits[1].kind, NodeKind::View);
}

TEST(ClickhouseCatalog, Snapshot) {
  auto s = snapshot_of("d", {{"t", "MergeTree"}, {"v", "View"}, {std::nullopt, "Log"}},
                       {{"t", "a", "Nullable(Int64)", "", "+7"},
                        {"t", "b", "LowCardinality(Nullable(String))", "'x'", "2"},
                        {"gone", "c", "Int8", "", "1"},
                        {"v", "d", "UInt8", std::nullopt, "-1"}},
                       {{"t", "idx", "lower(s)"}, {"gone", "i2", "x"}});
  ASSERT_EQ(s.tables.size(), 2u);
  auto& t = s.tables[0];
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_TRUE(t.columns[0].nullable);
  EXPECT_EQ(t.columns[0].position, 7u);
  EXPECT_EQ(t.columns[0].default_value, std::nullopt);
  EXPECT_FALSE(t.columns[1].nullable);
  EXPECT_EQ(t.columns[1].default_value, "'x'");
  EXPECT_EQ(t.indexes, (std::vector<qv::SnapshotIndex>{{"idx", {"lower(s)"}, false}}));
  EXPECT_EQ(s.tables[1].kind, NodeKind::View);
  EXPECT_EQ(s.tables[1].columns[0].position, 0u);
  for (const char* bad : {"", "-1", "4294967296", "1x"}) EXPECT_EQ(position_of(std::string(bad)), 0u) << bad;
  EXPECT_EQ(position_of(std::string("4294967295")), 4294967295u);
}

TEST(ClickhouseDump, RelationsAndCreateTexts) {
  EXPECT_EQ(trimmed_create("CREATE TABLE t (a Int8);\n"), "CREATE TABLE t (a Int8)");
  EXPECT_EQ(trimmed_create("x; ;  \xE3\x80\x80"), "x; ");
  EXPECT_EQ(trimmed_create(";;"), "");
  auto d = dump_relation("db", "t`1", "CREATE TABLE x", {"a", "b`c"});
  EXPECT_EQ(d.name, "`t``1`");
  EXPECT_EQ(d.qualified, "`db`.`t``1`");
  EXPECT_EQ(d.columns, (std::vector<std::string>{"`a`", "`b``c`"}));
  EXPECT_EQ(d.select, "select toString(`t``1`.`a`) as `a`, toString(`t``1`.`b``c`) as `b``c` from `db`.`t``1`");
  EXPECT_EQ(d.row_form, kBackslashQuotedText);
}

TEST(ClickhousePlan, Documents) {
  auto p = plan_of(
      "[{\"Plan\": {\"Node Type\": \"Expression\", \"Description\": \"Project\", \"Plans\": "
      "[{\"Node Type\": \"ReadFromSystemNumbers\"}, 3]}}]");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->executed);
  EXPECT_EQ(p->root.label, "Expression");
  EXPECT_EQ(p->root.object, "Project");
  ASSERT_EQ(p->root.children.size(), 2u);
  EXPECT_EQ(p->root.children[0].label, "ReadFromSystemNumbers");
  EXPECT_EQ(p->root.children[0].object, std::nullopt);
  EXPECT_EQ(p->root.children[1].label, "unknown");
  EXPECT_EQ(p->root.cost, std::nullopt);
  for (const char* none : {"[]", "{\"Plan\": {}}", "[{\"plan\": {}}]", "[1]"}) {
    auto r = plan_of(none);
    ASSERT_FALSE(r) << none;
    EXPECT_EQ(std::get<AppError::Internal>(r.error().value).message, kPlanNoNode) << none;
  }
  auto bad = plan_of("not json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::get<AppError::Internal>(bad.error().value).message.starts_with(kPlanNotJson));
}

}  // namespace
