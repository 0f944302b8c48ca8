// Redis on the test server through the statement commands: a blocking
// console line the person cancels just as the server hands it an element,
// and one cancelled for a user who may not unblock it.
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

// A user whose access list leaves out CLIENT UNBLOCK, on database 2: the
// cancel closes the console socket, so the server drops BLPOP before it
// takes anything, and the session goes on on a fresh socket, on database 2,
// which the sessions list marks as the window's own and will not end.
TEST_F(RedisStatements, ACancelWithoutLeaveToUnblockLeavesTheSessionWorking) {
  ASSERT_EQ(cli("ACL SETUSER program-no-unblock on '>pw-no-unblock' '~*' '&*' '+@all' '-client|unblock'"), "OK");
  ASSERT_EQ(cli("-n 2 SET program:in-2 two"), "OK");
  const std::string session = open_redis("readWrite", {"program-no-unblock", "pw-no-unblock", "2"});
  ASSERT_FALSE(session.empty());
  auto handle = sessions->find_work_session(session);
  ASSERT_TRUE(handle);
  auto console = [&] {
    auto ids = qvtest::run_on(runtime, (*handle)->conn->own_session_ids());
    return ids && !ids->empty() ? ids->front() : std::string();
  };
  const std::string old = console();
  ASSERT_FALSE(old.empty());
  cli("DEL program:limited");
  PendingCall line = execute(session, "BLPOP program:limited 0");
  ASSERT_TRUE(until([&] { return blocked(old); }));
  cancel(line.request);
  ASSERT_TRUE(line.answers());
  EXPECT_EQ(kind_of(line.get()), "Cancelled") << write_json(line.get().value);
  EXPECT_TRUE(until([&] { return cli("CLIENT LIST ID " + old).empty(); }));
  const std::string clients = cli("CLIENT LIST");
  EXPECT_EQ(clients.find("cmd=blpop"), std::string::npos) << clients;
  ASSERT_EQ(cli("RPUSH program:limited job-1"), "1");
  EXPECT_EQ(cli("LLEN program:limited"), "1") << "nothing popped by the socket given up";

  EXPECT_EQ(first_cell(session, "echo hi"), "hi");
  EXPECT_EQ(first_cell(session, "get program:in-2"), "two");
  const std::string fresh = console();
  ASSERT_NE(fresh, old);
  auto listed = call("read_sessions", R"({"sessionId":")" + session + "\"}");
  ASSERT_EQ(listed.kind, shell::CallAnswer::Kind::Ok) << write_json(listed.value);
  bool mine = false;
  for (const auto& row : listed.value.as_array())
    if (const Json* id = row.find("id"); id && id->is_string() && id->as_string() == fresh)
      mine = row.find("mine") && row.find("mine")->is_bool() && row.find("mine")->as_bool();
  EXPECT_TRUE(mine) << write_json(listed.value);
  auto ended = call("end_server_session", R"({"sessionId":")" + session + R"(","address":")" + fresh + "\"}");
  EXPECT_NE(ended.kind, shell::CallAnswer::Kind::Ok) << write_json(ended.value);
  EXPECT_EQ(first_cell(session, "echo still"), "still");
}

}  // namespace
