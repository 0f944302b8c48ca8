// Full Unicode lower-casing and the shortest float texts shared by drivers.
#include <gtest/gtest.h>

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

TEST(ShortestFloat, SingleprecisionDigitsWithoutExponent) {
  EXPECT_EQ(qv::shortest_plain_float(0.1f), "0.1");
  EXPECT_EQ(qv::shortest_plain_float(3.0f), "3");
  EXPECT_EQ(qv::shortest_plain_float(1e-7f), "0.0000001");
  EXPECT_EQ(qv::shortest_plain_float(-0.0f), "-0");
  EXPECT_EQ(qv::shortest_plain_float(16777216.0f), "16777216");
}

}  // namespace

TEST(UnicodeCase, UpperCasingMapsOneLetterToSeveral) {
  EXPECT_EQ(qv::text::unicode_upper("straße"), "STRASSE");
  EXPECT_EQ(qv::text::unicode_upper("ǆ_a%"), "Ǆ_A%");
}
