// Generated rows repeat exactly for a seed, and a shorter run is a prefix of
// a longer one: the sample a person sees is what the press writes.
#include <gtest/gtest.h>

#include <set>

#include "qv/transfer/generate.h"
#include "qv/transfer/seeded_generator.h"

using namespace qv;
using namespace qv::transfer;

namespace {

ColumnRule seq(std::string start, std::string step) {
  return {ColumnRule::Sequence{std::move(start), std::move(step)}};
}
ColumnRule integer(std::string min, std::string max) { return {ColumnRule::Integer{std::move(min), std::move(max)}}; }
ColumnRule words(std::uint8_t n) { return {ColumnRule::Words{n}}; }
ColumnRule boolean() { return {ColumnRule::Bool{}}; }
ColumnRule uuid() { return {ColumnRule::Uuid{}}; }
ColumnRule nothing() { return {ColumnRule::Nothing{}}; }

GenerateSpec spec_of(std::vector<ColumnRule> rules, std::uint32_t rows, std::string seed = "0",
                     std::uint8_t null_percent = 0) {
  return GenerateSpec{rows, std::move(rules), std::move(seed), null_percent};
}

std::vector<GeneratedRow> rows_of(const GenerateSpec& s) {
  auto r = generate_values(s);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : describe(r.error()));
  return r.ok() ? *r : std::vector<GeneratedRow>{};
}

GeneratedRow texts(std::initializer_list<const char*> cells) {
  GeneratedRow row;
  for (const char* c : cells) row.emplace_back(c ? GeneratedCell(c) : std::nullopt);
  return row;
}

std::vector<ColumnRule> five_rules() { return {seq("1", "1"), integer("1", "6"), words(3), boolean(), uuid()}; }

}  // namespace

TEST(SeededGenerator, SeedZeroStartsWithTheKnownWords) {
  SeededGenerator g(0);
  EXPECT_EQ(g.next32(), 0xA79A3B6Cu);
  EXPECT_EQ(g.next32(), 0xB585F767u);
  EXPECT_EQ(g.next32(), 0xBAD8C037u);
  EXPECT_EQ(g.next32(), 0x7746A55Fu);
}

TEST(SeededGenerator, TheWordStreamCarriesOnAcrossRefills) {
  // 64 words fill one buffer; a draw of two words across its end reads the
  // last of one and the first of the next, in order.
  SeededGenerator a(7), b(7);
  std::vector<std::uint32_t> words;
  for (int i = 0; i < 130; ++i) words.push_back(a.next32());
  for (int i = 0; i < 63; ++i) b.next32();
  EXPECT_EQ(b.next64(), static_cast<std::uint64_t>(words[63]) | (static_cast<std::uint64_t>(words[64]) << 32));
  for (int i = 65; i < 128; ++i) EXPECT_EQ(b.next32(), words[static_cast<std::size_t>(i)]);
}

TEST(GenerateValues, SeedZeroGivesTheKnownRows) {
  auto rows = rows_of(spec_of(five_rules(), 3));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], texts({"1", "5", "labore quis magna", "false", "cb14ae8c-3c92-4e6a-9d53-38d4ba68d3d2"}));
  EXPECT_EQ(rows[1], texts({"2", "5", "sit incididunt consequat", "true", "e0a88e9b-8a1a-4d59-a2df-160dae19b9c3"}));
  EXPECT_EQ(rows[2], texts({"3", "1", "aute tempor veniam", "false", "9071c7d5-13ad-42dc-87ae-5ec33e72381b"}));
}

TEST(GenerateValues, SeedTextsThatMeanTheSameNumberGiveTheSameRows) {
  auto of = [](std::string seed) { return rows_of(spec_of(five_rules(), 4, std::move(seed))); };
  const auto forty_two = of("42");
  EXPECT_NE(forty_two, of("0"));
  for (const char* same : {" 42 ", "+42", "042", "\u00a042\u3000"}) EXPECT_EQ(of(same), forty_two) << same;
  const auto zero = of("0");
  for (const char* unreadable : {"", "-1", "abc", "4.2", "18446744073709551616", "+", " "})
    EXPECT_EQ(of(unreadable), zero) << unreadable;
  EXPECT_NE(of("18446744073709551615"), zero);
}

TEST(GenerateValues, AShorterRunIsAPrefixOfALongerOne) {
  auto rules = five_rules();
  rules.push_back({ColumnRule::Decimal{"-5", "10", 2}});
  rules.push_back({ColumnRule::Moment{"0", "4102444800"}});
  auto longer = rows_of(spec_of(rules, 200, "9", 20));
  auto shorter = rows_of(spec_of(rules, 10, "9", 20));
  ASSERT_EQ(longer.size(), 200u);
  EXPECT_EQ(std::vector<GeneratedRow>(longer.begin(), longer.begin() + 10), shorter);
}

TEST(GenerateValues, NoRulesOrNoRowsGiveNoRows) {
  EXPECT_TRUE(rows_of(spec_of({}, 1000)).empty());
  EXPECT_TRUE(rows_of(spec_of(five_rules(), 0)).empty());
}

TEST(GenerateValues, ASequenceTakesNoDrawAndHoldsAtTheLimit) {
  // Inserting a sequence leaves every other column's values as they were.
  auto without = rows_of(spec_of({integer("1", "100"), words(2)}, 20, "5"));
  auto with = rows_of(spec_of({integer("1", "100"), seq("9223372036854775800", "5"), words(2)}, 20, "5"));
  for (std::size_t r = 0; r < 20; ++r) {
    EXPECT_EQ(with[r][0], without[r][0]);
    EXPECT_EQ(with[r][2], without[r][1]);
  }
  EXPECT_EQ(with[0][1], "9223372036854775800");
  EXPECT_EQ(with[1][1], "9223372036854775805");
  EXPECT_EQ(with[2][1], "9223372036854775807");
  EXPECT_EQ(with[3][1], "9223372036854775807");
  auto falling = rows_of(spec_of({seq("-9223372036854775807", "-3")}, 3));
  EXPECT_EQ(falling[2][0], "-9223372036854775808");
  auto still = rows_of(spec_of({seq("7", "0")}, 3));
  EXPECT_EQ(still[2][0], "7");
}

TEST(GenerateValues, NullsFollowTheShareAndNothingStillDraws) {
  auto all_null = rows_of(spec_of({seq("1", "1"), integer("1", "9"), nothing()}, 5, "3", 100));
  for (const auto& row : all_null) {
    EXPECT_TRUE(row[0].has_value());
    EXPECT_FALSE(row[1].has_value());
    EXPECT_FALSE(row[2].has_value());
  }
  EXPECT_EQ(rows_of(spec_of({integer("1", "9")}, 5, "3", 255)), rows_of(spec_of({integer("1", "9")}, 5, "3", 100)));
  // Nothing takes its null-test draw, so the column after it moves.
  auto plain = rows_of(spec_of({integer("1", "1000000")}, 5, "3"));
  auto after_nothing = rows_of(spec_of({nothing(), integer("1", "1000000")}, 5, "3"));
  EXPECT_FALSE(after_nothing[0][0].has_value());
  EXPECT_NE(after_nothing[0][1], plain[0][0]);
}

TEST(GenerateValues, BoundsInReverseOrderDrawTheSameValues) {
  EXPECT_EQ(rows_of(spec_of({integer("10", "1")}, 50, "11")), rows_of(spec_of({integer("1", "10")}, 50, "11")));
  for (const auto& row : rows_of(spec_of({integer(" 7 ", "7")}, 5))) EXPECT_EQ(row[0], "7");
  // The whole 64-bit range is one draw read as two's complement.
  auto wide = rows_of(spec_of({integer("-9223372036854775808", "9223372036854775807")}, 200, "1"));
  bool negative = false, positive = false;
  for (const auto& row : wide) (row[0]->front() == '-' ? negative : positive) = true;
  EXPECT_TRUE(negative && positive);
}

TEST(GenerateValues, ABoundThatIsNoWholeNumberNamesItsColumnAndField) {
  struct Case {
    ColumnRule third;
    std::string named;
  };
  const std::vector<Case> cases = {
      {integer("", "5"), "column 3: min is not a whole number"},
      {integer("1.5", "5"), "column 3: min is not a whole number"},
      {integer("1e3", "5"), "column 3: min is not a whole number"},
      {integer("9223372036854775808", "5"), "column 3: min is not a whole number"},
      {integer("x", "y"), "column 3: min is not a whole number"},
      {integer("1", "ten"), "column 3: max is not a whole number"},
      {integer("1", "1 0"), "column 3: max is not a whole number"},
      {seq("1", "-"), "column 3: step is not a whole number"},
      {{ColumnRule::Moment{"+", "0"}}, "column 3: from is not a whole number"},
      {{ColumnRule::Decimal{"0", "9.", 2}}, "column 3: max is not a whole number"},
  };
  for (const auto& c : cases) {
    auto r = generate_values(spec_of({boolean(), words(1), c.third}, 5));
    ASSERT_FALSE(r.ok()) << c.named;
    EXPECT_EQ(describe(r.error()), c.named);
  }
  EXPECT_EQ(parse_whole_number("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_whole_number("+0012"), 12);
}

TEST(GenerateValues, DecimalsKeepTheirDigitsAndStayInRange) {
  auto rows = rows_of(spec_of(
      {{ColumnRule::Decimal{"0", "10", 2}}, {ColumnRule::Decimal{"-5", "-1", 0}}, {ColumnRule::Decimal{"0", "0", 25}}},
      300, "4"));
  for (const auto& row : rows) {
    const std::string& d = *row[0];
    auto point = d.find('.');
    ASSERT_NE(point, std::string::npos) << d;
    EXPECT_EQ(d.size() - point - 1, 2u) << d;
    double value = std::stod(d);
    EXPECT_TRUE(value >= 0 && value <= 10) << d;
    EXPECT_EQ(row[1]->find('.'), std::string::npos);
    int plain = std::stoi(*row[1]);
    EXPECT_TRUE(plain >= -5 && plain <= -1) << plain;
    EXPECT_EQ(row[2]->size(), 2u + 18u) << *row[2];
  }
}

// The bounds hold for the whole value, not only its whole part: every value
// of one digit from min to max comes up, and nothing beyond either bound.
TEST(GenerateValues, DecimalsStayWithinTheirBoundsAndReachBoth) {
  struct Case {
    ColumnRule::Decimal rule;
    std::set<std::string> values;
  };
  const std::vector<Case> cases = {
      {{"1", "2", 1}, {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "2.0"}},
      {{"-1", "-2", 1}, {"-2.0", "-1.9", "-1.8", "-1.7", "-1.6", "-1.5", "-1.4", "-1.3", "-1.2", "-1.1", "-1.0"}},
      {{"-1", "0", 1}, {"-1.0", "-0.9", "-0.8", "-0.7", "-0.6", "-0.5", "-0.4", "-0.3", "-0.2", "-0.1", "0.0"}},
      {{"1000", "1000", 2}, {"1000.00"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> seen;
    for (const auto& row : rows_of(spec_of({{c.rule}}, 2000, "11"))) seen.insert(*row[0]);
    EXPECT_EQ(seen, c.values) << c.rule.min << ".." << c.rule.max;
  }
  // The widest range at the most digits stays within its bounds too.
  for (const auto& row :
       rows_of(spec_of({{ColumnRule::Decimal{"-9223372036854775808", "9223372036854775807", 18}}}, 50, "3"))) {
    const std::string& d = *row[0];
    ASSERT_EQ(d.size() - d.find('.') - 1, 18u) << d;
    auto whole = d.substr(0, d.find('.'));
    if (whole.front() == '-') EXPECT_LE(whole.size(), 20u) << d;
    else EXPECT_LE(whole.size(), 19u) << d;
  }
}

TEST(GenerateValues, WordsPicksAndUuidsHaveTheirShapes) {
  auto rows = rows_of(spec_of(
      {words(0), words(5), {ColumnRule::Pick{}}, {ColumnRule::Pick{{"only"}}}, {ColumnRule::Pick{{""}}}, uuid()}, 100,
      "8"));
  for (const auto& row : rows) {
    EXPECT_EQ(row[0]->find(' '), std::string::npos);
    const std::string& five = *row[1];
    EXPECT_EQ(std::count(five.begin(), five.end(), ' '), 4);
    EXPECT_NE(five.front(), ' ');
    EXPECT_NE(five.back(), ' ');
    EXPECT_FALSE(row[2].has_value());
    EXPECT_EQ(row[3], "only");
    EXPECT_EQ(row[4], "");
    const std::string& u = *row[5];
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
  }
}

TEST(MomentText, DatesFollowTheGregorianCalendarAtAnyYear) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01 00:00:00"},
      {-100, "1970-01-01 00:00:00"},
      {951782400, "2000-02-29 00:00:00"},
      {4107542400, "2100-03-01 00:00:00"},
      {253402300799, "9999-12-31 23:59:59"},
      {253402300800, "10000-01-01 00:00:00"},
      {1614513600, "2021-02-28 12:00:00"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(moment_text(s), text) << s;
  EXPECT_EQ(moment_text(std::numeric_limits<std::int64_t>::max()).substr(0, 12), "292277026596");
}
