// Full Unicode lower-casing and the shortest float texts shared by drivers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qv/core/compare_rows.h"
#include "qv/core/number_text.h"
#include "qv/core/unicode_case.h"

namespace {

TEST(UnicodeLower, FullMappingAndFinalSigma) {
  const std::pair<std::string, std::string> cases[] = {
      {"ORDERS", "orders"},      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},  // a sigma at a word's end becomes the final form
      {"\xC4\xB0", "i\xCC\x87"},                              // capital I with dot: one character becomes two
      {"Straße", "straße"},      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qv::text::unicode_lower(in), out) << in;
  EXPECT_EQ(qv::text::unicode_lower("\xff"
                                    "A"),
            "\xEF\xBF\xBD"
            "a");
}

// A name's lower case is Unicode's simple mapping over the blocks it names,
// one character for one: İ becomes i (not dotless ı), Ÿ becomes ÿ (not Ź).
TEST(NameLower, UnicodesSimpleMappingOverTheNamedBlocks) {
  using qv::text::name_lower_scalar;
  const std::pair<char32_t, char32_t> pairs[] = {
      {U'A', U'a'},           {U'z', U'z'},           {U'\u00C4', U'\u00E4'}, {U'\u00D7', U'\u00D7'},
      {U'\u00DF', U'\u00DF'}, {U'\u0130', U'i'},      {U'\u0131', U'\u0131'}, {U'\u0139', U'\u013A'},
      {U'\u0178', U'\u00FF'}, {U'\u017D', U'\u017E'}, {U'\u0386', U'\u03AC'}, {U'\u038F', U'\u03CE'},
      {U'\u03A3', U'\u03C3'}, {U'\u03F4', U'\u03B8'}, {U'\u0401', U'\u0451'}, {U'\u042F', U'\u044F'},
      {U'\u0460', U'\u0461'}, {U'\u04C0', U'\u04CF'}, {U'\u04C1', U'\u04C2'}, {U'\u04FE', U'\u04FF'},
      {U'\u0181', U'\u0181'}, {U'\u0531', U'\u0531'},
  };
  for (auto [upper, lower] : pairs)
    EXPECT_EQ(static_cast<std::uint32_t>(name_lower_scalar(upper)), static_cast<std::uint32_t>(lower))
        << std::hex << static_cast<std::uint32_t>(upper);
  EXPECT_EQ(qv::lower_name("\u0130STANBUL \u0178VES \u0386\u0398\u0397\u039D\u0391"),
            "istanbul \u00FFves \u03AC\u03B8\u03B7\u03BD\u03B1");
}

TEST(ShortestFloat, SingleprecisionDigitsWithoutExponent) {
  EXPECT_EQ(qv::shortest_plain_float(0.1f), "0.1");
  EXPECT_EQ(qv::shortest_plain_float(3.0f), "3");
  EXPECT_EQ(qv::shortest_plain_float(1e-7f), "0.0000001");
  EXPECT_EQ(qv::shortest_plain_float(-0.0f), "-0");
  EXPECT_EQ(qv::shortest_plain_float(16777216.0f), "16777216");
}

// The fewest digits that read back as the same double, never the exact
// binary value: 1e23 and 1e300 are no whole decimals, and their exact
// values carry digits no server prints.
TEST(ShortestDouble, FewestDigitsWithoutExponent) {
  const std::pair<double, std::string> cases[] = {
      {1e23, "1" + std::string(23, '0')},
      {1e300, "1" + std::string(300, '0')},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {1e21, "1" + std::string(21, '0')},
      {9007199254740993.0, "9007199254740992"},
      {123456.789, "123456.789"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e-310, "0." + std::string(309, '0') + "1"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {-2.5, "-2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {3.0, "3"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(qv::shortest_plain_double(value), text) << value;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(qv::shortest_plain_float(1e30f), "1" + std::string(30, '0'));
}

}  // namespace

TEST(UnicodeCase, UpperCasingMapsOneLetterToSeveral) {
  EXPECT_EQ(qv::text::unicode_upper("straße"), "STRASSE");
  EXPECT_EQ(qv::text::unicode_upper("ǆ_a%"), "Ǆ_A%");
}
