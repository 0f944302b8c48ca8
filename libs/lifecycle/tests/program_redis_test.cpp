// The program against a Redis server, driven through qv-call as a window
// drives it: a saved connection with a database number and a password
// opened, a long reply streamed in acknowledged chunks, and a slow command
// whose late reply never answers the next line.
#include "program_fixture.h"
#include "qv/testing/redis_server.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

const auto* g_redis_env = ::testing::AddGlobalTestEnvironment(new redistest::ServerEnv);

class ProgramOnRedis : public ProgramTest {
 protected:
  void SetUp() override {
    server = redistest::server();
    if (!server) GTEST_SKIP() << redistest::kMissing;
    ASSERT_NO_FATAL_FAILURE(start_program());
  }

  std::string open_session() {
    unlock_secrets();
    return open_session_on(save_connection(connection_draft({{"name", "Cache"},
                                                             {"kind", "redis"},
                                                             {"port", Json(std::stoi(server->fact("RT_PORT")))},
                                                             {"database", " 2 "},
                                                             {"username", ""}}),
                                           server->fact("RT_PASSWORD")));
  }
  // The rows of the chunk messages of one answered statement.
  static std::vector<const Json*> chunk_data(const std::vector<Json>& parsed) {
    std::vector<const Json*> out;
    for (const auto& m : parsed)
      if (const Json* msg = m.find("message"))
        if (const Json* d = msg->find("data")) out.push_back(d);
    return out;
  }

  redistest::Server* server = nullptr;
};

TEST_F(ProgramOnRedis, ASessionNamesItsSocketsAndStreamsALongReplyInChunks) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  std::string names = server->cli("CLIENT LIST");
  EXPECT_TRUE(contains(names, " name=quorvantel-work ")) << names;
  EXPECT_TRUE(contains(names, " name=quorvantel-meta ")) << names;

  std::string push = "RPUSH program:list";
  for (int i = 0; i < 1201; ++i) push += " e" + std::to_string(i);
  ASSERT_EQ(execute(session, "DEL program:list").first, 0);
  ASSERT_EQ(execute(session, push).first, 0);
  auto [status, lines] = execute(session, "LRANGE program:list 0 -1");
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 5u);
  std::vector<Json> parsed;
  for (const auto& l : lines) parsed.push_back(parse_json(l).value_or(Json()));
  auto chunks = chunk_data(parsed);
  ASSERT_EQ(chunks.size(), 3u);
  const std::size_t sizes[] = {500, 500, 201};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i]->find("seq")->as_uint(), i);
    EXPECT_EQ(chunks[i]->find("rows")->as_array().size(), sizes[i]);
    EXPECT_EQ(chunks[i]->find("columns")->is_null(), i != 0);
  }
  EXPECT_EQ(answer_data(status, lines.back()).find("rows")->as_uint(), 1201u);
}

TEST_F(ProgramOnRedis, ALateReplyNeverAnswersTheNextLine) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(execute(session, "SET program:k \"value of k\"").first, 0);
  // Far longer than the 0.5 s response time-out.
  auto [slow, slow_lines] = execute(session, "BLPOP program:nothing 3");
  ASSERT_NE(slow, 0);
  ASSERT_FALSE(slow_lines.empty());
  EXPECT_TRUE(contains(slow_lines.back(), "response timeout")) << slow_lines.back();
  // While the server still holds BLPOP a GET times out behind it; the first
  // GET answered answers k's value, never BLPOP's null.
  std::string answered;
  for (int i = 0; i < 60 && answered.empty(); ++i) {
    auto [s, l] = execute(session, "GET program:k");
    ASSERT_FALSE(l.empty());
    if (s == 0) answered = l.front();
    else ASSERT_TRUE(contains(l.back(), "response timeout")) << l.back();
  }
  EXPECT_TRUE(contains(answered, "\"value of k\"")) << answered;
}

}  // namespace
