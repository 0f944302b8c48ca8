// The schema-registry client against a registry written here (a scripted
// loopback HTTP peer), and the Avro walker.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "qv/brokers/avro.h"
#include "qv/brokers/schema_registry.h"
#include "qv/core/feed.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::brokers;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

namespace {

constexpr const char* kRowSchema =
    R"({"type":"record","name":"Row","fields":[{"name":"id","type":"int"},{"name":"name","type":"string"}]})";

std::string schema_answer(std::string_view schema, std::optional<std::string_view> type = std::nullopt) {
  Json doc = Json::object();
  doc.push("schema", Json(std::string(schema)));
  if (type) doc.push("schemaType", Json(std::string(*type)));
  return write_json(doc);
}

PeerAnswer answer(int status, std::string body = {}) {
  PeerAnswer a;
  a.status = status;
  if (!body.empty()) a.pieces = {std::move(body)};
  return a;
}

struct RegistryTest : ::testing::Test {
  rt::Runtime runtime;
  void SetUp() override { runtime.start(); }

  std::shared_ptr<SchemaCache> open(std::string url, std::string user = {},
                                    std::optional<std::string> password = std::nullopt, TlsMode tls = {},
                                    RegistryOptions options = {}) {
    std::optional<secrets::SecretText> secret;
    if (password) secret.emplace(*password);
    auto cache = open_schema_registry(runtime, RegistryConfig{std::move(url), std::move(user)}, secret, tls, options);
    EXPECT_TRUE(cache.ok());
    return cache.ok() ? *cache : nullptr;
  }
  std::map<std::uint32_t, SchemaLookup> resolve(SchemaCache& cache, std::vector<std::uint32_t> ids) {
    return qvtest::run_on(runtime, resolve_schema_ids(cache, std::move(ids)));
  }
  static std::string base(const HttpPeer& p, std::string path = "") {
    return "http://127.0.0.1:" + std::to_string(p.port()) + path;
  }
};

}  // namespace

TEST_F(RegistryTest, AFramedBodyDecodesAgainstTheRecordTheRegistryHolds) {
  HttpPeer peer([](const PeerRequest& r) {
    return r.path == "/registry/schemas/ids/2" ? answer(200, schema_answer(kRowSchema)) : answer(404);
  });
  auto cache = open(base(peer, "/registry//"));
  const std::string body(
      "\x00\x00\x00\x00\x02\x02\x0A"
      "first",
      12);
  auto frame = body_frame(body);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->schema_id, 2u);
  auto found = resolve(*cache, {frame->schema_id});
  ASSERT_NE(found.at(2).schema(), nullptr);
  auto text = decode_avro_datum(*found.at(2).schema(), frame->payload);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"id\": 1,\n  \"name\": \"first\"\n}");
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(RegistryTest, AnUnknownIdIsAskedOncePerConnection) {
  HttpPeer peer([](const PeerRequest&) { return answer(404); });
  auto cache = open(base(peer));
  for (int run = 0; run < 3; ++run) {
    auto got = resolve(*cache, {5, 5});
    EXPECT_EQ(got.at(5).fault(), SchemaFault::UnknownId);
  }
  EXPECT_EQ(peer.requests().size(), 1u);
  // A connection opened again starts with nothing kept.
  auto reopened = open(base(peer));
  (void)resolve(*reopened, {5});
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(RegistryTest, ASilentRegistryCostsARunOneRequest) {
  // A listener that never accepts: the handshake completes in the backlog,
  // the request goes unanswered, and each request left a connection there.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  RegistryOptions quick;
  quick.timeout = std::chrono::milliseconds(300);
  auto cache = open("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), {}, std::nullopt, {}, quick);
  auto got = resolve(*cache, {7, 8, 9});
  for (std::uint32_t id : {7u, 8u, 9u}) EXPECT_EQ(got.at(id).fault(), SchemaFault::Unreachable) << id;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  int connections = 0;
  while (int c = ::accept(fd, nullptr, nullptr)) {
    if (c < 0) break;
    ++connections;
    ::close(c);
  }
  ::close(fd);
  EXPECT_EQ(connections, 1);
}

TEST_F(RegistryTest, EachAnswerBecomesItsFaultAndOnlyLastingOnesAreKept) {
  const auto cut = [](std::string bytes) {
    PeerAnswer a;
    a.raw = std::move(bytes);
    return a;
  };
  struct Case {
    const char* what;
    PeerAnswer reply;
    SchemaFault fault;
    bool kept;
  };
  std::vector<Case> cases = {
      {"403", answer(403), SchemaFault::Refused, false},
      {"401", answer(401), SchemaFault::Refused, false},
      {"500", answer(500), SchemaFault::Unreachable, false},
      {"a redirect, not followed", answer(302), SchemaFault::Unreachable, false},
      {"not JSON", answer(200, "<html>"), SchemaFault::Unreachable, false},
      {"no schema text", answer(200, R"({"schema": 3})"), SchemaFault::Unreachable, false},
      {"another schema type", answer(200, schema_answer("{}", "PROTOBUF")), SchemaFault::UnsupportedType, true},
      {"the word in lower case", answer(200, schema_answer(kRowSchema, "avro")), SchemaFault::UnsupportedType, true},
      {"Avro that does not parse", answer(200, schema_answer(R"({"type":"nothing"})", "AVRO")),
       SchemaFault::Undecodable, true},
      {"an answer past 4 MiB", answer(200, schema_answer(std::string(kRegistryAnswerLimit, ' ') + kRowSchema)),
       SchemaFault::Unreachable, false},
      // An answer that broke off said nothing, whatever its status line had begun to say.
      {"a 404 cut inside its head", cut("HTTP/1.1 404 Not Found\r\nContent-Ty"), SchemaFault::Unreachable, false},
      {"a 401 cut inside its head", cut("HTTP/1.1 401 Unauthorized\r\nWWW-Auth"), SchemaFault::Unreachable, false},
      {"an answer cut inside its body",
       cut("HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n" + schema_answer(kRowSchema, "AVRO").substr(0, 20)),
       SchemaFault::Unreachable, false},
  };
  cases[3].reply.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpPeer peer([&](const PeerRequest&) { return c.reply; });
    auto cache = open(base(peer));
    EXPECT_EQ(resolve(*cache, {1}).at(1).fault(), c.fault);
    EXPECT_EQ(resolve(*cache, {1}).at(1).fault(), c.fault);
    EXPECT_EQ(peer.requests().size(), c.kept ? 1u : 2u);
  }
}

TEST_F(RegistryTest, AnAvroAnswerWithOrWithoutItsTypeIsParsedAndKept) {
  for (std::optional<std::string_view> type :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"AVRO"}}) {
    HttpPeer peer([&](const PeerRequest&) { return answer(200, schema_answer(kRowSchema, type)); });
    auto cache = open(base(peer));
    auto first = resolve(*cache, {3});
    auto again = resolve(*cache, {3});
    ASSERT_NE(first.at(3).schema(), nullptr);
    EXPECT_EQ(first.at(3).schema(), again.at(3).schema());  // one parsed object, shared
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

TEST_F(RegistryTest, BasicAuthorisationGoesOnlyWithAUsername) {
  struct Case {
    std::string user;
    std::optional<std::string> password;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"user", "pass", "Basic dXNlcjpwYXNz"},
      {"user", std::nullopt, "Basic dXNlcjo="},
      {"", "stored but unused", std::nullopt},
  };
  for (const auto& c : cases) {
    HttpPeer peer([](const PeerRequest&) { return answer(404); });
    auto cache = open(base(peer), c.user, c.password);
    (void)resolve(*cache, {1});
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), c.header) << c.user;
  }
}

TEST_F(RegistryTest, ABrokerWithoutARegistryAsksNobody) {
  auto cache = open_schema_registry(runtime, std::nullopt, std::nullopt, TlsMode{});
  ASSERT_TRUE(cache.ok());
  EXPECT_EQ((*cache)->client(), nullptr);
  EXPECT_EQ(resolve(**cache, {1}).at(1).fault(), SchemaFault::NoRegistry);
}

TEST_F(RegistryTest, ARegistryWhoseCertificateFailsVerificationIsCertificateRefused) {
  qvtest::TempDir dir("registry-tls");
  auto certs = qv::testing::make_test_certs(dir.path.string());
  ASSERT_TRUE(certs);
  HttpPeer peer([](const PeerRequest&) { return answer(404); }, certs);
  TlsMode verify{TlsMode::Verify{certs->wrong_ca}};
  auto cache = open("https://127.0.0.1:" + std::to_string(peer.port()), {}, std::nullopt, verify);
  EXPECT_EQ(resolve(*cache, {1}).at(1).fault(), SchemaFault::CertificateRefused);
  TlsMode trusted{TlsMode::Verify{certs->ca}};
  auto good = open("https://127.0.0.1:" + std::to_string(peer.port()), {}, std::nullopt, trusted);
  EXPECT_EQ(resolve(*good, {1}).at(1).fault(), SchemaFault::UnknownId);
}

// ---- the walker ---------------------------------------------------------------------

TEST(AvroWalker, ARecursiveSchemaWithADeepBodyIsUndecodableAndTheProcessLives) {
  auto schema =
      parse_avro_schema(R"({"type":"record","name":"Node","fields":[{"name":"next","type":["null","Node"]}]})");
  ASSERT_TRUE(schema);
  // Branch 1 (the record) a million times over: far past any stack.
  std::string deep(1'000'000, '\x02');
  deep.push_back('\x00');
  EXPECT_EQ(decode_avro_datum(*schema, deep), std::nullopt);
  // Shallow enough, it decodes in Avro's JSON encoding of unions.
  auto shallow = decode_avro_datum(*schema, std::string("\x02\x00", 2));
  ASSERT_TRUE(shallow);
  EXPECT_EQ(*shallow, "{\n  \"next\": {\n    \"Node\": {\n      \"next\": null\n    }\n  }\n}");
}

TEST(AvroWalker, DecodesWhatItCanAndRefusesBytesThatLie) {
  struct Case {
    const char* what;
    const char* schema;
    std::string bytes;
    std::optional<std::string> json;
  };
  const Case cases[] = {
      {"bytes keep their zero", R"("bytes")",
       std::string("\x06"
                   "a\x00"
                   "b",
                   4),
       R"("a\u0000b")"},
      {"long, negative", R"("long")", "\x01", "-1"},
      {"an enum symbol", R"({"type":"enum","name":"E","symbols":["A","B"]})", "\x02", R"("B")"},
      {"an array in two blocks", R"({"type":"array","items":"int"})", std::string("\x02\x02\x02\x04\x00", 5),
       "[\n  1,\n  2\n]"},
      {"a map", R"({"type":"map","values":"boolean"})", std::string("\x02\x02k\x01\x00", 5), "{\n  \"k\": true\n}"},
      {"a string past the end", R"("string")",
       "\x0A"
       "abc",
       std::nullopt},
      {"a negative length", R"("bytes")", "\x01", std::nullopt},
      {"a count past the bytes left", R"({"type":"array","items":"int"})", "\xFE\xFF\xFF\xFF\x0F", std::nullopt},
      {"an enum index past its symbols", R"({"type":"enum","name":"E","symbols":["A"]})", "\x02", std::nullopt},
      {"a union branch past its branches", R"(["null","int"])", "\x04", std::nullopt},
      {"an int past 32 bits", R"("int")", "\xFF\xFF\xFF\xFF\x1F", std::nullopt},
      {"bytes left over", R"("int")", "\x02\x02", std::nullopt},
      {"nothing at all", R"("int")", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto schema = parse_avro_schema(c.schema);
    ASSERT_TRUE(schema);
    EXPECT_EQ(decode_avro_datum(*schema, c.bytes), c.json);
  }
}

TEST(SchemaAddress, OneSlashSeparatesTheBaseFromThePath) {
  EXPECT_EQ(schema_address("http://r:8081", 7), "http://r:8081/schemas/ids/7");
  EXPECT_EQ(schema_address("http://r:8081///", 7), "http://r:8081/schemas/ids/7");
  EXPECT_EQ(schema_address("http://r/under/path/", 4294967295u), "http://r/under/path/schemas/ids/4294967295");
}
