// The spec reader checks form only, strictly: no defaults, no numbers where
// texts are due, and the refusals name what was expected.
#include <gtest/gtest.h>

#include "qv/transfer/generate_spec.h"

using namespace qv;
using namespace qv::transfer;

namespace {

Result<GenerateSpec, std::string> read_text(std::string_view text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j.ok()) << text;
  return read_generate_spec(*j);
}

std::string spec_with(std::string rows, std::string rules, std::string seed, std::string null_percent) {
  return R"({"rows":)" + rows + R"(,"rules":)" + rules + R"(,"seed":)" + seed + R"(,"nullPercent":)" + null_percent +
         "}";
}

}  // namespace

TEST(ReadGenerateSpec, ReadsBothFormsOfSpecAndRule) {
  auto object = read_text(R"({"seed":"7","nullPercent":0,"rows":1000,
    "rules":[{"kind":"sequence","start":"1","step":"1"},{"min":"1","kind":"integer","max":"6"},
             {"kind":"decimal","min":"0","max":"9","scale":2},{"kind":"words","words":3},
             {"kind":"pick","from":["a","b"]},{"kind":"moment","from":"0","to":"10"},
             {"kind":"bool","from":"ignored"},{"kind":"uuid"},{"kind":"nothing","extra":1}]})");
  ASSERT_TRUE(object.ok()) << object.error();
  ASSERT_EQ(object->rules.size(), 9u);
  EXPECT_EQ(object->rows, 1000u);
  EXPECT_EQ(object->rules[1], (ColumnRule{ColumnRule::Integer{"1", "6"}}));
  EXPECT_EQ(object->rules[4], (ColumnRule{ColumnRule::Pick{{"a", "b"}}}));
  EXPECT_TRUE(std::holds_alternative<ColumnRule::Bool>(object->rules[6].value));

  auto arrays = read_text(R"([1000, [["integer","1","6"],["bool"],["pick",[]]], "7", 0])");
  ASSERT_TRUE(arrays.ok()) << arrays.error();
  EXPECT_EQ(arrays->rules[0], object->rules[1]);
  EXPECT_EQ(arrays->rules[2], (ColumnRule{ColumnRule::Pick{}}));
  EXPECT_EQ(to_json_text(object->rules[6]), R"({"kind":"bool"})");
  EXPECT_EQ(to_json_text(object->rules[1]), R"({"kind":"integer","min":"1","max":"6"})");
  auto bare = read_text(R"([1000, [], "7", 0])");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->rules.empty());
}

TEST(ReadGenerateSpec, RangesAndTypesAreStrict) {
  struct Case {
    std::string text;
    bool reads;
    std::string refusal_has;
  };
  const std::vector<Case> cases = {
      {spec_with("1", "[]", R"("1")", "255"), true, ""},
      {spec_with("4294967295", "[]", R"("1")", "0"), true, ""},
      {spec_with("1", "[]", R"("1")", "256"), false, "u8"},
      {spec_with("1", "[]", R"("1")", "-1"), false, "u8"},
      {spec_with("4294967296", "[]", R"("1")", "0"), false, "u32"},
      {spec_with("-1", "[]", R"("1")", "0"), false, "u32"},
      {spec_with("10.5", "[]", R"("1")", "0"), false, "u32"},
      {spec_with("1", "[]", "42", "0"), false, "a string"},
      {spec_with("1", "[]", R"("letters")", "0"), true, ""},
      {spec_with("1", R"([{"kind":"integer","min":1,"max":6}])", R"("1")", "0"), false, "a string"},
      {spec_with("1", R"([{"kind":"Integer","min":"1","max":"6"}])", R"("1")", "0"), false,
       "unknown variant `Integer`, expected one of `sequence`, `integer`, `decimal`, `words`, `pick`, `moment`, "
       "`bool`, `uuid`, `nothing`"},
      {spec_with("1", R"([{"kind":"integer"}])", R"("1")", "0"), false, "missing field `min`"},
      {spec_with("1", R"([{"min":"1","max":"2"}])", R"("1")", "0"), false, "missing field `kind`"},
      {spec_with("1", R"([{"kind":"words","words":0}])", R"("1")", "0"), true, ""},
      {spec_with("1", R"([{"kind":"words","words":300}])", R"("1")", "0"), false, "u8"},
      {spec_with("1", R"([{"kind":"pick","from":"a"}])", R"("1")", "0"), false, "a sequence"},
      {spec_with("1", R"([{"kind":"integer","min":"1","max":"2","min":"3"}])", R"("1")", "0"), false,
       "duplicate field `min`"},
      {spec_with("1", R"([{"kind":"bool","kind":"uuid"}])", R"("1")", "0"), false, "duplicate field `kind`"},
      {R"({"rows":1,"rules":[],"seed":"1"})", false, "missing field `nullPercent`"},
      {R"({"rows":1,"rows":2,"rules":[],"seed":"1","nullPercent":0})", false, "duplicate field `rows`"},
      {R"([1000, [], "7"])", false, "invalid length 3, expected struct GenerateSpec with 4 elements"},
      {R"([1, [["integer","1"]], "7", 0])", false,
       "invalid length 1, expected struct variant ColumnRule::Integer with 2 elements"},
      {R"([1, [["integer","1","2"]], "7", 0])", true, ""},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.text);
    EXPECT_EQ(r.ok(), c.reads) << c.text << " -> " << (r.ok() ? "read" : r.error());
    if (!r.ok() && !c.reads) EXPECT_NE(r.error().find(c.refusal_has), std::string::npos) << r.error();
  }
}
