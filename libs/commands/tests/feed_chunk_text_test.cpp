// A feed chunk's text is written by hand for speed; the pages read it as the
// records' own writer would write it. Every field form of a message, each
// position, encoding and fault, and the texts that need escaping or repair
// are written both ways and must agree byte for byte.
#include <gtest/gtest.h>

#include <limits>

#include "qv/commands/feed_pump.h"
#include "qv/core/describe.h"

using namespace qv;
using qv::commands::feed_chunk_text;

namespace {

std::string generic_text(const FeedChunk& chunk) {
  std::string out;
  desc::write(out, chunk);
  return out;
}

FeedMessage plain(std::string body) {
  FeedMessage m;
  m.position.value = FeedPosition::Partitioned{3, 41};
  m.body_bytes = static_cast<std::uint32_t>(body.size());
  m.body = std::move(body);
  m.encoding.value = BodyEncoding::Plain{};
  return m;
}

std::vector<FeedMessage> every_form() {
  std::vector<FeedMessage> all;
  all.push_back(plain("{\"id\":1}"));
  {
    FeedMessage m = plain("");
    m.position.value =
        FeedPosition::Partitioned{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint64_t>::max()};
    m.timestamp_ms = std::numeric_limits<std::int64_t>::min();
    m.key = "";
    all.push_back(std::move(m));
  }
  {
    FeedMessage m;  // a deletion: no body, no key, no stamp
    m.position.value = FeedPosition::Sequence{18446744073709551615ull};
    m.encoding.value = BodyEncoding::Plain{};
    all.push_back(std::move(m));
  }
  {
    FeedMessage m = plain(std::string("quote \" backslash \\ tab \t nl \n nul ") + '\0' + " \x7f \x1f end");
    m.position.value = FeedPosition::Delivery{7};
    m.timestamp_ms = 1734567890123;
    m.key = "k\"ey\\\x01";
    m.headers = {
        {"trace", "a\"b"}, {"trace", "second"}, {"", ""}, {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac \xf0\x9f\x98\x80"}};
    all.push_back(std::move(m));
  }
  {
    // Each mark at the end of a word of eight and in the bytes after the last word.
    FeedMessage m = plain("abcdefgh\x1f");
    m.key = "abcdefg\"";
    m.headers = {{"1234567\\", "abcdefg\x80"}, {"abcdefgh", "abcdefgh\""}};
    all.push_back(std::move(m));
  }
  {
    FeedMessage m = plain("bad \xff\xfe bytes \xc3 cut \xe2\x82");
    m.position.value = FeedPosition::Unpositioned{};
    m.key = "\xc0\xaf";
    m.headers = {{"h\xff", "\xed\xa0\x80"}};
    m.body_bytes = std::numeric_limits<std::uint32_t>::max();
    m.body_truncated = true;
    all.push_back(std::move(m));
  }
  {
    FeedMessage m = plain("{\n  \"name\": \"x\"\n}");
    m.encoding.value = BodyEncoding::Decoded{std::numeric_limits<std::uint32_t>::max()};
    all.push_back(std::move(m));
  }
  for (auto fault :
       {SchemaFault::NoRegistry, SchemaFault::Unreachable, SchemaFault::Refused, SchemaFault::CertificateRefused,
        SchemaFault::NoHandshake, SchemaFault::UnknownId, SchemaFault::UnsupportedType, SchemaFault::Undecodable}) {
    FeedMessage m = plain(std::string("\0\0\0\0\x05payload", 12));
    m.timestamp_ms = -1;
    m.encoding.value = BodyEncoding::Undecoded{5, fault};
    all.push_back(std::move(m));
  }
  return all;
}

}  // namespace

TEST(FeedChunkText, ABatchIsWrittenAsTheRecordsOwnWriterWritesIt) {
  // Each form alone, then all of them in one batch.
  for (const auto& m : every_form()) {
    FeedChunk one{FeedBatch{SubscriptionId{"sub-1"}, {m}}};
    EXPECT_EQ(feed_chunk_text(one), generic_text(one));
  }
  FeedChunk all{FeedBatch{SubscriptionId{"a \"sub\" \xff"}, every_form()}};
  const std::string text = feed_chunk_text(all);
  EXPECT_EQ(text, generic_text(all));
  EXPECT_TRUE(text.starts_with(R"({"feed":"messages","data":{"subscriptionId":)"));
  // The text is what a window reads back: the same records.
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok());
  FeedChunk back;
  EXPECT_FALSE(desc::read(*parsed, back));
  ASSERT_EQ(back.value.index(), 0u);
  EXPECT_EQ(std::get<FeedChunk::Messages>(back.value).messages.size(), every_form().size());
}

TEST(FeedChunkText, AnEndIsWrittenAsBefore) {
  FeedChunk closed{FeedEnd{SubscriptionId{"sub-1"}, FeedStop::Closed, std::nullopt}};
  EXPECT_EQ(feed_chunk_text(closed),
            R"({"feed":"ended","data":{"subscriptionId":"sub-1","stop":"closed","error":null}})");
  FeedChunk failed{FeedEnd{SubscriptionId{"sub-1"}, FeedStop::Failed, AppError::internal("gone")}};
  EXPECT_EQ(feed_chunk_text(failed), generic_text(failed));
}
