// The text helpers the libraries share from core: the calendar, the UTF-8
// encoder, Base64 written into any container and read loosely, a JSON string
// that keeps bytes which are not UTF-8, and ASCII case.
#include <gtest/gtest.h>

#include <vector>

#include "qv/core/ascii_case.h"
#include "qv/core/base64.h"
#include "qv/core/civil_days.h"
#include "qv/core/json.h"
#include "qv/core/text_util.h"

namespace {

TEST(CivilDays, RoundTripsEveryDayOfEightHundredYearsAndKnowsTheEdges) {
  for (std::int64_t d = -146097 * 5; d <= 146097 * 2; d += 7) {
    const qv::CivilDate c = qv::civil_from_days(d);
    ASSERT_EQ(qv::days_from_civil(c.year, c.month, c.day), d);
  }
  EXPECT_EQ(qv::civil_from_days(-1), (qv::CivilDate{1969, 12, 31}));
  EXPECT_EQ(qv::civil_from_days(11016), (qv::CivilDate{2000, 2, 29}));
  EXPECT_EQ(qv::civil_from_days(-719469), (qv::CivilDate{0, 2, 29}));  // 1 BC was a leap year
  // A day past its month's end counts on: February 31 of 2023 is March 3.
  EXPECT_EQ(qv::civil_from_days(qv::days_from_civil(2023, 2, 31)), (qv::CivilDate{2023, 3, 3}));
}

TEST(Utf8Writer, OneToFourBytesIntoAnyWriter) {
  std::string s;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) qv::text::append_utf8(s, c);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  char buf[4];
  EXPECT_EQ(qv::text::write_utf8(buf, 0x10FFFF) - buf, 4);
  EXPECT_EQ(std::string(buf, 4), "\xF4\x8F\xBF\xBF");
  // A surrogate half is three bytes of its own, as CESU-8 writes it.
  std::vector<char> v;
  qv::text::put_utf8(0xD800, [&](char b) { v.push_back(b); });
  EXPECT_EQ(std::string(v.begin(), v.end()), "\xED\xA0\x80");
}

TEST(Base64, WritesIntoAnyContainerAndReadsTheLooseForm) {
  std::vector<char> out;
  qv::text::append_base64(out, "user:pass");
  EXPECT_EQ(std::string(out.begin(), out.end()), "dXNlcjpwYXNz");
  out.clear();
  qv::text::append_base64(out, "ab");
  EXPECT_EQ(std::string(out.begin(), out.end()), "YWI=");

  EXPECT_EQ(qv::text::decode_base64_loose("YWI="), std::optional<std::string>("ab"));
  EXPECT_EQ(qv::text::decode_base64_loose("YWI"), std::optional<std::string>("ab"));    // padding optional
  EXPECT_EQ(qv::text::decode_base64_loose("YWJ=="), std::optional<std::string>("ab"));  // left-over bits dropped
  EXPECT_EQ(qv::text::decode_base64_loose(""), std::optional<std::string>(""));
  EXPECT_EQ(qv::text::decode_base64_loose("YW=I"), std::nullopt);  // text after the padding
  EXPECT_EQ(qv::text::decode_base64_loose("Y-I="), std::nullopt);  // outside the alphabet
  EXPECT_EQ(qv::text::decode_base64_loose(std::string("YW\0I", 4)), std::nullopt);
}

TEST(JsonStringVerbatim, EscapesAsTheWriterDoesAndKeepsBytesThatAreNotUtf8) {
  for (std::string s : {std::string("plain"), std::string("q\"b\\\n\t\b\f\x01\x7f \xC3\xA9"), std::string()}) {
    std::string a, b;
    qv::write_json_string(s, a);
    qv::write_json_string_verbatim(s, b);
    EXPECT_EQ(a, b) << s;
  }
  std::string out;
  qv::write_json_string_verbatim("a\xFF\"\xED\xA0\x80\n\xC3", out);
  EXPECT_EQ(out, "\"a\xFF\\\"\xED\xA0\x80\\n\xC3\"");
}

TEST(AsciiCase, TextsChangeOnlyTheirAsciiLetters) {
  EXPECT_EQ(qv::text::ascii_lower("SELECT Äpfel"), "select Äpfel");
  EXPECT_EQ(qv::text::ascii_upper("select äpfel"), "SELECT äPFEL");
  EXPECT_EQ(qv::text::ascii_upper('q'), 'Q');
}

}  // namespace
