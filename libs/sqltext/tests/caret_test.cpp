// The script and caret commands: UTF-16 spans, the piece under a caret, the
// schema flag, and the broker console's line lookup.
#include <gtest/gtest.h>

#include "qv/sqltext/split.h"
#include "qv/sqltext/tokens.h"

using namespace qv::sqltext;

namespace {

std::optional<std::string> at(Kind k, std::string_view s, std::uint32_t caret) {
  auto c = statement_at(k, s, caret);
  if (!c) return std::nullopt;
  return c->text;
}

// The UTF-16 slice [a, b) of UTF-8 text, re-encoded as UTF-8.
std::string utf16_slice(std::string_view s, std::uint32_t a, std::uint32_t b) {
  std::string out;
  std::uint32_t units = 0;
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t q = p;
    char32_t c = decode_utf8(s, q);
    if (units >= a && units < b) out.append(s.substr(p, q - p));
    units += c >= 0x10000 ? 2 : 1;
    p = q;
  }
  return out;
}

}  // namespace

TEST(SqlCaret, PicksTheStatementOwningTheCaret) {
  const std::string t = "SELECT 1; SELECT 2";
  struct C {
    std::uint32_t caret;
    std::optional<std::string> text;
  };
  const C cases[] = {{0, "SELECT 1"},  {4, "SELECT 1"},  {9, "SELECT 1"},
                     {10, "SELECT 2"}, {18, "SELECT 2"}, {500, "SELECT 2"}};
  for (const auto& c : cases) EXPECT_EQ(at(Kind::Postgres, t, c.caret), c.text) << c.caret;

  EXPECT_EQ(at(Kind::Postgres, "SELECT 1;\n\n-- end\n", 15), "SELECT 1");
  EXPECT_EQ(at(Kind::Postgres, "", 0), std::nullopt);
  EXPECT_EQ(at(Kind::Postgres, " -- only\n", 3), std::nullopt);
}

TEST(SqlCaret, UnreadableRestAnswersNothing) {
  const std::string t = "SELECT 1; SELECT 2; SELECT 'abc";
  EXPECT_EQ(at(Kind::Postgres, t, 3), "SELECT 1");
  EXPECT_EQ(at(Kind::Postgres, t, 19), "SELECT 2");
  EXPECT_EQ(at(Kind::Postgres, t, 20), std::nullopt);
  EXPECT_EQ(at(Kind::Postgres, t, 25), std::nullopt);
  auto all = split_script(Kind::Postgres, t);
  ASSERT_EQ(all.size(), 2u);
}

TEST(SqlCaret, SpansCountUtf16Units) {
  // U+1F600 takes two UTF-16 units and four bytes.
  const std::string t = "/* \xF0\x9F\x98\x80 */ SELECT 'é'; SELECT 2";
  auto all = split_script(Kind::Postgres, t);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].span, (StatementSpan{9, 19}));
  for (const auto& s : all) EXPECT_EQ(utf16_slice(t, s.span.start, s.span.end), s.text);
  // A caret between the two halves of the surrogate pair lands before it.
  EXPECT_EQ(at(Kind::Postgres, t, 4), "SELECT 'é'");

  const std::string r = "SET é 1\nGET é";
  auto redis = split_script(Kind::Redis, r);
  ASSERT_EQ(redis.size(), 2u);
  EXPECT_EQ(redis[0].span, (StatementSpan{0, 7}));
  EXPECT_EQ(redis[1].span, (StatementSpan{8, 13}));
  EXPECT_FALSE(redis[0].changes_schema);
  EXPECT_EQ(redis[0].statement_class, StatementClass::Write);
  EXPECT_EQ(redis[1].statement_class, StatementClass::Read);
}

TEST(SqlCaret, Utf16CursorRestartsWhenAskedBackwards) {
  std::string t =
      "a\xF0\x9F\x98\x80"
      "b";
  Utf16Cursor c{t};
  EXPECT_EQ(advance_utf16_offset(c, 5), 3u);
  EXPECT_EQ(advance_utf16_offset(c, 1), 1u);
  EXPECT_EQ(advance_utf16_offset(c, 99), 4u);
}

TEST(SqlCaret, SchemaFlagFromTheLeadingWord) {
  struct C {
    Kind kind;
    const char* text;
    bool schema;
  };
  const C cases[] = {
      {Kind::Postgres, "CREATE TABLE t (a INT)", true},
      {Kind::Postgres, "dRoP TABLE t", true},
      {Kind::Postgres, "DROPPED", false},
      {Kind::Postgres, "SELECT 1", false},
      {Kind::Sqlite, "ATTACH 'x' AS y", true},
      {Kind::Postgres, "comment on table t is 'x'", true},
      {Kind::Redis, "DEL drop", false},
      {Kind::Mongo, "{\"drop\": \"c\"}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_statement_text(c.kind, c.text).changes_schema, c.schema) << c.text;
}

TEST(SqlCaret, ScriptSplitClassesAndKinds) {
  auto pg = split_script(Kind::Postgres, "SELECT 1; DROP TABLE t; UPDATE t SET a = 1");
  ASSERT_EQ(pg.size(), 3u);
  EXPECT_EQ(pg[0].statement_class, StatementClass::Read);
  EXPECT_EQ(pg[1].statement_class, StatementClass::Destructive);
  EXPECT_TRUE(pg[1].changes_schema);
  EXPECT_EQ(pg[2].statement_class, StatementClass::UnguardedWrite);

  auto mongo = split_script(Kind::Mongo, "{\"find\":\"a\"} {\"drop\":\"a\"} x {\"ping\":1}");
  ASSERT_EQ(mongo.size(), 2u);
  EXPECT_EQ(mongo[1].statement_class, StatementClass::Destructive);
  // The same buffer splits differently by kind.
  EXPECT_EQ(split_script(Kind::Redis, "SELECT 1;\nSELECT 2;").size(), 2u);
  EXPECT_EQ(split_script(Kind::Postgres, "SELECT 1\nSELECT 2").size(), 1u);
}

TEST(SqlCaret, BrokerConsoleLines) {
  const std::string t = "tail orders\nget orders --count 5\n";
  auto a = broker_command_at(t, 2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "tail orders");
  EXPECT_EQ(a->statement_class, StatementClass::Read);
  auto b = broker_command_at(t, 15);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->statement_class, StatementClass::Destructive);
  EXPECT_FALSE(broker_command_at("  \n", 0));
}
