// Redis on the test server through the statement commands: a blocking
// console line the person cancels just as the server hands it an element.
#include "qv/driver-redis/redis.h"
#include "qv/testing/redis_server.h"
#include "qv/testing/run_on.h"
#include "query_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

const auto* g_redis_env = ::testing::AddGlobalTestEnvironment(new redistest::ServerEnv);

class RedisStatements : public StatementCommands {
 protected:
  void SetUp() override {
    StatementCommands::SetUp();
    server = redistest::server();
    if (!server) GTEST_SKIP() << redistest::kMissing;
    drivers->install(driver::redis::make_redis_driver(runtime));
  }
  std::string open_redis() {
    const std::string id = save(
        R"("kind":"redis","host":"127.0.0.1","port":)" + server->fact("RT_PORT") + R"(,"database":"0","username":"")",
        R"({"password":")" + server->fact("RT_PASSWORD") + "\"}");
    return id.empty() ? std::string() : open_session(id);
  }
  std::string cli(const std::string& args) {
    std::string out = server->cli(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  bool blocked(const std::string& id) {
    auto flags = driver::redis::client_list_field(cli("CLIENT LIST ID " + id), "flags");
    return flags && flags->find('b') != std::string::npos;
  }
  bool until(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + kHangGuard; !done();) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  redistest::Server* server = nullptr;
};

TEST_F(RedisStatements, AnElementTakenAsTheCancelGoesOutIsTheLinesAnswer) {
  const std::string session = open_redis();
  ASSERT_FALSE(session.empty());
  auto handle = sessions->find_work_session(session);
  ASSERT_TRUE(handle);
  auto ids = qvtest::run_on(runtime, (*handle)->conn->own_session_ids());
  ASSERT_TRUE(ids && !ids->empty());
  const std::string id = ids->front();
  cli("DEL program:race");
  driver::redis::when_unblocking(*(*handle)->conn, [&] {
    cli("RPUSH program:race job-1");
    until([&] { return !blocked(id); });
  });
  PendingCall line = execute(session, "BLPOP program:race 0");
  ASSERT_TRUE(until([&] { return blocked(id); }));
  cancel(line.request);
  ASSERT_TRUE(line.answers());
  auto a = line.get();
  EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_EQ(chunk_shapes(line.channel->messages()).size(), 1u);
  EXPECT_EQ(cli("LLEN program:race"), "0");
}

}  // namespace
