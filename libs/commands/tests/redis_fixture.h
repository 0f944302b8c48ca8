// The statement commands on the test program's throw-away Redis server
// (qv/testing/redis_server.h): the Redis driver installed, a connection
// saved with the server's password, and redis-cli for what the server says.
#pragma once

#include "qv/driver-redis/redis.h"
#include "qv/testing/redis_server.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

inline const auto* const g_redis_env = ::testing::AddGlobalTestEnvironment(new redistest::ServerEnv);

// Who a saved connection logs in as, and on which database: the default user
// with the server's password on database 0 unless a test says otherwise.
struct RedisLogin {
  std::string username;
  std::string password;  // empty: the server's
  std::string database = "0";
};

class RedisStatementCommands : public StatementCommands {
 protected:
  void SetUp() override {
    StatementCommands::SetUp();
    server = redistest::server();
    if (!server) GTEST_SKIP() << redistest::kMissing;
    drivers->install(driver::redis::make_redis_driver(runtime));
  }
  // The stored connection's id; `id` given, the stored row saved again.
  std::string save_redis(const std::string& access, const std::string& id = "", const RedisLogin& login = {}) {
    const std::string password = login.password.empty() ? server->fact("RT_PASSWORD") : login.password;
    Json saved = ok("save_connection", R"({"draft":{)" + (id.empty() ? std::string() : R"("id":")" + id + "\",") +
                                           R"("name":"cache","production":false,"colour":"","access":")" + access +
                                           R"(","shareOneConnection":false,"projectId":"default","noHistory":false,)"
                                           R"("kind":"redis","host":"127.0.0.1","port":)" +
                                           server->fact("RT_PORT") + R"(,"database":")" + login.database +
                                           R"(","username":")" + login.username +
                                           R"("},)"
                                           R"("secrets":{"password":")" +
                                           password + "\"}}");
    const Json* got = saved.find("id");
    return got && got->is_string() ? got->as_string() : std::string();
  }
  std::string open_redis(const std::string& access, const RedisLogin& login = {}) {
    const std::string id = save_redis(access, "", login);
    return id.empty() ? std::string() : open_session(id);
  }
  // redis-cli's answer without its closing line break.
  std::string cli(const std::string& args) {
    std::string out = server->cli(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  redistest::Server* server = nullptr;
};

}  // namespace qv::commands::query_testing
