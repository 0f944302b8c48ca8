#include <gtest/gtest.h>

#include "qv/core/ascii_case.h"
#include "qv/core/base64.h"

namespace {

using qv::text::Base64Alphabet;
using qv::text::Base64Fault;

TEST(AsciiCase, OnlyAsciiLettersFold) {
  struct Case {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"HELLO", "hello", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are no letters
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: no Unicode folding
  };
  for (const auto& c : cases) EXPECT_EQ(qv::text::ascii_iequals(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_TRUE(qv::text::ascii_istarts_with("HTTPS://host", "https://"));
  EXPECT_FALSE(qv::text::ascii_istarts_with("http", "https://"));
}

TEST(Base64, EncodesEitherAlphabetWithOrWithoutPadding) {
  EXPECT_EQ(qv::text::base64_text(""), "");
  EXPECT_EQ(qv::text::base64_text("a"), "YQ==");
  EXPECT_EQ(qv::text::base64_text("ab"), "YWI=");
  EXPECT_EQ(qv::text::base64_text("abc"), "YWJj");
  EXPECT_EQ(qv::text::base64_text("ann:pw"), "YW5uOnB3");
  EXPECT_EQ(qv::text::base64_text("\xfb\xff", Base64Alphabet::Standard, false), "+/8");
  EXPECT_EQ(qv::text::base64_text("\xfb\xff", Base64Alphabet::Url, false), "-_8");
  EXPECT_EQ(qv::text::base64_text("\xfb\xff", Base64Alphabet::Url, true), "-_8=");
}

TEST(Base64, DecodesPaddedStandardTextAndSaysWhyNot) {
  for (std::string_view bytes :
       {std::string_view(""), std::string_view("a"), std::string_view("abc"), std::string_view("\x00\xff\x10", 3)})
    EXPECT_EQ(*qv::text::decode_base64(qv::text::base64_text(bytes)), bytes);
  struct Case {
    std::string_view text;
    Base64Fault::Kind kind;
    std::size_t offset;
  } cases[] = {
      {"YWJ", Base64Fault::Kind::Length, 3},        {"YW=j", Base64Fault::Kind::Alphabet, 2},
      {"YWI=YWI=", Base64Fault::Kind::Alphabet, 3}, {"Y*Jj", Base64Fault::Kind::Alphabet, 1},
      {"YR==", Base64Fault::Kind::NotCanonical, 0}, {"YWJj\n", Base64Fault::Kind::Length, 5},
  };
  for (const auto& c : cases) {
    auto r = qv::text::decode_base64(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().offset, c.offset) << c.text;
  }
  // Left-over bits are let through when asked.
  EXPECT_EQ(*qv::text::decode_base64("YR==", false), "a");
}

}  // namespace
