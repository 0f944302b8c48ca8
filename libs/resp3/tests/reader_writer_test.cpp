// The reply reader and writer over byte fixtures: every kind, including those
// a server seldom sends by itself (attribute, verbatim string, big number,
// push), read whole and a byte at a time, written back to the same bytes,
// and the faults that must never be trusted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv/resp3/reader.h"
#include "qv/resp3/writer.h"

using namespace qv::resp3;

namespace {

Value bulk(std::string s) { return Value::of_bulk(std::move(s)); }
Value integer(std::int64_t i) { return Value::of_integer(i); }

struct Fixture {
  const char* name;
  std::string bytes;
  Value expected;
  bool writes_back = true;  // the writer gives the same bytes
};

std::vector<Fixture> fixtures() {
  using std::string;
  return {
      {"null", "_\r\n", Value::null()},
      {"resp2 null bulk", "$-1\r\n", Value::null(), false},
      {"resp2 null array", "*-1\r\n", Value::null(), false},
      {"integer", ":-42\r\n", integer(-42)},
      {"integer min", ":-9223372036854775808\r\n", integer(std::numeric_limits<std::int64_t>::min())},
      {"bulk with CRLF and zero", string("$5\r\na\r\n\0b\r\n", 11), bulk(string("a\r\n\0b", 5))},
      {"empty bulk", "$0\r\n\r\n", bulk("")},
      {"simple", "+PONG\r\n", Value::of_simple("PONG")},
      {"ok", "+OK\r\n", Value::ok()},
      {"double", ",1.5\r\n", Value::of_double(1.5)},
      {"double inf", ",-inf\r\n", Value::of_double(-std::numeric_limits<double>::infinity())},
      {"double exponent", ",1e3\r\n", Value::of_double(1000), false},
      {"boolean", "#t\r\n", Value::of_boolean(true)},
      {"verbatim", "=15\r\ntxt:Some string\r\n", Value::of_verbatim("txt", "Some string")},
      {"big number", "(3492890328409238509324850943850943825024385\r\n",
       Value::of_big_number("3492890328409238509324850943850943825024385")},
      {"error", "-WRONGPASS invalid username-password pair\r\n",
       Value::of_error("WRONGPASS", "invalid username-password pair")},
      {"error without detail", "-ERR\r\n", Value::of_error("ERR", "", false)},
      {"blob error", "!21\r\nSYNTAX invalid syntax\r\n", Value::of_error("SYNTAX", "invalid syntax"), false},
      {"array", "*3\r\n:1\r\n$1\r\nx\r\n_\r\n", Value::of_list(Kind::Array, {integer(1), bulk("x"), Value::null()})},
      {"empty array", "*0\r\n", Value::of_list(Kind::Array, {})},
      {"map", "%2\r\n$1\r\na\r\n:1\r\n$1\r\nb\r\n#f\r\n",
       Value::of_list(Kind::Map, {bulk("a"), integer(1), bulk("b"), Value::of_boolean(false)})},
      {"set", "~2\r\n$1\r\na\r\n$1\r\nb\r\n", Value::of_list(Kind::Set, {bulk("a"), bulk("b")})},
      {"push", ">3\r\n$7\r\nmessage\r\n$2\r\nch\r\n$2\r\nhi\r\n",
       Value::of_list(Kind::Push, {bulk("ch"), bulk("hi")}, "message")},
      {"attribute", "|1\r\n$8\r\nttl-info\r\n:7\r\n*1\r\n:2\r\n",
       Value::of_attribute({bulk("ttl-info"), integer(7)}, Value::of_list(Kind::Array, {integer(2)}))},
      {"nested", "*2\r\n%1\r\n$1\r\nk\r\n~1\r\n,0.25\r\n*1\r\n*0\r\n",
       Value::of_list(Kind::Array,
                      {Value::of_list(Kind::Map, {bulk("k"), Value::of_list(Kind::Set, {Value::of_double(0.25)})}),
                       Value::of_list(Kind::Array, {Value::of_list(Kind::Array, {})})})},
  };
}

TEST(Resp3Reader, ReadsEveryKindWholeAndByteByByteAndWritesItBack) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    auto whole = read_one(f.bytes);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*whole, f.expected);

    Reader r;
    std::optional<Value> got;
    for (std::size_t i = 0; i < f.bytes.size(); ++i) {
      r.feed(std::string_view(f.bytes).substr(i, 1));
      auto v = r.next();
      ASSERT_TRUE(v.ok()) << v.error();
      if (*v) {
        EXPECT_EQ(i + 1, f.bytes.size()) << "a value before its last byte";
        got = std::move(**v);
      }
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, f.expected);

    auto again = read_one(value_bytes(f.expected));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, f.expected);
    if (f.writes_back) EXPECT_EQ(value_bytes(f.expected), f.bytes);
  }
}

TEST(Resp3Reader, NotANumberReadsAsNotANumber) {
  auto v = read_one(",nan\r\n");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->kind, Kind::Double);
  EXPECT_TRUE(std::isnan(v->number));
}

TEST(Resp3Reader, SeveralRepliesInOneReadComeOutInOrder) {
  Reader r;
  r.feed("+OK\r\n:1\r\n$3\r\nab");
  auto a = r.next();
  auto b = r.next();
  auto c = r.next();
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(**a, Value::ok());
  EXPECT_EQ(**b, integer(1));
  EXPECT_FALSE(c->has_value());
  r.feed("c\r\n");
  auto d = r.next();
  ASSERT_TRUE(d.ok() && d->has_value());
  EXPECT_EQ(**d, bulk("abc"));
}

TEST(Resp3Reader, RefusesWhatCannotBeAReply) {
  const char* faults[] = {
      "?x\r\n",                     // unknown type
      ":12a\r\n",                   // integer with a letter
      ":99999999999999999999\r\n",  // integer beyond 64 bits
      "$-2\r\n",                    // negative length
      "$abc\r\n",                   // length that does not read
      "$3\r\nabcd\r\n",             // body longer than its length
      "*-5\r\n",                    // negative count
      "~-1\r\n",                    // a null set does not exist
      "#x\r\n",                     // boolean neither t nor f
      ",1.5x\r\n",                  // double that does not read
      ",infinity\r\n",              // a word from_chars would take
      "(12a\r\n",                   // big number with a letter
      "=3\r\ntxt\r\n",              // verbatim without its format
      "_x\r\n",                     // null with content
  };
  for (const char* f : faults) {
    SCOPED_TRACE(f);
    Reader r;
    r.feed(f);
    auto v = r.next();
    EXPECT_FALSE(v.ok());
    // Once faulted the stream stays refused.
    r.feed("+OK\r\n");
    EXPECT_FALSE(r.next().ok());
  }
}

TEST(Resp3Reader, AHugeClaimedCountOrLengthAllocatesNothingUpFront) {
  Reader r;
  r.feed("*9223372036854775807\r\n:1\r\n");
  auto v = r.next();
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(v->has_value());
  Reader m;
  m.feed("%9223372036854775807\r\n");
  auto n = m.next();
  ASSERT_TRUE(n.ok());
  EXPECT_FALSE(n->has_value());
  Reader s;
  s.feed("$9223372036854775807\r\nabc");
  auto w = s.next();
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->has_value());
}

TEST(Resp3Reader, NestingAsDeepAsSentNeitherOverflowsReadingNorDestroying) {
  const std::size_t depth = 200000;
  std::string bytes;
  for (std::size_t i = 0; i < depth; ++i) bytes += "*1\r\n";
  bytes += ":7\r\n";
  auto v = read_one(bytes);
  ASSERT_TRUE(v.ok()) << v.error();
  const Value* p = &*v;
  std::size_t levels = 0;
  while (p->kind == Kind::Array) {
    ++levels;
    p = &p->items.front();
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(*p, integer(7));
  EXPECT_EQ(value_bytes(*v), bytes);
}

TEST(Resp3Writer, CommandsAreArraysOfBulkStrings) {
  EXPECT_EQ(command_bytes({"SET", "k", std::string("a\0b", 3)}),
            std::string("*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$3\r\na\0b\r\n", 29));
  EXPECT_EQ(command_bytes({"PING"}), "*1\r\n$4\r\nPING\r\n");
}

TEST(Resp3Writer, DoublesAreTheShortestPlainText) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1, "1"},
               {0.5, "0.5"},
               {0.1, "0.1"},
               {-2.25, "-2.25"},
               {1e21, "1000000000000000000000"},
               {1.5e-7, "0.00000015"},
               {std::numeric_limits<double>::infinity(), "inf"}};
  for (auto c : cases) EXPECT_EQ(double_text(c.v), c.text);
}

}  // namespace
