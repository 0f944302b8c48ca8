// The driver's pieces that need no server: the open's readings, the line
// splitter, reply tables and cell texts, the result stream, the tree's
// addresses and keyspace, and the client list.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <limits>

#include "qv/driver-redis/redis.h"

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::redis;
using resp3::Kind;
using resp3::Value;

namespace {

Value bulk(std::string s) { return Value::of_bulk(std::move(s)); }

std::vector<ResultItem> drain(std::unique_ptr<ResultStream> s) {
  boost::asio::io_context io;
  std::vector<ResultItem> out;
  auto task = [&]() -> boost::asio::awaitable<void> {
    while (auto item = co_await s->next()) out.push_back(std::move(item->value()));
  };
  boost::asio::co_spawn(io, task(), boost::asio::detached);
  io.run();
  return out;
}

TEST(RedisOpen, DatabaseNumberReadsTheTrimmedFieldOrZero) {
  struct Case {
    const char* field;
    std::int64_t n;
  } cases[] = {{" 3 ", 3}, {"", 0},   {"abc", 0},   {"+", 0}, {"-", 0}, {"99999999999999999999", 0},
               {"-1", -1}, {"+7", 7}, {"\t2\n", 2}, {"2x", 0}};
  for (auto c : cases) EXPECT_EQ(database_number(c.field), c.n) << c.field;
}

TEST(RedisOpen, ClientNamesLoseTheirBlanksAndNonAsciiCharacters) {
  EXPECT_EQ(clean_client_name("quorvantel work"), "quorvantel-work");
  EXPECT_EQ(clean_client_name("caf\xC3\xA9 x"), "caf--x");
  EXPECT_EQ(clean_client_name("a\tb\x7f"), "a-b-");
  EXPECT_EQ(clean_client_name(""), "");
}

TEST(RedisOpen, RefusedPasswordsAndCertificatesAreNotRetriable) {
  struct Case {
    const char* text;
    bool retriable;
  } cases[] = {{"WRONGPASS invalid username-password pair", false},
               {"NOAUTH HELLO must be called with the client already authenticated", false},
               {"ERR invalid password", false},
               {"invalid peer certificate: unable to get local issuer certificate", false},
               {"the server cannot be reached: Connection refused", true},
               {"ERR DB index is out of range", true}};
  for (auto c : cases) {
    AppError e = connection_error_from_redis({resp3::ErrorKind::Server, c.text});
    auto* conn = std::get_if<AppError::Connection>(&e.value);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->message, c.text);
    EXPECT_EQ(conn->retriable, c.retriable) << c.text;
  }
}

TEST(RedisConsole, SplitsALineAsARedisCommandLine) {
  using V = std::vector<std::string>;
  struct Case {
    std::string line;
    V args;
  } cases[] = {
      {"SET k \"a b\"", {"SET", "k", "a b"}},
      {"x \"\\x41\\xZZ\\t\"", {"x", "AxZZ\t"}},
      {"x 'a\\n\\'b'", {"x", "a\\n'b"}},
      {"x \"\" ''", {"x", "", ""}},
      {"x a\"b\"", {"x", "a\"b\""}},
      {"GET k\nGET j", {"GET", "k", "GET", "j"}},
      {"  \t ", {}},
      {"", {}},
      {"x \"\\\\\\\"\\a\\b\\n\\r\\q\"", {"x", "\\\"\a\b\n\rq"}},
      {"x\x0by", {"x\x0by"}},  // a vertical tab is no blank
  };
  for (const auto& c : cases) {
    auto r = split_console_line(c.line);
    ASSERT_TRUE(r.ok()) << c.line;
    EXPECT_EQ(*r, c.args) << c.line;
  }
  for (const char* bad : {"GET \"k", "GET \"k\"x", "GET 'k", "GET 'k'x", "GET \"k\\"}) {
    auto r = split_console_line(bad);
    ASSERT_FALSE(r.ok()) << bad;
    auto* q = std::get_if<AppError::Query>(&r.error().value);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->message, kUnclosedQuote);
    EXPECT_FALSE(q->sqlstate.has_value());
    EXPECT_FALSE(q->position.has_value());
  }
}

// Each blocking form's time-out, where the form keeps it and in its unit;
// none for every command that answers at once.
TEST(RedisConsole, BlockingFormsWaitWhatTheyAskFor) {
  using std::chrono::milliseconds;
  const BlockWait ever{};
  struct Case {
    std::vector<std::string> args;
    std::optional<BlockWait> wait;
  };
  const Case cases[] = {
      {{"BLPOP", "jobs", "5"}, BlockWait{milliseconds(5000)}},
      {{"blpop", "a", "b", "0.25"}, BlockWait{milliseconds(250)}},
      {{"BRPOP", "q", "0"}, ever},
      {{"BRPOPLPUSH", "a", "b", "1.5"}, BlockWait{milliseconds(1500)}},
      {{"BLMOVE", "a", "b", "LEFT", "RIGHT", "2"}, BlockWait{milliseconds(2000)}},
      {{"BZPOPMIN", "z", "3"}, BlockWait{milliseconds(3000)}},
      {{"BZPOPMAX", "z", "y", "0"}, ever},
      // The multi-key pops carry their time-out first, before the key count.
      {{"BLMPOP", "4", "2", "a", "b", "LEFT", "COUNT", "2"}, BlockWait{milliseconds(4000)}},
      {{"BZMPOP", "0.0001", "1", "z", "MIN"}, BlockWait{milliseconds(1)}},
      // Streams block only with BLOCK, in milliseconds, among the options
      // before STREAMS: a key or a group named "block" is no option.
      {{"XREAD", "COUNT", "2", "BLOCK", "100", "STREAMS", "s", "$"}, BlockWait{milliseconds(100)}},
      {{"XREAD", "STREAMS", "block", "5"}, std::nullopt},
      {{"XREAD", "COUNT", "1", "STREAMS", "s", "0"}, std::nullopt},
      {{"XREADGROUP", "GROUP", "block", "c", "BLOCK", "0", "STREAMS", "s", ">"}, ever},
      {{"xreadgroup", "group", "g", "c", "NOACK", "block", "250", "STREAMS", "s", ">"}, BlockWait{milliseconds(250)}},
      {{"WAIT", "1", "0"}, ever},
      {{"WAIT", "1", "1500"}, BlockWait{milliseconds(1500)}},
      {{"WAITAOF", "1", "0", "200"}, BlockWait{milliseconds(200)}},
      // The server refuses these at once: a negative time-out has no wait
      // beyond the response time-out, and one it cannot read costs nothing
      // to wait for.
      {{"BLPOP", "jobs", "-1"}, BlockWait{milliseconds(0)}},
      {{"BLPOP", "jobs", "soon"}, ever},
      {{"BLPOP", "jobs", " 5"}, ever},
      {{"BLPOP", "jobs", "1e400"}, ever},
      {{"BLPOP", "jobs", "+2.5e-1"}, BlockWait{milliseconds(250)}},
      {{"BLPOP", "jobs"}, std::nullopt},
      {{"WAIT", "1"}, std::nullopt},
      {{"LPOP", "jobs"}, std::nullopt},
      {{"GET", "blpop"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(block_wait(c.args), c.wait) << line;
  }
}

TEST(RedisReplies, CellTextsOfEveryKind) {
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {Value::of_integer(-5), "-5"},
      {bulk("h\xC3\xA9"), "h\xC3\xA9"},
      {bulk(std::string("\xff\x00\x41", 3)), "\\xff0041"},
      {Value::of_big_number("123456789012345678901234567890"), "123456789012345678901234567890"},
      {Value::of_simple("PONG"), "PONG"},
      {Value::ok(), "OK"},
      {Value::of_double(1), "1"},
      {Value::of_double(0.5), "0.5"},
      {Value::of_double(1e21), "1000000000000000000000"},
      {Value::of_double(std::numeric_limits<double>::infinity()), "inf"},
      {Value::of_double(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value::of_double(std::nan("")), "NaN"},
      {Value::of_boolean(false), "false"},
      {Value::of_verbatim("txt", "hello"), "hello"},
      {Value::of_attribute({bulk("a"), bulk("b")}, Value::of_integer(3)), "3"},
      {Value::of_error("ERR", "bad thing"), "ERR bad thing"},
      {Value::of_error("ERR", "", false), "ERR"},
      {Value::of_list(Kind::Array, {Value::of_integer(1), Value::null(), Value::of_list(Kind::Set, {bulk("x")})}),
       "[1, , [x]]"},
      {Value::of_list(Kind::Map, {bulk("a"), Value::of_integer(1), bulk("b"), Value::of_list(Kind::Array, {})}),
       "{a: 1, b: []}"},
      {Value::of_list(Kind::Push, {bulk("ch"), bulk("hi")}, "message"), "[ch, hi]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_text(c.v), c.text);
}

TEST(RedisReplies, TablesByReplyKind) {
  struct Case {
    Value v;
    std::vector<std::tuple<std::string, std::string, ValueClass>> columns;
    std::vector<Row> rows;
  } cases[] = {
      {Value::of_list(Kind::Array, {bulk("a"), Value::null()}),
       {{"index", "integer", ValueClass::Number}, {"value", "string", ValueClass::Text}},
       {{"0", "a"}, {"1", std::nullopt}}},
      {Value::of_list(Kind::Map, {bulk("f"), bulk("v"), bulk("g"), Value::null()}),
       {{"field", "string", ValueClass::Text}, {"value", "string", ValueClass::Text}},
       {{"f", "v"}, {"g", std::nullopt}}},
      {Value::of_list(Kind::Set, {bulk("m")}), {{"member", "string", ValueClass::Text}}, {{"m"}}},
      {Value::of_integer(7), {{"value", "integer", ValueClass::Number}}, {{"7"}}},
      {Value::of_double(2.5), {{"value", "integer", ValueClass::Number}}, {{"2.5"}}},
      {Value::of_boolean(true), {{"value", "string", ValueClass::Boolean}}, {{"true"}}},
      {Value::null(), {{"value", "string", ValueClass::Text}}, {{std::nullopt}}},
      {Value::ok(), {{"value", "string", ValueClass::Text}}, {{"OK"}}},
      {Value::of_error("ERR", "x"), {{"value", "string", ValueClass::Text}}, {{"ERR x"}}},
      {Value::of_list(Kind::Map, {}),
       {{"field", "string", ValueClass::Text}, {"value", "string", ValueClass::Text}},
       {}},
  };
  for (const auto& c : cases) {
    auto t = reply_table(c.v);
    ASSERT_EQ(t.columns.size(), c.columns.size());
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      EXPECT_EQ(t.columns[i].name, std::get<0>(c.columns[i]));
      EXPECT_EQ(t.columns[i].type_name, std::get<1>(c.columns[i]));
      EXPECT_EQ(t.columns[i].class_, std::get<2>(c.columns[i]));
      EXPECT_EQ(t.columns[i].type_oid, 0u);
      EXPECT_FALSE(t.columns[i].origin.has_value());
    }
    EXPECT_EQ(t.rows, c.rows);
  }
}

TEST(RedisReplies, A1201ElementArrayStreamsAsThreeChunksWithColumnsOnTheFirst) {
  std::vector<Value> items;
  for (int i = 0; i < 1201; ++i) items.push_back(bulk("v" + std::to_string(i)));
  auto items_out = drain(result_stream(reply_table(Value::of_list(Kind::Array, std::move(items))), "r1", false));
  ASSERT_EQ(items_out.size(), 4u);
  std::size_t sizes[] = {500, 500, 201};
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto& c = std::get<ChunkItem>(items_out[i]);
    EXPECT_EQ(c.chunk.seq, i);
    EXPECT_EQ(c.chunk.rows.size(), sizes[i]);
    EXPECT_EQ(c.chunk.columns.has_value(), i == 0);
    EXPECT_EQ(c.chunk.request_id.value, "r1");
  }
  EXPECT_EQ(std::get<ChunkItem>(items_out[2]).chunk.rows.back()[1], "v1200");
  EXPECT_FALSE(std::get<EndItem>(items_out[3]).affected.has_value());
}

TEST(RedisReplies, LongCellsAreCutOnACharacterBoundaryUnlessWholeValuesAreAsked) {
  std::string text = std::string(65535, 'a') + "\xC3\xA9" + std::string(100000 - 65537, 'b');
  auto cut = drain(result_stream(reply_table(bulk(text)), "r", false));
  ASSERT_EQ(cut.size(), 2u);
  auto& c = std::get<ChunkItem>(cut[0]);
  EXPECT_EQ(c.chunk.rows[0][0]->size(), 65535u);
  ASSERT_EQ(c.chunk.truncated.size(), 1u);
  EXPECT_EQ(c.chunk.truncated[0].bytes, 100000u);
  EXPECT_EQ(c.bytes, 100000u);
  auto whole = drain(result_stream(reply_table(bulk(text)), "r", true));
  EXPECT_EQ(*std::get<ChunkItem>(whole[0]).chunk.rows[0][0], text);
  EXPECT_TRUE(std::get<ChunkItem>(whole[0]).chunk.truncated.empty());
}

TEST(RedisReplies, AnEmptyTableOrAnEmptyLineStreamsOnlyTheEnd) {
  auto empty = drain(result_stream(reply_table(Value::of_list(Kind::Array, {})), "r", false));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EndItem>(empty[0]));
  auto none = drain(result_stream(ReplyTable{}, "r", false));
  ASSERT_EQ(none.size(), 1u);
}

TEST(RedisTree, DatabaseCountFromEitherShapeOr16) {
  auto map = [](Value v) { return Value::of_list(Kind::Map, {bulk("databases"), std::move(v)}); };
  EXPECT_EQ(database_count(map(bulk("4"))), 4);
  EXPECT_EQ(database_count(Value::of_list(Kind::Array, {bulk("databases"), bulk("+9")})), 9);
  for (const char* bad : {"0", "2000", "word", "-3"}) EXPECT_EQ(database_count(map(bulk(bad))), 16) << bad;
  EXPECT_EQ(database_count(std::nullopt), 16);
  EXPECT_EQ(database_count(Value::of_list(Kind::Map, {})), 16);
  EXPECT_EQ(database_count(bulk("4")), 16);
}

TEST(RedisTree, KeyspaceLinesGiveEntriesAndNodes) {
  auto entries = keyspace_entries(
      "# Keyspace\r\ndb0:keys=1,expires=0,avg_ttl=0\r\n db1: expires=2 , keys=7 \r\ndb2:keys=250,expires=4\r\n"
      "db3:expires=2\ndb9:keys=5\nxdb4:keys=1\ndb5:keys=x");
  std::vector<KeyspaceEntry> want{{0, 1}, {1, 7}, {2, 250}, {9, 5}};
  EXPECT_EQ(entries, want);
  auto nodes = database_nodes(4, entries);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].name, "db0");
  EXPECT_EQ(nodes[0].path.value, std::vector<std::string>{"db0"});
  EXPECT_EQ(nodes[0].kind, NodeKind::Database);
  EXPECT_TRUE(nodes[0].has_children);
  EXPECT_EQ(nodes[0].detail, "1 key");
  EXPECT_EQ(nodes[0].approx_rows, 1u);
  EXPECT_EQ(nodes[1].detail, "7 keys");
  EXPECT_EQ(nodes[2].detail, "250 keys");
  EXPECT_EQ(nodes[3].detail, "empty");
  EXPECT_FALSE(nodes[3].approx_rows.has_value());
  EXPECT_EQ(database_nodes(3, {{2, 0}})[2].detail, "0 keys");
}

TEST(RedisTree, KeySegmentsEscapeOnlyWhatCannotStandAsText) {
  struct Case {
    std::string key, name, segment;
  } cases[] = {
      {"user:1", "user:1", "user:1"},
      {"a\\b\nc", "a\\b\nc", "a\\b\nc"},
      {std::string("a\xff"
                   "b"),
       "a\\xffb",
       "\xEF\xBF\xBD"
       "a\\xffb"},
      {"\xEF\xBF\xBDx", "\xEF\xBF\xBDx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {std::string("\xff\\\n", 3), "\\xff\\\\\\x0a", "\xEF\xBF\xBD\\xff\\\\\\x0a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_name(c.key), c.name);
    EXPECT_EQ(key_segment(c.key), c.segment);
    EXPECT_EQ(key_from_segment(c.segment), c.key);
  }
  EXPECT_FALSE(key_from_segment("\xEF\xBF\xBD"
                                "a\\q")
                   .has_value());
  EXPECT_FALSE(key_from_segment("\xEF\xBF\xBD"
                                "a\\")
                   .has_value());
  EXPECT_EQ(key_from_segment("\xEF\xBF\xBD"
                             "\\x4a\\x4A"),
            "JJ");
}

TEST(RedisTree, DatabaseSegments) {
  EXPECT_EQ(database_of_segment("db3"), 3);
  EXPECT_EQ(database_of_segment("db+3"), 3);
  EXPECT_EQ(database_of_segment("db03"), 3);
  EXPECT_EQ(database_of_segment("db-1"), -1);
  for (const char* bad : {"db", "db1x", "cache", "DB1", "db+"})
    EXPECT_FALSE(database_of_segment(bad).has_value()) << bad;
}

TEST(RedisKeys, PairUpMakesAMapOnlyOfPairs) {
  auto pair = [](Value a, Value b) { return Value::of_list(Kind::Array, {std::move(a), std::move(b)}); };
  auto m = pair_up_reply(
      Value::of_list(Kind::Array, {pair(bulk("m"), Value::of_double(1)), pair(bulk("n"), Value::of_double(2.5))}));
  EXPECT_EQ(m, Value::of_list(Kind::Map, {bulk("m"), Value::of_double(1), bulk("n"), Value::of_double(2.5)}));
  EXPECT_EQ(reply_table(m).rows, (std::vector<Row>{{"m", "1"}, {"n", "2.5"}}));
  Value empty = Value::of_list(Kind::Array, {});
  EXPECT_EQ(pair_up_reply(empty), empty);
  Value odd = Value::of_list(Kind::Array, {pair(bulk("a"), bulk("b")), bulk("c")});
  EXPECT_EQ(pair_up_reply(odd), odd);
}

TEST(RedisSessions, ClientListLinesBecomeSessions) {
  std::string text =
      "id=7 addr=127.0.0.1:5 laddr=x fd=8 name=quorvantel-work age=3 idle=0 flags=N db=2 sub=0 user=default "
      "cmd=client|list\r\n"
      "id=8 name= idle=+5 db=0\r\n"
      "\r\n   \n"
      "id=9 idle=-1\n"
      "id=10 idle=4294967296\n"
      "id=11 idle=4294967295 x=a=b\n"
      "name=noid";
  auto s = sessions_from_client_list(text, {"8", "11"});
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].id, "7");
  EXPECT_EQ(s[0].ending_id, "7");
  EXPECT_EQ(s[0].user, "default");
  EXPECT_EQ(s[0].application, "quorvantel-work");
  EXPECT_EQ(s[0].database, "2");
  EXPECT_EQ(s[0].seconds, 0u);
  EXPECT_EQ(s[0].statement, "client|list");
  EXPECT_FALSE(s[0].state.has_value());
  EXPECT_FALSE(s[0].mine);
  EXPECT_FALSE(s[1].application.has_value());
  EXPECT_EQ(s[1].seconds, 5u);
  EXPECT_TRUE(s[1].mine);
  EXPECT_FALSE(s[2].seconds.has_value());
  EXPECT_FALSE(s[3].seconds.has_value());
  EXPECT_EQ(s[4].seconds, 4294967295u);
  EXPECT_TRUE(s[4].mine);
  EXPECT_EQ(s[5].id, "");
  EXPECT_FALSE(s[5].mine);
  EXPECT_EQ(client_list_field("id=11 x=a=b", "x"), "a=b");
  EXPECT_EQ(client_list_field("id=1  ID=2", "ID"), "2");
}

}  // namespace
