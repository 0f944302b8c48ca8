// Redis on the test server through the statement commands: a blocking
// console line the person cancels just as the server hands it an element.
#include "qv/testing/run_on.h"
#include "redis_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class RedisStatements : public RedisStatementCommands {
 protected:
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
};

// The server hands BLPOP the pushed job in the very moment the program's
// unblock goes out: the reply carries it, and it is the line's answer, shown
// in the grid, never a cancel that drops what the server took.
TEST_F(RedisStatements, AnElementTakenAsTheCancelGoesOutIsTheLinesAnswer) {
  const std::string session = open_redis("readWrite");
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
  std::vector<std::string> cells;
  for (const auto& m : line.channel->messages())
    if (auto chunk = from_json<ResultChunk>(m))
      for (const auto& row : std::get<RowChunk>(chunk->value).rows)
        for (const auto& cell : row) cells.push_back(cell.value_or("NULL"));
  EXPECT_EQ(cells, (std::vector<std::string>{"0", "program:race", "1", "job-1"}));
  EXPECT_EQ(cli("LLEN program:race"), "0") << "the job is nowhere but in the grid";
}

}  // namespace
