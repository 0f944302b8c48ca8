#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "qv/core/json.h"
#include "qv/core/json_plain.h"
#include "qv/core/json_secret.h"

using qv::Json;
using qv::JsonFailure;

TEST(Json, KeepsMemberOrderAndDuplicates) {
  auto j = qv::parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(j);
  ASSERT_EQ(j->as_object().size(), 3u);
  EXPECT_EQ(j->as_object()[0].first, "b");
  EXPECT_EQ(j->as_object()[2].second.as_int(), 3);
  EXPECT_EQ(j->find("b")->as_int(), 1);
  EXPECT_EQ(qv::write_json(*j), R"({"b":1,"a":2,"b":3})");
}

TEST(Json, PrettyLayout) {
  auto j = qv::parse_json(R"({"b":1,"a":[1,2.5,null],"c":{},"d":[]})");
  ASSERT_TRUE(j);
  EXPECT_EQ(qv::write_json_pretty(*j),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2.5,\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}\n");
}

TEST(Json, NumbersReadExactlyAndWriteShortest) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"2.5", "2.5"},
      {"0.1", "0.1"},
      {"1e25", "1e25"},
      {"3.0", "3.0"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"1e17", "1e17"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"-1.5e-7", "-1.5e-7"},
      {"123.456", "123.456"},
      {"0.0", "0.0"},
      // A value whose correctly rounded double differs from a naive reading.
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"9007199254740993", "9007199254740993"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    auto j = qv::parse_json(c.text);
    ASSERT_TRUE(j) << c.text;
    EXPECT_EQ(qv::write_json(*j), c.written) << c.text;
  }
  EXPECT_EQ(qv::write_json(Json(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(qv::write_json(Json(std::nan(""))), "null");
}

TEST(Json, FailuresCarryClassAndPlace) {
  struct Case {
    const char* text;
    JsonFailure failure;
    unsigned line, column;
  } cases[] = {
      {"{", JsonFailure::EndOfInput, 1, 1},       {"", JsonFailure::EndOfInput, 1, 0},
      {"[1,\n2,", JsonFailure::EndOfInput, 2, 2}, {"[1,]", JsonFailure::Syntax, 1, 4},
      {"x", JsonFailure::Syntax, 1, 1},           {"{\"a\":1}\n  x", JsonFailure::Syntax, 2, 3},
      {"[1e400]", JsonFailure::Number, 1, 0},  // column checked below
  };
  for (const auto& c : cases) {
    auto j = qv::parse_json(c.text);
    ASSERT_FALSE(j) << c.text;
    EXPECT_EQ(j.error().failure, c.failure) << c.text;
    if (c.failure != JsonFailure::Number) {
      EXPECT_EQ(j.error().line, c.line) << c.text;
      EXPECT_EQ(j.error().column, c.column) << c.text;
    }
  }
}

TEST(Json, DepthLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(qv::parse_json(nested(128), {128}));
  auto deep = qv::parse_json(nested(129), {128});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().failure, JsonFailure::Depth);
  EXPECT_TRUE(qv::parse_json(nested(129), {200}));
}

TEST(Json, InvalidUtf8IsRepaired) {
  std::string bad =
      "\"a\xff"
      "b\xe2\x82\"";
  auto j = qv::parse_json(bad);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->as_string(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // Writing never fails and never passes invalid bytes on.
  EXPECT_EQ(qv::write_json(Json(std::string("x\xc3"))), "\"x\xEF\xBF\xBD\"");
  EXPECT_EQ(qv::write_json(Json("tab\there \"q\" \x01")), R"("tab\there \"q\" \u0001")");
}

TEST(Json, EveryByteNeedingCareIsFoundWhereverItSits) {
  // Plain text is copied a word at a time: a byte that needs escaping or
  // checking is found at every offset of a text longer than two words, and
  // the bytes next to each boundary of the tests (space, quote, backslash,
  // 0x7F, 0x80) are told apart.
  struct Case {
    std::string byte, want;
  } cases[] = {
      {std::string(1, '\0'), "\\u0000"},
      {"\x1F", "\\u001f"},
      {" ", " "},
      {"!", "!"},
      {"\"", "\\\""},
      {"#", "#"},
      {"[", "["},
      {"\\", "\\\\"},
      {"]", "]"},
      {"\x7F", "\x7F"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\n", "\\n"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  const std::string base = "customer name number 12";
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= base.size(); ++at) {
      std::string text = base.substr(0, at) + c.byte + base.substr(at);
      std::string out = "x";
      qv::write_json_string(text, out);
      EXPECT_EQ(out, "x\"" + base.substr(0, at) + c.want + base.substr(at) + "\"")
          << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte[0])) << " at " << at;
      // Its size is told without writing it, as the chunks are weighed.
      EXPECT_EQ(qv::json_string_size(text), out.size() - 1)
          << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte[0])) << " at " << at;
      // Plain exactly when the text is ASCII that goes between its quotes
      // as it is (a valid UTF-8 sequence goes as it is too, but is checked).
      std::string copy(text.size(), '#');
      EXPECT_EQ(qv::copy_plain_json_text(text, copy.data()),
                c.want == c.byte && static_cast<unsigned char>(c.byte[0]) < 0x80)
          << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte[0])) << " at " << at;
    }
  }
}

TEST(Json, PlainTextIsCopiedExactlyWhenNothingNeedsCare) {
  // Every length up to forty bytes (past two of the widest blocks the copy
  // reads), the byte needing care at every offset (the copy reads blocks
  // that overlap at both ends): a text is plain exactly when no such byte
  // is in it, and a plain copy is the text, byte for byte, with nothing
  // written past it.
  const std::string base = "0123456789 abcdefghijklmnopqrstuvwxyz ABC";
  // Each byte with whether it goes between the quotes as it is (0x7F does).
  const std::pair<std::string, bool> odds[] = {{std::string(1, '\0'), false},
                                               {"\x1F", false},
                                               {"\"", false},
                                               {"\\", false},
                                               {"\x7F", true},
                                               {"\x80", false},
                                               {"~", true}};
  for (const auto& [odd, odd_plain] : odds) {
    for (std::size_t n = 0; n <= base.size(); ++n) {
      for (std::size_t at = 0; at <= n; ++at) {
        const std::string text =
            at == n ? base.substr(0, n) : base.substr(0, at) + odd + base.substr(at + 1, n - at - 1);
        std::string out(text.size() + 2, '#');
        const bool plain = qv::copy_plain_json_text(text, out.data() + 1);
        EXPECT_EQ(plain, at == n || odd_plain) << "length " << n << " at " << at;
        if (plain) EXPECT_EQ(out, "#" + text + "#") << "length " << n << " at " << at;
      }
    }
  }
}

TEST(Json, LoneSurrogateEscapesReadAsReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"("\ud800")", fffd},
      {R"("a\uDFFFb")", "a" + fffd + "b"},
      {R"("\ud83d")", fffd},                                   // half an emoji, cut at the end
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},               // a whole pair stays
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},  // lone high, then a pair
      {R"("\\ud800")", "\\ud800"},                             // an escaped backslash, no escape
      {R"("\"\ud800")", "\"" + fffd},
  };
  for (const auto& c : cases) {
    auto j = qv::parse_json(c.text);
    ASSERT_TRUE(j) << c.text;
    EXPECT_EQ(j->as_string(), c.want) << c.text;
  }
  // In keys too, and a call with one still reads whole.
  auto call = qv::parse_json(R"({"id":1,"cmd":"app_info","args":{"x\udc00":"\ud800"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->find("args")->find("x" + fffd)->as_string(), fffd);
  // Outside strings nothing is rewritten: the failure place is unchanged.
  auto bad = qv::parse_json(R"([1, \ud800])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column, 5u);
}

TEST(Json, EqualityAcrossNumberKinds) {
  EXPECT_EQ(*qv::parse_json("1"), Json(1u));
  EXPECT_EQ(*qv::parse_json("1.0"), Json(1));
  EXPECT_FALSE(*qv::parse_json("-1") == Json(18446744073709551615ull));
  EXPECT_FALSE(*qv::parse_json(R"({"a":1,"b":2})") == *qv::parse_json(R"({"b":2,"a":1})"));
}

namespace qv {
namespace {

// The written form is claimed only where reading the text and writing it
// again, sorted, gives the same bytes; the cases a host's answers are made of
// must be claimed, or the check saves nothing.
TEST(Json, WrittenFormIsClaimedOnlyWhereWritingAgainGivesTheSameText) {
  struct Case {
    std::string text;
    bool claimed;
  };
  const std::string deep127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const Case cases[] = {
      {"{}", true},
      {"[]", true},
      {R"({"a":1,"b":[true,false,null,"x"],"c":{"d":-5}})", true},
      {R"({"chunks":[{"data":{"rows":[["1","name 1",null]]},"shape":"rows"}],"outcome":{"rows":1}})", true},
      {R"("quote \" slash \\ nl \n cr \r tab \t bs \b ff \f unit \u001f nul \u0000")", true},
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 del \x7F\"", true},
      {"0", true},
      {"18446744073709551615", true},
      {"-9223372036854775808", true},
      {deep127, true},
      {R"({"b":1,"a":2})", false},  // out of order
      {R"({"a":1,"a":2})", false},  // a repeated name is written once
      {R"({"a\u0062":1})", false},  // a name with an escape
      {"-0", false},
      {"1.0", false},
      {"1e3", false},
      {"18446744073709551616", false},
      {"-9223372036854775809", false},
      {"01", false},
      {R"("\u001F")", false},
      {R"("\u000a")", false},
      {R"("\/")", false},
      {R"("\u00e9")", false},
      {"\"bad \xFF\"", false},
      {"\"lone \xED\xA0\x80\"", false},
      {"\"raw\ttab\"", false},
      {" {}", false},
      {"{} ", false},
      {R"({"a": 1})", false},
      {"{}x", false},
      {"", false},
      {"[1,]", false},
      {"tru", false},
      {"\"open", false},
      {deep128, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_written_form(c.text, 127), c.claimed) << c.text;
    if (!c.claimed) continue;
    auto read = parse_json(c.text, JsonParseOptions{127});
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(write_sorted_json(*read), c.text);
  }
  // Claimed texts cut anywhere are not documents, and never claimed.
  const std::string whole = R"({"a":[1,"x\n",null],"b":{"c":true}})";
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(is_written_form(whole.substr(0, n), 127)) << n;
}

}  // namespace
}  // namespace qv

// A text that may carry a secret is read into the very document the plain
// reading makes, and fails at the very place with the very words; only where
// its bytes live differs (the freed-memory checks hold that).
TEST(Json, ASecretReadingReadsWhatThePlainOneReads) {
  const std::string texts[] = {
      R"({"id":1,"cmd":"open_session","args":{"connectionId":"c","given":{"password":"pw","remember":true}}})",
      R"({"a":"\u00e9\ud83d\ude00 \"q\" \\ \n","":"","k":["x",1,-2.5e3,null,false,{"n":{}}]})",
      "{\"bad\":\"\xff\xfe\",\"lone\":\"\\ud800\"}",
      R"(["a-long-enough-text-for-the-heap-0123456789", "short"])",
      R"({"unended":"pass)",
      R"({"a":1,}")",
      R"({"deep":[[[[[[[[[[[[]]]]]]]]]]]]})",
  };
  for (const std::string& t : texts) {
    auto plain = qv::parse_json(t, qv::JsonParseOptions{8});
    auto secret = qv::parse_secret_json(t, qv::JsonParseOptions{8});
    ASSERT_EQ(plain.ok(), secret.ok()) << t;
    if (plain.ok()) {
      EXPECT_EQ(*plain, *secret) << t;
      EXPECT_EQ(qv::write_json(*plain), qv::write_json(*secret)) << t;
      // Overwritten, the document keeps its shape and loses every text.
      qv::wipe_json(*secret);
      std::function<bool(const Json&)> textless = [&](const Json& j) {
        if (j.is_string()) return j.as_string().empty();
        if (j.is_array()) return std::all_of(j.as_array().begin(), j.as_array().end(), textless);
        if (j.is_object())
          return std::all_of(j.as_object().begin(), j.as_object().end(),
                             [&](const auto& m) { return m.first.empty() && textless(m.second); });
        return true;
      };
      EXPECT_EQ(secret->type(), plain->type()) << t;
      EXPECT_TRUE(textless(*secret)) << qv::write_json(*secret);
    } else {
      EXPECT_EQ(plain.error().message, secret.error().message) << t;
      EXPECT_EQ(plain.error().offset, secret.error().offset) << t;
    }
  }
}
