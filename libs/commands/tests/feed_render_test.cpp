// Rendering messages for a window: bodies as text within the display
// ceiling, framed bodies decoded through a schema registry written here (a
// loopback HTTP peer), and what a body that cannot be decoded still shows.
#include <gtest/gtest.h>

#include "qv/brokers/schema_registry.h"
#include "qv/commands/feed_render.h"
#include "qv/core/json.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"

using namespace qv;
using qv::brokers::BrokerMessage;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

namespace {

constexpr const char* kRow =
    R"({"type":"record","name":"Row","fields":[{"name":"id","type":"int"},{"name":"name","type":"string"}]})";

PeerAnswer registry_answer(const PeerRequest& r) {
  PeerAnswer a;
  if (r.path == "/schemas/ids/2") {
    Json doc = Json::object();
    doc.push("schema", Json(kRow));
    a.pieces = {write_json(doc)};
  } else {
    a.status = 404;
    a.pieces = {R"({"error_code":40403,"message":"Schema not found"})"};
  }
  return a;
}

BrokerMessage with_body(std::optional<std::string> body) {
  BrokerMessage m;
  m.body = std::move(body);
  return m;
}

struct FeedRenderTest : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  void SetUp() override { runtime.start(); }

  std::shared_ptr<brokers::SchemaCache> cache(std::optional<std::string> url) {
    std::optional<RegistryConfig> reg;
    if (url) reg = RegistryConfig{*url, ""};
    auto c = brokers::open_schema_registry(runtime, reg, std::nullopt, TlsMode{});
    EXPECT_TRUE(c);
    return *c;
  }
  std::vector<FeedMessage> render(std::vector<BrokerMessage> in, brokers::SchemaCache& c) {
    return qvtest::run_on(runtime, commands::render_feed_messages(std::move(in), c));
  }
  static std::string json_of(const FeedMessage& m) { return write_json(to_json(m)); }
};

}  // namespace

TEST_F(FeedRenderTest, BodiesWithoutAFrameAreTheirBytes) {
  auto none = cache(std::nullopt);
  std::string exact(65536, 'x'), longer(65537, 'y');
  std::string straddle(65535, 'a');
  straddle += "\xC3\xA9tail";  // é crosses byte 65536
  auto out = render({with_body(std::nullopt), with_body(""), with_body(std::string("\0abc", 4)), with_body(exact),
                     with_body(longer), with_body(straddle),
                     with_body("ok\xFF"
                               "ok")},
                    *none);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(
      json_of(out[0]),
      R"({"position":{"at":"unpositioned"},"timestampMs":null,"key":null,"headers":[],"body":null,"bodyBytes":0,"bodyTruncated":false,"encoding":{"kind":"plain"}})");
  EXPECT_EQ(out[1].body, "");
  EXPECT_EQ(out[1].body_bytes, 0u);
  // Four bytes beginning with zero are too short to name a schema.
  EXPECT_EQ(out[2].encoding, BodyEncoding{BodyEncoding::Plain{}});
  EXPECT_EQ(out[2].body_bytes, 4u);
  EXPECT_FALSE(out[3].body_truncated);
  EXPECT_EQ(out[3].body->size(), 65536u);
  EXPECT_TRUE(out[4].body_truncated);
  EXPECT_EQ(out[4].body->size(), 65536u);
  EXPECT_EQ(out[4].body_bytes, 65537u);
  EXPECT_TRUE(out[5].body->ends_with(std::string(65535, 'a').substr(65530) + "\xEF\xBF\xBD"));
  EXPECT_EQ(out[6].body, "ok\xEF\xBF\xBDok");
  EXPECT_EQ(out[6].body_bytes, 5u);
}

TEST_F(FeedRenderTest, KeysHeadersStampsAndPositionsAreCarriedOver) {
  auto none = cache(std::nullopt);
  BrokerMessage m;
  m.key = "k";
  m.headers = {{"a", "1"}, {"a", "2"}};
  m.timestamp_ms = -1500;
  m.position.value = brokers::MessagePosition::Sequence{18446744073709551615ull};
  BrokerMessage d;
  d.position.value = brokers::MessagePosition::Delivery{9};
  auto out = render({m, d}, *none);
  EXPECT_EQ(
      json_of(out[0]),
      R"({"position":{"at":"sequence","sequence":"18446744073709551615"},"timestampMs":"-1500","key":"k","headers":[{"name":"a","value":"1"},{"name":"a","value":"2"}],"body":null,"bodyBytes":0,"bodyTruncated":false,"encoding":{"kind":"plain"}})");
  EXPECT_EQ(write_json(to_json(out[1].position)), R"({"at":"delivery","tag":"9"})");
}

TEST_F(FeedRenderTest, FramedBodiesAreDecodedThroughTheRegistryOncePerId) {
  HttpPeer peer(registry_answer);
  auto reg = cache("http://127.0.0.1:" + std::to_string(peer.port()));
  const std::string row(
      "\x00\x00\x00\x00\x02\x02\x0A"
      "first",
      12);
  const std::string bad("\x00\x00\x00\x00\x02\x02", 6);  // a string length past the end
  const std::string elsewhere("\x00\x00\x00\x00\x07hello", 10);
  auto out = render({with_body(row), with_body(row), with_body(bad), with_body(elsewhere)}, *reg);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].encoding, BodyEncoding{BodyEncoding::Decoded{2}});
  EXPECT_EQ(out[0].body_bytes, 12u);
  EXPECT_EQ(out[0].body, "{\n  \"id\": 1,\n  \"name\": \"first\"\n}");
  EXPECT_EQ(out[1], out[0]);
  // Bytes that do not decode are shown as bytes, the frame included.
  EXPECT_EQ(out[2].encoding, (BodyEncoding{BodyEncoding::Undecoded{2, SchemaFault::Undecodable}}));
  EXPECT_EQ(out[2].body, std::string("\0\0\0\0\x02\x02", 6));
  EXPECT_EQ(out[3].encoding, (BodyEncoding{BodyEncoding::Undecoded{7, SchemaFault::UnknownId}}));
  EXPECT_EQ(out[3].body, elsewhere);
  // Id 2 and id 7, each asked once.
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(FeedRenderTest, WithoutARegistryAFramedBodyNamesWhy) {
  auto none = cache(std::nullopt);
  auto out = render({with_body(std::string("\0\0\0\0\1", 5))}, *none);
  EXPECT_EQ(
      json_of(out[0]),
      R"({"position":{"at":"unpositioned"},"timestampMs":null,"key":null,"headers":[],"body":"\u0000\u0000\u0000\u0000\u0001","bodyBytes":5,"bodyTruncated":false,"encoding":{"kind":"undecoded","schemaId":1,"fault":"noRegistry"}})");
}

TEST_F(FeedRenderTest, ADecodedRecordIsCutAtACharacterBoundary) {
  // A record whose JSON text passes the ceiling with a two-byte character
  // across byte 65536.
  std::string schema = R"({"type":"record","name":"Big","fields":[{"name":"s","type":"string"}]})";
  HttpPeer peer([&](const PeerRequest&) {
    PeerAnswer a;
    Json doc = Json::object();
    doc.push("schema", Json(schema));
    a.pieces = {write_json(doc)};
    return a;
  });
  auto reg = cache("http://127.0.0.1:" + std::to_string(peer.port()));
  // The text is "{\n  \"s\": \"" (10 bytes), then the string.
  std::string s(65525, 'a');
  s += "\xC3\xA9"
       "bbbb";
  std::string body("\x00\x00\x00\x00\x03", 5);
  // Avro string: zig-zag varint length, then bytes.
  std::uint64_t n = s.size() << 1;
  while (n >= 0x80) {
    body.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  body.push_back(static_cast<char>(n));
  body += s;
  auto out = render({with_body(body)}, *reg);
  ASSERT_EQ(out[0].encoding, BodyEncoding{BodyEncoding::Decoded{3}});
  EXPECT_TRUE(out[0].body_truncated);
  EXPECT_EQ(out[0].body->size(), 65535u);
  EXPECT_TRUE(out[0].body->ends_with("aaa"));
}
