#include <gtest/gtest.h>

#include "qv/core/debug_quote.h"
#include "qv/core/filter.h"
#include "qv/core/parameter.h"
#include "qv/core/release.h"
#include "qv/core/script_text.h"
#include "qv/core/text_util.h"
#include "qv/core/workspace.h"

namespace {

using namespace qv;

TEST(TextUtil, ValidScalars) {
  struct Case {
    std::string in;
    std::vector<std::optional<char32_t>> scalars;
  } cases[] = {
      {"a\xC3\xA9", {U'a', U'\u00e9'}},
      {"\xEF\xBF\xBD", {U'\ufffd'}},
      {"\xF0\x9F\x98\x80", {U'\U0001F600'}},
      {"\xC3", {std::nullopt}},
      {"\x80z", {std::nullopt, U'z'}},
      {"\xC0\x80", {std::nullopt, std::nullopt}},
      {"\xED\xA0\x80", {std::nullopt, std::nullopt, std::nullopt}},
      {"\xF5\x80\x80\x80", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    std::vector<std::optional<char32_t>> got;
    for (std::size_t i = 0; i < c.in.size();) got.push_back(text::next_valid_scalar(c.in, i));
    EXPECT_EQ(got, c.scalars) << c.in;
    EXPECT_EQ(text::scalar_count(c.in), c.scalars.size()) << c.in;
  }
}

// The quoting that messages show a found text in: each escape, and the
// bytes (UTF-8 beyond ASCII included) that go through unchanged.
TEST(TextUtil, DebugQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain \xC3\xA9", "\"plain \xC3\xA9\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("x\0y", 3), "\"x\\0y\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
  };
  for (const auto& [in, shown] : cases) EXPECT_EQ(text::debug_quote(in), shown) << in;
}

TEST(ScriptText, Decoding) {
  struct Case {
    std::string in;
    const char* text;  // nullptr: refused
    bool bom;
    Endings endings;
  } cases[] = {
      {"", "", false, Endings::Lf},
      {"\xEF\xBB\xBF", "", true, Endings::Lf},
      {"\xEF\xBB", nullptr, false, Endings::Lf},
      {"\xEF\xBB\xBF\xFF", nullptr, false, Endings::Lf},
      {"a\r\nb\r\n", "a\nb\n", false, Endings::Crlf},
      {"a\r\nb\r\nc\n", "a\r\nb\r\nc\n", false, Endings::Mixed},
      {"\r", "\r", false, Endings::Mixed},
      {"a\r\nb\r", "a\r\nb\r", false, Endings::Mixed},
      {"\r\r\n", "\r\r\n", false, Endings::Mixed},
      {std::string("\xFF\xFE"
                   "a\0",
                   4),
       nullptr, false, Endings::Lf},
      {"select 1", "select 1", false, Endings::Lf},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx", true, Endings::Lf},
      {"\xED\xA0\x80", nullptr, false, Endings::Lf},  // a surrogate
      {"\xC0\xAF", nullptr, false, Endings::Lf},      // an overlong form
  };
  for (const auto& c : cases) {
    auto r = decode_script_text(c.in);
    if (!c.text) {
      ASSERT_FALSE(r);
      EXPECT_EQ(display_app_error(r.error()),
                "internal: that file is not text this application can read: its bytes are not UTF-8 from line 1 "
                "on. A dump that writes binary columns as raw bytes (mariadb-dump and mysqldump do unless told "
                "otherwise) restores when it is made with --hex-blob");
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->bom, c.bom);
    EXPECT_EQ(r->endings, c.endings);
  }
}

TEST(ScriptText, TheLineWhereBytesStopBeingUtf8) {
  // A default mariadb-dump of a binary column: raw bytes inside a quoted text.
  const std::string dump = "-- dump\r\nINSERT INTO `t` VALUES\n(1,'\x01\xFF\\'',\n'caf\xC3\xA9');\n";
  EXPECT_EQ(line_not_utf8(dump), std::optional<std::uint64_t>(3));
  EXPECT_EQ(line_not_utf8("caf\xC3\xA9\n\xC3"), std::optional<std::uint64_t>(2));  // cut in its last character
  EXPECT_EQ(line_not_utf8("caf\xC3\xA9\nok\n"), std::nullopt);
  EXPECT_EQ(line_not_utf8(""), std::nullopt);
  auto r = decode_script_text(dump);
  ASSERT_FALSE(r);
  EXPECT_NE(display_app_error(r.error()).find("not UTF-8 from line 3 on"), std::string::npos);
}

TEST(Parameters, Scanning) {
  using V = std::vector<std::string>;
  struct Case {
    const char* sql;
    V names;
  } cases[] = {
      {"select * from t where id = :id and name = :name", {"id", "name"}},
      {"select :a, :b, :a, :A", {"a", "b", "A"}},
      {"x::text", {}},
      {":::x", {"x"}},
      {":1, a[1:2], 12:30", {"1", "2", "30"}},
      {": a :", {}},
      {"'it''s :x'", {}},
      {"\"a:b\" `c:d`", {}},
      {"'a\\' :x", {"x"}},
      {"-- :x\n:y", {"y"}},
      {"/* :x */ :y", {"y"}},
      {"/* a /* b */ :c */", {"c"}},
      {"{{ name }}", {"name"}},
      {"{{}} {{ }} {{first name}} {{{a}}}", {}},
      {"{{name :x", {}},
      {"'open :x", {}},
      {"select имя, :п, :x", {"x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_statement_parameters(c.sql), c.names) << c.sql;
  EXPECT_EQ(next_statement_parameter("a = :id", 4), (ParameterStep{"id", 7}));
  EXPECT_EQ(next_statement_parameter("{{ n }} x", 0), (ParameterStep{"n", 7}));
  // Every answered position is on a character boundary and moves forward.
  std::string s = "ж:ж::ж{{ж}}'ж";
  for (std::size_t p = 0; p < s.size();) {
    auto step = next_statement_parameter(s, p);
    ASSERT_GT(step.next, p);
    ASSERT_LE(step.next, s.size());
    if (step.next < s.size()) EXPECT_NE(static_cast<unsigned char>(s[step.next]) & 0xC0, 0x80u);
    p = step.next;
  }
}

TEST(Release, Labels) {
  struct Case {
    const char* text;
    const char* marker;
    const char* release;
  } cases[] = {
      {"PostgreSQL 16.2 on x86_64-pc-linux-gnu", nullptr, "16.2"},
      {"8.0.11-TiDB-v7.5.1", "tidb", "7.5.1"},
      {"5.7.25-OceanBase_CE-v4.4.2.1", "oceanbase", "4.4.2"},
      {"PostgreSQL 9.4.24 (Greenplum Database 6.8.1 build commit:abc123)", "greenplum", "6.8.1"},
      {"CrateDB 6.4.3", "cratedb", "6.4.3"},
      {"5.7.99 Doris version doris-2.1.0-rc11", "doris", "2.1.0"},
      {"5.7.99", "doris", "5.7.99"},
      {"16.2.", nullptr, "16.2"},
      {"16..2", nullptr, "16"},
      {"1.0.1234567", nullptr, "1.0"},
      {"built 20240101", nullptr, nullptr},
      {"v2", nullptr, "2"},
      {"16beta1", nullptr, "16"},
      {"no digits", nullptr, nullptr},
      {"", nullptr, nullptr},
      {".5 then 3.1", nullptr, "3.1"},
      {"x-yb-", "-yb-", nullptr},
  };
  for (const auto& c : cases) {
    auto m = c.marker ? std::optional<std::string_view>(c.marker) : std::nullopt;
    auto r = release_of(c.text, m);
    if (c.release) EXPECT_EQ(r, std::optional<std::string>(c.release)) << c.text;
    else EXPECT_FALSE(r) << c.text;
  }
}

TEST(Filter, Terms) {
  auto op = [](const char* json) { return from_json_text<FilterOp>(json).value(); };
  struct Case {
    DbKind kind;
    ValueClass cls;
    const char* term;
    const char* condition;
  } cases[] = {
      {DbKind::Postgres, ValueClass::Number, R"({"op":"equals","value":"5"})", "\"c\" = 5"},
      {DbKind::Postgres, ValueClass::Text, R"({"op":"equals","value":"5"})", "\"c\" = '5'"},
      {DbKind::Postgres, ValueClass::Text, R"({"op":"notEquals","value":"it's"})", "\"c\" <> 'it''s'"},
      {DbKind::Postgres, ValueClass::Number, R"({"op":"like","value":"4%"})", "\"c\" LIKE '4%'"},
      {DbKind::Postgres, ValueClass::Text, R"({"op":"notLike","value":"a\\b"})", "\"c\" NOT LIKE 'a\\b'"},
      {DbKind::Mysql, ValueClass::Text, R"({"op":"equals","value":"a\\' OR 1=1 -- "})", "\"c\" = 'a\\\\'' OR 1=1 -- '"},
      {DbKind::Clickhouse, ValueClass::Text, R"({"op":"like","value":"x\\"})", "\"c\" LIKE 'x\\\\'"},
      {DbKind::Postgres, ValueClass::Boolean, R"({"op":"greaterOrEqual","value":"true"})", "\"c\" >= true"},
      {DbKind::Postgres, ValueClass::Text, R"({"op":"isNull","value":"x"})", "\"c\" IS NULL"},
      {DbKind::Postgres, ValueClass::Text, R"({"op":"isNotNull"})", "\"c\" IS NOT NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_condition(c.kind, "\"c\"", c.cls, op(c.term)), c.condition) << c.term;
  for (const char* bad : {R"({"value":"1"})", R"({"op":"equals"})", R"({"op":"equals","value":1})",
                          R"({"op":"between","value":"1"})", R"({"op":"equals","op":"less","value":"1"})"})
    EXPECT_FALSE(from_json_text<FilterOp>(bad)) << bad;
}

TEST(Theme, Check) {
  for (const char* good : {"#abc", "#ABCD", "#a1b2c3", "#a1b2c3d4"}) EXPECT_TRUE(is_colour(good)) << good;
  for (const char* bad : {"", "#", "#ab", "#abcde", "#abcdeff", "#abcdef123", " #abc", "#abc ", "#ggg", "red",
                          "rgb(0,0,0)", "#abc;", "#ab}"})
    EXPECT_FALSE(is_colour(bad)) << bad;
  ThemeDocument blank{" \t\n", {}, {{"a", "bad"}}};
  EXPECT_EQ(check_theme_document(blank).error(), ThemeSkip::Unnamed);
  ThemeDocument bad{"x", {{"a", "#fff"}, {"b", "#fff;x"}}, {}};
  EXPECT_EQ(check_theme_document(bad).error(), ThemeSkip::NotAColour);
  ThemeDocument good{" a ", {{"unknownRole", "#fff"}}, {}};
  auto ok = check_theme_document(good);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, " a ");
  auto read = from_json_text<ThemeDocument>(R"({"name":"n"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(to_json_text(*read), R"({"name":"n","light":{},"dark":{}})");
}

}  // namespace
