// Filter terms read from JSON, and SQL literals.
#include <gtest/gtest.h>

#include "qv/sqltext/filter.h"

using namespace qv::sqltext;

TEST(SqlFilterTerms, Reading) {
  struct C {
    const char* json;
    std::optional<FilterOp> op;
    const char* error;
  };
  const C cases[] = {
      {R"({"op":"isNull"})", FilterOp{FilterOpKind::IsNull, std::nullopt}, nullptr},
      {R"({"op":"isNotNull","value":"ignored"})", FilterOp{FilterOpKind::IsNotNull, std::nullopt}, nullptr},
      {R"({"value":"5","op":"greaterOrEqual"})", FilterOp{FilterOpKind::GreaterOrEqual, "5"}, nullptr},
      {R"(["like","a%"])", FilterOp{FilterOpKind::Like, "a%"}, nullptr},
      {R"({"op":"equals"})", std::nullopt, "missing field `value`"},
      {R"({"value":"x"})", std::nullopt, "missing field `op`"},
      {R"({"op":"equals","op":"less","value":"1"})", std::nullopt, "duplicate field `op`"},
      {R"({"op":"equals","value":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"("equals")", std::nullopt, "invalid type: string \"equals\", expected internally tagged enum FilterOp"},
      {"null", std::nullopt, "invalid type: null, expected internally tagged enum FilterOp"},
      {R"({"op":"contains","value":"x"})", std::nullopt,
       "unknown variant `contains`, expected one of `equals`, `notEquals`, `less`, `lessOrEqual`, "
       "`greater`, `greaterOrEqual`, `like`, `notLike`, `isNull`, `isNotNull`"},
      {R"({"op":"Equals","value":"x"})", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_filter_term(c.json);
    if (c.op) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
      EXPECT_EQ(*r, *c.op) << c.json;
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      if (c.error) {
        EXPECT_EQ(r.error(), c.error) << c.json;
      }
    }
  }
}

// A lone half of a surrogate pair reads as U+FFFD, as core's reader mends
// it; a pair reads as its one character; bytes that are not UTF-8 never come
// out.
TEST(SqlFilterTerms, LoneSurrogateHalvesReadAsTheReplacementCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"op":"equals","value":"a\ud800b"})",
       "a\xEF\xBF\xBD"
       "b"},
      {R"({"op":"equals","value":"\udc00"})", "\xEF\xBF\xBD"},
      {R"({"op":"equals","value":"\ud800\u0041"})",
       "\xEF\xBF\xBD"
       "A"},
      {R"({"op":"equals","value":"\ud800\ud800\udc00"})", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"({"op":"equals","value":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [json, value] : cases) {
    auto r = read_filter_term(json);
    ASSERT_TRUE(r.ok()) << json << ": " << r.error();
    EXPECT_EQ(r->value, std::optional<std::string>(value)) << json;
  }
  EXPECT_FALSE(read_filter_term(R"({"op":"equals","value":"\ud800\uzzzz"})").ok());
}

TEST(SqlFilterTerms, Literals) {
  struct C {
    ValueClass cls;
    const char* value;
    const char* sql;
  };
  const C cases[] = {
      {ValueClass::Text, "O'Brien", "'O''Brien'"},
      {ValueClass::Number, "42", "42"},
      {ValueClass::Number, "-1.5e3", "-1.5e3"},
      {ValueClass::Temporal, "2024-01-01", "'2024-01-01'"},
      {ValueClass::Text, "", "''"},
      {ValueClass::Number, "", ""},
      {ValueClass::Boolean, "true", "true"},
      {ValueClass::Json, "{\"a\":\"\\n\"}", "'{\"a\":\"\\n\"}'"},
      {ValueClass::Text, "a\\b\nc", "'a\\b\nc'"},
      // Not a plain number: quoted rather than written as SQL.
      {ValueClass::Number, "1 OR 1=1", "'1 OR 1=1'"},
      {ValueClass::Boolean, "x'); DROP TABLE t; --", "'x''); DROP TABLE t; --'"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_literal(c.cls, c.value), c.sql) << c.value;
}
